// Label events: rectangles and keys registered under a number, which the
// dispatcher turns into jumps to labels named after them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "events/events.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "common/latin1.h"
#include "platform/display_link.h"

namespace tb::display {

namespace {

// One per process: the old-style event registrations of the one script state.
LegacyEventState gLegacy;

// Registered window types and the queued event types they match.
struct WindowMatch {
    uint32_t type;
    uint32_t queued;
    const char* name;
};
constexpr WindowMatch kWindowMatches[] = {
    {MOVEWINDOW, 4, "MOVEWINDOW"},         {SIZEWINDOW, 5, "SIZEWINDOW"},
    {INACTIVEWINDOW, 6, "INACTIVEWINDOW"}, {ACTIVEWINDOW, 8, "ACTIVEWINDOW"},
    {CLOSEWINDOW, 7, "CLOSEWINDOW"},
};


char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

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
    d->callbacks.closeHandled = on;
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.SetCloseHandled)
        backend.SetCloseHandled(d->win.window, uint32_t(d->state), on);
}


// Prepares the jump to a label of the script; false when it has none.
bool PrepareJump(const char* label, EventMessage* m) {
    EventScripts* scripts = Scripts();
    if (!scripts || !scripts->JumpToLabel(label)) return false;
    m->kind = MSG_LABELJUMP;
    return true;
}

bool Inside(const LegacyEvent* e, int32_t x, int32_t y) {
    return x >= e->x1 && x <= e->x2 && y >= e->y1 && y <= e->y2;
}

// The label a registration gives: its own name with the id, or the ALL
// name while that switch is on (the id is then kept for GetEventCode).
void LabelFor(const LegacyEvent* e, const char* base, uint32_t allType, char* out, size_t size,
              int32_t* allId) {
    *allId = -1;
    if (gLegacy.allSwitch[allType - ONBUTTONCLICKALL]) {
        std::snprintf(out, size, "%sALL", base);
        *allId = e->id;
    } else {
        std::snprintf(out, size, "%s%d", base, int(e->id));
    }
}

// The label of the first enabled registration the queued event matches, or
// false when none matches.
bool MatchEvent(const display::EventOut& ev, char* label, size_t size, int32_t* allId, int32_t* keyCode) {
    DisplayRecord* d = CurrentDisplay();
    *keyCode = -1;
    const bool mousePress = (ev.type == 1 || ev.type == 2) && ev.words[2] != 0;
    int32_t x = 0, y = 0;
    if (mousePress && d) WindowToImage(d, int32_t(ev.words[0]), int32_t(ev.words[1]), &x, &y);
    const bool keyPress = ev.type == 3 && ev.words[0] != 0;
    char keyName[16] = {};
    if (keyPress) KeyNameOf(ev.words[2], keyName);
    for (const LegacyEvent* e = gLegacy.list; e; e = e->next) {
        if (!e->enabled) continue;
        switch (e->type) {
        case ONBUTTONCLICK:
        case ONBUTTONRIGHTCLICK: {
            const bool left = e->type == ONBUTTONCLICK;
            if (!mousePress || !d || ev.type != (left ? 1u : 2u) || !Inside(e, x, y)) break;
            LabelFor(e, left ? "ONBUTTONCLICK" : "ONBUTTONRIGHTCLICK",
                     left ? ONBUTTONCLICKALL : ONBUTTONRIGHTCLICKALL, label, size, allId);
            return true;
        }
        case ONKEYDOWN:
            if (!keyPress || !keyName[0] || !e->key || StrICmp(e->key, keyName) != 0) break;
            LabelFor(e, "ONKEYDOWN", ONKEYDOWNALL, label, size, allId);
            *keyCode = int32_t(ev.words[2]);
            return true;
        default:
            for (const WindowMatch& w : kWindowMatches)
                if (w.type == e->type && ev.type == w.queued) {
                    std::snprintf(label, size, "%s", w.name);
                    return true;
                }
            break;
        }
    }
    return false;
}

}  // namespace

// The queue is locked by the dispatcher.
bool LabelScan(EventMessage* m) {
    if (!gLegacy.list) return false;
    display::EventOut ev;
    for (uint32_t i = 0; display::PeekEvent(i, &ev, 0); ++i) {
        char label[48];
        int32_t allId = -1, keyCode = -1;
        if (!MatchEvent(ev, label, sizeof label, &allId, &keyCode) || !PrepareJump(label, m)) continue;
        if (allId >= 0) gLegacy.eventCode = allId;
        if (keyCode >= 0) SetLastLabelKey(keyCode);
        display::FlushEvents(i, 0);
        return true;
    }
    return false;
}

bool LabelHover(EventMessage* m) {
    DisplayRecord* d = CurrentDisplay();
    if (!gLegacy.list || !d || d->state != DISPSTATE_OPEN) return false;
    int32_t wx = 0, wy = 0, x = 0, y = 0;
    GetDisplayMousePos(d, &wx, &wy);
    WindowToImage(d, wx, wy, &x, &y);
    for (LegacyEvent* e = gLegacy.list; e; e = e->next) {
        if (!e->enabled || e->type != ONBUTTONOVER || !Inside(e, x, y)) continue;
        gLegacy.underPointer = e;
        char label[48];
        int32_t allId = -1;
        LabelFor(e, "ONBUTTONOVER", ONBUTTONOVERALL, label, sizeof label, &allId);
        if (!PrepareJump(label, m)) continue;
        if (allId >= 0) gLegacy.eventCode = allId;
        return true;
    }
    return false;
}

LegacyEvent* FindLegacyEvent(uint32_t type, int32_t id) { return Find(type, id); }

bool LegacyEventContains(const LegacyEvent* e, int32_t x, int32_t y) { return Inside(e, x, y); }

void SetCurrentCloseHandled(int32_t on) { SetCloseHandled(on); }

LegacyEventState& LegacyEvents() { return gLegacy; }

ErrorCode AddLegacyEvent(uint32_t type, int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         const char* key) {
    auto* e = new (std::nothrow) LegacyEvent{nullptr, type, id, x1, y1, x2, y2, nullptr, 1};
    if (!e) return ERR_MEM;
    if (key && !(e->key = CopyText(key))) {
        delete e;
        return ERR_MEM;
    }
    LegacyEvent** link = &gLegacy.list;
    while (*link) link = &(*link)->next;
    *link = e;
    return ERR_NONE;
}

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
    for (LegacyEvent** link = &gLegacy.list; *link; link = &(*link)->next) {
        LegacyEvent* e = *link;
        if (e->type != type || e->id != id) continue;
        *link = e->next;
        if (gLegacy.underPointer == e) gLegacy.underPointer = nullptr;
        std::free(e->key);
        delete e;
        return;
    }
}

void FreeLegacyEvents() {
    while (LegacyEvent* e = gLegacy.list) {
        gLegacy.list = e->next;
        if (e->type == CLOSEWINDOW) SetCloseHandled(0);
        std::free(e->key);
        delete e;
    }
    gLegacy.underPointer = nullptr;
}

void OpenLegacyEvents() {
    // The library opens with every ALL switch off.
    FreeLegacyEvents();
    gLegacy = LegacyEventState{};
}

}  // namespace tb::display
