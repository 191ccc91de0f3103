#include "kernel/script_data.h"

#include "common/error_codes.h"

#include <utility>

namespace tb::kernel {

namespace {

// One per process: the bindings fill it once for the one script state.
ScriptDataRelease g_release;

}  // namespace

void SetScriptDataRelease(ScriptDataRelease release) { g_release = std::move(release); }

void ReleaseObjectData(ObjectDataItem* head) {
    if (head && g_release.freeObjectData) g_release.freeObjectData(head);
}

ErrorCode CloneObjectData(const ObjectDataItem* source, ObjectDataItem** out) {
    *out = nullptr;
    if (!source) return ERR_NONE;
    if (!g_release.dupObjectData) return ERR_INTERNAL;
    return g_release.dupObjectData(source, out);
}

void ReleaseScriptRef(int32_t ref) {
    if (ref != -1 && g_release.releaseRef) g_release.releaseRef(ref);
}

}  // namespace tb::kernel
