// The gradient decisions of the picture engine without a script: style
// numbers, colours from script numbers and the 0..1 ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/pictures/gradient_styles.h"

namespace tb::image {
namespace {

using gfx::GradientSpec;

// StartGradientStyle takes a style number, fills in the type and, for styles with a built-in
// direction, the angle. Its flag tells the caller whether an angle argument is still to be read.
TEST(GradientStyles, LegacyNumbersAndWhichTakeAnAngle) {
    struct Case {
        uint32_t style;
        ErrorCode err;
        uint32_t type;
        // The value -1 means takesAngle must be true. Any other value is the exact angle expected
        // in the spec, with takesAngle false.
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
        // The 7 is neither 0 nor 90, so styles 0 and 1 have to overwrite it, while the RADIAL row
        // expects it back untouched.
        g.angle = 7;
        // Starting from true, the rows with a fixed angle pass only if the call clears the flag.
        bool takesAngle = true;
        EXPECT_EQ(StartGradientStyle(c.style, &g, &takesAngle), c.err) << c.style;
        // For a refused style the outputs are not compared, so the zeros in those rows carry no
        // meaning.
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
    // StartGradientStyle accepts 0 and 1 as legacy numbers, yet they do not count as gradient
    // styles here.
    EXPECT_FALSE(IsGradientStyle(0));
    EXPECT_FALSE(IsGradientStyle(1));
}

TEST(GradientStyles, ColoursAndUnitValues) {
    EXPECT_EQ(GradientColourFromNumber(0xFF8000), 0xFF8000u);
    // Negative numbers wrap into 32 bits: -1 + 4294967296 = 4294967295, the same colour as the
    // next line gets directly.
    EXPECT_EQ(GradientColourFromNumber(-1), 0xFFFFFFFFu);
    EXPECT_EQ(GradientColourFromNumber(4294967295.0), 0xFFFFFFFFu);
    // Numbers too large or too small stop at a limit instead of wrapping: the top is the largest
    // unsigned value, the bottom the bit pattern of the smallest signed one. C++ leaves a plain
    // cast of such doubles undefined.
    EXPECT_EQ(GradientColourFromNumber(1e20), 0xFFFFFFFFu);
    EXPECT_EQ(GradientColourFromNumber(-1e20), 0x80000000u);
    EXPECT_EQ(GradientColourFromNumber(std::nan("")), 0u);
    EXPECT_TRUE(IsUnitValue(0.0));
    EXPECT_TRUE(IsUnitValue(1.0));
    EXPECT_FALSE(IsUnitValue(-0.001));
    EXPECT_FALSE(IsUnitValue(1.5));
    // NaN fails every ordered comparison, so a test that only rejects values below 0 or above 1
    // would let it through.
    EXPECT_FALSE(IsUnitValue(std::numeric_limits<double>::quiet_NaN()));
}

// The stops are judged in order: the first bad one decides the error, the
// stops before it stay written and the count changes only on success.
TEST(GradientStyles, StopsJudgedInOrder) {
    using V = GradientStopValue;
    // The fields are the colour's kind, the position's kind, the colour and the position.
    const V red{V::kNumber, V::kNumber, 0xFF0000, 0.0}, blue{V::kNumber, V::kNumber, 0x0000FF, 1.0};
    struct Case {
        const char* what;
        std::vector<V> stops;
        ErrorCode err;
        uint32_t count;  // stopCount after the call (7: left as it was)
        bool keyNamed;   // the key is the error argument
    };
    // An empty list is accepted and sets the count to 0, but a single stop is refused. Only a
    // value of the wrong kind names the key as error argument; a missing or out-of-range position
    // leaves the argument alone.
    const Case cases[] = {
        {"two", {red, blue}, ERR_NONE, 2, false},
        {"none", {}, ERR_NONE, 0, false},
        {"one", {red}, ERR_WRONGUSAGE, 7, false},
        {"colour no number", {red, {V::kOther, V::kNumber, 0, 0.5}}, ERR_NUMTABLEARG, 7, true},
        {"position missing", {red, {V::kNumber, V::kAbsent, 0, 0}}, ERR_MISSINGPARAMTR, 7, false},
        {"position no number", {red, {V::kNumber, V::kOther, 0, 0}}, ERR_NUMTABLEARG, 7, true},
        {"position outside", {red, {V::kNumber, V::kNumber, 0, 1.5}}, ERR_WRONGUSAGE, 7, false},
        {"position NaN", {{V::kNumber, V::kNumber, 0, std::nan("")}}, ERR_WRONGUSAGE, 7, false},
        {"the missing position comes before a later bad colour",
         {{V::kNumber, V::kAbsent, 0, 0}, {V::kOther, V::kOther, 0, 0}}, ERR_MISSINGPARAMTR, 7, false},
    };
    for (const Case& c : cases) {
        GradientSpec g{};
        g.stopCount = 7;
        // The error argument lives outside the spec and survives from row to row, so it is set
        // afresh each time.
        kernel::SetErrorArg("before");
        EXPECT_EQ(SetGradientStops(c.stops, "colors", &g), c.err) << c.what;
        EXPECT_EQ(g.stopCount, c.count) << c.what;
        EXPECT_EQ(std::string(kernel::GetErrorArg()), c.keyNamed ? "colors" : "before") << c.what;
        // A valid first stop is red in every row that gets here, and it must be written even when
        // a later stop fails.
        if (!c.stops.empty() && c.stops[0].positionKind == V::kNumber && IsUnitValue(c.stops[0].position)) {
            EXPECT_EQ(g.stops[0].colour, 0xFF0000u) << c.what;
        }
    }
    // As many stops as there is room for, and one more.
    std::vector<V> many(gfx::kMaxGradientStops, blue);
    GradientSpec g{};
    // All these stops sit at position 1.0, so equal positions are accepted.
    EXPECT_EQ(SetGradientStops(many, "colors", &g), ERR_NONE);
    EXPECT_EQ(g.stopCount, uint32_t(gfx::kMaxGradientStops));
    // The extra stop has no usable colour or position, yet the answer is ERR_INTERNAL and not
    // ERR_NUMTABLEARG: the room is checked before the stop's values.
    many.push_back({V::kOther, V::kOther, 0, 0});
    EXPECT_EQ(SetGradientStops(many, "colors", &g), ERR_INTERNAL);
}

}  // namespace
}  // namespace tb::image
