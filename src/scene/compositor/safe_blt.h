// The general blit: how every image command puts a picture on the current
// display or into a bitmap. On top of the blit primitives it clips to the
// active clip region (also to its shape), keeps on-screen sprites above the
// drawing, keeps the redirected output's mask and alpha planes in step,
// mirrors drawing into the composed bitmap of a scaled display and presents
// the result on the window (BltToDisplay, window_blit.h).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace tb::display {
struct DisplayRecord;
}
namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

using gfx::BitmapHandle;

struct ClipRegion;

enum SafeBltFlags : uint32_t {
    SBF_NOCLIP = 1,         // no clip region (sizes still clip), no clip shape
    SBF_NOSPRITES = 2,      // do not look for overlapping sprites
    SBF_SPRITEPATH = 4,     // draw first, then recompose; no destination and layers off: background bitmap
    SBF_RECOMPOSE = 8,      // no destination and layers on: recompose the rectangle and present it
    SBF_DESTONLY = 16,      // only the destination: no display, output planes or scaled twin
    SBF_NOPRESENT = 32,
    SBF_BACKGROUND = 64,    // no destination: draw into the display's background bitmap
    SBF_DOUBLEBUFFER = 128, // hand the call to BltToDisplay while the double-buffer word is set
};

// Composes background picture, layers and sprites of the rectangle into the
// display's composed bitmap: phase 0 all of it, 1 all but the sprites
// (before a draw under them), 2 the sprites alone (after it). Nothing
// without a display or picture.
void RedrawUnderSprites(display::DisplayRecord* display, int32_t x, int32_t y, int32_t w, int32_t h, int32_t phase);

// The placeholder display stands in while drawing into a bitmap before any
// display exists (library opener / close).
bool CreatePlaceholderDisplay();
void FreePlaceholderDisplay();

// An on-screen sprite of the picture drawing goes to (the selected output
// picture, else the display's own) overlaps the w x h rectangle at (x, y).
bool SpriteOverOutput(const display::DisplayRecord* display, int32_t x, int32_t y, int32_t w, int32_t h);

// One call of the general blit: w x h pixels from (sx, sy) of src (srcW x
// srcH) to (dx, dy) of dst (dstW x dstH), dst null meaning the current
// display; mask and alpha of the source go along; the clip region confines
// the drawing unless SBF_NOCLIP.
struct SafeBltRequest {
    BitmapHandle* src = nullptr;
    int32_t sx = 0, sy = 0;
    BitmapHandle* dst = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0, srcH = 0;
    int32_t dstW = 0, dstH = 0;
    uint32_t flags = 0;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    const ClipRegion* clipRegion = nullptr;
};

// The shared work plane of the general blit (grown on demand, never shrunk).
// nullptr when it cannot be made that large.
uint8_t* EnsureBlitWorkPlane(size_t bytes);
size_t BlitWorkPlaneSize();
void FreeBlitWorkPlane();

// Errors of the primitives are not reported.
void SafeBlt(const SafeBltRequest& request);
// The bitmap SafeBlt({src, 0, 0, nullptr, dx, dy, w, h, w, h, dstW, dstH,
// flags, nullptr, nullptr, clipRegion}) would copy src into, when copying it
// there and presenting the rectangle with UpdateDisplayRect(bitmap, dx, dy,
// display, dx, dy, w, h, 1) is all that call would do; null otherwise
// (a clip region, sprites over the rectangle, output planes, a scaled or
// double-buffered display, a rectangle SafeBlt would clip). Lets a caller
// draw into that bitmap itself instead of copying a finished picture.
BitmapHandle* PlainBltTarget(uint32_t flags, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t dstW,
                             int32_t dstH, const ClipRegion* clipRegion);
void UpdateDisplayRect(BitmapHandle* bitmap, int32_t sx, int32_t sy, display::DisplayRecord* display, int32_t dx,
                       int32_t dy, int32_t w, int32_t h, uint32_t flags);

}  // namespace tb::display
