// Fuzz targets for the IFF ANIM reader (fuzz_iff_anim) and the AVI reader
// (fuzz_avi_reader): every input is opened from a memory stream, and the
// reader must deliver its frames or fail cleanly. Frames are also asked for out of order, which exercises the
// replays and the index seeks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "anim/formats/avi_reader.h"
#include "anim/formats/iff_anim.h"
#include "kernel/files/chunk_name.h"
#include "platform/files/stream.h"

using namespace tb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t index = -1;
    std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz", data, size, &index);
    if (index < 0) return 0;
    const uint8_t flags = size ? data[size - 1] : 0;

    int32_t w, h, frames;
#ifdef TB_FUZZ_IFF_ANIM
    if (anim::IFFAnimReader* r = anim::OpenIFFAnim(platform::FileOpen(name.c_str(), platform::kFileRead, nullptr),
                                                   flags & 1, flags & 2, &w, &h, &frames)) {
        const int32_t past = frames > INT32_MAX - 3 ? INT32_MAX : frames + 3;
        const int32_t order[] = {0, 1, 2, frames - 1, 1, frames / 2, 0, past};
        for (int32_t n : order) {
            int32_t transparency;
            std::free(anim::GetIFFAnimFrame(r, n, &transparency));
            anim::GetIFFAnimFrameDelay(r, n);
        }
        anim::CloseIFFAnim(r);
    }
#endif
#ifdef TB_FUZZ_AVI
    if (anim::AVIReader* r =
            anim::OpenAVIReader(platform::FileOpen(name.c_str(), platform::kFileRead, nullptr), &w, &h, &frames)) {
        const int32_t past = frames > INT32_MAX - 3 ? INT32_MAX : frames + 3;
        const int32_t order[] = {0, 1, frames - 1, 0, frames / 2, frames / 2 + 1, past};
        for (int32_t n : order) std::free(anim::GetAVIFrame(r, n));
        anim::CloseAVIReader(r);
    }
#endif
    (void)flags;
    kernel::UnregisterMemoryChunk(index);
    return 0;
}
