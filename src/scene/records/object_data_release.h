// Output objects (clip regions, pointer images, asynchronous draws) carry the
// data items a script attached to them. Their values live on the script
// side, so they are released through the function the graphics library
// installs when it opens; before that no script can have attached any.
//
// Main thread only.
#pragma once

#include <functional>

#include "kernel/object_registry.h"

namespace tb::display {

using ObjectDataRelease = std::function<void(kernel::ObjectDataItem* head)>;

// Installs (or, with an empty function, clears) the release.
void SetObjectDataRelease(ObjectDataRelease release);
// Releases a list of data items; nothing for an empty list.
void ReleaseObjectData(kernel::ObjectDataItem* head);

}  // namespace tb::display
