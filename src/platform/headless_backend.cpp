/*
 * Stands in for a window system in memory: each open window has a pixel frame, and input comes
 * from a queue filled by the script functions. Drawing entries look the frame up through OpenOf,
 * which first fits it to the display's current description, and write through Put, which clips.
 * Scripted input goes through Queue, which also wakes a sleeping Wait; Pump then takes it off the
 * queue and turns it into window events. The frames and the screen belong to the main thread,
 * while the queue and the qualifiers are shared under g_inputMutex. HeadlessWindowBackend hands
 * out the table of entries, and the reading functions let a caller inspect the frames.
 */
#include "platform/headless_backend.h"
#include "platform/window_icons.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "kernel/runtime_state.h"
#include "platform/joystick.h"
#include "gfx/pixel_format.h"
#include "common/error_codes.h"
#include "platform/display_link.h"
#include "platform/timers.h"
#include "platform/wake_pipe.h"
#include "platform/wake_wait.h"
#include "platform/window_input.h"

namespace tb::platform {

namespace {

// The largest frame kept: the display layer refuses larger displays anyway.
constexpr int32_t kMaxSide = 16384;

// The pixel vector is either empty or exactly width x height long, stored row by row. Stored
// colours have a zero top byte, because Put masks them to 24 bits.
struct FrameWindow {
    bool open = false;
    int32_t width = 0, height = 0;
    // width x height pixels; empty while the whole frame is black (a frame
    // that only ever shows black never allocates or touches its pixels).
    std::vector<uint32_t> pixels;
    // Reads the same from an unallocated black frame as from an allocated one. The index is not
    // checked, so callers keep it below width x height.
    uint32_t At(size_t index) const { return pixels.empty() ? 0 : pixels[index]; }
    // Last pointer position that Pump took from the queue; PointerPosition reports it.
    int32_t pointerX = 0, pointerY = 0;
    std::string title;  // the title the window was last given
};

enum class InputKind { Key, Button, Pointer, Close, Move, Resize, RoundEnd };

// The meaning of a, b and c depends on the kind. Key has its code in a; Button has the position in
// a and b and the button in c; Pointer and Move have a position in a and b, Resize a width and
// height.
struct Input {
    PlatformDisplay* window = nullptr;
    InputKind kind = InputKind::Key;
    int32_t a = 0, b = 0, c = 0;
    bool down = false;
};

struct Screen {
    int32_t width = 1024, height = 768;
    int32_t depth = 24;  // 16: RGB16 pixels, else ARGB32
};

// The screen TB_HEADLESS_SCREEN names ("WIDTHxHEIGHT" or
// "WIDTHxHEIGHTxDEPTH", depth 16, 24 or 32); the default one when it is
// unset or malformed.
Screen ScreenFromEnvironment() {
    // Holds the defaults until the whole text has passed, so a bad part discards the good ones
    // too: "800x600x16" gives 800 x 600 at depth 16, but "800x600x8" gives 1024 x 768 at depth 24.
    Screen screen;
    const char* text = std::getenv("TB_HEADLESS_SCREEN");
    if (!text || !*text) return screen;
    long w = 0, h = 0, depth = 24;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so clearing it once here lets the single
    // test below cover all three numbers.
    errno = 0;
    w = std::strtol(text, &end, 10);
    if (end == text || *end != 'x') return screen;
    const char* at = end + 1;
    h = std::strtol(at, &end, 10);
    if (end == at) return screen;
    if (*end == 'x') {
        at = end + 1;
        depth = std::strtol(at, &end, 10);
        if (end == at) return screen;
    }
    if (*end != '\0' || errno != 0 || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
        (depth != 16 && depth != 24 && depth != 32))
        return screen;
    screen.width = int32_t(w);
    screen.height = int32_t(h);
    screen.depth = int32_t(depth);
    return screen;
}

// One per process: the headless back-end stands for the one window system.
std::map<const PlatformDisplay*, FrameWindow> g_windows;  // main thread
// One per process: the one screen the headless back-end pretends to have.
Screen g_screen = ScreenFromEnvironment();            // main thread
// One per process: guards the input queue that tests fill from any thread.
std::mutex g_inputMutex;
// One per process: the one input queue of the headless window system.
std::deque<Input> g_input;       // guarded by g_inputMutex
// One per process: the keyboard qualifiers of the one headless keyboard.
uint32_t g_qualifiers = 0x80000000;  // guarded by g_inputMutex

PlatformDisplay* Of(void* window) { return static_cast<PlatformDisplay*>(window); }

void FitFrame(FrameWindow& w, const WindowDescription& d);

// The frame of an open window, sized to the display's description now
// (the description in *out when asked for).
FrameWindow* OpenOf(const PlatformDisplay* p, WindowDescription* out = nullptr) {
    // Uses find, not the index operator, so asking about an unknown display adds no entry. The
    // pointer returned stays good until the entry is erased, since map nodes do not move.
    auto it = g_windows.find(p);
    if (it == g_windows.end() || !it->second.open) return nullptr;
    const WindowDescription d = Described(p);
    FitFrame(it->second, d);
    if (out) *out = d;
    return &it->second;
}

// The input is in the queue before the wake message is posted. A Wait that found the queue empty
// just before is therefore still woken, and the next Pump finds the input.
void Queue(const Input& input) {
    {
        std::lock_guard<std::mutex> lock(g_inputMutex);
        g_input.push_back(input);
    }
    PostWakeMessage(kWakeOnly, 0);
}

// Sizes the frame to the window's description (black where it grew).
void FitFrame(FrameWindow& w, const WindowDescription& d) {
    // Both sides end up between 1 and 16384, so the frame is never empty in size and its pixel
    // count fits easily in size_t.
    const int32_t width = std::clamp(d.width, 1, kMaxSide), height = std::clamp(d.height, 1, kMaxSide);
    if (w.width == width && w.height == height) return;
    // An all-black frame has no pixels to move, so only its size changes.
    if (w.pixels.empty()) {
        w.width = width;
        w.height = height;
        return;
    }
    // Rows must be copied one at a time because a pixel's index depends on the width: x 1, y 2 is
    // index 21 in a frame 10 wide, but 41 in one 20 wide.
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
    for (int32_t y = 0; y < std::min(height, w.height); ++y)
        std::copy_n(w.pixels.begin() + ptrdiff_t(size_t(y) * size_t(w.width)), std::min(width, w.width),
                    pixels.begin() + ptrdiff_t(size_t(y) * size_t(width)));
    w.pixels = std::move(pixels);
    w.width = width;
    w.height = height;
}

// The one place where drawing reaches the pixels. Points outside the frame are dropped, so callers
// may pass coordinates that are partly or wholly outside.
void Put(FrameWindow& w, int32_t x, int32_t y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= w.width || y >= w.height) return;
    if (w.pixels.empty()) {
        // Black on a black frame changes nothing, so allocation waits for the first visible
        // colour.
        if ((colour & 0xFFFFFF) == 0) return;
        w.pixels.assign(size_t(w.width) * size_t(w.height), 0);
    }
    w.pixels[size_t(y) * size_t(w.width) + size_t(x)] = colour & 0xFFFFFF;
}

// ------------------------------------------------------------ the entries

ErrorCode Prepare() { return CreateWakePipe(nullptr, nullptr) ? ERR_NONE : ERR_PIPE; }

// Drawing itself does not depend on the screen's depth; it only decides the default pixel format
// here.
ErrorCode Attach(void*) {
    gfx::SetDefaultPixelFormat(g_screen.depth == 16 ? gfx::RGB16 : gfx::ARGB32);
    return ERR_NONE;
}

// Window handles are PlatformDisplay records of our own (no window-system
// part); the frames are kept by handle.
ErrorCode NewWindow(void* record, void** out) {
    *out = nullptr;
    // The record belongs to the back-end until FreeWindow deletes it. Without memory the caller
    // gets ERR_MEM and a null handle.
    auto* p = new (std::nothrow) PlatformDisplay;
    if (!p) return ERR_MEM;
    p->record = record;
    *out = p;
    return ERR_NONE;
}

void FreeWindow(void* window) {
    PlatformDisplay* p = Of(window);
    if (!p) return;
    // The frame goes before the record, since the map is keyed by address: a later record at the
    // same address must not find an old frame.
    g_windows.erase(p);
    delete p;
}

// Frames keep no shape: a shaped window is a rectangle of its pixels.
ErrorCode OpenWindow(void** window, const OpenWindowRequest&, OpenWindowResult*) {
    PlatformDisplay* p = Of(*window);
    if (!p) return ERR_WINDOW;
    FrameWindow& w = g_windows[p];
    // Opening starts from a fresh frame, so a window opened again is black, with its pointer at 0,
    // 0.
    w = FrameWindow{};
    w.open = true;
    const WindowDescription d = Described(p);
    FitFrame(w, d);
    w.title = d.title ? d.title : "";
    return ERR_NONE;
}

// Only the frame goes; the PlatformDisplay record lives on until FreeWindow. From here OpenOf
// answers nullptr, so drawing does nothing and input still queued for the window is dropped.
ErrorCode CloseWindow(void** window) {
    g_windows.erase(Of(*window));
    return ERR_NONE;
}

void SetTitle(void* window, const char* title) {
    if (FrameWindow* w = OpenOf(Of(window))) w->title = title ? title : "";
}

ErrorCode GetBorderSizes(void*, uint32_t, BorderSizes* out, bool* known) {
    *out = BorderSizes{};
    *known = true;
    return ERR_NONE;
}

// Copies a rectangle of the source bitmap into the frame, pixel by pixel. Rows and columns outside
// the source are skipped rather than shifted: with sx at -2, the first two target columns stay as
// they were.
void Present(void* window, uint32_t, const PresentRequest& r) {
    WindowDescription d;
    FrameWindow* w = OpenOf(Of(window), &d);
    if (!w || !r.source) return;
    // Zero pixels on a black frame change nothing.
    if (w->pixels.empty() && gfx::BitmapKnownZero(r.source) &&
        (gfx::PixelToARGB(0, uint32_t(gfx::QueryBitmapAttr(r.source, gfx::kAttrPixelFormat)), false) & 0xFFFFFF) == 0)
        return;
    gfx::BitmapLock lock(r.source, gfx::kLockRead);
    if (!lock) return;
    const gfx::LockInfo& li = lock.info();
    if (li.bytesPerPixel == 2 || li.bytesPerPixel == 4) {
        for (int32_t y = 0; y < r.height; ++y) {
            const int32_t sy = r.sy + y;
            if (sy < 0 || sy >= li.height) continue;
            for (int32_t x = 0; x < r.width; ++x) {
                const int32_t sx = r.sx + x;
                if (sx < 0 || sx >= li.width) continue;
                // The modulo counts pixels here, so it is scaled by bytesPerPixel together with
                // the column.
                const uint8_t* at = li.pixels + (size_t(sy) * li.modulo + size_t(sx)) * li.bytesPerPixel;
                uint32_t value = 0;
                // memcpy reads the pixel without needing the address to be aligned for its type.
                if (li.bytesPerPixel == 4) std::memcpy(&value, at, 4);
                else {
                    uint16_t v16 = 0;
                    std::memcpy(&v16, at, 2);
                    value = v16;
                }
                // The description's offsets turn display coordinates into frame coordinates, as in
                // FillRect, Plot and Line.
                Put(*w, r.dx + x + d.offsetX, r.dy + y + d.offsetY, gfx::PixelToARGB(value, li.format, false));
            }
        }
    }
}

ErrorCode FillRect(void* window, uint32_t, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    WindowDescription d;
    FrameWindow* w = OpenOf(Of(window), &d);
    if (!w) return ERR_NONE;
    // 64-bit sums keep a far-off position plus a large width from overflowing. The rectangle is
    // then cut to the frame: x -5 and width 20 without offset fill columns 0 to 14. A zero or
    // negative size fills nothing.
    const int64_t left = int64_t(x) + d.offsetX, top = int64_t(y) + d.offsetY;
    const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(left + width, w->width), y1 = std::min<int64_t>(top + height, w->height);
    for (int64_t yy = y0; yy < y1; ++yy)
        for (int64_t xx = x0; xx < x1; ++xx) Put(*w, int32_t(xx), int32_t(yy), colour);
    return ERR_NONE;
}

void Plot(void* window, uint32_t, int32_t x, int32_t y, uint32_t colour) {
    WindowDescription d;
    if (FrameWindow* w = OpenOf(Of(window), &d)) Put(*w, x + d.offsetX, y + d.offsetY, colour);
}

void Line(void* window, uint32_t, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    WindowDescription d;
    FrameWindow* w = OpenOf(Of(window), &d);
    if (!w) return;
    // Bresenham, both ends drawn.
    int64_t x = x1, y = y1;
    // dy is kept negative, so one error term serves both axes. From 0,0 to 2,1 the values are dx
    // 2, dy -1 and err 1, and the pixels drawn are 0,0 then 1,1 then 2,1.
    const int64_t dx = std::abs(int64_t(x2) - x1), dy = -std::abs(int64_t(y2) - y1);
    const int64_t stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        Put(*w, int32_t(x + d.offsetX), int32_t(y + d.offsetY), colour);
        // Tested after drawing, so a line whose ends coincide still draws its one pixel.
        if (x == x2 && y == y2) break;
        // Both tests below use this value from before the step, so one round may move along both
        // axes.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += stepX;
        }
        if (e2 <= dx) {
            err += dx;
            y += stepY;
        }
    }
}

// Leaves *x and *y untouched when the window is not open.
void PointerPosition(void* window, int32_t* x, int32_t* y) {
    if (FrameWindow* w = OpenOf(Of(window))) {
        *x = w->pointerX;
        *y = w->pointerY;
    }
}

uint32_t Qualifiers(void*) {
    std::lock_guard<std::mutex> lock(g_inputMutex);
    return g_qualifiers;
}

ErrorCode CreatePointer(const uint32_t*, int32_t, int32_t, void** out, uint32_t*, uint32_t*) {
    // Pointer images have nothing to show on: a token stands for them.
    static int token;
    *out = &token;
    return ERR_NONE;
}

std::vector<MonitorInfo> Monitors(void*, int32_t) { return {MonitorInfo{0, 0, g_screen.width, g_screen.height}}; }

ErrorCode Modes(void*, const char*, int32_t monitor, std::vector<ModeEntry>* out) {
    out->clear();
    // Only monitor 0 exists; another number gets an empty list and no error.
    if (monitor != 0) return ERR_NONE;
    ModeEntry m;
    m.width = g_screen.width;
    m.height = g_screen.height;
    m.current = 1;
    out->push_back(m);
    return ERR_NONE;
}

ErrorCode ChangeMode(void*, int32_t width, int32_t height) {
    // Accepts whatever fits on the screen and leaves g_screen unchanged: on 1024 x 768, 800 x 600
    // succeeds while 1280 x 720 gives ERR_NODISPMODES.
    return width <= g_screen.width && height <= g_screen.height ? ERR_NONE : ERR_NODISPMODES;
}

ErrorCode RestoreMode(void*, int32_t) { return ERR_NONE; }

// The desktop is black where no window is; open windows lie on it at their
// positions, later displays over earlier ones. Pixels outside the screen
// stay as the new bitmap has them.
ErrorCode GrabDesktop(void*, const char*, int32_t x, int32_t y, int32_t width, int32_t height,
                      gfx::BitmapHandle** out) {
    *out = nullptr;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return ERR_GRABSCREEN;
    std::vector<uint32_t> desktop;
    // Cuts the request to the screen, in 64 bits because the position plus the size may exceed 32.
    // With x -10 and width 100 on a screen 1024 wide, columns 0 to 89 are grabbed.
    const int64_t gx0 = std::max<int64_t>(x, 0), gy0 = std::max<int64_t>(y, 0);
    const int64_t gx1 = std::min<int64_t>(int64_t(x) + width, g_screen.width);
    const int64_t gy1 = std::min<int64_t>(int64_t(y) + height, g_screen.height);
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bm) return ERR_GRABSCREEN;
    if (gx1 > gx0 && gy1 > gy0) {
        const size_t gw = size_t(gx1 - gx0), gh = size_t(gy1 - gy0);
        desktop.assign(gw * gh, 0);
        // Windows are first composed in 24-bit colours, and converted to the bitmap's format only
        // once at the end.
        for (const PlatformDisplay* p = Services().FirstDisplay(); p; p = p->next) {
            WindowDescription d;
            const FrameWindow* w = OpenOf(p, &d);
            // Displays without an open frame here are passed over, as are those whose state is not
            // 1.
            if (!w || d.state != 1) continue;
            for (int32_t row = 0; row < w->height; ++row) {
                const int64_t sy = int64_t(d.y) + row;
                if (sy < gy0 || sy >= gy1) continue;
                for (int32_t col = 0; col < w->width; ++col) {
                    const int64_t sx = int64_t(d.x) + col;
                    if (sx < gx0 || sx >= gx1) continue;
                    desktop[size_t(sy - gy0) * gw + size_t(sx - gx0)] =
                        w->At(size_t(row) * size_t(w->width) + size_t(col));
                }
            }
        }
        gfx::BitmapLock lock(bm);
        if (!lock || (lock.info().bytesPerPixel != 2 && lock.info().bytesPerPixel != 4)) {
            gfx::FreeColorBitmap(bm);
            return ERR_GRABSCREEN;
        }
        const gfx::LockInfo& li = lock.info();
        for (size_t row = 0; row < gh; ++row) {
            // gx0 - x and gy0 - y are the margins cut off on the left and top. In the example with
            // x -10, screen column 0 lands in bitmap column 10.
            uint8_t* at = li.pixels + (size_t(gy0 - y + int64_t(row)) * li.modulo + size_t(gx0 - x)) * li.bytesPerPixel;
            for (size_t col = 0; col < gw; ++col, at += li.bytesPerPixel) {
                const uint32_t value = gfx::ARGBToPixel(desktop[row * gw + col], li.format, false);
                if (li.bytesPerPixel == 4) {
                    std::memcpy(at, &value, 4);
                } else {
                    const uint16_t v16 = uint16_t(value);
                    std::memcpy(at, &v16, 2);
                }
            }
        }
    }
    *out = bm;
    return ERR_NONE;
}

// Tells the event sink that the pointer moved, with the current time in seconds and microseconds
// but no position.
void Stamp(WindowEvents& events, PlatformDisplay* p) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    events.PointerMoved(p, uint32_t(tv.tv_sec), uint32_t(tv.tv_usec));
}

bool Pump(WindowEvents& events, uint32_t, ErrorCode* error) {
    *error = ERR_NONE;
    // Joysticks and video frames are served on every pump, even when no input is queued.
    PollJoysticks();
    events.FlushVideoFrames();
    std::deque<Input> input;
    {
        // One pump reads the input up to the first round end; what was
        // scripted after it waits for the next pump.
        std::lock_guard<std::mutex> lock(g_inputMutex);
        // Key, round end, key gives the first key and the marker to this pump and leaves the
        // second key queued. Without a marker, the whole queue is taken.
        auto end = std::find_if(g_input.begin(), g_input.end(),
                                [](const Input& in) { return in.kind == InputKind::RoundEnd; });
        if (end != g_input.end()) ++end;
        input.assign(g_input.begin(), end);
        g_input.erase(g_input.begin(), end);
    }
    bool quit = false;
    // The lock is already released here, so code run by an event may script more input without
    // blocking on the mutex. That input waits for a later pump.
    for (const Input& in : input) {
        PlatformDisplay* p = in.window;
        // Looked up again for each input, since handling an earlier one may have closed this
        // window.
        FrameWindow* w = OpenOf(p);
        if (!w) continue;  // closed meanwhile: the input is gone with it
        switch (in.kind) {
        case InputKind::Key:
            events.KeyChanged(p, in.a, in.down);
            DeliverWindowEvent({.display = p, .type = kEvKey, .a = in.down ? 1 : 0, .b = 0, .c = in.a});
            if (in.a == 275 && QuitShortcut(10)) quit = true;
            break;
        case InputKind::Button: {
            // Indexed by the PointerButton value that ScriptHeadlessButton stored in c.
            static const uint32_t kType[3] = {kEvLeftButton, kEvRightButton, kEvMiddleButton};
            events.ButtonChanged(p, PointerButton(in.c), in.down);
            DeliverWindowEvent({.display = p, .type = kType[in.c], .a = in.a, .b = in.b, .c = in.down ? 1 : 0});
            break;
        }
        case InputKind::Pointer:
            // Stored before Stamp, which passes no position, so a PointerPosition call made in
            // response sees the new one.
            w->pointerX = in.a;
            w->pointerY = in.b;
            Stamp(events, p);
            break;
        case InputKind::Close:
            DeliverWindowEvent({.display = p, .type = kEvCloseWindow, .a = 0, .b = 0, .c = 0});
            // Described is asked after the event was delivered, so the answer reflects what its
            // handling changed.
            if (!Described(p).closeHandled) quit = true;
            break;
        case InputKind::Move:
            events.Moved(p, in.a, in.b);
            DeliverWindowEvent({.display = p, .type = kEvMoveWindow, .a = 0, .b = 0, .c = 0});
            break;
        case InputKind::Resize:
            DeliverWindowEvent({.display = p, .type = kEvSizeWindow, .a = 0, .b = 0, .c = 0});
            // The frame is not resized here; OpenOf fits it to the new description at its next
            // use. A failure ends the pump at once, with its error in *error.
            if (const ErrorCode err = events.Resize(p, in.a, in.b)) {
                *error = err;
                return true;
            }
            break;
        case InputKind::RoundEnd:
            break;
        }
    }
    // Checked on every pump, not only when a button event arrives, so a button held since an
    // earlier pump counts.
    for (auto& [p, w] : g_windows)
        if (w.open && QuitShortcut(9) && events.LeftButtonHeld(p)) quit = true;
    std::atomic<int32_t>& quitRequest = kernel::Runtime().quitRequest;
    const bool wasQuit = quitRequest.load() != 0;
    if (quit) {
        quitRequest.store(1);
        return true;
    }
    // A quit requested before this pump also returns true, even when nothing in this round asked
    // for it.
    return wasQuit;
}

ErrorCode Wait(WindowEvents& events, uint32_t, int64_t deadlineNs, uint32_t* result) {
    {
        // The lock covers only this test. Holding it while sleeping would block Queue, and so the
        // very input meant to end the wait.
        std::lock_guard<std::mutex> lock(g_inputMutex);
        // Input left behind a round end makes the wait return at once, so the next pump can take
        // it.
        if (!g_input.empty()) {
            if (result) *result = 0;
            return ERR_NONE;
        }
    }
    // There is no window-system connection: this waits on the wake pipe
    // alone (timers, scripted input, other threads) and serves its messages.
    WaitWakePipe(events, {.deadlineNs = deadlineNs});
    if (result) *result = 0;
    return ERR_NONE;
}

}  // namespace

const WindowBackend& HeadlessWindowBackend() {
    // Built on the first call and shared by later ones, so the reference stays valid for the rest
    // of the run.
    static const WindowBackend table = [] {
        WindowBackend b;
        b.name = "headless";
        b.platformWindows = true;
        b.Prepare = Prepare;
        b.Attach = Attach;
        b.NewWindow = NewWindow;
        b.FreeWindow = FreeWindow;
        b.OpenWindow = OpenWindow;
        b.CloseWindow = CloseWindow;
        b.Pump = Pump;
        b.Wait = Wait;
        b.DrainWake = [](WindowEvents& events) { DrainWakeMessages(events); };
        b.Monitors = Monitors;
        b.Modes = Modes;
        b.ChangeMode = ChangeMode;
        b.RestoreMode = RestoreMode;
        b.GrabDesktop = GrabDesktop;
        b.Caps = [] { return uint32_t{kBackendDirectPresents}; };
        b.GetBorderSizes = GetBorderSizes;
        b.SetTitle = SetTitle;
        b.Present = Present;
        b.FillRect = FillRect;
        b.Plot = Plot;
        b.Line = Line;
        b.PointerPosition = PointerPosition;
        b.Qualifiers = Qualifiers;
        b.CreatePointer = CreatePointer;
        return b;
    }();
    return table;
}

bool ReadHeadlessFrame(const PlatformDisplay* window, HeadlessFrame* out) {
    const FrameWindow* w = OpenOf(window);
    if (!w) return false;
    out->width = w->width;
    out->height = w->height;
    out->pixels = w->pixels;
    // The caller gets width x height pixels even for an all-black frame. Only the copy is filled;
    // the window's own frame stays unallocated.
    if (out->pixels.empty()) out->pixels.assign(size_t(w->width) * size_t(w->height), 0);
    return true;
}

uint32_t HeadlessPixel(const PlatformDisplay* window, int32_t x, int32_t y) {
    const FrameWindow* w = OpenOf(window);
    // 0xDEADBEEF cannot be mistaken for a pixel, because stored colours have a zero top byte.
    if (!w || x < 0 || y < 0 || x >= w->width || y >= w->height) return 0xDEADBEEF;
    return w->At(size_t(y) * size_t(w->width) + size_t(x));
}

bool HeadlessWindowOpen(const PlatformDisplay* window) { return OpenOf(window) != nullptr; }

// The set is the same for every window opened after the applet's icons
// were taken, so it is made when asked for rather than kept per window.
std::vector<long> HeadlessWindowIcons(const PlatformDisplay* window) {
    if (!OpenOf(window)) return {};
    return BuiltInIconSet();
}

std::string HeadlessTitle(const PlatformDisplay* window) {
    // A closed window and an open one without a title both give an empty string.
    const FrameWindow* w = OpenOf(window);
    return w ? w->title : std::string();
}

void ScriptHeadlessKey(PlatformDisplay* window, int32_t code, bool down) {
    // Codes outside 0 to 299 are dropped without queueing or waking anything.
    if (code < 0 || code >= 300) return;
    Queue(Input{window, InputKind::Key, code, 0, 0, down});
}

void ScriptHeadlessButton(PlatformDisplay* window, PointerButton button, int32_t x, int32_t y, bool down) {
    Queue(Input{window, InputKind::Button, x, y, int32_t(button), down});
}

void ScriptHeadlessPointer(PlatformDisplay* window, int32_t x, int32_t y) {
    Queue(Input{window, InputKind::Pointer, x, y, 0, false});
}

void ScriptHeadlessClose(PlatformDisplay* window) { Queue(Input{window, InputKind::Close, 0, 0, 0, false}); }

// The marker needs no window: Pump uses only its place in the queue.
void ScriptHeadlessRoundEnd() { Queue(Input{nullptr, InputKind::RoundEnd, 0, 0, 0, false}); }

void ScriptHeadlessMove(PlatformDisplay* window, int32_t x, int32_t y) {
    Queue(Input{window, InputKind::Move, x, y, 0, false});
}

void ScriptHeadlessResize(PlatformDisplay* window, int32_t width, int32_t height) {
    // The same limits as in FitFrame, so a size that is queued is one a frame can hold unclamped.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    Queue(Input{window, InputKind::Resize, width, height, 0, false});
}

void SetHeadlessQualifiers(uint32_t mask) {
    std::lock_guard<std::mutex> lock(g_inputMutex);
    // Bit 31 is set whatever the mask, matching the value at start and after a reset.
    g_qualifiers = mask | 0x80000000;
}

void SetHeadlessScreen(int32_t width, int32_t height) {
    // Sizes are clamped, not refused, and the depth stays as it was.
    g_screen.width = std::clamp(width, 1, kMaxSide);
    g_screen.height = std::clamp(height, 1, kMaxSide);
}

void ResetHeadless() {
    // Drops the frames but not the PlatformDisplay records, which still need FreeWindow.
    g_windows.clear();
    // Reads the environment again, so a changed TB_HEADLESS_SCREEN takes effect and sizes from
    // SetHeadlessScreen are lost.
    g_screen = ScreenFromEnvironment();
    std::lock_guard<std::mutex> lock(g_inputMutex);
    g_input.clear();
    g_qualifiers = 0x80000000;
}

}  // namespace tb::platform
