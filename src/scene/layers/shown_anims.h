// Anims as the layers that show them see them (the rules of
// scene/pictures/shown_by_layers.h): the lookup of the commands, which
// gives the layers showing an anim their own copy before it changes;
// freeing, which only hides an anim a layer still shows; and the purge of
// hidden anims that no layer shows any more.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/pictures/anim_records.h"

namespace tb::anim {

// LookupAnim; with kernel::LOOKUP_MODIFY (and without
// LOOKUP_NOCOPYONWRITE) the layers showing the anim are first moved to a
// hidden copy of it. The copy's errors leave the layers as they were.
[[nodiscard]] ErrorCode FindAnim(const kernel::ObjectID* id, AnimObject** out, uint32_t flags);
// The copy a layer showing an anim gets (an image::CloneCallback).
[[nodiscard]] ErrorCode CloneAnimForLayers(void* anim, kernel::ObjectID* copyId);
// FreeAnim: an anim a layer still shows is hidden until the purge; the
// current SelectAnim target is refused (ERR_MODIFYAANIM). A lookup error
// counts only when mustExist (ERR_LOCKEDOBJ always).
[[nodiscard]] ErrorCode ReleaseAnim(const kernel::ObjectID* id, bool mustExist);
// Frees the hidden anims that no layer shows any more.
void PurgeHiddenAnims();

}  // namespace tb::anim
