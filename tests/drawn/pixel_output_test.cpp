// The drawn engine's pixel output without a script library: a pixel set on
// the display with layers off, mixed by its transparency, refused with
// layers on, skipped outside the picture, and read back.
#include <gtest/gtest.h>

#include "drawn/pixel_output.h"
#include "layers/engine/engine_fixture.h"

namespace tb::test {
namespace {

class PixelOutputTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        d->output.layersOn = 0;
        display::Displays().outputBGPic = bg;
    }
    uint32_t Read(int32_t x, int32_t y) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(drawn::ReadOutputPixel(x, y, &v), ERR_NONE);
        return v;
    }
};

TEST_F(PixelOutputTest, PlotSetsAndReadPixelReads) {
    EXPECT_EQ(drawn::PlotPixel(3, 4, kRed), ERR_NONE);
    EXPECT_EQ(Pixel(d->screenBitmap, 3, 4), kRed);
    EXPECT_EQ(Read(3, 4), kRed);
    EXPECT_EQ(Read(4, 4), kGreen);
    // Half transparent red over the green picture.
    EXPECT_EQ(drawn::PlotPixel(5, 5, 0x80000000u | kRed), ERR_NONE);
    const uint32_t mixed = Read(5, 5);
    EXPECT_NEAR(Channel(mixed, 16), 0x7F, 2);
    EXPECT_NEAR(Channel(mixed, 8), 0x80, 2);
    EXPECT_EQ(Channel(mixed, 0), 0);
}

TEST_F(PixelOutputTest, OutsideThePictureNothingIsDrawnOrRead) {
    const std::pair<int32_t, int32_t> outside[] = {{-1, 0}, {0, -1}, {W, 0}, {0, H}, {INT32_MAX, INT32_MIN}};
    for (const auto& [x, y] : outside) {
        EXPECT_EQ(drawn::PlotPixel(x, y, kRed), ERR_NONE) << x << "," << y;
        uint32_t v = 0;
        EXPECT_EQ(drawn::ReadOutputPixel(x, y, &v), ERR_PIXELRANGE) << x << "," << y;
    }
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(Pixel(d->screenBitmap, x, y), kGreen) << x << "," << y;
}

TEST_F(PixelOutputTest, LayersOnRefusePlot) {
    d->output.layersOn = 1;
    EXPECT_EQ(drawn::PlotPixel(1, 1, kRed), ERR_LAYERSUPPORT2);
    EXPECT_EQ(Pixel(d->screenBitmap, 1, 1), kGreen);
}

}  // namespace
}  // namespace tb::test
