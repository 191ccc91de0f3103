// The moves of layers: a layer's move target, which places the layer at each
// step, and the moves a transition effect hands over (an image or a layer).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/moves/move.h"

namespace tb::layers {

// Places a layer at each step. The lock, when given, is the moved object's
// use counter, raised for as long as the target lives.
class LayerMoveTarget : public MoveTarget {
public:
    LayerMoveTarget(tbLayer* layer, int32_t* lock);
    ~LayerMoveTarget() override;
    LayerMoveTarget(const LayerMoveTarget&) = delete;
    LayerMoveTarget& operator=(const LayerMoveTarget&) = delete;
    ErrorCode Show(int32_t x, int32_t y, int32_t frame) override;
    void* Layer() override { return layer_; }
    void LayerReplaced(void* oldLayer, void* newLayer) override;

private:
    tbLayer* layer_;
    int32_t* lock_;
};

// A move handed over by a transition effect: an image given as planes,
// drawn over a snapshot of the current display, or a layer moved as a
// whole. Nothing is looked up or locked; the coordinates may be special
// positions (LEFTOUT and its kin place a start just outside an edge),
// resolved against the moved area (and the layer's anchor).
struct TransitionMoveRequest {
    tbLayer* layer = nullptr;  // moved as a whole when set; the planes are not used then
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;  // the moved area
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t speed = kNormalSpeed;  // a script speed
    int32_t fx = MOVEFX_NONE;
    uint32_t blitFlags = 0;  // added to each step's safe blit (the image only)
};
// Fills the record for the request instead of running it: the caller steps
// it with MoveStep, one move step per step of its own, and ends it with
// FinishMove. A start equal to the end starts 10 pixels left of and above
// it. ERR_WRONGUSAGE for a speed the moves refuse or without a display,
// ERR_BITMAP when the snapshot buffers cannot be made.
ErrorCode StartTransitionMove(MoveRecord* record, const TransitionMoveRequest& request);

}  // namespace tb::layers
