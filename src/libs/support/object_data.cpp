/*
 * Ties the kernel's script-data table to one script state. The installed functions capture L as a
 * plain pointer, so they may run only while that state is open, and RemoveScriptDataRelease has to
 * come before it closes.
 */
#include "libs/support/object_data.h"

#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "kernel/script_data.h"
#include "vm/auxlib.h"

namespace tb::libs {

void InstallScriptDataRelease(vm::ScriptState* L) {
    kernel::SetScriptDataRelease({
        .freeObjectData = ObjectDataFreer(L),
        .dupObjectData = [L](const kernel::ObjectDataItem* source,
                             kernel::ObjectDataItem** out) { return kernel::DupObjectDataList(L, source, out); },
        .releaseRef = [L](int32_t ref) { vm::Unref(L, vm::REGISTRY_INDEX, ref); },
    });
}

void RemoveScriptDataRelease() { kernel::SetScriptDataRelease({}); }

std::function<void(kernel::ObjectDataItem*)> ObjectDataFreer(vm::ScriptState* L) {
    return [L](kernel::ObjectDataItem* items) { kernel::FreeObjectDataList(L, items); };
}

}  // namespace tb::libs
