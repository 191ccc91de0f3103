/*
 * Reads X events from the connections, hands each to the display whose window it names, and turns
 * it into the program's own window events. HandleX11Events first clears the per-pump fields of the
 * window records; the handlers then mostly note redraws, mode switches, resizes and close requests
 * there, and FinishDisplays carries these out after the queues have been read. Quit requests
 * collect in PumpState and reach the runtime's quit flag last. WaitX11Events is the counterpart
 * between pumps and returns at once while events are still queued. Pointer and qualifier helpers
 * for the rest of the platform layer follow at the end.
 */
#include "platform/x11/event_pump.h"

#include <X11/Xutil.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "platform/joystick.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/connection.h"
#include "platform/x11/present.h"
#include "platform/startup.h"
#include "platform/wake_wait.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

// Indexed by the slot numbers of QualifierIndex, so the two orders must stay in step. Each entry
// holds the top bit, which OSGetQualifiers sets in any case, and one bit of its own.
const uint32_t kQualifierBits[8] = {0x80400000, 0x80800000, 0x80040000, 0x80080000,
                                    0x80010000, 0x80020000, 0x80100000, 0x80200000};

namespace {

// Codes as KeyCodeForKeysym returns them; the first two must match their rows in the table below.
enum : int32_t { kKeyReturn = 274, kKeyEscape = 275, kKeySpace = 276 };

struct KeyRow {
    unsigned long keysym;
    int32_t code;
};

// Ordered as the event library lists its keys; ranges are expanded below.
constexpr KeyRow kKeyTable[] = {
    {0xFF08, 271}, {0xFF09, 272}, {0xFF0D, 274}, {0xFF8D, 273}, {0xFF1B, 275}, {0xFFFF, 277},
    {0xFF52, 256}, {0xFF54, 257}, {0xFF53, 258}, {0xFF51, 259}, {0xFF6A, 260}, {0xFF63, 280},
    {0xFF55, 283}, {0xFF56, 284}, {0xFF61, 285}, {0xFF13, 286}, {0xFF58, 281}, {0xFF57, 282},
    {0xFFC8, 278}, {0xFFC9, 279}, {0xFFAE, 46},  {0xFFAC, 44},  {0xFFAB, 43},  {0xFFAD, 45},
    {0xFFAA, 42},  {0xFFAF, 47},
};

// One per process: what a cut-short pump left in the queues of any connection.
bool g_eventsPending = false;

// Reports that the pointer moved and when, in wall-clock seconds and microseconds; the position is
// not passed on.
void Stamp(WindowEvents& events, PlatformDisplay* d) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    events.PointerMoved(d, static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec));
}

// A pointer thread saw its connection's pointer move: the active display
// on that connection gets the motion.
void ServePointerMoved(const WakeMessage& m, WindowEvents& events) {
    if (m.code != kWakePointerMoved) return;
    auto* conn = reinterpret_cast<DisplayConnection*>(m.argument);
    for (PlatformDisplay* d = Services().FirstDisplay(); d; d = d->next) {
        if (d->active && d->window && d->window->display && d->window->connection == conn) {
            Stamp(events, d);
            break;
        }
    }
}

// Right and bottom limits are exclusive: x 10 with width 5 covers 10 to 14, and a region of zero
// width or height contains no point.
bool Inside(const DisplayRegion& r, int32_t px, int32_t py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// Slots 2 and 3 are the left and right Alt keys, and slots 0 and 1 below the Control keys, as
// numbered by QualifierIndex.
bool AltHeld(const X11WindowRecord* rec) { return rec->qualifiers[2] || rec->qualifiers[3]; }
bool ControlHeld(const X11WindowRecord* rec) { return rec->qualifiers[0] || rec->qualifiers[1]; }

// A null table gives an empty span whatever the count says, so callers can loop without a check.
std::span<const DisplayRegion> DragRegions(const WindowDescription& w) {
    return {w.dragRegions, w.dragRegions ? w.dragRegionCount : 0};
}
std::span<const DisplayRegion> SizeRegions(const WindowDescription& w) {
    return {w.sizeRegions, w.sizeRegions ? w.sizeRegionCount : 0};
}

// For events without a payload. Mouse buttons use a and b for the position and c for the pressed
// state; keys use a for the pressed state and c for the code.
void Post(PlatformDisplay* d, uint32_t type, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
    DeliverWindowEvent({.display = d, .type = type, .a = a, .b = b, .c = c});
}

// Passed through the handlers of one pump. Setting quit does not stop the pump: the remaining
// events are still handled and the flag is looked at after FinishDisplays.
struct PumpState {
    explicit PumpState(WindowEvents& e) : events(e) {}
    WindowEvents& events;
    bool quit = false;
};

// Key repeat on a server without detectable auto-repeat: a held key comes
// as a release and, at the same time, a press of the same key. Such a
// release is none: the key stays held.
bool IsRepeatRelease(const X11WindowRecord* rec, const XKeyEvent& e) {
    if (e.type != KeyRelease || (rec->connection && rec->connection->detectableRepeat)) return false;
    // XPeekEvent blocks on an empty queue, so this check must come first. It also reads what has
    // reached the socket, since the matching press may not be in Xlib's queue yet.
    if (XEventsQueued(rec->display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(rec->display, &next);
    return next.type == KeyPress && next.xkey.window == e.window && next.xkey.keycode == e.keycode &&
           next.xkey.time == e.time;
}

// Updates the qualifier slots first, so the shortcut tests below see the current state. Qualifier
// keys have no key code and leave before an event is posted.
void HandleKey(PlatformDisplay* d, X11WindowRecord* rec, XKeyEvent& e, PumpState& ps) {
    if (IsRepeatRelease(rec, e)) return;
    const bool press = e.type == KeyPress;
    char buffer[10];
    KeySym keysym = 0;
    XLookupString(&e, buffer, sizeof buffer, &keysym, nullptr);
    int q = QualifierIndex(keysym);
    if (q >= 0) rec->qualifiers[q] = press ? 1 : 0;
    const int32_t code = KeyCodeForKeysym(keysym);
    // Alt+Return acts on the release of Return and only leaves a request, 0 for windowed or 1 for
    // full screen. FinishDisplays does the switch, because it can change the display list that the
    // pump is walking.
    if (!press && code == kKeyReturn && AltHeld(rec) && Services().IsDisplayOnFreeMonitor(d) &&
        !(Described(d).flags & kDisplayNoModeSwitch) && d->modeSwitchLock == 0)
        rec->modeRequest = Described(d).fullScreen ? 0 : 1;
    // Keysym 0x63 is a lower-case c, so this is Control+C.
    if (ControlHeld(rec) && keysym == 0x63 && QuitShortcut(8)) ps.quit = true;
    if (code < 0) return;
    // Later keys overwrite it, so FinishDisplays sees Escape only if it was the last key of the
    // pump.
    rec->lastKey = code;
    if (code < 300) ps.events.KeyChanged(d, code, press);
    Post(d, kEvKey, press ? 1 : 0, 0, code);
}

// Replaces the window's shape with a rectangle of 16000 by 16000, so that a window growing under
// the pointer is not cut to its old outline. The server copies the region, which can therefore be
// destroyed right away.
void ResetShapeForSizing(X11WindowRecord* rec) {
    const X11Ext& ext = X11Extensions();
    if (!rec->shapeRegion || !ext.fixes.loaded) return;
    XRectangle all{0, 0, 16000, 16000};
    XserverRegion r = ext.fixes.CreateRegion(rec->display, &all, 1);
    ext.fixes.SetWindowShapeRegion(rec->display, rec->window, 0, 0, 0, r);
    ext.fixes.SetWindowShapeRegion(rec->display, rec->window, 2, 0, 0, r);
    ext.fixes.DestroyRegion(rec->display, r);
}

// Drag and size regions of an undecorated window. True when the event was
// consumed by them.
bool RegionButton(PlatformDisplay* d, X11WindowRecord* rec, XButtonEvent& e) {
    const WindowDescription w = Described(d);
    // A decorated window is moved and sized by the window manager, so its regions are not
    // consulted.
    if (!(w.flags & kDisplayBorderless)) return false;
    if (e.type == ButtonRelease) {
        if (rec->dragging) {
            rec->dragging = 0;
            rec->refreshNeeded = 1;
            return true;
        }
        // resizePending stays set here; FinishDisplays sees the button up and does the actual
        // resize.
        if (rec->sizing) {
            rec->sizing = 0;
            return true;
        }
        return false;
    }
    // While a drag or sizing runs, presses of other buttons are swallowed and do not reach the
    // program.
    if (e.button != Button1) return rec->dragging || rec->sizing;
    // Root coordinates are needed because the window moves under the pointer, which would shift
    // window coordinates during the drag.
    rec->pressRootX = e.x_root;
    rec->pressRootY = e.y_root;
    if (!(w.flags & kDisplayFixed)) {
        for (const DisplayRegion& r : DragRegions(w)) {
            if (!Inside(r, e.x, e.y)) continue;
            rec->dragging = 1;
            rec->dragStartX = w.x;
            rec->dragStartY = w.y;
            return true;
        }
    }
    if (w.flags & kDisplaySizeable) {
        for (const DisplayRegion& r : SizeRegions(w)) {
            if (!Inside(r, e.x, e.y)) continue;
            EdgeOffsets off;
            int zone = ClassifyEdgeZone(w.width, w.height, e.x, e.y, r, &off);
            // Zone 8 means the region touches no edge of the window; another region under the same
            // point may still do.
            if (zone == 8) continue;
            rec->sizing = 1;
            rec->sizeZone = zone;
            rec->zoneOffsetX = off.x;
            rec->zoneOffsetY = off.y;
            rec->sizeLeft = w.x;
            rec->sizeTop = w.y;
            // The edges are inclusive: x 100 with width 200 gives a right edge of 299.
            // HandleMotion adds the 1 back when it computes the size.
            rec->sizeRight = w.x + w.width - 1;
            rec->sizeBottom = w.y + w.height - 1;
            // Set before any motion, so that size notices during the drag are not taken for moves
            // and exposed areas are only filled, not redrawn in full.
            rec->resizePending = 1;
            ResetShapeForSizing(rec);
            return true;
        }
    }
    return false;
}

void HandleButton(PlatformDisplay* d, X11WindowRecord* rec, XButtonEvent& e, WindowEvents& events) {
    const bool press = e.type == ButtonPress;
    // The grab keeps motion and the release coming to this window when the pointer leaves it with
    // a button down. With rec->grabbed set, the pointer is neither grabbed nor released here.
    if (!rec->grabbed) {
        if (press)
            XGrabPointer(rec->display, rec->window, False,
                         ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        else
            XUngrabPointer(rec->display, CurrentTime);
    }
    // Clicks used by drag and size regions end here and are not reported as button events.
    if (RegionButton(d, rec, e)) return;
    const int32_t down = press ? 1 : 0;
    switch (e.button) {
    case Button1: events.ButtonChanged(d, kButtonLeft, press); Post(d, kEvLeftButton, e.x, e.y, down); break;
    case Button2: events.ButtonChanged(d, kButtonMiddle, press); Post(d, kEvMiddleButton, e.x, e.y, down); break;
    case Button3: events.ButtonChanged(d, kButtonRight, press); Post(d, kEvRightButton, e.x, e.y, down); break;
    // X reports a wheel step as a press and release of button 4 or 5; counting the press alone
    // gives one event per step.
    case Button4: if (press) Post(d, kEvWheelUp, e.x, e.y, 0); break;
    case Button5: if (press) Post(d, kEvWheelDown, e.x, e.y, 0); break;
    default: break;
    }
}

// During a drag or sizing it moves or resizes the window directly; otherwise it only picks the
// cursor for the region under the pointer.
void HandleMotion(PlatformDisplay* d, X11WindowRecord* rec, XMotionEvent& e, WindowEvents& events) {
    Stamp(events, d);
    DisplayConnection* c = rec->connection;
    if (rec->dragging || rec->sizing) {
        XEvent skip;
        // Drops the motion events still queued on this connection. The position is asked of the
        // server next, so older ones would only make the window lag behind the pointer.
        while (XCheckTypedEvent(rec->display, MotionNotify, &skip)) {}
        Window r, child;
        int px = 0, py = 0, wx, wy;
        unsigned mask;
        XQueryPointer(rec->display, rec->root, &r, &child, &px, &py, &wx, &wy, &mask);
        if (rec->dragging) {
            // The window keeps its distance to the pointer: started at 100, pressed at 150 and now
            // at 180, it goes to 100 + 180 - 150 = 130.
            XMoveWindow(rec->display, rec->window, rec->dragStartX + px - rec->pressRootX,
                        rec->dragStartY + py - rec->pressRootY);
            return;
        }
        const int z = rec->sizeZone;
        // Only the edges belonging to the zone follow the pointer, and a corner moves two of them.
        // The offset taken at the press keeps the edge from jumping to the pointer: pressed 4
        // pixels left of the right edge, a pointer at 500 puts that edge at 504.
        if (z == 2 || z == 3 || z == 5) rec->sizeRight = px + rec->zoneOffsetX;
        if (z == 0 || z == 1 || z == 4) rec->sizeLeft = px - rec->zoneOffsetX;
        if (z == 1 || z == 3 || z == 7) rec->sizeBottom = py + rec->zoneOffsetY;
        if (z == 0 || z == 2 || z == 6) rec->sizeTop = py - rec->zoneOffsetY;
        // An edge may be pulled past the opposite one. With left at 320 and right at 299 the
        // window is placed at 299 and is 22 wide, so the size never drops below 1.
        const int x = std::min(rec->sizeLeft, rec->sizeRight);
        const int y = std::min(rec->sizeTop, rec->sizeBottom);
        const int w = std::max(1, std::abs(rec->sizeRight - rec->sizeLeft) + 1);
        const int h = std::max(1, std::abs(rec->sizeBottom - rec->sizeTop) + 1);
        XMoveResizeWindow(rec->display, rec->window, x, y, w, h);
        return;
    }
    const WindowDescription w = Described(d);
    if (!(w.flags & kDisplayBorderless) || !c) return;
    // Remembers whether the last motion had set a region cursor, so that the cursor is reset once
    // on leaving the regions and not on every motion.
    const uint32_t wasChanged = c->cursorChanged;
    c->cursorChanged = 0;
    if (!(w.flags & kDisplayFixed)) {
        for (const DisplayRegion& r : DragRegions(w)) {
            if (!Inside(r, e.x, e.y)) continue;
            XDefineCursor(rec->display, rec->window, MoveCursor(c));
            c->cursorChanged = 1;
            break;
        }
    }
    if (w.flags & kDisplaySizeable) {
        for (const DisplayRegion& r : SizeRegions(w)) {
            if (!Inside(r, e.x, e.y)) continue;
            EdgeOffsets off;
            int zone = ClassifyEdgeZone(w.width, w.height, e.x, e.y, r, &off);
            if (zone == 8) continue;
            XDefineCursor(rec->display, rec->window, EdgeCursor(c, zone));
            c->cursorChanged = 1;
            break;
        }
    }
    // None removes the window's own cursor, and the parent's shows again.
    if (!c->cursorChanged && wasChanged) XDefineCursor(rec->display, rec->window, None);
}

void HandleEvent(PlatformDisplay* d, X11WindowRecord* rec, XEvent& ev, PumpState& ps) {
    switch (ev.type) {
    case KeyPress:
    case KeyRelease:
        HandleKey(d, rec, ev.xkey, ps);
        break;
    case ButtonPress:
    case ButtonRelease:
        HandleButton(d, rec, ev.xbutton, ps.events);
        break;
    case MotionNotify:
        HandleMotion(d, rec, ev.xmotion, ps.events);
        break;
    case FocusIn:
    case FocusOut:
        // Focus changes caused by keyboard grabs have another mode; the display must not turn
        // inactive for them.
        if (ev.xfocus.mode != NotifyNormal) break;
        if (ev.type == FocusIn) {
            Post(d, kEvActiveWindow);
            d->active = 1;
        } else {
            Post(d, kEvInactiveWindow);
            d->active = 0;
            // Keys let go after the focus has left are reported to another window, so without this
            // they would still count as held.
            ps.events.KeysReleased(d);
        }
        break;
    case Expose:
        // The count tells how many expose events of the same batch follow; only the last one acts.
        if (ev.xexpose.count != 0) break;
        // While the user is still sizing, the exposed part is just filled with opaque black; the
        // full redraw waits for the final size. The offsets convert window coordinates to those of
        // the display's content.
        if (rec->resizePending && IsLeftButtonDown(rec)) {
            const WindowDescription w = Described(d);
            X11FillRect(d, ev.xexpose.x - w.offsetX, ev.xexpose.y - w.offsetY, ev.xexpose.width,
                        ev.xexpose.height, 0xFF000000);
        } else {
            rec->refreshNeeded = 1;
        }
        break;
    case UnmapNotify:
        Post(d, kEvHideWindow);
        break;
    case MapNotify:
        Post(d, kEvShowWindow);
        break;
    case ConfigureNotify: {
        // The display is placed by its outer corner: the window's place on
        // the root less the borders. A window manager's own (synthetic)
        // notices give root coordinates; the server's give them relative to
        // the parent, which is the manager's frame once it reparented the
        // window, so those are asked of the server.
        int32_t rootX = ev.xconfigure.x, rootY = ev.xconfigure.y;
        if (!ev.xconfigure.send_event) {
            Window child = 0;
            int tx = 0, ty = 0;
            if (XTranslateCoordinates(rec->display, rec->window, rec->root, 0, 0, &tx, &ty, &child)) {
                rootX = tx;
                rootY = ty;
            }
        }
        // With the window at root x 105 and a left border of 5, the display is placed at 100.
        ps.events.Moved(d, rootX - d->frame[0], rootY - d->frame[1]);
        rec->newWidth = ev.xconfigure.width;
        rec->newHeight = ev.xconfigure.height;
        const WindowDescription w = Described(d);
        // An unchanged size means a move. A changed one is only marked, so a run of notices ends
        // in a single resize to the last size recorded above.
        if (!rec->resizePending) {
            if (rec->newWidth == w.width && rec->newHeight == w.height)
                Post(d, kEvMoveWindow);
            else
                rec->resizePending = 1;
        }
        break;
    }
    case ClientMessage:
        // Without the check for a zero atom, any message whose first word is 0 would close the
        // window while the atom is unset.
        if (rec->wmDeleteWindow &&
            static_cast<Atom>(ev.xclient.data.l[0]) == rec->wmDeleteWindow) {
            Post(d, kEvCloseWindow);
            // FinishDisplays turns this into a quit unless the display handles closing itself.
            rec->closeRequested = 1;
            break;
        }
        (void)HandleClipboardEvent(d, &ev);
        break;
    case PropertyNotify:
    case SelectionClear:
    case SelectionRequest:
    case SelectionNotify:
        (void)HandleClipboardEvent(d, &ev);
        break;
    default: {
        DisplayConnection* c = rec->connection;
        // Extension event numbers are assigned by the server at run time, so this one cannot be a
        // case label. A base of 0 means there is none for this connection.
        if (X11Extensions().fixes.loaded && c && c->fixesEventBase &&
            ev.type == c->fixesEventBase + XFixesSelectionNotify && Described(d).clipboardChangeHandler)
            Post(d, kEvClipboardChange);
        break;
    }
    }
}

// After the events: redraws, shortcuts, mode switches and deferred resizes.
// True when an error (in *error) stops the pump.
bool FinishDisplays(ErrorCode* error, PumpState& ps) {
    for (PlatformDisplay* d = Services().FirstDisplay(); d; d = d->next) {
        X11WindowRecord* rec = d->window;
        if (!rec || !rec->display) continue;
        // However many events asked for a redraw during the pump, the display is refreshed once.
        if (rec->refreshNeeded) {
            ps.events.Refresh(d, 2);
            rec->refreshNeeded = 0;
        }
        if (QuitShortcut(9) && ps.events.LeftButtonHeld(d)) ps.quit = true;
        if (rec->lastKey == kKeyEscape && QuitShortcut(10)) ps.quit = true;
        // -1 means no request. The values 0 and 1 become requestedMode 1 and 2, and the current
        // size is passed along for the switch.
        if (rec->modeRequest != -1) {
            d->requestedMode = rec->modeRequest == 0 ? 1 : 2;
            const WindowDescription w = Described(d);
            d->requestedWidth = w.width;
            d->requestedHeight = w.height;
            rec->modeRequest = -1;
            const ErrorCode err = ps.events.SwitchMode(d, 5);
            // The switch makes or frees the backfill display: the list is
            // linked again (d stays in it) before the walk goes on.
            Services().FirstDisplay();
            if (err) {
                *error = err;
                return true;
            }
            Post(d, kEvModeSwitch);
            // The record is fetched again because the switch may have replaced the window.
            rec = d->window;
            if (!rec || !rec->display) continue;
        }
        // The server is asked for the button, since its release goes to the window manager when
        // the user sizes by the border. Until it is up, resizePending carries over to the next
        // pump.
        if (rec->resizePending && !IsLeftButtonDown(rec)) {
            Post(d, kEvSizeWindow);
            // Cleared before the resize, so a failed one is not tried again by the next pump.
            rec->resizePending = 0;
            if (ErrorCode err = ps.events.Resize(d, rec->newWidth, rec->newHeight)) {
                *error = err;
                return true;
            }
        }
        if (rec->closeRequested && !Described(d).closeHandled) ps.quit = true;
    }
    return false;
}

}  // namespace

// The table goes first, then the ranges, which keep their order: 0xFFC0 (F3) gives 261 + 2 = 263,
// and keypad 5 (0xFFB5) gives 53, the code of the character 5. -1 means the key has no code.
int32_t KeyCodeForKeysym(unsigned long keysym) {
    for (const KeyRow& row : kKeyTable)
        if (row.keysym == keysym) return row.code;
    if (keysym >= 0xFFBE && keysym <= 0xFFC7) return static_cast<int32_t>(261 + keysym - 0xFFBE);
    if (keysym >= 0xFFCA && keysym <= 0xFFCD) return static_cast<int32_t>(287 + keysym - 0xFFCA);
    if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return static_cast<int32_t>(48 + keysym - 0xFFB0);
    // Must come before the Latin-1 test below, which would return 32 for the space bar.
    if (keysym == 0x20) return kKeySpace;
    if (keysym <= 0xFF) return static_cast<int32_t>(keysym);
    return -1;
}

// Slot of a qualifier key in X11WindowRecord::qualifiers, or -1. Left and right keys sit in pairs:
// Control 0 and 1, Alt 2 and 3, Shift 4 and 5, Super 6 and 7.
int QualifierIndex(unsigned long keysym) {
    switch (keysym) {
    case 0xFFE3: return 0;
    case 0xFFE4: return 1;
    case 0xFFE9: return 2;
    case 0xFFEA:
    // The AltGr key of many layouts sends this keysym and counts as right Alt.
    case 0xFE03: return 3;
    case 0xFFE1: return 4;
    case 0xFFE2: return 5;
    case 0xFFEB: return 6;
    case 0xFFEC: return 7;
    default: return -1;
    }
}

// One pump. It returns true when the caller should stop: on an error, with the code in *error, on
// a new quit request, or when one was already set.
bool HandleX11Events(WindowEvents& events, ErrorCode* error) {
    *error = ERR_NONE;
    const DisplayServices& s = Services();
    PollJoysticks();
    for (PlatformDisplay* d = s.FirstDisplay(); d; d = d->next) {
        if (!d->window) continue;
        // These fields describe a single pump. resizePending, dragging and sizing are left alone
        // because they span several.
        d->window->closeRequested = 0;
        d->window->refreshNeeded = 0;
        d->window->modeRequest = -1;
        d->window->lastKey = -1;
    }
    events.FlushVideoFrames();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    PumpState ps(events);
    for (DisplayConnection* c = FirstDisplayConnection(); c; c = c->next) {
        if (!c->display) continue;
        // XPending also flushes our own requests, so moves and cursor changes made by the handlers
        // reach the server.
        while (XPending(c->display)) {
            // One pump reads for at most 50 ms; the rest waits in Xlib's
            // queue and makes the next wait return at once.
            if (Clock::now() - start > std::chrono::microseconds(50000)) {
                // The break leaves only this connection's loop. The time limit is shared, so later
                // connections with events waiting stop at once as well and keep them for the next
                // pump.
                g_eventsPending = true;
                break;
            }
            XEvent ev;
            XNextEvent(c->display, &ev);
            for (PlatformDisplay* d = s.FirstDisplay(); d; d = d->next) {
                X11WindowRecord* rec = d->window;
                if (rec && rec->display == c->display && rec->window == ev.xany.window)
                    HandleEvent(d, rec, ev, ps);
            }
        }
    }
    // An error wins over a quit request: the runtime's flag is then not touched.
    if (FinishDisplays(error, ps)) return true;
    std::atomic<int32_t>& quitRequest = kernel::Runtime().quitRequest;
    const bool wasQuit = quitRequest.load() != 0;
    if (ps.quit) {
        quitRequest.store(1);
        return true;
    }
    return wasQuit;
}

// Uses the same handler as the wait below, so pointer moves are served whichever of the two takes
// the message from the pipe.
void DrainX11WakeMessages(WindowEvents& events) { DrainWakeMessages(events, ServePointerMoved); }

// Returns 0 on every path; whether there is anything to do is found out by the next pump.
uint32_t WaitX11Events(WindowEvents& events, int64_t deadlineNs) {
    if (g_eventsPending) {
        g_eventsPending = false;
        return 0;
    }
    // Events that Xlib already read off a socket leave nothing for poll to
    // see; they would sit until the next unrelated wake.
    for (DisplayConnection* c = FirstDisplayConnection(); c; c = c->next)
        if (c->display && XEventsQueued(c->display, QueuedAfterFlush) > 0) return 0;
    // With the queues empty, new input must show on a socket, so the connections' descriptors are
    // watched along with the wake pipe.
    std::vector<int> fds;
    for (DisplayConnection* c = FirstDisplayConnection(); c; c = c->next)
        if (c->display && c->fd >= 0) fds.push_back(c->fd);
    WaitWakePipe(events, {.extraFds = fds.data(),
                          .extraCount = fds.size(),
                          .other = ServePointerMoved,
                          .deadlineNs = deadlineNs});
    return 0;
}

// Sorts a region by the window edges it touches: 0 to 3 are corners, 4 to 7 sides, 8 none. The
// pointer only feeds the offsets. In a 400 by 300 window, a 10 by 10 region at 390, 290 has r 399
// and b 299 and is zone 3; a pointer at 395, 295 gives offsets 4 and 4.
int ClassifyEdgeZone(int32_t width, int32_t height, int32_t px, int32_t py, const DisplayRegion& region,
                     EdgeOffsets* out) {
    const int32_t W = width, H = height;
    const int32_t x = region.x, y = region.y;
    const int32_t r = x + region.width - 1, b = y + region.height - 1;
    int zone = 8;
    // Corners are tested before sides because a corner region passes the side tests too. A strip
    // along the whole top edge is therefore zone 0, the top left corner, wherever the pointer is
    // in it.
    if (b >= 0 && y <= 9 && r >= 0 && x <= 9) {
        zone = 0;
        out->x = px;
    } else if (b >= H - 10 && y < H && r >= 0 && x <= 10) {
        zone = 1;
        out->x = px;
    } else if (b >= 0 && y <= 9 && r >= W - 10 && x < W) {
        zone = 2;
        out->x = r - px;
    } else if (b >= H - 10 && y < H && r >= W - 10 && x < W) {
        zone = 3;
        out->x = r - px;
    } else if (b >= 0 && y < H && r >= 0 && x <= 9) {
        zone = 4;
        out->x = px;
    } else if (b >= 0 && y < H && r >= W - 10 && x < W) {
        zone = 5;
        out->x = r - px;
    } else if (b >= 0 && y <= 9 && r >= 0 && x < W) {
        // Zones 6 and 7 move no vertical edge and leave out->x unset, as zones 4 and 5 leave
        // out->y; HandleMotion does not use those values.
        zone = 6;
    } else if (b >= H - 10 && y < H && r >= 0 && x < W) {
        zone = 7;
    }
    if (zone == 1 || zone == 3 || zone == 7) out->y = b - py;
    if (zone == 0 || zone == 2 || zone == 6) out->y = py;
    return zone;
}

// Asks the server for the state at this moment, so it is independent of events still in the queue.
// 0x100 is Xlib's Button1Mask.
uint32_t IsLeftButtonDown(X11WindowRecord* rec) {
    if (!rec || !rec->display) return 0;
    Window r, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(rec->display, rec->window, &r, &child, &rx, &ry, &wx, &wy, &mask);
    return (mask & 0x100) ? 1 : 0;
}

// The position is relative to the window and can be negative or beyond its size when the pointer
// is outside. It fails when the pointer is on another screen, and x and y are then left unchanged.
bool OSGetPointerPosition(const PlatformDisplay* d, int32_t* x, int32_t* y) {
    X11WindowRecord* rec = d ? d->window : nullptr;
    if (!rec || !rec->display || !rec->window) return false;
    Window r, child;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(rec->display, rec->window, &r, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    *x = wx;
    *y = wy;
    return true;
}

// Built from the key events seen so far, not from a server query. Left Control and left Shift held
// give 0x80410000; without a display or window only the top bit is set.
uint32_t OSGetQualifiers(const PlatformDisplay* d) {
    uint32_t mask = 0x80000000;
    if (d && d->window)
        for (int i = 0; i < 8; ++i)
            if (d->window->qualifiers[i]) mask |= kQualifierBits[i];
    return mask;
}


}  // namespace tb::platform
