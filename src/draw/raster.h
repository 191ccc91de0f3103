// The polygon and line rasteriser: filled polygons (even-odd), stroked
// polygon outlines with round joins and single lines with round caps, each
// optionally anti-aliased, into an 8-bit coverage mask (0 = not covered,
// 255 = fully covered). It knows no colours.
//
// Coordinates are whole pixels relative to the mask's top-left corner; pixel
// (x, y) is centred on (x, y). Inside, geometry runs in 16.16 fixed point
// held in 64-bit words, so shapes of any size that fits a mask are exact
// (no 32768-pixel limit).
//
// The public operations never report to their caller: a failure leaves the
// mask unchanged (or partly drawn) and records a negative code in the
// last-error word (RasterLastError).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::draw {

inline constexpr uint32_t kCoverageMaskTag = 112;

// Last-error codes.
enum RasterError : int32_t {
    RERR_NONE = 0,
    RERR_RECORDED = -1,
    RERR_NOMEM = -4,
    RERR_BADARG = -5,      // wrong tag, connectivity, stroke width outside -1..255
    RERR_NORECORD = -9,
    RERR_STRIDE = -13,
    RERR_LAYOUT = -17,
    RERR_NEGSIZE = -25,
    RERR_MISSING = -27,
    RERR_ALIGN = -49,
    RERR_RADIUS = -201,
    RERR_BADRECORD = -206,
    RERR_CLIPPED = -207,
    RERR_RANGE = -211,     // above 1 GB, negative count, line width 256 or more
};

struct RasterPoint {
    int32_t x, y;
};

// The mask record (an opaque handle for callers).
struct CoverageMask {
    uint32_t tag = kCoverageMaskTag;
    int32_t kind = 1;           // a plain bitmap
    int32_t bitsPerPixel = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t byteCount = 0;      // stride x height
    uint8_t* pixels = nullptr;  // 32-byte aligned
    int32_t stride = 0;         // width rounded up to 4
};

// A cleared mask; null on failure (pixels and stride then untouched).
CoverageMask* CreateCoverageMask(int32_t width, int32_t height, uint8_t** pixels, int32_t* stride);
void FreeCoverageMask(CoverageMask* mask);

// strokeWidth 0 fills (even-odd); -1..255 other than 0 strokes the closed
// outline with round joins.
void RasterizePolygon(CoverageMask* mask, const RasterPoint* points, int32_t count, int32_t antiAlias,
                      int32_t strokeWidth);
// One segment of width 0..255 with round caps.
void RasterizeLine(CoverageMask* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t antiAlias,
                   int32_t width);

int32_t RasterLastError();

// Internal routines, reachable for tests.
namespace raster_detail {
// Cohen-Sutherland against 0..w-1 x 0..h-1; false when rejected.
bool ClipSegment(int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1, int64_t w, int64_t h);
// Integer line (connectivity 8 or 4; 0 means 8, 1 means 4).
void LineBresenham(CoverageMask* m, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t connectivity);
void LineAA(CoverageMask* m, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
void LineFixed(CoverageMask* m, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
}  // namespace raster_detail

}  // namespace tb::draw
