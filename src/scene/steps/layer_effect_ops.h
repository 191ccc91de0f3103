// The layer commands that change layers of the current background picture
// in place outside a style edit: a shadow or border switched and set
// directly (with the area it covered and covers refreshed at once), the
// removal of chosen layers, and the freeing of all layers.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/layer.h"

namespace tb::layers {

// SetLayerShadow and SetLayerBorder: the values are checked first (a
// shadow needs a size of 0 or more, a radius of 1 or more and a positive
// sigma; a border a size of 1 or more; ERR_WRONGUSAGE, even when switching
// off), then the position; nothing to do when switching off what is off.
[[nodiscard]] ErrorCode SetLayerShadowAt(int32_t position, const ShadowSpec& shadow);
[[nodiscard]] ErrorCode SetLayerBorderAt(int32_t position, const BorderSpec& border);

// RemoveLayer: the layer or the group's members the reference names (at
// most 256, else ERR_INTERNAL), refreshed at once unless the output is the
// picture. The layer check comes first, then the reference's errors; a
// layer an asynchronous drawing object draws gives ERR_REMADLAYER. Nothing
// is removed on error.
[[nodiscard]] ErrorCode RemoveSelectedLayers(const LayerRef& ref);

// FreeLayers: ERR_REMADLAYER while an asynchronous drawing object draws a
// layer; keep leaves the picture as the layers show it (ERR_WRONGUSAGE for
// a selected picture that no display shows).
[[nodiscard]] ErrorCode FreeLayersOfPicture(bool keep);

}  // namespace tb::layers
