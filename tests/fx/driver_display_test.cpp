// The transition driver on a real (window-less) display with layers: how a
// layer's border and shadow come and go with the effect, and the picture
// transition flag that keeps layer rebuilds off the screen.
#include <gtest/gtest.h>

#include <vector>

#include "fx/fx_draw.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "fx/fx_helpers.h"
#include "fx_harness.h"
#include "common/error_codes.h"
#include "fx_display_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/drawing/async_draw.h"
#include "scene/compositor/safe_blt.h"
#include "scene/present/screen.h"

namespace tb::test {
namespace {

using namespace tb::fx;

class FXDisplayTest : public FXEngineTest {
protected:
    // An 8 x 6 red brush layer at (4, 3) with a one-pixel white border.
    layers::tbLayer* BorderedLayer(bool hidden) {
        layers::tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 8, 6), 4, 3);
        layer->borderOn = 1;
        layer->borderColor = kWhite;
        layer->borderSize = 1;
        layer->hidden = hidden ? 1 : 0;
        return layer;
    }
    // Starts an asynchronous run on layer 1; the run's record.
    FXContext* Start(int32_t kind, int32_t effect, int32_t speed, bool noBorderFade = false) {
        FXContext ctx;
        ctx.kind = kind;
        ctx.effect = effect;
        ctx.speed = speed;
        ctx.noBorderFade = noBorderFade;
        FXContext* run = nullptr;
        EXPECT_EQ(StartAsync(ctx, &run), 0u);
        return run;
    }
    int32_t Step(FXContext* ctx) {
        int32_t done = 0;
        EXPECT_EQ(AsyncFXStep(ctx, &done), 0u);
        return done;
    }
    // The window pixel on the border's left column, half-way down.
    uint32_t BorderPixel() { return Shown(3, 6); }
};

// A run whose output is not the display stops before anything is made: a
// selected plane refuses with its error, an output of another kind ends the
// command quietly unless a refresh is held open.
TEST_F(FXDisplayTest, OutputOtherThanTheDisplayStopsTheRunFirst) {
    layers::tbLayer* layer = BorderedLayer(true);
    const uint32_t before = BorderPixel();
    struct Row { uint32_t output; int32_t refreshHold; ErrorCode result; };
    const Row rows[] = {
        {display::kOutputMask, 0, ERR_SELECTMASK},
        {display::kOutputAlpha, 0, ERR_SELECTALPHACHANNEL},
        {7, 0, ERR_NONE},
        {7, 1, ERR_BEGINREFRESH},
    };
    for (const Row& r : rows) {
        d->output.outputType = r.output;
        d->output.refreshHold = r.refreshHold;
        FXContext ctx;
        ctx.kind = FXK_LAYER;
        ctx.effect = FX_REVEALLEFT;
        ctx.id = {1, nullptr};
        ctx.async = true;
        void* handle = nullptr;
        EXPECT_EQ(RunTransitionFX(&ctx, &handle), r.result) << r.output << " " << r.refreshHold;
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(display::FirstAsyncDraw(), nullptr);
        EXPECT_EQ(layer->hidden, 1);
        EXPECT_EQ(BorderPixel(), before);
    }
    d->output.outputType = display::kOutputDisplay;
    d->output.refreshHold = 0;
}

// Showing a bordered layer: the border is out of sight before the first
// step and comes in by the share of the steps drawn (level + 1); the run's
// end gives the layer its whole border back.
TEST_F(FXDisplayTest, BorderComesInWithTheSteps) {
    layers::tbLayer* layer = BorderedLayer(true);
    FXContext* ctx = Start(FXK_LAYER, FX_REVEALLEFT, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(ctx->layerMode);
    ASSERT_TRUE(ctx->decorated);
    ASSERT_EQ(ctx->total, 4);  // 8 columns, 2 per step
    EXPECT_EQ(layer->borderFade, 1);
    EXPECT_EQ(BorderPixel(), kGreen);
    const int32_t expected[] = {64, 128, 192, 256};
    for (int32_t k = 0; k < 4; k++) {
        const int32_t done = Step(ctx);
        EXPECT_EQ(layer->borderFade, expected[k]) << "step " << k + 1;
        EXPECT_EQ(layer->shadowFade, 0);
        EXPECT_EQ(done, k == 3 ? 1 : 0);
        if (k == 1) {
            // Half in: white at half strength over the green picture.
            EXPECT_NEAR(Channel(BorderPixel(), 16), 127, 2);
            EXPECT_EQ(Channel(BorderPixel(), 8), 255);
        }
    }
    EXPECT_EQ(BorderPixel(), kWhite);
    // A seek sets the level of the frame it reaches.
    int32_t step = 2;
    EXPECT_EQ(QueryFX(display::ADQ_DRAWFRAME, reinterpret_cast<uintptr_t>(&step), ctx), 0);
    EXPECT_EQ(layer->borderFade, 128);
    Finish(1);
    EXPECT_EQ(layer->borderFade, 0);
    EXPECT_EQ(layer->hidden, 0);
    EXPECT_EQ(BorderPixel(), kWhite);
}

// Hiding fades the border out; when the run is over the layer is hidden
// and its fade level is cleared.
TEST_F(FXDisplayTest, BorderGoesWithAHidingLayer) {
    layers::tbLayer* layer = BorderedLayer(false);
    RefreshLayer(layer, false);
    EXPECT_EQ(BorderPixel(), kWhite);
    FXContext* ctx = Start(FXK_HIDELAYER, FX_REVEALLEFT, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->effect, FX_REVEALRIGHT);
    EXPECT_EQ(layer->borderFade, 256);
    const int32_t expected[] = {193, 129, 65, 1};
    int32_t done = 0;
    for (int32_t k = 0; k < 4; k++) {
        done = Step(ctx);
        EXPECT_EQ(layer->borderFade, expected[k]) << "step " << k + 1;
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(BorderPixel(), kGreen);
    Finish(1);
    EXPECT_EQ(layer->hidden, 1);
    EXPECT_EQ(layer->borderFade, 0);
    EXPECT_EQ(BorderPixel(), kGreen);
}

// Fading effects fade the shadow and the border by their own level.
TEST_F(FXDisplayTest, FadingEffectsFadeShadowAndBorderByTheirLevel) {
    layers::tbLayer* layer = BorderedLayer(true);
    layer->shadowOn = 1;
    layer->shadowColor = 0;
    layer->shadowSize = 2;
    FXContext* ctx = Start(FXK_LAYER, FX_CROSSFADE, 100);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(layer->shadowFade, 1);
    EXPECT_EQ(layer->borderFade, 1);
    Step(ctx);
    EXPECT_EQ(ctx->fadeLevel, 100);
    EXPECT_EQ(layer->shadowFade, 101);
    EXPECT_EQ(layer->borderFade, 101);
    Step(ctx);
    Step(ctx);
    EXPECT_EQ(layer->shadowFade, 256);
    Finish(1);
    EXPECT_EQ(layer->shadowFade, 0);
    EXPECT_EQ(layer->borderFade, 0);
}

// "noborderfade" leaves the decoration alone.
TEST_F(FXDisplayTest, NoBorderFadeKeepsTheBorder) {
    layers::tbLayer* layer = BorderedLayer(true);
    FXContext* ctx = Start(FXK_LAYER, FX_HBLINDS8, -2, true);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(layer->borderFade, 0);
    Step(ctx);
    EXPECT_EQ(layer->borderFade, 0);
    // The border follows what the blinds opened so far: the layer's first
    // rows, at full strength.
    EXPECT_EQ(Shown(3, 3), kWhite);
    EXPECT_EQ(Shown(3, 8), kGreen);
    Finish(0);
}

// A cancelled show leaves the layer hidden with its fade levels cleared.
TEST_F(FXDisplayTest, CancelledShowClearsTheFade) {
    layers::tbLayer* layer = BorderedLayer(true);
    FXContext* ctx = Start(FXK_LAYER, FX_REVEALTOP, 1);
    ASSERT_NE(ctx, nullptr);
    Step(ctx);
    EXPECT_GT(layer->borderFade, 1);
    display::FreeAsyncDraws();
    EXPECT_EQ(layer->hidden, 1);
    EXPECT_EQ(layer->borderFade, 0);
}

// While a synchronous picture transition runs, a layer re-created in place
// (a new video frame, say) is not drawn over the transition's frames; after
// the run (also after one that ended early) rebuilds refresh again.
struct RebuildProbe {
    static vm::ScriptState* L;
    static display::DisplayRecord* d;
    static layers::tbLayer* layer;
    static uint32_t colour;
    static uint32_t seen;
    static int32_t steps;
    static ErrorCode Rebuild() {
        gfx::BitmapHandle* frame = gfx::AllocColorBitmap(4, 4, 0, nullptr);
        gfx::FillBitmapRect(frame, 0, 0, 4, 4, colour);
        return layers::RebuildLayer(d, &layer, frame);
    }
    static uint32_t Pump(ErrorCode* err) {
        *err = Rebuild();
        seen = gfx::ReadBitmapPixel(d->output.outputBitmap, 5, 5, false) & 0xFFFFFF;
        return 0;
    }
    static ErrorCode Step(FXContext* ctx, int32_t* done) {
        ctx->current++;
        if (++steps == 3) *done = 1;
        return ERR_NONE;
    }
};
vm::ScriptState* RebuildProbe::L;
display::DisplayRecord* RebuildProbe::d;
layers::tbLayer* RebuildProbe::layer;
uint32_t RebuildProbe::colour, RebuildProbe::seen;
int32_t RebuildProbe::steps;

TEST_F(FXDisplayTest, PictureTransitionKeepsRebuiltLayersOffTheScreen) {
    RebuildProbe::L = L;
    RebuildProbe::d = d;
    RebuildProbe::layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 4, 4);
    RebuildProbe::colour = kBlue;
    ASSERT_EQ(RebuildProbe::Rebuild(), 0u);
    EXPECT_EQ(Shown(5, 5), kBlue);

    const FXHost host{.pumpEvents = RebuildProbe::Pump};
    FXContext ctx;
    ctx.kind = FXK_BGPIC;
    ctx.stepFn = RebuildProbe::Step;
    ctx.host = host;
    ctx.phase = 1;
    RebuildProbe::colour = kRed;
    RebuildProbe::steps = 0;
    EXPECT_EQ(RunFXLoop(&ctx, nullptr), 0u);
    EXPECT_EQ(RebuildProbe::steps, 3);
    EXPECT_EQ(RebuildProbe::seen, kBlue);  // rebuilt red, not shown
    EXPECT_FALSE(BGPicFXRunning());
    RebuildProbe::colour = kWhite;
    ASSERT_EQ(RebuildProbe::Rebuild(), 0u);
    EXPECT_EQ(Shown(5, 5), kWhite);

    // A step error ends the run; the flag goes with it.
    ctx.stepFn = [](FXContext*, int32_t*) -> ErrorCode { return ERR_MEM; };
    EXPECT_EQ(RunFXLoop(&ctx, nullptr), ERR_MEM);
    EXPECT_FALSE(BGPicFXRunning());
}

// A layer that stands for a picture change with a moving effect is marked
// for the layer code while the run lasts.
TEST_F(FXDisplayTest, PictureChangeLayerIsMarkedWhileAMovingEffectRuns) {
    layers::tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, W, H), 0, 0);
    layer->hidden = 1;
    FXContext ctx;
    ctx.kind = FXK_LAYER;
    ctx.effect = FX_PUSHLEFT;
    ctx.speed = 4;
    ctx.id = {1, nullptr};
    ctx.async = true;
    ctx.bgpicEmu = true;
    ctx.emuBGPic = BGPic(MakeBGPic(Num(7), kBlue));
    void* handle = nullptr;
    ASSERT_EQ(RunTransitionFX(&ctx, &handle), 0u);
    EXPECT_EQ(layer->effectActive, 1);
    display::AsyncDraw* node = display::FirstAsyncDraw();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(static_cast<FXContext*>(node->userData)->effect, FX_PUSHLEFT);
    Finish(0);
    EXPECT_EQ(layer->effectActive, 0);
}

// A run stopped by a resize of a layer-scaled display puts the layer back
// at its own place, with its own picture, hidden when the run showed it.
TEST_F(FXDisplayTest, ResizedLayerRunPlacesTheLayerAgain) {
    layers::tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 6, 4), 5, 5);
    FXContext ctx;
    ctx.kind = FXK_LAYER;
    ctx.effect = FX_HSTRIPES;
    ctx.layer = layer;
    ctx.layerMode = true;
    ASSERT_EQ(GetFXLayerImage(&ctx, layer, &ctx.newImage, &ctx.newMask, &ctx.newAlpha, &ctx.width, &ctx.height,
                              &ctx.ownsImage, &ctx.ownsMask, &ctx.ownsAlpha),
              0u);
    ASSERT_EQ(PrepareLayerFX(&ctx), 0u);
    EXPECT_EQ(layer->shown->bitmap, ctx.canvasBitmap);
    ctx.placePending = true;
    RestoreFXLayer(&ctx);
    EXPECT_FALSE(ctx.placePending);
    EXPECT_EQ(layer->hidden, 1);
    ASSERT_NE(layer->shown, nullptr);
    EXPECT_EQ(layer->shown->left, 5);
    EXPECT_EQ(layer->shown->top, 5);
    EXPECT_EQ(ctx.canvasBitmap, nullptr);
    layer->hidden = 0;
    Compose();
    EXPECT_EQ(At(6, 6), kRed);
}

// With the display adapter's real-time layers (display flag 0x800000) the
// pieces go into the background buffer unpresented and every step presents
// the effect area from it once.
struct PresentLog {
    struct Call {
        gfx::BitmapHandle* bitmap;
        int32_t x, y, w, h;
    };
    static std::vector<Call> calls;
    // A display hook: told of every rectangle the display presents, from
    // the display's background bitmap or another.
    static void Blt(display::DisplayHook*, uint32_t message, const void* data, void* user) {
        if (message != display::kMsgBlit) return;
        const auto& info = *static_cast<const display::HookBlitInfo*>(data);
        auto* background = static_cast<gfx::BitmapHandle*>(user);
        const bool fromBackground =
            info.pixels == reinterpret_cast<void*>(gfx::QueryBitmapAttr(background, gfx::kAttrPixelPointer));
        calls.push_back({fromBackground ? background : nullptr, info.dx, info.dy, info.width, info.height});
    }
};
std::vector<PresentLog::Call> PresentLog::calls;

TEST_F(FXDisplayTest, AdapterRealtimeLayersPresentEachStepFromTheBackground) {
    static display::DisplayAdapter adapter;
    display::DisplayHook hook;
    hook.callback = PresentLog::Blt;
    hook.userData = d->screenBitmap;
    hook.next = d->callbacks.hooks;
    d->callbacks.hooks = &hook;
    MakeBrush(Num(1), kRed, 8, 6);
    d->output.layersOn = 0;
    auto run = [&](bool withAdapter) {
        display::Displays().displayAdapter = withAdapter ? &adapter : nullptr;
        if (withAdapter) d->flags |= display::DISPF_ADAPTERREOPENED;
        else d->flags &= ~uint32_t(display::DISPF_ADAPTERREOPENED);
        PresentLog::calls.clear();
        gfx::FillBitmapRect(d->screenBitmap, 0, 0, W, H, kGreen);
        FXContext ctx;
        ctx.kind = FXK_BRUSH;
        ctx.id = Num(1);
        ctx.x = 2;
        ctx.y = 3;
        ctx.effect = FX_HBLINDS8;
        ctx.speed = kFastSpeed;  // 2 rows a step: 4 steps
        EXPECT_EQ(RunTransitionFX(&ctx, nullptr), 0u);
    };
    run(true);
    ASSERT_EQ(PresentLog::calls.size(), 4u);
    for (const PresentLog::Call& c : PresentLog::calls) {
        EXPECT_EQ(c.bitmap, d->screenBitmap);
        EXPECT_EQ(c.x, 2);
        EXPECT_EQ(c.y, 3);
        EXPECT_EQ(c.w, 8);
        EXPECT_EQ(c.h, 6);
    }
    EXPECT_EQ(Pixel(d->screenBitmap, 2, 3), kRed);
    EXPECT_EQ(Pixel(d->screenBitmap, 9, 8), kRed);
    EXPECT_EQ(Pixel(d->screenBitmap, 10, 8), kGreen);
    // Without the adapter every piece presents itself: the slat's two rows
    // of each step, none in the last step (its rows lie below the brush).
    run(false);
    ASSERT_EQ(PresentLog::calls.size(), 3u);
    EXPECT_EQ(PresentLog::calls[0].h, 2);
    display::Displays().displayAdapter = nullptr;
    d->callbacks.hooks = hook.next;
}

// The layers beneath a layer that an effect looks at: visible ones whose
// shown frames overlap (corners touching count), from the bottom up; and
// whether one of them is drawn by an asynchronous object.
TEST_F(FXDisplayTest, LayersBelowALayer) {
    const ObjectID red = MakeBrush(Num(1), kRed, 4, 4);
    layers::tbLayer* a = BrushLayer(red, 0, 0);
    BrushLayer(red, 10, 8);                         // elsewhere
    BrushLayer(red, 2, 2)->hidden = 1;               // hidden
    layers::tbLayer* corner = BrushLayer(red, 5, 5);  // touches the top layer's corner
    layers::tbLayer* top = BrushLayer(red, 2, 2);
    LayerBelowRecord records[4];
    records[0].x = 77;
    EXPECT_EQ(CollectLayersBelow(bg, a, records), 0);
    EXPECT_EQ(records[0].x, 77);
    EXPECT_EQ(CollectLayersBelow(bg, top, nullptr), 2);
    ASSERT_EQ(CollectLayersBelow(bg, top, records), 2);
    EXPECT_EQ(records[0].layer, a);
    EXPECT_EQ(records[0].width, 4);
    EXPECT_EQ(records[1].layer, corner);
    EXPECT_EQ(records[1].x, 5);
    EXPECT_EQ(HasAsyncLayerBelow(bg, top), 0);
    a->hidden = 1;
    FXContext* ctx = Start(FXK_LAYER, FX_REVEALLEFT, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->layer, a);
    EXPECT_EQ(HasAsyncLayerBelow(bg, top), 1);
    EXPECT_EQ(HasAsyncLayerBelow(bg, corner), 0);  // below it, but apart
    EXPECT_EQ(HasAsyncLayerBelow(bg, a), 0);
    Finish(0);
}

// The composed output of a rectangle that reaches past the picture's
// corner: what lies outside stays as the cleared work bitmap was made.
TEST_F(FXDisplayTest, GrabOutsideThePictureKeepsTheClearedBitmap) {
    BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    FXContext ctx;
    ctx.outWidth = W;
    ctx.outHeight = H;
    gfx::BitmapHandle* dst = AllocClearedBitmap(6, 6);
    ASSERT_NE(dst, nullptr);
    GrabDisplayRect(&ctx, dst, -2, -2, 6, 6);
    EXPECT_EQ(Pixel(dst, 0, 0), 0u);
    EXPECT_EQ(Pixel(dst, 1, 5), 0u);
    EXPECT_EQ(Pixel(dst, 2, 2), kRed);
    EXPECT_EQ(Pixel(dst, 5, 5), kRed);
    GrabDisplayRect(&ctx, dst, W, 0, 6, 6);  // wholly outside: nothing changes
    EXPECT_EQ(Pixel(dst, 5, 5), kRed);
    gfx::FreeColorBitmap(dst);
}

}  // namespace
}  // namespace tb::test
