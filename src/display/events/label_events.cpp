// Label events: rectangles and keys registered under a number, which the
// dispatcher turns into jumps to labels named after them, and the commands
// that keep that registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "display/events/events.h"
#include "display/screen/screen.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/event_queue.h"
#include "kernel/latin1_case.h"
#include "platform/x11/display_link.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/state.h"

namespace tb::display {

namespace {

// The single registry behind the commands and the dispatcher's two label sources. Its list keeps
// the order of registration, and that order decides which of several matching entries wins.
LegacyEventState gLegacy;

// The names of the window and ALL types; CreateKeyDown with one of them
// registers that type instead of a key.
struct TypeName {
    const char* name;
    uint32_t type;
};
// CmdCreateKeyDown looks here before it takes its text as a key, so none of these names can be
// registered as a key name.
constexpr TypeName kTypeNames[] = {
    {"MOVEWINDOW", MOVEWINDOW},
    {"SIZEWINDOW", SIZEWINDOW},
    {"INACTIVEWINDOW", INACTIVEWINDOW},
    {"ACTIVEWINDOW", ACTIVEWINDOW},
    {"CLOSEWINDOW", CLOSEWINDOW},
    {"ONBUTTONCLICKALL", ONBUTTONCLICKALL},
    {"ONBUTTONRIGHTCLICKALL", ONBUTTONRIGHTCLICKALL},
    {"ONBUTTONOVERALL", ONBUTTONOVERALL},
    {"ONKEYDOWNALL", ONKEYDOWNALL},
};

// Registered window types and the queued event types they match.
struct WindowMatch {
    uint32_t type;
    uint32_t queued;
    const char* name;
};
// The name doubles as the label to jump to. The queued numbers do not follow the order of the
// rows: CLOSEWINDOW is 7 and ACTIVEWINDOW 8.
constexpr WindowMatch kWindowMatches[] = {
    {MOVEWINDOW, 4, "MOVEWINDOW"},         {SIZEWINDOW, 5, "SIZEWINDOW"},
    {INACTIVEWINDOW, 6, "INACTIVEWINDOW"}, {ACTIVEWINDOW, 8, "ACTIVEWINDOW"},
    {CLOSEWINDOW, 7, "CLOSEWINDOW"},
};

// One button is three registrations under the same number; the button commands loop over these
// types to keep them together.
constexpr uint32_t kButtonTypes[] = {ONBUTTONOVER, ONBUTTONCLICK, ONBUTTONRIGHTCLICK};

// The copy comes from malloc and must be released with std::free. Null means either no text or no
// memory, so callers test the text first.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Returns the oldest match when the same type and id were registered more than once.
LegacyEvent* Find(uint32_t type, int32_t id) {
    for (LegacyEvent* e = gLegacy.list; e; e = e->next)
        if (e->type == type && e->id == id) return e;
    return nullptr;
}

// The close-handled flag of the current display, passed on to a back-end
// that takes it (the window system's read it from the display).
void SetCloseHandled(int32_t on) {
    DisplayRecord* d = CurrentDisplay();
    if (!d) return;
    d->closeHandled = on;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.SetCloseHandled)
        backend.SetCloseHandled(d->window, uint32_t(d->state), on);
}


// Prepares the jump to a label of the script; false when it has none.
bool PrepareJump(vm::ScriptState* L, const char* label, EventMessage* m) {
    // A negative position means the script has no such label; the message is then left as it was.
    const int32_t position = vm::GetLabel(L, label);
    if (position < 0) return false;
    // The jump is stored relative to the running call: a label at 1200 with the call at 1000 gives
    // 200, and a label further up gives a negative offset.
    vm::CommandJumpOffset = position - vm::CommandCallPosition;
    m->kind = MSG_LABELJUMP;
    return true;
}

// All four edges belong to the rectangle, so x1 = 10 and x2 = 20 cover 11 columns. With x2 below
// x1 nothing is inside.
bool Inside(const LegacyEvent* e, int32_t x, int32_t y) {
    return x >= e->x1 && x <= e->x2 && y >= e->y1 && y <= e->y2;
}

// The label a registration gives: its own name with the id, or the ALL
// name while that switch is on (the id is then kept for GetEventCode).
void LabelFor(const LegacyEvent* e, const char* base, uint32_t allType, char* out, size_t size,
              int32_t* allId) {
    *allId = -1;
    // Number 3 of ONBUTTONCLICK gives the label ONBUTTONCLICK3 with *allId at -1. With the switch
    // on it gives ONBUTTONCLICKALL and *allId becomes 3. The index needs allType to lie in the
    // range that starts at ONBUTTONCLICKALL.
    if (gLegacy.allSwitch[allType - ONBUTTONCLICKALL]) {
        std::snprintf(out, size, "%sALL", base);
        *allId = e->id;
    } else {
        std::snprintf(out, size, "%s%d", base, int(e->id));
    }
}

// The label of the first enabled registration the queued event matches, or
// false when none matches.
bool MatchEvent(const kernel::EventOut& ev, char* label, size_t size, int32_t* allId, int32_t* keyCode) {
    DisplayRecord* d = CurrentDisplay();
    *keyCode = -1;
    // Types 1 and 2 are mouse events; only those with a non-zero third word count as presses, so
    // releases match no button.
    const bool mousePress = (ev.type == 1 || ev.type == 2) && ev.words[2] != 0;
    int32_t x = 0, y = 0;
    // Registered rectangles are in picture coordinates, so the window position is converted once
    // before the list is walked.
    if (mousePress && d) WindowToImage(d, int32_t(ev.words[0]), int32_t(ev.words[1]), &x, &y);
    const bool keyPress = ev.type == 3 && ev.words[0] != 0;
    char keyName[16] = {};
    // The name stays empty for any other event, and an empty name matches no registration.
    if (keyPress) KeyNameOf(ev.words[2], keyName);
    for (const LegacyEvent* e = gLegacy.list; e; e = e->next) {
        if (!e->enabled) continue;
        switch (e->type) {
        case ONBUTTONCLICK:
        case ONBUTTONRIGHTCLICK: {
            const bool left = e->type == ONBUTTONCLICK;
            // Event type 1 belongs to ONBUTTONCLICK and 2 to ONBUTTONRIGHTCLICK. Leaving the
            // switch here only moves on to the next registration.
            if (!mousePress || !d || ev.type != (left ? 1u : 2u) || !Inside(e, x, y)) break;
            LabelFor(e, left ? "ONBUTTONCLICK" : "ONBUTTONRIGHTCLICK",
                     left ? ONBUTTONCLICKALL : ONBUTTONRIGHTCLICKALL, label, size, allId);
            return true;
        }
        case ONKEYDOWN:
            // Key names are compared without regard to case, so a registration for "a" also
            // answers "A".
            if (!keyPress || !keyName[0] || !e->key || kernel::CompareLatin1NoCase(e->key, keyName) != 0) break;
            LabelFor(e, "ONKEYDOWN", ONKEYDOWNALL, label, size, allId);
            *keyCode = int32_t(ev.words[2]);
            return true;
        default:
            // Over-button registrations and the ALL types have no row here and so never match a
            // queued event; LabelHover deals with the former.
            for (const WindowMatch& w : kWindowMatches)
                if (w.type == e->type && ev.type == w.queued) {
                    // Window labels carry no number, unlike those for buttons and keys.
                    std::snprintf(label, size, "%s", w.name);
                    return true;
                }
            break;
        }
    }
    return false;
}

// The queue is locked by the dispatcher.
uint32_t LabelScan(vm::ScriptState* L, EventMessage* m) {
    if (!gLegacy.list) return 0;
    kernel::EventOut ev;
    // Events are only peeked at, oldest index first, so one that matches nothing stays in the
    // queue for other consumers.
    for (uint32_t i = 0; kernel::PeekEvent(L, i, &ev, 0); ++i) {
        char label[48];
        int32_t allId = -1, keyCode = -1;
        // A match without a label in the script is passed over too, and its event stays queued.
        // Everything below runs only once a jump has been prepared.
        if (!MatchEvent(ev, label, sizeof label, &allId, &keyCode) || !PrepareJump(L, label, m)) continue;
        if (allId >= 0) gLegacy.eventCode = allId;
        if (keyCode >= 0) SetLastLabelKey(keyCode);
        kernel::FlushEvents(L, i, 0);
        return 0xFFFFFFFFu;
    }
    return 0;
}

// Works from the pointer's present position rather than from queued events, and only while the
// current display is open.
uint32_t LabelHover(vm::ScriptState* L, EventMessage* m) {
    DisplayRecord* d = CurrentDisplay();
    if (!gLegacy.list || !d || d->state != DISPSTATE_OPEN) return 0;
    int32_t wx = 0, wy = 0, x = 0, y = 0;
    GetDisplayMousePos(d, &wx, &wy);
    WindowToImage(d, wx, wy, &x, &y);
    for (LegacyEvent* e = gLegacy.list; e; e = e->next) {
        if (!e->enabled || e->type != ONBUTTONOVER || !Inside(e, x, y)) continue;
        // Remembered even when the script has no label for this button, because CmdWhileMouseOn
        // relies on it. If the label is missing the loop goes on, and a later overlapping button
        // can replace it.
        gLegacy.underPointer = e;
        char label[48];
        int32_t allId = -1;
        LabelFor(e, "ONBUTTONOVER", ONBUTTONOVERALL, label, sizeof label, &allId);
        if (!PrepareJump(L, label, m)) continue;
        if (allId >= 0) gLegacy.eventCode = allId;
        return 0xFFFFFFFFu;
    }
    return 0;
}

int32_t IntArg(vm::ScriptState* L, int index) { return kernel::TruncateToInt32(vm::CheckNumber(L, index)); }

struct Rect {
    int32_t x1, y1, x2, y2;
};
// The braces fix the order of evaluation, so arguments 2 to 5 are checked from left to right.
Rect RectArgs(vm::ScriptState* L) { return {IntArg(L, 2), IntArg(L, 3), IntArg(L, 4), IntArg(L, 5)}; }

}  // namespace

// All arguments are read before the first registration is made, so a bad one cannot leave the
// button partly registered.
uint32_t CmdCreateButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    const int32_t id = IntArg(L, 1);
    const Rect r = RectArgs(L);
    // A registration that cannot be made is left out.
    for (uint32_t type : kButtonTypes) AddLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
    return 0;
}

uint32_t CmdModifyButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 5, 5, 0, 0);
    const int32_t id = IntArg(L, 1);
    const Rect r = RectArgs(L);
    // The null key means no key text is changed. Types not registered under this number are
    // skipped silently.
    for (uint32_t type : kButtonTypes) ModifyLegacyEvent(type, id, r.x1, r.y1, r.x2, r.y2, nullptr);
    return 0;
}

uint32_t CmdRemoveButton(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t id = IntArg(L, 1);
    for (uint32_t type : kButtonTypes) RemoveLegacyEvent(type, id);
    return 0;
}

// A type name is registered under number 0, whatever id the script gave; the id counts only for
// real keys.
uint32_t CmdCreateKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    const char* key = vm::CheckString(L, 2, nullptr);
    for (const TypeName& t : kTypeNames) {
        if (kernel::CompareLatin1NoCase(t.name, key) != 0) continue;
        if (uint32_t err = AddLegacyEvent(t.type, 0, 0, 0, 0, 0, nullptr)) return err;
        // ALL types also set their switch, whose index is the distance from ONBUTTONCLICKALL.
        // Window types are numbered below that and have none.
        if (t.type >= ONBUTTONCLICKALL) gLegacy.allSwitch[t.type - ONBUTTONCLICKALL] = 1;
        if (t.type == CLOSEWINDOW) SetCloseHandled(1);
        return 0;
    }
    return AddLegacyEvent(ONKEYDOWN, id, 0, 0, 0, 0, key);
}

uint32_t CmdModifyKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t id = IntArg(L, 1);
    ModifyLegacyEvent(ONKEYDOWN, id, 0, 0, 0, 0, vm::CheckString(L, 2, nullptr));
    return 0;
}

uint32_t CmdRemoveKeyDown(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    RemoveLegacyEvent(ONKEYDOWN, IntArg(L, 1));
    return 0;
}

namespace {

// Three effects are tried independently: the close flag, the ALL switch and the registration
// itself. An ALL switch therefore changes even without a registration. Window types need id 0 to
// reach theirs, since CmdCreateKeyDown stores them under 0.
uint32_t SwitchEvent(vm::ScriptState* L, uint32_t on) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t type = uint32_t(IntArg(L, 1));
    const int32_t id = IntArg(L, 2);
    if (type == CLOSEWINDOW) SetCloseHandled(int32_t(on));
    if (type >= ONBUTTONCLICKALL && type <= ONKEYDOWNALL) gLegacy.allSwitch[type - ONBUTTONCLICKALL] = on;
    if (LegacyEvent* e = Find(type, id)) e->enabled = on;
    return 0;
}

}  // namespace

uint32_t CmdEnableEvent(vm::ScriptState* L) { return SwitchEvent(L, 1); }
uint32_t CmdDisableEvent(vm::ScriptState* L) { return SwitchEvent(L, 0); }

// Gives the number kept by the last jump to an ALL label; jumps to numbered labels leave it
// unchanged.
uint32_t CmdGetEventCode(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    vm::PushNumber(L, gLegacy.eventCode);
    return 1;
}

// Stays while the pointer is on the over-button registration the dispatcher
// last found under it, delivering what comes meanwhile (without new
// over-button jumps). A label jump from inside ends it with a repeat-call
// jump request.
uint32_t CmdWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    for (;;) {
        // Read again in each round, because code run by the dispatcher may have removed the button
        // or cleared the pointer.
        const LegacyEvent* button = gLegacy.underPointer;
        DisplayRecord* d = CurrentDisplay();
        if (!button || !d) return 0;
        int32_t wx = 0, wy = 0, x = 0, y = 0;
        GetDisplayMousePos(d, &wx, &wy);
        WindowToImage(d, wx, wy, &x, &y);
        if (!Inside(button, x, y)) return 0;
        EventMessage m;
        // A non-zero result is passed on, with an after-call jump turned into a repeat-call jump.
        // After a zero result the message kind tells whether anything was delivered, and a
        // delivery ends the command.
        const uint32_t r = DispatchNextEvent(L, 1, &m);
        if (r == vm::kJumpAfterCall) return vm::kJumpRepeatCall;
        if (r) return r;
        if (m.kind != MSG_NONE) return 0;
        // Reached only when nothing was waiting, so the loop sleeps here instead of spinning.
        if (uint32_t err = WaitForEvents(L, 1, 0, nullptr)) return err;
        uint32_t error = 0;
        // The error may be 0, in which case the command simply ends.
        if (CheckEvents(L, 2, nullptr, &error)) return error;
    }
}

// Only clears the remembered button; a running CmdWhileMouseOn notices at its next round and
// returns.
uint32_t CmdBreakWhileMouseOn(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    gLegacy.underPointer = nullptr;
    return 0;
}

uint32_t CmdClearEvents(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    FreeLegacyEvents();
    return 0;
}

LegacyEventState& LegacyEvents() { return gLegacy; }

// Adds an enabled entry at the end of the list, so older registrations are matched first.
// Duplicates are not looked for: a second entry with the same type and id stays behind the first.
uint32_t AddLegacyEvent(uint32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        const char* key) {
    auto* e = new (std::nothrow) LegacyEvent{nullptr, type, id, x1, y1, x2, y2, nullptr, 1};
    if (!e) return ERR_MEM;
    // The entry is not linked yet, so deleting it is all the cleanup needed.
    if (key && !(e->key = CopyText(key))) {
        delete e;
        return ERR_MEM;
    }
    LegacyEvent** link = &gLegacy.list;
    while (*link) link = &(*link)->next;
    *link = e;
    return 0;
}

// The rectangle is overwritten in every case, while a null key keeps the old text. An unknown type
// and id pair is ignored.
void ModifyLegacyEvent(uint32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const char* key) {
    LegacyEvent* e = Find(type, id);
    if (!e) return;
    e->x1 = x1;
    e->y1 = y1;
    e->x2 = x2;
    e->y2 = y2;
    if (key) {
        // Out of memory keeps the old text rather than losing it.
        if (char* copy = CopyText(key)) {
            std::free(e->key);
            e->key = copy;
        }
    }
}

void RemoveLegacyEvent(uint32_t type, int32_t id) {
    // Walks the links rather than the entries, so the head needs no special case. Only the first
    // match goes; with two equal registrations the later one remains.
    for (LegacyEvent** link = &gLegacy.list; *link; link = &(*link)->next) {
        LegacyEvent* e = *link;
        if (e->type != type || e->id != id) continue;
        *link = e->next;
        // Keeps CmdWhileMouseOn and LabelHover from holding on to a deleted entry.
        if (gLegacy.underPointer == e) gLegacy.underPointer = nullptr;
        std::free(e->key);
        delete e;
        return;
    }
}

// Empties the list but leaves the ALL switches and the event code as they are; only
// OpenLegacyEvents resets those.
void FreeLegacyEvents() {
    while (LegacyEvent* e = gLegacy.list) {
        gLegacy.list = e->next;
        // Without its registration the window's close event is no longer handled by a label, so
        // the display's flag is taken back.
        if (e->type == CLOSEWINDOW) SetCloseHandled(0);
        std::free(e->key);
        delete e;
    }
    gLegacy.underPointer = nullptr;
}

void OpenLegacyEvents() {
    // The library opens with every ALL switch off.
    FreeLegacyEvents();
    // Comes after the freeing, since the assignment overwrites the list head and would lose the
    // entries.
    gLegacy = LegacyEventState{};
    // Changes only the two label entries of the current set, so sources installed by other modules
    // survive.
    EventSources sources = Sources();
    sources.labelScan = LabelScan;
    sources.labelHover = LabelHover;
    SetEventSources(sources);
}

}  // namespace tb::display
