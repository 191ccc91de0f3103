// SCROLL runs on a real (window-less) 16 x 12 display: the layer, or the
// picture drawn straight onto the display, goes where the move engine puts
// it, step by step, for every member, hiding, the move effects given as
// the parameter, synchronously and through the asynchronous drawing object.
// The expected positions are worked out from the moves' rules: the start
// just outside an edge (LEFTOUT = -width, RIGHTOUT = the picture's width,
// TOPOUT = -height, BOTTOMOUT = the picture's height), speed pixels a step
// clamped at the end, the minor axis of a diagonal getting its step plus
// one while the remainder lasts.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "common/error_codes.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "fx_display_fixture.h"
#include "scene/layering/layer_moves.h"
#include "scene/moves/move.h"

namespace tb::test {
namespace {

using namespace tb::fx;

struct Pos {
    int32_t x, y;
    bool operator==(const Pos&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.x << "," << p.y << ")"; }

class ScrollTest : public FXEngineTest {
protected:
    // A 6 x 4 red brush shown as layer 1 at (5, 4).
    layers::tbLayer* Layer(bool hidden) {
        if (!Brush(Num(1))) MakeBrush(Num(1), kRed, 6, 4);
        layers::tbLayer* layer = BrushLayer(Num(1), 5, 4);
        layer->hidden = hidden ? 1 : 0;
        return layer;
    }
    static Pos At(const layers::tbLayer* layer) { return {layer->original->x, layer->original->y}; }

    struct Run {
        ErrorCode result = ERR_NONE;
        std::vector<Pos> steps;  // the layer after each step
        bool doneOnLast = false;
    };
    // Starts an asynchronous run on layer 1 and steps it to its end through
    // the drawing object's step callback; the object is still there.
    Run Async(layers::tbLayer* layer, int32_t kind, int32_t effect, int32_t speed, int32_t parameter = -1) {
        Run r;
        FXContext ctx;
        ctx.kind = kind;
        ctx.effect = effect;
        ctx.speed = speed;
        ctx.parameter = parameter;
        FXContext* run = nullptr;
        r.result = StartAsync(ctx, &run);
        if (r.result || !run) return r;
        for (int32_t k = 0; k < 1000; k++) {
            int32_t done = 0;
            EXPECT_EQ(AsyncFXStep(run, &done), 0u);
            r.steps.push_back(At(layer));
            if (done) {
                r.doneOnLast = true;
                break;
            }
        }
        return r;
    }
};

// Every member on a 6 x 4 layer at (5, 4) of the 16 x 12 picture, and
// hiding: the positions of each step, and the layer's own place and
// visibility once the run is over.
TEST_F(ScrollTest, LayerStepsFollowTheMoveEngine) {
    struct Row {
        int32_t effect;
        bool hide;
        int32_t speed;
        std::vector<Pos> steps;
    };
    const Row rows[] = {
        // 47 from (-6, 4): 2 a step, the last one clamped at the end.
        {FX_SCROLLLEFT, false, 2, {{-4, 4}, {-2, 4}, {0, 4}, {2, 4}, {4, 4}, {5, 4}}},
        // 48 from (16, 4).
        {48, false, 3, {{13, 4}, {10, 4}, {7, 4}, {5, 4}}},
        // 49 from (5, -4), 50 from (5, 12).
        {49, false, 3, {{5, -1}, {5, 2}, {5, 4}}},
        {50, false, 3, {{5, 9}, {5, 6}, {5, 4}}},
        // 51 from (16, -4): wider than tall, so 4 steps along x; 8 pixels of
        // y in 4 steps of 2.
        {51, false, 3, {{13, -2}, {10, 0}, {7, 2}, {5, 4}}},
        {52, false, 3, {{13, 10}, {10, 8}, {7, 6}, {5, 4}}},
        // 53 from (-6, 12): 3 steps along x; y 8 = 3 x 2 + 2, the first two
        // steps one further.
        {53, false, 4, {{-2, 9}, {2, 6}, {5, 4}}},
        {54, false, 4, {{-2, -1}, {2, 2}, {5, 4}}},
        // Hiding runs from the place to just below the picture.
        {50, true, 3, {{5, 7}, {5, 10}, {5, 12}}},
        {FX_SCROLLLEFT, true, 4, {{1, 4}, {-3, 4}, {-6, 4}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "effect " << row.effect << (row.hide ? " hiding" : ""));
        layers::tbLayer* layer = Layer(!row.hide);
        const Run r = Async(layer, row.hide ? FXK_HIDELAYER : FXK_LAYER, row.effect, row.speed);
        ASSERT_EQ(r.result, 0u);
        EXPECT_EQ(r.steps, row.steps);
        EXPECT_TRUE(r.doneOnLast);
        Finish(1);
        EXPECT_EQ(At(layer), (Pos{5, 4}));
        EXPECT_EQ(layer->hidden, row.hide ? 1 : 0);
        RemoveLayer(layer);
    }
}

// The run's parameter is the move's effect; RANDOMPARAMETER and -2 are no
// effect, nor is a number that names none.
TEST_F(ScrollTest, ParameterIsTheMoveEffect) {
    // SINE from (-6, 4), 4 a step over 11 pixels: 3 steps, the wave index
    // advancing by 1 from (79 - 3) mod 79 = 76; entry j is
    // 4 + 50 sin(0.08 (j + 1)), truncated. Then one step to the end y.
    std::vector<Pos> sine;
    int32_t x = -6;
    for (int32_t j = 76; j <= 78; j++) {
        x = std::min(x + 4, 5);
        sine.push_back({x, int32_t(std::trunc(4 + 50 * std::sin(0.08 * (j + 1))))});
    }
    sine.push_back({5, 4});
    ASSERT_EQ(sine[0], (Pos{-2, -2}));  // the formula as worked out by hand

    struct Row {
        int32_t effect, speed, parameter;
        std::vector<int32_t> turns;  // where x turns back
        size_t steps;
    };
    // BOUNCE at 6 a step from -6: 0, 5, then out to 5 + 16 x 6 = 101 by 6,
    // back to 5 - 8 x 6 = -43 by 3, out to 5 + 4 x 6 = 29 by 2, back to
    // 5 - 2 x 6 = -7 by 1, out to 5 + 6 = 11 by 1, back to 5 by 1.
    // DAMPED at 8 a step from -6: 2, 5, out to 5 + 8 x 8 = 69 by 6 (8 less
    // a quarter), back to 5 by 3.
    const Row rows[] = {
        {FX_SCROLLLEFT, 6, 1, {101, -43, 29, -7, 11}, 2 + 16 + 48 + 36 + 36 + 18 + 6},
        {FX_SCROLLLEFT, 8, 3, {69}, 2 + 11 + 22},
        {FX_SCROLLLEFT, 6, -1, {}, 2},
        {FX_SCROLLLEFT, 6, -2, {}, 2},
        // Numbers that name no move effect are none.
        {FX_SCROLLLEFT, 6, INT32_MAX, {}, 2},
        {FX_SCROLLLEFT, 6, INT32_MIN, {}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "parameter " << row.parameter);
        layers::tbLayer* layer = Layer(true);
        const Run r = Async(layer, FXK_LAYER, row.effect, row.speed, row.parameter);
        ASSERT_EQ(r.result, 0u);
        ASSERT_EQ(r.steps.size(), row.steps);
        std::vector<int32_t> turns;
        for (size_t k = 1; k + 1 < r.steps.size(); k++) {
            const int32_t a = r.steps[k].x - r.steps[k - 1].x, b = r.steps[k + 1].x - r.steps[k].x;
            if ((a > 0 && b < 0) || (a < 0 && b > 0)) turns.push_back(r.steps[k].x);
            EXPECT_EQ(r.steps[k].y, 4);
        }
        EXPECT_EQ(turns, row.turns);
        EXPECT_EQ(r.steps.back(), (Pos{5, 4}));
        Finish(1);
        RemoveLayer(layer);
    }

    layers::tbLayer* layer = Layer(true);
    const Run r = Async(layer, FXK_LAYER, FX_SCROLLLEFT, 4, layers::MOVEFX_SINE);
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(r.steps, sine);
    Finish(1);
    // A wave on a vertical member is a plain move.
    const Run down = Async(layer, FXK_LAYER, 49, 3, layers::MOVEFX_SINE);
    EXPECT_EQ(down.steps, (std::vector<Pos>{{5, -1}, {5, 2}, {5, 4}}));
    Finish(1);
}

// A layer that stands just outside the edge it would come from already has
// its start at its end: the move starts 10 pixels left of and above it.
TEST_F(ScrollTest, StartOnTheEndStartsTenPixelsAway) {
    MakeBrush(Num(1), kRed, 6, 4);
    layers::tbLayer* layer = BrushLayer(Num(1), -6, 4);
    layer->hidden = 1;
    // From (-16, -6) to (-6, 4) at 5 a step: 2 steps along x (wider), y 5
    // a step.
    const Run r = Async(layer, FXK_LAYER, FX_SCROLLLEFT, 5);
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(r.steps, (std::vector<Pos>{{-11, -1}, {-6, 4}}));
    Finish(1);
}

// A layer is moved by its anchor point, as its own moves move it: centred
// on (8, 6), its left edge starts just outside the picture (LEFTOUT is
// half the width less the width, -3) and the layer ends where it stood.
TEST_F(ScrollTest, AnchoredLayerMovesByItsAnchor) {
    layers::tbLayer* layer = Layer(true);
    layer->anchorX = layer->anchorY = 0.5;
    layers::LayerFrame* f = layer->original;
    f->x = 8;
    f->y = 6;
    const Run r = Async(layer, FXK_LAYER, FX_SCROLLLEFT, 4);
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(r.steps, (std::vector<Pos>{{1, 6}, {5, 6}, {8, 6}}));
    Finish(1);
    EXPECT_EQ(f->left, 5);
    EXPECT_EQ(f->top, 4);
}

// A synchronous run moves the layer by the same steps, one a frame, and
// leaves it at its place on the screen; a speed the moves refuse fails
// before anything moved and leaves the layer hidden.
TEST_F(ScrollTest, SynchronousRunAndRefusedSpeed) {
    layers::tbLayer* layer = Layer(true);
    FXContext ctx;
    ctx.kind = FXK_LAYER;
    ctx.effect = 48;
    ctx.speed = 3;
    ctx.id = {1, nullptr};
    std::vector<Pos> seen;
    ctx.host.waitFrame = [&] { seen.push_back(At(layer)); };
    ASSERT_EQ(RunTransitionFX(&ctx, nullptr), 0u);
    // The frame waits come between the steps: all but the last.
    EXPECT_EQ(seen, (std::vector<Pos>{{13, 4}, {10, 4}, {7, 4}}));
    EXPECT_EQ(At(layer), (Pos{5, 4}));
    EXPECT_EQ(layer->hidden, 0);
    EXPECT_EQ(Shown(5, 4), kRed);
    EXPECT_EQ(Shown(10, 7), kRed);
    EXPECT_EQ(Shown(11, 4), kGreen);
    EXPECT_EQ(display::FirstAsyncDraw(), nullptr);

    layer->hidden = 1;
    for (int32_t speed : {0, -5, INT32_MIN}) {
        ctx.speed = speed;
        EXPECT_EQ(RunTransitionFX(&ctx, nullptr), ERR_WRONGUSAGE) << speed;
        EXPECT_EQ(layer->hidden, 1);
        EXPECT_EQ(At(layer), (Pos{5, 4}));
    }
    // The largest speed gets there in one step.
    seen.clear();
    ctx.speed = INT32_MAX;
    ASSERT_EQ(RunTransitionFX(&ctx, nullptr), 0u);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(At(layer), (Pos{5, 4}));
}

// A display with layer scaling whose picture changes size during a
// synchronous run: the run stops, the command is to run again, and the
// layer stands at its own place, not hidden.
TEST_F(ScrollTest, ResizeStopsTheRunWithTheLayerBack) {
    layers::tbLayer* layer = Layer(true);
    d->scale.layerScale = 1;
    d->scale.scaleWidth = W;
    d->scale.scaleHeight = H;
    FXContext ctx;
    ctx.kind = FXK_LAYER;
    ctx.effect = FX_SCROLLLEFT;
    ctx.speed = 2;
    ctx.id = {1, nullptr};
    int32_t pumped = 0;
    ctx.host.pumpEvents = [&](ErrorCode*) -> uint32_t {
        if (++pumped == 3) bg->shownWidth = W - 4;
        return 0;
    };
    ASSERT_EQ(RunTransitionFX(&ctx, nullptr), 0u);
    bg->shownWidth = W;
    d->scale.layerScale = 0;
    EXPECT_TRUE(ctx.restart);
    EXPECT_EQ(pumped, 3);
    EXPECT_EQ(At(layer), (Pos{5, 4}));
    EXPECT_EQ(layer->hidden, 0);
}

// With layers off the image itself moves over what the display showed:
// after each step the window shows the red brush exactly where the move
// put it, green elsewhere.
TEST_F(ScrollTest, ImageMovesOverTheDisplayWithLayersOff) {
    d->output.layersOn = 0;
    gfx::BlitBitmap(d->screenBitmap, 0, 0, window, 0, 0, W, H);
    MakeBrush(Num(1), kRed, 6, 4);
    FXContext ctx;
    ctx.kind = FXK_BRUSH;
    ctx.effect = 52;  // SCROLLSOUTHEAST
    ctx.speed = 3;
    ctx.x = 5;
    ctx.y = 4;
    FXContext* run = nullptr;
    ASSERT_EQ(StartAsync(ctx, &run), 0u);
    ASSERT_NE(run, nullptr);
    const Pos expected[] = {{13, 10}, {10, 8}, {7, 6}, {5, 4}};
    for (size_t k = 0; k < std::size(expected); k++) {
        int32_t done = 0;
        ASSERT_EQ(AsyncFXStep(run, &done), 0u);
        EXPECT_EQ(done, k + 1 == std::size(expected) ? 1 : 0);
        const Pos p = expected[k];
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                const bool inside = x >= p.x && x < p.x + 6 && y >= p.y && y < p.y + 4;
                ASSERT_EQ(Shown(x, y), inside ? kRed : kGreen) << "step " << k + 1 << " at " << x << "," << y;
            }
    }
    Finish(1);
    EXPECT_EQ(Shown(5, 4), kRed);
}

}  // namespace
}  // namespace tb::test
