/*
 * Creates, shapes, maps and tears down the X11 window behind a display, and sends later moves,
 * titles and focus changes to the server. A record must be allocated before OpenX11Window, whose
 * steps fill it from the connection and the display's description. A non-null display pointer in
 * the record marks it as open for the public calls; CloseX11Window clears that pointer but keeps
 * the record, so the display can be opened again. Screen-saver suspension is counted on the
 * connection, and the input grab is settled across the open displays.
 */
#include "platform/x11/window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <new>

#include "common/error_codes.h"
#include "platform/x11/screen_modes.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

// Input mask of an open window: keys, buttons, enter/leave, motion, exposure,
// visibility, structure, focus, property changes and owner-grab-button.
constexpr long kWindowEventMask = 0x163A07F;

// Tells whether a display qualifies for the grab, not whether it holds it; the latter is
// rec->grabbed.
bool InFullScreenGrab(const PlatformDisplay* d) {
    return Described(d).fullScreen && !d->overrideRedirect && !d->noGrab;
}

// Serves both a failed opening and a normal close, and may run twice because the region id is
// zeroed. The region lives in the server and has to be destroyed through the connection.
void ReleaseShapeAndPlanes(X11WindowRecord* rec) {
    if (rec->shapeRegion && rec->connection) {
        const X11Ext& ext = X11Extensions();
        if (ext.fixes.loaded) ext.fixes.DestroyRegion(rec->connection->display, rec->shapeRegion);
    }
    rec->shapeRegion = 0;
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(rec->alphaCopy);
    std::vector<uint32_t>().swap(rec->composeBuffer);
    rec->alphaStride = 0;
}

// Builds the server-side region by uniting one-rectangle regions into an empty one.
// rec->connection must be set already. A plane with no inside pixels still yields a region, an
// empty one, so the window is then shaped to nothing.
ErrorCode MakeShape(X11WindowRecord* rec, const PlaneView& plane, bool isMask, int32_t w,
                    int32_t h) {
    const X11Ext& ext = X11Extensions();
    // Region objects came with version 2 of the XFixes protocol.
    if (!ext.fixes.loaded || rec->connection->fixesMajor < 2) return ERR_XFIXES;
    std::vector<XRectangle> rects;
    try {
        rects = ShapeRectangles(plane, isMask, w, h);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    Display* d = rec->connection->display;
    rec->shapeRegion = ext.fixes.CreateRegion(d, nullptr, 0);
    for (XRectangle& r : rects) {
        XserverRegion one = ext.fixes.CreateRegion(d, &r, 1);
        ext.fixes.UnionRegion(d, rec->shapeRegion, rec->shapeRegion, one);
        ext.fixes.DestroyRegion(d, one);
    }
    return ERR_NONE;
}

void SetMotifHints(const WindowDescription& w, X11WindowRecord* rec) {
    // Bit 1 means "all functions", which turns the other bits into a list of functions to remove:
    // 2 resize, 4 move, 8 minimise, 0x10 maximise, 0x20 close. A window that is merely not
    // sizeable gets 1 + 0x12 = 0x13, everything except resize and maximise.
    long functions = (w.flags & kDisplayNoHide) ? 9 : 1;
    if (w.flags & kDisplayNoClose) functions += 0x20;
    if (w.flags & kDisplayFixed) functions += 4;
    if (!(w.flags & kDisplaySizeable)) functions += 0x12;
    // The first field says which others count: 1 for functions, 3 for functions and decorations,
    // where the zero decorations field removes the frame. Xlib expects format 32 data as an array
    // of long even where long has 64 bits.
    long hints[5] = {(w.flags & kDisplayBorderless) ? 3 : 1, functions, 0, 0, 0};
    Atom motif = XInternAtom(rec->display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(rec->display, rec->window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

void InternAtoms(X11WindowRecord* rec) {
    Display* d = rec->display;
    // With True the atom is looked up but not created, so the result is None if no client has made
    // it yet, and the protocol registration below is then skipped.
    rec->wmDeleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", True);
    // The rest in one round trip to the server.
    static const char* const kNames[] = {
        "XdndEnter",    "XdndLeave",      "XdndPosition", "XdndStatus", "XdndDrop",   "XdndSelection",
        "XdndFinished", "XdndActionCopy", "XdndTypeList", "PRIMARY",    "CLIPBOARD",  "TARGETS",
        "XCLIP_OUT",    "text/plain",     "UTF8_STRING",  "image/png",  "text/uri-list", "INCR",
    };
    // Must stay in the same order as kNames, since results are stored by position. The assertion
    // below compares the lengths and cannot notice two swapped entries.
    Atom* const slots[] = {
        &rec->xdndEnter,    &rec->xdndLeave,      &rec->xdndPosition, &rec->xdndStatus, &rec->xdndDrop,
        &rec->xdndSelection, &rec->xdndFinished,  &rec->xdndActionCopy, &rec->xdndTypeList, &rec->primary,
        &rec->clipboard,    &rec->targets,        &rec->xclipOut,     &rec->textPlain,  &rec->utf8String,
        &rec->imagePng,     &rec->textUriList,    &rec->incr,
    };
    static_assert(std::size(kNames) == std::size(slots));
    Atom atoms[std::size(kNames)] = {};
    XInternAtoms(d, const_cast<char**>(kNames), int(std::size(kNames)), False, atoms);
    for (size_t i = 0; i < std::size(slots); ++i) *slots[i] = atoms[i];
    if (rec->wmDeleteWindow) XSetWMProtocols(d, rec->window, &rec->wmDeleteWindow, 1);
}

void MakeGC(X11WindowRecord* rec, bool translucent) {
    XGCValues v{};
    v.function = GXcopy;
    v.fill_style = FillSolid;
    // Without this, each copy from a drawable could send the client exposure or no-exposure
    // events.
    v.graphics_exposures = False;
    unsigned long mask = GCFunction | GCFillStyle | GCGraphicsExposures;
    // The screen's default GC has the depth of the root window and XCopyGC demands equal depths,
    // so a translucent window gets its colours by value while others copy them from the default
    // GC.
    if (translucent) {
        v.plane_mask = AllPlanes;
        v.foreground = 0;
        v.background = 0;
        v.clip_mask = None;
        mask |= GCPlaneMask | GCForeground | GCBackground | GCClipMask;
    }
    // A GC works only with drawables of the depth it was created for, hence rec->window as the
    // model; the window must exist first.
    rec->gc = XCreateGC(rec->display, rec->window, mask, &v);
    if (!translucent && rec->gc)
        XCopyGC(rec->display, DefaultGC(rec->display, rec->screen), GCForeground | GCBackground,
                rec->gc);
}

void MapWindow(X11WindowRecord* rec, bool activate) {
    Display* d = rec->display;
    if (activate) {
        XMapRaised(d, rec->window);
        // Focusing a window that is not viewable is a BadMatch error, so the focus is set only if
        // the wait succeeds.
        if (WaitUntilViewable(rec)) XSetInputFocus(d, rec->window, RevertToNone, CurrentTime);
        return;
    }
    // The input hint is switched off while the window is being mapped, so that the window manager
    // does not hand it the focus, and switched on again afterwards so that the user can still
    // focus it. If the hints cannot be allocated, the window is mapped without them.
    XWMHints* hints = XAllocWMHints();
    if (hints) {
        hints->flags = InputHint;
        hints->input = False;
        XSetWMHints(d, rec->window, hints);
    }
    XMapWindow(d, rec->window);
    WaitUntilViewable(rec);
    if (hints) {
        hints->input = True;
        XSetWMHints(d, rec->window, hints);
        XFree(hints);
    }
}

// Only a single full-screen display may hold the pointer and keyboard; with
// two, neither does.
void ArbitrateGrab(PlatformDisplay* opened) {
    X11WindowRecord* rec = opened->window;
    // A display that does not qualify leaves any grab held by another display alone.
    if (!InFullScreenGrab(opened)) {
        rec->grabbed = 0;
        return;
    }
    // Looks for other open displays that qualify. With one full-screen display open, it holds the
    // grab; when a second opens, another becomes true, the first one's grab is released and both
    // end with grabbed = 0.
    bool another = false;
    for (PlatformDisplay* o = Services().FirstDisplay(); o; o = o->next)
        if (o != opened && o->window && o->window->display && InFullScreenGrab(o)) another = true;
    if (!another) {
        GrabPointerAndKeyboard(rec);
        rec->grabbed = 1;
        return;
    }
    rec->grabbed = 0;
    for (PlatformDisplay* o = Services().FirstDisplay(); o; o = o->next) {
        X11WindowRecord* r = o->window;
        if (r && r->display && r->grabbed) {
            XUngrabPointer(r->display, CurrentTime);
            XUngrabKeyboard(r->display, CurrentTime);
            r->grabbed = 0;
            // A grab goes only to a display without a qualifying rival, so the search ends at the
            // first holder.
            break;
        }
    }
}

// Fills the record step by step and returns at the first error without undoing anything.
// rec->display is set near the start, which lets CloseX11Window clean up whatever exists by then.
ErrorCode OpenSteps(PlatformDisplay* d, X11WindowRecord* rec, bool activate,
                    const PlaneView* mask, const PlaneView* alpha) {
    const WindowDescription described = Described(d);
    DisplayConnection* c = nullptr;
    if (ErrorCode err = OpenDisplayConnection(described.server, &c)) return err;
    rec->connection = c;
    rec->display = c->display;
    rec->screen = c->screen;
    rec->root = c->root;

    if (alpha) {
        // Translucency needs a 32-bit visual with its own colormap, and a root window of at least
        // 24 bits. Both are checked before a window is created.
        if (!c->visual32 || !c->colormap) return ERR_NOARGBVISUAL;
        if (c->rootDepth < 24) return ERR_NEEDCOMPOSITE;
        rec->visual = c->visual32;
        rec->depth = 32;
    } else {
        rec->visual = DefaultVisual(c->display, c->screen);
        rec->depth = c->rootDepth;
    }
    const int32_t w = described.width, h = described.height;
    if (mask || alpha) {
        // When both planes are given, alpha wins and the mask is ignored. The shape is made before
        // the window, so a failure here leaves no window behind.
        if (ErrorCode err = MakeShape(rec, alpha ? *alpha : *mask, !alpha, w, h)) return err;
    }
    if (alpha) {
        try {
            // Rounds the row length up to a multiple of four: a width of 101 gives 104, a width of
            // 100 stays 100. The bytes beyond the width stay zero.
            rec->alphaStride = (static_cast<uint32_t>(w) + 3) & ~3u;
            rec->alphaCopy.assign(static_cast<size_t>(rec->alphaStride) * h, 0);
            for (int32_t y = 0; y < h; ++y)
                std::copy_n(alpha->data + static_cast<size_t>(y) * alpha->bytesPerRow, w,
                            rec->alphaCopy.data() + static_cast<size_t>(y) * rec->alphaStride);
        } catch (const std::bad_alloc&) {
            return ERR_ALLOCALPHA;
        }
        try {
            // Has no row padding, unlike alphaCopy: each row is exactly w pixels.
            rec->composeBuffer.assign(static_cast<size_t>(w) * h, 0);
        } catch (const std::bad_alloc&) {
            return ERR_BITMAP;
        }
    }

    Display* dpy = rec->display;
    XSetWindowAttributes attrs{};
    unsigned long attrMask = CWEventMask;
    // Until mapping is over only structure events are selected; the full input mask follows
    // further down.
    attrs.event_mask = StructureNotifyMask;
    // A window whose depth differs from its parent's cannot inherit border and colormap. Leaving
    // out either one makes XCreateWindow fail with BadMatch.
    if (alpha) {
        attrs.background_pixel = 0;
        attrs.border_pixel = 0;
        attrs.colormap = c->colormap;
        attrMask |= CWBackPixel | CWBorderPixel | CWColormap;
    }
    // Full-screen, override-redirect and owned windows bypass the window manager, which then
    // neither frames nor places them.
    PlatformDisplay* owner = OwnerOf(described);
    if (described.fullScreen || d->overrideRedirect || owner) {
        attrs.override_redirect = True;
        attrMask |= CWOverrideRedirect;
    }
    rec->window = XCreateWindow(dpy, rec->root, described.x, described.y, w, h, 0, rec->depth, InputOutput,
                                rec->visual, attrMask, &attrs);

    // Announces version 5 of the drag-and-drop protocol, so that drag sources know the window
    // takes drops.
    long xdndVersion = 5;
    XChangeProperty(dpy, rec->window, XInternAtom(dpy, "XdndAware", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&xdndVersion), 1);
    {
        // The icons go out in pieces, the first replacing the property and
        // the rest appended: the whole set as longs would be half a megabyte
        // of fresh memory for one property.
        const Atom iconAtom = XInternAtom(dpy, "_NET_WM_ICON", False);
        // Elements are long because Xlib reads format 32 data that way; n counts elements, not
        // bytes.
        long piece[4096];
        size_t offset = 0;
        while (offset < kIconSetLength) {
            const size_t n = ReadIconSet(offset, piece, sizeof piece / sizeof piece[0]);
            // An empty read would leave offset unchanged and the loop would not end.
            if (n == 0) break;
            XChangeProperty(dpy, rec->window, iconAtom, XA_CARDINAL, 32, offset == 0 ? PropModeReplace : PropModeAppend,
                            reinterpret_cast<const unsigned char*>(piece), static_cast<int>(n));
            offset += n;
        }
    }

    std::vector<MonitorInfo> monitors = OSGetMonitors(d);
    if (monitors.empty()) return ERR_GETMONITORINFO;
    if (described.flags & kDisplayBorderless) {
        // A negative monitor number means the first one. An index past the list fails the next
        // test and just skips the full-screen state.
        size_t index = described.monitor >= 0 ? static_cast<size_t>(described.monitor) : 0;
        if (index < monitors.size() && monitors[index].width == w &&
            monitors[index].height == h) {
            // Writing the state property directly works because the window is not mapped yet; for
            // a mapped window the window manager expects a client message instead.
            Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(dpy, rec->window, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM,
                            32, PropModeReplace, reinterpret_cast<unsigned char*>(&full), 1);
        }
    }

    XStoreName(dpy, rec->window, described.title);
    if (owner && owner->window && owner->window->window)
        XSetTransientForHint(dpy, rec->window, owner->window->window);
    // A sizeable window passes on only its position. For the others the minimum and maximum size
    // are set too, and both equal the current size.
    SetWMSizeHints(d, (described.flags & kDisplaySizeable) ? long{PPosition} : long{PPosition | PMinSize | PMaxSize});
    SetMotifHints(described, rec);
    if (rec->shapeRegion) {
        const X11Ext& ext = X11Extensions();
        // Kind 0 is the bounding shape, which limits what is drawn, and kind 2 the input shape,
        // which lets clicks outside it reach the windows below.
        ext.fixes.SetWindowShapeRegion(dpy, rec->window, 0, 0, 0, rec->shapeRegion);
        ext.fixes.SetWindowShapeRegion(dpy, rec->window, 2, 0, 0, rec->shapeRegion);
    }
    InternAtoms(rec);
    MakeGC(rec, alpha != nullptr);
    XMoveWindow(dpy, rec->window, described.x, described.y);
    MapWindow(rec, activate);
    // Read after mapping, since a window manager adds its frame when the window is mapped.
    GetFrameExtents(dpy, rec->window, &d->frame[0], &d->frame[1], &d->frame[2], &d->frame[3]);
    XSelectInput(dpy, rec->window, kWindowEventMask);
    const X11Ext& ext = X11Extensions();
    // Depends on InternAtoms having filled rec->clipboard. Mask 7 asks for all three kinds of
    // ownership change: a new owner, the owner's window destroyed, the owner's client gone.
    if (ext.fixes.loaded)
        ext.fixes.SelectSelectionInput(dpy, rec->window, rec->clipboard, 7);
    ArbitrateGrab(d);
    rec->clipKind = 0;
    if (described.flags & kDisplayDisableBlanker) SetScreenSaverState(rec, false);
    rec->dragging = rec->sizing = 0;
    // The input mask and the properties must reach the server before other
    // clients act on the window.
    XFlush(dpy);
    return ERR_NONE;
}

}  // namespace

ErrorCode AllocX11WindowRecord(PlatformDisplay* d) {
    d->window = new (std::nothrow) X11WindowRecord;
    return d->window ? ERR_NONE : ERR_MEM;
}

// Deletes the client-side record only. The server is not told, so an open window must go through
// CloseX11Window first.
void FreeX11WindowRecord(PlatformDisplay* d) {
    delete d->window;
    d->window = nullptr;
}

// Needs the record from AllocX11WindowRecord; a missing one is reported as ERR_MEM.
ErrorCode OpenX11Window(PlatformDisplay* d, bool activate, const PlaneView* mask,
                        const PlaneView* alpha) {
    X11WindowRecord* rec = d->window;
    if (!rec) return ERR_MEM;
    ErrorCode err = OpenSteps(d, rec, activate, mask, alpha);
    // A window made before the failure stays until CloseX11Window.
    if (err) ReleaseShapeAndPlanes(rec);
    return err;
}

// Also cleans up after an opening that failed halfway, which is why window, GC and grab are tested
// one by one. A second call returns at once because the display pointer is null by then. The
// connection itself stays open.
void CloseX11Window(PlatformDisplay* d) {
    X11WindowRecord* rec = d->window;
    if (!rec || !rec->display) return;
    Display* dpy = rec->display;
    // Does nothing unless this window holds a suspension, so it needs no test of the display's
    // flags.
    SetScreenSaverState(rec, true);
    if (rec->grabbed) {
        XUngrabKeyboard(dpy, CurrentTime);
        XUngrabPointer(dpy, CurrentTime);
        rec->grabbed = 0;
    }
    if (rec->window) {
        XUnmapWindow(dpy, rec->window);
        if (rec->gc) XFreeGC(dpy, rec->gc);
        rec->gc = nullptr;
        XDestroyWindow(dpy, rec->window);
        rec->window = 0;
    }
    ReleaseShapeAndPlanes(rec);
    rec->clipKind = 0;
    std::vector<uint8_t>().swap(rec->clipData);
    std::vector<uint8_t>().swap(rec->transferData);
    // Waits for the server: once the window is closed, its grab is over for
    // every other client too (a flush alone leaves the ungrab queued behind
    // whatever the server reads from others first).
    XSync(dpy, False);
    // Comes last because the steps above send their requests through this display, and because it
    // marks the record as closed.
    rec->display = nullptr;
}

void OSMoveWindow(PlatformDisplay* d) {
    X11WindowRecord* rec = d->window;
    if (!rec || !rec->display) return;
    const WindowDescription w = Described(d);
    XMoveWindow(rec->display, rec->window, w.x, w.y);
}

void OSMoveResizeWindow(PlatformDisplay* d) {
    X11WindowRecord* rec = d->window;
    if (!rec || !rec->display) return;
    const WindowDescription w = Described(d);
    // The old hints pin minimum and maximum to the previous size, and a window manager may refuse
    // a resize that breaks them. Going from 640x480 to 800x600 therefore updates the hints before
    // the request.
    if (!(w.flags & kDisplaySizeable)) SetWMSizeHints(d, PMinSize | PMaxSize);
    XMoveResizeWindow(rec->display, rec->window, w.x, w.y, static_cast<unsigned>(w.width),
                      static_cast<unsigned>(w.height));
}

void OSSetWindowTitle(PlatformDisplay* d) {
    X11WindowRecord* rec = d->window;
    if (rec && rec->display) XStoreName(rec->display, rec->window, Described(d).title);
}

void OSActivateWindow(PlatformDisplay* d) {
    X11WindowRecord* rec = d->window;
    if (rec && rec->display) XSetInputFocus(rec->display, rec->window, RevertToNone, CurrentTime);
}

ErrorCode OSSetWindowIconified(PlatformDisplay* d, bool iconify) {
    X11WindowRecord* rec = d->window;
    // A closed or full-screen display is left as it is, and that counts as success.
    if (!rec || !rec->display || Described(d).fullScreen) return ERR_NONE;
    if (iconify) {
        XIconifyWindow(rec->display, rec->window, rec->screen);
    } else {
        XMapRaised(rec->display, rec->window);
        if (WaitUntilViewable(rec))
            XSetInputFocus(rec->display, rec->window, RevertToNone, CurrentTime);
    }
    return ERR_NONE;
}

bool WaitUntilViewable(X11WindowRecord* rec) {
    // Polls the map state rather than waiting for a MapNotify: a window that
    // is already mapped sends none, and a window manager may never map it.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        XWindowAttributes a;
        // Tested before the deadline, so the state is checked at least once. Each check is a round
        // trip, which also pushes out a queued map request.
        if (XGetWindowAttributes(rec->display, rec->window, &a) && a.map_state == IsViewable)
            return true;
        if (Clock::now() >= deadline) return false;
        usleep(1000);
    }
}

// Expects a record with an open window. The size and position fields are filled in every case, and
// flags tells the window manager which of them to heed. A failed allocation leaves the old hints
// in place.
void SetWMSizeHints(PlatformDisplay* d, long flags) {
    X11WindowRecord* rec = d->window;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    const WindowDescription w = Described(d);
    hints->flags = flags;
    hints->x = w.x;
    hints->y = w.y;
    hints->min_width = hints->max_width = w.width;
    hints->min_height = hints->max_height = w.height;
    XSetWMNormalHints(rec->display, rec->window, hints);
    XFree(hints);
}

// suspendsSaver limits a window to one count however often it asks, and saverUsers adds up the
// windows of a connection. With two windows the count goes 0, 1, 2 and back to 0: only the step
// from 0 to 1 suspends the saver and only the step from 1 to 0 restores it.
void SetScreenSaverState(X11WindowRecord* rec, bool on) {
    DisplayConnection* c = rec->connection;
    if (!c || !c->display) return;
    Display* dpy = c->display;
    if (!on) {
        if (rec->suspendsSaver) return;
        rec->suspendsSaver = 1;
        if (c->saverUsers++ > 0) return;
    } else {
        if (!rec->suspendsSaver) return;
        rec->suspendsSaver = 0;
        if (--c->saverUsers > 0) return;
    }
    const X11Ext& ext = X11Extensions(kX11ExtSaver);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Restoring has to undo the method that was used to suspend, so it follows the stored flag
    // instead of asking the extension again. Suspending through the extension requires version
    // 1.1, which introduced that request.
    bool viaExtension = on ? c->saverSuspendedByExtension
                           : ext.saver.loaded && ext.saver.QueryExtension(dpy, &eventBase, &errorBase) &&
                                 ext.saver.QueryVersion(dpy, &major, &minor) &&
                                 (major > 1 || (major == 1 && minor >= 1));
    if (viaExtension) {
        ext.saver.Suspend(dpy, on ? False : True);
        XResetScreenSaver(dpy);
        c->saverSuspendedByExtension = !on;
    } else if (!on) {
        // Without the extension, the four global settings are saved and a timeout of 0 turns the
        // saver off. They must be read before they are overwritten.
        int* s = c->savedSaver;
        XGetScreenSaver(dpy, &s[0], &s[1], &s[2], &s[3]);
        XSetScreenSaver(dpy, 0, 0, DontPreferBlanking, DefaultExposures);
    } else {
        int* s = c->savedSaver;
        XSetScreenSaver(dpy, s[0], s[1], s[2], s[3]);
    }
    XFlush(dpy);
}

void GrabPointerAndKeyboard(X11WindowRecord* rec) {
    // True for owner events means that events over this client's own windows are still reported to
    // those windows as usual. The asynchronous modes keep input flowing during the grab.
    XGrabPointer(rec->display, rec->window, True,
                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask,
                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(rec->display, rec->window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
}

// Sweeps the rows from top to bottom, extending a rectangle while the next row repeats its run
// exactly. Rows 110, 110, 011 give two rectangles: x 0, y 0, 2 wide, 2 high, then x 1, y 2, 2
// wide, 1 high. The result is in order of completion, not of position.
std::vector<XRectangle> ShapeRectangles(const PlaneView& plane, bool isMask, int32_t width,
                                        int32_t height) {
    std::vector<XRectangle> done;
    // Rectangles still growing downwards, ordered by left edge.
    std::vector<XRectangle> open, next;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = plane.data + static_cast<size_t>(y) * plane.bytesPerRow;
        auto inside = [&](int32_t x) {
            // In a mask the highest bit of a byte is the leftmost pixel: x = 10 reads byte 1,
            // shifted right by 5.
            return isMask ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] != 0;
        };
        next.clear();
        // Runs are found from left to right and open is sorted by left edge, so a single index
        // moving forward pairs the two lists.
        size_t o = 0;
        for (int32_t x = 0; x < width;) {
            if (!inside(x)) {
                ++x;
                continue;
            }
            int32_t start = x;
            while (x < width && inside(x)) ++x;
            while (o < open.size() && open[o].x < start) done.push_back(open[o++]);
            // Both edges must match. A rectangle with the same left edge but another right edge
            // stays at index o, and is closed by a later run or by the loop at the end of the row.
            if (o < open.size() && open[o].x == start && open[o].x + open[o].width == x) {
                XRectangle r = open[o++];
                ++r.height;
                next.push_back(r);
            } else {
                // XRectangle has 16-bit fields, so the plane's coordinates must fit into a short.
                next.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                          static_cast<unsigned short>(x - start), 1});
            }
        }
        while (o < open.size()) done.push_back(open[o++]);
        open.swap(next);
    }
    // Rectangles that reach the bottom row are still open when the sweep ends.
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

}  // namespace tb::platform
