// Drawing a finished image straight onto the current output, as shapes,
// paths and text do with layers off (or as a plain new top layer): the
// layer style applied to the image first, then a safe blit into the output
// bitmap within the output picture's clip region, with the dirty rectangle
// of a software double buffer and of the background picture's last layer.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/records/display.h"
#include "gfx/bitmap.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/frame_records.h"

namespace tb::drawn {

// Whether drawing goes into a selected brush, mask or alpha channel.
bool IsOffscreenOutput(const display::DisplayRecord* display);
// Before drawing into a selected brush, mask or alpha channel: its picture
// is prepared once.
[[nodiscard]] ErrorCode PrepareOffscreenOutput(const display::DisplayRecord* display);

struct DirectImage {
    display::DisplayRecord* display = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;   // may be null
    gfx::BitmapHandle* alpha = nullptr;  // may be null
    int32_t left = 0, top = 0, width = 0, height = 0;
    const layers::LayerStyle* style = nullptr;  // null: drawn as it is
};

void DrawImageDirect(const DirectImage& image);

// After a drawing was added as a new layer: a plain top layer (no style, not
// placed at a position) is also drawn straight away, from the top layer's
// own frame, at left, top.
void DrawNewTopLayerDirect(display::DisplayRecord* display, int32_t left, int32_t top, int32_t width,
                           int32_t height);

// A drawing rendered again into the frame of a layer being rebuilt: its
// planes, and its place and anchor point moved back by the anchor offset.
struct RebuiltFrame {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t anchorX = 0, anchorY = 0;  // the drawing's anchor point
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t anchorOffsetX = 0, anchorOffsetY = 0;
};
void FillRebuiltFrame(layers::LayerFrame* frame, const RebuiltFrame& image);

}  // namespace tb::drawn
