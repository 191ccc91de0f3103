/*
 * Runs one effect over generated pictures and hands back its frames as plain colour and coverage
 * arrays. A Run builds the context, draws either on a layer canvas or on a target bitmap, and
 * releases its planes when it goes out of scope. RunEffect steps a run until it is done, fails or
 * reaches a step limit, while SeekFrame jumps to one step; both begin with the same start, so
 * their frames can be compared. Compose builds an expected frame from a coverage map with the
 * pixel formulas of the plain pictures.
 */
#include "fx_harness.h"

#include <cstdlib>
#include <cstring>

#include "fx/fx_draw.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "fx/fx_planes.h"
#include "gfx/blit.h"
#include "gfx/pixel.h"

namespace fxtest {

using namespace tb;

// The colour names both picture and position: a new pixel has the top bit of red set, an old one
// the top bit of blue, green is x, and y fills the low seven bits of the remaining channel. (3, 2)
// gives 0x800302 here and 0x020380 in the old picture. Values repeat from x = 256 and y = 128 on.
uint32_t NewPixel(int32_t x, int32_t y) { return 0x800000u | (uint32_t(x & 0xFF) << 8) | uint32_t(y & 0x7F); }
uint32_t OldPixel(int32_t x, int32_t y) { return 0x000080u | (uint32_t(x & 0xFF) << 8) | (uint32_t(y & 0x7F) << 16); }

PixelFormatScope::PixelFormatScope() : saved(gfx::GetDefaultPixelFormat()) { gfx::SetDefaultPixelFormat(gfx::ARGB32); }
PixelFormatScope::~PixelFormatScope() { gfx::SetDefaultPixelFormat(saved); }

namespace {

uint32_t Mix32(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}
// The noise depends on nothing but the position, so runs repeat exactly. Changing a constant
// changes the pictures and with them the pinned frame hashes.
uint32_t NoiseNew(int32_t x, int32_t y) { return Mix32(uint32_t(x) * 40503u + uint32_t(y) * 65599u + 1u) & 0xFFFFFF; }
uint32_t NoiseOld(int32_t x, int32_t y) { return Mix32(uint32_t(x) * 2654435761u ^ uint32_t(y) * 97u) & 0xFFFFFF; }

// One pixel in five is a hole, and it shifts from row to row: x = 0 in row 0, 3 in row 1, 1 in row
// 2.
bool MaskHole(int32_t x, int32_t y) { return (x + 2 * y) % 5 == 0; }

gfx::BitmapHandle* MakePicture(int32_t w, int32_t h, uint32_t (*pixel)(int32_t, int32_t)) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) px[size_t(y) * w + x] = pixel(x, y);
    gfx::BitmapHandle* b = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (b) gfx::WriteARGBToBitmap(px.data(), 0, 0, uint32_t(w) * 4, b, 0, 0, w, h);
    return b;
}

gfx::BitmapHandle* MakeMask(int32_t w, int32_t h) {
    gfx::BitmapHandle* m = gfx::AllocMask(nullptr, w, h, true, nullptr, 0);
    if (!m) return nullptr;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            if (!MaskHole(x, y)) gfx::SetBitmapPixel(m, x, y, gfx::MASKVISIBLE, true);
    return m;
}

Frame ReadFrame(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t w, int32_t h) {
    Frame f;
    f.width = w;
    f.height = h;
    f.rgb.assign(size_t(w) * h, 0);
    f.cover.assign(size_t(w) * h, 255);
    if (uint32_t* px = gfx::ReadBitmapRect(bitmap, 0, 0, w, h, gfx::kLockRead)) {
        // The top byte is dropped, so frames compare by RGB alone.
        for (size_t i = 0; i < f.rgb.size(); i++) f.rgb[i] = px[i] & 0xFFFFFF;
        std::free(px);
    }
    // A mask goes before an alpha plane, and with neither the coverage stays at 255.
    if (mask) {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                f.cover[size_t(y) * w + x] = gfx::ReadBitmapPixel(mask, x, y, true) ? 255 : 0;
    } else if (alpha) {
        fx::PlaneLock a(alpha);
        for (int32_t y = 0; y < h && a.ok(); y++)
            std::memcpy(&f.cover[size_t(y) * w], a.data() + size_t(y) * a.bytesPerRow(), size_t(w));
    }
    return f;
}

struct Run {
    fx::FXContext ctx;
    gfx::BitmapHandle* target = nullptr;

    uint32_t Start(const RunSetup& setup) {
        const int32_t w = setup.width, h = setup.height;
        ctx.effect = setup.effect;
        ctx.speed = ctx.speedArg = setup.speed;
        ctx.parameter = setup.parameter;
        ctx.width = ctx.outWidth = w;
        ctx.height = ctx.outHeight = h;
        ctx.hide = setup.hide;
        ctx.async = setup.async;
        ctx.kind = setup.hide ? fx::FXK_HIDELAYER : fx::FXK_BGPIC;
        ctx.newImage = MakePicture(w, h, setup.noise ? NoiseNew : NewPixel);
        ctx.oldImage = setup.noOldPicture ? nullptr : MakePicture(w, h, setup.noise ? NoiseOld : OldPixel);
        ctx.ownsImage = true;
        if (setup.withMask) {
            ctx.newMask = MakeMask(w, h);
            ctx.ownsMask = true;
        }
        const fx::FXEffectEntry e = fx::LookupFXEffect(setup.effect);
        if (!e.step) return 1055;
        ctx.stepFn = e.step;
        ctx.cleanupFn = e.cleanup;
        if (setup.layerMode) {
            ctx.layerMode = true;
            if (uint32_t err = fx::PrepareLayerFX(&ctx)) return err;
        } else {
            // The target is a bitmap of its own, apart from ctx.oldImage, so that drawing over it
            // leaves the old picture as it was.
            target = MakePicture(w, h, setup.noise ? NoiseOld : OldPixel);
            ctx.target = target;
        }
        ctx.phase = 0;
        if (uint32_t err = ctx.stepFn(&ctx, nullptr)) return err;
        ctx.phase = 1;
        return 0;
    }

    Frame Read() const {
        if (ctx.layerMode) return ReadFrame(ctx.canvasBitmap, ctx.canvasMask, ctx.canvasAlpha, ctx.width, ctx.height);
        return ReadFrame(target, nullptr, nullptr, ctx.width, ctx.height);
    }

    // Also runs after a Start that failed halfway, so handles may still be null. The effect's
    // state goes first, while the canvas and pictures it may refer to still exist.
    ~Run() {
        fx::FreeFXPriv(&ctx, 0);
        fx::RestoreFXLayer(&ctx);
        gfx::FreeColorBitmap(ctx.newImage);
        gfx::FreeColorBitmap(ctx.oldImage);
        gfx::FreeMask(ctx.newMask);
        gfx::FreeMask(ctx.progressMask);
        gfx::FreeAlphaChannel(ctx.progressAlpha);
        gfx::FreeColorBitmap(target);
    }
};

}  // namespace

RunResult RunEffect(const RunSetup& setup) {
    RunResult r;
    Run run;
    r.error = run.Start(setup);
    if (r.error) return r;
    r.total = run.ctx.total;
    r.speed = run.ctx.speed;
    r.initial = run.Read();
    int32_t done = 0;
    // maxSteps bounds a run whose effect does not report done. A failing step is neither counted
    // nor recorded, but last is still read after it.
    while (!done && r.steps < setup.maxSteps) {
        const uint32_t err = setup.viaAsync ? fx::AsyncFXStep(&run.ctx, &done) : run.ctx.stepFn(&run.ctx, &done);
        if (err) {
            r.error = err;
            break;
        }
        r.steps++;
        if (setup.record) r.frames.push_back(run.Read());
    }
    r.done = done != 0;
    r.last = run.Read();
    return r;
}

Frame SeekFrame(const RunSetup& setup, int32_t k, uint32_t* error) {
    Run run;
    *error = run.Start(setup);
    if (*error) return {};
    *error = fx::SeekFX(&run.ctx, k, 1);
    return run.Read();
}

Frame Compose(int32_t w, int32_t h, const std::vector<uint8_t>& covered) {
    Frame f;
    f.width = w;
    f.height = h;
    f.rgb.resize(size_t(w) * h);
    f.cover.assign(size_t(w) * h, 255);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const size_t i = size_t(y) * w + x;
            f.rgb[i] = covered[i] ? NewPixel(x, y) : OldPixel(x, y);
        }
    return f;
}

Frame NewFrame(int32_t w, int32_t h) { return Compose(w, h, std::vector<uint8_t>(size_t(w) * h, 1)); }

}  // namespace fxtest
