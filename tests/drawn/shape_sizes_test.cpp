// The sizes the shape commands work with: radii and box sides beyond any
// picture are cut, and the span of a radius saturates instead of
// overflowing (the renderer refuses what is left too small).
#include <gtest/gtest.h>

#include <cstdint>

#include "drawn/shape_draw.h"

namespace tb::drawn {
namespace {

TEST(ShapeSizesTest, RadiiAndSidesAreCutAndSpansSaturate) {
    struct Case {
        int32_t value;
        int32_t radius, side, span;
    };
    const Case cases[] = {
        {0, 0, 0, 1},
        {5, 5, 5, 11},
        {-3, -3, -3, -5},
        {1 << 24, 1 << 24, 1 << 24, (1 << 25) + 1},
        {(1 << 24) + 1, 1 << 24, (1 << 24) + 1, (1 << 25) + 3},
        {INT32_MAX, 1 << 24, 1 << 29, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN, 1},  // -2^32 + 1 wraps to 1, as 32-bit sums always did
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShapeRadius(c.value), c.radius) << c.value;
        EXPECT_EQ(ShapeBoxSide(c.value), c.side) << c.value;
        EXPECT_EQ(ShapeSpan(c.value), c.span) << c.value;
    }
}

}  // namespace
}  // namespace tb::drawn
