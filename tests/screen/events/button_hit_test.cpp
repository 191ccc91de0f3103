// The button hit test on a display with image margins and scale factors:
// window pixels map to picture pixels with inclusive bounds, and a point in
// the left or top margin never lands on column or row 0.
#include <gtest/gtest.h>

#include "scene/records/display.h"
#include "events/buttons.h"

namespace {

using tb::display::DisplayRecord;
using tb::display::tbBGPicButton;

TEST(ButtonHitTest, ScaledPixelWithMarginsAndInclusiveBounds) {
    DisplayRecord d;
    d.scale.marginLeft = 10;
    d.scale.marginTop = 4;
    d.scale.scaleFactorX = 2.0;
    d.scale.scaleFactorY = 2.0;
    tbBGPicButton corner;  // the one pixel (0, 0)
    corner.x1 = corner.y1 = corner.x2 = corner.y2 = 0;
    tbBGPicButton one;  // the one pixel (10, 10)
    one.x1 = one.y1 = one.x2 = one.y2 = 10;
    struct Case {
        tbBGPicButton* button;
        int x, y;
        int hit;
    };
    const Case cases[] = {
        {&corner, 10, 4, 1}, {&corner, 11, 5, 1}, {&corner, 12, 4, 0}, {&corner, 10, 6, 0},
        {&corner, 9, 4, 0},  {&corner, 10, 3, 0},  // inside the margins
        {&one, 30, 24, 1},   {&one, 31, 25, 1},   {&one, 29, 24, 0},  {&one, 32, 24, 0},
        {&one, 30, 23, 0},   {&one, 30, 26, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tb::display::ButtonHitTest(&d, c.button, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(ButtonHitTest, ActiveOnlyWhenEnabledAndOfAKnownType) {
    tbBGPicButton b;
    EXPECT_EQ(tb::display::IsButtonActive(&b), 1);
    b.enabled = 0;
    EXPECT_EQ(tb::display::IsButtonActive(&b), 0);
    b.enabled = 1;
    b.type = 7;
    EXPECT_EQ(tb::display::IsButtonActive(&b), 0);
    EXPECT_EQ(tb::display::ButtonHitTest(nullptr, &b, 0, 0), 0);
}

}  // namespace
