// One 256 x 256 sprite moved across a 1920 x 1080 picture: the cost of one
// step (the list update and the recomposition of the rectangle it touched:
// background copy plus sprite pass), side by side with a memcpy of a whole
// frame in the same run. A masked sprite is measured too.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "scene/compositor/compositor.h"
#include "scene/pictures/bgpic.h"
#include "scene/sprites/sprite.h"

namespace {

using namespace tb;

constexpr int32_t kW = 1920, kH = 1080, kS = 256;

void MemcpyFrame(benchmark::State& state) {
    std::vector<uint32_t> a(size_t(kW) * kH, 0x123456), b(size_t(kW) * kH);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()) * 4);
}

void SpriteStep(benchmark::State& state) {
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    const bool masked = state.range(0) != 0;
    gfx::BitmapHandle* background = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    gfx::BitmapHandle* compose = gfx::AllocColorBitmap(kW, kH, 0, nullptr);
    gfx::FillBitmapRect(background, 0, 0, kW, kH, 0x0000FF);
    std::vector<layers::SpriteFrame> frames(1);
    frames[0].bitmap = gfx::AllocColorBitmap(kS, kS, 0, nullptr);
    gfx::FillBitmapRect(frames[0].bitmap, 0, 0, kS, kS, 0xFF0000);
    if (masked) frames[0].mask = gfx::AllocMask(nullptr, kS, kS, false, nullptr, 0);
    kernel::ObjectID id{1, nullptr};
    layers::SpriteNode* node = nullptr;
    if (layers::AddSprite(&id, kS, kS, &frames, {}, 0xFFFFFFFFu, &node)) {
        state.SkipWithError("AddSprite failed");
        return;
    }
    image::BGPicNode picture;
    picture.shownWidth = kW;
    picture.shownHeight = kH;
    // What the display does for a changed rectangle: background, then the
    // sprite pass, into the compose bitmap.
    const layers::SpriteRedraw redraw = [&](image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (x < 0) w += x, x = 0;
        if (y < 0) h += y, y = 0;
        if (x + w > kW) w = kW - x;
        if (y + h > kH) h = kH - y;
        if (w <= 0 || h <= 0) return;
        gfx::BlitBitmap(background, x, y, compose, x, y, w, h);
        layers::DrawOnScreenSprites(bg, compose, x, y, w, h);
    };
    int32_t x = 0, frame = 0;
    for (auto _ : state) {
        // 100 frames cross the picture from left to right.
        x = (frame % 100) * ((kW - kS) / 100);
        ++frame;
        if (layers::ShowSprite(&picture, node, x, (kH - kS) / 2, 1, nullptr, redraw)) {
            state.SkipWithError("ShowSprite failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    layers::ClearOnScreenSprites(&picture);
    layers::FreeAllSprites();
    gfx::FreeColorBitmap(background);
    gfx::FreeColorBitmap(compose);
}

BENCHMARK(MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpriteStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
