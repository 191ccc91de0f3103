// The compositor: a changed rectangle of a background picture is recomposed
// from the picture, every visible layer (shadow, border, filters,
// transparency, clip region) and the on-screen sprites into a destination
// bitmap, then presented. Refreshes happen at once or are collected in a
// RefreshList and flushed later.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "gfx/bitmap.h"
#include "layers/engine/dirty_rects.h"
#include "layers/layer.h"

namespace tb::gfx {
struct ClipRegion;
}

namespace tb::layers {

// RedrawRect flags.
enum RedrawFlags : uint32_t {
    REDRAW_NOSPRITES = 1,
    REDRAW_SPRITESONLY = 2,
    REDRAW_SCREENBACKGROUND = 4,
    REDRAW_SHOWNBACKGROUND = 8,
    REDRAW_OWNSIZE = 16,
};

// What the compositor needs of parts built elsewhere. Unset entries: the
// rectangle goes from composeBitmap to the display's output bitmap with a
// plain blit, and there are no on-screen sprites.
struct CompositorServices {
    // Presents a rectangle of the display's composeBitmap on its output.
    void (*present)(display::DisplayRecord* display, int32_t x, int32_t y, int32_t w,
                    int32_t h) = nullptr;
    // Presents a rectangle of an image straight in the display's window.
    void (*presentImage)(gfx::BitmapHandle* bitmap, int32_t sx, int32_t sy, display::DisplayRecord* display,
                         int32_t dx, int32_t dy, int32_t w, int32_t h) = nullptr;
    // Draws the picture's on-screen sprites that meet the rectangle.
    void (*drawSprites)(display::DisplayRecord* display, image::BGPicNode* bgpic,
                        gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h) = nullptr;
};
CompositorServices& GetCompositorServices();

void RedrawRect(display::DisplayRecord* display, image::BGPicNode* bgpic, gfx::BitmapHandle* dst,
                int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags);
// Presents a rectangle of the display's composeBitmap on its output.
void PresentComposedRect(display::DisplayRecord* display, int32_t x, int32_t y, int32_t w,
                         int32_t h);
// The whole picture composed into composeBitmap without sprites, kept as
// the display's picture, and presented.
void ComposeIntoScreen(display::DisplayRecord* display, image::BGPicNode* bgpic);
// Recomposes a rectangle of the current display and presents it.
void RefreshDisplayRect(int32_t x, int32_t y, int32_t w, int32_t h);
// Draws one image into the destination through its mask or alpha channel,
// at a transparency (0 opaque .. 255 invisible) and through a clip region.
void CompositeLayerImage(gfx::BitmapHandle* src, int32_t sx, int32_t sy, gfx::BitmapHandle* dst,
                         int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW,
                         int32_t dstH, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, int32_t transparency,
                         const gfx::ClipRegion* clip);
// The general clipped draw of an image through its mask, alpha channel and
// clip region (the blit the compositor builds on).
void DrawImageThrough(gfx::BitmapHandle* src, int32_t sx, int32_t sy, gfx::BitmapHandle* dst, int32_t dx, int32_t dy,
                      int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                      gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha, const gfx::ClipRegion* clip);

// By the current display's output: at once (display), into its refresh list
// (the shown picture selected), or nothing.
void MarkDirtyRect(int32_t x, int32_t y, int32_t w, int32_t h);
// Drawing straight into the display's picture: a rectangle covering the
// whole picture marks the display's list full; others are added (grow 0).
void AddDirtyRect(int32_t x, int32_t y, int32_t w, int32_t h);
void AddLayerDirtyRect(RefreshList* list, tbLayer* layer, LayerFrame* frame);
// Refreshes every entry not merged away; the owner resets the count. A full
// list refreshes the whole picture.
void FlushDirtyRects(RefreshList* list);
// Makes a changed layer visible: slow recomposes its bounds; fast presents
// its image directly when nothing covers it.
void RefreshLayer(tbLayer* layer, bool fast);
// 1 unless a visible layer above meets the layer's image rectangle with its
// image, border or shadow.
int32_t IsLayerUncovered(image::BGPicNode* bgpic, tbLayer* layer);

// For DoMove: when the layer's bounds (shown frame) meet the picture, store
// them as an entry's dirty area in inclusive corners; mark the entry handled
// in any case.
void StoreLayerMoveBounds(tbLayer* layer, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2,
                          int32_t* handled);

void GetLayerBounds(tbLayer* layer, LayerFrame* frame, int32_t* x, int32_t* y, int32_t* w,
                    int32_t* h);
void GetBorderRect(tbLayer* layer, LayerFrame* frame, int32_t* x, int32_t* y, int32_t* w,
                   int32_t* h);
void GetShadowRect(tbLayer* layer, LayerFrame* frame, int32_t* x, int32_t* y, int32_t* w,
                   int32_t* h);

}  // namespace tb::layers
