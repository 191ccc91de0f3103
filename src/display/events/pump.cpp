// The event pump and waiting: CheckEvents reads window-system (or display
// adapter) input into the event queue, WaitForEvents blocks until something
// may have happened, RunEventLoopStep delivers one callback, the line hook
// keeps the queue filled while scripts compute.
#include <X11/Xlib.h>
#include <time.h>

#include <cstring>
#include <vector>

#include "display/events/buttons.h"
#include "display/events/events.h"
#include "display/events/intervals.h"
#include "display/screen/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/latin1_case.h"
#include "kernel/object_registry.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "kernel/script_hooks.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "platform/x11/startup.h"
#include "platform/x11/display_link.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/window.h"
#include "stdlib/system/system_library.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/state.h"

namespace tb::display {

ErrorCode OpenDispatcher();
void CloseDispatcher();

namespace {

AdapterEventEntries gAdapter;

// The interpreter runs the service hook every kServicePeriod loop
// back-edges or script calls (a command weighs more); the hook reads the
// coarse clock and pumps when gIntervalNs have passed since its last pump.
int64_t gIntervalNs = 2'000'000;
int64_t gLastPumpNs = 0;

int64_t CoarseNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool AdapterInstalled() { return Displays().displayAdapter != nullptr; }

platform::PlatformDisplay* WindowOf(DisplayRecord* d) {
    if (AdapterInstalled() || !d) return nullptr;
    return static_cast<platform::PlatformDisplay*>(d->window);
}

int32_t gLastLabelKey = -1;

// The script state the platform's timed waits pump for (the one the
// library opened in).
vm::ScriptState* gWaitState = nullptr;

}  // namespace

vm::ScriptState* EventThreadState() { return gWaitState; }

int32_t LastLabelKey() { return gLastLabelKey; }

void SetLastLabelKey(int32_t code) { gLastLabelKey = code; }

void SetAdapterEventEntries(const AdapterEventEntries& entries) { gAdapter = entries; }

const AdapterEventEntries* ActiveEventAdapter() { return AdapterInstalled() ? &gAdapter : nullptr; }

bool QuitRequested() { return kernel::Runtime().quitRequest.load() != 0; }

namespace {

DisplayRecord* RecordOf(const platform::PlatformDisplay* p) {
    return p ? static_cast<DisplayRecord*>(p->record) : nullptr;
}

}  // namespace

vm::ScriptState* ScriptWindowEvents::State() const { return L_ ? L_ : platform::PublishedScriptState(); }

void ScriptWindowEvents::KeyChanged(platform::PlatformDisplay* p, int32_t code, bool down) {
    if (DisplayRecord* d = RecordOf(p); d && code >= 0 && code < kKeyStates) d->keyStates[code] = down ? 1 : 0;
}

void ScriptWindowEvents::ButtonChanged(platform::PlatformDisplay* p, platform::PointerButton button, bool down) {
    if (DisplayRecord* d = RecordOf(p)) d->mouseButtons[button] = down ? 1 : 0;
}

void ScriptWindowEvents::KeysReleased(platform::PlatformDisplay* p) {
    if (DisplayRecord* d = RecordOf(p)) std::memset(d->keyStates, 0, sizeof d->keyStates);
}

void ScriptWindowEvents::PointerMoved(platform::PlatformDisplay* p, uint32_t seconds, uint32_t microseconds) {
    if (DisplayRecord* d = RecordOf(p)) {
        d->pointerMoved = 1;
        d->pointerMoveTime = EventStamp{seconds, microseconds};
    }
}

bool ScriptWindowEvents::LeftButtonHeld(const platform::PlatformDisplay* p) {
    const DisplayRecord* d = RecordOf(p);
    return d && d->mouseButtons[0] != 0;
}

void ScriptWindowEvents::Refresh(platform::PlatformDisplay* p, uint32_t flags) {
    // A window-system refresh has no command to report to; the next one
    // presents again.
    if (DisplayRecord* d = RecordOf(p)) (void)RefreshDisplay(d, flags);
}

uint32_t ScriptWindowEvents::SwitchMode(platform::PlatformDisplay* p, int how) {
    DisplayRecord* d = RecordOf(p);
    if (!d) return 0;
    return SwitchDisplayMode(d, p->requestedMode == 2 ? 2 : 1, p->requestedWidth, p->requestedHeight, uint32_t(how));
}

// The user resized the window: the display follows (not by script).
uint32_t ScriptWindowEvents::Resize(platform::PlatformDisplay* p, int32_t width, int32_t height) {
    DisplayRecord* d = RecordOf(p);
    return d ? ResizeDisplay(d, kKeepPosition, kKeepPosition, width, height, 0, 0) : 0u;
}

// The window manager or a drag moved the window: the display's position
// follows, so that the next window operation does not put it back.
void ScriptWindowEvents::Moved(platform::PlatformDisplay* p, int32_t x, int32_t y) {
    DisplayRecord* d = RecordOf(p);
    if (!d || d->state == DISPSTATE_CLOSED) return;
    d->x = x;
    d->y = y;
}

// The pump has no command to report to: the failed display's frames are
// dropped and the next frames of its videos come as usual.
void ScriptWindowEvents::FlushVideoFrames() { (void)FlushPendingVideoFrames(); }

void PointerPosition(DisplayRecord* d, int32_t* x, int32_t* y) {
    GetDisplayMousePos(d, x, y);
    // The X11 window holds the picture at its drawing offset (the margins of
    // a picture scaled with kept proportions).
    if (WindowOf(d) && d->state == DISPSTATE_OPEN) {
        platform::WindowDescription w;
        DescribeWindow(d, &w);
        *x -= w.offsetX;
        *y -= w.offsetY;
    }
}

static void (*gAudioService)() = nullptr;

void SetAudioServiceHook(void (*hook)()) { gAudioService = hook; }

uint32_t CheckEvents(vm::ScriptState* L, uint32_t flags, void*, uint32_t* error) {
    *error = 0;
    if (gAudioService) gAudioService();
    if ((*error = ApplyAdapterInbox())) return 1;
    if (flags & 1) {
        if ((*error = kernel::RunHooks(L, 1))) return 1;
    }
    ScriptWindowEvents events(L);
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.Pump) return QuitRequested() ? 1 : 0;
    return backend.Pump(events, flags, error) ? 1 : 0;
}

ErrorCode WaitForEvents(vm::ScriptState* L, uint32_t mode, uint32_t passThrough, uint32_t* result) {
    ScriptWindowEvents events(L);
    const platform::WindowBackend& backend = WindowBackendNow();
    // Back-ends that report nothing of their waiting pass the caller's word on.
    uint32_t r = passThrough;
    if (backend.Wait) (void)backend.Wait(events, mode, &r);
    else r = 0;
    if (result) *result = r;
    return ERR_NONE;
}

void SetLineHookInterval(uint32_t ms) { gIntervalNs = int64_t(ms) * 1'000'000; }

// Runs while script code computes: one clock read, and the pump when the
// interval has passed. DisableLineHook turns it off.
void EventServiceHook(vm::ScriptState* L, int32_t* error) {
    if (stdlib::SystemState().lineHookDisabled) return;
    const int64_t now = CoarseNow();
    if (now - gLastPumpNs < gIntervalNs) return;
    gLastPumpNs = now;
    uint32_t err = 0;
    CheckEvents(L, 1, nullptr, &err);
    *error = int32_t(err);
}

uint32_t RunEventLoopStep(vm::ScriptState* L, uint32_t block, uint32_t noPush, uint32_t* idle) {
    EventMessage m;
    // Every way out reports whether a callback ran.
    struct IdleReport {
        uint32_t* idle;
        const EventMessage& m;
        ~IdleReport() {
            if (idle) *idle = m.kind == MSG_NONE ? 1 : 0;
        }
    } report{idle, m};
    if (kernel::Runtime().callbackDepth != 0) return ERR_WRONGUSAGE;
    DispatcherState* s = Dispatcher();
    if (!s) return ERR_WRONGUSAGE;
    uint32_t err = 0;
    auto ran = [&] { return m.kind != MSG_NONE; };
    if (s->resume != RS_IDLE) {
        do {
            if ((err = DispatchNextEvent(0, &m))) return err;
        } while (!ran() && s->resume != RS_IDLE);
    }
    if (!ran()) {
        do {
            if ((err = DispatchNextEvent(0, &m))) return err;
        } while (s->resume != RS_IDLE && !ran());
    }
    while (block && !ran()) {
        if ((err = WaitForEvents(L, 0, 0, nullptr))) return err;
        uint32_t error = 0;
        if (CheckEvents(L, 8, nullptr, &error)) return error;
        do {
            if ((err = DispatchNextEvent(0, &m))) return err;
        } while (!ran() && s->resume != RS_IDLE);
    }
    if (m.kind == MSG_CUSTOM && m.custom && m.custom->mode == 1) m.kind = MSG_NONE;
    if (noPush) {
        if (m.kind != MSG_NONE) vm::SetStackTop(L, m.savedTop);
        return 0;
    }
    int32_t n = 0;
    if (ran()) {
        const int base = m.savedTop + 1;
        n = vm::GetStackTop(L) - base;
        if (n > 0) {
            vm::PushString(L, "results");
            vm::NewTable(L);
            for (int32_t i = 0; i < n; ++i) {
                vm::PushCopy(L, base + 1 + i);
                vm::RawSetIndex(L, -2, i);
            }
            vm::SetTable(L, base);
            vm::SetStackTop(L, base);
        }
    } else {
        vm::NewTable(L);
    }
    kernel::SetFieldStr(L, "action", ran() ? m.action : "");
    const kernel::ObjectID id = m.idSet ? m.id : kernel::ObjectID{};
    kernel::SetFieldID(L, "id", &id);
    kernel::SetFieldInt(L, "nresults", n > 0 ? n : 0);
    kernel::SetFieldInt(L, "triggered", ran() ? 1 : 0);
    return 1;
}

ErrorCode StartEventLibrary() {
    if (const ErrorCode err = OpenIntervals()) return err;
    for (int i = 0; i < kGlobalHandlerSlots; ++i) GlobalHandlers()[i] = HandlerSlot{};
    CloseDispatcher();
    if (const ErrorCode err = OpenDispatcher()) return err;
    OpenLegacyEvents();
    OpenButtons();
    return ERR_NONE;
}

void FinishEventLibrary(vm::ScriptState* L, EventScripts* scripts) {
    SetEventScripts(scripts);
    kernel::SetEventPayloadFreer(FreeEventPayload);
    platform::CreateWakePipe(nullptr, nullptr);
    InstallWaitHooks();
    gWaitState = L;
    MarkEventThread();
    kernel::SetScriptServiceHook(EventServiceHook);
    gLastPumpNs = 0;
}

void CloseEventLibrary() {
    // Queued custom events still hold payloads of their plug-ins.
    kernel::FlushEvents(kernel::kFlushAll, 1);
    for (int i = 0; i < kGlobalHandlerSlots; ++i) {
        HandlerSlot& slot = GlobalHandlers()[i];
        ReleaseScriptRef(slot.functionRef);
        ReleaseScriptRef(slot.userDataRef);
        slot = HandlerSlot{};
    }
    CloseIntervals();
    CloseDispatcher();
    FreeLegacyEvents();
    FreeCustomEventTypes();
    kernel::SetEventPayloadFreer(nullptr);
    kernel::SetScriptServiceHook(nullptr);
    SetEventScripts(nullptr);
}

}  // namespace tb::display
