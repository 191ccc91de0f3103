// Path images: a path's command stream drawn by its vector engine with a
// draw style and a colour into a colour bitmap and an alpha plane, with the
// style's edge and shadow through the shape compositor. Where the image
// goes (the current output, a layer) is the caller's business.
//
// Geometry: the image of an untransformed path covers the pixels from
// floor(smallest x) to ceil(largest x) of its extents (likewise in y); a
// 10 x 10 box from (0, 0) gives a 10 x 10 image, one from (0.5, 0.5) an
// 11 x 11 image whose first 10 x 10 pixels it covers whole (the built-in
// engine moves the outline's box to the image's top-left corner). A matrix turns the path about its anchor point inside that
// untransformed box. Engines that are not extended are placed by the rules
// at the top of vector_engine.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "draw/renderer.h"
#include "draw/style.h"
#include "draw/vector/vector_engine.h"
#include "gfx/bitmap.h"

namespace tb::draw::vector {

struct PathJob {
    VectorEngine* engine = nullptr;  // null: the built-in engine
    const uint8_t* stream = nullptr;
    size_t size = 0;
    VectorStyle vector;  // antiAlias is taken from the draw style
    DrawStyle style;
    uint32_t colour = 0;  // 0xTTRRGGBB, TT a transparency
    double matrix[4] = {1.0, 0.0, 0.0, 1.0};
    double anchorX = 0.0, anchorY = 0.0;
    // Where the path's origin lands in the output (engines that are not
    // extended place the image at the truncated sum of it and the extents).
    int32_t originX = 0, originY = 0;
};

// Positions relative to the path's origin (the point the path is drawn at).
struct PathLayout {
    // The untransformed image of the main pass: where it starts, its size.
    int32_t boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    // The image (transformed, with edge and shadow): top-left and size.
    int32_t imageX = 0, imageY = 0, width = 0, height = 0;
};

struct PathImage {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    PathLayout layout;
    void Free();
};

// The untransformed box alone. ERR_EMPTYPATH for a path without records or
// whose image would be empty.
ErrorCode LayoutPathBox(const PathJob& job, PathLayout* out);
// The whole layout. Errors as LayoutPathBox, ERR_BITMAP for an image
// beyond the largest size.
ErrorCode LayoutPath(const PathJob& job, PathLayout* out);
// Draws the image. 0, ERR_EMPTYPATH, ERR_DRAWPATH (the engine failed),
// ERR_BITMAP, ERR_ALLOCALPHA, ERR_MEM or the texture's error; nothing is
// kept on failure.
ErrorCode RenderPathImage(const PathJob& job, const TextureFiller& texture, PathImage* out);

}  // namespace tb::draw::vector
