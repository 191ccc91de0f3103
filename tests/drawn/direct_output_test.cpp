// The drawn-things engine without a script library: a finished image drawn
// straight onto the current output of a display with layers off, the
// outputs that take no direct drawing, a new top layer drawn from its own
// frame, and a rebuilt layer frame.
#include <gtest/gtest.h>

#include "drawn/direct_output.h"
#include "gfx/blit.h"
#include "layers/engine/engine_fixture.h"

namespace tb::test {
namespace {

class DirectOutputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        d->output.layersOn = 0;
        display::Displays().outputBGPic = bg;
        image = gfx::AllocColorBitmap(4, 3, 0, nullptr);
        gfx::FillBitmapRect(image, 0, 0, 4, 3, kRed);
    }
    void TearDown() override {
        gfx::FreeColorBitmap(image);
        EngineTest::TearDown();
    }
    void Draw(int32_t left, int32_t top) {
        drawn::DrawImageDirect({.display = d, .bitmap = image, .left = left, .top = top, .width = 4, .height = 3});
    }
    gfx::BitmapHandle* image = nullptr;
};

TEST_F(DirectOutputTest, ImageLandsOnTheOutputInsideThePicture) {
    Draw(2, 1);
    EXPECT_EQ(Shown(2, 1), kRed);
    EXPECT_EQ(Shown(5, 3), kRed);
    EXPECT_EQ(Shown(1, 1), 0x123456u);
    EXPECT_EQ(Shown(6, 1), 0x123456u);
    EXPECT_EQ(Shown(2, 4), 0x123456u);
    // Partly off the picture: only the part inside is drawn.
    Draw(W - 2, H - 1);
    EXPECT_EQ(Shown(W - 1, H - 1), kRed);
    EXPECT_EQ(Shown(W - 3, H - 1), 0x123456u);
}

TEST_F(DirectOutputTest, OutputsThatTakeNoDirectDrawing) {
    struct Case {
        const char* name;
        void (*set)(display::DisplayRecord*);
    };
    const Case cases[] = {
        {"a background picture selected as output",
         [](display::DisplayRecord* r) { r->output.outputType = display::kOutputBGPic; }},
        {"a display scaled by its layer scale",
         [](display::DisplayRecord* r) {
             r->scale.layerScale = 1;
             r->scale.scaleWidth = 32;
             r->scale.scaleHeight = 24;
             r->scale.scaleFactorX = r->scale.scaleFactorY = 2.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outputType = d->output.outputType;
        c.set(d);
        Draw(0, 0);
        EXPECT_EQ(Shown(0, 0), 0x123456u);
        EXPECT_EQ(Shown(3, 2), 0x123456u);
        d->output.outputType = outputType;
        d->scale.layerScale = 0;
        d->scale.scaleFactorX = d->scale.scaleFactorY = 1.0;
    }
}

TEST_F(DirectOutputTest, NewTopLayerIsDrawnFromItsOwnFrame) {
    // No layer yet: nothing to draw.
    drawn::DrawNewTopLayerDirect(d, 5, 4, 3, 2);
    EXPECT_EQ(Shown(5, 4), 0x123456u);

    // Two layers whose frames hold their own drawings: the top one is drawn.
    layers::LayerFrame* frames[2] = {BrushLayer(MakeBrush(Num(1), kRed, 3, 2), 0, 0)->original,
                                     BrushLayer(MakeBrush(Num(2), kBlue, 3, 2), 0, 0)->original};
    const uint32_t colours[2] = {kRed, kBlue};
    for (int i = 0; i < 2; ++i) {
        frames[i]->bitmap = gfx::AllocColorBitmap(3, 2, 0, nullptr);
        gfx::FillBitmapRect(frames[i]->bitmap, 0, 0, 3, 2, colours[i]);
    }
    drawn::DrawNewTopLayerDirect(d, 5, 4, 3, 2);
    EXPECT_EQ(Shown(5, 4), kBlue);
    EXPECT_EQ(Shown(7, 5), kBlue);
    EXPECT_EQ(Shown(8, 4), 0x123456u);
    EXPECT_EQ(Shown(4, 4), 0x123456u);
    for (layers::LayerFrame* f : frames) {
        gfx::FreeColorBitmap(f->bitmap);
        f->bitmap = nullptr;
    }
}

TEST_F(DirectOutputTest, RebuiltFrameTakesTheImageMovedByItsAnchor) {
    layers::LayerFrame frame;
    drawn::FillRebuiltFrame(&frame, {.bitmap = image, .anchorX = 10, .anchorY = 20, .left = 12, .top = 23,
                                     .width = 4, .height = 3, .anchorOffsetX = 2, .anchorOffsetY = 1});
    EXPECT_EQ(frame.bitmap, image);
    EXPECT_EQ(frame.mask, nullptr);
    EXPECT_EQ(frame.anchorLeft, 8);
    EXPECT_EQ(frame.anchorTop, 19);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 22);
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 3);
    frame.bitmap = nullptr;  // the image stays the fixture's
}

}  // namespace
}  // namespace tb::test
