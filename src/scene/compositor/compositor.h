// The compositor: a changed rectangle of a background picture is recomposed
// from the picture, every visible layer (shadow, border, filters,
// transparency, clip region) and the on-screen sprites into a destination
// bitmap, then presented. Refreshes happen at once or are collected in a
// RefreshList and flushed later.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/records/display.h"
#include "gfx/bitmap.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layers/layer.h"

namespace tb::display {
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

void RedrawRect(display::DisplayRecord* display, image::BGPicNode* bgpic, gfx::BitmapHandle* dst,
                int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags);
// How many rectangles were composed up to their sprites since start (a
// statistic: lets a caller see whether an update composed the picture).
uint64_t CompositionCount();
// Presents a rectangle of the display's composeBitmap on its output.
void PresentComposedRect(display::DisplayRecord* display, int32_t x, int32_t y, int32_t w,
                         int32_t h);
// The whole picture composed into composeBitmap without sprites, kept as
// the display's picture, and presented.
void ComposeIntoScreen(display::DisplayRecord* display, image::BGPicNode* bgpic);
// Recomposes a rectangle of the current display and presents it.
void RefreshDisplayRect(int32_t x, int32_t y, int32_t w, int32_t h);
// One image drawn into a destination: the w x h rectangle at (sx, sy) of
// the source (srcW x srcH) goes to (dx, dy) of the destination (dstW x
// dstH), through the source's alpha channel or else its mask (both
// addressed like the source; null for none) and a clip region (null for
// none).
struct ImageDraw {
    gfx::BitmapHandle* src = nullptr;
    int32_t sx = 0, sy = 0;
    int32_t srcW = 0, srcH = 0;
    gfx::BitmapHandle* dst = nullptr;
    int32_t dx = 0, dy = 0;
    int32_t dstW = 0, dstH = 0;
    int32_t w = 0, h = 0;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    const display::ClipRegion* clip = nullptr;
};
// Draws one image at a transparency (0 opaque .. 255 invisible).
void CompositeLayerImage(const ImageDraw& draw, int32_t transparency);
// The compositor's sprite pass: draws the picture's on-screen sprites that
// meet the rectangle into dst (picture pixels).
void DrawOnScreenSprites(image::BGPicNode* bgpic, gfx::BitmapHandle* dst, int32_t x, int32_t y, int32_t w, int32_t h);
// The general clipped draw of an image (the blit the compositor builds on).
void DrawImageThrough(const ImageDraw& draw);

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
// Layers above that meet it only beyond the picture's edges (where nothing
// is drawn) may be left out when the picture has many layers.
int32_t IsLayerUncovered(image::BGPicNode* bgpic, tbLayer* layer);
// True while a transition runs on some layer of the picture.
bool TransitionRunning(image::BGPicNode* bgpic);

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
