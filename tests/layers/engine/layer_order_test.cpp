// Swapping, placing and resizing layers: the order and frames that result
// and the rectangles presented because of them.
#include "layers/engine/engine_fixture.h"
#include "libs/layers/layers_bindings.h"
#include "scene/layering/layer_order.h"

#include <cstring>

#include "vm/api.h"

namespace tb::test {
namespace {

using namespace layers;

// Checks what reordering, moving, resizing, hiding and showing layers does to the layer list, to
// the frames and to the screen. A display hook stands in the display's hook chain while a test
// runs and appends to this list the rectangle of each blit that comes from the composed picture,
// as x, y, width and height. Tests add brush layers, call an engine function or script command,
// then compare positions, frames and these rectangles. The list outlives a single test, so it is
// cleared in SetUp and again between steps that must count afresh.
std::vector<std::vector<int32_t>> g_presented;

class LayerOrderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_presented.clear();
        // Records what the compositor presents of its composed picture.
        composed.userData = d;
        // The lambda captures nothing: it gets the display through the user pointer and stores its
        // result in the namespace-level list. Comparing pixel pointers filters out blits whose
        // source is not the compose bitmap.
        composed.callback = [](display::DisplayHook*, uint32_t message, const void* data, void* user) {
            const auto& info = *static_cast<const display::HookBlitInfo*>(data);
            auto* to = static_cast<display::DisplayRecord*>(user);
            if (message == display::kMsgBlit &&
                info.pixels == reinterpret_cast<void*>(gfx::QueryBitmapAttr(to->composeBitmap, gfx::kAttrPixelPointer)))
                g_presented.push_back({info.dx, info.dy, info.width, info.height});
        };
        // The old head is saved before it is replaced, so hooks installed earlier stay linked
        // behind this one.
        composed.next = d->callbacks.hooks;
        d->callbacks.hooks = &composed;
    }
    void TearDown() override {
        // The hook is a member of the fixture, so it must leave the chain before the fixture dies.
        // Restoring the saved head assumes that nothing was put in front of it meanwhile.
        d->callbacks.hooks = composed.next;
        EngineTest::TearDown();
    }
    display::DisplayHook composed;
};

TEST_F(LayerOrderTest, SwapExchangesTwoLayersAndRefreshesTheirUnion) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4), blue = MakeBrush(Num(2), kBlue, 4, 4);
    tbLayer* r = BrushLayer(red, 0, 0);
    tbLayer* b = BrushLayer(blue, 2, 1);
    tbLayer* far = BrushLayer(red, 20, 0);  // wholly right of the picture
    tbLayer* w = BrushLayer(MakeBrush(Num(3), kWhite, 2, 2), 10, 6);
    EXPECT_EQ(SwapLayerPositions(1, 2), 0u);
    EXPECT_EQ(GetLayerByIndex(bg, 1), b);
    EXPECT_EQ(GetLayerByIndex(bg, 2), r);
    ASSERT_EQ(g_presented.size(), 1u);
    // Red covers x 0 to 3 and y 0 to 3, blue x 2 to 5 and y 1 to 4, so the union is 6 wide and 5
    // high. The point (3, 2) lies in both and turns red because red now has the higher position.
    EXPECT_EQ(g_presented[0], (std::vector<int32_t>{0, 0, 6, 5}));
    EXPECT_EQ(At(3, 2), kRed);

    // Not neighbours, higher position first: the layers between stay.
    EXPECT_EQ(SwapLayerPositions(4, 1), 0u);
    EXPECT_EQ((std::vector<tbLayer*>{GetLayerByIndex(bg, 1), GetLayerByIndex(bg, 2), GetLayerByIndex(bg, 3),
                                     GetLayerByIndex(bg, 4)}),
              (std::vector<tbLayer*>{w, r, far, b}));

    // A layer off the picture: the order changes, nothing is refreshed.
    g_presented.clear();
    EXPECT_EQ(SwapLayerPositions(2, 3), 0u);
    EXPECT_EQ(GetLayerByIndex(bg, 2), far);
    EXPECT_EQ(GetLayerByIndex(bg, 3), r);
    EXPECT_TRUE(g_presented.empty());

    // Positions count from 1, so with four layers both 0 and 5 are out of range.
    EXPECT_EQ(SwapLayerPositions(0, 2), ERR_LAYERRANGE);
    EXPECT_EQ(SwapLayerPositions(2, 5), ERR_LAYERRANGE);
    EXPECT_EQ(CountLayers(bg), 4);
}

TEST_F(LayerOrderTest, PlaceMovesFramesAndRefreshesOldAndNewBounds) {
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 2, 2);
    layer->borderOn = 1;
    layer->borderSize = 1;
    layer->borderColor = kWhite;
    PlaceLayer(layer, nullptr, 3, 0, 0, PLACE_RELATIVEX | PLACE_RELATIVEY, nullptr);
    EXPECT_EQ(layer->original->x, 5);
    EXPECT_EQ(layer->original->y, 2);
    EXPECT_EQ(layer->shown->left, 5);
    // The old border box (1,1)-(6,6) and the new one (4,1)-(9,6).
    ASSERT_FALSE(g_presented.empty());
    // The corners above are inclusive: x 1 to 9 and y 1 to 6 give a width of 9 and a height of 6.
    EXPECT_EQ(g_presented.back(), (std::vector<int32_t>{1, 1, 9, 6}));
    Compose();
    EXPECT_EQ(At(2, 2), kGreen);
    EXPECT_EQ(At(5, 2), kRed);

    // Both coordinates 100000 keep the place, also as offsets.
    g_presented.clear();
    PlaceLayer(layer, nullptr, kKeepPosition, kKeepPosition, 0, PLACE_RELATIVEX | PLACE_RELATIVEY, nullptr);
    EXPECT_EQ(layer->original->x, 5);
    ASSERT_EQ(g_presented.size(), 1u);
    EXPECT_EQ(g_presented[0], (std::vector<int32_t>{4, 1, 6, 6}));

    // One axis kept, the other absolute; collected into a list instead.
    layer->borderOn = 0;
    g_presented.clear();
    RefreshList* list = SharedRefreshList();
    ResetSharedRefreshList();
    // Without the relative flags 6 is an absolute y, while x keeps its 5.
    PlaceLayer(layer, nullptr, kKeepPosition, 6, 0, 0, list);
    EXPECT_EQ(layer->original->x, 5);
    EXPECT_EQ(layer->original->y, 6);
    EXPECT_TRUE(g_presented.empty());
    ASSERT_EQ(list->count, 1);
    // List entries hold inclusive corners, not sizes. With the border off, the old box (5,2)-(8,5)
    // and the new one (5,6)-(8,9) merge into one entry.
    EXPECT_EQ((std::vector<int32_t>{list->rects[0].x1, list->rects[0].y1, list->rects[0].x2, list->rects[0].y2}),
              (std::vector<int32_t>{5, 2, 8, 9}));
    // The list is shared, so the entry is dropped here rather than left for a later flush.
    list->count = 0;
}

TEST_F(LayerOrderTest, GeometryResizesTheShownFrameAndItsWorkingPlanes) {
    tbLayer* layer = BrushLayer(MakeBrush(Num(1), kRed, 4, 4), 2, 2);
    LayerFrame* f = layer->shown;
    // Both planes start at the old 4 x 4 size so that the resize can be seen; no mask is made, and
    // none may appear.
    f->workBitmap = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    f->workAlpha = gfx::AllocAlphaChannel(4, 4, true, nullptr, 0);
    layer->anchorX = 0.5;
    LayerGeometryRect prev{2, 2, 4, 4, 0};
    SetLayerGeometry(layer, &prev, 4, 2, 6, 3, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(f->width, 6);
    EXPECT_EQ(f->height, 3);
    EXPECT_EQ(f->left, 2);  // 4 minus half the source width
    EXPECT_EQ(f->top, 2);
    ASSERT_NE(f->workBitmap, nullptr);
    EXPECT_EQ(f->workBitmap->width, 6);
    EXPECT_EQ(f->workBitmap->height, 3);
    ASSERT_NE(f->workAlpha, nullptr);
    EXPECT_EQ(f->workAlpha->width, 6);
    EXPECT_EQ(f->workMask, nullptr);
    ASSERT_EQ(g_presented.size(), 1u);
    // The previous rectangle spans (2,2)-(5,5) and the new one (2,2)-(7,4). Their union keeps the
    // old height of 4 and takes the new width of 6.
    EXPECT_EQ(g_presented[0], (std::vector<int32_t>{2, 2, 6, 4}));

    // No previous geometry: it becomes the new rectangle. Hidden layers and
    // no-refresh requests present nothing.
    g_presented.clear();
    LayerGeometryRect none;
    layer->hidden = 1;
    SetLayerGeometry(layer, &none, 8, 4, 5, 5, nullptr, nullptr, nullptr, 0);
    // The anchor counts here too: x is 8 minus half the source width of 4, which is 6.
    EXPECT_EQ((std::vector<int32_t>{none.x, none.y, none.width, none.height}), (std::vector<int32_t>{6, 4, 5, 5}));
    layer->hidden = 0;
    // The last member is the no-refresh request. The layer is visible again, so this alone must
    // keep the display quiet.
    LayerGeometryRect quiet{0, 0, 1, 1, 1};
    SetLayerGeometry(layer, &quiet, 8, 4, 5, 5, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(g_presented.empty());
}

// HideLayer and ShowLayer name one layer or a group; a group keeps its shape.
TEST_F(LayerOrderTest, GroupsShowInTheirShapeAndHideTogether) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    tbLayer* a = BrushLayer(red, 4, 3);
    tbLayer* lone = BrushLayer(red, 0, 0);
    tbLayer* b = BrushLayer(red, 7, 5);
    std::strcpy(a->group, "pair");
    std::strcpy(b->group, "PAIR");
    // The two group names differ in case, yet one name must reach both layers.
    EXPECT_EQ(Call(libs::CmdHideLayer, [&] { vm::PushString(L, "pair"); }), 0u);
    EXPECT_EQ(a->hidden, 1);
    EXPECT_EQ(b->hidden, 1);
    EXPECT_EQ(lone->hidden, 0);
    Compose();
    EXPECT_EQ(At(4, 3), kGreen);

    // Shown at (1, 1): the union's top-left (4, 3) goes there, the shape stays.
    const auto show = [&](const char* name, int32_t x, int32_t y) {
        return Call(libs::CmdShowLayer, [&] {
            vm::PushString(L, name);
            // The script side expresses a kept coordinate as nil, so the marker value is
            // translated before the call.
            x == kKeepPosition ? vm::PushNil(L) : vm::PushNumber(L, x);
            y == kKeepPosition ? vm::PushNil(L) : vm::PushNumber(L, y);
        });
    };
    EXPECT_EQ(show("pair", 1, 1), 0u);
    EXPECT_EQ(a->hidden, 0);
    // The group shifts by (-3, -2), which takes the second layer from (7, 5) to (4, 3).
    EXPECT_EQ((std::vector<int32_t>{a->original->x, a->original->y, b->original->x, b->original->y}),
              (std::vector<int32_t>{1, 1, 4, 3}));
    // Kept along y.
    EXPECT_EQ(show("pair", 2, kKeepPosition), 0u);
    EXPECT_EQ((std::vector<int32_t>{a->original->x, a->original->y, b->original->x, b->original->y}),
              (std::vector<int32_t>{2, 1, 5, 3}));
    Compose();
    EXPECT_EQ(At(5, 3), kRed);
    // This was the lower right pixel of the second layer before the group moved.
    EXPECT_EQ(At(8, 6), kGreen);

    // A single layer by position goes to the point given.
    EXPECT_EQ(Call(libs::CmdShowLayer, [&] {
                  // Position 2 is the ungrouped layer, since it was added second.
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 10);
                  vm::PushNumber(L, 8);
              }),
              0u);
    EXPECT_EQ((std::vector<int32_t>{lone->original->x, lone->original->y}), (std::vector<int32_t>{10, 8}));
    EXPECT_EQ(Call(libs::CmdHideLayer, [&] { vm::PushNumber(L, 4); }), ERR_LAYERRANGE);
    EXPECT_EQ(Call(libs::CmdHideLayer, [&] { vm::PushString(L, "nobody"); }), ERR_FINDLAYER);

    // The engine takes the layers themselves.
    tbLayer* both[] = {a, b};
    // A last argument of 1 hides and 0 shows. The later call moves the union's corner from (2, 1)
    // to (0, 0), so the second layer goes from (5, 3) to (3, 2).
    EXPECT_EQ(SetLayersVisible(both, kKeepPosition, kKeepPosition, 1), 0u);
    EXPECT_EQ(a->hidden + b->hidden, 2);
    EXPECT_EQ(SetLayersVisible(both, 0, 0, 0), 0u);
    EXPECT_EQ((std::vector<int32_t>{a->original->x, a->original->y, b->original->x, b->original->y}),
              (std::vector<int32_t>{0, 0, 3, 2}));
}

}  // namespace
}  // namespace tb::test
