// The transition commands' steps around the driver: runs repeated while a
// display resize asks for them again, the checks that depend on the
// display and its layers, the layer an undo names, and the blank picture a
// clearing transition shows.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "fx/fx_context.h"
#include "kernel/object_registry.h"

namespace tb::fx {

// Runs the driver until no resize asks for the run again; *handle is the
// drawing object of an asynchronous run, else null.
[[nodiscard]] ErrorCode RunTransition(FXContext* ctx, void** handle);

// A layer transition that shows the layer as a background picture would
// ("bgpicemu"): ERR_MISSINGPARAMTR without the picture, its lookup errors.
[[nodiscard]] ErrorCode EmulateBGPic(FXContext* ctx, const kernel::ObjectID* picture);

// DisplayBGPicPartFX: ERR_WRONGUSAGE for a layer run without layers on or
// an empty part; then the run.
[[nodiscard]] ErrorCode RunBGPicPartTransition(FXContext* ctx, void** handle);

// ERR_NOLAYERS unless the current display has layers on.
[[nodiscard]] ErrorCode RequireLayersOn();

// UndoFX: the undoLevel-th layer from the top of the undo type made from
// the object id; ERR_FINDARRAY when there is none. Then the run.
[[nodiscard]] ErrorCode RunUndoTransition(FXContext* ctx, const kernel::ObjectID& id, void** handle);

// ClearScreen: a blank picture of the current display's size in the colour,
// under a handle nobody was given; ERR_FINDDISPLAY without a display or
// picture. FreeClearPicture frees it after the run.
[[nodiscard]] ErrorCode MakeClearPicture(uint32_t colour, kernel::ObjectID* picture);
void FreeClearPicture(const kernel::ObjectID& picture);

}  // namespace tb::fx
