// The display adapter as a window back-end: every entry forwards to the
// installed adapter's table (an adapter of the second interface answers
// with no entries). Its window handle is the adapter's own.
#include "display/events/events.h"
#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "platform/x11/startup.h"
#include "platform/window_backend.h"

namespace tb::display {

namespace {

// The bits are worked out at every call from the adapter active at that moment, so nothing here
// goes stale when the adapter changes. With no active adapter the answer is 0, which sets no
// capability bit.
uint32_t Caps() {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a) return 0;
    // An adapter shows no menus and no backfill windows, wants a round of
    // its own pump at every CheckEvent, and carries out mode switches as
    // their events are delivered.
    uint32_t caps = platform::kBackendAdapterColours | platform::kBackendNoMenus | platform::kBackendNoBackfill |
                    platform::kBackendPumpsOnCheck | platform::kBackendModeSwitchEvents;
    // These four depend on what the adapter declares in its own flags, unlike the fixed set above.
    // kAdapterSleep is tested again in Sleep, so the capability and the behaviour have to change
    // together.
    if (a->flags & kAdapterScalesBlits) caps |= platform::kBackendScalesPresents;
    if (a->flags & kAdapterKeepsStores) caps |= platform::kBackendKeepsStores;
    if (a->flags & kAdapterSleep) caps |= platform::kBackendSleeps;
    if (a->flags & kAdapterOffersVWait) caps |= platform::kBackendFrameWait;
    return caps;
}

// The sums start at zero, so a missing adapter or entry reports a window without borders, still
// marked as known. Borders of 4 left, 4 right, 20 top and 4 bottom come out as {0, 0, 8, 24}.
uint32_t GetBorderSizes(void*, uint32_t displayFlags, platform::BorderSizes* out, bool* known) {
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->DetermineBorderSizes)
        a->DetermineBorderSizes(displayFlags, &left, &right, &top, &bottom);
    // The window is placed by its outer corner: only the sums count.
    *out = platform::BorderSizes{0, 0, left + right, top + bottom};
    *known = true;
    return 0;
}

// Like the entries below, this looks the adapter up anew and tests the table slot, because an
// adapter may leave an entry empty. The request is then dropped without an error.
void SetTitle(void* window, const char* title) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->SetDisplayTitle) a->SetDisplayTitle(window, title);
}

void ShowHide(void* window, bool show) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ShowHideDisplay) a->ShowHideDisplay(window, show);
}

// A plain move shares the adapter's SizeMoveDisplay entry with SizeMove and passes 0 for both
// sizes, where SizeMove passes real ones.
void Move(void* window, int32_t x, int32_t y) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->SizeMoveDisplay) a->SizeMoveDisplay(window, x, y, 0, 0);
}

void SizeMove(void* window, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->SizeMoveDisplay)
        a->SizeMoveDisplay(window, x, y, width, height);
}

// The adapter takes only a yes or no, so 1, 2 and -1 all reach it as true.
void Activate(void* window, int32_t activation) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ActivateDisplay) a->ActivateDisplay(window, activation != 0);
}

// Drawing is passed on only while the display is open; in other states the request is dropped,
// since the window may not be there. FillRect, Plot and Line keep the same rule.
void Present(void* window, uint32_t state, const platform::PresentRequest& r) {
    const DisplayAdapter* a = ActiveAdapter();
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
    // Mask and alpha travel as integers holding the pointers. Nothing is copied here, so the
    // caller's data must stay valid throughout the call.
    args.maskData = reinterpret_cast<uintptr_t>(r.mask);
    args.alphaData = reinterpret_cast<uintptr_t>(r.alpha);
    // Bit 0x20 tells of a source already scaled and bit 1 of a video bitmap, so a scaled video
    // source gives 0x21. The source is tested for null before its video field is read, and a null
    // source is still handed on.
    const uint32_t blitFlags = (r.scaledAlready ? 0x20u : 0u) | (r.source && r.source->video ? 1u : 0u);
    a->BltBitMap(r.source, window, &args, blitFlags, 0);
}

void FillRect(void* window, uint32_t state, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && state == DISPSTATE_OPEN && a->RectFill)
        a->RectFill(window, x, y, w, h, colour);
}

void Plot(void* window, uint32_t state, int32_t x, int32_t y, uint32_t colour) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && state == DISPSTATE_OPEN && a->WritePixel)
        a->WritePixel(window, x, y, colour);
}

void Line(void* window, uint32_t state, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && state == DISPSTATE_OPEN && a->Line)
        a->Line(window, x1, y1, x2, y2, colour);
}

// No display state comes in here, so unlike FillRect the call is not held back for a display that
// is not open.
uint32_t Clear(void* window, uint32_t colour) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->Cls ? a->Cls(window, colour, 0) : 0;
}

// Without the entry *x and *y are left as they were, so a caller should set them beforehand.
void PointerPosition(void* window, int32_t* x, int32_t* y) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->GetMousePos) a->GetMousePos(window, x, y);
}

uint32_t Qualifiers(void* window) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->GetQualifiers ? a->GetQualifiers(window) : 0;
}

void ShowPointer(void* window, bool show) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->ShowHidePointer) a->ShowHidePointer(window, show ? 1 : 0, 0);
}

uint32_t MovePointer(void* window, int32_t x, int32_t y) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->MovePointer ? a->MovePointer(window, x, y) : 0;
}

// Success is judged by *out alone. Without an adapter or its entry *out is not written, so it must
// come in as null for ERR_POINTERIMG to be returned. Width and height are read but never changed.
uint32_t CreatePointer(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* width,
                       uint32_t* height) {
    const DisplayAdapter* a = ActiveAdapter();
    if (a && a->CreatePointer) *out = a->CreatePointer(argb, hotX, hotY, int32_t(*width), int32_t(*height), 0);
    return *out ? ERR_NONE : ERR_POINTERIMG;
}

void FreePointer(void* pointer) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->FreePointer) a->FreePointer(pointer);
}

// The image is set before the pointer is shown, and the adapter takes kind ahead of the pointer,
// the reverse of this signature.
void SetPointer(void* window, void* pointer, uint32_t kind) {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a) return;
    if (a->SetPointer) a->SetPointer(window, kind, pointer);
    // An adapter shows the pointer it was given.
    if (a->ShowHidePointer) a->ShowHidePointer(window, 1, 0);
}

// The flag decides who waits. With kAdapterSleep set the system wait is not used, and a missing
// entry returns 0 at once; without the flag the platform's wait runs.
uint32_t Sleep(vm::ScriptState* L, int32_t ms) {
    const DisplayAdapter* a = ActiveAdapter();
    if (a && (a->flags & kAdapterSleep)) return a->Sleep ? a->Sleep(L, ms) : 0;
    return platform::OSWaitMillis(ms);
}

void WaitFrame(void* window, int32_t value) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && a->VWait) {
        // The list is one tag and a zero terminator. Going through uint32_t keeps a negative value
        // from being sign-extended: -1 is passed as 0xFFFFFFFF even where uintptr_t has 64 bits.
        const gfx::AdapterTag tags[] = {{1, uintptr_t(uint32_t(value))}, {0, 0}};
        a->VWait(window, tags);
    }
}

// The script state of the sink's round.
vm::ScriptState* StateOf(platform::WindowEvents& events) {
    // A sink that carries a script state supplies its own; for other sinks the cast gives null and
    // the published state is used.
    auto* script = dynamic_cast<ScriptWindowEvents*>(&events);
    return script ? script->State() : platform::PublishedScriptState();
}

// Returns 1 when the caller should stop and 0 to go on. A stop with *error at 0 is a quit, a stop
// with *error set is a failure of the adapter's event handler.
int Pump(platform::WindowEvents& events, uint32_t flags, uint32_t* error) {
    *error = 0;
    const AdapterEventEntries* entries = ActiveEventAdapter();
    if (entries && entries->HandleEvents) {
        const uint32_t r = entries->HandleEvents(StateOf(events), flags, nullptr);
        if (r == ERR_USERABORT) {
            // A user abort is turned into the runtime's quit request and is not reported as an
            // error, so *error stays 0.
            kernel::Runtime().quitRequest.store(1);
            return 1;
        }
        if (r) {
            *error = r;
            return 1;
        }
    }
    return QuitRequested() ? 1 : 0;
}

// The adapter reports nothing of its waiting: *result stays as given.
uint32_t Wait(platform::WindowEvents& events, uint32_t mode, uint32_t*) {
    const AdapterEventEntries* entries = ActiveEventAdapter();
    uint32_t local = 0;
    if (entries && entries->WaitEvents) entries->WaitEvents(StateOf(events), mode, &local);
    return 0;
}

// The state test is looser than the one for drawing: any state but closed will do, as long as
// there is a window.
void SetCloseHandled(void* window, uint32_t state, int32_t handled) {
    const AdapterEventEntries* entries = ActiveEventAdapter();
    if (entries && entries->SetDisplayAttrs && window && state != DISPSTATE_CLOSED)
        entries->SetDisplayAttrs(window, 1, uintptr_t(handled));
}

uint32_t ForceEventLoop() {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->ForceEventLoopIteration ? a->ForceEventLoopIteration(0) : 0;
}

}  // namespace

// The table is filled once, on the first call, and shared from then on. That works across a change
// of adapter because its functions look the adapter up themselves. NewWindow is not filled in, so
// callers have to test it before use.
const platform::WindowBackend& AdapterWindowBackend() {
    static const platform::WindowBackend table = [] {
        platform::WindowBackend b;
        b.name = "adapter";
        b.Caps = Caps;
        b.Pump = Pump;
        b.Wait = Wait;
        b.SetCloseHandled = SetCloseHandled;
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

// The choice is made at each call. A caller that holds on to the reference keeps the back-end
// chosen then, even if an adapter is installed later.
const platform::WindowBackend& WindowBackendNow() {
    return HasDisplayAdapter() ? AdapterWindowBackend() : platform::SystemWindowBackend();
}

}  // namespace tb::display
