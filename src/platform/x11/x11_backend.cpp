// The `x11` window back-end: the table over the X11 window, presentation,
// pointer and event code. Its window handle is the PlatformDisplay the
// display layer made for the display; what the window should look like is
// read from the display layer's description at each call.
#include <X11/Xlib.h>

#include <cstdio>
#include <new>

#include "common/error_codes.h"
#include "kernel/errors.h"

#include "platform/timers.h"
#include "platform/window_backend.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/pointers.h"
#include "platform/x11/present.h"
#include "platform/x11/screen_modes.h"
#include "platform/startup.h"
#include "platform/x11/window.h"

namespace tb::platform {

namespace {

// A null handle stays null through the cast, so callers can test the result.
PlatformDisplay* Of(void* window) { return static_cast<PlatformDisplay*>(window); }

// Sets *known whenever there is a window and no error occurs. For a borderless window *out is not
// written, so the caller's initial values stand as the sizes; with a null window *known is
// untouched as well.
ErrorCode GetBorderSizes(void* window, uint32_t, BorderSizes* out, bool* known) {
    PlatformDisplay* p = Of(window);
    if (!p) return ERR_NONE;
    if (!(Described(p).flags & kDisplayBorderless)) {
        if (ErrorCode err = OSGetDisplayFrameExtents(p)) return err;
        *out = BorderSizes{p->frame[0], p->frame[1], p->frame[2], p->frame[3]};
    }
    *known = true;
    return ERR_NONE;
}

// The text passed in is ignored, because the title comes from the display's description; that must
// be updated before this call.
void SetTitle(void* window, const char*) {
    PlatformDisplay* p = Of(window);
    if (!p) return;
    OSSetWindowTitle(p);
    // Xlib only queues the change, and without a flush the old title could stay visible until some
    // later request.
    if (p->window && p->window->display) XFlush(p->window->display);
}

void ShowHide(void* window, bool show) {
    PlatformDisplay* p = Of(window);
    // Full-screen displays are neither iconified nor shown again from here.
    if (!p || Described(p).fullScreen) return;
    // Iconifying and showing report nothing that could go wrong.
    (void)OSSetWindowIconified(p, !show);
    if (show) OSActivateWindow(p);
}

// The coordinates are ignored in favour of the description's current position, as are the four
// numbers of SizeMove.
void Move(void* window, int32_t, int32_t) {
    if (PlatformDisplay* p = Of(window)) OSMoveWindow(p);
}

// Xlib queues the request; a failure comes back through the error handler,
// not here.
ErrorCode SizeMove(void* window, int32_t, int32_t, int32_t, int32_t) {
    if (PlatformDisplay* p = Of(window)) OSMoveResizeWindow(p);
    return ERR_NONE;
}

void Activate(void* window, int32_t) {
    if (PlatformDisplay* p = Of(window)) OSActivateWindow(p);
}

void Present(void* window, uint32_t, const PresentRequest& r) {
    if (PlatformDisplay* p = Of(window))
        PresentBitmap(p, r);
}

ErrorCode FillRect(void* window, uint32_t state, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // A state of 0 suppresses drawing and still reports success. Plot and Line follow the same
    // rule.
    if (PlatformDisplay* p = Of(window); p && state != 0) X11FillRect(p, x, y, w, h, colour);
    return ERR_NONE;
}

void Plot(void* window, uint32_t state, int32_t x, int32_t y, uint32_t colour) {
    if (PlatformDisplay* p = Of(window); p && state != 0) X11DrawPoint(p, x, y, colour);
}

void Line(void* window, uint32_t state, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (PlatformDisplay* p = Of(window); p && state != 0) X11DrawLine(p, x1, y1, x2, y2, colour);
}

void PointerPosition(void* window, int32_t* x, int32_t* y) {
    if (PlatformDisplay* p = Of(window)) OSGetPointerPosition(p, x, y);
}

uint32_t Qualifiers(void* window) { return OSGetQualifiers(Of(window)); }

void ShowPointer(void* window, bool show) {
    PlatformDisplay* p = Of(window);
    if (!p) return;
    if (show) OSShowPointer(p);
    else OSHidePointer(p);
}

ErrorCode MovePointer(void* window, int32_t x, int32_t y) {
    if (PlatformDisplay* p = Of(window)) OSMovePointer(p, x, y);
    return ERR_NONE;
}

ErrorCode CreatePointer(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* width,
                        uint32_t* height) {
    // Starts as null so that *out gets a defined value even if creation fails before setting it.
    PlatformPointer* pointer = nullptr;
    const ErrorCode err = OSCreatePointer(argb, hotX, hotY, &pointer, width, height);
    *out = pointer;
    return err;
}

void FreePointer(void* pointer) { OSFreePointer(static_cast<PlatformPointer*>(pointer)); }

void SetPointer(void* window, void* pointer, uint32_t kind) {
    if (PlatformDisplay* p = Of(window)) OSSetPointer(p, static_cast<PlatformPointer*>(pointer), kind);
}

// The handle of every display: its PlatformDisplay with an X11 window record
// (the headless entry shares it).
ErrorCode NewWindow(void* record, void** out) {
    *out = nullptr;
    // The caller owns the handle and gives it back through FreeWindow. Creating it opens no
    // window; that is left to OpenWindow.
    auto* p = new (std::nothrow) PlatformDisplay;
    if (!p) return ERR_MEM;
    // The display layer's record is kept as a plain pointer, and FreeWindow does not delete it.
    p->record = record;
    if (ErrorCode err = AllocX11WindowRecord(p)) {
        // *out is still null here, so a failed call leaves the caller no half-made handle.
        delete p;
        return err;
    }
    *out = p;
    return ERR_NONE;
}

// Frees the X11 record before the display that points to it. An open window has to be closed
// beforehand, since neither step talks to the server.
void FreeWindow(void* window) {
    PlatformDisplay* p = Of(window);
    if (!p) return;
    FreeX11WindowRecord(p);
    delete p;
}

bool Pump(WindowEvents& events, uint32_t, ErrorCode* error) { return HandleX11Events(events, error); }

ErrorCode Wait(WindowEvents& events, uint32_t, int64_t deadlineNs, uint32_t* result) {
    const uint32_t r = WaitX11Events(events, deadlineNs);
    // The caller may pass null if the outcome of the wait does not matter.
    if (result) *result = r;
    return ERR_NONE;
}

ErrorCode Attach(void* window) {
    PlatformDisplay* p = Of(window);
    // Without a window there is nothing to attach, and that counts as success.
    return p ? OSAttachDisplayConnection(p) : ERR_NONE;
}

// The window of the record made at creation; the description says what it
// looks like, the request only whether it takes the focus and its shape.
ErrorCode OpenWindow(void** window, const OpenWindowRequest& request, OpenWindowResult*) {
    PlatformDisplay* p = Of(*window);
    if (!p) return ERR_WINDOW;
    if (!OSDisplaySizeSupported(p)) {
        const WindowDescription w = Described(p);
        char size[32];
        // A 32-bit number prints as at most 11 characters, so two of them with the x and the
        // terminator need 24 of the 32 bytes.
        std::snprintf(size, sizeof size, "%dx%d", w.width, w.height);
        kernel::SetErrorArg(size);
        return ERR_DISPLAYSIZE;
    }
    // The handle in *window is left unchanged by both success and failure, so the caller can try
    // again with the same one.
    const ErrorCode err = OpenX11Window(p, request.activate, request.mask, request.alpha);
    // A window made before the failure goes with it.
    if (err) CloseX11Window(p);
    return err;
}

// The record stays (with its handle) for the next opening.
ErrorCode CloseWindow(void** window) {
    if (PlatformDisplay* p = Of(*window)) CloseX11Window(p);
    return ERR_NONE;
}

void WaitVisible(void* window) {
    // Gives up silently after the two-second limit of WaitUntilViewable, so returning does not
    // prove that the window is visible. The window must be open.
    if (PlatformDisplay* p = Of(window)) WaitUntilViewable(p->window);
}

std::vector<MonitorInfo> Monitors(void* window, int32_t) { return OSGetMonitors(Of(window)); }

ErrorCode Modes(void* window, const char* server, int32_t monitor, std::vector<ModeEntry>* out) {
    *out = OSListDisplayModesOn(Of(window), server, monitor);
    // Reports success even for an empty list, so callers have to check the list itself.
    return ERR_NONE;
}

ErrorCode ChangeMode(void* window, int32_t width, int32_t height) {
    PlatformDisplay* p = Of(window);
    // Changing the mode without a window is an error, whereas RestoreMode treats a missing window
    // as nothing to restore.
    return p ? OSChangeDisplayMode(p, width, height) : ERR_WINDOW;
}

ErrorCode RestoreMode(void* window, int32_t monitor) {
    PlatformDisplay* p = Of(window);
    return p ? RestoreDesktopModeOn(p, monitor) : ERR_NONE;
}

ErrorCode GrabDesktop(void* window, const char* server, int32_t x, int32_t y, int32_t w, int32_t h,
                      gfx::BitmapHandle** out) {
    *out = OSGrabDesktopOn(Of(window), server, x, y, w, h);
    // A null bitmap is the one sign of failure the grab gives, and it is turned into an error code
    // here.
    return *out ? ERR_NONE : ERR_GRABSCREEN;
}

}  // namespace

// The table is built on the first call and shared by later ones. Initialisation of a local static
// is thread-safe, and the reference stays valid until the program exits. Entries not assigned
// below keep the defaults of WindowBackend.
const WindowBackend& X11WindowBackend() {
    static const WindowBackend table = [] {
        WindowBackend b;
        b.name = "x11";
        b.platformWindows = true;
        // Creates the wake pipe and fails with ERR_PIPE if that is impossible.
        b.Prepare = OSPrepareDisplays;
        b.Attach = Attach;
        b.NewWindow = NewWindow;
        b.FreeWindow = FreeWindow;
        b.OpenWindow = OpenWindow;
        b.CloseWindow = CloseWindow;
        b.WaitVisible = WaitVisible;
        b.Pump = Pump;
        b.Wait = Wait;
        b.DrainWake = DrainX11WakeMessages;
        b.Monitors = Monitors;
        b.Modes = Modes;
        b.ChangeMode = ChangeMode;
        b.RestoreMode = RestoreMode;
        b.GrabDesktop = GrabDesktop;
        b.Caps = [] { return uint32_t{kBackendDirectPresents}; };
        b.GetBorderSizes = GetBorderSizes;
        b.SetTitle = SetTitle;
        b.ShowHide = ShowHide;
        b.Move = Move;
        b.SizeMove = SizeMove;
        b.Activate = Activate;
        b.Present = Present;
        b.FillRect = FillRect;
        b.Plot = Plot;
        b.Line = Line;
        b.PointerPosition = PointerPosition;
        b.Qualifiers = Qualifiers;
        b.ShowPointer = ShowPointer;
        b.MovePointer = MovePointer;
        b.CreatePointer = CreatePointer;
        b.FreePointer = FreePointer;
        b.SetPointer = SetPointer;
        return b;
    }();
    return table;
}

}  // namespace tb::platform
