// Asynchronous drawing objects (the record and list are in
// scene/records/async_draw_list.h): made by the engine that draws them, stepped
// and ended by the script, marked dirty in layers mode.
//
// Main thread only; callbacks run synchronously inside the calls below.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/async_draw_list.h"

namespace tb::display {

// Registers the list with the object registry (library opener). ERR_MEM.
ErrorCode RegisterAsyncDrawList();

// Appends a node bound to the current display; *handle gets its automatic
// handle when given. ERR_MEM.
ErrorCode AddAsyncDraw(int32_t kind, AsyncStepFn step, AsyncFinishFn finish, AsyncFreeFn freeData,
                       AsyncQueryFn query, void* userData, void** handle);
// ERR_FINDARRAY for a handle no longer in the list, else ERR_FINDASYNCDRAW
// with the number as error argument.
ErrorCode FindAsyncDraw(const kernel::ObjectID* id, AsyncDraw** out);
ErrorCode RemoveAsyncDraw(const kernel::ObjectID* id, int32_t value);
void FreeAsyncDraws();
void* GetAsyncFXTarget();
// Hands an event to the query callback of every object.
void BroadcastAsyncDrawEvent(int32_t event, uintptr_t data);
bool IsAsyncDrawLayer(const void* layer);
ErrorCode StepAsyncDraw(AsyncDraw* node, int32_t finish);
// The answer of the query callback to event 2 or 3, -1 without a callback.
intptr_t QueryAsyncDrawCount(AsyncDraw* node, int32_t event);

// Draws the next frame, or ends the object when its last frame was drawn
// (*finished 1 then, else 0). Errors of the step callback.
ErrorCode AdvanceAsyncDraw(AsyncDraw* node, int32_t* finished);
// Layers mode: shows the frame (negative as 0: the next step; past the last
// one or 0 after the last one: ends the object), *finished 1 when the object
// ended or the frame shown is the last. ERR_ANIMFRAME past the last frame
// while not done; errors of the step and draw callbacks.
ErrorCode ShowAsyncDrawFrame(AsyncDraw* node, int32_t frame, int32_t* finished);
// Brings the work to its end state and frees the object.
void FinishAsyncDraw(AsyncDraw* node);
// Frees the object where the work stands.
void CancelAsyncDraw(AsyncDraw* node);

}  // namespace tb::display
