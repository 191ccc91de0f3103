// Script values that the engines' records hold: the data items scripts
// attach to objects (brushes, pictures, layers, anims, sprites, displays,
// menus, output objects, fonts, samples, musics, videos, paths, network
// objects) and references to handler functions and user data (display
// handlers, buttons). The values themselves live in the script machine,
// which no engine reaches, so records let go of them through this one
// table. Its one filler is the bindings' support (libs/support/object_data.cpp):
// the player installs it before any library opens and empties it after the
// libraries close, before the script machine closes; the libraries whose
// records keep script values install the same entries in their openers and
// closers, so that one opened alone works too. While it is empty no script
// value can exist: lists and references are left as they are.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::kernel {

struct ScriptDataRelease {
    // Frees every item of a data list and releases its value.
    std::function<void(ObjectDataItem* head)> freeObjectData;
    // A deep copy in the same order; on failure nothing is left allocated.
    std::function<ErrorCode(const ObjectDataItem* source, ObjectDataItem** out)> dupObjectData;
    // Releases one reference (never called with -1).
    std::function<void(int32_t ref)> releaseRef;
};

// Installs the table (an empty one clears it).
void SetScriptDataRelease(ScriptDataRelease release);

// Frees a data list; nothing for an empty list.
void ReleaseObjectData(ObjectDataItem* head);
// A new data list with the same keys and values, for a copy of the object
// that holds source: an empty list copies to null; a non-empty one without
// the table is ERR_INTERNAL.
[[nodiscard]] ErrorCode CloneObjectData(const ObjectDataItem* source, ObjectDataItem** out);
// Releases a reference; nothing for -1.
void ReleaseScriptRef(int32_t ref);

}  // namespace tb::kernel
