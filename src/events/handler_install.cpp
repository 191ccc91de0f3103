/*
 * Collects the handler slots a script can fill, stores new references in them and brings dependent
 * engine state into line. A caller notes AnyNetworkHandler first, sets the slots, then passes that
 * earlier result to FinishHandlerInstall. The slots hold script references, with -1 for none, and
 * a replaced reference is released here.
 */
#include "events/handler_install.h"

#include "events/intervals.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/window_backend.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"

namespace tb::display {

// The pointers lead into the live records, so the list is good only as long as the current display
// and the custom event types exist.
std::vector<NamedHandlerSlot> InstallableHandlerSlots() {
    std::vector<NamedHandlerSlot> slots;
    if (DisplayRecord* d = CurrentDisplay())
        for (int i = 0; i < kHandlerSlots; ++i) slots.push_back({&d->callbacks.handlers[i], kDisplayHandlerNames[i]});
    for (int i = 0; i < kGlobalHandlerSlots; ++i) slots.push_back({&GlobalHandlers()[i], kGlobalHandlerNames[i]});
    for (CustomEventType* t = CustomEventTypes(); t; t = t->next) slots.push_back({&t->handler, t->name});
    return slots;
}

void SetHandlerSlot(HandlerSlot* slot, int32_t functionRef, bool withUserData, int32_t userDataRef) {
    ReleaseScriptRef(slot->functionRef);
    slot->functionRef = functionRef;
    if (withUserData) {
        ReleaseScriptRef(slot->userDataRef);
        slot->userDataRef = userDataRef;
    } else if (functionRef == -1) {
        // User data has no use without its function, so the slot ends up fully empty.
        ReleaseScriptRef(slot->userDataRef);
        slot->userDataRef = -1;
    }
}

void SetHandlerUserData(HandlerSlot* slot, int32_t userDataRef) {
    ReleaseScriptRef(slot->userDataRef);
    slot->userDataRef = userDataRef;
}

ErrorCode FinishHandlerInstall(bool networkBefore) {
    if (DisplayRecord* d = CurrentDisplay()) {
        d->callbacks.closeHandled = d->callbacks.handlers[H_CLOSEWINDOW].functionRef != -1 ? 1 : 0;
        // The window system's back-ends read the handlers from the display;
        // an adapter is told.
        if (const platform::WindowBackend& backend = WindowBackendNow(); backend.SetCloseHandled)
            backend.SetCloseHandled(d->win.window, uint32_t(d->state), d->callbacks.closeHandled);
    }
    // Only a change between none and some touches the heartbeat: adding a second network handler
    // has true before and true now, so it is not acquired twice.
    const bool networkNow = AnyNetworkHandler();
    if (!networkBefore && networkNow) {
        if (ErrorCode err = AcquireHeartbeat(kHeartbeatEvents)) return err;
    } else if (networkBefore && !networkNow) {
        ReleaseHeartbeat(kHeartbeatEvents);
    }
    // Runs on each successful install, so removing a handler also turns its switch off.
    const HandlerSlot* global = GlobalHandlers();
    kernel::SetRuntimeAttrs(nullptr, {{kernel::RTA_ONSAMPLELOOP, global[G_ONSAMPLELOOP].functionRef != -1},
                                      {kernel::RTA_ONSAMPLEEND, global[G_ONSAMPLEEND].functionRef != -1},
                                      {kernel::RTA_ONMUSICEND, global[G_ONMUSICEND].functionRef != -1},
                                      {kernel::RTA_ONVIDEOEND, global[G_ONVIDEOEND].functionRef != -1}});
    return ERR_NONE;
}

void BreakEventHandler() {
    DispatcherState* s = Dispatcher();
    if (!s) return;
    // In this state the taken event's payload is released here; clearing the pointer keeps it from
    // being freed again.
    if (s->resume == RS_DISPLAYMOUSE) {
        FreeEventPayload(s->taken.type, s->taken.payload);
        s->taken.payload = nullptr;
    }
    s->resume = RS_IDLE;
    s->timerCursor = nullptr;
}

}  // namespace tb::display
