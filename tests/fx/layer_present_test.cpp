// How a layer-mode run reaches the screen: a plain layer that nothing covers
// gets its pieces straight from the canvas, without composing the picture
// below, and shows exactly what composing shows; and a layer that shows a
// playing video, whose frames replace the layer while the effect runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fx/fx_context.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "fx_display_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/drawing/async_draw.h"

namespace tb::test {
namespace {

using namespace tb::fx;

class FXPresentTest : public FXEngineTest {
protected:
    std::vector<uint32_t> Window() {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) px.push_back(Shown(x, y));
        return px;
    }
    // An 8 x 6 brush with a different colour at every pixel.
    ObjectID PatternBrush(ObjectID id) {
        image::BrushNode* b = nullptr;
        const ObjectID made = MakeBrush(id, kRed, 8, 6, &b);
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 8; x++)
                gfx::FillBitmapRect(b->bitmap, x, y, 1, 1, 0x400000u * uint32_t(x) + 0x2000u * uint32_t(y) + 0x37u);
        return made;
    }
};

struct RunFrames {
    std::vector<std::vector<uint32_t>> frames;
    int32_t composed = 0;
    bool layerMode = false;
};

// Every effect that draws into the canvas of a shown layer (the moving
// ones run as HSTRIPES on a layer; SCROLL moves the layer itself), on a
// layer inside the picture and on one that reaches past its corner: the
// window after every step is the same whether the pieces go straight to the
// screen or the picture is composed; only the straight way skips composing.
TEST_F(FXPresentTest, PlainLayerPiecesShowWhatComposingShows) {
    const ObjectID pattern = PatternBrush(Num(1));
    // A layer above that covers everything and shows nothing: composing
    // is needed, the picture stays the same.
    image::BrushNode* glass = nullptr;
    MakeBrush(Num(2), kBlue, W, H, &glass);
    glass->mask = gfx::AllocMask(nullptr, W, H, true, nullptr, 0);
    ASSERT_NE(glass->mask, nullptr);

    auto run = [&](int32_t effect, int32_t x, int32_t y, bool covered) {
        RunFrames out;
        layers::tbLayer* layer = BrushLayer(pattern, x, y);
        layer->hidden = 1;
        layers::tbLayer* cover = covered ? BrushLayer(Num(2), 0, 0) : nullptr;
        layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, W, H, 0);
        gfx::BlitBitmap(d->composeBitmap, 0, 0, window, 0, 0, W, H);
        std::srand(7);
        srand48(7);
        FXContext ctx;
        ctx.kind = FXK_LAYER;
        ctx.effect = effect;
        ctx.speed = kNormalSpeed;
        ctx.id = {1, nullptr};
        ctx.async = true;
        void* handle = nullptr;
        EXPECT_EQ(RunTransitionFX(&ctx, &handle), 0u);
        display::AsyncDraw* node = display::FirstAsyncDraw();
        if (!node) {
            ADD_FAILURE() << "effect " << effect;
        } else {
            out.layerMode = static_cast<FXContext*>(node->userData)->layerMode;
            const uint64_t before = layers::CompositionCount();
            for (int32_t guard = 0; guard < 2000 && !node->done; guard++) {
                EXPECT_EQ(display::StepAsyncDraw(node, 0), 0u) << "effect " << effect;
                out.frames.push_back(Window());
            }
            out.composed = int32_t(layers::CompositionCount() - before);
            EXPECT_EQ(display::StepAsyncDraw(node, 1), 0u);
        }
        if (cover) RemoveLayer(cover);
        RemoveLayer(layer);
        return out;
    };
    const int32_t places[2][2] = {{4, 3}, {11, 8}};
    int32_t straight = 0;
    for (int32_t effect = 0; effect < kFXCount; effect++) {
        if (effect == kNoEffect || IsScrollFX(effect) || IsMovingFX(effect)) continue;
        for (const auto& p : places) {
            const RunFrames direct = run(effect, p[0], p[1], false);
            const RunFrames composed = run(effect, p[0], p[1], true);
            ASSERT_TRUE(direct.layerMode);
            ASSERT_EQ(direct.frames.size(), composed.frames.size()) << "effect " << effect;
            for (size_t k = 0; k < direct.frames.size(); k++)
                ASSERT_EQ(direct.frames[k], composed.frames[k]) << "effect " << effect << " step " << k + 1;
            EXPECT_GT(composed.composed, 0) << "effect " << effect;
            if (direct.composed < composed.composed) straight++;
        }
    }
    // The effects that draw piece by piece skip composing: the stripes,
    // blinds, curtains, reveals and rectangles at least.
    EXPECT_GT(straight, 40);

    // Piece by piece, HSTRIPES presents nothing by composing at all.
    const RunFrames stripes = run(FX_HSTRIPES, 4, 3, false);
    EXPECT_EQ(stripes.composed, 0);
    ASSERT_FALSE(stripes.frames.empty());
    EXPECT_EQ(stripes.frames.back()[size_t(3) * W + 4], 0x37u);
}

// A video that plays into a layer replaces the layer with every frame. A
// transition of such a layer runs as an asynchronous one that the command
// steps itself: each step shows the revealed part in the newest frame, and
// nothing is left behind for the script.
struct VideoProbe {
    static vm::ScriptState* L;
    static display::DisplayRecord* d;
    static layers::tbLayer* layer;
    static int32_t frame;
    static int32_t failAt;
    static std::vector<std::vector<uint32_t>> seen;
    static std::vector<uint32_t> colours;
    static uint32_t Colour(int32_t k) { return 0x100000u * uint32_t(k % 15 + 1) + 0x0000C0u; }
    // The layer as the display's flush of a new video frame makes it again.
    static ErrorCode NewFrame() {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(8, 6, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, 8, 6, Colour(frame));
        frame++;
        return layers::RebuildLayer(d, &layer, bm);
    }
    static uint32_t Pump(ErrorCode* err) {
        if (frame == failAt) {
            *err = ERR_MEM;
            return 1;
        }
        *err = NewFrame();
        return *err ? 1 : 0;
    }
    static void Wait() {
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < 12; y++)
            for (int32_t x = 0; x < 16; x++) px.push_back(gfx::ReadBitmapPixel(d->output.outputBitmap, x, y, false) & 0xFFFFFF);
        seen.push_back(px);
        colours.push_back(Colour(frame - 1));
    }
    static bool Playing(const layers::tbLayer* l) { return l == layer; }
};
vm::ScriptState* VideoProbe::L;
display::DisplayRecord* VideoProbe::d;
layers::tbLayer* VideoProbe::layer;
int32_t VideoProbe::frame, VideoProbe::failAt;
std::vector<std::vector<uint32_t>> VideoProbe::seen;
std::vector<uint32_t> VideoProbe::colours;

TEST_F(FXPresentTest, PlayingVideoLayerRunsWithItsFrames) {
    const FXHost host{
        .pumpEvents = VideoProbe::Pump, .waitFrame = VideoProbe::Wait, .videoLayerPlaying = VideoProbe::Playing};
    VideoProbe::L = L;
    VideoProbe::d = d;
    auto start = [&](bool hidden) {
        VideoProbe::frame = 0;
        VideoProbe::failAt = -1;
        VideoProbe::seen.clear();
        VideoProbe::colours.clear();
        VideoProbe::layer = AddLayer(bg, layers::LAYER_VIDEO, Num(1));
        layers::LayerFrame* f = VideoProbe::layer->original;
        f->x = f->left = f->anchorLeft = 4;
        f->y = f->top = f->anchorTop = 3;
        f->width = f->srcWidth = 8;
        f->height = f->srcHeight = 6;
        ASSERT_EQ(VideoProbe::NewFrame(), 0u);
        VideoProbe::layer->hidden = hidden ? 1 : 0;
        layers::RefreshDisplayRect(0, 0, W, H);
    };
    auto transition = [&](int32_t kind, int32_t effect) {
        FXContext ctx;
        ctx.kind = kind;
        ctx.effect = effect;
        ctx.speed = 1;
        ctx.id = {1, nullptr};
        ctx.hide = kind != FXK_LAYER;
        ctx.host = host;
        void* handle = nullptr;
        const uint32_t err = RunTransitionFX(&ctx, &handle);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(display::FirstAsyncDraw(), nullptr);
        return err;
    };
    auto inLayer = [](size_t i) {
        const int32_t x = int32_t(i % 16), y = int32_t(i / 16);
        return x >= 4 && x < 12 && y >= 3 && y < 9;
    };

    // Shown column by column: the revealed columns are in the newest frame,
    // the others still show the picture.
    start(true);
    ASSERT_EQ(transition(FXK_LAYER, FX_REVEALLEFT), 0u);
    ASSERT_GE(VideoProbe::seen.size(), 4u);  // two columns a step
    size_t before = 0;
    for (size_t k = 0; k < VideoProbe::seen.size(); k++) {
        const std::vector<uint32_t>& px = VideoProbe::seen[k];
        size_t revealed = 0;
        for (size_t i = 0; i < px.size(); i++) {
            if (!inLayer(i)) {
                ASSERT_EQ(px[i], kGreen) << "step " << k + 1;
            } else if (px[i] != kGreen) {
                ASSERT_EQ(px[i], VideoProbe::colours[k]) << "step " << k + 1 << " pixel " << i;
                revealed++;
            }
        }
        EXPECT_GT(revealed, before) << "step " << k + 1;
        before = revealed;
    }
    EXPECT_EQ(before, 48u);
    EXPECT_EQ(VideoProbe::layer->hidden, 0);
    ASSERT_EQ(VideoProbe::NewFrame(), ERR_NONE);
    EXPECT_EQ(Shown(4, 3), VideoProbe::Colour(VideoProbe::frame - 1));
    EXPECT_EQ(Shown(11, 8), VideoProbe::Colour(VideoProbe::frame - 1));

    // Hidden again: the layer ends hidden, the picture shows.
    ASSERT_EQ(transition(FXK_HIDELAYER, FX_HSTRIPES), 0u);
    EXPECT_GT(VideoProbe::seen.size(), 1u);
    EXPECT_EQ(VideoProbe::layer->hidden, 1);
    ASSERT_EQ(VideoProbe::NewFrame(), ERR_NONE);
    EXPECT_EQ(Shown(4, 3), kGreen);
    EXPECT_EQ(Shown(11, 8), kGreen);
    RemoveLayer(VideoProbe::layer);

    // Every effect, shown and hidden, with a new frame before every step:
    // the run ends with the layer whole in the newest frame, or gone.
    for (int32_t effect = 0; effect < kFXCount; effect++) {
        if (effect == kNoEffect) continue;
        for (bool hide : {false, true}) {
            start(!hide);
            ASSERT_EQ(transition(hide ? FXK_HIDELAYER : FXK_LAYER, effect), 0u) << "effect " << effect;
            EXPECT_EQ(VideoProbe::layer->hidden, hide ? 1 : 0) << "effect " << effect;
            ASSERT_EQ(VideoProbe::NewFrame(), 0u);
            const uint32_t expected = hide ? kGreen : VideoProbe::Colour(VideoProbe::frame - 1);
            EXPECT_EQ(Shown(4, 3), expected) << "effect " << effect << (hide ? " hiding" : " showing");
            EXPECT_EQ(Shown(11, 8), expected) << "effect " << effect << (hide ? " hiding" : " showing");
            EXPECT_EQ(Shown(3, 3), kGreen) << "effect " << effect;
            RemoveLayer(VideoProbe::layer);
        }
    }

    // SCROLL moves the layer itself: it follows the new records and ends at
    // the layer's own place.
    start(true);
    ASSERT_EQ(transition(FXK_LAYER, FX_SCROLLLEFT), 0u);
    EXPECT_GT(VideoProbe::frame, 3);
    EXPECT_EQ(VideoProbe::layer->hidden, 0);
    EXPECT_EQ(VideoProbe::layer->shown->left, 4);
    EXPECT_EQ(VideoProbe::layer->shown->top, 3);
    RemoveLayer(VideoProbe::layer);

    // An error of the event pump ends the run with it; the drawing object
    // goes, and the layer that was being shown stays hidden with its own
    // picture back.
    start(true);
    VideoProbe::failAt = 4;
    EXPECT_EQ(transition(FXK_LAYER, FX_REVEALLEFT), ERR_MEM);
    EXPECT_EQ(VideoProbe::layer->hidden, 1);
    EXPECT_NE(VideoProbe::layer->shown->bitmap, nullptr);
    EXPECT_EQ(Pixel(VideoProbe::layer->shown->bitmap, 0, 0), VideoProbe::Colour(VideoProbe::frame - 1));
    VideoProbe::layer->hidden = 0;
    layers::RefreshDisplayRect(0, 0, W, H);
    EXPECT_EQ(Shown(4, 3), VideoProbe::Colour(VideoProbe::frame - 1));
    // The layer takes a new transition afterwards (no drawing object holds it).
    VideoProbe::layer->hidden = 1;
    VideoProbe::failAt = -1;
    EXPECT_EQ(transition(FXK_LAYER, FX_REVEALTOP), 0u);
    EXPECT_EQ(VideoProbe::layer->hidden, 0);
    RemoveLayer(VideoProbe::layer);
}

}  // namespace
}  // namespace tb::test
