/*
 * Keeps one release function for script data items and calls it only when installed and the list
 * is non-empty.
 */
#include "scene/records/object_data_release.h"

#include <utility>

namespace tb::display {

namespace {

ObjectDataRelease g_release;

}  // namespace

void SetObjectDataRelease(ObjectDataRelease release) { g_release = std::move(release); }

void ReleaseObjectData(kernel::ObjectDataItem* head) {
    if (head && g_release) g_release(head);
}

}  // namespace tb::display
