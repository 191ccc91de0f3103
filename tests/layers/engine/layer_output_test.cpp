// Layers as drawing targets, private transformed clip regions, undoing
// display scaling, move bounds and the frame records of rendered layers.
#include <cstring>
#include <string>
#include <variant>

#include "scene/drawing/async_draw.h"
#include "scene/target/output_target.h"
#include "kernel/args.h"
#include "scene/redirect/redirect.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_output.h"
#include "scene/layers/frame_records.h"
#include "drawn/layer_style_report.h"
#include "drawn/style_keys.h"
#include "libs/layers/layer_style_read.h"
#include "gfx/pixel.h"
#include "scene/put/display_image.h"
#include "vm/api.h"

namespace tb::test {
namespace {

using namespace layers;

// A box "renderer": paints the frame's shape colour into a w x h bitmap of
// the untransformed size (scaled by the matrix diagonal), so that rendered
// layers can be tested without the shape engine.
ErrorCode BoxRenderer(tbLayer* layer, LayerFrame* target, const int32_t*, const TransformRecord* t,
                      uint32_t, const RenderRequest*) {
    const ShapeFrameRecord* shape = ShapeRecordOf(layer->type, target);
    const int32_t w = int32_t(layer->original->srcWidth * t->m11), h = int32_t(layer->original->srcHeight * t->m22);
    target->bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
    if (!target->bitmap) return ERR_MEM;
    gfx::FillBitmapRect(target->bitmap, 0, 0, w, h, shape ? shape->color : 0);
    target->left = target->anchorLeft = target->x;
    target->top = target->anchorTop = target->y;
    target->width = w;
    target->height = h;
    return ERR_NONE;
}

class LayerOutputTest : public EngineTest {
protected:
    void TearDown() override {
        SetLayerRenderer(LAYER_BOX, nullptr, nullptr);
        EngineTest::TearDown();
    }
    tbLayer* Add(ObjectID brush, int32_t x, int32_t y, const TransformRecord* t = nullptr) {
        image::BrushNode* b = Brush(brush);
        LayerFrame* f = NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        tbLayer* layer = nullptr;
        EXPECT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width, .h = b->height,
                                    .transform = t, .frame = f}, &layer),
                  0u);
        return layer;
    }
    // A box layer as the shape engine would add it: w x h of one colour,
    // rendered into the frame's own planes.
    tbLayer* AddBox(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, const TransformRecord* t = nullptr) {
        LayerFrame* f = NewShapeLayerFrame();
        auto* shape = static_cast<ShapeFrameRecord*>(f->variant);
        shape->color = colour;
        shape->fill.fillStyle = FILLCOLOR;
        shape->points = static_cast<ShapePoint*>(std::calloc(5, sizeof(ShapePoint)));
        shape->pointCount = 5;
        f->x = x, f->y = y, f->srcWidth = w, f->srcHeight = h;
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, w, h, colour);
        tbLayer* layer = nullptr;
        EXPECT_EQ(layers::AddLayer({.type = LAYER_BOX, .x = x, .y = y, .w = w, .h = h, .transform = t, .bitmap = bm,
                                    .frame = f}, &layer),
                  0u);
        return layer;
    }
    int32_t CountBrushes() {
        int32_t n = 0;
        for (image::BrushNode* b = image::FirstBrush(); b; b = b->Next()) ++n;
        return n;
    }
};

// SelectOutput on a layer draws into a private copy of the brush it shows;
// ending the selection shows the drawing on the display, and the script's
// brush stays as it was.
TEST_F(LayerOutputTest, SelectingABrushLayerDrawsIntoAPrivateCopy) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4);
    Add(red, 2, 2);
    RefreshDisplayRect(0, 0, W, H);
    ASSERT_EQ(Shown(3, 3), kRed);
    const ObjectID target{1, nullptr};
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &target, display::kOutBrush, 0, 0, 0), 0u);
    ASSERT_NE(d->output.outputBitmap, nullptr);
    EXPECT_NE(d->output.outputBitmap, Brush(red)->bitmap);
    EXPECT_EQ(CountBrushes(), 2);
    gfx::FillBitmapRect(d->output.outputBitmap, 0, 0, 2, 4, kBlue);
    d->output.selectionBGPic->selectionPrepared = 1;  // drawing went to the target
    gfx::FillBitmapRect(d->composeBitmap, 0, 0, W, H, kBlack);
    ASSERT_EQ(output::EndSelectOutput(d, 0), 0u);
    // The layer's area was composed again (the selection ended with no
    // output bitmap, so look at what was composed).
    EXPECT_EQ(At(2, 3), kBlue);
    EXPECT_EQ(At(5, 3), kRed);
    EXPECT_EQ(At(7, 3), kBlack);
    EXPECT_EQ(Pixel(Brush(red)->bitmap, 0, 0), kRed);
    // The layer's own brush is hidden: freeing the layer purges it.
    tbLayer* layer = GetLayerByIndex(bg, 1);
    image::BrushNode* own = static_cast<image::BrushNode*>(layer->source.handle);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->hidden, 1);
    // A second selection finds the brush private already: no new copy.
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &target, display::kOutBrush, 0, 0, 0), 0u);
    EXPECT_EQ(CountBrushes(), 2);
    ASSERT_EQ(output::EndSelectOutput(d, 0), 0u);
    RemoveLayerNode(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(CountBrushes(), 1);
}

// Drawing into a layer's mask: the mask is made in the layer's private
// brush, and what the drawing cleared shows the picture again.
TEST_F(LayerOutputTest, DrawingIntoALayersMask) {
    ObjectID red = MakeBrush(Num(1), kRed, 4, 4);
    tbLayer* layer = Add(red, 2, 2);
    layer->shadowOn = 1;
    layer->shadowColor = kBlack;
    layer->shadowSize = 2;
    layer->shadowDir = 4;
    layer->shadowRadius = 0.0;
    layer->shadowSigma = 0.5;
    RefreshDisplayRect(0, 0, W, H);
    ASSERT_NE(layer->shown->shadowAlpha, nullptr);
    const int shadowBefore = Channel(At(2, 7), 8);
    const ObjectID target{1, nullptr};
    ASSERT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &target, display::kOutMask, 0, 0, 0), 0u);
    ASSERT_EQ(display::PrepareOutputTarget(), 0u);
    ASSERT_NE(d->output.outputMask, nullptr);
    auto* own = static_cast<image::BrushNode*>(layer->source.handle);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->mask, d->output.outputMask);
    EXPECT_EQ(Brush(red)->mask, nullptr) << "the script's brush is left alone";
    for (int32_t y = 0; y < 4; ++y) gfx::SetBitmapPixel(d->output.outputMask, 0, y, gfx::MASKINVISIBLE, true);
    ASSERT_EQ(output::EndSelectOutput(d, 0), 0u);
    EXPECT_EQ(At(2, 2), kGreen);
    EXPECT_EQ(At(3, 2), kRed);
    // The shadow (two rows down) follows the new mask: lighter under the
    // cleared column, as dark as before further right.
    EXPECT_GT(Channel(At(2, 7), 8), shadowBefore + 32);
    EXPECT_LT(Channel(At(4, 7), 8), 64);
}

TEST_F(LayerOutputTest, SelectOutputRefusals) {
    Add(MakeBrush(Num(1), kRed, 4, 4), 0, 0);
    const ObjectID missing{2, nullptr}, first{1, nullptr};
    EXPECT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &missing, display::kOutBrush, 0, 0, 0), ERR_LAYERRANGE);
    EXPECT_EQ(output::SelectOutput(kernel::OBJ_LAYER, &first, display::kOutBrush, 2, 0, 0), ERR_NOANMLAYER);
    tbLayer* layer = GetLayerByIndex(bg, 1);
    layer->type = LAYER_VIDEO;
    EXPECT_EQ(PrepareLayerAsOutput(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              uint32_t(ERR_VIDEOLAYER));
    layer->type = LAYER_NOOBJECT;
    EXPECT_EQ(PrepareLayerAsOutput(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              uint32_t(ERR_WRONGUSAGE));
    layer->type = LAYER_BRUSH;
    EXPECT_EQ(d->output.outputType, uint32_t(display::kOutputDisplay));
}

// A box layer becomes a BRUSH layer on a new hidden brush holding its
// untransformed pixels; drawing into it changes the layer.
TEST_F(LayerOutputTest, BoxLayerBecomesABrushLayer) {
    SetLayerRenderer(LAYER_BOX, BoxRenderer, nullptr);
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 3, 2, 2, 2, 0);
    tbLayer* box = AddBox(1, 1, 3, 2, kBlue, &t);
    ASSERT_NE(box->current, box->original);
    EXPECT_EQ(box->current->width, 6);
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(PrepareLayerAsOutput(box, 0, &bitmap, &mask, &alpha, &w, &h), 0u);
    EXPECT_EQ(box->type, uint32_t(LAYER_BRUSH));
    // Still twice the size: the frames were rendered through the transform again.
    ASSERT_NE(box->original, box->current);
    EXPECT_EQ(box->current, box->shown);
    EXPECT_EQ(box->current->width, 6);
    EXPECT_EQ(box->original->bitmap, nullptr);
    EXPECT_EQ(box->original->variant, nullptr);
    auto* brush = static_cast<image::BrushNode*>(box->source.handle);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->hidden, 1);
    EXPECT_EQ(brush->bitmap, bitmap);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Pixel(bitmap, 2, 1), kBlue);
    gfx::FillBitmapRect(bitmap, 0, 0, 3, 2, kRed);
    // Rebuilt through its transform the layer shows the drawing, twice the size.
    ASSERT_EQ(RebuildLayerFrame(box, 0), 0u);
    Compose();
    EXPECT_EQ(At(1, 1), kRed);
    EXPECT_EQ(At(6, 4), kRed);
    EXPECT_EQ(At(7, 1), kGreen);
}

// A layer whose as-created frame has no pixels of its own is rendered
// untransformed first; a failing render leaves the layer as it was.
ErrorCode FailingBox(tbLayer*, LayerFrame*, const int32_t*, const TransformRecord*, uint32_t,
                     const RenderRequest*) {
    return ERR_BITMAP;
}

TEST_F(LayerOutputTest, RenderedLayerWithoutOwnPixelsIsRenderedFirst) {
    SetLayerRenderer(LAYER_BOX, BoxRenderer, nullptr);
    tbLayer* box = AddBox(0, 0, 2, 2, kWhite);
    gfx::FreeColorBitmap(box->original->bitmap);
    box->original->bitmap = nullptr;
    SetLayerRenderer(LAYER_BOX, FailingBox, nullptr);
    const int32_t brushes = CountBrushes();
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_EQ(PrepareLayerAsOutput(box, 0, &bitmap, &mask, &alpha, &w, &h), ERR_BITMAP);
    EXPECT_EQ(box->type, uint32_t(LAYER_BOX));
    EXPECT_EQ(box->shown, box->original);
    EXPECT_EQ(CountBrushes(), brushes);
    SetLayerRenderer(LAYER_BOX, BoxRenderer, nullptr);
    ASSERT_EQ(PrepareLayerAsOutput(box, 0, &bitmap, &mask, &alpha, &w, &h), 0u);
    EXPECT_EQ(Pixel(bitmap, 1, 1), kWhite);
}

TEST_F(LayerOutputTest, AsyncDrawLayerCannotBeATarget) {
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0);
    static tbLayer* used;
    used = layer;
    void* handle = nullptr;
    ASSERT_EQ(display::AddAsyncDraw(
                  display::ADF_MOVEOBJECT, [](void*, int32_t*) -> ErrorCode { return ERR_NONE; }, nullptr, nullptr,
                  [](int32_t event, uintptr_t data, void*) -> intptr_t {
                      if (event == display::ADQ_GETLAYER) *reinterpret_cast<void**>(data) = used;
                      return 0;
                  },
                  nullptr, &handle),
              0u);
    EXPECT_EQ(PrepareLayerAsOutput(layer, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              uint32_t(ERR_RENDERADLAYER));
    display::FreeAsyncDraws();
}

TEST_F(LayerOutputTest, MaskAndAlphaSlotsOfWhatTheLayerShows) {
    ObjectID red = MakeBrush(Num(1), kRed, 2, 2);
    tbLayer* layer = Add(red, 0, 0);
    gfx::BitmapHandle **mask = nullptr, **alpha = nullptr;
    GetLayerMaskAlphaSlots(layer, 0, &mask, &alpha);
    EXPECT_EQ(mask, &Brush(red)->mask);
    EXPECT_EQ(alpha, &Brush(red)->alpha);
    layer->type = LAYER_BGPICPART;
    layer->original->bitmap = gfx::AllocColorBitmap(2, 2, 0, nullptr);
    GetLayerMaskAlphaSlots(layer, 0, &mask, &alpha);
    EXPECT_EQ(mask, &layer->original->mask);
    EXPECT_EQ(alpha, &layer->original->alpha);
    layer->type = LAYER_BOX;
    GetLayerMaskAlphaSlots(layer, 0, &mask, &alpha);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);
    layer->type = LAYER_BRUSH;
}

// A rebuilt frame clips through its own transformed copy of the region; the
// as-created frame keeps the shared one. Freeing the layer frees the copy.
TEST_F(LayerOutputTest, RebuiltFramesGetPrivateTransformedClipRegions) {
    display::ClipRegion region;
    region.x = 0;
    region.y = 0;
    region.width = 4;
    region.height = 2;
    bg->clipRegion = &region;
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 4, 4, 2, 2, 0);
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 4, 4), 0, 0, &t);
    bg->clipRegion = nullptr;
    EXPECT_EQ(layer->original->clipRegion, &region);
    display::ClipRegion* copy = layer->current->clipRegion;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &region);
    EXPECT_EQ(layer->current->clipRegionPrivate, 1);
    EXPECT_EQ(copy->width, 8);
    EXPECT_EQ(copy->height, 4);
    Compose();
    EXPECT_EQ(At(7, 3), kRed);
    EXPECT_EQ(At(7, 4), kGreen);
    // Rebuilt again: a fresh copy replaces the old one (ASan checks the frees).
    layer->transform.m11 = layer->transform.m22 = 3.0;
    ASSERT_EQ(RebuildLayerFrame(layer, 0), 0u);
    EXPECT_EQ(layer->current->clipRegion->width, 12);
    layer->original->clipRegion = nullptr;
}

// Switching display scaling off drops the separate display frames; a frame
// that held working planes leaves blank ones of the same kind behind.
TEST_F(LayerOutputTest, ResetBGPicScalingDropsDisplayFrames) {
    tbLayer* a = Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0);
    tbLayer* b = Add(MakeBrush(Num(2), kBlue, 2, 2), 4, 0);
    d->scale.layerScale = 1;
    d->scale.scaleWidth = 2 * W;
    d->scale.scaleHeight = 2 * H;
    d->scale.scaleFactorX = d->scale.scaleFactorY = 2.0;
    ASSERT_EQ(RescaleBGPicLayers(d, bg), 0u);
    ASSERT_NE(a->shown, a->current);
    ASSERT_NE(b->shown, b->current);
    b->shown->workBitmap = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    b->shown->workAlpha = gfx::AllocAlphaChannel(4, 4, true, nullptr, 0);
    d->scale.layerScale = 0;
    d->scale.scaleFactorX = d->scale.scaleFactorY = 1.0;
    ASSERT_EQ(ResetBGPicScaling(d, bg, 1), 0u);
    EXPECT_EQ(a->shown, a->current);
    EXPECT_EQ(b->shown, b->current);
    EXPECT_EQ(a->current->workBitmap, nullptr);
    ASSERT_NE(b->current->workBitmap, nullptr);
    EXPECT_NE(b->current->workAlpha, nullptr);
    EXPECT_EQ(b->current->workMask, nullptr);
    EXPECT_EQ(bg->shown.bitmap, bg->own.bitmap);
    EXPECT_NE(d->screenBitmap, nullptr);
    // Working planes that are blank and unpainted are not shown over the object.
    gfx::FreeColorBitmap(b->current->workBitmap);
    gfx::FreeAlphaChannel(b->current->workAlpha);
    b->current->workBitmap = b->current->workAlpha = nullptr;
}

TEST_F(LayerOutputTest, MoveBoundsOnlyForLayersOnThePicture) {
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 3, 2), 2, 1);
    int32_t x1 = -7, y1 = -7, x2 = -7, y2 = -7, handled = 0;
    StoreLayerMoveBounds(layer, &x1, &y1, &x2, &y2, &handled);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(y1, 1);
    EXPECT_EQ(x2, 4);
    EXPECT_EQ(y2, 2);
    PlaceLayerFrame(layer, layer->shown, W, 0);  // just off the right edge
    x1 = y1 = x2 = y2 = -7;
    handled = 0;
    StoreLayerMoveBounds(layer, &x1, &y1, &x2, &y2, &handled);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(x1, -7);
}

// An unfilled shape drawn in its border colour shows only its border.
TEST_F(LayerOutputTest, OutlineInBorderColourShowsOnlyTheBorder) {
    tbLayer* box = AddBox(4, 4, 4, 4, kWhite);
    ShapeRecordOf(box->type, box->original)->fill.fillStyle = FILLNONE;
    box->borderOn = 1;
    box->borderColor = kWhite;
    box->borderSize = 1;
    // No shape border renderer here: give the frame its border image.
    LayerFrame* f = box->original;
    f->borderBitmap = gfx::AllocColorBitmap(6, 6, 0, nullptr);
    gfx::FillBitmapRect(f->borderBitmap, 0, 0, 6, 6, kBlue);
    f->borderDX = f->borderDY = 1;
    f->borderWidth = f->borderHeight = 6;
    Compose();
    EXPECT_EQ(At(3, 3), kBlue);
    EXPECT_EQ(At(5, 5), kBlue) << "the image is skipped";
    ShapeRecordOf(box->type, box->original)->color = kRed;
    Compose();
    EXPECT_EQ(At(5, 5), kWhite) << "a different colour draws the image";
}

TEST(FrameRecords, ClonesOwnTheirArrays) {
    LayerFrame frame;
    auto* text = NewTextFrameRecord();
    text->text = strdup("hello");
    text->count = 2;
    text->lineStarts = static_cast<uint32_t*>(std::calloc(3, sizeof(uint32_t)));
    text->lineStarts[1] = 3;
    text->lineWidths = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
    text->lineWidths[1] = 9;
    text->engine.size = 4;
    text->engine.data = static_cast<uint8_t*>(std::calloc(1, 4));
    text->engine.data[3] = 7;
    frame.variant = text;
    frame.freeVariant = FreeTextFrameRecord;
    frame.bitmap = reinterpret_cast<gfx::BitmapHandle*>(&frame);  // never copied
    frame.width = 5;
    LayerFrame* copy = CloneTextFrame(&frame);
    frame.bitmap = nullptr;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bitmap, nullptr);
    EXPECT_EQ(copy->width, 5);
    auto* t = static_cast<TextFrameRecord*>(copy->variant);
    EXPECT_NE(t, text);
    EXPECT_STREQ(t->text, "hello");
    EXPECT_NE(t->text, text->text);
    EXPECT_EQ(t->lineStarts[1], 3u);
    EXPECT_EQ(t->lineWidths[1], 9u);
    EXPECT_EQ(t->engine.data[3], 7);
    FreeTextFrame(copy);
    FreeTextFrameRecord(text);

    auto* path = NewPathFrameRecord();
    path->commandsSize = 3;
    path->commands = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(path->commands, "abc", 3);
    path->dashCount = 2;
    path->dashes = static_cast<double*>(std::malloc(2 * sizeof(double)));
    path->dashes[0] = 1.5, path->dashes[1] = 2.5;
    LayerFrame pf;
    pf.variant = path;
    pf.freeVariant = FreePathFrameRecord;
    LayerFrame* pc = CloneVectorPathFrame(&pf);
    ASSERT_NE(pc, nullptr);
    auto* p = static_cast<PathFrameRecord*>(pc->variant);
    EXPECT_EQ(std::memcmp(p->commands, "abc", 3), 0);
    EXPECT_NE(p->commands, path->commands);
    EXPECT_EQ(p->dashes[1], 2.5);
    FreeLayerFrame(pc);
    FreePathFrameRecord(path);
}

class FormStyleTest : public EngineTest {
protected:
    // The fill keys of the table on the stack top, read and applied.
    ErrorCode ApplyFill(tbLayer* layer, FillRecord* fill, int32_t* found, int32_t* changed) {
        drawn::LayerStyleKeys keys;
        libs::ReadLayerStyleTable(L, vm::GetStackTop(L), &keys);
        bool f = false, c = false;
        layers::TagReadError readError;
        const ErrorCode err = drawn::ApplyFillKeys(keys, layer, fill, &f, &c, &readError);
        if (f) *found = 1;
        if (c) *changed = 1;
        return err;
    }
};

TEST_F(FormStyleTest, FillKeysRoundTrip) {
    tbLayer layer;
    FillRecord fill;
    int32_t found = 0, changed = 0;
    ASSERT_EQ(Protected([&] {
                  vm::NewTable(L);
                  kernel::SetFieldUInt(L, "formstyle", FORMSTYLE_SHADOW | FORMSTYLE_ANTIALIAS);
                  kernel::SetFieldUInt(L, "fillstyle", FILLCOLOR);
                  kernel::SetFieldUInt(L, "gradientstartcolor", 0x112233);
                  kernel::SetFieldInt(L, "texturex", 7);
                  ASSERT_EQ(ApplyFill(&layer, &fill, &found, &changed), ERR_NONE);
              }),
              0u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(layer.shadowOn, 1);
    EXPECT_EQ(fill.formStyle, uint32_t(FORMSTYLE_NORMAL | FORMSTYLE_ANTIALIAS));
    EXPECT_EQ(fill.fillStyle, uint32_t(FILLCOLOR));
    EXPECT_EQ(fill.gradient.startColour, 0x112233u);
    EXPECT_EQ(fill.textureX, 7);
    // SHADOW alone in formstyleclear switches the shadow off without counting.
    found = changed = 0;
    ASSERT_EQ(Protected([&] {
                  vm::NewTable(L);
                  kernel::SetFieldUInt(L, "formstyleclear", FORMSTYLE_SHADOW);
                  ASSERT_EQ(ApplyFill(&layer, &fill, &found, &changed), ERR_NONE);
              }),
              0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(layer.shadowOn, 0);
    // A gradient fill reads the gradient table keys.
    found = 0;
    ASSERT_EQ(Protected([&] {
                  vm::NewTable(L);
                  kernel::SetFieldUInt(L, "fillstyle", FILLGRADIENT);
                  vm::PushString(L, "gradientcolors");
                  vm::NewTable(L);
                  const double stops[] = {0xFF0000, 0.0, 0x0000FF, 1.0};
                  for (int i = 0; i < 4; ++i) {
                      vm::PushNumber(L, stops[i]);
                      vm::RawSetIndex(L, -2, i);
                  }
                  vm::SetTable(L, -3);
                  ASSERT_EQ(ApplyFill(&layer, &fill, &found, &changed), ERR_NONE);
              }),
              0u);
    EXPECT_EQ(fill.fillStyle, uint32_t(FILLGRADIENT));
    EXPECT_EQ(fill.gradient.stopCount, 2u);
    EXPECT_EQ(fill.gradient.stops[1].colour, 0x0000FFu);
    fill.fillStyle = FILLCOLOR;
    drawn::LayerStyleReport report;
    drawn::ReportFillKeys(fill, &report);
    auto reported = [&](const std::string& key) {
        for (const drawn::StyleKey& k : report.keys)
            if (key == k.key) return std::get<double>(k.value);
        return -1.0;
    };
    EXPECT_EQ(reported("fillstyle"), double(FILLCOLOR));
    EXPECT_EQ(reported("gradientstartcolor"), double(0x112233u));
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class ReplaceTest : public EngineTest {
protected:
    void TearDown() override {
        SetLayerRenderer(LAYER_BRUSH, nullptr, nullptr);
        SetLayerBorderRenderer(LAYER_BOX, nullptr);
        EngineTest::TearDown();
    }
    tbLayer* Add(ObjectID brush, int32_t x, int32_t y, const TransformRecord* t = nullptr, int32_t position = -1,
                 uint32_t flags = 0, uint32_t* err = nullptr) {
        image::BrushNode* b = Brush(brush);
        LayerFrame* f = NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        tbLayer* layer = nullptr;
        const uint32_t result = layers::AddLayer({.type = LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width,
                                                  .h = b->height, .transform = t, .frame = f,
                                                  .insertPosition = position, .flags = flags}, &layer);
        if (err)
            *err = result;
        else
            EXPECT_EQ(result, 0u);
        return layer;
    }
};

// Replacing at a position where nothing stands simply adds the layer.
TEST_F(ReplaceTest, ReplacingOnAnEmptyListAddsTheLayer) {
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 2, 2), 0, 0, nullptr, 1, ADDLAYER_REPLACE);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(CountLayers(bg), 1);
}

// In replace mode the new layer re-creates itself through its transform; when
// that fails the replaced layer stays with its object data.
ErrorCode ReplaceThenFail(tbLayer* layer, LayerFrame*, const int32_t*, const TransformRecord* t,
                          uint32_t flags, const RenderRequest* request) {
    if (!(flags & ADDLAYER_REPLACE)) return ERR_MEM;
    LayerFrame* frame = NewLayerFrame();
    *frame = LayerFrame{};
    frame->x = layer->original->x, frame->y = layer->original->y;
    frame->srcWidth = layer->original->srcWidth, frame->srcHeight = layer->original->srcHeight;
    const ObjectID id = layer->origin;
    return AddLayer({.type = layer->type, .id = &id, .x = frame->x, .y = frame->y, .w = frame->srcWidth,
                     .h = frame->srcHeight, .transform = t, .bitmap = request ? request->bitmap : nullptr,
                     .frame = frame, .insertPosition = request ? request->position : -1,
                     .flags = flags & (ADDLAYER_HIDDEN | ADDLAYER_REPLACE | ADDLAYER_KEEPPLACE | ADDLAYER_KEEPFILTERS)},
                    nullptr);
}

TEST_F(ReplaceTest, FailedReplacementKeepsTheOldLayerAndItsData) {
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 2, 2, 2, 2, 0);
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 2, 2), 1, 1, &t);
    ASSERT_EQ(Protected([&] {
                  vm::PushNumber(L, 42);
                  ASSERT_EQ(kernel::SetObjectDataItem(L, "k", vm::GetStackTop(L), &layer->objectData), 0u);
              }),
              0u);
    SetLayerRenderer(LAYER_BRUSH, ReplaceThenFail, nullptr);
    gfx::BitmapHandle* picture = gfx::AllocColorBitmap(2, 2, 0, nullptr);
    tbLayer* same = layer;
    EXPECT_EQ(RebuildLayer(d, &same, picture), ERR_MEM);
    EXPECT_EQ(same, layer);
    EXPECT_EQ(CountLayers(bg), 1);
    EXPECT_EQ(GetLayerByIndex(bg, 1), layer);
    ASSERT_NE(kernel::FindObjectDataItem(layer->objectData, "k"), nullptr);
}

// A transformed layer whose display frame is its current frame (a display
// that began scaling without a rescale) is rebuilt with a display frame
// following; every replaced record is freed once (ASan).
TEST_F(ReplaceTest, RebuildWithFollowingDisplayFrameFreesOnce) {
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 2, 2, 2, 2, 0);
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 2, 2), 1, 1, &t);
    ASSERT_NE(layer->current, layer->original);
    ASSERT_EQ(layer->shown, layer->current);
    d->scale.layerScale = 1;
    d->scale.scaleWidth = 2 * W;
    d->scale.scaleHeight = 2 * H;
    d->scale.scaleFactorX = d->scale.scaleFactorY = 2.0;
    layer->transform.m11 = layer->transform.m22 = 3.0;
    ASSERT_EQ(RebuildLayerFrame(layer, 0), 0u);
    EXPECT_EQ(layer->current->width, 6);
    ASSERT_NE(layer->shown, layer->current);
    EXPECT_EQ(layer->shown->width, 12);
}

// A plain rectangle turned by 45 degrees gets the border of a box through
// the shape engine's border renderer, two pixels further out.
ErrorCode FakeBoxBorder(tbLayer* layer, LayerFrame* frame, uint32_t colour, int32_t size, BorderImage* out) {
    EXPECT_EQ(layer->type, uint32_t(LAYER_BOX));
    EXPECT_EQ(layer->original->srcWidth, 4);
    EXPECT_EQ(static_cast<ShapeFrameRecord*>(layer->original->variant)->fill.fillStyle, uint32_t(FILLCOLOR));
    const int32_t w = frame->width + 2 * size, h = frame->height + 2 * size;
    *out = {.dx = size, .dy = size, .width = w, .height = h};
    out->bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
    gfx::FillBitmapRect(out->bitmap, 0, 0, w, h, colour & 0xFFFFFF);
    out->mask = gfx::AllocMask(nullptr, w, h, true, nullptr, 0);
    gfx::SetBitmapPixel(out->mask, 0, 0, 0, true);
    return ERR_NONE;
}

uint32_t AlphaAt(gfx::BitmapHandle* alpha, int32_t x, int32_t y) {
    gfx::LockInfo li;
    if (!gfx::LockBitmapPixels(alpha, gfx::kLockRead, &li)) return 999;
    const uint32_t v = li.pixels[size_t(y) * li.modulo + size_t(x)];
    gfx::UnlockBitmapPixels(&li);
    return v;
}

TEST_F(ReplaceTest, TurnedPlainRectangleGetsABoxBorder) {
    SetLayerBorderRenderer(LAYER_BOX, FakeBoxBorder);
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 4, 4, 1, 1, 45);
    tbLayer* layer = Add(MakeBrush(Num(1), kRed, 4, 4), 6, 4, &t);
    LayerFrame* f = layer->current;
    BorderImage b;
    // Top byte 128: the border's mask becomes an alpha channel at 127.
    ASSERT_EQ(BuildBorderImage(layer, f, 0x80FFFFFF, 1, &b), 0u);
    EXPECT_EQ(layer->type, uint32_t(LAYER_BRUSH));
    EXPECT_EQ(b.dx, 3);
    EXPECT_EQ(b.dy, 3);
    EXPECT_EQ(b.mask, nullptr);
    ASSERT_NE(b.alpha, nullptr);
    EXPECT_EQ(AlphaAt(b.alpha, 0, 0), 127u);
    EXPECT_EQ(AlphaAt(b.alpha, 1, 0), 0u);
    gfx::FreeColorBitmap(b.bitmap);
    gfx::FreeAlphaChannel(b.alpha);
    // Without the shape engine the border follows the image's own shape.
    SetLayerBorderRenderer(LAYER_BOX, nullptr);
    ASSERT_EQ(BuildBorderImage(layer, f, 0xFFFFFF, 1, &b), 0u);
    EXPECT_EQ(b.width, f->width + 2 * b.dx);
    gfx::FreeColorBitmap(b.bitmap);
    gfx::FreeMask(b.mask);
    gfx::FreeAlphaChannel(b.alpha);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class LayersModeTest : public EngineTest {
protected:
    void TearDown() override { EngineTest::TearDown(); }
    void AddAt(ObjectID brush, int32_t x, int32_t y, int32_t position = -1) {
        image::BrushNode* b = Brush(brush);
        LayerFrame* f = NewLayerFrame();
        f->x = x, f->y = y, f->srcWidth = b->width, f->srcHeight = b->height;
        layers::LayerStyle style;
        layers::CopyDefaultLayerStyle(&style);
        style.border = {1, kWhite, 1};  // a border makes the layer refresh itself
        ASSERT_EQ(layers::AddLayer({.type = LAYER_BRUSH, .id = &brush, .x = x, .y = y, .w = b->width, .h = b->height,
                                    .style = &style, .frame = f, .insertPosition = position}, nullptr),
                  0u);
    }
};

// Layers added while the shown picture is selected in layers mode are
// deferred: nothing shows until the selection ends, then their areas are
// refreshed in one flush.
TEST_F(LayersModeTest, DeferredLayersAppearWhenTheSelectionEnds) {
    RefreshDisplayRect(0, 0, W, H);
    ASSERT_EQ(output::SelectBGPicLayers(nullptr), 0u);
    ASSERT_EQ(d->output.outputType, uint32_t(display::kOutputBGPic));
    d->output.outputBitmap = window;  // the fixture presents into its window bitmap
    AddAt(MakeBrush(Num(1), kRed, 3, 3), 2, 2);
    AddAt(MakeBrush(Num(2), kBlue, 3, 3), 8, 2);
    EXPECT_EQ(GetLayerByIndex(bg, 1)->deferred, 1);
    EXPECT_EQ(Shown(3, 3), kGreen);
    EXPECT_EQ(Shown(1, 1), kGreen);
    EXPECT_GE(d->refreshList.count, 2);
    ASSERT_EQ(output::EndSelectOutput(d, 0), 0u);
    d->output.outputBitmap = window;
    EXPECT_EQ(GetLayerByIndex(bg, 1)->deferred, 0);
    EXPECT_EQ(d->refreshList.count, 0);
    // The flush composed both areas, borders included.
    EXPECT_EQ(At(3, 3), kRed);
    EXPECT_EQ(At(1, 1), kWhite);
    EXPECT_EQ(At(9, 3), kBlue);
    EXPECT_EQ(At(11, 5), kWhite);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

using namespace layers;

class VideoLayerTest : public EngineTest {};

// Each new video frame re-creates the layer around it: same place and
// object, the old frame freed, the new one shown (also through a transform).
TEST_F(VideoLayerTest, NewFramesRecreateTheLayer) {
    gfx::BitmapHandle* first = gfx::AllocColorBitmap(4, 4, 0, nullptr);
    gfx::FillBitmapRect(first, 0, 0, 4, 4, kRed);
    LayerFrame* f = NewLayerFrame();
    f->x = 2, f->y = 2, f->srcWidth = 4, f->srcHeight = 4;
    const ObjectID video{5, nullptr};
    TransformRecord t;
    BuildLayerMatrix(&t, 0, 0, 4, 4, 2, 1, 0);
    tbLayer* layer = nullptr;
    ASSERT_EQ(layers::AddLayer({.type = LAYER_VIDEO, .id = &video, .x = 2, .y = 2, .w = 4, .h = 4, .transform = &t,
                                .bitmap = first, .frame = f}, &layer),
              0u);
    EXPECT_EQ(layer->current->width, 8);
    static int privateCopy;
    layer->source = ObjectID{0, &privateCopy};  // as a private copy would be
    for (uint32_t colour : {kBlue, kWhite}) {
        gfx::BitmapHandle* next = gfx::AllocColorBitmap(4, 4, 0, nullptr);
        gfx::FillBitmapRect(next, 0, 0, 4, 4, colour);
        ASSERT_EQ(RebuildLayer(d, &layer, next), 0u);
        EXPECT_EQ(CountLayers(bg), 1);
        EXPECT_EQ(layer->original->bitmap, next);
        EXPECT_EQ(layer->source.handle, &privateCopy);
        EXPECT_EQ(layer->origin.id, 5);
        Compose();
        EXPECT_EQ(At(2, 2), colour);
        EXPECT_EQ(At(9, 5), colour);
        EXPECT_EQ(At(10, 2), kGreen);
    }
}

}  // namespace
}  // namespace tb::test
