// Frames through transforms, adding, removing and undoing layers.
#include <cmath>
#include <cstring>
#include <vector>

#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/bgpic_free.h"
#include "scene/steps/layer_effect_ops.h"
#include "scene/layering/layer_order.h"
#include "scene/moves/move_queue.h"
#include "kernel/errors.h"
#include "libs/layers/layers_bindings.h"

namespace tb::test {
namespace {

using namespace layers;
using libs::CmdFreeLayers;
using libs::CmdRemoveLayer;
using libs::CmdUndo;

TEST(LayerMatrix, QuarterTurnsAndUniformScalesDecompose) {
    struct Case {
        double angle, sx, sy;
        // A matrix is general when it cannot be expressed as a rotation with a uniform scale.
        // Unequal factors together with a turn count as general here, even at 90 degrees.
        bool general;
    } cases[] = {
        {0, 1, 1, false},  {10, 1, 1, false}, {45, 1, 1, false},  {90, 1, 1, false},
        {180, 1, 1, false}, {270, 1, 1, false}, {90, 2, 2, false}, {45, 2, 1, true},
        {90, 2, 1, true},
    };
    for (const Case& c : cases) {
        TransformRecord t;
        BuildLayerMatrix(&t, 0, 0, 10, 10, c.sx, c.sy, c.angle);
        DecomposeTransform(&t);
        EXPECT_EQ(bool(t.general), c.general) << c.angle << " " << c.sx << "x" << c.sy;
        // The scale is compared only where the matrix was decomposed and there is a rotation to
        // separate from it.
        if (!c.general && c.angle != 0) {
            EXPECT_NEAR(t.decomposedScaleX, c.sx, 1e-6) << c.angle;
        }
    }
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 10, 10, 1, 1, 90);
    // The cosine of 90 degrees is not exactly zero in floating point, hence the tolerance.
    EXPECT_NEAR(t.m11, 0.0, 1e-12);
    EXPECT_NEAR(t.m22, 0.0, 1e-12);
    // A requested width equal to the source width with height 0 uses the scale factors.
    BuildLayerMatrix(&t, 10, 0, 10, 8, 3.0, 0.5, 0);
    EXPECT_EQ(t.m11, 3.0);
    EXPECT_EQ(t.m22, 0.5);
    // Here the requested width differs: 20 / 10 gives 2.0, and the factors are ignored on both
    // axes. The height of 0 means no request, so it stays at 1.0.
    BuildLayerMatrix(&t, 20, 0, 10, 8, 3.0, 0.5, 0);
    EXPECT_EQ(t.m11, 2.0);
    EXPECT_EQ(t.m22, 1.0);
}

class LayerEngineTest : public EngineTest {
protected:
    // Renderers are set per layer type, not per layer, so one set by a test would still be in
    // force for the tests after it. It is reset here, where it also happens if an assertion ended
    // the test early.
    void TearDown() override {
        SetLayerRenderer(LAYER_BRUSH, nullptr, nullptr);
        EngineTest::TearDown();
    }
    // Adds a brush layer at (x, y) the way the image display path does.
    tbLayer* Add(ObjectID brush, int32_t x, int32_t y, const TransformRecord* t = nullptr,
                 layers::LayerStyle* style = nullptr, int32_t position = -1) {
        image::BrushNode* b = Brush(brush);
        // The frame is handed over with the call and goes on to live with the layer, so the helper
        // does not free it.
        LayerFrame* f = NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        tbLayer* layer = nullptr;
        // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // If adding fails, the caller gets the null pointer set above.
        EXPECT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width, .h = b->height,
                                    .transform = t, .style = style, .frame = f, .insertPosition = position}, &layer),
                  0u);
        return layer;
    }
    // Copies the window row by row, so two copies compare the whole visible picture, including
    // pixels that a refresh should have left alone.
    std::vector<uint32_t> Screen() {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) out.push_back(Shown(x, y));
        return out;
    }
};

TEST_F(LayerEngineTest, RotatedAndScaledLayersComposite) {
    image::BrushNode* b = nullptr;
    ObjectID brush = MakeBrush(Num(1), kRed, 4, 2, &b);
    gfx::FillBitmapRect(b->bitmap, 2, 0, 2, 2, kBlue);  // left half red, right half blue
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 4, 2, 1, 1, 90);
    tbLayer* rotated = Add(brush, 3, 6, &t);
    // A transform gives the layer a second frame: original keeps the source size, while current
    // holds the transformed picture, here 4 by 2 turned into 2 by 4.
    ASSERT_NE(rotated->current, rotated->original);
    EXPECT_EQ(rotated->current->width, 2);
    EXPECT_EQ(rotated->current->height, 4);
    TransformRecord s;
    BuildLayerMatrix(&s, 0, 0, 4, 2, 2, 2, 0);
    tbLayer* scaled = Add(MakeBrush(Num(2), kRed, 2, 2), 8, 0, &s);
    EXPECT_EQ(scaled->current->width, 4);
    EXPECT_EQ(scaled->current->height, 4);
    Compose();
    const LayerFrame* f = rotated->current;
    // The colours are counted over the whole turned frame, since the test does not fix which way
    // the layer turns. Half of the 8 pixels must be red and half blue.
    int red = 0, blue = 0;
    for (int32_t y = f->top; y < f->top + 4; ++y)
        for (int32_t x = f->left; x < f->left + 2; ++x) red += At(x, y) == kRed, blue += At(x, y) == kBlue;
    EXPECT_EQ(red, 4);
    EXPECT_EQ(blue, 4);
    // The red half lies at one end of the column, the blue half at the other.
    EXPECT_NE(At(f->left, f->top), At(f->left, f->top + 3));
    // The pixels just left of, right of and below the frame must be untouched, which catches a
    // rotation that spills over the size it reports.
    EXPECT_EQ(At(f->left - 1, f->top), kGreen);
    EXPECT_EQ(At(f->left + 2, f->top), kGreen);
    EXPECT_EQ(At(f->left, f->top + 4), kGreen);
    // Scaling a plain red 2 by 2 brush by 2 has to fill all 16 pixels with exact red, without
    // blending the edges into the green around it.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 8; x < 12; ++x) EXPECT_EQ(At(x, y), kRed) << x << "," << y;
    EXPECT_EQ(At(12, 0), kGreen);
    EXPECT_EQ(At(8, 4), kGreen);
}

// Fails after it has already put a bitmap in the target frame, so the rebuild has to cope with a
// half-built frame and not just an empty one.
ErrorCode FailingRenderer(tbLayer*, LayerFrame* target, const int32_t*, const TransformRecord*,
                          uint32_t, const RenderRequest*) {
    target->bitmap = gfx::AllocColorBitmap(2, 2, 0, nullptr);  // rendered partly, then failed
    return ERR_MEM;
}

TEST_F(LayerEngineTest, FailedRebuildLeavesFramesAndWorkingPlanes) {
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 4, 4, 2, 2, 0);
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 4, 4), 0, 0, &t);
    LayerFrame* current = layer->current;
    gfx::BitmapHandle* work = gfx::AllocColorBitmap(8, 8, 0, nullptr);
    // The working bitmap is attached by hand so the test can follow its pointer. It belongs to the
    // frame from here on, and the test does not free it.
    current->workBitmap = work;
    SetLayerRenderer(LAYER_BRUSH, FailingRenderer, nullptr);
    // Changing the matrix alone does nothing; it takes effect when RebuildLayerFrame builds a new
    // frame from it.
    layer->transform.m11 = 3.0;
    EXPECT_EQ(RebuildLayerFrame(layer, 0), ERR_MEM);
    // A failed rebuild must leave the layer usable: current and shown still point to the old
    // frame, which keeps its working bitmap and its width of 4 * 2 = 8.
    EXPECT_EQ(layer->current, current);
    EXPECT_EQ(layer->shown, current);
    EXPECT_EQ(current->workBitmap, work);
    EXPECT_EQ(current->width, 8);
    // Passing null takes the failing renderer out, so the same rebuild now succeeds with the
    // matrix that was already changed, and the width becomes 4 * 3 = 12.
    SetLayerRenderer(LAYER_BRUSH, nullptr, nullptr);
    EXPECT_EQ(RebuildLayerFrame(layer, 0), 0u);
    EXPECT_EQ(layer->current->workBitmap, work);  // moved into the new frame
    EXPECT_EQ(layer->current->width, 12);
}

// Undo and removal bring back exactly the picture from before the layer,
// border and shadow included.
TEST_F(LayerEngineTest, UndoRestoresThePreviousPictureExactly) {
    Add(MakeBrush(Num(1), kRed, 6, 6), 1, 1);
    Add(MakeBrush(Num(2), kBlue, 3, 3), 4, 4);
    // The window is brought up to date first, so the copy taken next is the true picture of the
    // two lower layers.
    RefreshDisplayRect(0, 0, W, H);
    const std::vector<uint32_t> before = Screen();
    layers::LayerStyle style;
    layers::CopyDefaultLayerStyle(&style);
    // The values are on, colour and size; the shadow adds direction, radius and sigma after them.
    style.border = {1, kWhite, 2};
    style.shadow = {1, kBlack, 2, 3, 1.0, 0.5};
    ObjectID top = MakeBrush(Num(3), 0x808080, 4, 4);
    tbLayer* layer = Add(top, 5, 3, nullptr, &style);
    EXPECT_NE(Screen(), before) << "a layer with border and shadow refreshes its area";
    int32_t x, y, w, h;
    // The level of 1 asks for the newest matching layer. The out parameters receive the area it
    // covered, and that area is refreshed by the call itself, since the window is compared right
    // after it.
    ASSERT_EQ(UndoObjectLayer(LAYER_BRUSH, &top, 1, 0, &x, &y, &w, &h), 0u);
    (void)layer;
    EXPECT_EQ(CountLayers(bg), 2);
    EXPECT_EQ(Screen(), before);
    // The image at (5,3) with a border of 2 covers columns 3 to 10 and rows 1 to 8. Its shadow,
    // moved by 2 and widened by 1, reaches column 13 and row 11. The union starts at (3,1) and is
    // 11 by 11.
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{3, 1, 11, 11}));
    // No match: nothing happens.
    EXPECT_EQ(UndoObjectLayer(LAYER_BRUSH, &top, 1, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(CountLayers(bg), 2);
}

TEST_F(LayerEngineTest, UndoLevelPicksTheNthNewestLayerOfTheObject) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    tbLayer* first = Add(red, 0, 0);
    Add(MakeBrush(Num(2), kBlue, 2, 2), 4, 0);
    tbLayer* third = Add(red, 8, 0);
    // Only layers of the given object are counted, from the top down: the red one at column 8 is
    // number 1, blue is skipped, and the red one at column 0 is number 2.
    ASSERT_EQ(UndoObjectLayer(LAYER_BRUSH, &red, 2, 0, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(CountLayers(bg), 2);
    // Positions start at 1 for the bottom layer and close up after a removal, so blue moves from 2
    // to 1 and the newer red from 3 to 2.
    EXPECT_EQ(GetLayerByIndex(bg, 1)->original->left, 4) << "the older one went";
    EXPECT_EQ(GetLayerByIndex(bg, 2), third);
    (void)first;
}

TEST_F(LayerEngineTest, InsertPositions) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    Add(red, 0, 0);
    Add(red, 2, 0);
    Add(red, 4, 0);
    // Position 1 puts the new layer below the three already there, while the default of -1 used
    // above adds on top.
    tbLayer* bottom = Add(red, 6, 0, nullptr, nullptr, 1);
    EXPECT_EQ(GetLayerIndex(bottom), 1);
    layers::LayerStyle style;
    layers::CopyDefaultLayerStyle(&style);
    style.insertPosition = 10;
    tbLayer* top = Add(red, 8, 0, nullptr, &style);
    // Four layers exist, so position 10 is cut to 5, the place on top, and the position really
    // used is written back into the caller's style.
    EXPECT_EQ(style.insertPosition, 5);
    EXPECT_EQ(GetLayerIndex(top), 5);
    style.insertPosition = 2;
    tbLayer* second = Add(red, 10, 0, nullptr, &style);
    EXPECT_EQ(GetLayerIndex(second), 2);
}

TEST_F(LayerEngineTest, RemovalsCollectTheirAreasInOneList) {
    layers::LayerStyle style;
    layers::CopyDefaultLayerStyle(&style);
    style.border = {1, kWhite, 1};
    tbLayer* a = Add(MakeBrush(Num(1), kRed, 2, 2), 2, 2, nullptr, &style);
    tbLayer* b = Add(MakeBrush(Num(2), kRed, 2, 2), 5, 2, nullptr, &style);
    RefreshList* list = SharedRefreshList();
    // The shared list may already hold entries, and the checks below count from its first slot, so
    // it is emptied before the removals.
    ResetSharedRefreshList();
    // With a list given, the removal records the area of the layer instead of refreshing it at
    // once, so several removals can be drawn in one flush.
    RemoveLayerNode(a, 0, nullptr, nullptr, nullptr, nullptr, list, 1);
    RemoveLayerNode(b, 0, nullptr, nullptr, nullptr, nullptr, list, 1);
    ASSERT_EQ(list->count, 2);
    // Each area includes the border: a covers columns 2 to 3 and is recorded as 1 to 4, b covers 5
    // to 6 and is recorded as 4 to 7. They share column 4, so merging yields 1 to 7 and marks the
    // second slot as absorbed.
    EXPECT_EQ(list->rects[0].x1, 1);
    EXPECT_EQ(list->rects[0].x2, 4);
    EXPECT_EQ(list->rects[1].x1, 4);
    MergeDirtyRects(list);
    EXPECT_EQ(list->rects[0].x2, 7);
    EXPECT_EQ(list->rects[1].x1, kMergedAway);
    FlushDirtyRects(list);
    // The two points are opposite corners of the joined area, where the borders of a and b had
    // been drawn.
    EXPECT_EQ(Shown(1, 1), kGreen);
    EXPECT_EQ(Shown(7, 4), kGreen);
    EXPECT_EQ(CountLayers(bg), 0);
}

TEST_F(LayerEngineTest, FreeingTheBGPicFreesItsLayers) {
    ObjectID pic = MakeBGPic(Num(7));
    image::BGPicNode* other = BGPic(pic);
    // AddLayer takes no picture and puts the layer on the one set as output. It is pointed at the
    // other picture for this one call and set back before that picture is removed.
    display::Displays().outputBGPic = other;
    Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0);
    display::Displays().outputBGPic = bg;
    EXPECT_EQ(image::RemoveBGPicNode(&pic), 0u);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class LayerCommandTest : public EngineTest {
protected:
    tbLayer* Add(ObjectID brush, int32_t x, int32_t y, const char* name = nullptr) {
        image::BrushNode* b = Brush(brush);
        LayerFrame* f = NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        layers::LayerStyle style;
        layers::CopyDefaultLayerStyle(&style);
        // The copy stops one byte short of the array, so the last byte stays as the default style
        // left it.
        if (name) std::strncpy(style.name, name, sizeof style.name - 1);
        tbLayer* layer = nullptr;
        EXPECT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width, .h = b->height,
                                    .style = &style, .frame = f}, &layer),
                  0u);
        return layer;
    }
};

TEST_F(LayerCommandTest, RemoveLayerByPositionAndNameRefreshesTheArea) {
    Add(MakeBrush(Num(1), kRed, 4, 4), 0, 0, "a");
    Add(MakeBrush(Num(2), kBlue, 4, 4), 8, 0, "b");
    RefreshDisplayRect(0, 0, W, H);
    // The layer is called b, so finding it as B shows that names are matched without regard to
    // case.
    EXPECT_EQ(Call(CmdRemoveLayer, [&] { vm::PushString(L, "B"); }), 0u);
    EXPECT_EQ(Shown(9, 1), kGreen);
    // Only one layer is left after the removal by name, so position 2 is out of range while
    // position 1 still works.
    EXPECT_EQ(Call(CmdRemoveLayer, [&] { vm::PushNumber(L, 2); }), ERR_LAYERRANGE);
    EXPECT_EQ(Call(CmdRemoveLayer, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(Shown(1, 1), kGreen);
    EXPECT_EQ(CountLayers(bg), 0);
    // The list is empty by now, so position 1 would be out of range as well; the error shows that
    // the check for layers being on comes first.
    d->output.layersOn = 0;
    EXPECT_EQ(Call(CmdRemoveLayer, [&] { vm::PushNumber(L, 1); }), ERR_NOLAYERS);
}

// The engine side of RemoveLayer, ShowLayer and HideLayer: a reference
// names one layer or a group's members; the layer check comes before the
// reference's own errors, and a failed hide still marks the layers changed.
TEST_F(LayerCommandTest, SelectedLayersAreRemovedShownAndHiddenByReference) {
    tbLayer* a = Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0, "a");
    tbLayer* b = Add(MakeBrush(Num(2), kBlue, 2, 2), 4, 0, "b");
    tbLayer* c = Add(MakeBrush(Num(3), kRed, 2, 2), 8, 0, "c");
    // The group names are written straight into the layers and differ in case from each other and
    // from the reference used below, which must still find both.
    std::strcpy(a->group, "pair");
    std::strcpy(c->group, "PAIR");
    EXPECT_EQ(SetSelectedLayersVisible({.name = "Pair"}, kKeepPosition, kKeepPosition, 1), 0u);
    EXPECT_EQ((std::vector<int32_t>{a->hidden, b->hidden, c->hidden}), (std::vector<int32_t>{1, 0, 1}));
    // The last argument is 1 to hide and 0 to show. A position names just one layer, so a, from
    // the same group, stays hidden.
    EXPECT_EQ(SetSelectedLayersVisible({.position = 3}, kKeepPosition, kKeepPosition, 0), 0u);
    EXPECT_EQ(c->hidden, 0);

    const LayerRef wrongType{.wrongTypeArg = 1};
    struct Case {
        LayerRef ref;
        int32_t hide;
        uint32_t expected;
        int32_t changed;  // the picture's layers marked changed after the call
    } cases[] = {
        {wrongType, 1, ERR_STRORNUM, 1},
        {wrongType, 0, ERR_STRORNUM, 0},
        {{.position = 9}, 1, ERR_LAYERRANGE, 1},
        {{.name = "nobody"}, 0, ERR_FINDLAYER, 0},
    };
    for (const Case& t : cases) {
        bg->layersChanged = 0;
        // The argument number belongs to error state that outlives a call. Clearing it before each
        // call makes sure the 1 in the message was set by that call.
        SetErrorNumArg(0);
        EXPECT_EQ(SetSelectedLayersVisible(t.ref, kKeepPosition, kKeepPosition, t.hide), t.expected);
        EXPECT_EQ(bg->layersChanged, t.changed) << t.expected << " hide " << t.hide;
        if (t.expected == ERR_STRORNUM) {
            EXPECT_EQ(kernel::ErrorText(ERR_STRORNUM), "String or number expected in argument 1!");
        }
        SetErrorNumArg(0);
        EXPECT_EQ(RemoveSelectedLayers(t.ref), t.expected);
        if (t.expected == ERR_STRORNUM) {
            EXPECT_EQ(kernel::ErrorText(ERR_STRORNUM), "String or number expected in argument 1!");
        }
    }
    // None of the refused references may have removed anything.
    EXPECT_EQ(CountLayers(bg), 3);

    // Layers off: that error comes first, whatever the reference.
    d->output.layersOn = 0;
    EXPECT_EQ(SetSelectedLayersVisible(wrongType, kKeepPosition, kKeepPosition, 1), ERR_NOLAYERS);
    EXPECT_EQ(RemoveSelectedLayers(wrongType), ERR_NOLAYERS);
    d->output.layersOn = 1;

    // At this point a is still hidden and c is shown. The removal by group takes both, because
    // hidden layers are matched like visible ones.
    RefreshDisplayRect(0, 0, W, H);
    EXPECT_EQ(RemoveSelectedLayers({.name = "pair"}), 0u);
    EXPECT_EQ(CountLayers(bg), 1);
    EXPECT_EQ(GetLayerByIndex(bg, 1), b);
    EXPECT_EQ(Shown(1, 1), kGreen);
    EXPECT_EQ(Shown(5, 1), kBlue);
}

// Shadow and border values are judged before the layer check and the
// position, also when switching off.
TEST_F(LayerCommandTest, ShadowAndBorderValuesAreCheckedFirst) {
    Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0);
    // These values pass the checks, so the first two rows differ only in the position: 1 exists, 2
    // does not.
    const ShadowSpec shadow{.on = 1, .color = 0, .size = 4, .direction = 3, .radius = 5.0, .sigma = 1.0};
    struct Case {
        const char* what;
        ShadowSpec spec;
        int32_t position;
        uint32_t expected;
    } cases[] = {
        {"fine", shadow, 1, ERR_NONE},
        {"out of range", shadow, 2, ERR_LAYERRANGE},
        {"negative size", {.on = 1, .size = -1, .radius = 5.0, .sigma = 1.0}, 2, ERR_WRONGUSAGE},
        {"small radius", {.on = 0, .size = 4, .radius = 0.5, .sigma = 1.0}, 2, ERR_WRONGUSAGE},
        {"NaN sigma", {.on = 1, .size = 4, .radius = 5.0, .sigma = std::nan("")}, 1, ERR_WRONGUSAGE},
        {"zero sigma", {.on = 1, .size = 4, .radius = 5.0, .sigma = 0.0}, 1, ERR_WRONGUSAGE},
    };
    for (const Case& c : cases) EXPECT_EQ(SetLayerShadowAt(c.position, c.spec), c.expected) << c.what;
    // The refused calls after the first row, one of them asking to switch the shadow off, must not
    // have changed the layer.
    EXPECT_EQ(GetLayerByIndex(bg, 1)->shadowOn, 1);
    EXPECT_EQ(SetLayerBorderAt(2, {.on = 0, .color = 0, .size = 0}), ERR_WRONGUSAGE);
    EXPECT_EQ(SetLayerBorderAt(2, {.on = 1, .color = 0, .size = 1}), ERR_LAYERRANGE);
    d->output.layersOn = 0;
    // With layers off, a bad radius is still reported as wrong usage, and only good values, as in
    // the border call below, get as far as ERR_NOLAYERS.
    EXPECT_EQ(SetLayerShadowAt(1, {.on = 1, .size = 4, .radius = 0.0, .sigma = 1.0}), ERR_WRONGUSAGE);
    EXPECT_EQ(SetLayerBorderAt(1, {.on = 1, .color = 0, .size = 1}), ERR_NOLAYERS);
    d->output.layersOn = 1;
}

// Undo marks the picture's layers changed even when it fails; ClearMove
// frees the queue it finds and then finds it no more.
TEST_F(LayerCommandTest, UndoMarksChangesAndClearMoveFreesByNumber) {
    d->output.layersOn = 0;
    bg->layersChanged = 0;
    EXPECT_EQ(UndoLayerOfObject(LAYER_BRUSH, ObjectID{}, 1, 0), ERR_NOLAYERS);
    // The change mark was cleared just above, so it must have been set by the failed call before
    // it returned its error.
    EXPECT_EQ(bg->layersChanged, 1);
    d->output.layersOn = 1;

    kernel::ObjectID qid = Num(5);
    MoveQueue* q = nullptr;
    ASSERT_EQ(AddMoveQueue(&qid, &q), ERR_NONE);
    EXPECT_EQ(FreeMoveQueueById(&qid), ERR_NONE);
    // The second call proves that the first one really took the queue out, and the message must
    // name the number that was asked for.
    EXPECT_EQ(FreeMoveQueueById(&qid), ERR_FINDMOVE);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDMOVE), "Could not find move queue 5!");
}

TEST_F(LayerCommandTest, FreeLayersKeepingTheLook) {
    Add(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    // The argument 1 keeps the look: the layer's pixels are drawn into the display's screen bitmap
    // before the layer goes, so later refreshes find red there as part of the picture itself.
    EXPECT_EQ(Call(CmdFreeLayers, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(CountLayers(bg), 0);
    EXPECT_EQ(Shown(1, 1), kRed);
    EXPECT_EQ(Pixel(d->screenBitmap, 1, 1), kRed);
    Add(MakeBrush(Num(2), kBlue, 4, 4), 8, 0);
    // Without the argument the layer disappears with its pixels and green comes back. The red from
    // the first call stays, as it no longer belongs to a layer.
    EXPECT_EQ(Call(CmdFreeLayers, [&] {}), 0u);
    EXPECT_EQ(Shown(9, 1), kGreen);
    EXPECT_EQ(Shown(1, 1), kRed);
}

TEST_F(LayerCommandTest, UndoCommandMatchesTypeAndObject) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4);
    Add(red, 0, 0);
    // An undo that finds no match is not an error: a wrong type, and below it a wrong object
    // number, both return 0 and leave the layer in place.
    EXPECT_EQ(Call(CmdUndo, [&] { vm::PushNumber(L, LAYER_BOX); }), 0u);
    EXPECT_EQ(CountLayers(bg), 1);
    EXPECT_EQ(Call(CmdUndo, [&] { vm::PushNumber(L, LAYER_BRUSH); vm::PushNumber(L, 2); }), 0u);
    EXPECT_EQ(CountLayers(bg), 1);
    RefreshDisplayRect(0, 0, W, H);
    EXPECT_EQ(Call(CmdUndo, [&] { vm::PushNumber(L, LAYER_BRUSH); vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(CountLayers(bg), 0);
    EXPECT_EQ(Shown(1, 1), kGreen);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class RebuildTest : public EngineTest {};

// A new picture for a layer (a video frame, say) re-creates it in place:
// same position, name and style; the bitmap becomes the layer's picture.
TEST_F(RebuildTest, RebuildLayerReplacesTheLayerInPlace) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4);
    layers::LayerStyle style;
    layers::CopyDefaultLayerStyle(&style);
    std::strcpy(style.name, "v");
    style.border = {1, kWhite, 1};
    LayerFrame* f = NewLayerFrame();
    f->x = 2, f->y = 2, f->srcWidth = 4, f->srcHeight = 4;
    tbLayer* layer = nullptr;
    ASSERT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &red, .x = 2, .y = 2, .w = 4, .h = 4, .style = &style,
                                .frame = f}, &layer),
              0u);
    LayerFrame* g = NewLayerFrame();
    g->x = 10, g->y = 2, g->srcWidth = 4, g->srcHeight = 4;
    // The second layer uses the same brush and no style. It is there to show that the rebuild
    // changes neither the order nor the neighbour's picture.
    ASSERT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &red, .x = 10, .y = 2, .w = 4, .h = 4, .frame = g},
                               nullptr),
              0u);
    gfx::BitmapHandle* frame = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    gfx::FillBitmapRect(frame, 0, 0, 4, 4, kBlue);
    // Kept for comparison only. The rebuild replaces the node and writes the new one back through
    // its argument, so a pointer saved earlier must not be followed afterwards.
    tbLayer* old = layer;
    ASSERT_EQ(RebuildLayer(d, &layer, frame), 0u);
    EXPECT_NE(layer, old);
    EXPECT_EQ(CountLayers(bg), 2);
    EXPECT_EQ(GetLayerIndex(layer), 1);
    ASSERT_NE(layer->name, nullptr);
    EXPECT_STREQ(layer->name, "v");
    EXPECT_EQ(layer->borderOn, 1);
    // The layer takes over the very bitmap that was passed in, without a copy, so the caller must
    // not free it.
    EXPECT_EQ(layer->original->bitmap, frame);
    Compose();
    EXPECT_EQ(At(3, 3), kBlue);
    // The old border is applied to the new picture: the layer starts at 2, so its border of 1
    // reaches (1,1).
    EXPECT_EQ(At(1, 1), kWhite);
    // The other layer still draws the brush in red, so the new bitmap went to the one layer and
    // not into the brush they share.
    EXPECT_EQ(At(11, 3), kRed);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class DisplayFrameTest : public EngineTest {};

// A display that scales layers gets a separate shown frame at its
// resolution; the layer frees each distinct frame once.
TEST_F(DisplayFrameTest, ScaledDisplayBuildsAShownFrame) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    LayerFrame* f = NewLayerFrame();
    f->x = 3, f->y = 1, f->srcWidth = 2, f->srcHeight = 2;
    tbLayer* layer = nullptr;
    ASSERT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &red, .x = 3, .y = 1, .w = 2, .h = 2, .frame = f}, &layer),
              0u);
    // Without a transform or display scaling, one record serves as original, current and shown, so
    // freeing has to compare the pointers before it releases each.
    EXPECT_EQ(layer->shown, layer->original);
    // The factors must agree with the scaled size, here 32 by 24 for a picture of 16 by 12.
    // Setting them does nothing to existing layers until RescaleBGPicLayers rebuilds their frames.
    d->scale.layerScale = 1;
    d->scale.scaleWidth = 2 * W;
    d->scale.scaleHeight = 2 * H;
    d->scale.scaleFactorX = d->scale.scaleFactorY = 2.0;
    ASSERT_EQ(RescaleBGPicLayers(d, bg), 0u);
    LayerFrame* shown = layer->shown;
    ASSERT_NE(shown, layer->original);
    // Scaling the display alone leaves current at picture resolution; only shown is new, with
    // position and size doubled: x from 3 to 6, width from 2 to 4.
    EXPECT_EQ(layer->current, layer->original);
    EXPECT_EQ(shown->x, 6);
    EXPECT_EQ(shown->left, 6);
    EXPECT_EQ(shown->width, 4);
    EXPECT_EQ(shown->height, 4);
    // A transform on the scaled display: current at picture resolution,
    // shown at display resolution, three distinct records.
    BuildLayerMatrix(&layer->transform, 0, 0, 2, 2, 2, 1, 0);
    ASSERT_EQ(RebuildLayerFrame(layer, 0), 0u);
    EXPECT_NE(layer->current, layer->original);
    EXPECT_NE(layer->shown, layer->current);
    // The matrix doubles the width only, so current is 2 * 2 = 4 wide. The display factor comes on
    // top of that: shown is 4 * 2 = 8 wide and 2 * 1 * 2 = 4 high.
    EXPECT_EQ(layer->current->width, 4);
    EXPECT_EQ(layer->shown->width, 8);
    EXPECT_EQ(layer->shown->height, 4);
}

}  // namespace
}  // namespace tb::test
