// Dirty rectangles and the rectangle arithmetic of the layer commands.
//
// A RefreshList holds inclusive rectangles in picture coordinates; a list
// whose count equals its capacity (also one with no array at all) stands for
// "everything is dirty". An entry whose x1 is kMergedAway was merged into
// another one and is skipped.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/records/display.h"

namespace tb::display {
struct ClipRegion;
}

namespace tb::layers {

using display::DirtyRect;
using display::RefreshList;

inline constexpr int32_t kMergedAway = 100000;
// Entries added at a time when a list grows, and the size of the shared list.
inline constexpr int32_t kRefreshListStep = 1024;
// The far corner of the entry that stands for the whole picture once a full
// list grows (kept below kMergedAway so that merging still works).
inline constexpr int32_t kWholePicture = 99998;

// Appends {x, y, x + w - 1, y + h - 1}. A full list drops the rectangle
// (grow 0) or grows by kRefreshListStep entries (grow 1). A full list stands
// for the whole picture, so growing it first adds an entry that covers
// everything: "everything dirty" survives the growth. When the array cannot
// grow the rectangle is dropped and the list stays full.
void AddRefreshRect(RefreshList* list, int32_t x, int32_t y, int32_t w, int32_t h, int32_t grow);
// Marks the list full (everything dirty).
inline void MarkRefreshListFull(RefreshList* list) { list->count = list->capacity; }
inline bool IsRefreshListFull(const RefreshList* list) { return list->count >= list->capacity; }
// One pass over all ordered pairs merging entries that overlap or touch.
void MergeDirtyRects(RefreshList* list);
// The shared list of the layer commands (room for kRefreshListStep entries);
// allocated on first use, freed by FreeSharedRefreshList.
RefreshList* SharedRefreshList();
void ResetSharedRefreshList();
void FreeSharedRefreshList();

// Grows the first rectangle to the bounding box of both.
void UnionRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
// Inclusive corners (x1, y1)-(x2, y2) and (x3, y3)-(x4, y4) share a pixel.
int32_t RectsOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);
// A rectangle by its top-left corner and size.
struct LayerRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
// The common part of two rectangles; callers test overlap first.
LayerRect IntersectRect(const LayerRect& a, const LayerRect& b);
// Rectangles given as x, y, w, h overlap (both non-empty).
bool RectsIntersect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
void ClipRectToBounds(int32_t width, int32_t height, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Cuts the rectangle to the region's bounding rectangle; (x2, y2) is a second
// coordinate pair that moves with the left and top edges. Null leaves all.
void ClipRectToRegionBounds(const display::ClipRegion* region, int32_t* x, int32_t* y, int32_t* x2, int32_t* y2,
                            int32_t* w, int32_t* h);
// Maps a rectangle by the scale factors, rounding to nearest; outputs may be null.
void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* ox, int32_t* oy, int32_t* ow, int32_t* oh,
               double fx, double fy);

}  // namespace tb::layers
