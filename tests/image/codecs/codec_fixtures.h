// Shared helpers of the image codec tests: generated pictures, ImageMagick
// fixtures and a loader call with every output collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/codecs/image_loaders.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/stream.h"
#include "support/test_support.h"

namespace tb::test {

// A w x h picture whose pixels differ (smooth enough for JPEG), with an
// alpha ramp when withAlpha, else alpha 0.
inline std::vector<uint32_t> TestPicture(int32_t w, int32_t h, bool withAlpha) {
    std::vector<uint32_t> p(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r = uint32_t(x * 255 / (w > 1 ? w - 1 : 1));
            const uint32_t g = uint32_t(y * 255 / (h > 1 ? h - 1 : 1));
            const uint32_t b = (r + g) / 2;
            const uint32_t a = withAlpha ? uint32_t((x + y) * 255 / (w + h > 2 ? w + h - 2 : 1)) : 0;
            p[size_t(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return p;
}

// Runs the real ImageMagick convert with the given arguments.
inline bool Convert(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(argv);
    if (r.exitCode != 0) ADD_FAILURE() << "convert failed: " << r.err;
    return r.exitCode == 0;
}

struct Loaded {
    uint32_t error = 0;
    image::InbuiltImage* image = nullptr;
    uint32_t* palette = nullptr;
    int64_t key = 0;
    int32_t width = 0, height = 0, alpha = 0;
    uintptr_t loader = 99;

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        image::FreeInbuiltImage(image);
        std::free(palette);
    }
    const uint32_t* pixels() const { return image ? image::GetInbuiltImagePixels(image) : nullptr; }
    uint32_t at(int32_t x, int32_t y) const { return pixels()[size_t(y) * width + x]; }
};

inline void LoadInbuilt(Loaded* l, const std::string& file, const char* loaders = nullptr, uint32_t loadMode = 0) {
    l->error = image::LoadImageInbuilt({.fileName = file.c_str(), .loaders = loaders, .loadMode = loadMode,
            .out = &l->image, .paletteOut = &l->palette, .keyOut = &l->key, .width = &l->width, .height = &l->height,
            .hasAlpha = &l->alpha, .loaderWord = &l->loader});
}

struct Probed {
    uint32_t error = 0;
    int32_t width = 0, height = 0, alpha = 0, transparency = 0;
};

}  // namespace tb::test
