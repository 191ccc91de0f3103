// InstallEventHandler and BreakEventHandler: the handler table's functions
// go into the current display's slots, the global slots and the slots of the
// plug-ins' custom event types.
#include "events/events.h"
#include "scene/present/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"
#include "libs/event/event_bindings.h"
#include "platform/timers.h"
#include "platform/window_backend.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using display::CurrentDisplay;
using display::DisplayRecord;

namespace {

// Sets one slot from the field of the handler table at index 1 named
// `name`: nil leaves it, a number removes it, anything else must be a
// function. Returns true when the function reference changed.
bool ApplyHandler(vm::ScriptState* L, display::HandlerSlot* slot, const char* name, bool hasUserData) {
    vm::PushString(L, name);
    vm::GetTable(L, 1);
    const int type = vm::GetValueType(L, -1);
    if (type == vm::TYPE_NIL) {
        vm::SetStackTop(L, -2);
        return false;
    }
    int32_t ref = -1;
    if (type == vm::TYPE_NUMBER) {
        vm::SetStackTop(L, -2);
    } else {
        vm::CheckFunction(L, vm::GetStackTop(L));
        ref = vm::Ref(L, vm::REGISTRY_INDEX);
    }
    if (slot->functionRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, slot->functionRef);
    slot->functionRef = ref;
    if (hasUserData) {
        if (slot->userDataRef != -1) vm::Unref(L, vm::REGISTRY_INDEX, slot->userDataRef);
        vm::PushCopy(L, 2);
        slot->userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
    } else if (ref == -1 && slot->userDataRef != -1) {
        vm::Unref(L, vm::REGISTRY_INDEX, slot->userDataRef);
        slot->userDataRef = -1;
    }
    return true;
}

}  // namespace

uint32_t CmdInstallEventHandler(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    vm::CheckTable(L, 1);
    const bool hasUserData = vm::GetStackTop(L) >= 2;
    const bool networkBefore = display::AnyNetworkHandler();
    DisplayRecord* d = CurrentDisplay();
    if (d)
        for (int i = 0; i < display::kHandlerSlots; ++i)
            ApplyHandler(L, &d->callbacks.handlers[i], display::kDisplayHandlerNames[i], hasUserData);
    for (int i = 0; i < display::kGlobalHandlerSlots; ++i)
        ApplyHandler(L, &display::GlobalHandlers()[i], display::kGlobalHandlerNames[i], hasUserData);
    for (display::CustomEventType* t = display::CustomEventTypes(); t; t = t->next)
        ApplyHandler(L, &t->handler, t->name, hasUserData);

    if (d) {
        d->callbacks.closeHandled = d->callbacks.handlers[display::H_CLOSEWINDOW].functionRef != -1 ? 1 : 0;
        // The window system's back-ends read the handlers from the display;
        // an adapter is told.
        if (const platform::WindowBackend& backend = display::WindowBackendNow(); backend.SetCloseHandled)
            backend.SetCloseHandled(d->win.window, uint32_t(d->state), d->callbacks.closeHandled);
    }
    const bool networkNow = display::AnyNetworkHandler();
    if (!networkBefore && networkNow) {
        if (ErrorCode err = platform::AcquireHeartbeatTimer(platform::kHeartbeatEvents)) return err;
    } else if (networkBefore && !networkNow) {
        platform::ReleaseHeartbeatTimer(platform::kHeartbeatEvents);
    }
    const display::HandlerSlot* global = display::GlobalHandlers();
    kernel::SetRuntimeAttrs(nullptr, {{kernel::RTA_ONSAMPLELOOP, global[display::G_ONSAMPLELOOP].functionRef != -1},
                                      {kernel::RTA_ONSAMPLEEND, global[display::G_ONSAMPLEEND].functionRef != -1},
                                      {kernel::RTA_ONMUSICEND, global[display::G_ONMUSICEND].functionRef != -1},
                                      {kernel::RTA_ONVIDEOEND, global[display::G_ONVIDEOEND].functionRef != -1}});
    return 0;
}

uint32_t CmdBreakEventHandler(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::DispatcherState* s = display::Dispatcher();
    if (!s) return 0;
    if (s->resume == display::RS_DISPLAYMOUSE) {
        display::FreeEventPayload(s->taken.type, s->taken.payload);
        s->taken.payload = nullptr;
    }
    s->resume = display::RS_IDLE;
    s->timerCursor = nullptr;
    return 0;
}

}  // namespace tb::libs
