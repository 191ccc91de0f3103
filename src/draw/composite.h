// The compositing primitives of shapes: laying shadow, edge and shape
// coverage into a colour bitmap with its alpha plane, filling or stroking
// vertex lists and lines through the rasteriser straight into a target,
// boxes and box outlines, rectangle clipping and the move of draw-style
// effects into a layer style.
#pragma once

#include <cstdint>

#include "draw/raster.h"
#include "draw/style.h"
#include "gfx/bitmap.h"
#include "scene/layers/display_tags.h"

namespace tb::draw {

struct CompositeArgs {
    gfx::BitmapHandle* shape = nullptr;  // coverage plane S
    gfx::BitmapHandle* edge = nullptr;   // coverage plane E or null
    gfx::BitmapHandle* bitmap = nullptr; // B
    gfx::BitmapHandle* alpha = nullptr;  // A
    bool shadowOn = false, edgeOn = false;
    int32_t west = 0, north = 0, shapeX = 0, shapeY = 0, east = 0, south = 0;
    int32_t edgeWidth = 0, edgeHeight = 0, shapeWidth = 0, shapeHeight = 0;
    int32_t totalWidth = 0, totalHeight = 0;
    uint32_t colour = 0, shadowRGB = 0, edgeRGB = 0;
    uint32_t shadowTransparency = 0, edgeTransparency = 0, colourTransparency = 0;
    gfx::BitmapHandle* source = nullptr;  // gradient or texture of the shape's size
};

// Shadow at (east, south), edge at (west, north), shape at (shapeX, shapeY).
void CompositeShape(const CompositeArgs& a);

// A clip rectangle with an optional 1-bit mask (bit (0, 0) = its top-left).
struct SpanClip {
    int32_t x = 0, y = 0, width = 0, height = 0;
    const uint8_t* mask = nullptr;
    uint32_t maskBytesPerRow = 0;
};

struct SpanArgs {
    int32_t x = 0, y = 0, width = 0, height = 0;  // where the coverage goes, its size
    gfx::BitmapHandle* bitmap = nullptr;
    const RasterPoint* points = nullptr;
    int32_t count = 0;
    uint32_t colour = 0;
    uint32_t transparency = 0;
    uint32_t maskMode = 0;
    bool filled = false;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    const SpanClip* clip = nullptr;
    gfx::BitmapHandle* source = nullptr;   // same size as bitmap
    const int32_t* line = nullptr;         // x1, y1, x2, y2 or null
    int32_t lineWidth = 1;
    bool antiAlias = false;
    int32_t strokeWidth = 1;
    // The size of the planes drawn into (nothing outside is touched).
    int32_t targetWidth = 0, targetHeight = 0;
};

// Fills or strokes the points (or draws the line) into bitmap, mask and
// alpha plane. Nothing happens when the coverage cannot be made.
void FillPolygonSpans(const SpanArgs& a);

// Filled: the rectangle in colour (bitmap), set (mask) and opacity (alpha);
// else its one-pixel outline.
void PlainBox(gfx::BitmapHandle* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, gfx::BitmapHandle* mask,
              gfx::BitmapHandle* alpha, uint32_t colour, uint32_t transparency, bool filled);

// Cuts the rectangle to the region; flags[0] left, [1] right, [2] top,
// [3] bottom were cut. Wholly outside leaves a width or height <= 0.
void ClipRectToRegion(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t rx, int32_t ry, int32_t rw, int32_t rh,
                      int32_t flags[4]);

// The one-pixel outline of a box without its clipped sides; translucent
// sides never blend a pixel twice. With `fill` set, colour sides go through
// it instead of the bitmap (the window of a display).
using RectFiller = void (*)(void* context, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// clipped holds the four clipped flags (left, right, top, bottom); a set
// flag leaves that side out.
struct BoxOutlineRequest {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t x = 0, y = 0;
    int32_t w = 0, h = 0;
    const int32_t* clipped = nullptr;
    uint32_t colour = 0;
    uint32_t transparency = 0;
    uint8_t alphaValue = 0;
    uint32_t maskMode = 0;
    RectFiller fill = nullptr;
    void* fillContext = nullptr;
};
void ClippedBoxOutline(const BoxOutlineRequest& request);

// Moves EDGE, SHADOW, a wide outline and the colour's transparency of a
// style copy into the layer style.
void ConvertStyleToLayerStyle(DrawStyle* copy, layers::LayerStyle* style, uint32_t* colour);

}  // namespace tb::draw
