// The parameter checks and clamping of the brush pixel effects, called on
// the engine directly: out-of-range parameters fail before the brush is
// looked up, clamped ones never fail.
#include <gtest/gtest.h>

#include <limits>

#include "gfx/bitmap.h"
#include "kernel/runtime_state.h"
#include "scene/layers/brush_effect_ops.h"
#include "scene/pictures/brush.h"

namespace tb::test {
namespace {

using image::BrushEffect;
using image::BrushEffectRequest;
using kernel::ObjectID;

class BrushEffectParametersTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(image::RegisterBrushList(), ERR_NONE);
    }
    void TearDown() override {
        image::CloseBrushLibrary();
        kernel::CloseRuntimeState();
    }
    static void MakeBrush(ObjectID id) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(4, 3, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        image::BrushNode* node = nullptr;
        ASSERT_EQ(image::AddBrush(&id, {.width = 4, .height = 3, .rowLength = 4, .bitmap = bm}, &node), ERR_NONE);
    }
    static BrushEffectRequest Request(int32_t id, BrushEffect effect, double real0, int32_t whole0,
                                      int32_t whole1) {
        BrushEffectRequest r;
        r.id = ObjectID{id, nullptr};
        r.effect = effect;
        r.real[0] = real0;
        r.whole[0] = whole0;
        r.whole[1] = whole1;
        return r;
    }
};

TEST_F(BrushEffectParametersTest, BadParametersFailBeforeTheBrushIsLookedUp) {
    MakeBrush(ObjectID{1, nullptr});
    const ErrorCode missing = image::ApplyBrushEffect(Request(99, BrushEffect::kGray, 0, 0, 0));
    ASSERT_NE(missing, ERR_NONE);
    ASSERT_NE(missing, ERR_WRONGUSAGE);
    struct Case {
        BrushEffect effect;
        double real0;
        int32_t whole0, whole1;
        bool bad;
    };
    const Case cases[] = {
        {BrushEffect::kContrast, 0, 1, 0, true},   {BrushEffect::kContrast, 0, 1, -5, true},
        {BrushEffect::kContrast, 0, 1, 1, false},  {BrushEffect::kOilPaint, -0.5, 0, 0, true},
        {BrushEffect::kOilPaint, 0, 0, 0, false},  {BrushEffect::kQuantize, 0, 0, 1, true},
        {BrushEffect::kQuantize, 0, 257, 1, true}, {BrushEffect::kQuantize, 0, 1, 0, false},
        {BrushEffect::kQuantize, 0, 256, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.effect));
        SCOPED_TRACE(c.whole0);
        // A missing brush: a bad parameter is what fails first.
        EXPECT_EQ(image::ApplyBrushEffect(Request(99, c.effect, c.real0, c.whole0, c.whole1)),
                  c.bad ? ERR_WRONGUSAGE : missing);
        // An existing brush: the good ones run.
        EXPECT_EQ(image::ApplyBrushEffect(Request(1, c.effect, c.real0, c.whole0, c.whole1)),
                  c.bad ? ERR_WRONGUSAGE : ERR_NONE);
    }
}

TEST_F(BrushEffectParametersTest, ClampedParametersNeverFail) {
    MakeBrush(ObjectID{1, nullptr});
    // Wavelength 0 and centres far outside the brush are clamped.
    BrushEffectRequest ripple = Request(1, BrushEffect::kWaterRipple, -7.0, 0, 3);
    ripple.real[1] = 42.0;
    EXPECT_EQ(image::ApplyBrushEffect(ripple), ERR_NONE);
    // A tint far above full strength covers the brush with the colour.
    BrushEffectRequest tint = Request(1, BrushEffect::kTint, 1e9, 0, 0);
    tint.colour = 0x00FF00;
    ASSERT_EQ(image::ApplyBrushEffect(tint), ERR_NONE);
    double colour = -1, second = -1;
    ASSERT_EQ(image::ReadBrushPixelById(ObjectID{1, nullptr}, 2, 1, &colour, &second), ERR_NONE);
    EXPECT_EQ(uint32_t(colour) & 0xFFFFFF, 0x00FF00u);
    // A huge level truncates to the int32 limit instead of overflowing.
    EXPECT_EQ(image::ApplyBrushEffect(Request(1, BrushEffect::kSolarize, 1e12, 0, 0)), ERR_NONE);
    EXPECT_EQ(image::ApplyBrushEffect(Request(1, BrushEffect::kSepia, -1e12, 0, 0)), ERR_NONE);
}

TEST(BrushEffectLevelTest, LevelsClampToAByte) {
    const struct {
        double level;
        int32_t clamped;
    } cases[] = {{-1, 0}, {0, 0}, {0.5, 0}, {100.7, 100}, {254.99, 254}, {255, 255}, {1e12, 255},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::infinity(), 0},
                 {std::numeric_limits<double>::infinity(), 255}};
    for (const auto& c : cases) EXPECT_EQ(image::ClampEffectLevel(c.level), c.clamped) << c.level;
}

}  // namespace
}  // namespace tb::test
