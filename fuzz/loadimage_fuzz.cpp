// Fuzz target for the inbuilt image loader: any file must probe and load or
// fail with an ERR_ code, never crash, hang or leak. The input goes to a
// file of its own (the loader reads through the stream layer); the JPEG
// decoder also gets it as a memory block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene/codecs/image_loaders.h"
#include "scene/codecs/jpeg.h"

using namespace tb::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/tb_fuzz_loadimage_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    int32_t w = 0, h = 0, alpha = 0;
    int64_t key = 0;
    // Probing garbage fails most of the time; only crashes matter here.
    (void)LoadImageInbuilt({.fileName = path.c_str(), .keyOut = &key, .width = &w, .height = &h, .hasAlpha = &alpha});
    for (uint32_t mode : {0u, 2u}) {
        InbuiltImage* image = nullptr;
        uint32_t* palette = nullptr;
        if (LoadImageInbuilt({.fileName = path.c_str(), .loadMode = mode, .out = &image, .paletteOut = &palette,
                .keyOut = &key, .width = &w, .height = &h, .hasAlpha = &alpha}) == 0) {
            const uint32_t* px = GetInbuiltImagePixels(image);
            if (!px || w < 1 || h < 1) std::abort();
            volatile uint32_t sink = px[size_t(w) * size_t(h) - 1];
            (void)sink;
        }
        FreeInbuiltImage(image);
        std::free(palette);
    }
    if (size > 0) {
        uint32_t* px = nullptr;
        if (DecodeJPEG(data, size, 0, &w, &h, &px) == 0 && !px) std::abort();
        std::free(px);
    }
    return 0;
}
