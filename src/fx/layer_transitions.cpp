/*
 * Sets up emulation for a shown layer when asked, marks any other kind as hiding, then starts the
 * run.
 */
#include "fx/layer_transitions.h"

#include "fx/transition_runs.h"

namespace tb::fx {

ErrorCode RunLayerTransition(FXContext* ctx, const LayerTransitionOptions& o, void** handle) {
    if (ctx->kind == FXK_LAYER && o.bgpicEmu)
        if (ErrorCode err = EmulateBGPic(ctx, o.pictureGiven ? &o.picture : nullptr)) return err;
    ctx->hide = ctx->kind != FXK_LAYER;
    return RunTransition(ctx, handle);
}

}  // namespace tb::fx
