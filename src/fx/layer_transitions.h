// ShowLayerFX, HideLayerFX and RemoveLayerFX past their arguments: a layer
// shown as a background picture would be ("bgpicemu"), the hiding of the
// layer for the two others, then the run.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "fx/fx_context.h"
#include "kernel/object_registry.h"

namespace tb::fx {

struct LayerTransitionOptions {
    bool bgpicEmu = false;        // ShowLayerFX only
    bool pictureGiven = false;
    kernel::ObjectID picture;     // the picture the layer is shown as
};
// EmulateBGPic's errors, then RunTransition's.
[[nodiscard]] ErrorCode RunLayerTransition(FXContext* ctx, const LayerTransitionOptions& options, void** handle);

}  // namespace tb::fx
