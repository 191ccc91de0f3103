#include "events/input_waits.h"

#include "events/event_queue.h"
#include "events/label_requests.h"
#include "scene/records/display.h"

namespace tb::display {

namespace {

// One round of the pump, without waiting. Returns an error to end the wait
// with; *stop is set when it must stop waiting without one.
ErrorCode PumpRound(DisplayWindowEvents& events, bool* stop) {
    ErrorCode error = ERR_NONE;
    if (PumpEvents(events, 2, &error)) {
        if (error) return error;
        *stop = true;
    }
    return ERR_NONE;
}

// One round: wait for something to pump, then pump.
ErrorCode WaitRound(DisplayWindowEvents& events, bool* stop) {
    if (const ErrorCode err = AwaitEvents(events, 1, 0, nullptr)) return err;
    return PumpRound(events, stop);
}

bool ButtonDown(int which) {
    DisplayRecord* d = CurrentDisplay();
    return d && d->input.mouseButtons[which] != 0;
}

bool KeyDown(int32_t code) {
    DisplayRecord* d = CurrentDisplay();
    return d && code >= 0 && code < kKeyStates && d->input.keyStates[code] != 0;
}

// How often the button (key) went down so far on the current display. A
// press and its release read in one round leave the state up, but not the
// count: the waits compare it to see such a press.
uint32_t ButtonPresses(int which) {
    DisplayRecord* d = CurrentDisplay();
    return d ? d->input.buttonPresses[which] : 0;
}

uint32_t KeyPresses(int32_t code) {
    DisplayRecord* d = CurrentDisplay();
    return d && code >= 0 && code < kKeyStates ? d->input.keyPresses[code] : 0;
}

template <typename Pred>
ErrorCode WaitWhile(DisplayWindowEvents& events, bool* stop, Pred pred) {
    while (!*stop && pred())
        if (ErrorCode err = WaitRound(events, stop)) return err;
    return ERR_NONE;
}

}  // namespace

ErrorCode WaitForInput(DisplayWindowEvents& events, const InputWaitRequest& r) {
    if (r.kind == InputWait::kLabelKeyRelease && LastLabelKey() < 0) return ERR_NONE;
    if (!CurrentDisplay()) return ERR_NONE;
    bool stop = false;
    const int button = r.button;
    const int32_t key = r.keyCode;
    // The click and key waits take only presses made during them: the input
    // queued before the call is read first, so that a press that came and
    // went meanwhile (while a command that does not pump ran) is no press,
    // while a button or key still held reads down.
    if (r.kind == InputWait::kMouseClick || r.kind == InputWait::kKeyPress)
        if (ErrorCode err = PumpRound(events, &stop)) return err;
    switch (r.kind) {
    case InputWait::kMouseClick: {
        // A press since the call ends the first half even when it was let go
        // in the same round; the button is then up, which ends the second.
        const uint32_t presses = ButtonPresses(button);
        if (ErrorCode err = WaitWhile(events, &stop,
                                      [&] { return !ButtonDown(button) && ButtonPresses(button) == presses; }))
            return err;
        if (ErrorCode err = WaitWhile(events, &stop, [&] { return ButtonDown(button); })) return err;
        FlushEvents(kFlushAll, 1);
        return ERR_NONE;
    }
    case InputWait::kMouseRelease:
        return WaitWhile(events, &stop, [&] { return ButtonDown(button); });
    case InputWait::kKeyPress: {
        // A key held at the call is let go first, and only a press after
        // that is waited for. A new press of the held key (its repeats count
        // none) was its release and a press, read in one round.
        const uint32_t presses = KeyPresses(key);
        if (ErrorCode err =
                WaitWhile(events, &stop, [&] { return KeyDown(key) && KeyPresses(key) == presses; }))
            return err;
        if (ErrorCode err =
                WaitWhile(events, &stop, [&] { return !KeyDown(key) && KeyPresses(key) == presses; }))
            return err;
        if (ErrorCode err = WaitWhile(events, &stop, [&] { return KeyDown(key); })) return err;
        FlushEvents(kFlushAll, 1);
        return ERR_NONE;
    }
    case InputWait::kLabelKeyRelease:
        return WaitWhile(events, &stop, [&] { return KeyDown(LastLabelKey()); });
    }
    return ERR_NONE;
}

ErrorCode WaitWhileOnLabelButton(DisplayWindowEvents& events, bool* labelJump) {
    *labelJump = false;
    while (PointerOnLabelButton()) {
        EventMessage m;
        if (const ErrorCode err = DispatchNextEvent(1, &m)) return err;
        if (m.kind == MSG_LABELJUMP) {
            *labelJump = true;
            return ERR_NONE;
        }
        if (m.kind != MSG_NONE) return ERR_NONE;
        bool stop = false;
        if (const ErrorCode err = WaitRound(events, &stop)) return err;
        if (stop) return ERR_NONE;
    }
    return ERR_NONE;
}

}  // namespace tb::display
