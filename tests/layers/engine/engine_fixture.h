// A current display of 16 x 12 pixels with layers on: its picture is green,
// its composed and window bitmaps are real bitmaps, and brush layers are put
// on it directly. Every layer is freed after each test.
#pragma once

#include "image/record_fixture.h"
#include "scene/drawing/clip_region.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/safe_blt.h"
#include "scene/compositor/layer_image.h"
#include "display/present_recorder.h"

namespace tb::test {

inline constexpr uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

class EngineTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        d = MakeDisplay(Num(1), true);
        bg = d->bgpic;
        d->output.layersOn = 1;
        d->output.outputType = display::kOutputDisplay;
        d->screenBitmap = gfx::AllocColorBitmap(W, H, 0, nullptr);
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, W, H);
        d->composeBitmap = gfx::AllocColorBitmap(W, H, 0, nullptr);
        window = gfx::AllocColorBitmap(W, H, 0, nullptr);
        gfx::FillBitmapRect(window, 0, 0, W, H, 0x123456);
        gfx::FillBitmapRect(d->composeBitmap, 0, 0, W, H, 0x123456);
        d->output.outputBitmap = window;
        // What the display presents lands in the test's window.
        presented.Attach(d);
        presented.CopyInto(window);
    }
    void TearDown() override {
        layers::DestroyLayerList(bg);
        layers::FreeSharedRefreshList();
        presented.Detach();
        d->output.outputBitmap = nullptr;
        gfx::FreeColorBitmap(window);
        RecordTest::TearDown();
    }
    // A brush layer placed with its top-left corner at (x, y).
    layers::tbLayer* BrushLayer(ObjectID brush, int32_t x, int32_t y) {
        image::BrushNode* b = Brush(brush);
        layers::tbLayer* layer = AddLayer(bg, layers::LAYER_BRUSH, brush);
        layers::LayerFrame* f = layer->original;
        f->x = f->left = f->anchorLeft = x;
        f->y = f->top = f->anchorTop = y;
        f->width = f->srcWidth = b->width;
        f->height = f->srcHeight = b->height;
        return layer;
    }
    // Composes the whole picture into composeBitmap.
    void Compose() { layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, W, H, 0); }
    uint32_t At(int32_t x, int32_t y) { return Pixel(d->composeBitmap, x, y); }
    uint32_t Shown(int32_t x, int32_t y) { return Pixel(window, x, y); }

    static constexpr int32_t W = 16, H = 12;
    display::DisplayRecord* d = nullptr;
    image::BGPicNode* bg = nullptr;
    gfx::BitmapHandle* window = nullptr;
    PresentRecorder presented;
};

inline int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

}  // namespace tb::test
