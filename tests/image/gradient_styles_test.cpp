// The gradient decisions of the picture engine without a script: style
// numbers, colours from script numbers and the 0..1 ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/error_codes.h"
#include "scene/pictures/gradient_styles.h"

namespace tb::image {
namespace {

using gfx::GradientSpec;

TEST(GradientStyles, LegacyNumbersAndWhichTakeAnAngle) {
    struct Case {
        uint32_t style;
        ErrorCode err;
        uint32_t type;
        int32_t angle;  // -1: taken from the argument
    };
    const Case cases[] = {
        {0, ERR_NONE, GradientSpec::LINEAR, 0},
        {1, ERR_NONE, GradientSpec::LINEAR, 90},
        {GradientSpec::LINEAR, ERR_NONE, GradientSpec::LINEAR, -1},
        {GradientSpec::CONICAL, ERR_NONE, GradientSpec::CONICAL, -1},
        {GradientSpec::RADIAL, ERR_NONE, GradientSpec::RADIAL, 7},
        {5, ERR_WRONGUSAGE, 0, 0},
        {12345, ERR_WRONGUSAGE, 0, 0},
    };
    for (const Case& c : cases) {
        GradientSpec g;
        g.angle = 7;
        bool takesAngle = true;
        EXPECT_EQ(StartGradientStyle(c.style, &g, &takesAngle), c.err) << c.style;
        if (c.err) continue;
        EXPECT_EQ(g.type, c.type) << c.style;
        EXPECT_EQ(takesAngle, c.angle == -1) << c.style;
        if (c.angle >= 0) {
            EXPECT_EQ(g.angle, c.angle) << c.style;
        }
        EXPECT_EQ(g.centreX, 0.5);
        EXPECT_EQ(g.balance, 0.5);
    }
    EXPECT_TRUE(IsGradientStyle(GradientSpec::RADIAL));
    EXPECT_FALSE(IsGradientStyle(0));
    EXPECT_FALSE(IsGradientStyle(1));
}

TEST(GradientStyles, ColoursAndUnitValues) {
    EXPECT_EQ(GradientColourFromNumber(0xFF8000), 0xFF8000u);
    EXPECT_EQ(GradientColourFromNumber(-1), 0xFFFFFFFFu);
    EXPECT_EQ(GradientColourFromNumber(4294967295.0), 0xFFFFFFFFu);
    EXPECT_EQ(GradientColourFromNumber(1e20), 0xFFFFFFFFu);
    EXPECT_EQ(GradientColourFromNumber(-1e20), 0x80000000u);
    EXPECT_EQ(GradientColourFromNumber(std::nan("")), 0u);
    EXPECT_TRUE(IsUnitValue(0.0));
    EXPECT_TRUE(IsUnitValue(1.0));
    EXPECT_FALSE(IsUnitValue(-0.001));
    EXPECT_FALSE(IsUnitValue(1.5));
    EXPECT_FALSE(IsUnitValue(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
}  // namespace tb::image
