/*
 * Checks integer geometry helpers for positions, clip rectangles, bounds, sizes and outlines
 * against values worked out by hand. Several helpers change their arguments in place or write
 * through pointers, so variables are reloaded where a call needs fresh input. The provider behind
 * a reference of 0 is shared state that outlives a test body: the one test that installs it must
 * remove it, or later calls with reference 0 would change.
 */
#include "gfx/coords.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/error_codes.h"

using namespace tb::gfx;

TEST(Coords, Tables) {
    EXPECT_EQ(kCosTable[0], 1024);
    EXPECT_EQ(kCosTable[60], 512);
    EXPECT_EQ(kCosTable[90], 0);
    EXPECT_EQ(kCosTable[120], -512);
    EXPECT_EQ(kCosTable[180], -1024);
    EXPECT_EQ(kSinTable[30], 512);
    EXPECT_EQ(kSinTable[270], -1024);
    EXPECT_EQ(kSinTable[210], -512);
    EXPECT_EQ(kCosTable[45], 724);  // 724.077 truncated
    // Indexes are whole degrees and values are scaled by 1024. Truncation goes toward zero:
    // -724.077 becomes -724, where rounding down would give -725.
    EXPECT_EQ(kCosTable[135], -724);
}

TEST(Coords, ResolveSpecialPositions) {
    // CENTER gives (640 - 100) / 2 = 270, and a width of 101 gives 269.5, cut to 269. Offsets are
    // folded into the special value, so CENTER + 10 lands 10 further right. LEFT - 4999 still
    // counts as an offset, but LEFT + 5000 comes back as an ordinary number.
    struct Case {
        int32_t x, object, reference;
        int32_t expect;
    } cases[] = {
        {CENTER, 100, 640, 270}, {CENTER + 10, 100, 640, 280}, {RIGHT, 100, 640, 540},
        {LEFTOUT, 100, 640, -100}, {RIGHTOUT, 100, 640, 640}, {12345, 100, 640, 12345},
        {-95000, 100, 640, -95000}, {CENTER, 101, 640, 269}, {LEFT - 4999, 10, 640, -4999},
        {LEFT + 5000, 10, 640, LEFT + 5000},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveX(c.x, c.object, c.reference, 0), c.expect) << c.x;
    EXPECT_EQ(ResolveY(BOTTOM, 50, 480, 0), 430);
    EXPECT_EQ(ResolveY(TOPOUT, 50, 480, 0), -50);
    EXPECT_EQ(ResolveY(BOTTOMOUT - 3, 50, 480, 0), 477);
    // The centred base is (480 - 50) / 2 = 215, and the anchor adds 0.5 x 50 = 25.
    EXPECT_EQ(ResolveY(CENTER, 50, 480, 0.5), 240);  // the anchor moves the base
    EXPECT_EQ(ResolveY(LEFT, 50, 480, 0), LEFT);      // horizontal names mean nothing vertically
}

TEST(Coords, ReferenceZeroUsesTheCurrentOutput) {
    EXPECT_EQ(ResolveX(RIGHT, 10, 0, 0), -10);  // no provider: reference 0
    SetOutputReferenceProvider([](OutputReference* out) {
        out->pictureWidth = 320;
        out->pictureHeight = 200;
        return true;
    });
    EXPECT_EQ(ResolveX(RIGHT, 10, 0, 0), 310);
    EXPECT_EQ(ResolveY(CENTER, 100, 0, 0), 50);
    SetOutputReferenceProvider([](OutputReference* out) {
        out->hasRegion = true;
        // The region replaces the picture as the reference: right becomes 40 + 100 - 10 = 130 and
        // bottom 30 + 50 - 10 = 70.
        out->region = RegionRect{40, 30, 100, 50};
        return true;
    });
    EXPECT_EQ(ResolveX(LEFT, 10, 0, 0), 40);
    EXPECT_EQ(ResolveX(RIGHT, 10, 0, 0), 130);
    EXPECT_EQ(ResolveY(BOTTOM, 10, 0, 0), 70);
    EXPECT_EQ(ResolveX(RIGHT, 10, 640, 0), 630);  // an explicit reference has origin 0
    SetOutputReferenceProvider(nullptr);
}

TEST(Coords, ClipBlitRect) {
    BlitArea a{.sx = 0, .sy = 0, .dx = -5, .dy = 0, .w = 20, .h = 10};
    ClipBlitRect(&a, {.srcW = 100, .srcH = 100, .dstW = 100, .dstH = 100});
    EXPECT_EQ(a.sx, 5);
    EXPECT_EQ(a.dx, 0);
    EXPECT_EQ(a.w, 15);

    // source limits, then destination limits
    a = {.sx = 90, .sy = 0, .dx = 0, .dy = 95, .w = 20, .h = 20};
    ClipBlitRect(&a, {.srcW = 100, .srcH = 100, .dstW = 200, .dstH = 100});
    EXPECT_EQ(a.w, 10);
    EXPECT_EQ(a.h, 5);

    const RegionRect region{10, 20, 30, 40};
    a = {.sx = 0, .sy = 0, .dx = 5, .dy = 50, .w = 100, .h = 100};
    ClipBlitRect(&a, {.region = &region, .srcW = 1000, .srcH = 1000, .dstW = 1000, .dstH = 1000, .useClip = true});
    // The region covers columns 10 to 39 and rows 20 to 59. Moving dx from 5 to 10 skips 5 source
    // columns, and from row 50 only 10 rows are left.
    EXPECT_EQ(a.sx, 5);
    EXPECT_EQ(a.dx, 10);
    EXPECT_EQ(a.w, 30);
    EXPECT_EQ(a.dy, 50);
    EXPECT_EQ(a.h, 10);

    // a region given without useClip is not used
    a = {.sx = 0, .sy = 0, .dx = 5, .dy = 50, .w = 100, .h = 100};
    ClipBlitRect(&a, {.region = &region, .srcW = 1000, .srcH = 1000, .dstW = 1000, .dstH = 1000});
    EXPECT_EQ(a.dx, 5);
    EXPECT_EQ(a.w, 100);

    a = {.sx = 0, .sy = 0, .dx = 500, .dy = 0, .w = 10, .h = 10};  // wholly outside: empty or negative
    ClipBlitRect(&a, {.srcW = 100, .srcH = 100, .dstW = 100, .dstH = 100});
    EXPECT_LE(a.w, 0);
}

TEST(Coords, TransformedBounds) {
    const double identity[4] = {1, 0, 0, 1};
    int32_t x, y, w, h;
    TransformedBounds(10, 20, 30, 40, identity, &x, &y, &w, &h, 0, 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 40);
    const double quarter[4] = {0, 1, -1, 0};  // 90 degrees about the top-left corner
    TransformedBounds(0, 0, 30, 40, quarter, &x, &y, &w, &h, 0, 0);
    // Corners are inclusive pixel positions, 0 to 29 and 0 to 39. The turn makes the new x equal
    // to -y, so it runs from -39 to 0, which is 40 columns.
    EXPECT_EQ(x, -39);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    const double twice[4] = {2, 0, 0, 2};
    // Unwanted outputs may be null. The distance between the outer pixels is what gets scaled, so
    // the width is 10 x 2 + 1 = 21, not 22.
    TransformedBounds(0, 0, 11, 11, twice, nullptr, nullptr, &w, nullptr, 0.5, 0.5);
    EXPECT_EQ(w, 21);
}

TEST(Coords, ApplyAspectRatio) {
    int32_t w = KEEPASPRAT, h = 240;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), 0);
    EXPECT_EQ(w, 320);
    w = 100, h = KEEPASPRAT;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), 0);
    EXPECT_EQ(h, 75);
    w = 3, h = KEEPASPRAT;  // 2.25 rounds down, 3 / (4/3) ...
    EXPECT_EQ(ApplyAspectRatio(4, 3, &w, &h), 0);
    EXPECT_EQ(h, 2);
    w = 2, h = KEEPASPRAT;  // 1.5 rounds half up
    EXPECT_EQ(ApplyAspectRatio(4, 3, &w, &h), 0);
    EXPECT_EQ(h, 2);
    w = KEEPASPRAT, h = KEEPASPRAT;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), tb::ERR_WRONGUSAGE);
    w = 0, h = 5;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), tb::ERR_BADDIMENSIONS);
    w = 5, h = -1;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), tb::ERR_BADDIMENSIONS);
    w = 7, h = 9;
    EXPECT_EQ(ApplyAspectRatio(640, 480, &w, &h), 0);
    EXPECT_EQ(w, 7);
    w = KEEPASPRAT, h = 10;
    EXPECT_EQ(ApplyAspectRatio(0, 0, &w, &h), tb::ERR_BADDIMENSIONS);
}

TEST(Coords, ClipPolygon) {
    std::vector<Point> square = {{2, 2}, {5, 2}, {5, 5}, {2, 5}, {0, 0}};
    std::vector<Point> out(8);
    // The last argument picks the edge: 0 keeps x at or above the value, 1 keeps y at or above it,
    // 2 and 3 keep x and y at or below it. A point on the line is inside.
    EXPECT_EQ(ClipPolygon(4, square.data(), out.data(), 0, 0), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(out[i].x, square[i].x);
        EXPECT_EQ(out[i].y, square[i].y);
    }
    // cut the square at x <= 3
    EXPECT_EQ(ClipPolygon(4, square.data(), out.data(), 3, 2), 4);
    EXPECT_EQ(out[0].x, 2);
    EXPECT_EQ(out[1].x, 3);
    EXPECT_EQ(out[1].y, 2);
    EXPECT_EQ(out[2].x, 3);
    EXPECT_EQ(out[2].y, 5);
    EXPECT_EQ(out[3].x, 2);
    // a slanted edge cut by y >= 1: (0, 0) -> (4, 2) meets y = 1 at x = 2
    std::vector<Point> tri = {{0, 0}, {4, 2}, {0, 2}, {0, 0}};
    EXPECT_EQ(ClipPolygon(3, tri.data(), out.data(), 1, 1), 4);
    // The result is (2, 1), (4, 2), (0, 2), (0, 1): one corner lost and two cut points gained, so
    // the output can be longer than the input.
    EXPECT_EQ(out[0].x, 2);
    EXPECT_EQ(out[0].y, 1);
    EXPECT_EQ(out[3].x, 0);
    EXPECT_EQ(out[3].y, 1);
    EXPECT_EQ(ClipPolygon(3, tri.data(), out.data(), 1, 7), 0);
    EXPECT_EQ(InsideClipEdge({3, 3}, 3, 0), 1);
    EXPECT_EQ(InsideClipEdge({3, 3}, 4, 3), 1);
    EXPECT_EQ(InsideClipEdge({3, 3}, 2, 2), 0);
}

TEST(Coords, EllipsePoints) {
    std::vector<Point> pts(400);
    EXPECT_EQ(EllipsePoints(pts.data(), 10, 10, 0, 360), 361);
    EXPECT_EQ(pts[0].x, 20);
    EXPECT_EQ(pts[0].y, 10);
    EXPECT_EQ(pts[360].x, 20);
    EXPECT_EQ(pts[360].y, 10);
    EXPECT_EQ(pts[90].x, 10);
    EXPECT_EQ(pts[90].y, 20);
    EXPECT_EQ(pts[180].x, 0);  // 10 - 10.5 truncates toward zero
    // A partial arc ends with two extra points, the centre and the arc's start, so 91 + 2 = 93.
    // The buffer needs room for them.
    EXPECT_EQ(EllipsePoints(pts.data(), 10, 10, 0, 90), 93);
    EXPECT_EQ(pts[91].x, 10);
    EXPECT_EQ(pts[91].y, 10);
    EXPECT_EQ(pts[92].x, 20);
    EXPECT_EQ(pts[92].y, 10);
    EXPECT_EQ(EllipsePoints(pts.data(), 10, 10, 360, 361), 4);  // angles wrap by 360
}
