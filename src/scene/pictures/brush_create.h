// Making brushes: from scratch, from the planes of other objects, as a
// border or drop shadow of a brush.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::image {

using kernel::ObjectID;
struct BrushNode;

// The core of CreateBrush and RGBArrayToBrush: a width x height brush filled
// with the colour (unless noFill), with a mask (all visible, or all invisible
// when clear) or an alpha channel (255, or 0 when clear) when asked. A
// hardware request makes a video bitmap of the display adapter when it
// offers them. Nothing is left behind on error.
ErrorCode MakeBrush(ObjectID* id, int32_t width, int32_t height, uint32_t colour, int32_t mask, int32_t alpha,
                    int32_t clear, int32_t noFill, int32_t hardware, display::DisplayRecord* display);

// The planes of an object that ConvertToBrush and GetBrushLink copy into a
// brush. `fresh` set: the caller frees the planes.
struct BrushSourcePlanes {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    uint32_t transparentColor = 0xFFFFFFFFu;
    int32_t fresh = 0;
};
// Adds a brush holding a copy of the width x height rectangle at (sx, sy) of
// the planes, with their key colour; fresh planes are freed in every case.
// ERR_BITMAP for empty planes, an error of the copy, ERR_MEM.
ErrorCode AddBrushFromPlanes(ObjectID* id, const BrushSourcePlanes& planes, int32_t sx, int32_t sy);

// A brush the size of the source grown by size on every side, filled with
// the colour's RGB, its alpha channel the source's shape (its mask or alpha
// channel, opaque when it has neither) blurred with sigma; a shadow always
// gets an alpha channel, a border only when the source has a shape. The
// colour's top byte is the transparency. ERR_BITMAP, ERR_MEM.
ErrorCode MakeBorderBrush(ObjectID* id, const BrushNode& source, uint32_t colour, double size, double sigma,
                          bool shadow);

}  // namespace tb::image
