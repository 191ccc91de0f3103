// The shape renderer: turns one shape (box, rounded box, circle, ellipse,
// arc, polygon) with a draw style, a colour and a transform into an image:
// a colour bitmap with a 1-bit mask (hard edges, opaque colours) or an alpha
// plane, holding the shadow, the edge and the shape. Where the image goes
// (the display, a selected brush, a layer) is the caller's business.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "draw/geometry.h"
#include "draw/style.h"
#include "gfx/bitmap.h"

namespace tb::draw {

// The largest image a shape or line is drawn into (8192 x 8192 pixels);
// larger ones are refused with ERR_BITMAP.
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

struct ShapeJob {
    ShapeDesc desc;
    int32_t lineBased = 0;  // 1: the polygon path; 0: the outline renderer (or a plain box)
    uint32_t colour = 0;    // 0xAARRGGBB, top byte a transparency
    DrawStyle style;        // already scaled and clamped
    Matrix2 matrix;
    double anchorX = 0.0, anchorY = 0.0;
};

// Where the image lies relative to the shape's box origin, its size, and
// where the shape itself is inside it.
struct ShapeLayout {
    int32_t offsetX = 0, offsetY = 0;
    int32_t width = 0, height = 0;
    int32_t shapeX = 0, shapeY = 0;
    bool edgeOn = false, shadowOn = false;
    int32_t edgeSize = 0, shadowSize = 0;
};

struct ShapeImage {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    ShapeLayout layout;
    void Free();
};

// Paints the style's texture into a rectangle of a bitmap; the matrix (or
// null) scales the texture when it is a pure scale. 0 or an error code.
using TextureFiller = std::function<ErrorCode(gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                                             const DrawStyle& style, const Matrix2* matrix)>;

// A plain box: a BOX without rounded corners drawn without the polygon path.
bool IsPlainBox(const ShapeJob& job);

// The layout alone (for a shape whose image is made later).
ShapeLayout LayoutShape(const ShapeJob& job);

// 0, ERR_BITMAP, ERR_ALLOCALPHA, ERR_ALLOCMASK, ERR_MEM or the texture's
// error; nothing is kept on failure.
ErrorCode RenderShapeImage(const ShapeJob& job, const TextureFiller& texture, ShapeImage* out);

// The composite layout helpers, exposed for tests.
namespace render_detail {
struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
}  // namespace render_detail

}  // namespace tb::draw
