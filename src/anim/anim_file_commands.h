// PlayAnim, LoadAnim, PlayAnimDisk and ScaleAnim past their arguments: the status line around
// the load, the release of the anim a numbered target replaces, and the
// play of an anim loaded only for it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "anim/anim_build.h"
#include "anim/anim_edits.h"
#include "anim/anim_play.h"
#include "common/error_codes.h"

namespace tb::anim {

// LoadAnim: frees the anim holding a numbered target (its release errors),
// then loads the file under the status line "loading anim".
struct LoadAnimRequest {
    const char* file = nullptr;
    const LoadAnimOptions* options = nullptr;
    NewObject target;
};
[[nodiscard]] ErrorCode LoadAnimObject(const LoadAnimRequest& request);

// PlayAnimDisk: the file loaded as a temporary anim (status line as above),
// played blocking with request (its id is set here), then freed. The play's
// error comes first, else the release's.
[[nodiscard]] ErrorCode PlayAnimFile(const PlayHost& host, const char* file, const LoadAnimOptions& options,
                                     PlayRequest request);

// ScaleAnim's lookup: ERR_MODIFYAANIM for the anim drawing goes to, then
// the lookup for a change.
[[nodiscard]] ErrorCode FindAnimToScale(const kernel::ObjectID& id, AnimObject** out);
// ScaleAnim to a size read against the anim's: a KEEPASPRATIO side follows
// the other (ERR_WRONGUSAGE for both), ERR_WRONGUSAGE below 1.
[[nodiscard]] ErrorCode ScaleAnimTo(AnimObject* anim, int32_t width, int32_t height, bool smooth);

// PlayAnim: with layers off, tags given are resolved against the anim's
// size (its lookup first) into the play's transform; with layers on they go
// with the play. Then PlayAnimObject.
[[nodiscard]] ErrorCode PlayAnimWithTags(const PlayHost& host, PlayRequest request, void** asyncHandle);

}  // namespace tb::anim
