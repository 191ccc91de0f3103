// The playback commands of video layers: the layer at a position of the
// current picture, checked to be a video layer, then the video operation
// on it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "sound/audio_engine.h"

namespace tb::anim::videos {

enum class LayerVideoOp { kPlay, kStop, kPause, kResume, kSeek, kVolume };

struct LayerVideoRequest {
    LayerVideoOp op = LayerVideoOp::kPlay;
    int32_t position = 0;
    double value = 0.0;           // kSeek: the time in ms; kVolume: the volume
    sound::EngineSettings audio;  // kPlay: how the output is opened for the sound
};
// The layer lookup's errors, ERR_BADLAYERTYPE for another layer type, the
// operation's errors.
[[nodiscard]] ErrorCode RunLayerVideo(const LayerVideoRequest& request);

}  // namespace tb::anim::videos
