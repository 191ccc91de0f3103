// The display tags where a real display record takes part: the size of an
// image under the display's own scale factors and a style drawn without a
// layer.
#include "gfx/blit.h"
#include "gfx/pixel.h"
#include "scene/layers/display_tags.h"
#include "image/record_fixture.h"
#include "scene/layers/filters.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

using tb::test::RecordTest;

class DisplayTagsDisplayTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        ResetDisplayTagTemplates();
        d = MakeDisplay(Num(1), true);  // its picture is 16 x 12
    }
    static kernel::ObjectID Num(int32_t n) { return kernel::ObjectID{n, nullptr}; }
    static uint8_t AlphaAt(BitmapHandle* alpha, int32_t x, int32_t y) {
        const auto* data = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(alpha, kAttrAlphaData));
        return data[static_cast<size_t>(y) * QueryBitmapAttr(alpha, kAttrAlphaBytesPerRow) + x];
    }
    display::DisplayRecord* d = nullptr;
};

TEST_F(DisplayTagsDisplayTest, FullSizeImageTakesTheDisplaysScaledSize) {
    d->scale.autoScale = 1;
    d->scale.scaleWidth = 31, d->scale.scaleHeight = 25;
    d->scale.scaleFactorX = 2.0, d->scale.scaleFactorY = 2.0;
    TransformRecord t;
    t.m11 = t.m22 = 2.0;
    int32_t w = 0, h = 0;
    TransformedSize(&t, 16, 12, &w, &h);
    EXPECT_EQ(w, 31);
    EXPECT_EQ(h, 25);
    // Any other size, or other factors, is multiplied out.
    TransformedSize(&t, 15, 12, &w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 24);
    t.m22 = 3.0;
    TransformedSize(&t, 16, 12, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 36);
    // Without scaling the display's cached size plays no part.
    d->scale.autoScale = 0;
    t.m22 = 2.0;
    TransformedSize(&t, 16, 12, &w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
}

TEST_F(DisplayTagsDisplayTest, StyleWithoutLayerAppliesTransparencyAndFilters) {
    BitmapHandle* bm = AllocColorBitmap(8, 4, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    FillBitmapRect(bm, 0, 0, 8, 4, 0x112233);
    LayerStyle style;
    CopyDefaultLayerStyle(&style);

    // No style, or nothing active: the planes stay as they are.
    BitmapHandle *mask = nullptr, *alpha = nullptr;
    EXPECT_EQ(ApplyLayerStyleDirect(nullptr, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_EQ(alpha, nullptr);
    EXPECT_EQ(Pixel(bm), 0x112233u);

    // Transparency without planes: a new alpha channel of 255 - t.
    style.transparency = 55;
    ASSERT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(AlphaAt(alpha, 0, 0), 200);
    EXPECT_EQ(AlphaAt(alpha, 7, 3), 200);
    // With an alpha channel it is scaled: 200 * 200 / 255.
    ASSERT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_NEAR(AlphaAt(alpha, 3, 2), 157, 1);
    FreeAlphaChannel(alpha);
    alpha = nullptr;

    // A mask becomes an alpha channel: the value where it was set, 0 elsewhere.
    mask = AllocMask(bm, 8, 4, true, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    FillMaskRect(mask, 0, 0, 4, 4, MASKVISIBLE);
    ASSERT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_EQ(mask, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(AlphaAt(alpha, 1, 1), 200);
    EXPECT_EQ(AlphaAt(alpha, 6, 1), 0);
    FreeAlphaChannel(alpha);
    alpha = nullptr;

    // Every active filter runs, here an inversion.
    style.transparency = 0;
    const int32_t invert = layers::FindFilterByName("invert");
    ASSERT_GE(invert, 0);
    layers::SetFilterDefaults(invert, &style.filters[invert]);
    style.filters[invert].active = 1;
    ASSERT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_EQ(Pixel(bm), 0xEEDDCCu);

    // While layers are on the layer carries the style instead.
    d->output.layersOn = 1;
    style.transparency = 55;
    ASSERT_EQ(ApplyLayerStyleDirect(&style, bm, &mask, &alpha, 8, 4), 0u);
    EXPECT_EQ(alpha, nullptr);
    EXPECT_EQ(Pixel(bm), 0xEEDDCCu);
    d->output.layersOn = 0;
    FreeColorBitmap(bm);
}

}  // namespace
}  // namespace tb::output::test
