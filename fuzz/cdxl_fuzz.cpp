// Fuzz target for the CDXL reader: every input is opened from a memory
// stream; all packets are read and decoded, with seeks in between.
#include <cstdint>
#include <string>
#include <vector>

#include "anim/video/cdxl_reader.h"
#include "kernel/files/chunk_name.h"

using namespace tb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t index = -1;
    std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz", data, size, &index);
    if (index < 0) return 0;
    anim::VideoInfo info;
    if (auto src = anim::OpenCDXL(name.c_str(), nullptr, &info)) {
        anim::VideoPacket p;
        anim::VideoFrame f;
        std::vector<int16_t> pcm;
        for (int i = 0; i < 64; i++) {
            if (i == 20 && !src->Seek(info.duration / 2, false)) break;
            if (i == 40 && !src->Seek(int64_t(info.duration) + 1000, false)) break;
            if (src->NextPacket(&p) != 0) break;
            if (p.kind == anim::PacketKind::kVideo)
                (void)src->DecodeVideoFrame(p, &f);
            else
                (void)src->DecodeAudioFrame(p, &pcm);
            pcm.clear();
        }
    }
    kernel::UnregisterMemoryChunk(index);
    return 0;
}
