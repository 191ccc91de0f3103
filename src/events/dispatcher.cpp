// The dispatcher: one pass over everything pending, started again where the
// last callback interrupted it, delivering at most one callback per call.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "events/events.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "kernel/runtime_state.h"
#include "platform/display_link.h"

namespace tb::display {

namespace {

// The dispatcher's state while open, and the event sources the sound and
// network engines register.
struct DispatcherSources {
    // Null until OpenDispatcher succeeds and again after CloseDispatcher; DispatchNextEvent then
    // reports MSG_NONE without asking any source.
    DispatcherState* state = nullptr;
    SoundEventSources sound;
    NetworkEventSource network = nullptr;
};
// One per process: the dispatcher serves the one event queue of the player.
DispatcherSources gDispatch;

// The queue mutex, held from the expiry to the moment a callback is about
// to run or the queue is empty; never while script code runs.
class QueueLock {
public:
    // The mutex is recursive, so a second lock would need a second unlock. held_ keeps this
    // object's share at one level, and a repeated Lock or Unlock does nothing.
    void Lock() {
        if (!held_) display::GlobalEventQueue().Mutex().lock();
        held_ = true;
    }
    void Unlock() {
        if (held_) display::GlobalEventQueue().Mutex().unlock();
        held_ = false;
    }
    // Covers the returns that leave the mutex held, such as the one after LabelScan has prepared a
    // jump.
    ~QueueLock() { Unlock(); }

private:
    bool held_ = false;
};

void UseHandler(EventMessage* m, const HandlerSlot& slot) {
    m->functionRef = slot.functionRef;
    m->userDataRef = slot.userDataRef;
}

bool Installed(const DisplayRecord* d, int slot) { return d && d->callbacks.handlers[slot].functionRef != -1; }

struct WindowEvent {
    uint32_t type;
    int slot;
    uint32_t kind;
    const char* action;
};
// EventHandler stops at the first row whose type matches, so a type belongs here once. A built-in
// type without a row runs no handler there, keys apart.
constexpr WindowEvent kWindowEvents[] = {
    {4, H_MOVEWINDOW, MSG_MOVE, "MoveWindow"},
    {5, H_SIZEWINDOW, MSG_SIZE, "SizeWindow"},
    {6, H_INACTIVEWINDOW, MSG_DISPLAY, "InactiveWindow"},
    {7, H_CLOSEWINDOW, MSG_DISPLAY, "CloseWindow"},
    {8, H_ACTIVEWINDOW, MSG_DISPLAY, "ActiveWindow"},
    {9, H_HIDEWINDOW, MSG_DISPLAY, "HideWindow"},
    {10, H_SHOWWINDOW, MSG_DISPLAY, "ShowWindow"},
    {13, H_MODESWITCH, MSG_MODESWITCH, "ModeSwitch"},
    {14, H_ONDROPFILE, MSG_DROPFILE, "OnDropFile"},
    {15, H_CLIPBOARDCHANGE, MSG_DISPLAY, "ClipboardChange"},
    {17, H_ORIENTATIONCHANGE, MSG_ORIENTATION, "OrientationChange"},
    {18, H_SHOWKEYBOARD, MSG_DISPLAY, "ShowKeyboard"},
    {19, H_HIDEKEYBOARD, MSG_DISPLAY, "HideKeyboard"},
    {20, H_HOTKEY, MSG_DISPLAY, "Hotkey"},
    {21, H_TRAYICON, MSG_DISPLAY, "TrayIcon"},
    {22, H_ONTOUCH, MSG_TOUCH, "OnTouch"},
    {25, H_ONAPPLICATIONMESSAGE, MSG_APPMESSAGE, "OnApplicationMessage"},
    {26, H_ONMENUSELECT, MSG_MENUSELECT, "OnMenuSelect"},
    {27, H_ONDOCKYCLICK, MSG_DISPLAY, "OnDockyClick"},
};

// First stage of a mouse or wheel event: the display-level handler.
bool DisplayMouseHandler(const display::EventOut& e, DisplayRecord* d, EventMessage* m) {
    const bool pressed = e.words[2] != 0;
    int slot = -1;
    const char* action = nullptr;
    switch (e.type) {
    case platform::kEvLeftButton:
        slot = pressed ? H_ONMOUSEDOWN : H_ONMOUSEUP;
        action = pressed ? "OnMouseDown" : "OnMouseUp";
        break;
    case platform::kEvRightButton:
        slot = pressed ? H_ONRIGHTMOUSEDOWN : H_ONRIGHTMOUSEUP;
        action = pressed ? "OnRightMouseDown" : "OnRightMouseUp";
        break;
    case platform::kEvMiddleButton:
        slot = pressed ? H_ONMIDMOUSEDOWN : H_ONMIDMOUSEUP;
        action = pressed ? "OnMidMouseDown" : "OnMidMouseUp";
        break;
    case platform::kEvWheelUp: slot = H_ONWHEELUP; action = "OnWheelUp"; break;
    case platform::kEvWheelDown: slot = H_ONWHEELDOWN; action = "OnWheelDown"; break;
    default: return false;
    }
    // Nothing has been written to m yet, so a false return hands the event to the second stage
    // with the message unchanged.
    if (!Installed(d, slot)) return false;
    m->kind = MSG_DISPLAY;
    m->display = d;
    SetMessageAction(m, action);
    UseHandler(m, d->callbacks.handlers[slot]);
    m->x = int32_t(e.words[0]);
    m->y = int32_t(e.words[1]);
    return true;
}

// Second stage: key, window and custom handlers (buttons are a source of
// their own). Fills the message when a handler is to run.
bool EventHandler(const display::EventOut& e, DisplayRecord* d, EventMessage* m) {
    m->display = d;
    m->x = int32_t(e.words[0]);
    m->y = int32_t(e.words[1]);
    m->value = int32_t(e.words[2]);
    // Points into the payload instead of copying it, which is why DispatchNextEvent releases the
    // payload only after RunEventCallback has returned.
    m->payloadText = static_cast<const char*>(e.payload);
    if (e.type == platform::kEvKey) {
        // Key events use the words in their own way: words[0] is the pressed flag, words[1] the
        // modifiers and words[2] the key code.
        const bool pressed = e.words[0] != 0;
        const int slot = pressed ? H_ONKEYDOWN : H_ONKEYUP;
        if (!Installed(d, slot)) return false;
        m->kind = MSG_KEY;
        m->modifiers = e.words[1];
        SetMessageAction(m, pressed ? "OnKeyDown" : "OnKeyUp");
        KeyText(e.words[2], m->key);
        UseHandler(m, d->callbacks.handlers[slot]);
        return true;
    }
    for (const WindowEvent& w : kWindowEvents) {
        if (w.type != e.type) continue;
        if (!Installed(d, w.slot)) return false;
        m->kind = w.kind;
        SetMessageAction(m, w.action);
        UseHandler(m, d->callbacks.handlers[w.slot]);
        return true;
    }
    if (e.type >= kFirstCustomEventCode) {
        CustomEventType* t = FindCustomEventType(e.type);
        // A mode 1 type goes on without an installed handler, because the plug-in pushes its own
        // function; a mode 0 type has nothing to run when functionRef is -1.
        if (!t || (t->mode != 1 && t->handler.functionRef == -1)) return false;
        m->kind = MSG_CUSTOM;
        SetMessageAction(m, t->name);
        UseHandler(m, t->handler);
        m->custom = t;
        m->customPayload = e.payload;
        return true;
    }
    return false;
}

// Clearing the pointer keeps a later call, such as the one in CloseDispatcher, from releasing the
// same payload twice.
void DropTakenPayload(DispatcherState* s) {
    FreeEventPayload(s->taken.type, s->taken.payload);
    s->taken.payload = nullptr;
}

}  // namespace

DispatcherState* Dispatcher() { return gDispatch.state; }

void RegisterSoundEventSources(const SoundEventSources& sources) { gDispatch.sound = sources; }
const SoundEventSources& RegisteredSoundSources() { return gDispatch.sound; }
void RegisterNetworkEventSource(NetworkEventSource source) { gDispatch.network = source; }
NetworkEventSource RegisteredNetworkSource() { return gDispatch.network; }

ErrorCode OpenDispatcher() {
    gDispatch.state = new (std::nothrow) DispatcherState;
    if (!gDispatch.state) return ERR_MEM;
    // Hands over the addresses, not the values, so that takenDisplay can be cleared when its
    // display is freed between two calls.
    RegisterDispatcherCursors(&gDispatch.state->displayCursor, &gDispatch.state->takenDisplay);
    return ERR_NONE;
}

void CloseDispatcher() {
    if (!gDispatch.state) return;
    // A payload is still held here when the last call returned after a display-level mouse handler
    // and the second stage of that event never ran.
    DropTakenPayload(gDispatch.state);
    // Must come before the delete, since the registered addresses point into the state.
    RegisterDispatcherCursors(nullptr, nullptr);
    delete gDispatch.state;
    gDispatch.state = nullptr;
}

// Works as a state machine over s->resume. A stage stores its state before it runs something that
// may call back, and the function returns as soon as there is an error or m->kind is set. The next
// call jumps to the label for that state, so later sources get their turn before the pass starts
// over. When nothing is left, resume goes back to RS_IDLE and the kind stays MSG_NONE.
ErrorCode DispatchNextEvent(uint32_t noHover, EventMessage* m) {
    DispatcherState* s = gDispatch.state;
    m->kind = MSG_NONE;
    m->idSet = 0;
    if (!s) return ERR_NONE;
    // The lock, err and resume are declared ahead of the switch because a goto may not jump
    // forward over an initialization in the same scope.
    QueueLock lock;
    ErrorCode err = ERR_NONE;
    const uint32_t resume = s->resume;
    switch (resume) {
    // Music is asked once per pass: after a refill callback the next call goes on with the timers,
    // while a timer callback returns to the timers and their saved cursor.
    case RS_MUSIC: case RS_TIMER: goto timers;
    case RS_SOUND: goto sound;
    case RS_MOUSEMOVE: goto motion;
    case RS_UDP: case RS_CONNECT: case RS_RECEIVE: case RS_DISCONNECT: goto network;
    case RS_USERMESSAGE: goto ports;
    // Skips the label scan, because the event in s->taken still has its second stage to come and
    // is no longer in the queue.
    case RS_DISPLAYMOUSE: goto queuedLoop;
    case RS_EVENTDONE: goto queued;
    case RS_HOVER: goto hover;
    default: break;
    }

    // 1. Music streams that want data.
    s->timerCursor = nullptr;
    s->displayCursor = nullptr;
    s->serverCursor = s->connectionCursor = s->udpCursor = nullptr;
    if (gDispatch.sound.music) {
        s->resume = RS_MUSIC;
        // This test recurs below: err is assigned first, then either an error or a filled message
        // ends the call.
        if ((err = gDispatch.sound.music(m)) || m->kind) return err;
    }
timers:
    s->resume = RS_TIMER;
    if ((err = DeliverFiredTimers(&s->timerCursor, m)) || m->kind) return err;
    s->timerCursor = nullptr;
sound:
    if (gDispatch.sound.sound) {
        s->resume = RS_SOUND;
        if ((err = gDispatch.sound.sound(m)) || m->kind) return err;
    }
motion:
    // 4. Pointer motion, display by display.
    for (DisplayRecord* d = s->resume == RS_MOUSEMOVE ? s->displayCursor : Displays().displayList; d;
         d = d->Next()) {
        // pointerMoved is only read here. The hover step clears it, and clearing it now would hide
        // the motion from the buttons.
        if (!d->input.pointerMoved || !Installed(d, H_ONMOUSEMOVE)) continue;
        // The successor is stored before the callback, which may free d. After the last display it
        // is null; the loop start tests resume and not the cursor, so the next call ends the walk
        // instead of beginning it again.
        s->displayCursor = d->Next();
        s->resume = RS_MOUSEMOVE;
        m->kind = MSG_MOUSEMOVE;
        m->display = d;
        SetMessageAction(m, "OnMouseMove");
        UseHandler(m, d->callbacks.handlers[H_ONMOUSEMOVE]);
        return RunEventCallback(m, 0);
    }
    s->displayCursor = nullptr;
network:
    if (gDispatch.network) {
        if ((err = gDispatch.network(s, m)) || m->kind) return err;
    }
ports:
    // 6. Message ports: this platform has none.

queued:
    // 7. Old events are expired here, and only here: right before events
    // are taken, under the same lock.
    display::ExpireEvents();
    lock.Lock();
    if (LabelScan(m)) {
        s->resume = RS_IDLE;
        return ERR_NONE;
    }
    // 9. Queued events.
queuedLoop:
    for (;;) {
        if (s->resume == RS_DISPLAYMOUSE) {
            // Back for the same event: old events go first, then the lock.
            display::ExpireEvents();
            lock.Lock();
            // From here on the loop treats the taken event as finished business, so the next turn
            // peeks a new one.
            s->resume = RS_EVENTDONE;
            if (!s->takenDisplay) {
                // The display went away during the first stage.
                DropTakenPayload(s);
                continue;
            }
        } else {
            display::EventOut e;
            if (!display::PeekEvent(0, &e, 1)) break;
            // The peek took over the payload, so removing the front event does not release it.
            // Count 0 removes one event, and lock 0 is allowed because this function holds the
            // mutex.
            display::FlushEvents(0, 0);
            if (e.type == display::kEventCancelled) {
                FreeEventPayload(e.type, e.payload);
                continue;
            }
            if (e.type == platform::kEvQuit) {
                lock.Unlock();
                s->resume = RS_IDLE;
                return ERR_USERABORT;
            }
            if (e.type == platform::kEvPluginCall) {
                // Run the plug-in's function without the queue lock: it may
                // post events itself. Its payload is released whatever it
                // returns.
                lock.Unlock();
                auto* words = static_cast<void**>(e.payload);
                ErrorCode r = ERR_NONE;
                // The payload is an array of two pointers: the function to call and the argument
                // handed to it.
                if (words && words[0]) {
                    auto fn = reinterpret_cast<uint32_t (*)(ScriptHandle*, void*)>(words[0]);
                    r = ErrorFromWord(fn(Scripts() ? Scripts()->PluginHandle() : nullptr, words[1]));
                }
                FreeEventPayload(e.type, e.payload);
                if (r) {
                    s->resume = RS_IDLE;
                    return r;
                }
                // The next turn peeks and flushes as one step and needs the mutex held again.
                lock.Lock();
                continue;
            }
            if (e.type == platform::kEvModeSwitch && e.display &&
                (WindowBackendNow().Caps() & platform::kBackendModeSwitchEvents)) {
                // The display adapter's Alt+Return: the window reopens in
                // the other mode at the display's size.
                DisplayRecord* d = e.display;
                lock.Unlock();
                // The event is not used up by the switch: it goes on to the handler stages below,
                // so a script handler can still hear of it.
                if ((err = SwitchDisplayMode(d, d->win.fullScreen ? 1 : 2, d->width, d->height, 5))) {
                    FreeEventPayload(e.type, e.payload);
                    s->resume = RS_IDLE;
                    return err;
                }
                lock.Lock();
            }
            // A built-in event has no display when it was posted without one or when DetachDisplay
            // cleared it; only custom types can be delivered without a display.
            if (e.type < kFirstCustomEventCode && !e.display) {
                FreeEventPayload(e.type, e.payload);
                continue;
            }
            // Kept in the state, not in a local, so that the words and the payload outlast the
            // return between the two stages.
            s->taken = e;
            s->takenDisplay = e.display;
            // 9a. Display-level mouse handlers.
            if (DisplayMouseHandler(e, e.display, m)) {
                // One mouse event can thus take two calls. With OnMouseDown installed, a left
                // press returns here after that handler; the next call enters at queuedLoop, finds
                // RS_DISPLAYMOUSE and passes the same event to PressButtonAt.
                s->resume = RS_DISPLAYMOUSE;
                lock.Unlock();
                return RunEventCallback(m, 0);
            }
        }
        // 9b. Buttons, keys, window and custom events.
        const display::EventOut& t = s->taken;
        // Taken from takenDisplay and not from t.display, because that copy is not registered with
        // the display records and would still point to a display freed by the first stage.
        DisplayRecord* d = s->takenDisplay;
        // Stored before any callback, so the next call continues with the following queued event
        // rather than with music and timers.
        s->resume = RS_EVENTDONE;
        if (t.type == platform::kEvLeftButton || t.type == platform::kEvRightButton ||
            t.type == platform::kEvMiddleButton) {
            lock.Unlock();
            err = PressButtonAt(d, &t, m);
            // t refers to s->taken, so the payload may go only after the button code has finished
            // with the event.
            DropTakenPayload(s);
            if (err || m->kind) return err;
            lock.Lock();
            continue;
        } else if (EventHandler(t, d, m)) {
            lock.Unlock();
            err = RunEventCallback(m, 0);
            DropTakenPayload(s);
            return err;
        }
        DropTakenPayload(s);
    }
    // The label and button hover steps do not touch the queue, and a hover callback must not run
    // with the mutex held.
    lock.Unlock();

    // 10. Over-button labels.
    if (!noHover && LabelHover(m)) {
        s->resume = RS_IDLE;
        return ERR_NONE;
    }
hover:
    // 11. Hover changes of the buttons of displays the pointer moved over.
    if (s->resume == RS_HOVER && s->displayCursor) {
        // The flag of this display was cleared before its callback, so the loop below would pass
        // it over. It is asked again first, until it has no hover change left to report.
        int32_t x = 0, y = 0;
        PointerPosition(s->displayCursor, &x, &y);
        if ((err = HoverButtonsAt(s->displayCursor, x, y, m)) || m->kind) return err;
    }
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next()) {
        if (!d->input.pointerMoved) continue;
        // Cleared before the callback, so that motion arriving during it sets the flag again. The
        // flag also marks progress: the walk restarts at the list head each time and skips the
        // displays already done.
        d->input.pointerMoved = 0;
        int32_t x = 0, y = 0;
        PointerPosition(d, &x, &y);
        s->resume = RS_HOVER;
        s->displayCursor = d;
        if ((err = HoverButtonsAt(d, x, y, m)) || m->kind) return err;
    }
    s->displayCursor = nullptr;
    s->resume = RS_IDLE;
    return ERR_NONE;
}

}  // namespace tb::display
