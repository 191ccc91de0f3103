/*
 * Installs a callback in the display registry that releases the script values a display record
 * holds, using the script state captured at installation.
 */
#include "libs/display/script_data.h"

#include "scene/records/display.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "vm/auxlib.h"

namespace tb::libs {

void InstallDisplayScriptData(vm::ScriptState* L) {
    display::Displays().services.releaseScriptData = [L](display::DisplayRecord* d) {
        for (display::HandlerSlot& slot : d->callbacks.handlers) {
            // -1 marks a reference that is not held. Resetting the slot afterwards keeps a second
            // pass from releasing the same reference twice.
            if (slot.functionRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, slot.functionRef);
            if (slot.userDataRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, slot.userDataRef);
            slot = display::HandlerSlot{};
        }
        kernel::FreeObjectDataList(L, d->header.data);
        d->header.data = nullptr;
    };
}

}  // namespace tb::libs
