// The layer commands that name, find and list layers of the current
// background picture.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::layers {

struct tbLayer;

// The layer at a position of the current picture, after the layer output
// check; ERR_LAYERRANGE when there is none.
[[nodiscard]] ErrorCode LayerAtPosition(int32_t position, tbLayer** out);

// SetLayerName: position < 1 names the top layer; an empty name removes the
// name. A refused name (another layer has it) leaves the layer as it was.
[[nodiscard]] ErrorCode RenameLayer(int32_t position, const char* name);

// LayerExists.
[[nodiscard]] ErrorCode LayerNameExists(const char* name, bool* exists);

// GetLayerAtPos: the topmost shown layer at the display point (scaled to the
// picture while the display scales its layers): its position (0: none) and
// name.
struct LayerHit {
    int32_t position = 0;
    std::string name;
};
[[nodiscard]] ErrorCode LayerAtPoint(int32_t x, int32_t y, LayerHit* hit);

// DumpLayers: the layer list printed on the console, each layer with the
// placement of its original (0), current (1) or shown (2) frame.
[[nodiscard]] ErrorCode DumpLayerList(int32_t selector);

}  // namespace tb::layers
