// The event pump and waiting: PumpEvents reads window-system (or display
// adapter) input into the event queue, AwaitEvents blocks until something
// may have happened, RunLoopPass delivers one callback, and the line hook's
// clock says when a computing script pumps. The script side of a round is
// the event library's (src/libs/support/event_loop.cpp).

#include <cstring>
#include <vector>

#include "common/coarse_clock.h"
#include "events/buttons.h"
#include "events/events.h"
#include "events/intervals.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "platform/wake_pipe.h"
#include "platform/window_backend.h"
#include "platform/display_link.h"
#include "platform/startup.h"
#include "platform/timers.h"
#include "stdlib/system/system_library.h"

namespace tb::display {

ErrorCode OpenDispatcher();
void CloseDispatcher();

namespace {

// When the line hook pumps next, and the last key a label event saw.
struct PumpClock {
    // The interpreter runs the service hook every kServicePeriod loop
    // back-edges or script calls (a command weighs more); the hook reads the
    // coarse clock and pumps when intervalNs have passed since its last pump.
    int64_t intervalNs = 2'000'000;
    int64_t lastPumpNs = 0;
    int32_t lastLabelKey = -1;
};
// One per process: the service hook of the one script state reads it.
PumpClock gPump;


}  // namespace

int32_t LastLabelKey() { return gPump.lastLabelKey; }

void SetLastLabelKey(int32_t code) { gPump.lastLabelKey = code; }

bool QuitRequested() { return kernel::Runtime().quitRequest.load() != 0; }

namespace {

DisplayRecord* RecordOf(const platform::PlatformDisplay* p) {
    return p ? static_cast<DisplayRecord*>(p->record) : nullptr;
}

}  // namespace

void DisplayWindowEvents::KeyChanged(platform::PlatformDisplay* p, int32_t code, bool down) {
    if (DisplayRecord* d = RecordOf(p); d && code >= 0 && code < kKeyStates) d->input.SetKey(code, down);
}

void DisplayWindowEvents::ButtonChanged(platform::PlatformDisplay* p, platform::PointerButton button, bool down) {
    if (DisplayRecord* d = RecordOf(p)) d->input.SetButton(button, down ? 1 : 0);
}

void DisplayWindowEvents::KeysReleased(platform::PlatformDisplay* p) {
    if (DisplayRecord* d = RecordOf(p)) std::memset(d->input.keyStates, 0, sizeof d->input.keyStates);
}

void DisplayWindowEvents::PointerMoved(platform::PlatformDisplay* p, uint32_t seconds, uint32_t microseconds) {
    if (DisplayRecord* d = RecordOf(p)) {
        d->input.pointerMoved = 1;
        d->input.pointerMoveTime = EventStamp{seconds, microseconds};
    }
}

bool DisplayWindowEvents::LeftButtonHeld(const platform::PlatformDisplay* p) {
    const DisplayRecord* d = RecordOf(p);
    return d && d->input.mouseButtons[0] != 0;
}

// A window-system refresh has no command to report to; the next one presents
// again.
void DisplayWindowEvents::Refresh(platform::PlatformDisplay* p, uint32_t flags) {
    PostWindowEvents();  // what the round read before this comes first
    if (DisplayRecord* d = RecordOf(p)) (void)RefreshDisplay(d, flags);
}

ErrorCode DisplayWindowEvents::SwitchMode(platform::PlatformDisplay* p, int how) {
    PostWindowEvents();  // what the round read before this comes first
    DisplayRecord* d = RecordOf(p);
    if (!d) return ERR_NONE;
    return SwitchDisplayMode(d, p->requestedMode == 2 ? 2 : 1, p->requestedWidth, p->requestedHeight, uint32_t(how));
}

// The user resized the window: the display follows (not by script).
ErrorCode DisplayWindowEvents::Resize(platform::PlatformDisplay* p, int32_t width, int32_t height) {
    PostWindowEvents();  // what the round read before this comes first
    DisplayRecord* d = RecordOf(p);
    return d ? ResizeDisplay(d, kKeepPosition, kKeepPosition, width, height, 0, 0) : ERR_NONE;
}

// The window manager or a drag moved the window: the display's position
// follows, so that the next window operation does not put it back.
void DisplayWindowEvents::Moved(platform::PlatformDisplay* p, int32_t x, int32_t y) {
    DisplayRecord* d = RecordOf(p);
    if (!d || d->state == DISPSTATE_CLOSED) return;
    d->win.x = x;
    d->win.y = y;
}

// The pump has no command to report to: the failed display's frames are
// dropped and the next frames of its videos come as usual.
void DisplayWindowEvents::FlushVideoFrames() { (void)FlushPendingVideoFrames(); }

void PointerPosition(DisplayRecord* d, int32_t* x, int32_t* y) {
    // Window pixels, margins included: the hit tests take the margins and
    // scale factors off themselves.
    GetDisplayMousePos(d, x, y);
}

void PointerInImage(DisplayRecord* d, int32_t* x, int32_t* y) {
    int32_t wx = 0, wy = 0;
    GetDisplayMousePos(d, &wx, &wy);
    WindowToImage(d, wx, wy, x, y);
}

bool PumpEvents(DisplayWindowEvents& events, uint32_t flags, ErrorCode* error) {
    *error = ERR_NONE;
    if (const SoundEventSources& sound = RegisteredSoundSources(); sound.serviceChannels) sound.serviceChannels();
    if ((*error = ApplyAdapterInbox())) return true;
    if (flags & 1) {
        if ((*error = events.RunLineHooks())) return true;
    }
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.Pump) return QuitRequested();
    const bool stop = backend.Pump(events, flags, error);
    PostWindowEvents();
    return stop;
}

ErrorCode AwaitEvents(DisplayWindowEvents& events, const AwaitRequest& request, uint32_t* result) {
    const platform::WindowBackend& backend = WindowBackendNow();
    // Back-ends that report nothing of their waiting pass the caller's word on.
    uint32_t r = request.passThrough;
    ErrorCode err = ERR_NONE;
    if (backend.Wait) err = backend.Wait(events, request.mode, request.deadlineNs, &r);
    else r = 0;
    PostWindowEvents();
    if (result) *result = r;
    return err;
}

ErrorCode AwaitEvents(DisplayWindowEvents& events, uint32_t mode, uint32_t passThrough, uint32_t* result) {
    return AwaitEvents(events, AwaitRequest{.mode = mode, .passThrough = passThrough}, result);
}

void SetLineHookInterval(uint32_t ms) { gPump.intervalNs = int64_t(ms) * 1'000'000; }

bool LineHookDue() {
    if (stdlib::SystemState().lineHookDisabled) return false;
    const int64_t now = tb::CoarseNowNs();
    if (now - gPump.lastPumpNs < gPump.intervalNs) return false;
    gPump.lastPumpNs = now;
    return true;
}

ErrorCode RunLoopPass(DisplayWindowEvents& events, bool block, LoopPass* pass) {
    EventMessage& m = pass->message;
    if (kernel::Runtime().callbackDepth != 0) return ERR_WRONGUSAGE;
    DispatcherState* s = Dispatcher();
    if (!s) return ERR_WRONGUSAGE;
    // A prepared label jump ends the pass without an error.
    auto dispatch = [&]() -> ErrorCode {
        const ErrorCode err = DispatchNextEvent(0, &m);
        pass->labelJump = m.kind == MSG_LABELJUMP;
        return err;
    };
    auto ran = [&] { return m.kind != MSG_NONE; };
    // Timers that fired and pointer moves are marked by whoever reads the
    // wake pipe; a loop that only polls never waits, so each pass reads it.
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.DrainWake) {
        backend.DrainWake(events);
        PostWindowEvents();
    }
    if (s->resume != RS_IDLE) {
        do {
            if (const ErrorCode err = dispatch()) return err;
            if (pass->labelJump) return ERR_NONE;
        } while (!ran() && s->resume != RS_IDLE);
    }
    if (!ran()) {
        do {
            if (const ErrorCode err = dispatch()) return err;
            if (pass->labelJump) return ERR_NONE;
        } while (s->resume != RS_IDLE && !ran());
    }
    while (block && !ran()) {
        if (const ErrorCode err = AwaitEvents(events, 0, 0, nullptr)) return err;
        ErrorCode error = ERR_NONE;
        if (PumpEvents(events, 8, &error)) {
            pass->stopped = error == ERR_NONE;
            return error;
        }
        do {
            if (const ErrorCode err = dispatch()) return err;
            if (pass->labelJump) return ERR_NONE;
        } while (!ran() && s->resume != RS_IDLE);
    }
    if (m.kind == MSG_CUSTOM && m.custom && m.custom->mode == 1) m.kind = MSG_NONE;
    return ERR_NONE;
}

ErrorCode RunLoopStep(DisplayWindowEvents& events, const LoopStepRequest& request, LoopStep* step) {
    *step = LoopStep{};
    if (request.pumpFirst && (WindowBackendNow().Caps() & platform::kBackendPumpsOnCheck)) {
        ErrorCode error = ERR_NONE;
        if (PumpEvents(events, 4, &error)) {
            step->pass.stopped = error == ERR_NONE;
            return error;
        }
    }
    const ErrorCode err = RunLoopPass(events, request.block, &step->pass);
    step->ran = step->pass.message.kind != MSG_NONE;
    if (err || step->pass.labelJump || step->pass.stopped) return err;
    if (request.noResults) {
        if (step->ran) events.DropPassResults(step->pass.message);
        return ERR_NONE;
    }
    step->wantsTable = true;
    return ERR_NONE;
}

void PublishMainChunkSink(DisplayWindowEvents* sink) {
    if (sink) platform::SetInstalledWindowEvents(sink);
    platform::SetMainChunkRunning(sink != nullptr);
}

ErrorCode StartEventLibrary() {
    if (const ErrorCode err = OpenIntervals()) return err;
    for (int i = 0; i < kGlobalHandlerSlots; ++i) GlobalHandlers()[i] = HandlerSlot{};
    CloseDispatcher();
    if (const ErrorCode err = OpenDispatcher()) return err;
    OpenLegacyEvents();
    return ERR_NONE;
}

void FinishEventLibrary(EventScripts* scripts) {
    SetEventScripts(scripts);
    display::SetEventPayloadFreer(FreeEventPayload);
    platform::CreateWakePipe(nullptr, nullptr);
    MarkEventThread();
    gPump.lastPumpNs = 0;
}

void CloseEventLibrary() {
    // Queued custom events still hold payloads of their plug-ins.
    display::FlushEvents(display::kFlushAll, 1);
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
    display::SetEventPayloadFreer(nullptr);
    SetEventScripts(nullptr);
}

}  // namespace tb::display
