// Layers made with their own object: CreateLayer's layer of a new brush (or
// of a new anim when it has several frames) filled with a colour, and an
// anim layer whose frames are added or removed on its own copy of the anim.
// The objects made are hidden and live as long as a layer shows them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/layer.h"

namespace tb::anim {

struct FilledLayerRequest {
    int32_t x = 0, y = 0, width = 0, height = 0;  // the position may hold display tags
    uint32_t colour = 0;
    bool mask = false, alpha = false;  // with a mask or an alpha channel
    bool clear = false;                // the mask or alpha channel left clear
    int32_t frames = 0;                // more than 0: an anim layer of that many frames
};

// Adds the layer on top of the current picture. ERR_BITMAP for a size below
// 1, ERR_MEM when the frames together are more than a decoded picture may
// hold, ERR_ALLOCMASK, ERR_ALLOCALPHA, and the layer output's and the
// display's errors.
[[nodiscard]] ErrorCode CreateFilledLayer(const FilledLayerRequest& request);

// Adds (delta > 0) or removes frames of an anim layer's anim at insertAt
// (see ChangeAnimFrameCount); an anim that other layers or the script also
// show is copied first. The layer keeps the frame it shows, or shows the
// first one when that frame went. ERR_NOANMLAYER, ERR_ANIMDISK, and the
// lookup and frame-count errors.
[[nodiscard]] ErrorCode ChangeAnimLayerFrames(layers::tbLayer* layer, int32_t delta, int32_t insertAt);

}  // namespace tb::anim
