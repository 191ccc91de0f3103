// The transition commands' options read into values before anything runs:
// the option table given as the last argument, or the effect, speed and
// parameter numbers (and a command's further numbers) in its place. Each
// key is absent, a value, or the error reading it gave; the engine takes
// them in the order the command always read them, so the first error a
// script sees stays where it was.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "fx/fx_context.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::fx {

template <class T>
using FXKey = layers::TagField<T>;

struct TransitionKeys {
    bool table = false;  // the options came as a table
    // The table's keys.
    FXKey<int32_t> type, speed, parameter, undoLevel, dx, dy, layers;
    FXKey<int32_t> forceRealtimeLayers, async, noBorderFade;
    FXKey<int32_t> x, y;        // where a picture goes (DisplayTransitionFX)
    FXKey<int32_t> bgpicEmu;    // ShowLayerFX: show the layer as a picture would
    FXKey<kernel::ObjectID> bgpic;
    // Without a table: effect, speed, parameter, then the command's own
    // numbers (DisplayBGPicPartFX: x, y, layers; UndoFX: the undo level).
    // Absent ones keep their defaults.
    FXKey<int32_t> numbers[6];
};

// The command a transition runs for; the context holds what the command
// read before its options (kind, id, position, part, undo type).
enum class TransitionCommand : uint8_t { kObject, kPicture, kClear, kBGPicPart, kUndo, kLayer };

struct TransitionRequest {
    TransitionCommand command = TransitionCommand::kObject;
    FXContext* ctx = nullptr;
    const TransitionKeys* keys = nullptr;
    uint32_t clearColour = 0;   // kClear: the blank picture's colour
    kernel::ObjectID undoId;    // kUndo: the object whose layer goes
};

// Makes ClearScreen's blank picture first (ERR_FINDDISPLAY without a
// display), takes the options (a key's read error is copied to *readError,
// its error arguments set again), checks them against the command and runs
// the transition. *handle: the drawing object of an asynchronous run.
[[nodiscard]] ErrorCode RunTransitionCommand(const TransitionRequest& request, void** handle,
                                             layers::TagReadError* readError);

}  // namespace tb::fx
