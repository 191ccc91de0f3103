// Event handlers: the display and global handler slots, custom event types
// of plug-ins, and the events a display adapter posts (from any thread).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "events/events.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/player_state.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "platform/display_link.h"
#include "platform/window_input.h"

namespace tb::display {

// The position is the slot index: the name at i belongs to callbacks.handlers[i]. The order must
// therefore agree with constants such as H_CLOSEWINDOW, or a handler is stored under another
// event.
const char* const kDisplayHandlerNames[kHandlerSlots] = {
    "onkeydown", "onkeyup", "onmousemove", "closewindow", "movewindow", "sizewindow",
    "activewindow", "inactivewindow", "hidewindow", "showwindow", "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onwheeldown", "onwheelup", "modeswitch", "ondropfile",
    "clipboardchange", "onmidmousedown", "onmidmouseup", "orientationchange", "showkeyboard",
    "hidekeyboard", "hotkey", "trayicon", "ontouch", "onapplicationmessage", "onmenuselect",
    "ondockyclick",
};

// Indexed like the display names, here against the G_ constants and HandlerTable::global.
const char* const kGlobalHandlerNames[kGlobalHandlerSlots] = {
    "onsampleloop", "onsampleend", "onmusicend", "onarexx", "onconnect", "ondisconnect",
    "onreceivedata", "onreceiveudpdata", "onvideoend", "onusermessage", "fillmusicbuffer",
};

namespace {

// The global handlers, the custom event types and the script side that calls
// them.
struct HandlerTable {
    HandlerSlot global[kGlobalHandlerSlots];
    // Head of a linked list kept in ascending code order.
    CustomEventType* custom = nullptr;
    EventScripts* scripts = nullptr;
};
// One per process: the handlers belong to the one script state the player runs.
HandlerTable gHandlers;

// Custom names share one namespace with the built-in ones, so a key of a handler table leads to a
// single slot.
bool NameTaken(const char* name) {
    for (const char* n : kDisplayHandlerNames)
        if (StrICmp(n, name) == 0) return true;
    for (const char* n : kGlobalHandlerNames)
        if (StrICmp(n, name) == 0) return true;
    for (CustomEventType* t = gHandlers.custom; t; t = t->next)
        if (StrICmp(t->name, name) == 0) return true;
    return false;
}

}  // namespace

void SetEventScripts(EventScripts* scripts) { gHandlers.scripts = scripts; }
EventScripts* Scripts() { return gHandlers.scripts; }

// An empty slot's -1 is accepted, so callers need no check. Before SetEventScripts has supplied a
// script side, nothing is released.
void ReleaseScriptRef(int32_t ref) {
    if (ref != -1 && gHandlers.scripts) gHandlers.scripts->Release(ref);
}

bool AnyNetworkHandler() {
    for (int i : {G_ONCONNECT, G_ONDISCONNECT, G_ONRECEIVEDATA, G_ONRECEIVEUDPDATA})
        if (gHandlers.global[i].functionRef != -1) return true;
    return false;
}

namespace {

// ------------------------------------------------------------ adapter input

// Display input that an adapter posts from another thread waits here until
// the main thread applies it: display records, their input state and their
// buffers belong to the main thread.
struct AdapterInput {
    uint32_t type;
    void* window;
    // Meaning depends on type; words beyond WordCount(type) stay 0.
    int32_t words[4];
};
struct AdapterInbox {
    std::mutex mutex;
    std::vector<AdapterInput> inputs;
    // Mirrors inputs.size(), so the main thread can see an empty inbox without taking the mutex.
    std::atomic<size_t> count{0};
    // Until MarkEventThread runs this equals no running thread's id, so display input is queued
    // whichever thread posts it.
    std::atomic<std::thread::id> mainThread{};
};
// One per process: adapter threads post into it without knowing a display or a state.
AdapterInbox gInbox;

// Number of values that follow the window pointer in the adapter's array. For type 3 that is 4, so
// the array needs five entries; type 5 carries the window alone.
int32_t WordCount(uint32_t type) {
    switch (type) {
    case 3: return 4;
    case 4: return 3;
    case 6: case 7: return 2;
    case 8: case 9: return 1;
    default: return 0;
    }
}

// Only a negative result of PostEvent is a failure.
ErrorCode Post(DisplayRecord* d, uint32_t type, uint32_t a, uint32_t b, uint32_t c, void* payload) {
    return display::PostEvent(d, type, a, b, c, payload) < 0 ? ERR_ADDSYSEVENT : ERR_NONE;
}

// The whole mask must be set: mods 0x00400000 does not satisfy 0x80400000, while a plain nonzero
// test would accept any one shared bit.
bool ModifierHeld(uint32_t mods, uint32_t mask) { return (mods & mask) == mask; }

bool OtherFullScreenOnMonitor(const DisplayRecord* d) {
    for (DisplayRecord* o = Displays().displayList; o; o = o->Next())
        if (o != d && o->win.fullScreen && o->win.monitor == d->win.monitor && o->state != DISPSTATE_CLOSED)
            return true;
    return false;
}

// Applies one display input on the main thread.
ErrorCode ApplyAdapterInput(const AdapterInput& in) {
    // The window is looked up when the input is applied, because its display may have gone while
    // the input waited. A key for an unknown window is dropped without an error.
    DisplayRecord* d = FindDisplayByWindow(in.window);
    if (!d) return in.type == 4 ? ERR_NONE : ERR_FINDDISPLAY;
    const int32_t* w = in.words;
    switch (in.type) {
    case 3: {
        const uint32_t pressed = w[3] ? 1 : 0;
        const uint32_t x = uint32_t(w[0]), y = uint32_t(w[1]);
        // The words are x, y, button and pressed. Buttons 1 to 3 post an event; any other value is
        // a plain move.
        if (w[2] == 1) {
            d->input.SetButton(0, int32_t(pressed));
            d->input.lastMouseX = w[0];
            d->input.lastMouseY = w[1];
            const ErrorCode err = Post(d, platform::kEvLeftButton, x, y, pressed, nullptr);
            if (pressed && platform::QuitShortcut(9)) PostQuitEvent();
            return err;
        }
        if (w[2] == 2) {
            d->input.SetButton(1, int32_t(pressed));
            return Post(d, platform::kEvRightButton, x, y, pressed, nullptr);
        }
        if (w[2] == 3) {
            d->input.SetButton(2, int32_t(pressed));
            return Post(d, platform::kEvMiddleButton, x, y, pressed, nullptr);
        }
        d->input.lastMouseX = w[0];
        d->input.lastMouseY = w[1];
        // A move posts no event here. Only the latest position and time are kept, so a burst of
        // moves collapses into one pending state marked by pointerMoved.
        const display::EventTime now = display::MonotonicEventTime();
        d->input.pointerMoveTime = EventStamp{now.seconds, now.microseconds};
        d->input.pointerMoved = 1;
        return ERR_NONE;
    }
    case 4: {
        const uint32_t code = uint32_t(w[0]), pressed = w[1] ? 1 : 0, mods = uint32_t(w[2]);
        // The bound protects the key state array; a code beyond it is still posted as a key event.
        if (code < uint32_t(kKeyStates)) d->input.SetKey(int(code), pressed != 0);
        d->input.lastQualifiers = mods;
        ErrorCode err = Post(d, platform::kEvKey, pressed, mods, code, nullptr);
        if (pressed) {
            if (code == 275 && platform::QuitShortcut(10)) PostQuitEvent();
            const bool control = ModifierHeld(mods, 0x80400000u) || ModifierHeld(mods, 0x80800000u);
            // Masking with 0xDF folds case: 'c' is 0x63 and becomes 0x43, 'C'. The limit of 256 is
            // needed because a larger code such as 0x143 would also mask to 0x43.
            if (code < 256 && (code & 0xDF) == 'C' && control && platform::QuitShortcut(8))
                PostQuitEvent();
        } else if (code == 274 && (ModifierHeld(mods, 0x80040000u) || ModifierHeld(mods, 0x80080000u))) {
            // The mode switch follows the key event, on release only. Its result replaces err only
            // when posting fails, so an earlier failure of the key event is not lost.
            if (!OtherFullScreenOnMonitor(d) && !(d->flags & DISPF_NOMODESWITCH) && !d->input.requesterOpen)
                if (const ErrorCode e = Post(d, platform::kEvModeSwitch, 0, 0, 0, nullptr)) err = e;
        }
        return err;
    }
    case 5:
        return Post(d, platform::kEvCloseWindow, 0, 0, 0, nullptr);
    // The resize comes before the event, and no size event is posted if it fails.
    case 6:
        // The adapter's window has a new size: the display's buffers follow,
        // keeping its position and smooth-scale setting.
        if (const ErrorCode err = ResizeDisplay(d, kKeepPosition, kKeepPosition, w[0], w[1], 0, 0)) return err;
        return Post(d, platform::kEvSizeWindow, 0, 0, 0, nullptr);
    case 7:
        d->win.x = w[0];
        d->win.y = w[1];
        return Post(d, platform::kEvMoveWindow, 0, 0, 0, nullptr);
    case 8:
        // The new state is stored before the event is posted, so whoever serves the event already
        // finds it.
        d->state = w[0] ? DISPSTATE_OPEN : DISPSTATE_MINIMIZED;
        return Post(d, w[0] ? platform::kEvShowWindow : platform::kEvHideWindow, 0, 0, 0, nullptr);
    case 9:
        d->win.activated = w[0] ? 1 : 0;
        return Post(d, w[0] ? platform::kEvActiveWindow : platform::kEvInactiveWindow, 0, 0, 0, nullptr);
    default:
        return ERR_NONE;
    }
}

}  // namespace

HandlerSlot* GlobalHandlers() { return gHandlers.global; }
CustomEventType* CustomEventTypes() { return gHandlers.custom; }

CustomEventType* FindCustomEventType(uint32_t code) {
    for (CustomEventType* t = gHandlers.custom; t; t = t->next)
        if (t->code == code) return t;
    return nullptr;
}

// Returns the new type's code, or 0 for a null name, a name in use or lack of memory. When given,
// kindData must hold one function pointer for mode 0 and three for mode 1.
uint32_t RegisterCustomEvent(const char* name, uint32_t mode, const void* const* kindData,
                             uint32_t foreign) {
    if (!name || NameTaken(name)) return 0;
    const size_t len = std::strlen(name);
    // Record and name share one block: len extra bytes follow the struct, and the terminator uses
    // text's own space. A single std::free therefore releases both.
    void* mem = std::calloc(1, sizeof(CustomEventType) + len);
    if (!mem) return 0;
    auto* t = new (mem) CustomEventType;
    std::memcpy(t->text, name, len + 1);
    t->name = t->text;
    t->mode = mode;
    t->foreign = foreign;
    if (mode == 0 && kindData) {
        t->push = reinterpret_cast<CustomPushFn>(const_cast<void*>(kindData[0]));
    } else if (mode == 1 && kindData) {
        t->call = reinterpret_cast<CustomCallFn>(const_cast<void*>(kindData[0]));
        t->afterCall = reinterpret_cast<CustomAfterFn>(const_cast<void*>(kindData[1]));
        t->free = reinterpret_cast<CustomFreeFn>(const_cast<void*>(kindData[2]));
    }
    // Appends at the tail with the last code plus one: the first type gets kFirstCustomEventCode,
    // the next one more. This keeps codes unique within the list.
    CustomEventType** link = &gHandlers.custom;
    uint32_t code = kFirstCustomEventCode;
    while (*link) {
        code = (*link)->code + 1;
        link = &(*link)->next;
    }
    t->code = code;
    *link = t;
    return code;
}

// Must run while the script side is still set, since ReleaseScriptRef does nothing without it.
// Slot pointers taken from InstallableHandlerSlots for these types are invalid afterwards.
void FreeCustomEventTypes() {
    while (gHandlers.custom) {
        CustomEventType* next = gHandlers.custom->next;
        ReleaseScriptRef(gHandlers.custom->handler.functionRef);
        ReleaseScriptRef(gHandlers.custom->handler.userDataRef);
        std::free(gHandlers.custom);
        gHandlers.custom = next;
    }
}

// Built-in events own a payload from malloc. A custom payload goes back to its plug-in only for a
// mode 1 type that is not foreign and has a free function; otherwise it is left alone.
void FreeEventPayload(uint32_t type, void* payload) {
    if (!payload) return;
    if (type < kFirstCustomEventCode) {
        std::free(payload);
        return;
    }
    CustomEventType* t = FindCustomEventType(type);
    if (t && t->mode == 1 && !t->foreign && t->free)
        t->free(gHandlers.scripts ? gHandlers.scripts->PluginHandle() : nullptr, type, payload);
}

void PostQuitEvent() {
    // The flag is set first and does not depend on the event, so the request stands even if the
    // event cannot be posted.
    kernel::Runtime().quitRequest.store(1);
    display::PostEvent(nullptr, platform::kEvQuit, 0, 0, 0, nullptr);
}

// Call on the main thread; from then on its own display input is applied directly instead of being
// queued.
void MarkEventThread() {
    gInbox.mainThread.store(std::this_thread::get_id());
}

bool OnEventThread() { return std::this_thread::get_id() == gInbox.mainThread.load(); }

// Applies what other threads posted; main thread.
ErrorCode ApplyAdapterInbox() {
    // An input posted just after this check is not lost: it stays in the inbox for the next call.
    if (gInbox.count.load(std::memory_order_acquire) == 0) return ERR_NONE;
    std::vector<AdapterInput> batch;
    {
        std::lock_guard lock(gInbox.mutex);
        // Swapping keeps the lock short. The inputs are applied without it, so adapter threads can
        // go on posting during a slow step such as a resize.
        batch.swap(gInbox.inputs);
        gInbox.count.store(0, std::memory_order_release);
    }
    ErrorCode first = ERR_NONE;
    // A failing input does not stop the later ones. Only the first ERR_ADDSYSEVENT is reported; a
    // window that has gone or a failed resize is passed over.
    for (const AdapterInput& in : batch)
        if (const ErrorCode err = ApplyAdapterInput(in); err == ERR_ADDSYSEVENT && !first) first = err;
    return first;
}

// Sorts by type: 0 quits, 1 is a plug-in call, 3 to 9 are display input, and codes from
// kFirstCustomEventCode on are custom events. Another type only wakes the loop.
ErrorCode PostAdapterEvent(uint32_t type, const void* data) {
    ErrorCode result = ERR_NONE;
    if (type == 0) {
        PostQuitEvent();
    } else if (type == 1) {
        const auto* words = static_cast<void* const*>(data);
        // The two pointers are copied because the event is served later, when the caller's array
        // may no longer exist.
        void** copy = static_cast<void**>(std::malloc(2 * sizeof(void*)));
        if (!copy) return ERR_MEM;
        copy[0] = words[0];
        copy[1] = words[1];
        const int32_t r = display::PostEvent(nullptr, platform::kEvPluginCall, 0, 0, 0, copy);
        // Only a result of 1 means the queue took the copy; otherwise it still belongs to this
        // function. A result of 0 frees it without being an error.
        if (r != 1) std::free(copy);
        if (r < 0) result = ERR_ADDSYSEVENT;
    } else if (type >= 3 && type <= 9) {
        // During shutdown display input is dropped and reported as success, before data is even
        // looked at.
        if (kernel::PlayerShuttingDown()) return ERR_NONE;
        if (!data) return ERR_FINDDISPLAY;
        AdapterInput in{type, nullptr, {}};
        const auto* words = static_cast<const uintptr_t*>(data);
        in.window = reinterpret_cast<void*>(words[0]);
        // The adapter's array has pointer-sized entries; each value after the window is narrowed
        // to 32 bits.
        for (int32_t i = 0; i < WordCount(type); ++i) in.words[i] = int32_t(words[1 + i]);
        if (std::this_thread::get_id() == gInbox.mainThread.load()) {
            result = ApplyAdapterInput(in);
        } else {
            try {
                std::lock_guard lock(gInbox.mutex);
                gInbox.inputs.push_back(in);
                // Updated under the lock together with inputs, so the two agree whenever the mutex
                // is free.
                gInbox.count.store(gInbox.inputs.size(), std::memory_order_release);
            } catch (const std::bad_alloc&) {
                // Running out of memory becomes an error code, so no exception from the queue
                // reaches the adapter.
                result = ERR_ADDSYSEVENT;
            }
        }
    } else if (type >= kFirstCustomEventCode) {
        // The pointer itself is posted, not a copy as for type 1.
        if (display::PostEvent(nullptr, type, 0, 0, 0, const_cast<void*>(data)) < 0) result = ERR_ADDSYSEVENT;
    }
    // Queued input is applied only when the main thread runs ApplyAdapterInbox, so a sleeping loop
    // has to be woken.
    platform::WakeEventLoop();
    return result;
}

}  // namespace tb::display
