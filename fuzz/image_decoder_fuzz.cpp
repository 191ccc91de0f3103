// One fuzz target per image decoder, chosen at build time (TB_FUZZ_BMP,
// TB_FUZZ_ILBM, TB_FUZZ_GIF, TB_FUZZ_PNG, TB_FUZZ_JPEG): each reads the input
// from a memory stream and must decode it or fail with an ERR_ code, never
// crash, hang or leak. The last input byte picks reader options; GIF frames
// are also asked for out of order to exercise the restarts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scene/codecs/bmp.h"
#include "scene/codecs/gif.h"
#include "scene/codecs/ilbm.h"
#include "scene/codecs/jpeg.h"
#include "scene/codecs/png.h"
#include "kernel/files/chunk_name.h"
#include "platform/files/stream.h"

using namespace tb;

namespace {

// A decoded picture must hold width * height readable pixels.
void Touch(const uint32_t* px, int32_t w, int32_t h) {
    if (!px) return;
    if (w < 1 || h < 1) std::abort();
    volatile uint32_t sink = px[0] ^ px[size_t(w) * size_t(h) - 1];
    (void)sink;
}

// Answers whether the decoder took the stream over (the GIF decoder closes it).
bool Decode(platform::FileHandle* fh, const uint8_t* data, size_t size, uint8_t flags) {
    int32_t w = 0, h = 0;
    uint32_t* px = nullptr;
#if defined(TB_FUZZ_BMP)
    (void)data, (void)size;
    if (image::ReadBMP(fh, flags & 1, &w, &h, &px) == 0) Touch(px, w, h);
    std::free(px);
#elif defined(TB_FUZZ_ILBM)
    (void)data, (void)size;
    int32_t key;
    uint32_t* palette = nullptr;
    if (image::ReadILBM(fh, false, nullptr, (flags & 1) ? 0x123456 : -1, flags & 2, flags & 4, &key, &w, &h, &px,
                        &palette) == 0)
        Touch(px, w, h);
    std::free(px);
    std::free(palette);
#elif defined(TB_FUZZ_GIF)
    (void)data, (void)size, (void)px;
    int32_t frames;
    if (image::GIFDecoder* d = image::OpenGIFDecoder(fh, &w, &h, &frames, false, flags & 1, flags & 2)) {
        const int32_t order[] = {0, 1, frames - 1, 0, frames / 2, frames / 2 + 1, frames + 3};
        for (int32_t n : order) {
            int32_t transparency;
            uint32_t* frame = image::DecodeGIFFrame(d, n, &transparency);
            Touch(frame, w, h);
            std::free(frame);
            image::GetGIFFrameDelay(d, n);
        }
        image::CloseGIFDecoder(d);
    }
    return true;
#elif defined(TB_FUZZ_PNG)
    (void)data, (void)size;
    int32_t alpha = 0;
    ErrorCode result = ERR_NONE;
    image::DecodePNG(fh, flags & 1, &w, &h, &px, &alpha, &result);
    if (result == ERR_NONE && !(flags & 1)) Touch(px, w, h);
    std::free(px);
#elif defined(TB_FUZZ_JPEG)
    (void)fh, (void)flags;
    if (size > 0 && image::DecodeJPEG(data, size, 0, &w, &h, &px) == 0) {
        if (!px) std::abort();
        Touch(px, w, h);
    }
    std::free(px);
#else
#error "choose a decoder: TB_FUZZ_BMP, TB_FUZZ_ILBM, TB_FUZZ_GIF, TB_FUZZ_PNG or TB_FUZZ_JPEG"
#endif
#if !defined(TB_FUZZ_GIF)
    return false;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t index = -1;
    std::string name = kernel::MakeRegisteredMemoryChunkName("fuzz", data, size, &index);
    if (index < 0) return 0;
    const uint8_t flags = size ? data[size - 1] : 0;
    if (platform::FileHandle* fh = platform::FileOpen(name.c_str(), platform::kFileRead, nullptr)) {
        if (!Decode(fh, data, size, flags)) platform::FileClose(fh);
    }
    kernel::UnregisterMemoryChunk(index);
    return 0;
}
