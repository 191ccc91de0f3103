/*
 * Joins layers to the move engine: StartTransitionMove resolves the speed and both end points,
 * fills the record's path and target, and passes the record to StartMove. A request with a layer
 * gets a LayerMoveTarget, whose Show places the layer through PlaceLayer; a request with planes
 * gets a SnapshotMoveTarget set up for the current display.
 */
#include "scene/layering/layer_moves.h"

#include "common/numbers.h"
#include "gfx/coords.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::layers {

LayerMoveTarget::LayerMoveTarget(tbLayer* layer, int32_t* lock) : layer_(layer), lock_(lock) {
    // The destructor takes this count back, so the counter must outlive the target.
    if (lock_) ++*lock_;
}

LayerMoveTarget::~LayerMoveTarget() {
    if (lock_) --*lock_;
}

ErrorCode LayerMoveTarget::Show(int32_t x, int32_t y, int32_t) {
    if (layer_) PlaceLayer(layer_, nullptr, x, y, 0, 0, nullptr);
    return ERR_NONE;
}

void LayerMoveTarget::LayerReplaced(void* oldLayer, void* newLayer) {
    // Show passes layer_ to PlaceLayer, so a move has to follow its layer to the new record;
    // replacements of other layers are ignored.
    if (oldLayer == layer_) layer_ = static_cast<tbLayer*>(newLayer);
}

ErrorCode StartTransitionMove(MoveRecord* r, const TransitionMoveRequest& q) {
    int32_t speed = 0;
    if (ErrorCode err = ResolveMoveSpeed(q.speed, &speed)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // A layer's positions are those of its anchor point, as in its own moves.
    const double anchorX = q.layer ? q.layer->anchorX : 0.0, anchorY = q.layer ? q.layer->anchorY : 0.0;
    int32_t x1 = gfx::ResolveX(q.x1, q.width, 0, anchorX), y1 = gfx::ResolveY(q.y1, q.height, 0, anchorY);
    const int32_t x2 = gfx::ResolveX(q.x2, q.width, 0, anchorX), y2 = gfx::ResolveY(q.y2, q.height, 0, anchorY);
    // Compared after resolving, so two special positions that meet count as equal too: an end at
    // (50, 80) then starts at (40, 70). Subtracting in double and saturating keeps an end near the
    // int32 minimum from wrapping.
    if (x1 == x2 && y1 == y2) {
        x1 = ToInt32Saturating(double(x2) - 10);
        y1 = ToInt32Saturating(double(y2) - 10);
    }
    InitMovePath(&r->path, x1, y1, x2, y2, speed, q.fx, q.width, q.height, d->bgpic ? d->bgpic->shownHeight : 0);
    if (q.layer) {
        r->target = std::make_unique<LayerMoveTarget>(q.layer, nullptr);
    } else {
        SnapshotMoveTarget::Setup setup = DisplaySnapshotSetup(d, q.blitFlags);
        setup.width = q.width;
        setup.height = q.height;
        setup.startX = x1;
        setup.startY = y1;
        setup.planes = [bitmap = q.bitmap, mask = q.mask, alpha = q.alpha](int32_t) {
            return SnapshotMoveTarget::Planes{bitmap, mask, alpha};
        };
        auto target = std::make_unique<SnapshotMoveTarget>(std::move(setup));
        // The record takes the target after Begin succeeds; on failure r->target is unchanged,
        // although the path is already filled.
        if (ErrorCode err = target->Begin()) return err;
        r->target = std::move(target);
    }
    return StartMove(r, x1, y1);
}

}  // namespace tb::layers
