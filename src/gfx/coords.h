// Coordinates shared by the whole runtime: the special positions scripts
// give instead of pixels, blit-rectangle clipping, transformed bounds, sizes
// given with KEEPASPRAT, polygon clipping against one edge, and ellipse
// points from whole-degree cosine and sine tables.
#pragma once

#include <array>
#include <cstdint>

#include "common/error_codes.h"

namespace tb::gfx {

// Special positions; a coordinate within 4999 of one of them means that
// position plus the difference as an offset in pixels.
constexpr int32_t CENTER = -100000;
constexpr int32_t LEFT = -90000;
constexpr int32_t RIGHT = -80000;
constexpr int32_t TOP = -70000;
constexpr int32_t BOTTOM = -60000;
constexpr int32_t LEFTOUT = -50000;
constexpr int32_t RIGHTOUT = -40000;
constexpr int32_t TOPOUT = -30000;
constexpr int32_t BOTTOMOUT = -20000;
constexpr int32_t kSpecialBand = 4999;
// As a width or height: derive this size from the other one.
constexpr int32_t KEEPASPRAT = 100000;

struct Point {
    int32_t x, y;
};

struct RegionRect {
    int32_t x, y, width, height;
};

// 1024 x cos/sin of k degrees, truncated toward zero; exact values exact.
extern const std::array<int32_t, 360> kCosTable;
extern const std::array<int32_t, 360> kSinTable;

// What a reference size of 0 means: the current background picture, or its
// active clip region when it has one. The display layer installs the
// provider; without one the reference is 0 at origin 0.
struct OutputReference {
    bool hasRegion = false;
    RegionRect region{};
    int32_t pictureWidth = 0, pictureHeight = 0;
};
using OutputReferenceProvider = bool (*)(OutputReference* out);
void SetOutputReferenceProvider(OutputReferenceProvider provider);

// anchor is a fraction of the object's size.
int32_t ResolveX(int32_t x, int32_t objectWidth, int32_t referenceWidth, double anchor);
int32_t ResolveY(int32_t y, int32_t objectHeight, int32_t referenceHeight, double anchor);

// A blit rectangle: source position, destination position, size.
struct BlitArea {
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
};
// What ClipBlitRect clips against: the region (with useClip) or else the
// destination size, then the source size.
struct BlitLimits {
    const RegionRect* region = nullptr;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
    bool useClip = false;
};
// Clips the area in place. The result may be empty or negative; callers
// test w and h.
void ClipBlitRect(BlitArea* area, const BlitLimits& limits);

// Bounds of the w x h rectangle at (x, y) under the 2x2 matrix m about the
// anchor point (w * anchorX, h * anchorY). Null out-pointers are skipped.
void TransformedBounds(double x, double y, double w, double h, const double m[4], int32_t* outX, int32_t* outY,
                       int32_t* outW, int32_t* outH, double anchorX, double anchorY);

// 0, ERR_BADDIMENSIONS or ERR_WRONGUSAGE.
ErrorCode ApplyAspectRatio(int32_t refW, int32_t refH, int32_t* w, int32_t* h);

// Edges: 0 x >= value, 1 y >= value, 2 x <= value, 3 y <= value.
int InsideClipEdge(Point p, int32_t value, int32_t edge);
// One Sutherland-Hodgman pass; `points` needs room for n + 1 points, `out`
// for 2n. Returns the number of output points.
int32_t ClipPolygon(int32_t n, Point* points, Point* out, int32_t value, int32_t edge);

// Points of the ellipse centred on (rx, ry) from angle start to end (whole
// degrees); an arc that is not the full 0..360 is closed through the centre.
// `out` needs room for end - start + 3 points.
int32_t EllipsePoints(Point* out, int32_t rx, int32_t ry, int32_t start, int32_t end);

}  // namespace tb::gfx
