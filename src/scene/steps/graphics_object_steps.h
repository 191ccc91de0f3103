// The steps of the commands on asynchronous draws and clip regions with
// their arguments read beforehand as values: an argument whose reading
// failed keeps its error, which comes when the step would have read it, so
// the first error and what was changed before it stay those of reading the
// arguments one by one.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/display_tags.h"

namespace tb::display {

struct AsyncDrawFrameRequest {
    layers::TagField<kernel::ObjectID> id;  // argument 1
    bool frameGiven = false;                // a second argument was passed
    layers::TagField<int32_t> frame;
};
// AsyncDrawFrame: ERR_ of a redirected output, the lookup, ERR_ADFWRONGDISP
// for a draw of another display; the next step, or with a frame
// ERR_NOLAYERS without layers and then that frame. *finished: 1 when the
// draw is done. A read error reached is kept in *failed.
[[nodiscard]] ErrorCode StepAsyncDrawFrame(const AsyncDrawFrameRequest& r, int32_t* finished,
                                           layers::TagReadError* failed);

struct CreateClipRegionRequest {
    bool automatic = false;
    kernel::ObjectID id;                 // the number given (not automatic)
    layers::TagField<int32_t> type;      // argument 2
    int32_t argCount = 0;                // how many arguments were passed
    layers::TagField<kernel::ObjectID> brush;  // argument 3 read as an id
    layers::TagField<int32_t> numbers[4];      // arguments 3 to 6 read as numbers
};
// CreateClipRegion: a region of the number given goes first (none there is
// no error); then the type: a box (ERR_MISSINGPARAMTR without its four
// numbers) or a brush's mask at a place (the brush's lookup error,
// ERR_NOMASKBRUSH), else ERR_WRONGUSAGE. *made: the new region's handle.
[[nodiscard]] ErrorCode CreateClipRegionFromArgs(const CreateClipRegionRequest& r, void** made,
                                                 layers::TagReadError* failed);

}  // namespace tb::display
