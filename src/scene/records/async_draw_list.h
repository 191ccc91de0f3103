// Asynchronous drawing objects, the record and the list: a transition, a move or an anim playback that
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
// Making, stepping and ending the objects, which draws on the current
// display, is in scene/drawing/async_draw.h. Main thread only.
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
// The head of the list (the registry holds its address).
kernel::ObjectHeader** AsyncDrawList();
bool DisplayHasAsyncDraws(const void* display);

}  // namespace tb::display
