// Pixel collision of two objects on a background picture. Each object is a
// rectangle with optional planes: a 1-bit mask (most significant bit first)
// and an 8-bit alpha channel whose pixel (srcX, srcY) lies at the
// rectangle's top-left corner, and an optional clip region in picture
// coordinates (it counts only when it is shaped by a mask).
//
// An object is opaque at a pixel where its mask bit is set (or it has no
// mask) and its alpha byte is non-zero (or it has no alpha channel), and
// where its shaped clip region lets the pixel through. Two objects collide
// when one pixel of their overlap is opaque for both.
//
// Pure: no global state, callable from any thread on planes nobody writes.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace tb::display {
struct ClipRegion;
}

namespace tb::layers {

struct CollisionShape {
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t srcX = 0, srcY = 0;
    const display::ClipRegion* clip = nullptr;
};

// Rectangles given as x, y, w, h overlap (edges that only touch do not).
bool CollisionRectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                           int32_t h2);
// 1 when the objects collide, else 0.
int32_t TestPixelCollision(const CollisionShape& a, const CollisionShape& b);

}  // namespace tb::layers
