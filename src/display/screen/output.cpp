// Window operations through the display adapter or the X11 back-end, and
// presentation of a display's picture.
#include <algorithm>
#include <cstring>

#include "display/events/events.h"
#include "display/screen/screen.h"
#include "gfx/adapter.h"
#include "gfx/blit.h"
#include "gfx/kernels2/geometry.h"
#include "output/graphics_state.h"
#include "output/safe_blt.h"
#include "image/bgpic.h"
#include "layers/engine/compositor.h"
#include "layers/engine/layer_engine.h"
#include "layers/layer.h"
#include "kernel/error_codes.h"
#include "platform/timers.h"
#include "platform/x11/display_link.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/pointers.h"
#include "platform/x11/present.h"
#include "platform/x11/window.h"

namespace tb::display {

// Carries out a display's window, drawing, pointer and waiting operations on one of two back-ends:
// the entries of an installed display adapter, or the X11 platform display. ActiveAdapter makes
// that choice in nearly each operation, and adapter entries are tested for null before a call.
// Before X11 calls that depend on geometry, title or regions, SyncPlatformDisplay copies the
// record into the platform display. Pictures travel from RefreshDisplay through
// PresentWholePicture to BltToDisplay, which scales if needed, feeds the window and then informs
// the display's hooks. Queued video frames are drained separately by FlushPendingVideoFrames.
const DisplayAdapter* ActiveAdapter() {
    const auto* a = static_cast<const DisplayAdapter*>(Displays().displayAdapter);
    if (!a || a->kind != 2) return a;
    static DisplayAdapter muted;
    // A kind 2 adapter is stood in for by a blank record that keeps just kind and flags. Callers
    // still see an adapter and so stay off the X11 path, but the null tests on its entries find
    // nothing to call. The record is static and rewritten on each such call, so the pointer stays
    // valid after the return.
    muted = DisplayAdapter{};
    muted.kind = 2;
    muted.flags = a->flags;
    return &muted;
}

// The window field holds the handle of whichever back-end is in use; adapter entries receive the
// same field as their own handle. The cast is therefore made only when no adapter is installed,
// and callers read null as having no X11 window to work on.
platform::PlatformDisplay* PlatformOf(const DisplayRecord* d) {
    if (HasDisplayAdapter()) return nullptr;
    return static_cast<platform::PlatformDisplay*>(d->window);
}

// Copying goes one way, from the record to the platform display, and overwrites what was there.
// Code that changes position, title, flags or regions in the record has to sync again before an
// X11 call that reads them.
void SyncPlatformDisplay(DisplayRecord* d) {
    platform::PlatformDisplay* p = PlatformOf(d);
    if (!p) return;
    p->record = d;
    p->x = d->x;
    p->y = d->y;
    p->width = d->width;
    p->height = d->height;
    // The back-end's style bits have the values of the display's own.
    constexpr uint32_t kShared = DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOMODESWITCH |
                                 DISPF_NOHIDE | DISPF_NOCLOSE | DISPF_DISABLEBLANKER;
    // Bits outside the mask are dropped; full screen travels separately in currentMode.
    p->flags = d->flags & kShared;
    p->title = d->title;
    p->xDisplayName = d->xServer;
    p->monitor = d->monitor;
    p->currentMode = d->fullScreen ? 1 : 0;
    p->state = static_cast<uint32_t>(d->state);
    p->owner = d->ownerDisplay ? PlatformOf(d->ownerDisplay) : nullptr;
    p->closeEnabled = d->closeHandled ? 1 : 0;
    // A functionRef of -1 means that no handler is set.
    p->hasDropFileHandler = d->handlers[H_ONDROPFILE].functionRef != -1;
    p->hasClipboardChangeHandler = d->handlers[H_CLIPBOARDCHANGE].functionRef != -1;
    // Margins shift the picture inside the window just for a scaled display; otherwise the picture
    // starts at the window's origin.
    p->offsetX = IsScaled(d) ? d->marginLeft : 0;
    p->offsetY = IsScaled(d) ? d->marginTop : 0;
    // Both lists are emptied first because a sync runs before many operations; without this each
    // one would append the same regions again.
    p->dragRegions.clear();
    p->sizeRegions.clear();
    for (int32_t i = 0; i < d->dragRegionCount; ++i) {
        const ScreenRegion& r = d->dragRegions[i];
        p->dragRegions.push_back({int32_t(r.type), r.x, r.y, r.width, r.height});
    }
    for (int32_t i = 0; i < d->sizeRegionCount; ++i) {
        const ScreenRegion& r = d->sizeRegions[i];
        p->sizeRegions.push_back({int32_t(r.type), r.x, r.y, r.width, r.height});
    }
}

// The first three style bits pass through unchanged, while the rest are put together from separate
// fields and display flags. A full-screen display with doubleBuffer set and nothing else gives
// 0x400 | 0x100 = 0x500.
uint32_t BuildAdapterDisplayFlags(const DisplayRecord* d) {
    uint32_t f = d->flags & (DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED);
    if (d->flags & DISPF_NOHIDE) f |= 8;
    if (d->flags & DISPF_NOCLOSE) f |= 16;
    if (d->autoScale) f |= 32;
    if (d->layerScale) f |= 64;
    if (d->layersOn) f |= 128;
    if (d->doubleBuffer) f |= 0x100;
    if (d->hwDoubleBuffer) f |= 0x200;
    if (d->fullScreen) f |= 0x400;
    if (d->flags & DISPF_DISABLEBLANKER) f |= 0x800;
    return f;
}

// An adapter reports four edges, which are folded into a total width and height while the left and
// top offsets stay 0. On X11 the frame extents supply both offsets and totals, and a borderless
// display skips the query and keeps the zeros. Edges of 4 left and 4 right from an adapter give
// borderWidth 8.
uint32_t DetermineBorderSizes(DisplayRecord* d) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        d->borderLeft = d->borderTop = 0;
        int32_t left = 0, right = 0, top = 0, bottom = 0;
        if (a->DetermineBorderSizes) a->DetermineBorderSizes(BuildAdapterDisplayFlags(d), &left, &right, &top, &bottom);
        d->borderWidth = left + right;
        d->borderHeight = top + bottom;
        d->bordersKnown = 1;
        return ERR_NONE;
    }
    d->borderLeft = d->borderTop = d->borderWidth = d->borderHeight = 0;
    platform::PlatformDisplay* p = PlatformOf(d);
    // Without a platform display the sizes stay 0 and the call succeeds, but bordersKnown is not
    // set, as the zeros were not measured.
    if (!p) return ERR_NONE;
    SyncPlatformDisplay(d);
    if (!(d->flags & DISPF_BORDERLESS)) {
        if (uint32_t err = platform::OSGetDisplayFrameExtents(p)) return err;
        d->borderLeft = p->frame[0];
        d->borderTop = p->frame[1];
        d->borderWidth = p->frame[2];
        d->borderHeight = p->frame[3];
    }
    d->bordersKnown = 1;
    return ERR_NONE;
}

void SetWindowTitle(DisplayRecord* d) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->SetDisplayTitle) a->SetDisplayTitle(d->window, d->title);
        return;
    }
    SyncPlatformDisplay(d);
    platform::PlatformDisplay* p = PlatformOf(d);
    if (!p) return;
    platform::OSSetWindowTitle(p);
    // Xlib buffers requests, so the flush sends the new title to the server now instead of at some
    // later round of X calls.
    if (p->window && p->window->display) XFlush(p->window->display);
}

void ShowHideWindow(DisplayRecord* d, int32_t hide) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        // The adapter's argument has the opposite sense to hide, hence the comparison with 0.
        if (a->ShowHideDisplay) a->ShowHideDisplay(d->window, hide == 0);
        return;
    }
    platform::PlatformDisplay* p = PlatformOf(d);
    // On X11 a full-screen display is left alone, neither iconified nor activated.
    if (!p || d->fullScreen) return;
    SyncPlatformDisplay(d);
    platform::OSSetWindowIconified(p, hide != 0);
    if (!hide) platform::OSActivateWindow(p);
}

void MoveWindowTo(DisplayRecord* d) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        // The same adapter entry serves SizeMoveWindow, which passes the real size; a plain move
        // passes 0 for both width and height.
        if (a->SizeMoveDisplay) a->SizeMoveDisplay(d->window, d->x, d->y, 0, 0);
        return;
    }
    SyncPlatformDisplay(d);
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::OSMoveWindow(p);
}

void SizeMoveWindow(DisplayRecord* d) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->SizeMoveDisplay) a->SizeMoveDisplay(d->window, d->x, d->y, d->width, d->height);
        return;
    }
    SyncPlatformDisplay(d);
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::OSMoveResizeWindow(p);
}

void ActivateDisplayWindow(DisplayRecord* d, int32_t activation) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->ActivateDisplay) a->ActivateDisplay(d->window, activation != 0);
        return;
    }
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::OSActivateWindow(p);
}

// Works in place. The origin is pulled inside first, so that the size can then be cut against the
// right and bottom edges. On a display 200 wide, a region at x 250 with width 50 moves to x 199
// and shrinks to width 1. The final max turns a zero or negative size into 1.
void ClampRegions(const DisplayRecord* d, ScreenRegion* regions, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        ScreenRegion& r = regions[i];
        if (r.x >= d->width) r.x = d->width - 1;
        if (r.y >= d->height) r.y = d->height - 1;
        if (r.x + r.width > d->width) r.width = d->width - r.x;
        if (r.y + r.height > d->height) r.height = d->height - r.y;
        r.width = std::max(r.width, 1);
        r.height = std::max(r.height, 1);
    }
}

// Default regions are worked out from the current size on each call, so they follow a resize;
// regions flagged as set by hasDragRegions or hasSizeRegions are merely clamped. At 640 by 480 the
// drag region is the top strip of 640 by 15 and the size region the 10 by 10 square at 630, 470.
void SetDefaultRegions(DisplayRecord* d) {
    if (!d->hasDragRegions) {
        d->dragRegions[0] = ScreenRegion{14, 0, 0, d->width, 15};
        d->dragRegionCount = 1;
    }
    if (!d->hasSizeRegions) {
        d->sizeRegions[0] = ScreenRegion{14, d->width - 10, d->height - 10, 10, 10};
        d->sizeRegionCount = 1;
    }
    ClampRegions(d, d->dragRegions, d->dragRegionCount);
    ClampRegions(d, d->sizeRegions, d->sizeRegionCount);
}

// Order matters here. SizeMoveWindow syncs before the regions are recomputed, so a second sync is
// needed after SetDefaultRegions to hand the new lists to X11 before the window regions are
// updated. With an adapter the regions change in the record alone.
uint32_t ApplyWindowGeometry(DisplayRecord* d, int32_t skipResize) {
    if (!skipResize) SizeMoveWindow(d);
    SetDefaultRegions(d);
    SyncPlatformDisplay(d);
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::OSUpdateWindowRegions(p);
    return ERR_NONE;
}

// A set hookTarget limits the message to that one hook. The data pointer refers to the caller's
// storage, often an array on its stack, so a callback has to copy what it wants to keep.
void NotifyDisplayHooks(DisplayRecord* d, uint32_t message, const void* data) {
    if (!d->hooks) return;
    for (DisplayHook* h = d->hooks; h; h = h->next) h->visited = 0;
    // Restarting from the head after every call keeps the walk right when a
    // callback adds or removes hooks.
    for (;;) {
        DisplayHook* h = d->hooks;
        while (h && (h->visited || (d->hookTarget && h != d->hookTarget))) h = h->next;
        if (!h) return;
        // Marked before the call and whether or not there is a callback to run; otherwise the
        // search from the head would find the same hook again and the loop would not end. The hook
        // isn't touched after its callback returns.
        h->visited = 1;
        if (!h->interfaceKind && h->callback) h->callback(h, message, data, h->userData);
    }
}

// Differs from NotifyDisplayHooks in that hookTarget is ignored: each hook with a plain callback
// is told the size.
void AnnounceDisplaySize(DisplayRecord* d) {
    const int32_t size[2] = {d->width, d->height};
    for (DisplayHook* h = d->hooks; h; h = h->next)
        if (!h->interfaceKind && h->callback) h->callback(h, kMsgSize, size, h->userData);
}

namespace {

// Fills a window rectangle given relative to the picture's origin.
void FillPictureRect(DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    // An empty rectangle reaches neither the window nor the hooks.
    if (w <= 0 || h <= 0) return;
    FillDisplayRect(d, x, y, w, h, 0);
}

}  // namespace

uint32_t FillDisplayRect(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    // An adapter and its hooks take colours in the adapter's alpha convention.
    if (HasDisplayAdapter()) colour = gfx::AdapterColor(colour);
    if (const DisplayAdapter* a = ActiveAdapter()) {
        // An adapter draws on an open display alone, while the X11 branch accepts other states
        // too, as long as the display isn't closed.
        if (d->state == DISPSTATE_OPEN && a->RectFill) a->RectFill(d->window, x, y, width, height, colour);
    } else if (platform::PlatformDisplay* p = PlatformOf(d); p && d->state != DISPSTATE_CLOSED) {
        SyncPlatformDisplay(d);
        platform::X11FillRect(p, x, y, width, height, colour);
    }
    const int32_t data[5] = {x, y, width, height, int32_t(colour)};
    // Hooks hear of the fill even when no window was drawn to, which lets them follow a closed
    // display.
    NotifyDisplayHooks(d, kMsgFill, data);
    return ERR_NONE;
}

void PlotToDisplay(DisplayRecord* d, int32_t x, int32_t y, uint32_t colour) {
    if (HasDisplayAdapter()) colour = gfx::AdapterColor(colour);
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (d->state == DISPSTATE_OPEN && a->WritePixel) a->WritePixel(d->window, x, y, colour);
    } else if (platform::PlatformDisplay* p = PlatformOf(d); p && d->state != DISPSTATE_CLOSED) {
        SyncPlatformDisplay(d);
        platform::X11DrawPoint(p, x, y, colour);
    }
    const int32_t data[3] = {x, y, int32_t(colour)};
    NotifyDisplayHooks(d, kMsgPlot, data);
}

void LineToDisplay(DisplayRecord* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (HasDisplayAdapter()) colour = gfx::AdapterColor(colour);
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (d->state == DISPSTATE_OPEN && a->Line) a->Line(d->window, x1, y1, x2, y2, colour);
    } else if (platform::PlatformDisplay* p = PlatformOf(d); p && d->state != DISPSTATE_CLOSED) {
        SyncPlatformDisplay(d);
        platform::X11DrawLine(p, x1, y1, x2, y2, colour);
    }
    const int32_t data[5] = {x1, y1, x2, y2, int32_t(colour)};
    NotifyDisplayHooks(d, kMsgLine, data);
}

void GetDisplayMousePos(DisplayRecord* d, int32_t* x, int32_t* y) {
    *x = d->lastMouseX;
    *y = d->lastMouseY;
    // The last known position is already stored as the answer, so it stands for a display that
    // isn't open and for an adapter with no GetMousePos entry.
    if (d->state != DISPSTATE_OPEN) return;
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->GetMousePos) a->GetMousePos(d->window, x, y);
        return;
    }
    if (platform::PlatformDisplay* p = PlatformOf(d)) platform::OSGetPointerPosition(p, x, y);
}

// The remembered qualifiers serve just while the display isn't open; an open display on an adapter
// without the entry yields 0.
uint32_t GetDisplayQualifiers(DisplayRecord* d) {
    if (d->state != DISPSTATE_OPEN) return d->lastQualifiers;
    if (const DisplayAdapter* a = ActiveAdapter()) return a->GetQualifiers ? a->GetQualifiers(d->window) : 0;
    return platform::OSGetQualifiers(PlatformOf(d));
}

namespace {

// Null covers three cases at once: no display, a closed one, or an installed adapter.
platform::PlatformDisplay* PointerTarget(DisplayRecord* d) {
    return d && d->state != DISPSTATE_CLOSED ? PlatformOf(d) : nullptr;
}

}  // namespace

void SetDisplayPointerVisible(DisplayRecord* d, int32_t show) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->ShowHidePointer && d->state != DISPSTATE_CLOSED) a->ShowHidePointer(d->window, show ? 1 : 0, 0);
        return;
    }
    if (platform::PlatformDisplay* p = PointerTarget(d)) {
        if (show) platform::OSShowPointer(p);
        else platform::OSHidePointer(p);
    }
}

// The adapter's own result is passed back, whereas the X11 path reports success even when there
// was no pointer target.
uint32_t MoveDisplayPointer(DisplayRecord* d, int32_t x, int32_t y) {
    if (const DisplayAdapter* a = ActiveAdapter())
        return a->MovePointer && d->state != DISPSTATE_CLOSED ? a->MovePointer(d->window, x, y) : 0;
    if (platform::PlatformDisplay* p = PointerTarget(d)) platform::OSMovePointer(p, x, y);
    return ERR_NONE;
}

// The adapter receives the two sizes by value, so they come back unchanged; the X11 path receives
// the pointers themselves. An adapter without CreatePointer leaves the result null and so gives
// ERR_POINTERIMG. What the result points to depends on the back-end, so it must be released by
// FreePointerImage while the same back-end is active.
uint32_t CreatePointerImage(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* size1,
                            uint32_t* size2) {
    *out = nullptr;
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->CreatePointer) *out = a->CreatePointer(argb, hotX, hotY, int32_t(*size1), int32_t(*size2), 0);
        return *out ? ERR_NONE : ERR_POINTERIMG;
    }
    platform::PlatformPointer* pointer = nullptr;
    const uint32_t err = platform::OSCreatePointer(argb, hotX, hotY, &pointer, size1, size2);
    *out = pointer;
    return err;
}

void FreePointerImage(void* pointer) {
    if (!pointer) return;
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->FreePointer) a->FreePointer(pointer);
        return;
    }
    platform::OSFreePointer(static_cast<platform::PlatformPointer*>(pointer));
}

void SetDisplayPointer(DisplayRecord* d, void* pointer, uint32_t kind) {
    if (const DisplayAdapter* a = ActiveAdapter()) {
        if (a->SetPointer && d->state != DISPSTATE_CLOSED) a->SetPointer(d->window, kind, pointer);
        // Setting a pointer through an adapter also shows it, so one hidden earlier comes back
        // into view.
        SetDisplayPointerVisible(d, 1);
        return;
    }
    if (platform::PlatformDisplay* p = PointerTarget(d))
        platform::OSSetPointer(p, static_cast<platform::PlatformPointer*>(pointer), kind);
}

// The flag decides, not the entry. An adapter without kAdapterSleep leaves the wait to the
// platform, while one with the flag but no Sleep entry makes this return 0 at once.
uint32_t WaitWithEvents(vm::ScriptState* L, int32_t ms) {
    if (const DisplayAdapter* a = ActiveAdapter(); a && (a->flags & kAdapterSleep))
        return a->Sleep ? a->Sleep(L, ms) : 0;
    return platform::OSWaitMillis(L, ms);
}

uint32_t ForceAdapterEventLoop() {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->ForceEventLoopIteration ? a->ForceEventLoopIteration(0) : 0;
}

// Clears through an adapter's Cls entry alone; on X11 nothing is touched and 0 is returned.
uint32_t ClearAdapterDisplay(DisplayRecord* d, uint32_t colour) {
    const DisplayAdapter* a = ActiveAdapter();
    return a && a->Cls ? a->Cls(d->window, colour, 0) : 0;
}

// Paces first and then tells the hooks, so their frame message comes after the wait. An adapter
// offering VWait does its own pacing, and LimitFrameRate covers the other cases, X11 included.
void WaitDisplayFrame(vm::ScriptState* L, DisplayRecord* d, int32_t value) {
    const DisplayAdapter* adapter = ActiveAdapter();
    if (adapter && (adapter->flags & kAdapterOffersVWait)) {
        if (adapter->VWait) {
            // The list ends with a zero tag. Going through uint32_t keeps a negative value from
            // being sign-extended on 64-bit systems: -1 is passed as 0xFFFFFFFF.
            const gfx::AdapterTag tags[] = {{1, uintptr_t(uint32_t(value))}, {0, 0}};
            adapter->VWait(d->window, tags);
        }
    } else {
        gfx::LimitFrameRate(L, d, 0);
    }
    bool someIgnoreFrames = false;
    for (DisplayHook* h = d->hooks; h; h = h->next) h->visited = 0;
    for (;;) {
        DisplayHook* h = d->hooks;
        while (h && (h->visited || (d->hookTarget && h != d->hookTarget))) h = h->next;
        if (!h) break;
        h->visited = 1;
        if (!h->wantsFrames) {
            // Remembered for the pacing decision after the loop. The hook is already marked
            // visited, so the search moves past it.
            someIgnoreFrames = true;
            continue;
        }
        if (!h->interfaceKind && h->callback) h->callback(h, kMsgFrame, nullptr, h->userData);
    }
    // A hook mirroring a display that has no window of its own still needs
    // the frames paced.
    if (someIgnoreFrames && !adapter && d->state != DISPSTATE_OPEN) gfx::LimitFrameRate(L, d, 1);
}

// Coordinates are relative to the picture, so the window's left edge is at -marginLeft. With width
// 800 and side margins of 80, the left bar starts at -80 and the right one at 800 - 80 - 80 = 640,
// just where the 640 wide picture ends. Bars overlap in the corners, which does no harm with one
// colour.
void RefreshDisplayBorders(DisplayRecord* d) {
    const int32_t ml = d->marginLeft, mt = d->marginTop, mr = d->marginRight, mb = d->marginBottom;
    if (ml) FillPictureRect(d, -ml, -mt, ml, d->height);
    if (mt) FillPictureRect(d, -ml, -mt, d->width, mt);
    if (mr) FillPictureRect(d, d->width - ml - mr, -mt, mr, d->height);
    if (mb) FillPictureRect(d, -ml, d->height - mt - mb, d->width, mb);
}

// Pointer and sizes are reset together, so the next scaled blit sees an empty cache and allocates
// a new bitmap.
void FreeScaleCache() {
    auto& cache = Displays().scaleCache;
    gfx::FreeColorBitmap(cache.bitmap);
    cache.bitmap = nullptr;
    cache.width = cache.height = 0;
}

// Keeps two sets of source and coordinates, one for the window and one for the hooks, since an
// adapter that scales by itself takes the original picture while hooks take the scaled one. A
// scaled width or height of 0 means no scaling. Failure to allocate or scale returns before
// anything is shown.
uint32_t BltToDisplay(gfx::BitmapHandle* source, int32_t sx, int32_t sy, DisplayRecord* d, int32_t dx, int32_t dy,
                      int32_t width, int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags,
                      gfx::BitmapHandle* blitMask, gfx::BitmapHandle* blitAlpha) {
    const DisplayAdapter* adapter = ActiveAdapter();
    const bool hooksWanted = d->hooks && !(flags & kBltNoHooks);
    // A direct blit goes straight to X11 and skips scaling and hooks; with an adapter installed
    // there is no platform display, and it does nothing.
    if (flags & kBltDirect) {
        SyncPlatformDisplay(d);
        if (platform::PlatformDisplay* p = PlatformOf(d))
            platform::PresentBitmap(source, sx, sy, p, dx, dy, width, height, 0, 0, 0);
        return ERR_NONE;
    }
    const bool adapterScales = adapter && (adapter->flags & kAdapterScalesBlits);
    // What the window receives, and what the hooks are told.
    gfx::BitmapHandle* winSource = source;
    int32_t wsx = sx, wsy = sy, wdx = dx, wdy = dy, ww = width, wh = height, wsw = scaledWidth, wsh = scaledHeight;
    gfx::BitmapHandle* hookSource = source;
    int32_t hsx = sx, hsy = sy, hdx = dx, hdy = dy, hw = width, hh = height;
    if (scaledWidth && scaledHeight) {
        // Scaling here is skipped when nobody needs the result: no hooks want the blit, and either
        // the adapter scales or the display is closed. With hooks present the scaled bitmap is
        // made even for an adapter that scales.
        const bool passOn = !hooksWanted && (adapterScales || d->state == DISPSTATE_CLOSED);
        if (!passOn) {
            auto& cache = Displays().scaleCache;
            // One cache serves all displays and is matched by size alone; its content is drawn
            // again on each call. Repeated frames at 1280 by 960 reuse the bitmap, while displays
            // with different scale sizes replace each other's.
            if (!cache.bitmap || cache.width != scaledWidth || cache.height != scaledHeight) {
                FreeScaleCache();
                cache.bitmap = gfx::AllocColorBitmap(scaledWidth, scaledHeight, gfx::kAllocPresentable, nullptr);
                // Reported rather than dropping the frame without a word.
                if (!cache.bitmap) return ERR_BITMAP;
                cache.width = scaledWidth;
                cache.height = scaledHeight;
            }
            gfx::BitmapHandle* out = cache.bitmap;
            if (int err = gfx::ScaleImage(source, nullptr, nullptr, sx, sy, cache.bitmap, width, height, scaledWidth,
                                          scaledHeight, d->smoothScale ? 1u : 0u, nullptr, &out, nullptr, nullptr))
                return uint32_t(err);
            flags |= kBltScaledHere;
            hookSource = cache.bitmap;
            // The cache holds just the scaled area, so reading starts at 0, 0, and the result is
            // placed at 0, 0 as well.
            hsx = hsy = hdx = hdy = 0;
            hw = scaledWidth;
            hh = scaledHeight;
            if (!adapterScales) {
                winSource = cache.bitmap;
                wsx = wsy = wdx = wdy = 0;
                ww = scaledWidth;
                wh = scaledHeight;
                // The bitmap already has its final size; zeros here keep it from being scaled a
                // second time.
                wsw = wsh = 0;
            }
        }
    }
    if (!adapter) {
        SyncPlatformDisplay(d);
        if (platform::PlatformDisplay* p = PlatformOf(d))
            platform::PresentBitmap(winSource, wsx, wsy, p, wdx, wdy, ww, wh, 0, 0, 0);
    } else if (d->state == DISPSTATE_OPEN && adapter->BltBitMap) {
        BltArgs args;
        args.sx = wsx;
        args.sy = wsy;
        args.dx = wdx;
        args.dy = wdy;
        args.width = ww;
        args.height = wh;
        args.scaledWidth = wsw;
        args.scaledHeight = wsh;
        args.smooth = d->smoothScale ? 1u : 0u;
        args.maskData = reinterpret_cast<uintptr_t>(blitMask);
        args.alphaData = reinterpret_cast<uintptr_t>(blitAlpha);
        // Tells the adapter whether a scaled copy was made here and whether the window's source is
        // a video bitmap. Both together give 0x21.
        const uint32_t blitFlags = ((flags & kBltScaledHere) ? 0x20u : 0u) | (winSource && winSource->video ? 1u : 0u);
        adapter->BltBitMap(winSource, d->window, &args, blitFlags, 0);
    }
    if (hooksWanted && hookSource) {
        // Videos drawn straight onto the window would be cut out through an
        // overlay mask; no video draws onto windows here, so it stays empty.
        HookBlitInfo info;
        info.sourceWidth = hookSource->width;
        info.sourceHeight = hookSource->height;
        info.sx = hsx;
        info.sy = hsy;
        info.dx = hdx;
        info.dy = hdy;
        info.width = hw;
        info.height = hh;
        // The kind tells a callback what pixels means: 3 for the store of an adapter that keeps
        // its own, 2 for an adapter's video store, 1 for locked memory with row length and format
        // filled in.
        if (adapter && (adapter->flags & kAdapterKeepsStores)) {
            info.pixels = hookSource->store;
            info.kind = 3;
            NotifyDisplayHooks(d, kMsgBlit, &info);
        } else if (hookSource->video && hookSource->owner == gfx::StoreOwner::AdapterVideo) {
            info.pixels = hookSource->store;
            info.kind = 2;
            NotifyDisplayHooks(d, kMsgBlit, &info);
        } else {
            gfx::LockInfo li;
            // The pixels are valid just until the unlock, so the hooks are called in between and
            // must copy what they keep. If the lock fails they get no message, and the blit still
            // counts as successful.
            if (gfx::LockBitmapPixels(hookSource, gfx::kLockRead, &li)) {
                info.pixels = li.pixels;
                info.kind = 1;
                info.sourceWidth = li.width;
                info.sourceHeight = li.height;
                info.rowLength = int32_t(li.modulo);
                info.pixelFormat = li.format;
                NotifyDisplayHooks(d, kMsgBlit, &info);
                gfx::UnlockBitmapPixels(&li);
            }
        }
    }
    return ERR_NONE;
}

// A closed display is still refreshed if it has hooks, since they may be showing its picture.
// Borders are painted first, so a display without a usable background picture still gets its
// margins.
uint32_t RefreshDisplay(vm::ScriptState*, DisplayRecord* d, uint32_t flags) {
    if (d->state == DISPSTATE_CLOSED && !d->hooks) return ERR_NONE;
    RefreshDisplayBorders(d);
    image::BGPicNode* bg = d->bgpic;
    if (!bg || bg->shownWidth < 1 || bg->shownHeight < 1) return ERR_NONE;
    const int32_t w = bg->shownWidth, h = bg->shownHeight;
    gfx::BitmapHandle* picture = nullptr;
    if (!d->doubleBuffer && !d->doubleBufferSuspended) {
        // Background, layers and on-screen sprites, composed anew.
        if (d->composeBitmap) {
            layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, w, h, 0);
            picture = d->composeBitmap;
        } else {
            picture = bg->shown.bitmap;
        }
    } else {
        // With double buffering, also while suspended, the finished front buffer is shown and
        // nothing is composed, so half-drawn content stays out of sight. The compose bitmap steps
        // in until a front buffer exists.
        picture = d->frontBuffer ? d->frontBuffer : d->composeBitmap;
    }
    if (!picture) return ERR_NONE;
    return PresentWholePicture(d, picture, w, h, flags | 9);
}

uint32_t PresentWholePicture(DisplayRecord* d, gfx::BitmapHandle* picture, int32_t w, int32_t h, uint32_t flags) {
    // A hold suppresses ordinary refreshes, but a present flagged as double-buffered still gets
    // through.
    if (d->refreshHold && !(flags & gfx::SBF_DOUBLEBUFFER)) return ERR_NONE;
    // A scaled display shows the whole picture at the scale size, whatever
    // rectangle changed.
    const bool scaled = d->autoScale && IsScaled(d);
    // Equal sizes take the plain path below and avoid a needless scaling pass. A 640 by 480
    // picture with a scale size of 1280 by 960 is sent whole with that target size.
    if (scaled && (d->scaleWidth != picture->width || d->scaleHeight != picture->height))
        return BltToDisplay(picture, 0, 0, d, 0, 0, picture->width, picture->height, d->scaleWidth, d->scaleHeight,
                            0);
    // The size is cut to what the picture holds: asking for 800 from a picture 640 wide presents
    // 640.
    return BltToDisplay(picture, 0, 0, d, 0, 0, std::min(w, picture->width), std::min(h, picture->height), 0, 0, 0);
}

}  // namespace tb::display

namespace tb::display {

namespace {

// A frame owns its bitmap, mask and alpha channel. A caller that hands one of them on has to null
// the field first, or it would be freed here too.
void FreeFrame(PendingVideoFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    delete f;
}

}  // namespace

// The first error ends the showing of frames, but the rest of that display's detached list is
// still freed. Displays further down the list keep their frames queued for a later call.
uint32_t FlushPendingVideoFrames(vm::ScriptState* L) {
    uint32_t err = ERR_NONE;
    for (DisplayRecord* d = Displays().displayList; d && !err; d = d->Next()) {
        PendingVideoFrame* frames;
        {
            // The whole list is detached under the lock and worked through after its release, so
            // code queueing new frames waits just for the pointer swap and not for drawing.
            std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
            frames = d->pendingFrames;
            d->pendingFrames = nullptr;
        }
        while (frames) {
            PendingVideoFrame* next = frames->next;
            // The field points to a slot that holds a layer pointer. If the slot has become null,
            // the frame is drawn on the display instead.
            const bool asLayer = frames->layer && *static_cast<layers::tbLayer* const*>(frames->layer) != nullptr;
            if (!err && asLayer) {
                // The layer is made again around the frame, which it takes.
                gfx::BitmapHandle* bitmap = frames->bitmap;
                // Cleared before the call so that FreeFrame below doesn't free a bitmap the layer
                // now owns.
                frames->bitmap = nullptr;
                err = layers::RebuildLayer(L, d, static_cast<layers::tbLayer**>(frames->layer), bitmap);
            } else if (!err && !asLayer && frames->bitmap) {
                int32_t sx = 0, sy = 0, dx = frames->x, dy = frames->y, w = frames->width, h = frames->height;
                // Clipping on the left moves the source along by the same amount: x -20 with width
                // 100 becomes source x 20, target x 0 and width 80. The right and bottom edges are
                // cut next, and a frame wholly outside ends with a size of 0 or less and is
                // skipped.
                if (dx < 0) { sx -= dx; w += dx; dx = 0; }
                if (dy < 0) { sy -= dy; h += dy; dy = 0; }
                w = std::min(w, d->width - dx);
                h = std::min(h, d->height - dy);
                if (w > 0 && h > 0) err = BltToDisplay(frames->bitmap, sx, sy, d, dx, dy, w, h, 0, 0, kBltNoOverlayMask);
            }
            FreeFrame(frames);
            frames = next;
        }
    }
    return err;
}

}  // namespace tb::display
