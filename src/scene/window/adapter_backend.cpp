// The display adapter as a window back-end: every entry forwards to the
// installed adapter's table (an adapter of the second interface answers
// with no entries). Its window handle is the adapter's own, made when the
// window opens and gone when it closes. What the adapter does not offer
// (monitor lists, screen modes, screen grabs) comes from the window system.
#include <algorithm>
#include <new>

#include <time.h>

#include "scene/window/adapter_events.h"
#include "scene/window/display_adapter.h"
#include "scene/pictures/bgpic.h"
#include "gfx/blit.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/wake_wait.h"
#include "platform/window_backend.h"

namespace tb::display {

// An adapter of kind 2 is swapped for one static table whose entries are all null, so the null
// checks in the functions below turn each call into their no-entry answer. The flags are kept:
// Caps still reports them, and GrabDesktop with kAdapterGrabScreen set ends in ERR_GRABSCREEN
// instead of asking the window system.
const DisplayAdapter* ActiveAdapter() {
    const auto* a = static_cast<const DisplayAdapter*>(Displays().displayAdapter);
    if (!a || a->kind != 2) return a;
    static DisplayAdapter muted;
    muted = DisplayAdapter{};
    muted.kind = 2;
    muted.flags = a->flags;
    return &muted;
}

namespace {

// Without an adapter there are no caps at all. kAdapterMonitorInfo and kAdapterGrabScreen have no
// bit here: MonitorAdapter and GrabDesktop test those themselves.
uint32_t Caps() {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a) return 0;
    // An adapter shows no menus, no backfill windows and no desktop
    // displays, wants a round of its own pump at every CheckEvent, carries
    // out mode switches as their events are delivered, goes full screen by
    // itself, shapes no windows, and is handed double buffers at the
    // picture's size.
    uint32_t caps = platform::kBackendAdapterColours | platform::kBackendNoMenus | platform::kBackendNoBackfill |
                    platform::kBackendPumpsOnCheck | platform::kBackendModeSwitchEvents |
                    platform::kBackendNoDesktopDisplays | platform::kBackendOwnFullScreen |
                    platform::kBackendPictureSizeBuffers | platform::kBackendNoWindowShapes |
                    platform::kBackendUnpacedClosedDisplays | platform::kBackendReopenedWindowsComposeLayers;
    // Flags of 0x108, for instance, are 8 and 0x100 and add kBackendScalesPresents and
    // kBackendSleeps. BltToDisplay reads the scaling and the store bit to choose what the window
    // and the hooks are handed.
    if (a->flags & kAdapterScalesBlits) caps |= platform::kBackendScalesPresents;
    if (a->flags & kAdapterKeepsStores) caps |= platform::kBackendKeepsStores;
    if (a->flags & kAdapterSleep) caps |= platform::kBackendSleeps;
    if (a->flags & kAdapterOffersVWait) caps |= platform::kBackendFrameWait;
    return caps;
}

ErrorCode GetBorderSizes(void*, uint32_t displayFlags, platform::BorderSizes* out, bool* known) {
    // The sizes start at zero because the entry may be missing; the answer is then a window
    // without borders, still marked as known. Left 4, right 4, top 24 and bottom 4 come out as 0,
    // 0, 8, 28.
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->DetermineBorderSizes)
        a->DetermineBorderSizes(displayFlags, &left, &right, &top, &bottom);
    // The window is placed by its outer corner: only the sums count.
    *out = platform::BorderSizes{0, 0, left + right, top + bottom};
    *known = true;
    return ERR_NONE;
}

// Tags of OpenDisplay (see DisplayAdapter): the out words come back in the
// result.
ErrorCode OpenWindow(void** window, const platform::OpenWindowRequest& r, platform::OpenWindowResult* result) {
    const DisplayAdapter* a = ActiveAdapter();
    uint32_t wholeWindow = 0, reopened = 0;
    // Zero-filled, so whatever follows the last tag is tag 0, the end mark. At most 12 tags are
    // added below (six fixed, three for full screen, two for scaling, one for smoothing); a new
    // tag must still leave one entry free for the end.
    gfx::AdapterTag tags[14] = {};
    size_t n = 0;
    auto tag = [&](uintptr_t t, uintptr_t v) { tags[n++] = gfx::AdapterTag{t, v}; };
    tag(1, uintptr_t(r.pictureWidth));
    // The adapter writes through this address and that of tag 4 during OpenDisplay. Both are
    // locals of this call, so the adapter may not keep them.
    tag(2, reinterpret_cast<uintptr_t>(&wholeWindow));
    tag(3, uintptr_t(r.pictureHeight));
    tag(4, reinterpret_cast<uintptr_t>(&reopened));
    tag(5, reinterpret_cast<uintptr_t>(r.script));
    tag(6, uintptr_t(r.monitor));
    if (r.fullScreen) {
        tag(7, uintptr_t(r.screenWidth));
        tag(8, uintptr_t(r.screenHeight));
        tag(9, uintptr_t(r.screenDepth));
    }
    if (r.scaleWidth) tag(10, uintptr_t(r.scaleWidth));
    if (r.scaleHeight) tag(11, uintptr_t(r.scaleHeight));
    tag(12, uintptr_t(r.smooth));
    void* handle =
        a && a->OpenDisplay ? a->OpenDisplay(r.title, r.x, r.y, r.width, r.height, r.displayFlags, tags) : nullptr;
    if (!handle) return ERR_WINDOW;
    result->wholeWindow = wholeWindow != 0;
    result->reopened = reopened != 0;
    *window = handle;
    return ERR_NONE;
}

ErrorCode CloseWindow(void** window) {
    const DisplayAdapter* a = ActiveAdapter();
    // When the adapter reports an error the handle is kept, so the caller still has the window
    // that failed to close. Without a CloseDisplay entry the handle is just cleared.
    if (a && a->CloseDisplay)
        if (const ErrorCode err = ErrorFromWord(a->CloseDisplay(*window))) return err;
    *window = nullptr;
    return ERR_NONE;
}

// The adapter's monitor information records (ended by a zero width or
// height). Kept signed or unsigned as the adapter hands them.
struct AdapterMonitorEntry {
    int32_t x, y, width, height;
};
// The adapter's array is read by casting its pointer, so the size here is the stride: entry 2 must
// start at byte 32. A field added to the struct would shift every entry after the first.
static_assert(sizeof(AdapterMonitorEntry) == 16);
struct AdapterModeEntry {
    uint32_t width, height, third;
};
static_assert(sizeof(AdapterModeEntry) == 12);

// No adapter list runs on without end: a list this long is taken as ended.
constexpr size_t kMaxAdapterEntries = 4096;

// The adapter when it offers monitor information.
const DisplayAdapter* MonitorAdapter() {
    const DisplayAdapter* a = ActiveAdapter();
    return a && (a->flags & kAdapterMonitorInfo) ? a : nullptr;
}

// The window system answers for the adapter's windows, which it does not
// know: as for no window.
std::vector<platform::MonitorInfo> Monitors(void*, int32_t monitor) {
    std::vector<platform::MonitorInfo> out;
    const DisplayAdapter* a = MonitorAdapter();
    if (!a) {
        const platform::WindowBackend& system = platform::SystemWindowBackend();
        return system.Monitors ? system.Monitors(nullptr, monitor) : out;
    }
    void* info = nullptr;
    if (!a->GetMonitorInfo || a->GetMonitorInfo(0, monitor, &info, 0) || !info) return out;
    const auto* e = static_cast<const AdapterMonitorEntry*>(info);
    // Caught here rather than passed on, so that the adapter's array is still freed below. A list
    // cut short by lack of memory is emptied, not returned in part.
    try {
        for (size_t i = 0; i < kMaxAdapterEntries && e[i].width && e[i].height; ++i)
            out.push_back({e[i].x, e[i].y, e[i].width, e[i].height});
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    if (a->FreeMonitorInfo) a->FreeMonitorInfo(0, info);
    return out;
}

// Unlike Monitors this one reports why there is no list: the adapter's own error, ERR_NODISPMODES
// when it gave no array or has no GetMonitorInfo, or ERR_MEM. An array whose first entry has a
// zero size is no error and leaves the list empty.
ErrorCode Modes(void*, const char* server, int32_t monitor, std::vector<platform::ModeEntry>* out) {
    out->clear();
    const DisplayAdapter* a = MonitorAdapter();
    if (!a) {
        const platform::WindowBackend& system = platform::SystemWindowBackend();
        return system.Modes ? system.Modes(nullptr, server, monitor, out) : ERR_NONE;
    }
    void* info = nullptr;
    if (a->GetMonitorInfo)
        if (const ErrorCode err = ErrorFromWord(a->GetMonitorInfo(1, monitor, &info, 0))) return err;
    if (!info) return ERR_NODISPMODES;
    const auto* e = static_cast<const AdapterModeEntry*>(info);
    ErrorCode err = ERR_NONE;
    try {
        for (size_t i = 0; i < kMaxAdapterEntries && e[i].width && e[i].height; ++i) {
            platform::ModeEntry m;
            // The adapter's sizes are unsigned and go through int32_t, so large values are capped:
            // 0xFFFFFFFF becomes 2147483647 instead of turning negative.
            m.width = int32_t(std::min<uint32_t>(e[i].width, INT32_MAX));
            m.height = int32_t(std::min<uint32_t>(e[i].height, INT32_MAX));
            out->push_back(m);
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        err = ERR_MEM;
    }
    if (a->FreeMonitorInfo) a->FreeMonitorInfo(1, info);
    return err;
}

ErrorCode GrabDesktop(void* window, const char* server, int32_t x, int32_t y, int32_t width, int32_t height,
                      gfx::BitmapHandle** out) {
    *out = nullptr;
    const DisplayAdapter* a = ActiveAdapter();
    // The flag alone decides who grabs. Once it is set, a missing entry or null pixels end in
    // ERR_GRABSCREEN, with no second try through the window system.
    if (!a || !(a->flags & kAdapterGrabScreen)) {
        const platform::WindowBackend& system = platform::SystemWindowBackend();
        return system.GrabDesktop ? system.GrabDesktop(nullptr, server, x, y, width, height, out) : ERR_GRABSCREEN;
    }
    uint32_t* pixels = a->GrabScreenPixels ? a->GrabScreenPixels(window, x, y, width, height, 0, 0) : nullptr;
    if (!pixels) return ERR_GRABSCREEN;
    gfx::BitmapHandle* bitmap = nullptr;
    const ErrorCode err =
        gfx::BitmapFromARGB(pixels, -1, width, height, uint32_t(width), false, 0, 0, &bitmap, nullptr, nullptr);
    // Freed before err is looked at, so the pixels go back to the adapter whether or not a bitmap
    // was made. *out is set only on success and is null otherwise.
    if (a->FreeGrabScreenPixels) a->FreeGrabScreenPixels(pixels);
    if (err) return err;
    *out = bitmap;
    return ERR_NONE;
}

ErrorCode PictureResized(void* window, int32_t width, int32_t height) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->SizeChanged ? ErrorFromWord(a->SizeChanged(window, width, height, 0, 0)) : ERR_NONE;
}

void SetTitle(void* window, const char* title) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->SetDisplayTitle) a->SetDisplayTitle(window, title);
}

void ShowHide(void* window, bool show) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ShowHideDisplay) a->ShowHideDisplay(window, show);
}

// A move reports nothing: what the adapter answers is dropped.
void Move(void* window, int32_t x, int32_t y) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->SizeMoveDisplay)
        (void)a->SizeMoveDisplay(window, x, y, 0, 0);
}

ErrorCode SizeMove(void* window, int32_t x, int32_t y, int32_t width, int32_t height) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->SizeMoveDisplay ? ErrorFromWord(a->SizeMoveDisplay(window, x, y, width, height)) : ERR_NONE;
}

void Activate(void* window, int32_t activation) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ActivateDisplay) a->ActivateDisplay(window, activation != 0);
}

void Present(void* window, uint32_t state, const platform::PresentRequest& r) {
    const DisplayAdapter* a = ActiveAdapter();
    // Only an open display is drawn to, and a skipped frame is not reported. FillRect, Plot and
    // Line below keep the same rule; Clear takes no state and does not.
    if (!a || state != DISPSTATE_OPEN || !a->BltBitMap) return;
    BltArgs args;
    args.sx = r.sx;
    args.sy = r.sy;
    args.dx = r.dx;
    args.dy = r.dy;
    args.width = r.width;
    args.height = r.height;
    args.scaledWidth = r.scaledWidth;
    args.scaledHeight = r.scaledHeight;
    args.smooth = r.smooth ? 1u : 0u;
    args.maskData = reinterpret_cast<uintptr_t>(r.mask);
    args.alphaData = reinterpret_cast<uintptr_t>(r.alpha);
    // A video bitmap that BltToDisplay has scaled already gives 0x21. A null source leaves the
    // video bit clear.
    const uint32_t blitFlags = (r.scaledAlready ? 0x20u : 0u) | (r.source && r.source->video ? 1u : 0u);
    a->BltBitMap(r.source, window, &args, blitFlags, 0);
}

ErrorCode FillRect(void* window, uint32_t state, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a || state != DISPSTATE_OPEN || !a->RectFill) return ERR_NONE;
    return ErrorFromWord(a->RectFill(window, x, y, w, h, colour));
}

void Plot(void* window, uint32_t state, int32_t x, int32_t y, uint32_t colour) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && state == DISPSTATE_OPEN && a->WritePixel)
        a->WritePixel(window, x, y, colour);
}

void Line(void* window, uint32_t state, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && state == DISPSTATE_OPEN && a->Line)
        a->Line(window, x1, y1, x2, y2, colour);
}

ErrorCode Clear(void* window, uint32_t colour) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->Cls ? ErrorFromWord(a->Cls(window, colour, 0)) : ERR_NONE;
}

void PointerPosition(void* window, int32_t* x, int32_t* y) {
    // Without the entry *x and *y stay as the caller set them.
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->GetMousePos) a->GetMousePos(window, x, y);
}

uint32_t Qualifiers(void* window) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->GetQualifiers ? a->GetQualifiers(window) : 0;
}

void ShowPointer(void* window, bool show) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ShowHidePointer) a->ShowHidePointer(window, show ? 1 : 0, 0);
}

ErrorCode MovePointer(void* window, int32_t x, int32_t y) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->MovePointer ? ErrorFromWord(a->MovePointer(window, x, y)) : ERR_NONE;
}

ErrorCode CreatePointer(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* width,
                        uint32_t* height) {
    const DisplayAdapter* a = ActiveAdapter();
    if (a && a->CreatePointer) *out = a->CreatePointer(argb, hotX, hotY, int32_t(*width), int32_t(*height), 0);
    return *out ? ERR_NONE : ERR_POINTERIMG;
}

void FreePointer(void* pointer) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->FreePointer) a->FreePointer(pointer);
}

void SetPointer(void* window, void* pointer, uint32_t kind) {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a) return;
    if (a->SetPointer) a->SetPointer(window, kind, pointer);
    // An adapter shows the pointer it was given.
    if (a->ShowHidePointer) a->ShowHidePointer(window, 1, 0);
}

void WaitFrame(void* window, int32_t value) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->VWait) {
        // The cast to uint32_t comes first so that a negative value is not widened with its sign:
        // where pointers have 64 bits, -1 arrives as 0xFFFFFFFF and not as a word of all ones.
        const gfx::AdapterTag tags[] = {{1, uintptr_t(uint32_t(value))}, {0, 0}};
        a->VWait(window, tags);
    }
}

// One per process: the display adapter installs its event entries once.
AdapterEventEntries gAdapterEvents;

// The script of the sink's round, handed to the adapter's entries.
ScriptHandle* ScriptOf(platform::WindowEvents& events) {
    // A sink that is not a ScriptWindowEvents, or one that has no script, gives null; the
    // adapter's entries must be ready for that.
    auto* sink = dynamic_cast<ScriptWindowEvents*>(&events);
    return sink ? sink->Script() : nullptr;
}

// Only with kAdapterSleep (the caps say so); without, the event engine's
// timed wait runs its loop around Wait and Pump.
ErrorCode Sleep(platform::WindowEvents& events, int32_t ms) {
    const DisplayAdapter* a = ActiveAdapter();
    if (a && (a->flags & kAdapterSleep))
        return a->Sleep ? ErrorFromWord(a->Sleep(ScriptOf(events), ms)) : ERR_NONE;
    return ERR_NONE;
}

// True means stop: the user aborted, the adapter failed, or a quit was requested. *error tells
// them apart, being set only for a failure.
bool Pump(platform::WindowEvents& events, uint32_t flags, ErrorCode* error) {
    *error = ERR_NONE;
    const AdapterEventEntries* entries = ActiveEventAdapter();
    if (entries && entries->HandleEvents) {
        const ErrorCode r = ErrorFromWord(entries->HandleEvents(ScriptOf(events), flags, nullptr));
        // An abort becomes the shared quit request instead of an error, so later rounds stop too
        // for as long as it stays set: they end in the check of quitRequest below.
        if (r == ERR_USERABORT) {
            kernel::Runtime().quitRequest.store(1);
            return true;
        }
        if (r) {
            *error = r;
            return true;
        }
    }
    return kernel::Runtime().quitRequest.load() != 0;
}

// The adapter reports nothing of its waiting (*result stays as given) and
// no error. Its wait knows no deadline: a one-shot timer wakes it then (the
// timer's wake message reaches the adapter through the wake-pipe reader,
// platform/timers.h).
ErrorCode Wait(platform::WindowEvents& events, uint32_t mode, int64_t deadlineNs, uint32_t*) {
    const AdapterEventEntries* entries = ActiveEventAdapter();
    if (!entries || !entries->WaitEvents) return ERR_NONE;
    timer_t wake{};
    bool armed = false;
    if (deadlineNs != platform::kNoDeadline) {
        const int64_t now = platform::MonotonicNowNs();
        if (deadlineNs <= now) return ERR_NONE;
        const int64_t left = deadlineNs - now;
        // Rounded up to whole milliseconds, since rounding down would wake the wait before the
        // deadline: 1,500,000 ns gives 2 ms, and 2,000,000 ns also gives 2. More than an int32_t
        // holds, about 24.8 days, is capped and wakes early.
        const int64_t ms = left / 1'000'000 + (left % 1'000'000 != 0);
        armed = platform::ArmPosixTimer(0, ms > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(ms), nullptr, &wake) != 0;
    }
    uint32_t local = 0;
    entries->WaitEvents(ScriptOf(events), mode, &local);
    // The handle is a timer only if arming succeeded. The adapter may return for an event long
    // before the deadline, and the timer would otherwise still fire later.
    if (armed) timer_delete(wake);
    return ERR_NONE;
}

void SetCloseHandled(void* window, uint32_t state, int32_t handled) {
    const AdapterEventEntries* entries = ActiveEventAdapter();
    if (entries && entries->SetDisplayAttrs && window && state != DISPSTATE_CLOSED)
        entries->SetDisplayAttrs(window, 1, uintptr_t(handled));
}

// The plug-in's name; null while the graphics core has no adapter.
const char* DriverName() {
    const gfx::DisplayAdapter* a = gfx::GetDisplayAdapter();
    return a ? (a->name ? a->name : "") : nullptr;
}

uint32_t ForceEventLoop() {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->ForceEventLoopIteration ? a->ForceEventLoopIteration(0) : 0;
}

}  // namespace

// The table is copied, so the caller's need not live on. It can be filled before an adapter is
// installed: ActiveEventAdapter hides it until then.
void SetAdapterEventEntries(const AdapterEventEntries& entries) { gAdapterEvents = entries; }

// Only the presence of an adapter counts here, not its kind. The result can still have null
// entries, which is why Pump, Wait and SetCloseHandled check the entry before calling it.
const AdapterEventEntries* ActiveEventAdapter() {
    return Displays().displayAdapter != nullptr ? &gAdapterEvents : nullptr;
}

const platform::WindowBackend& AdapterWindowBackend() {
    // Built once, on the first call, and shared from then on. That is enough even when the adapter
    // is exchanged, because the functions look up the adapter anew each time they run. Entries not
    // set here keep the defaults of WindowBackend.
    static const platform::WindowBackend table = [] {
        platform::WindowBackend b;
        b.name = "adapter";
        b.Caps = Caps;
        b.DriverName = DriverName;
        b.Pump = Pump;
        b.Wait = Wait;
        b.SetCloseHandled = SetCloseHandled;
        b.OpenWindow = OpenWindow;
        b.CloseWindow = CloseWindow;
        b.Monitors = Monitors;
        b.Modes = Modes;
        b.GrabDesktop = GrabDesktop;
        b.PictureResized = PictureResized;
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
        b.Clear = Clear;
        b.PointerPosition = PointerPosition;
        b.Qualifiers = Qualifiers;
        b.ShowPointer = ShowPointer;
        b.MovePointer = MovePointer;
        b.CreatePointer = CreatePointer;
        b.FreePointer = FreePointer;
        b.SetPointer = SetPointer;
        b.Sleep = Sleep;
        b.WaitFrame = WaitFrame;
        b.ForceEventLoop = ForceEventLoop;
        return b;
    }();
    return table;
}

// Decided anew at every call, so a reference should not be held across installing or removing an
// adapter. An adapter of kind 2 counts as installed: displays then use the adapter back-end with
// its null entries rather than the window system.
const platform::WindowBackend& WindowBackendNow() {
    return HasDisplayAdapter() ? AdapterWindowBackend() : platform::SystemWindowBackend();
}

ErrorCode TellWindowPictureSize(DisplayRecord* d, const image::BGPicNode* bg) {
    if (!d->win.window || !bg) return ERR_NONE;
    const platform::WindowBackend& backend = WindowBackendNow();
    // This is the size SetupDisplayWorkBitmaps gives the working bitmaps, so window and bitmaps
    // agree. A back-end without the entry counts as success.
    return backend.PictureResized ? backend.PictureResized(d->win.window, bg->shownWidth, bg->shownHeight) : ERR_NONE;
}

}  // namespace tb::display
