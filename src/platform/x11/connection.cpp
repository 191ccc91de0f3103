#include "platform/x11/connection.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/cursorfont.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "gfx/bitmap.h"
#include "common/error_codes.h"
#include "platform/wake_pipe.h"
#include "platform/display_link.h"
#include "platform/x11/present.h"
#include "platform/x11/window.h"
#include "platform/x11/wake.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform {

namespace {

// The X connections open, and whether pointer polling stays off the thread.
struct ConnectionList {
    DisplayConnection* head = nullptr;
    bool noPointerThread = false;
};
// One per process: X connections are shared by every display of the player.
ConnectionList gConnections;

// Edge cursors in zone order: corners top-left, bottom-left, top-right,
// bottom-right, then the left, right, top and bottom sides.
constexpr unsigned kEdgeShapes[8] = {XC_top_left_corner, XC_bottom_left_corner,
                                     XC_top_right_corner, XC_bottom_right_corner,
                                     XC_left_side, XC_right_side, XC_top_side, XC_bottom_side};

int32_t ScreenPixelFormat(DisplayConnection* c) {
    XVisualInfo templ{};
    templ.screen = c->screen;
    int count = 0;
    XVisualInfo* list = XGetVisualInfo(c->display, VisualScreenMask, &templ, &count);
    int32_t format = -1;
    for (int i = 0; list && i < count && format < 0; ++i) {
        if (list[i].depth != c->rootDepth || list[i].c_class != TrueColor) continue;
        format = PixelFormatFromMasks(list[i].red_mask, list[i].green_mask, list[i].blue_mask);
    }
    if (list) XFree(list);
    return format;
}

// The window a 32-bit XA_WINDOW property of `w` names, or None when it is
// missing, malformed or `w` itself is gone.
Window WindowProperty(Display* d, Window w, Atom prop) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = None;
    X11ErrorTrap trap(d);
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && items == 1 && data)
        found = static_cast<Window>(*reinterpret_cast<const long*>(data));
    if (data) XFree(data);
    return trap.Check() ? found : Window{None};
}

}  // namespace

FrameRequestAnswer WindowManagerFrameAnswer(Display* d, int screen) {
    const Window root = RootWindow(d, screen);
    // A manager following the extended hints names a check window on the
    // root, and that window names itself (a stale property left by a manager
    // that died points at a window that is gone).
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const Window child = WindowProperty(d, root, check);
    if (child != None && WindowProperty(d, child, check) == child) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), 0, 0x7FFFFFFF,
                               False, XA_ATOM, &type, &format, &items, &after, &data) != Success ||
            type != XA_ATOM || format != 32 || !data) {
            if (data) XFree(data);
            // Nothing listed: the manager may still answer.
            return FrameRequestAnswer::Maybe;
        }
        const Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
        const Atom* list = reinterpret_cast<const Atom*>(data);
        bool listed = false;
        for (unsigned long i = 0; i < items && !listed; ++i)
            listed = list[i] == request || list[i] == extents;
        XFree(data);
        return listed ? FrameRequestAnswer::Maybe : FrameRequestAnswer::Never;
    }
    // A manager that has only claimed the screen (or is still starting up)
    // owns WM_S<screen>; with neither sign there is no manager at all.
    const std::string selection = "WM_S" + std::to_string(screen);
    if (XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None)
        return FrameRequestAnswer::Maybe;
    return FrameRequestAnswer::Never;
}

namespace {

// Asks the window manager for the frame it would put around a window, on an
// unmapped probe window. A manager that does not answer within about 100 ms
// leaves the extents 0, and without a manager that could answer there is no
// probe at all. Waits in select rather than spinning.
void ProbeFrameExtents(DisplayConnection* c) {
    Display* d = c->display;
    if (WindowManagerFrameAnswer(d, c->screen) == FrameRequestAnswer::Never) return;
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    Atom request = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask | StructureNotifyMask;
    Window probe = XCreateWindow(d, c->root, 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWEventMask, &attrs);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = probe;
    ev.xclient.message_type = request;
    ev.xclient.format = 32;
    XSendEvent(d, c->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
    XFlush(d);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(100000);
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == PropertyNotify && e.xproperty.window == probe &&
                e.xproperty.atom == extents) {
                GetFrameExtents(d, probe, &c->frameLeft, &c->frameTop, &c->frameWidth,
                                &c->frameHeight);
                XDestroyWindow(d, probe);
                return;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(c->fd, &set);
        timeval tv{0, static_cast<suseconds_t>(left.count())};
        select(c->fd + 1, &set, nullptr, nullptr, &tv);
    }
    XDestroyWindow(d, probe);
}

// Samples the pointer every 20 ms on a private connection and wakes the main
// thread when it moved; pointer motion reaches the script this way rather
// than through a flood of motion events. Between samples it waits on the
// connection's stop signal, so closing the connection ends it at once.
void PointerPollThread(DisplayConnection* c) {
    Display* d = XOpenDisplay(c->name[0] ? c->name : nullptr);
    if (!d) return;
    Window root = RootWindow(d, DefaultScreen(d));
    const auto stopped = [c] { return c->stopPolling.load(std::memory_order_acquire); };
    while (!stopped()) {
        Window r, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        if (XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask) &&
            (rx != c->lastX || ry != c->lastY)) {
            c->lastX = rx;
            c->lastY = ry;
            PostWakeMessage(kWakePointerMoved, reinterpret_cast<uintptr_t>(c));
        }
        std::unique_lock<std::mutex> hold(c->pollLock);
        c->pollWake.wait_for(hold, std::chrono::milliseconds(20), stopped);
    }
    XCloseDisplay(d);
}

// A font cursor, made on first use: looking one up can go through the
// cursor theme's files, which is not worth doing for cursors never shown.
Cursor FontCursor(DisplayConnection* c, Cursor* slot, unsigned shape) {
    if (!*slot) *slot = XCreateFontCursor(c->display, shape);
    return *slot;
}

void Find32BitVisual(DisplayConnection* c) {
    XVisualInfo templ{};
    templ.screen = c->screen;
    templ.depth = 32;
    templ.c_class = TrueColor;
    templ.red_mask = 0xff0000;
    templ.green_mask = 0xff00;
    templ.blue_mask = 0xff;
    templ.bits_per_rgb = 8;
    int count = 0;
    c->visualList = XGetVisualInfo(
        c->display,
        VisualScreenMask | VisualDepthMask | VisualClassMask | VisualRedMaskMask |
            VisualGreenMaskMask | VisualBlueMaskMask | VisualBitsPerRGBMask,
        &templ, &count);
    for (int i = 0; c->visualList && i < count; ++i) {
        if (c->visualList[i].depth == 32) {
            c->visual32 = c->visualList[i].visual;
            break;
        }
    }
    if (c->visual32) {
        c->colormap = XCreateColormap(c->display, c->root, c->visual32, AllocNone);
        if (c->colormap) XInstallColormap(c->display, c->colormap);
    }
}

ErrorCode FinishOpening(DisplayConnection* c) {
    c->pixelFormat = ScreenPixelFormat(c);
    if (DisplayAdapterLoaded()) return ERR_NONE;
    if (c->pixelFormat < 0) return ERR_PIXELFORMAT;
    const uint32_t defaultFormat = gfx::GetDefaultPixelFormat();
    if (defaultFormat != gfx::kPixelFormatUnset && defaultFormat != static_cast<uint32_t>(c->pixelFormat))
        return ERR_PIXELFORMAT;
    const X11Ext& ext = X11Extensions();
    if (ext.fixes.loaded) {
        int errorBase = 0;
        ext.fixes.QueryVersion(c->display, &c->fixesMajor, &c->fixesMinor);
        ext.fixes.QueryExtension(c->display, &c->fixesEventBase, &errorBase);
    }
    ProbeFrameExtents(c);
    if (!gConnections.noPointerThread) {
        try {
            c->pollThread = std::thread(PointerPollThread, c);
        } catch (...) {
            return ERR_THREAD;
        }
    }
    Find32BitVisual(c);
    return ERR_NONE;
}

}  // namespace

int32_t PixelFormatFromMasks(unsigned long red, unsigned long green, unsigned long blue) {
    if (red == 0xff0000 && green == 0xff00 && blue == 0xff) return 10;
    if (red == 0xff00 && green == 0xff0000 && blue == 0xff000000) return 11;
    if (red == 0xff000000 && green == 0xff0000 && blue == 0xff00) return 12;
    if (red == 0xf800 && green == 0x7e0 && blue == 0x1f) return 4;
    return -1;
}

ErrorCode OpenDisplayConnection(const char* name, DisplayConnection** out) {
    // Compared as stored: a name longer than the field is cut the same way
    // each time, so it still finds its record.
    char key[sizeof DisplayConnection::name] = {};
    std::strncpy(key, name ? name : "", sizeof key - 1);
    for (DisplayConnection* c = gConnections.head; c; c = c->next) {
        if (std::strcmp(c->name, key) == 0) {
            *out = c;
            return c->openError;
        }
    }
    auto* c = new (std::nothrow) DisplayConnection;
    if (!c) return ERR_MEM;
    InstallX11ErrorHandler();
    c->display = XOpenDisplay(key[0] ? key : nullptr);
    if (!c->display) {
        delete c;
        return ERR_XDISPLAY;
    }
    DisplayConnection** tail = &gConnections.head;
    while (*tail) tail = &(*tail)->next;
    *tail = c;
    std::memcpy(c->name, key, sizeof c->name);
    c->screen = DefaultScreen(c->display);
    c->fd = ConnectionNumber(c->display);
    c->root = RootWindow(c->display, c->screen);
    c->rootDepth = DefaultDepth(c->display, c->screen);
    Bool detectable = False;
    c->detectableRepeat = XkbSetDetectableAutoRepeat(c->display, True, &detectable) && detectable;
    c->openError = FinishOpening(c);
    *out = c;
    return c->openError;
}

DisplayConnection* FirstDisplayConnection() { return gConnections.head; }

Cursor BusyCursor(DisplayConnection* c) { return FontCursor(c, &c->busyCursor, XC_watch); }

Cursor MoveCursor(DisplayConnection* c) { return FontCursor(c, &c->moveCursor, XC_fleur); }

Cursor EdgeCursor(DisplayConnection* c, int zone) {
    if (zone < 0 || zone >= 8) return None;
    return FontCursor(c, &c->edgeCursors[zone], kEdgeShapes[zone]);
}

Cursor InvisibleCursor(DisplayConnection* c) {
    if (c->invisibleCursor) return c->invisibleCursor;
    Display* d = c->display;
    Pixmap pix = XCreatePixmap(d, c->root, 1, 1, 1);
    if (pix) {
        XGCValues v{};
        v.function = GXclear;
        GC gc = XCreateGC(d, pix, GCFunction, &v);
        if (gc) {
            XFillRectangle(d, pix, gc, 0, 0, 1, 1);
            XColor black{};
            c->invisibleCursor = XCreatePixmapCursor(d, pix, pix, &black, &black, 0, 0);
            XFreeGC(d, gc);
        }
        XFreePixmap(d, pix);
    }
    return c->invisibleCursor;
}

void CloseAllDisplayConnections() {
    while (DisplayConnection* c = gConnections.head) {
        gConnections.head = c->next;
        if (c->pollThread.joinable()) {
            {
                std::lock_guard<std::mutex> hold(c->pollLock);
                c->stopPolling.store(true, std::memory_order_release);
            }
            c->pollWake.notify_all();
            c->pollThread.join();
        }
        Display* d = c->display;
        if (c->shmBounce) FreePresentablePixels(c->shmBounce);
        ForgetSharedSegments(d);
        if (c->busyCursor) XFreeCursor(d, c->busyCursor);
        if (c->moveCursor) XFreeCursor(d, c->moveCursor);
        for (Cursor cur : c->edgeCursors)
            if (cur) XFreeCursor(d, cur);
        if (c->invisibleCursor) XFreeCursor(d, c->invisibleCursor);
        if (c->visualList) XFree(c->visualList);
        if (c->colormap) XFreeColormap(d, c->colormap);
        XCloseDisplay(d);
        delete c;
    }
}

ErrorCode OSAttachDisplayConnection(PlatformDisplay* d) {
    DisplayConnection* c = nullptr;
    if (ErrorCode err = OpenDisplayConnection(Described(d).server, &c)) return err;
    if (d->window) d->window->connection = c;
    gfx::SetDefaultPixelFormat(static_cast<uint32_t>(c->pixelFormat));
    return ERR_NONE;
}

ErrorCode OSGetDisplayFrameExtents(PlatformDisplay* d) {
    const WindowDescription w = Described(d);
    if (w.flags & kDisplayBorderless) {
        d->frame[0] = d->frame[1] = d->frame[2] = d->frame[3] = 0;
        return ERR_NONE;
    }
    DisplayConnection* c = nullptr;
    if (ErrorCode err = OpenDisplayConnection(w.server, &c)) return err;
    d->frame[0] = c->frameLeft;
    d->frame[1] = c->frameTop;
    d->frame[2] = c->frameWidth;
    d->frame[3] = c->frameHeight;
    return ERR_NONE;
}

void SetNoPointerThread(bool on) { gConnections.noPointerThread = on; }

void GetFrameExtents(Display* display, Window window, int32_t* left, int32_t* top,
                     int32_t* horizontal, int32_t* vertical) {
    *left = *top = *horizontal = *vertical = 0;
    XSync(display, False);
    Atom prop = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, prop, 0, 0x7FFFFFFF, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) != Success)
        return;
    if (type == XA_CARDINAL && format == 32 && items == 4 && data) {
        // Format-32 properties come back as longs.
        const long* v = reinterpret_cast<const long*>(data);
        *left = static_cast<int32_t>(v[0]);
        *top = static_cast<int32_t>(v[2]);
        *horizontal = static_cast<int32_t>(v[0] + v[1]);
        *vertical = static_cast<int32_t>(v[2] + v[3]);
    }
    if (data) XFree(data);
}

}  // namespace tb::platform
