/*
 * Gives a display a back buffer to draw into and brings finished frames to the window.
 * BeginDoubleBuffer points the output at a temporary picture node and its bitmap, and
 * StopDoubleBuffer copies the last frame into the display's own bitmaps and restores normal
 * output. For a frame, UpdateFrontBuffer must run before PresentFrontBuffer: the first rewrites
 * the refresh list from corners to sizes, the second reads sizes and then empties the list. When
 * the adapter does the work in hardware, no buffers are kept here and the copying steps do
 * nothing.
 */
#include "scene/present/double_buffer.h"
#include "scene/redirect/redirect.h"

#include <algorithm>
#include <cstdlib>

#include "scene/records/display.h"
#include "scene/window/display_adapter.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/records/output_state.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

namespace {

// Capacity of the refresh list while double buffering. A list that fills up is not an error: the
// whole picture is then copied and shown.
constexpr int32_t kDoubleBufferRects = 1024;
// Display flag: the presentation always shows the whole picture.
constexpr uint32_t kFlagWholePresent = 0x400000;

bool AutoScaled(const DisplayRecord* d) { return d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight && IsScaled(d); }

// The gfx side gets a copy of these fields, not a view of them, so this must be called again after
// they change, as the begin and stop functions do at their end.
void PublishBackBuffer(const DisplayRecord* d) {
    gfx::OutputTargetInfo info;
    info.outputBitmap = d->output.outputBitmap;
    info.doubleBuffered = d->output.doubleBuffer != 0;
    info.selModeCombo = display::CurrentSelectionMode() == display::SELMODE_COMBO;
    info.outputType = d->output.outputType;
    gfx::SetOutputTargetInfo(info);
}

gfx::BitmapHandle* BlackBitmap(int32_t w, int32_t h) {
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, gfx::kAllocPresentable, nullptr);
    // Cleared because a front buffer can be shown before anything is drawn to it, as
    // ResizeFrontBuffer does.
    if (bm) gfx::FillBitmapRect(bm, 0, 0, w, h, 0);
    return bm;
}

void FreeBuffers(DisplayRecord* d) {
    gfx::FreeColorBitmap(d->output.frontBuffer);
    gfx::FreeColorBitmap(d->output.backBuffer);
    // Cleared so that a second call, such as the one in the failure path of BeginDoubleBuffer,
    // cannot free the same bitmaps again.
    d->output.frontBuffer = d->output.backBuffer = nullptr;
}

ErrorCode RefusedByOutput(const DisplayRecord* d) {
    switch (d->output.outputType) {
    case kOutputBGPic: return ERR_SELECTBG;
    case kOutputBrush:
        // Double buffer, anim and brush selection all use kOutputBrush, so they are told apart
        // here. Without this test first, a running double buffer would be reported as a selected
        // brush.
        if (d->output.doubleBuffer) return ERR_ENDDOUBLEBUFFER;
        if (d->output.selectionBGPic && d->output.selectionBGPic->selectionType == kernel::OBJ_ANIM) return ERR_SELECTANIM;
        return ERR_SELECTBRUSH;
    case kOutputMask: return ERR_SELECTMASK;
    case kOutputAlpha: return ERR_SELECTALPHACHANNEL;
    default: return ERR_NONE;
    }
}

}  // namespace

bool PictureSizeBuffers() { return (WindowBackendNow().Caps() & platform::kBackendPictureSizeBuffers) != 0; }

// All refusals come before the first change, so a refused call leaves the display as it was. After
// that the output fields are switched only when nothing more can fail.
ErrorCode BeginDoubleBuffer(DisplayRecord* d, int32_t hardware) {
    if (ErrorCode err = RefusedByOutput(d)) return err;
    image::BGPicNode* bg = Displays().outputBGPic ? Displays().outputBGPic : d->bgpic;
    if (!bg) return ERR_WRONGUSAGE;
    if (d->output.layersOn || layers::CountLayers(bg) > 0) return ERR_LAYERSOFF;
    if (d->output.refreshHold) return ERR_BEGINREFRESH;
    if (bg->onScreenSprites) return ERR_NOSPRITES;
    if (bg->shown.mask || bg->shown.alpha) return ERR_DBTRANSWIN;
    const layers::VideoHooks& svc = layers::GetVideoHooks();
    // The hook may be unset; then no video counts as attached.
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(d)) return ERR_VIDATTACHED;
    const int32_t width = bg->shownWidth, height = bg->shownHeight;
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // In hardware the adapter keeps both buffers of the window and drawing
    // goes to the window; without such an adapter it is done in software.
    const DisplayAdapter* adapter = ActiveAdapter();
    // Asking for hardware is a wish, not a condition: without a capable adapter the call goes on
    // in software and reports no error.
    const bool inHardware = hardware && adapter && (adapter->flags & kAdapterHardwareDoubleBuffer);
    if (inHardware) {
        if (d->callbacks.hooks) return ERR_SATELLITE;
        // Only the hardware path needs an open window. In software the buffers can be set up for a
        // closed display.
        if (d->state == DISPSTATE_CLOSED || !d->win.window) return ERR_CLOSEDDISPLAY;
        if (ErrorCode err = AdapterBeginDoubleBuffer(d)) return err;
    }
    // Undoes the adapter's side when the rest cannot be had.
    auto fail = [&](ErrorCode err) {
        // Harmless in hardware, where both buffers are null by now.
        FreeBuffers(d);
        if (inHardware) (void)AdapterEndDoubleBuffer(d);
        return err;
    };

    FreeBuffers(d);
    if (!inHardware) {
        // A 640x480 picture scaled to 1280x960 gets a 640x480 back buffer and a 1280x960 front
        // buffer, and UpdateFrontBuffer scales between them. With picture-size buffers both are
        // 640x480.
        const bool scaledFront = AutoScaled(d) && !PictureSizeBuffers();
        d->output.frontBuffer =
            scaledFront ? BlackBitmap(d->scale.scaleWidth, d->scale.scaleHeight) : BlackBitmap(width, height);
        d->output.backBuffer = BlackBitmap(width, height);
        if (!d->output.frontBuffer || !d->output.backBuffer) return fail(ERR_BITMAP);
    }
    // Set only when hardware was asked for but the adapter does not do the double buffering
    // itself.
    d->output.doubleBufferVideo = hardware && !inHardware && gfx::AdapterHasVideoBitmaps(8) ? 1 : 0;

    // The node is made once and kept: StopDoubleBuffer does not free it, and the next start uses
    // it again.
    if (!d->output.doubleBufferBGPic) {
        d->output.doubleBufferBGPic = image::NewTemporaryBGPicNode();
        if (!d->output.doubleBufferBGPic) return fail(ERR_MEM);
    }
    // The new array is allocated before the old one is freed, so running out of memory leaves the
    // refresh list usable. The record owns the array and releases it with free, so it has to come
    // from calloc or malloc.
    auto* rects = static_cast<DirtyRect*>(std::calloc(kDoubleBufferRects, sizeof(DirtyRect)));
    if (!rects) return fail(ERR_MEM);
    std::free(d->refreshList.rects);
    d->refreshList.rects = rects;
    d->refreshList.capacity = kDoubleBufferRects;
    d->refreshList.count = 0;

    // Done at every start because a reused node still has the size of the previous double buffer.
    image::InitBGPicNode(d->output.doubleBufferBGPic, kOutputBrush, 0, 0, nullptr, nullptr, nullptr, nullptr, width, height,
                         1);
    Displays().outputBGPic = d->output.doubleBufferBGPic;
    d->output.outputType = kOutputBrush;
    d->output.doubleBuffer = 1;
    d->output.hwDoubleBuffer = inHardware ? 1 : 0;
    // In hardware the back buffer is null, so no output bitmap is set.
    d->output.outputBitmap = d->output.backBuffer;
    d->output.outputMask = d->output.outputAlpha = nullptr;
    // Last, because it passes on the fields set just above.
    PublishBackBuffer(d);
    return ERR_NONE;
}

namespace {

// Copies the changed part of the back buffer into the front buffer; the
// refresh list entries become {x, y, width, height} clipped to the picture.
void CopyChangedRects(DisplayRecord* d) {
    gfx::BitmapHandle* back = d->output.backBuffer;
    gfx::BitmapHandle* front = d->output.frontBuffer;
    if (!back || !front) return;
    const image::BGPicNode* bg = d->output.doubleBufferBGPic;
    // The smallest of the shown size and both bitmaps, so the copy stays inside each of them even
    // after the front buffer was resized.
    const int32_t pw = std::min(bg ? bg->shownWidth : back->width, std::min(back->width, front->width));
    const int32_t ph = std::min(bg ? bg->shownHeight : back->height, std::min(back->height, front->height));
    RefreshList& list = d->refreshList;
    // A full list may have missed changes, so its entries are not trusted. They also stay
    // unconverted, which does no harm: CopyBackBuffer makes the same test and does not read them.
    if (layers::IsRefreshListFull(&list)) {
        gfx::BlitBitmap(back, 0, 0, front, 0, 0, pw, ph);
        return;
    }
    layers::MergeDirtyRects(&list);
    for (int32_t i = 0; i < list.count; ++i) {
        DirtyRect& r = list.rects[i];
        if (r.x1 == layers::kMergedAway) continue;
        // Corners are inclusive, hence the + 1: {10, 20, 109, 69} is 100 wide and 50 high and
        // becomes {10, 20, 100, 50}.
        int32_t x = r.x1, y = r.y1, w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        layers::ClipRectToBounds(pw, ph, &x, &y, &w, &h);
        if (w < 1 || h < 1) {
            // Marked like a merged entry so that CopyBackBuffer skips it as well.
            r.x1 = layers::kMergedAway;
            continue;
        }
        // From here x2 and y2 hold width and height. Running this twice on the same entries would
        // misread them, so the list must be emptied after each frame.
        r = {x, y, w, h};
        gfx::BlitBitmap(back, x, y, front, x, y, w, h);
    }
}

}  // namespace

void CopyBackBuffer(DisplayRecord* d, uint32_t flags) {
    (void)flags;
    // In hardware the adapter shows the frame, and there is no front buffer to copy from.
    if (d->output.hwDoubleBuffer || !d->output.frontBuffer) return;
    const bool scaled = AutoScaled(d);
    const image::BGPicNode* dbg = d->output.doubleBufferBGPic;
    const image::BGPicNode* bg = d->bgpic;
    int32_t areaW = dbg ? dbg->shownWidth : d->output.frontBuffer->width;
    int32_t areaH = dbg ? dbg->shownHeight : d->output.frontBuffer->height;
    if (bg) {
        // The display's own picture can be smaller than the double buffer; what lies beyond it is
        // not shown.
        areaW = std::min(areaW, bg->shownWidth);
        areaH = std::min(areaH, bg->shownHeight);
    }
    const RefreshList& list = d->refreshList;
    // Scaling forces the whole picture because the rectangles are in picture coordinates and do
    // not fit a scaled front buffer.
    const bool whole = (d->flags & kFlagWholePresent) || layers::IsRefreshListFull(&list) || scaled;
    if (!whole) {
        for (int32_t i = 0; i < list.count; ++i) {
            const DirtyRect& r = list.rects[i];
            if (r.x1 == layers::kMergedAway) continue;
            // x2 and y2 are passed as width and height, the form CopyChangedRects left them in.
            display::UpdateDisplayRect(d->output.frontBuffer, r.x1, r.y1, d, r.x1, r.y1, r.x2, r.y2, 0);
        }
        return;
    }
    // Here the back buffer is handed over directly at its unscaled size, with the last argument 1,
    // where the unscaled paths below pass 0.
    if (scaled && PictureSizeBuffers() && d->output.backBuffer) {
        display::UpdateDisplayRect(d->output.backBuffer, 0, 0, d, 0, 0, d->output.backBuffer->width, d->output.backBuffer->height, 1);
        return;
    }
    if (scaled) {
        // The front buffer is shown as it is; a failed scale cannot happen
        // here (no scaling is asked for).
        (void)BltToDisplay(d, {.source = d->output.frontBuffer, .width = d->output.frontBuffer->width, .height = d->output.frontBuffer->height});
        return;
    }
    display::UpdateDisplayRect(d->output.frontBuffer, 0, 0, d, 0, 0, areaW, areaH, 0);
    // The double buffer may cover less than the picture, so the rest is shown from the display's
    // own bitmap in two strips. With an 800x600 picture and a 640x480 area, the right strip is
    // 160x600 at x 640 and the lower one 640x120 at y 480, so they do not overlap.
    if ((d->flags & kFlagWholePresent) && bg && d->screenBitmap) {
        if (bg->shownWidth > areaW)
            display::UpdateDisplayRect(d->screenBitmap, areaW, 0, d, areaW, 0, bg->shownWidth - areaW, bg->shownHeight, 0);
        if (bg->shownHeight > areaH)
            display::UpdateDisplayRect(d->screenBitmap, 0, areaH, d, 0, areaH, areaW, bg->shownHeight - areaH, 0);
    }
}

ErrorCode StopDoubleBuffer(DisplayRecord* d) {
    // A suspended double buffer has another output selected over it. That selection is ended
    // first, so the test for doubleBuffer below sees the state after it.
    if (d->output.doubleBufferSuspended)
        if (ErrorCode err = output::EndSelectOutput(d, 0)) return err;
    if (!d->output.doubleBuffer) return ERR_NODOUBLEBUFFER;
    if (d->output.hwDoubleBuffer) {
        // An adapter error returns before anything is torn down, so the display stays double
        // buffered.
        if (ErrorCode err = AdapterEndDoubleBuffer(d)) return err;
    } else if (d->output.backBuffer && d->bgpic) {
        // The last frame is kept by copying it, unscaled and cut to the smaller size, into the
        // display's own bitmaps. This has to happen before FreeBuffers releases the source.
        const int32_t w = std::min(d->output.backBuffer->width, d->bgpic->shownWidth);
        const int32_t h = std::min(d->output.backBuffer->height, d->bgpic->shownHeight);
        if (d->screenBitmap) gfx::BlitBitmap(d->output.backBuffer, 0, 0, d->screenBitmap, 0, 0, w, h);
        // With scaling the compose bitmap can be a separate one and then needs the frame too; the
        // last test avoids copying twice into the same bitmap.
        if (AutoScaled(d) && d->composeBitmap && d->composeBitmap != d->screenBitmap)
            gfx::BlitBitmap(d->output.backBuffer, 0, 0, d->composeBitmap, 0, 0, w, h);
    }
    FreeBuffers(d);
    // Output goes back to the display's own picture; outputBGPic must not keep pointing at the
    // temporary node.
    Displays().outputBGPic = d->bgpic;
    d->output.outputBitmap = d->output.outputMask = d->output.outputAlpha = nullptr;
    d->output.outputIsVideoBitmap = 0;
    d->output.outputType = kOutputDisplay;
    d->output.doubleBuffer = d->output.doubleBufferVideo = false;
    d->output.hwDoubleBuffer = 0;
    PublishBackBuffer(d);
    return ERR_NONE;
}

ErrorCode ResizeFrontBuffer(DisplayRecord* d, int32_t w, int32_t h, int32_t noPresent) {
    // There is no front buffer to replace in these states, or it is not in use, so this counts as
    // success.
    if (d->output.hwDoubleBuffer || d->output.doubleBufferSuspended) return ERR_NONE;
    // Made before the old one is freed, so a failed allocation keeps the old front buffer. The new
    // one is black until the next UpdateFrontBuffer.
    gfx::BitmapHandle* front = BlackBitmap(w, h);
    if (!front) return ERR_MEM;
    gfx::FreeColorBitmap(d->output.frontBuffer);
    d->output.frontBuffer = front;
    if (!noPresent) display::UpdateDisplayRect(front, 0, 0, d, 0, 0, w, h, PictureSizeBuffers() ? 1 : 0);
    return ERR_NONE;
}

ErrorCode AdapterBeginDoubleBuffer(DisplayRecord* d) {
    const DisplayAdapter* a = ActiveAdapter();
    // A missing adapter, function or window counts as success, so callers that need real hardware
    // support must check for it first, as BeginDoubleBuffer does.
    if (!a || !a->BeginDoubleBuffer || !d->win.window) return ERR_NONE;
    return ErrorFromWord(a->BeginDoubleBuffer(d->win.window, 0));
}

ErrorCode AdapterEndDoubleBuffer(DisplayRecord* d) {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a || !a->EndDoubleBuffer || !d->win.window) return ERR_NONE;
    return ErrorFromWord(a->EndDoubleBuffer(d->win.window, 0));
}

ErrorCode AdapterFlip(DisplayRecord* d, bool sync) {
    const DisplayAdapter* a = ActiveAdapter();
    if (!a || !a->Flip || !d->win.window) return ERR_NONE;
    // The sync wish is the value of the first entry; the {0, 0} entry closes the list.
    const gfx::AdapterTag tags[] = {{1, sync ? 1u : 0u}, {0, 0}};
    return ErrorFromWord(a->Flip(d->win.window, tags));
}

void UpdateFrontBuffer(DisplayRecord* d) {
    if (AutoScaled(d) && !PictureSizeBuffers()) {
        // A scale that fails leaves the last frame on the front; the flip goes on.
        if (d->output.backBuffer && d->output.frontBuffer)
            (void)gfx::ScaleImage({.bitmap = d->output.backBuffer, .destination = d->output.frontBuffer,
                                   .width = d->output.backBuffer->width, .height = d->output.backBuffer->height,
                                   .newWidth = d->output.frontBuffer->width, .newHeight = d->output.frontBuffer->height,
                                   .smooth = static_cast<uint32_t>(d->scale.smoothScale)});
    } else {
        // Also used for a scaled display with picture-size buffers, since both buffers then have
        // the same size.
        CopyChangedRects(d);
    }
}

void PresentFrontBuffer(DisplayRecord* d) {
    CopyBackBuffer(d, 0);
    // Emptied only after showing, which reads the entries. Left in place, they would be taken for
    // corners in the next frame although they hold sizes.
    d->refreshList.count = 0;
}

}  // namespace tb::display
