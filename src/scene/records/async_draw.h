// Asynchronous drawing objects: a transition, a move or an anim playback that
// the script draws frame by frame. The node holds the callbacks of the engine
// that made it (kind ADF_FX, ADF_MOVEOBJECT or ADF_ANIM); the engine keeps all
// its state in its own user data. The object belongs to the display that was
// current when it was made.
//
// Query events (first argument of the query callback) have one meaning each:
//   0 ADQ_LAYERREPLACED  data = the layer that was replaced by a new one
//   1 ADQ_LAYERREMOVED   data = the layer that is being removed
//   2 ADQ_NUMFRAMES      result = number of frames
//   3 ADQ_CURFRAME       result = number of the frame shown now
//   4 ADQ_DRAWFRAME      data = int32_t* frame; draw it now; result 0 or ERR_
//   5 ADQ_PRESENT        present what was drawn (outside layers mode)
//   6 ADQ_GETLAYER       data = void**: store the layer drawn into, or leave 0
//   7 ADQ_GETTARGET      data = void**: store the object an ADF_FX draws into
//   8 ADQ_LAYERSMODE     data = 1 just before a step in layers mode, 0 after
//
// Main thread only; callbacks run synchronously inside the calls below.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::display {

enum AsyncDrawKind : int32_t {
    ADF_FX = 0,
    ADF_MOVEOBJECT = 1,
    ADF_ANIM = 2,
};

enum AsyncDrawEvent : int32_t {
    ADQ_LAYERREPLACED = 0,
    ADQ_LAYERREMOVED = 1,
    ADQ_NUMFRAMES = 2,
    ADQ_CURFRAME = 3,
    ADQ_DRAWFRAME = 4,
    ADQ_PRESENT = 5,
    ADQ_GETLAYER = 6,
    ADQ_GETTARGET = 7,
    ADQ_LAYERSMODE = 8,
};

// Draws the next frame; sets *done when that was the last one. 0 or ERR_.
using AsyncStepFn = ErrorCode (*)(void* userData, int32_t* done);
// Brings the work to its end state at once.
using AsyncFinishFn = void (*)(void* userData, int32_t a, int32_t b);
// Releases the user data: value 1 when a step finished the object, the done
// flag when FinishAsyncDraw ended it, 0 when cancelled or freed otherwise.
using AsyncFreeFn = void (*)(void* userData, int32_t value);
using AsyncQueryFn = intptr_t (*)(int32_t event, uintptr_t data, void* userData);

struct AsyncDraw {
    kernel::ObjectHeader header;  // type 37, always numbered automatically
    void* display = nullptr;
    int32_t kind = ADF_FX;
    int32_t done = 0;
    AsyncStepFn step = nullptr;
    AsyncFinishFn finish = nullptr;
    AsyncFreeFn freeData = nullptr;
    AsyncQueryFn query = nullptr;
    void* userData = nullptr;

    AsyncDraw* Next() const { return reinterpret_cast<AsyncDraw*>(header.next); }
};

AsyncDraw* FirstAsyncDraw();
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
bool DisplayHasAsyncDraws(const void* display);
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
