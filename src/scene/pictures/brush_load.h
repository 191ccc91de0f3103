// Brushes from image files (LoadBrush, also while the applet's objects are
// preloaded, with the graphics cache) and from the desktop (GrabDesktop).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct DisplayRecord;
}

namespace tb::image {

// What LoadBrush's option table (or its older number arguments) asks for.
struct LoadBrushOptions {
    static constexpr size_t kNameSize = 1024;
    int64_t key = -1;  // the key colour, -1 none
    int32_t loadAlpha = 0, loadTransparency = 0, globalAlpha = -1;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the part to keep; 0 sizes: to the edge
    int32_t hardware = 0, scaleWidth = 0, scaleHeight = 0, smooth = 0;
    int32_t scaled = 0;  // a scale size was asked for
    kernel::ObjectID display;
    char loader[kNameSize] = {}, adapter[kNameSize] = {};
    char cache[kNameSize] = {}, cachedLoad[kNameSize] = {};
    int32_t cacheAlpha = 0;
    int64_t pen = -1;
    uint32_t loadMode = 0;
};

// Loads the file as brush *id (an automatic id gets the node's address).
// While the applet's objects are preloaded the image is kept (and taken from
// or put into the graphics cache) and the bitmaps are made later; otherwise
// the brush gets its bitmaps now. Nothing is left behind on error.
ErrorCode LoadBrushFile(const char* file, const LoadBrushOptions& options, kernel::ObjectID* id);


}  // namespace tb::image
