/*
 * Turns a position into a layer, refuses layers of another type, and forwards the operation with
 * the layer but no video object, so that the called functions find the video through the layer.
 */
#include "anim/video/video_layer_ops.h"

#include "anim/video/video_objects.h"
#include "kernel/numbers.h"
#include "scene/layers/layer.h"
#include "scene/steps/layer_lookup_ops.h"

namespace tb::anim::videos {

ErrorCode RunLayerVideo(const LayerVideoRequest& r) {
    layers::tbLayer* layer = nullptr;
    if (ErrorCode err = layers::LayerAtPosition(r.position, &layer)) return err;
    if (layer->type != layers::LAYER_VIDEO) return ERR_BADLAYERTYPE;
    switch (r.op) {
        case LayerVideoOp::kPlay: {
            StartVideoRequest start;
            start.layer = layer;
            start.asLayer = true;
            start.audio = r.audio;
            return StartVideo(start);
        }
        // No detaching is asked for, so the video stays bound to its layer and a later kPlay finds
        // it there again.
        case LayerVideoOp::kStop: return StopVideoObject(nullptr, true, false, layer);
        case LayerVideoOp::kPause: return PauseVideoObject(nullptr, layer);
        case LayerVideoOp::kResume: return ResumeVideoObject(nullptr, layer);
        case LayerVideoOp::kSeek: return SeekVideoObject(nullptr, r.value, layer);
        case LayerVideoOp::kVolume: return SetVideoObjectVolume(nullptr, kernel::TruncateToInt32(r.value), layer);
    }
    return ERR_WRONGUSAGE;
}

}  // namespace tb::anim::videos
