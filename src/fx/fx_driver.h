// The transition driver: checks that the display can show a transition,
// resolves a random effect, prepares the object and the images the effect
// needs, and runs the effect's step routine frame by frame or hands it to
// an asynchronous drawing object, with the callbacks that object calls.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "fx/fx_context.h"

namespace tb::fx {

// Set while a synchronous transition of a background picture runs.
bool BGPicFXRunning();

// Runs one transition. The caller keeps its record; the driver works on a
// copy and may set `restart` on the caller's record (a display resize
// stopped a synchronous run: run the command again). For an asynchronous
// run *asyncHandle gets the handle of the new drawing object (the caller
// pushes it); it stays null otherwise. 0 or an ERR_ code.
ErrorCode RunTransitionFX(FXContext* caller, void** asyncHandle);

// The synchronous run after phase 0: pump events, step, wait for the next
// frame, until the step routine reports its last step (then FinishFX), the
// pump asks to stop, the output size changes, or a step fails (its error is
// returned). caller may be null.
ErrorCode RunFXLoop(FXContext* ctx, FXContext* caller);

// Brings a layer-mode run to a step: stateless effects draw the frame, the
// others recompose or replay. 0 or the step routine's error.
ErrorCode SeekFX(FXContext* ctx, int32_t step, int32_t force);

// The callbacks of an asynchronous run (user data: the run's context).
[[nodiscard]] ErrorCode AsyncFXStep(void* ctx, int32_t* done);
void FinishFX(void* ctx, int32_t completed, int32_t);
void FreeFX(void* ctx, int32_t completed);
intptr_t QueryFX(int32_t event, uintptr_t data, void* ctx);

}  // namespace tb::fx
