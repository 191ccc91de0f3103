// Fuzz target for the BMP, ILBM and GIF readers: every input goes through
// all three (from a memory stream), which must decode it or fail cleanly.
// GIF frames are also asked for out of order to exercise the restarts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/codecs/bmp.h"
#include "image/codecs/gif.h"
#include "image/codecs/ilbm.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/stream.h"

using namespace tb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t index = -1;
    std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz", data, size, &index);
    if (index < 0) return 0;
    const uint8_t flags = size ? data[size - 1] : 0;

    if (kernel::FileHandle* fh = kernel::FileOpen(name.c_str(), kernel::kFileRead, nullptr)) {
        int32_t w, h;
        uint32_t* px = nullptr;
        image::ReadBMP(fh, false, &w, &h, &px);
        std::free(px);
        kernel::FileClose(fh);
    }
    if (kernel::FileHandle* fh = kernel::FileOpen(name.c_str(), kernel::kFileRead, nullptr)) {
        int32_t w, h, key;
        uint32_t* px = nullptr;
        uint32_t* palette = nullptr;
        image::ReadILBM(fh, false, nullptr, (flags & 1) ? 0x123456 : -1, flags & 2, flags & 4, &key, &w, &h, &px,
                        &palette);
        std::free(px);
        std::free(palette);
        kernel::FileClose(fh);
    }
    if (kernel::FileHandle* fh = kernel::FileOpen(name.c_str(), kernel::kFileRead, nullptr)) {
        int32_t w, h, frames;
        if (image::GIFDecoder* d = image::OpenGIFDecoder(fh, &w, &h, &frames, false, flags & 1, flags & 2)) {
            const int32_t order[] = {0, 1, frames - 1, 0, frames / 2, frames / 2 + 1, frames + 3};
            for (int32_t n : order) {
                int32_t transparency;
                std::free(image::DecodeGIFFrame(d, n, &transparency));
                image::GetGIFFrameDelay(d, n);
            }
            image::CloseGIFDecoder(d);
        }
    }
    kernel::UnregisterMemoryChunk(index);
    return 0;
}
