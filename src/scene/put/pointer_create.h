// CreatePointer as one step, with its arguments read beforehand as values:
// an argument whose reading failed keeps its error, which comes when the
// step would have read it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::output {

struct CreatePointerRequest {
    bool automatic = false;
    kernel::ObjectID id;                        // the number given (not automatic)
    layers::TagField<int32_t> type;             // argument 2
    layers::TagField<int32_t> kind;             // argument 3 as a number
    layers::TagField<kernel::ObjectID> object;  // argument 3 as an id
    layers::TagField<int32_t> optional[3];      // arguments 4 to 6 (absent: not present)
};

// A pointer of the number given goes first (none there is no error); then
// the type and what it names: a standard pointer's kind, a brush, or a
// sprite and its frame (argument 4, default 1). The hot spot follows the
// brush id, or the sprite id and its frame (default -1 each, the centre).
// *made: the new pointer's handle when automatic.
[[nodiscard]] ErrorCode CreatePointerFromArgs(const CreatePointerRequest& r, void** made,
                                              layers::TagReadError* failed);

}  // namespace tb::output
