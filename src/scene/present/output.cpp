// Window operations through the window back-end (the display adapter's or
// the window system's), and presentation of a display's picture.
#include <algorithm>
#include <cstring>

#include "scene/records/display_handlers.h"
#include "scene/present/screen.h"
#include "gfx/adapter.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/records/output_state.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/layer.h"
#include "common/error_codes.h"
#include "platform/window_backend.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

// The handle is a PlatformDisplay only for a back-end that works with platform windows. For others
// the cast would be wrong, so they get null.
platform::PlatformDisplay* PlatformOf(const DisplayRecord* d) {
    return WindowBackendNow().platformWindows ? static_cast<platform::PlatformDisplay*>(d->win.window) : nullptr;
}

void DescribeWindow(const DisplayRecord* d, platform::WindowDescription* out) {
    platform::WindowDescription& w = *out;
    w.x = d->win.x;
    w.y = d->win.y;
    w.width = d->width;
    w.height = d->height;
    // The back-end's style bits have the values of the display's own.
    constexpr uint32_t kShared = DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOMODESWITCH |
                                 DISPF_NOHIDE | DISPF_NOCLOSE | DISPF_DISABLEBLANKER;
    // Bits outside this set, such as DISPF_ACTIVE or DISPF_HIDDEN, are the display's own state and
    // are not passed on.
    w.flags = d->flags & kShared;
    w.title = d->win.title;
    w.server = d->win.xServer;
    w.monitor = d->win.monitor;
    w.fullScreen = d->win.fullScreen != 0;
    w.state = static_cast<uint32_t>(d->state);
    // An owner that has no window yet gives null, the same as no owner at all.
    w.owner = d->win.ownerDisplay ? d->win.ownerDisplay->win.window : nullptr;
    w.closeHandled = d->callbacks.closeHandled != 0;
    // A functionRef of -1 means that no handler is set, so the back-end learns only whether there
    // is one.
    w.dropFileHandler = d->callbacks.handlers[H_ONDROPFILE].functionRef != -1;
    w.clipboardChangeHandler = d->callbacks.handlers[H_CLIPBOARDCHANGE].functionRef != -1;
    // Margins shift the picture inside the window only while the display is scaled.
    w.offsetX = IsScaled(d) ? d->scale.marginLeft : 0;
    w.offsetY = IsScaled(d) ? d->scale.marginTop : 0;
    w.dragRegions = d->RegionsOrNone().drag;
    // Clamped before the conversion, as a negative count would become a huge size_t: -1 gives 0,
    // and too many regions give kMaxScreenRegions.
    w.dragRegionCount = size_t(std::clamp(d->win.dragRegionCount, 0, kMaxScreenRegions));
    w.sizeRegions = d->RegionsOrNone().size;
    w.sizeRegionCount = size_t(std::clamp(d->win.sizeRegionCount, 0, kMaxScreenRegions));
}

// Packs the display's state into the bits that the border query and OpenWindow both receive. The
// three style flags keep their values and the rest are mapped one by one: DISPF_NOHIDE with layers
// on adds 8 and 128, that is 136.
uint32_t BuildAdapterDisplayFlags(const DisplayRecord* d) {
    uint32_t f = d->flags & (DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED);
    if (d->flags & DISPF_NOHIDE) f |= 8;
    if (d->flags & DISPF_NOCLOSE) f |= 16;
    if (d->scale.autoScale) f |= 32;
    if (d->scale.layerScale) f |= 64;
    if (d->output.layersOn) f |= 128;
    if (d->output.doubleBuffer) f |= 0x100;
    if (d->output.hwDoubleBuffer) f |= 0x200;
    if (d->win.fullScreen) f |= 0x400;
    if (d->flags & DISPF_DISABLEBLANKER) f |= 0x800;
    return f;
}

// Clears the sizes first, so after an error, or when the back-end cannot tell, all borders are 0
// and callers calculate with the bare window size. Call it again after a change of the style
// flags, since the sizes depend on them.
ErrorCode DetermineBorderSizes(DisplayRecord* d) {
    d->win.borderLeft = d->win.borderTop = d->win.borderWidth = d->win.borderHeight = 0;
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!backend.GetBorderSizes) return ERR_NONE;
    platform::BorderSizes sizes;
    bool known = false;
    if (ErrorCode err = backend.GetBorderSizes(d->win.window, BuildAdapterDisplayFlags(d), &sizes, &known)) return err;
    // Not knowing is no error. The sizes stay 0 and bordersKnown is not set.
    if (!known) return ERR_NONE;
    d->win.borderLeft = sizes.left;
    d->win.borderTop = sizes.top;
    d->win.borderWidth = sizes.width;
    d->win.borderHeight = sizes.height;
    d->win.bordersKnown = 1;
    return ERR_NONE;
}

void SetWindowTitle(DisplayRecord* d) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.SetTitle) backend.SetTitle(d->win.window, d->win.title);
}

// The back-end expects whether to show the window, the opposite of hide, hence the comparison with
// 0.
void ShowHideWindow(DisplayRecord* d, int32_t hide) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.ShowHide) backend.ShowHide(d->win.window, hide == 0);
}

// Sends the position stored in the record, so callers change win.x and win.y first.
void MoveWindowTo(DisplayRecord* d) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.Move) backend.Move(d->win.window, d->win.x, d->win.y);
}

// The record holds the wanted geometry and the window follows it. A back-end without this call
// counts as success.
ErrorCode SizeMoveWindow(DisplayRecord* d) {
    const platform::WindowBackend& backend = WindowBackendNow();
    return backend.SizeMove ? backend.SizeMove(d->win.window, d->win.x, d->win.y, d->width, d->height) : ERR_NONE;
}

void ActivateDisplayWindow(DisplayRecord* d, int32_t activation) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.Activate) backend.Activate(d->win.window, activation);
}

// Moves the origin inside the window first and then cuts the size, which relies on that origin. In
// a window 640 wide, a region at x 700 with width 50 moves to 639 and shrinks to width 1.
void ClampRegions(const DisplayRecord* d, ScreenRegion* regions, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        ScreenRegion& r = regions[i];
        if (r.x >= d->width) r.x = d->width - 1;
        if (r.y >= d->height) r.y = d->height - 1;
        if (r.x + r.width > d->width) r.width = d->width - r.x;
        if (r.y + r.height > d->height) r.height = d->height - r.y;
        // Turns a zero or negative size into 1, so every region keeps at least one pixel.
        r.width = std::max(r.width, 1);
        r.height = std::max(r.height, 1);
    }
}

// Regions set by the script are only clamped, while the defaults are worked out again on each call
// and so follow a resize. In a 640x480 window the drag bar is 640x15 at the top, and the size
// corner is 10x10 at 630,470.
void SetDefaultRegions(DisplayRecord* d) {
    if (!d->win.hasDragRegions) {
        d->Regions().drag[0] = ScreenRegion{14, 0, 0, d->width, 15};
        d->win.dragRegionCount = 1;
    }
    if (!d->win.hasSizeRegions) {
        d->Regions().size[0] = ScreenRegion{14, d->width - 10, d->height - 10, 10, 10};
        d->win.sizeRegionCount = 1;
    }
    if (d->win.dragRegionCount > 0) ClampRegions(d, d->Regions().drag, d->win.dragRegionCount);
    if (d->win.sizeRegionCount > 0) ClampRegions(d, d->Regions().size, d->win.sizeRegionCount);
}

// The regions depend on the display's size, so they are brought up to date even when the window
// itself is not resized. A failed resize returns before they are touched.
ErrorCode ApplyWindowGeometry(DisplayRecord* d, int32_t skipResize) {
    if (!skipResize)
        if (ErrorCode err = SizeMoveWindow(d)) return err;
    SetDefaultRegions(d);
    return ERR_NONE;
}

// The size array lives on the stack, so a callback may read it only during the call. It also has
// to leave its own hook in place, because h->next is read after it returns.
void AnnounceDisplaySize(DisplayRecord* d) {
    const int32_t size[2] = {d->width, d->height};
    for (DisplayHook* h = d->callbacks.hooks; h; h = h->next)
        if (!h->interfaceKind && h->callback) h->callback(h, kMsgSize, size, h->userData);
}

namespace {

// Fills a window rectangle given relative to the picture's origin.
void FillPictureRect(DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Margins can leave nothing to fill, and the back-end and the hooks are then not called at
    // all.
    if (w <= 0 || h <= 0) return;
    // The margins are repainted with every refresh: one that fails stays
    // until the next.
    (void)FillDisplayRect(d, x, y, w, h, 0);
}

}  // namespace

// The hooks are told about the fill even when the back-end has no FillRect or reports an error, so
// displays that exist only through hooks still see it. The back-end's error is returned after
// that.
ErrorCode FillDisplayRect(DisplayRecord* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    const platform::WindowBackend& backend = WindowBackendNow();
    // An adapter and its hooks take colours in the adapter's alpha convention.
    if (backend.Caps() & platform::kBackendAdapterColours) colour = gfx::AdapterColor(colour);
    const ErrorCode err =
        backend.FillRect ? backend.FillRect(d->win.window, uint32_t(d->state), x, y, width, height, colour) : ERR_NONE;
    // Built after the conversion, so the hooks get the same colour value as the back-end.
    const int32_t data[5] = {x, y, width, height, int32_t(colour)};
    NotifyDisplayHooks(d, kMsgFill, data);
    return err;
}

// Works like FillDisplayRect but has no error to return. The state goes along, so the back-end can
// tell whether the display is open.
void PlotToDisplay(DisplayRecord* d, int32_t x, int32_t y, uint32_t colour) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.Caps() & platform::kBackendAdapterColours) colour = gfx::AdapterColor(colour);
    if (backend.Plot) backend.Plot(d->win.window, uint32_t(d->state), x, y, colour);
    const int32_t data[3] = {x, y, int32_t(colour)};
    NotifyDisplayHooks(d, kMsgPlot, data);
}

// Passes both end points unclipped. The hooks get them in the same order as the back-end, followed
// by the converted colour.
void LineToDisplay(DisplayRecord* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.Caps() & platform::kBackendAdapterColours) colour = gfx::AdapterColor(colour);
    if (backend.Line) backend.Line(d->win.window, uint32_t(d->state), x1, y1, x2, y2, colour);
    const int32_t data[5] = {x1, y1, x2, y2, int32_t(colour)};
    NotifyDisplayHooks(d, kMsgLine, data);
}

// The outputs are filled with the last known position first, so a display that is not open, or a
// back-end without PointerPosition, still gives usable values.
void GetDisplayMousePos(DisplayRecord* d, int32_t* x, int32_t* y) {
    *x = d->input.lastMouseX;
    *y = d->input.lastMouseY;
    if (d->state != DISPSTATE_OPEN) return;
    const platform::WindowBackend& backend = WindowBackendNow();
    if (backend.PointerPosition) backend.PointerPosition(d->win.window, x, y);
}

// A display that is not open answers with the last known qualifiers. An open one whose back-end
// cannot tell answers 0.
uint32_t GetDisplayQualifiers(DisplayRecord* d) {
    if (d->state != DISPSTATE_OPEN) return d->input.lastQualifiers;
    const platform::WindowBackend& backend = WindowBackendNow();
    return backend.Qualifiers ? backend.Qualifiers(d->win.window) : 0;
}

// Ignores a null or closed display, so RealizeDisplayWindow has to mark the display open before it
// calls this.
void SetDisplayPointerVisible(DisplayRecord* d, int32_t show) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (d && d->state != DISPSTATE_CLOSED && backend.ShowPointer) backend.ShowPointer(d->win.window, show != 0);
}

// With no open display, or a back-end that cannot move the pointer, the request is dropped and
// counts as success.
ErrorCode MoveDisplayPointer(DisplayRecord* d, int32_t x, int32_t y) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!d || d->state == DISPSTATE_CLOSED || !backend.MovePointer) return ERR_NONE;
    return backend.MovePointer(d->win.window, x, y);
}

// The output is cleared first, so it is null when the back-end cannot make pointers. That case is
// an error here, since the caller needs the image, and both sizes are then left untouched.
ErrorCode CreatePointerImage(const uint32_t* argb, int32_t hotX, int32_t hotY, void** out, uint32_t* size1,
                             uint32_t* size2) {
    *out = nullptr;
    const platform::WindowBackend& backend = WindowBackendNow();
    return backend.CreatePointer ? backend.CreatePointer(argb, hotX, hotY, out, size1, size2) : ERR_POINTERIMG;
}

// Accepts null, so callers need not test whether an image was ever made.
void FreePointerImage(void* pointer) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (pointer && backend.FreePointer) backend.FreePointer(pointer);
}

// The image must come from the same back-end, which gets it back as an untyped pointer together
// with its kind.
void SetDisplayPointer(DisplayRecord* d, void* pointer, uint32_t kind) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (d && d->state != DISPSTATE_CLOSED && backend.SetPointer) backend.SetPointer(d->win.window, pointer, kind);
}

uint32_t ForceAdapterEventLoop() {
    const platform::WindowBackend& backend = WindowBackendNow();
    return backend.ForceEventLoop ? backend.ForceEventLoop() : 0;
}

ErrorCode ClearAdapterDisplay(DisplayRecord* d, uint32_t colour) {
    const platform::WindowBackend& backend = WindowBackendNow();
    return backend.Clear ? backend.Clear(d->win.window, colour) : ERR_NONE;
}

// Waits for the next frame, by the back-end's own pacing if it has one and by the frame limiter
// otherwise, and then calls the hooks that want frames.
void WaitDisplayFrame(DisplayRecord* d, int32_t value) {
    const platform::WindowBackend& backend = WindowBackendNow();
    const bool paced = (backend.Caps() & platform::kBackendFrameWait) != 0;
    if (paced) {
        if (backend.WaitFrame) backend.WaitFrame(d->win.window, value);
    } else {
        display::LimitFrameRate(d, 0);
    }
    bool someIgnoreFrames = false;
    // Cleared for all hooks before the loop, which uses the marks to call each hook at most once
    // per frame.
    for (DisplayHook* h = d->callbacks.hooks; h; h = h->next) h->visited = 0;
    for (;;) {
        // Starts again at the head after every hook, because a callback may change the list and a
        // saved next pointer could then be stale. While hookTarget is set, every other hook is
        // passed over.
        DisplayHook* h = d->callbacks.hooks;
        while (h && (h->visited || (d->callbacks.hookTarget && h != d->callbacks.hookTarget))) h = h->next;
        if (!h) break;
        h->visited = 1;
        // Such a hook is not called, only remembered for the pacing decision after the loop.
        if (!h->wantsFrames) {
            someIgnoreFrames = true;
            continue;
        }
        if (!h->interfaceKind && h->callback) h->callback(h, kMsgFrame, nullptr, h->userData);
    }
    // A hook mirroring a display that has no window of its own still needs
    // the frames paced.
    if (someIgnoreFrames && !(backend.Caps() & platform::kBackendUnpacedClosedDisplays) && d->state != DISPSTATE_OPEN)
        display::LimitFrameRate(d, 1);
}

// Coordinates count from the picture's origin, which lies inside the margins, so the left and top
// strips start at negative positions. With a width of 800 and 80 on both sides, the left strip
// starts at -80 and the right one at 800 - 80 - 80 = 640.
void RefreshDisplayBorders(DisplayRecord* d) {
    const int32_t ml = d->scale.marginLeft, mt = d->scale.marginTop, mr = d->scale.marginRight, mb = d->scale.marginBottom;
    if (ml) FillPictureRect(d, -ml, -mt, ml, d->height);
    if (mt) FillPictureRect(d, -ml, -mt, d->width, mt);
    if (mr) FillPictureRect(d, d->width - ml - mr, -mt, mr, d->height);
    if (mb) FillPictureRect(d, -ml, d->height - mt - mb, d->width, mb);
}

// Copies the background into the screen bitmap only if either bitmap was written to, or the shown
// size changed, since the last copy.
void ShowBackgroundOnScreen(DisplayRecord* d, const image::BGPicNode* bg) {
    gfx::BitmapHandle* screen = d->screenBitmap;
    gfx::BitmapHandle* picture = bg ? bg->shown.bitmap : nullptr;
    if (!screen || !picture) return;
    const int32_t w = bg->shownWidth, h = bg->shownHeight;
    const uint64_t screenStamp = gfx::BitmapWriteStamp(screen), bgStamp = gfx::BitmapWriteStamp(picture);
    if (screenStamp && bgStamp && screenStamp == d->screenStampShowingBg && bgStamp == d->bgStampShown &&
        w == d->bgWidthShown && h == d->bgHeightShown)
        return;
    // Two bitmaps that are both all zero already match, so the copy is saved. The stamps are read
    // again afterwards because the blit itself writes to the screen bitmap.
    if (!gfx::BitmapsBothZero(picture, screen)) gfx::BlitBitmap(picture, 0, 0, screen, 0, 0, w, h);
    // Stamps of 0 (changes not followed) never match: the next call copies.
    d->screenStampShowingBg = gfx::BitmapWriteStamp(screen);
    d->bgStampShown = gfx::BitmapWriteStamp(picture);
    d->bgWidthShown = w;
    d->bgHeightShown = h;
}

// Picks the bitmap that represents the display's current content and presents it whole. A closed
// display is still refreshed if it has hooks, since they may show it elsewhere.
ErrorCode RefreshDisplay(DisplayRecord* d, uint32_t flags) {
    if (d->state == DISPSTATE_CLOSED && !d->callbacks.hooks) return ERR_NONE;
    // Comes before the picture is tested, so the margins are repainted even when there is no
    // picture to show.
    RefreshDisplayBorders(d);
    image::BGPicNode* bg = d->bgpic;
    if (!bg || bg->shownWidth < 1 || bg->shownHeight < 1) return ERR_NONE;
    const int32_t w = bg->shownWidth, h = bg->shownHeight;
    gfx::BitmapHandle* picture = nullptr;
    if (!d->output.doubleBuffer && !d->output.doubleBufferSuspended) {
        // With no layer and no sprite over it, the screen picture is what
        // the window shows: it goes out as it is, without a copy into the
        // compose buffer (a scaled display keeps that buffer as its twin).
        const bool scaled = d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight;
        if (d->composeBitmap && d->screenBitmap && !scaled && !layers::FirstLayer(bg) && !bg->onScreenSprites &&
            d->screenBitmap->width >= w && d->screenBitmap->height >= h) {
            // The compose buffer is not updated on this path, and composeBehind records that it no
            // longer matches the window.
            picture = d->screenBitmap;
            d->composeBehind = 1;
        } else if (d->composeBitmap) {
            // Background, layers and on-screen sprites, composed anew.
            layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, w, h, 0);
            picture = d->composeBitmap;
            d->composeBehind = 0;
        } else {
            // Without a compose buffer only the plain background can be shown.
            picture = bg->shown.bitmap;
        }
    } else {
        // With double buffering nothing is composed here: the front buffer goes out as it is, or
        // the compose buffer if there is no front buffer.
        picture = d->output.frontBuffer ? d->output.frontBuffer : d->composeBitmap;
    }
    if (!picture) return ERR_NONE;
    const ErrorCode err = PresentWholePicture(d, picture, w, h, flags | 9);
    // Paused and ended videos on the display show their frames again.
    const auto redrawVideos = layers::GetVideoHooks().redrawVideos;
    // Left out while refreshing is on hold, because PresentWholePicture then normally shows
    // nothing for the videos to lie on.
    if (!err && !d->output.refreshHold && redrawVideos) redrawVideos(d);
    return err;
}

ErrorCode PresentWholePicture(DisplayRecord* d, gfx::BitmapHandle* picture, int32_t w, int32_t h,
                              uint32_t flags) {
    // While on hold, presenting is dropped and counts as success. Only a call that carries the
    // double-buffer flag gets through.
    if (d->output.refreshHold && !(flags & display::SBF_DOUBLEBUFFER)) return ERR_NONE;
    // A scaled display shows the whole picture at the scale size, whatever
    // rectangle changed.
    const bool scaled = d->scale.autoScale && IsScaled(d);
    // A 640x480 picture with a scale size of 1280x960 is sent whole and enlarged to that size.
    // When both sizes are equal, the plain copy below does the same without scaling.
    if (scaled && (d->scale.scaleWidth != picture->width || d->scale.scaleHeight != picture->height))
        return BltToDisplay(d, {.source = picture,
                                .width = picture->width,
                                .height = picture->height,
                                .scaledWidth = d->scale.scaleWidth,
                                .scaledHeight = d->scale.scaleHeight});
    // Limited to the bitmap, so a shown size larger than the picture never reads past its edge.
    return BltToDisplay(d, {.source = picture, .width = std::min(w, picture->width), .height = std::min(h, picture->height)});
}

}  // namespace tb::display

namespace tb::display {

namespace {

// A queued frame owns its bitmap, mask and alpha channel. Whoever passes one of them on has to set
// the field to null first.
void FreeFrame(PendingVideoFrame* f) {
    gfx::FreeColorBitmap(f->bitmap);
    gfx::FreeMask(f->mask);
    gfx::FreeAlphaChannel(f->alpha);
    delete f;
}

// Draws the frames queued on one display.
ErrorCode FlushFramesOf(DisplayRecord* d) {
    ErrorCode err = ERR_NONE;
    PendingVideoFrame* frames;
    {
        // The lock covers only the moment the list is detached. Drawing happens without it, so a
        // thread queuing frames does not wait for the drawing, and what it adds meanwhile stays
        // for the next flush.
        std::lock_guard<std::mutex> lock(d->pendingFramesMutex);
        frames = d->pendingFrames;
        d->pendingFrames = nullptr;
    }
    while (frames) {
        PendingVideoFrame* next = frames->next;
        // The field points to the variable that holds the layer. If that variable is null by now,
        // the frame is drawn straight to the display instead.
        const bool asLayer = frames->layer && *static_cast<layers::tbLayer* const*>(frames->layer) != nullptr;
        if (!err && asLayer) {
            // The layer is made again around the frame, which it takes.
            gfx::BitmapHandle* bitmap = frames->bitmap;
            // The layer takes the bitmap over, so the field is cleared before FreeFrame could
            // release it a second time.
            frames->bitmap = nullptr;
            err = layers::RebuildLayer(d, static_cast<layers::tbLayer**>(frames->layer), bitmap);
        } else if (!err && !asLayer && frames->bitmap) {
            err = DrawVideoFrame(d, frames->bitmap, {frames->x, frames->y, frames->width, frames->height});
        }
        // Runs for each frame, drawn or not: after an error the remaining frames are only freed,
        // so none of them leak.
        FreeFrame(frames);
        frames = next;
    }
    return err;
}

}  // namespace

// Clips the place to the display and moves the source start along with it. A frame 100 wide at x
// -10 is read from column 10 and drawn 90 wide at 0; at x 600 on a display 640 wide, 40 columns
// remain.
ErrorCode DrawVideoFrame(DisplayRecord* d, gfx::BitmapHandle* frame, VideoFramePlace place) {
    int32_t sx = 0, sy = 0, x = place.x, y = place.y, w = place.width, h = place.height;
    if (x < 0) { sx -= x; w += x; x = 0; }
    if (y < 0) { sy -= y; h += y; y = 0; }
    w = std::min(w, d->width - x);
    h = std::min(h, d->height - y);
    // A frame wholly outside the display is no error, there is just nothing to draw.
    if (w <= 0 || h <= 0) return ERR_NONE;
    return BltToDisplay(d, {.source = frame, .sx = sx, .sy = sy, .dx = x, .dy = y, .width = w, .height = h,
                            .flags = kBltNoOverlayMask});
}

ErrorCode FlushPendingVideoFrames() {
    // Only the displays that frames were queued on are visited, in list
    // order; a display left undrawn by an error stays noted for the next call.
    std::vector<DisplayRecord*> noted;
    // Without a list of noted displays, every display's queue is looked at, again up to the first
    // error.
    if (!TakeQueuedVideoFrameDisplays(&noted)) {
        ErrorCode err = ERR_NONE;
        for (DisplayRecord* d = Displays().displayList; d && !err; d = d->Next()) err = FlushFramesOf(d);
        return err;
    }
    for (size_t i = 0; i < noted.size(); i++) {
        if (ErrorCode err = FlushFramesOf(noted[i])) {
            // Starts after the failed display, whose queue FlushFramesOf has already emptied. Only
            // the displays not yet reached are noted again.
            for (size_t j = i + 1; j < noted.size(); j++) NoteQueuedVideoFrames(noted[j]);
            return err;
        }
    }
    return ERR_NONE;
}


// Shows a changed rectangle of the output background picture on the display. Its bounds come from
// outputBGPic and not from the display's own picture, and with no display or no output picture
// nothing happens.
void RefreshDisplayRect(int32_t sx, int32_t sy, display::DisplayRecord* d, int32_t dx, int32_t dy, int32_t w,
                        int32_t h) {
    const image::BGPicNode* pic = display::Displays().outputBGPic;
    if (!d || !pic) return;
    gfx::BlitArea area{sx, sy, dx, dy, w, h};
    // Source and destination are both clipped to the picture's shown size, so the copied values
    // below may start later and be smaller than those passed in.
    gfx::ClipBlitRect(&area, {.srcW = pic->shownWidth, .srcH = pic->shownHeight, .dstW = pic->shownWidth,
                         .dstH = pic->shownHeight});
    sx = area.sx, sy = area.sy, dx = area.dx, dy = area.dy, w = area.w, h = area.h;
    if (w <= 0 || h <= 0) return;
    BitmapHandle* bm = d->screenBitmap;
    // A sprite over the rectangle would be wiped out by the bare screen bitmap, so that part is
    // composed again with the sprites and shown from the compose buffer.
    if (d->composeBitmap && SpriteOverOutput(d, dx, dy, w, h)) {
        RedrawUnderSprites(d, dx, dy, w, h, 0);
        bm = d->composeBitmap;
    }
    UpdateDisplayRect(bm, sx, sy, d, dx, dy, w, h, 1);
}

}  // namespace tb::display
