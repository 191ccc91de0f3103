// The clip region record: a rectangle on a background picture, optionally
// shaped by a mask, to which drawing is confined. The list of the script's
// regions and everything that acts on the current display with them live in
// scene/drawing/clip_region.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "gfx/coords.h"
#include "kernel/object_registry.h"

namespace tb::display {

using gfx::BitmapHandle;
using gfx::RegionRect;

struct ClipRegion {
    kernel::ObjectHeader header;  // type 35
    int32_t x = 0, y = 0;         // on the background picture
    int32_t width = 0, height = 0;
    BitmapHandle* mask = nullptr;  // owned; pixel (0,0) lies at (x, y)
    uint32_t maskBytesPerRow = 0;
    int32_t orphaned = 0;
    int32_t locked = 0;
    int32_t isPrivate = 0;  // a layer's transformed copy, in no list

    ClipRegion* Next() const { return reinterpret_cast<ClipRegion*>(header.next); }
    RegionRect Rect() const { return {x, y, width, height}; }
};

// Lookup flags.
inline constexpr uint32_t CLIPFIND_MODIFY = 1;
inline constexpr uint32_t CLIPFIND_ORPHANED = 2;
inline constexpr uint32_t CLIPFIND_NODETACH = 4;

// Region types of CreateClipRegion.
inline constexpr int32_t kClipBox = 14;
inline constexpr int32_t kClipShape = 28;

// Frees a private copy made for a layer (nullptr: nothing).
inline void FreePrivateClipRegion(ClipRegion* region) {
    if (!region) return;
    if (region->mask) gfx::FreeMask(region->mask);
    delete region;
}

}  // namespace tb::display
