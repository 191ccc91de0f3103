// The layer index on a picture with many layers: positions, and the layers
// that meet a redrawn rectangle, stay those of the list while layers are
// added anywhere, moved, restyled, reordered, hidden and removed from the
// middle. Every redraw through the index gives the pixels of a walk of the
// whole list, and whether a layer is uncovered is what a walk of the layers
// above it says. The count of running transitions follows the layers.
#include "image/record_fixture.h"

#include <climits>
#include <random>
#include <vector>

#include "layers/engine/engine_fixture.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_style.h"
#include "scene/layers/layer_index.h"
#include "scene/layers/shown_objects.h"

namespace tb::test {
namespace {

using layers::tbLayer;

class AreaIndexTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        ASSERT_EQ(display::AddDisplayRecord(&displayId, &d), 0u);
        display::SetDisplayPicture(d, BGPic(MakeBGPic(Auto(), 0x00FF00, W, H)));
        d->ownsBGPic = 1;
        ASSERT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
        bg = d->bgpic;
        d->output.layersOn = 1;
        d->output.outputType = display::kOutputDisplay;
        d->screenBitmap = gfx::AllocColorBitmap(W, H, 0, nullptr);
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, W, H);
        d->composeBitmap = gfx::AllocColorBitmap(W, H, 0, nullptr);
        window = gfx::AllocColorBitmap(W, H, 0, nullptr);
        reference = gfx::AllocColorBitmap(W, H, 0, nullptr);
        d->output.outputBitmap = window;
        // What the display presents lands in the test's window.
        presented.Attach(d);
        presented.CopyInto(window);
        const uint32_t colours[] = {0xFF0000, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
        for (int i = 0; i < 6; ++i)
            brushes.push_back(MakeBrush(Num(i + 1), colours[i], 6 + 7 * i, 40 - 5 * i));
        layers::SetAreaIndexThreshold(0);
        layers::SetAreaIndexChecking(true);
    }
    void TearDown() override {
        layers::SetAreaIndexChecking(false);
        layers::SetAreaIndexThreshold(32);
        layers::DestroyLayerList(bg);
        layers::FreeSharedRefreshList();
        presented.Detach();
        d->output.outputBitmap = nullptr;
        gfx::FreeColorBitmap(window);
        gfx::FreeColorBitmap(reference);
        RecordTest::TearDown();
    }
    tbLayer* Add(int32_t x, int32_t y, int32_t position) {
        const ObjectID brush = brushes[rng() % brushes.size()];
        image::BrushNode* b = Brush(brush);
        layers::LayerFrame* f = layers::NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        tbLayer* layer = nullptr;
        EXPECT_EQ(layers::AddLayer({.type = layers::LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width,
                                    .h = b->height, .frame = f, .insertPosition = position},
                                   &layer),
                  0u);
        return layer;
    }
    std::vector<tbLayer*> Walk() {
        std::vector<tbLayer*> out;
        for (tbLayer* l = layers::FirstLayer(bg); l; l = layers::NextLayer(l)) out.push_back(l);
        return out;
    }
    tbLayer* Any() {
        const std::vector<tbLayer*> all = Walk();
        return all.empty() ? nullptr : all[rng() % all.size()];
    }
    int32_t Coord(int32_t size) { return int32_t(rng() % uint32_t(size + 60)) - 30; }
    void Edit(tbLayer* layer, const std::function<void(layers::LayerStyleEdit*)>& change) {
        layers::LayerStyleEdit edit;
        ASSERT_EQ(layers::BeginLayerStyleEdit(layer, layer->type, &edit), 0u);
        change(&edit);
        layers::ResetSharedRefreshList();
        EXPECT_EQ(layers::CommitLayerStyleEdit(&layer, &edit, layers::SharedRefreshList()), 0u);
        layers::EndLayerStyleEdit(&edit);
        layers::SharedRefreshList()->count = 0;
    }
    // Positions both ways agree with the list.
    void CheckOrder() {
        const std::vector<tbLayer*> all = Walk();
        ASSERT_EQ(layers::CountLayers(bg), int32_t(all.size()));
        for (size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(layers::GetLayerByIndex(bg, int32_t(i) + 1), all[i]) << i;
            ASSERT_EQ(layers::GetLayerIndex(all[i]), int32_t(i) + 1) << i;
            ASSERT_EQ(layers::FindLayerOwner(all[i]), bg) << i;
        }
        EXPECT_EQ(layers::GetLayerByIndex(bg, int32_t(all.size()) + 1), nullptr);
    }
    // A redraw of the rectangle through the index against one walking the list.
    void CheckRedraw(int32_t x, int32_t y, int32_t w, int32_t h) {
        gfx::FillBitmapRect(d->composeBitmap, 0, 0, W, H, 0x123456);
        gfx::FillBitmapRect(reference, 0, 0, W, H, 0x123456);
        layers::RedrawRect(d, bg, d->composeBitmap, x, y, w, h, layers::REDRAW_NOSPRITES);
        layers::SetAreaIndexThreshold(INT32_MAX);
        layers::RedrawRect(d, bg, reference, x, y, w, h, layers::REDRAW_NOSPRITES);
        layers::SetAreaIndexThreshold(0);
        for (int32_t j = y; j < y + h; ++j)
            for (int32_t i = x; i < x + w; ++i)
                ASSERT_EQ(Pixel(d->composeBitmap, i, j), Pixel(reference, i, j)) << i << "," << j;
    }

    // A walk of the layers above: does a visible one meet the layer's image
    // on the picture?
    int32_t UncoveredByWalk(tbLayer* layer) {
        const layers::LayerFrame* f = layer->shown;
        if (!f) return 1;
        int32_t ix = f->left, iy = f->top, iw = f->width, ih = f->height;
        layers::ClipRectToBounds(W, H, &ix, &iy, &iw, &ih);
        for (tbLayer* l = layers::NextLayer(layer); l; l = layers::NextLayer(l)) {
            if (l->hidden || l->deferred || l->type == layers::LAYER_NOOBJECT || !l->shown) continue;
            int32_t x, y, w, h;
            layers::GetLayerBounds(l, l->shown, &x, &y, &w, &h);
            if (layers::RectsIntersect(x, y, w, h, ix, iy, iw, ih)) return 0;
        }
        return 1;
    }

    static constexpr int32_t W = 300, H = 200;
    ObjectID displayId = Num(1);
    display::DisplayRecord* d = nullptr;
    image::BGPicNode* bg = nullptr;
    gfx::BitmapHandle* window = nullptr;
    gfx::BitmapHandle* reference = nullptr;
    PresentRecorder presented;
    std::vector<ObjectID> brushes;
    std::mt19937 rng{20261216};
};

TEST_F(AreaIndexTest, RedrawsAndPositionsFollowEveryChange) {
    for (int i = 0; i < 80; ++i) Add(Coord(W), Coord(H), -1);
    CheckOrder();
    for (int step = 0; step < 600; ++step) {
        tbLayer* layer = Any();
        switch (rng() % 7) {
            case 0:
                Add(Coord(W), Coord(H), 1 + int32_t(rng() % uint32_t(layers::CountLayers(bg) + 1)));
                break;
            case 1:
                Edit(layer, [&](layers::LayerStyleEdit* e) {
                    e->x = Coord(W), e->y = Coord(H);
                    e->changes |= layers::STYLECHANGE_POSITION;
                });
                break;
            case 2:
                Edit(layer, [&](layers::LayerStyleEdit* e) {
                    e->style.borderOn = !layer->borderOn;
                    e->style.borderSize = 1 + int32_t(rng() % 6);
                    e->style.borderColor = 0xFFFFFF;
                    e->style.shadowOn = rng() % 2;
                    e->style.shadowSize = 1 + int32_t(rng() % 9);
                    e->style.shadowDir = int32_t(rng() % 8);
                    e->style.shadowColor = 0x80000000u;
                    e->changes |= layers::STYLECHANGE_STYLE;
                });
                break;
            case 3:
                layers::MoveLayerInList(layer, int32_t(rng() % uint32_t(layers::CountLayers(bg) + 2)));
                break;
            case 4:
                layer->hidden = !layer->hidden;
                break;
            default:  // removed from anywhere, the middle most of all
                if (layers::CountLayers(bg) > 10)
                    layers::RemoveLayerNode(layer, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
                break;
        }
        ASSERT_NO_FATAL_FAILURE(CheckOrder()) << "step " << step;
        if (step % 5 == 0) {
            const int32_t x = int32_t(rng() % W), y = int32_t(rng() % H);
            const int32_t w = 1 + int32_t(rng() % uint32_t(W - x)), h = 1 + int32_t(rng() % uint32_t(H - y));
            ASSERT_NO_FATAL_FAILURE(CheckRedraw(x, y, std::min(w, 90), std::min(h, 70))) << "step " << step;
        }
        tbLayer* probe = Any();
        ASSERT_EQ(layers::IsLayerUncovered(bg, probe), UncoveredByWalk(probe)) << "step " << step;
    }
    EXPECT_EQ(layers::AreaIndexMisses(), 0);
}

// Covered and uncovered through the index: a layer above counts by its
// whole area (its shadow here), hidden and removed ones do not, and what
// lies beyond the picture's edges is not looked at.
TEST_F(AreaIndexTest, UncoveredByTheLayersAboveOnThePicture) {
    tbLayer* low = Add(100, 50, -1);
    for (int i = 0; i < 40; ++i) Add(250 + (i % 4), 150, -1);  // apart, above it
    tbLayer* high = Add(130, 90, -1);
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 1);
    Edit(high, [](layers::LayerStyleEdit* e) {
        e->style.shadowOn = 1;
        e->style.shadowSize = 60;
        e->style.shadowDir = 7;  // north-west, over the low layer
        e->style.shadowColor = 0x80000000u;
        e->changes |= layers::STYLECHANGE_STYLE;
    });
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 0);
    high->hidden = 1;
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 1);
    high->hidden = 0;
    // Below the low layer it does not count.
    layers::MoveLayerInList(high, 1);
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 1);
    layers::MoveLayerInList(high, 0);
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 0);
    layers::RemoveLayerNode(high, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(layers::IsLayerUncovered(bg, low), 1);
    // Partly beyond the right edge: a layer above meeting only that part
    // is left out, one meeting the part on the picture counts.
    tbLayer* edge = Add(W - 10, 10, -1);
    tbLayer* beyond = Add(W + 5, 10, -1);
    EXPECT_EQ(layers::IsLayerUncovered(bg, edge), 1);
    Edit(beyond, [](layers::LayerStyleEdit* e) {
        e->x = W - 8;
        e->changes |= layers::STYLECHANGE_POSITION;
    });
    EXPECT_EQ(layers::IsLayerUncovered(bg, edge), 0);
    EXPECT_EQ(layers::AreaIndexMisses(), 0);
}

// Whether a transition runs on a picture is kept as a count: it follows
// layers marked and unmarked, moved, removed, and an index rebuilt from the
// list.
TEST_F(AreaIndexTest, TransitionRunningFollowsTheMarkedLayers) {
    std::vector<tbLayer*> all;
    for (int i = 0; i < 40; ++i) all.push_back(Add(Coord(W), Coord(H), -1));
    EXPECT_FALSE(layers::TransitionRunning(bg));
    layers::SetLayerEffectActive(all[5], 1);
    layers::SetLayerEffectActive(all[5], 1);  // once only
    layers::SetLayerEffectActive(all[9], 1);
    EXPECT_TRUE(layers::TransitionRunning(bg));
    layers::SetLayerEffectActive(all[5], 0);
    EXPECT_TRUE(layers::TransitionRunning(bg));
    layers::MoveLayerInList(all[9], 1);
    EXPECT_TRUE(layers::TransitionRunning(bg));
    layers::RemoveLayerNode(all[9], 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(layers::TransitionRunning(bg));
    // Counted anew when the index is rebuilt from the list.
    layers::SetLayerEffectActive(all[20], 1);
    layers::ForgetLayerIndex(bg);
    EXPECT_TRUE(layers::TransitionRunning(bg));
    layers::SetLayerEffectActive(all[20], 0);
    EXPECT_FALSE(layers::TransitionRunning(bg));
    // A layer added in the middle and marked counts as well.
    tbLayer* added = Add(10, 10, 3);
    layers::SetLayerEffectActive(added, 1);
    EXPECT_TRUE(layers::TransitionRunning(bg));
    layers::DestroyLayerList(bg);
    EXPECT_FALSE(layers::TransitionRunning(bg));
}

// Many layers on top of each other: removing the ones in the middle one
// after another shows, at every step, the layer now on top of the stack.
TEST_F(AreaIndexTest, RemovedFromTheMiddleThenRedrawn) {
    std::vector<tbLayer*> stack;
    for (int i = 0; i < 60; ++i) stack.push_back(Add(100, 50, -1));
    layers::SetAreaIndexChecking(false);
    while (stack.size() > 2) {
        const size_t middle = stack.size() / 2;
        layers::RemoveLayerNode(stack[middle], 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        stack.erase(stack.begin() + std::ptrdiff_t(middle));
        // The top layer covers the point; once the top one goes too, the
        // new top shows.
        layers::RedrawRect(d, bg, d->composeBitmap, 100, 50, 4, 4, layers::REDRAW_NOSPRITES);
        const image::BrushNode* top = Brush(stack.back()->origin);
        ASSERT_EQ(Pixel(d->composeBitmap, 101, 51), Pixel(top->bitmap, 1, 1)) << stack.size();
    }
    layers::RemoveLayerNode(stack.back(), 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    stack.pop_back();
    layers::RedrawRect(d, bg, d->composeBitmap, 100, 50, 4, 4, layers::REDRAW_NOSPRITES);
    EXPECT_EQ(Pixel(d->composeBitmap, 101, 51), Pixel(Brush(stack.back()->origin)->bitmap, 1, 1));
}

}  // namespace
}  // namespace tb::test
