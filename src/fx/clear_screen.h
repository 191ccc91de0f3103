// ClearScreen as one engine step: the option table (or the positional
// speed and parameter) read beforehand into values, the blank picture made,
// the values applied in the order they are read, the run, and the picture
// freed whatever ended the command.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "fx/fx_context.h"
#include "scene/layers/display_tags.h"

namespace tb::fx {

// The keys of a transition's option table. A key whose reading failed keeps
// its error; the engine meets it when the key's turn comes.
struct FXOptionKeys {
    layers::TagField<int32_t> type, speed, parameter, undoLevel, dx, dy, layers;
    layers::TagField<int32_t> forceRealtimeLayers, async, noBorderFade;
};

struct ClearScreenRequest {
    int32_t effect = 0;
    uint32_t colour = 0;
    bool table = false;        // the options came as a table (else positional)
    FXOptionKeys keys;         // the table's keys
    // The positional form: the colour's slot read as an effect (it is
    // overridden by `effect`), then the speed and the parameter; absent
    // ones keep the defaults.
    layers::TagField<int32_t> positional[3];
};

// The table's keys into the context in their reading order: type, speed,
// parameter, undolevel, dx, dy, layers, forcerealtimelayers, async,
// noborderfade. The first key whose reading failed ends the walk with its
// error, in *failed; the keys before it are applied.
[[nodiscard]] ErrorCode ApplyFXOptionKeys(const FXOptionKeys& keys, FXContext* ctx, layers::TagReadError* failed);

// ERR_FINDDISPLAY without a display with a picture (before any option is
// looked at); then the options (an option read error in *failed),
// ERR_WRONGUSAGE for an asynchronous run, the run. The blank picture never
// outlives the command. *handle stays null (clearing never runs async).
[[nodiscard]] ErrorCode ClearScreen(const ClearScreenRequest& r, FXContext* ctx, void** handle,
                                    layers::TagReadError* failed);

}  // namespace tb::fx
