// InstallEventHandler and BreakEventHandler: the handler table's functions
// go into the current display's slots, the global slots and the slots of the
// plug-ins' custom event types.
#include "common/error_codes.h"
#include "events/events.h"
#include "events/handler_install.h"
#include "kernel/args.h"
#include "libs/event/event_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Reads the field of the handler table at index 1 named `name` into its
// slot: nil leaves the slot, a number removes the handler, anything else
// must be a function. The user data is argument 2 when given.
void ApplyHandler(vm::ScriptState* L, display::HandlerSlot* slot, const char* name, bool hasUserData) {
    vm::PushString(L, name);
    vm::GetTable(L, 1);
    const int type = vm::GetValueType(L, -1);
    int32_t ref = -1;
    if (type == vm::TYPE_NIL || type == vm::TYPE_NUMBER) {
        vm::SetStackTop(L, -2);
        if (type == vm::TYPE_NIL) return;
    } else {
        vm::CheckFunction(L, vm::GetStackTop(L));
        ref = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    // The function's reference is in the slot before the user data's is
    // taken, so a failure there leaves no reference unowned.
    display::SetHandlerSlot(slot, ref, false, -1);
    if (!hasUserData) return;
    vm::PushCopy(L, 2);
    display::SetHandlerUserData(slot, vm::Ref(L, vm::REGISTRY_INDEX));
}

}  // namespace

uint32_t CmdInstallEventHandler(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    const bool hasUserData = vm::GetStackTop(L) >= 2;
    const bool networkBefore = display::AnyNetworkHandler();
    for (const display::NamedHandlerSlot& s : display::InstallableHandlerSlots())
        ApplyHandler(L, s.slot, s.name, hasUserData);
    return display::FinishHandlerInstall(networkBefore);
}

uint32_t CmdBreakEventHandler(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::BreakEventHandler();
    return 0;
}

}  // namespace tb::libs
