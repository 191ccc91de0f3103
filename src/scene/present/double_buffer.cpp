#include "scene/present/double_buffer.h"

#include <algorithm>
#include <cstdlib>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/records/output_state.h"
#include "scene/compose/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "kernel/error_codes.h"
#include "scene/compose/dirty_rects.h"
#include "scene/layers/layer.h"
#include "platform/window_backend.h"

namespace tb::display {

namespace {

constexpr int32_t kDoubleBufferRects = 1024;
// Display flag: the presentation always shows the whole picture.
constexpr uint32_t kFlagWholePresent = 0x400000;

bool AutoScaled(const DisplayRecord* d) { return d->autoScale && d->scaleWidth && d->scaleHeight && IsScaled(d); }

void PublishBackBuffer(const DisplayRecord* d) {
    gfx::OutputTargetInfo info;
    info.outputBitmap = d->outputBitmap;
    info.doubleBuffered = d->doubleBuffer != 0;
    info.selModeCombo = display::CurrentSelectionMode() == display::SELMODE_COMBO;
    info.outputType = d->outputType;
    gfx::SetOutputTargetInfo(info);
}

gfx::BitmapHandle* BlackBitmap(int32_t w, int32_t h) {
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, gfx::kAllocPresentable, nullptr);
    if (bm) gfx::FillBitmapRect(bm, 0, 0, w, h, 0);
    return bm;
}

void FreeBuffers(DisplayRecord* d) {
    gfx::FreeColorBitmap(d->frontBuffer);
    gfx::FreeColorBitmap(d->backBuffer);
    d->frontBuffer = d->backBuffer = nullptr;
}

ErrorCode RefusedByOutput(const DisplayRecord* d) {
    switch (d->outputType) {
    case kOutputBGPic: return ERR_SELECTBG;
    case kOutputBrush:
        if (d->doubleBuffer) return ERR_ENDDOUBLEBUFFER;
        if (d->selectionBGPic && d->selectionBGPic->selectionType == kernel::OBJ_ANIM) return ERR_SELECTANIM;
        return ERR_SELECTBRUSH;
    case kOutputMask: return ERR_SELECTMASK;
    case kOutputAlpha: return ERR_SELECTALPHACHANNEL;
    default: return ERR_NONE;
    }
}

}  // namespace

bool PictureSizeBuffers() { return (WindowBackendNow().Caps() & platform::kBackendPictureSizeBuffers) != 0; }

ErrorCode BeginDoubleBuffer(DisplayRecord* d, int32_t hardware) {
    if (ErrorCode err = RefusedByOutput(d)) return err;
    image::BGPicNode* bg = Displays().outputBGPic ? Displays().outputBGPic : d->bgpic;
    if (!bg) return ERR_WRONGUSAGE;
    if (d->layersOn || layers::CountLayers(bg) > 0) return ERR_LAYERSOFF;
    if (d->refreshHold) return ERR_BEGINREFRESH;
    if (bg->onScreenSprites) return ERR_NOSPRITES;
    if (bg->shown.mask || bg->shown.alpha) return ERR_DBTRANSWIN;
    const DisplayServices& svc = Displays().services;
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(d)) return ERR_VIDATTACHED;
    // Window back-ends have no double-buffer entries, so hardware double
    // buffering asked for is done in software.
    const int32_t width = bg->shownWidth, height = bg->shownHeight;
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;

    FreeBuffers(d);
    const bool scaledFront = AutoScaled(d) && !PictureSizeBuffers();
    d->frontBuffer = scaledFront ? BlackBitmap(d->scaleWidth, d->scaleHeight) : BlackBitmap(width, height);
    d->backBuffer = BlackBitmap(width, height);
    if (!d->frontBuffer || !d->backBuffer) {
        FreeBuffers(d);
        return ERR_BITMAP;
    }
    d->doubleBufferVideo = hardware && gfx::AdapterHasVideoBitmaps(8) ? 1 : 0;

    if (!d->doubleBufferBGPic) {
        d->doubleBufferBGPic = image::NewTemporaryBGPicNode();
        if (!d->doubleBufferBGPic) {
            FreeBuffers(d);
            return ERR_MEM;
        }
    }
    auto* rects = static_cast<DirtyRect*>(std::calloc(kDoubleBufferRects, sizeof(DirtyRect)));
    if (!rects) {
        FreeBuffers(d);
        return ERR_MEM;
    }
    std::free(d->refreshList.rects);
    d->refreshList.rects = rects;
    d->refreshList.capacity = kDoubleBufferRects;
    d->refreshList.count = 0;

    image::InitBGPicNode(d->doubleBufferBGPic, kOutputBrush, 0, 0, nullptr, nullptr, nullptr, nullptr, width, height,
                         1);
    Displays().outputBGPic = d->doubleBufferBGPic;
    d->outputType = kOutputBrush;
    d->doubleBuffer = 1;
    d->hwDoubleBuffer = 0;
    d->outputBitmap = d->backBuffer;
    d->outputMask = d->outputAlpha = nullptr;
    PublishBackBuffer(d);
    return ERR_NONE;
}

namespace {

// Copies the changed part of the back buffer into the front buffer; the
// refresh list entries become {x, y, width, height} clipped to the picture.
void CopyChangedRects(DisplayRecord* d) {
    gfx::BitmapHandle* back = d->backBuffer;
    gfx::BitmapHandle* front = d->frontBuffer;
    if (!back || !front) return;
    const image::BGPicNode* bg = d->doubleBufferBGPic;
    const int32_t pw = std::min(bg ? bg->shownWidth : back->width, std::min(back->width, front->width));
    const int32_t ph = std::min(bg ? bg->shownHeight : back->height, std::min(back->height, front->height));
    RefreshList& list = d->refreshList;
    if (layers::IsRefreshListFull(&list)) {
        gfx::BlitBitmap(back, 0, 0, front, 0, 0, pw, ph);
        return;
    }
    layers::MergeDirtyRects(&list);
    for (int32_t i = 0; i < list.count; ++i) {
        DirtyRect& r = list.rects[i];
        if (r.x1 == layers::kMergedAway) continue;
        int32_t x = r.x1, y = r.y1, w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        layers::ClipRectToBounds(pw, ph, &x, &y, &w, &h);
        if (w < 1 || h < 1) {
            r.x1 = layers::kMergedAway;
            continue;
        }
        r = {x, y, w, h};
        gfx::BlitBitmap(back, x, y, front, x, y, w, h);
    }
}

}  // namespace

void CopyBackBuffer(DisplayRecord* d, uint32_t flags) {
    (void)flags;
    if (d->hwDoubleBuffer || !d->frontBuffer) return;
    const bool scaled = AutoScaled(d);
    const image::BGPicNode* dbg = d->doubleBufferBGPic;
    const image::BGPicNode* bg = d->bgpic;
    int32_t areaW = dbg ? dbg->shownWidth : d->frontBuffer->width;
    int32_t areaH = dbg ? dbg->shownHeight : d->frontBuffer->height;
    if (bg) {
        areaW = std::min(areaW, bg->shownWidth);
        areaH = std::min(areaH, bg->shownHeight);
    }
    const RefreshList& list = d->refreshList;
    const bool whole = (d->flags & kFlagWholePresent) || layers::IsRefreshListFull(&list) || scaled;
    if (!whole) {
        for (int32_t i = 0; i < list.count; ++i) {
            const DirtyRect& r = list.rects[i];
            if (r.x1 == layers::kMergedAway) continue;
            display::UpdateDisplayRect(d->frontBuffer, r.x1, r.y1, d, r.x1, r.y1, r.x2, r.y2, 0);
        }
        return;
    }
    if (scaled && PictureSizeBuffers() && d->backBuffer) {
        display::UpdateDisplayRect(d->backBuffer, 0, 0, d, 0, 0, d->backBuffer->width, d->backBuffer->height, 1);
        return;
    }
    if (scaled) {
        // The front buffer is shown as it is; a failed scale cannot happen
        // here (no scaling is asked for).
        (void)BltToDisplay(d, {.source = d->frontBuffer, .width = d->frontBuffer->width, .height = d->frontBuffer->height});
        return;
    }
    display::UpdateDisplayRect(d->frontBuffer, 0, 0, d, 0, 0, areaW, areaH, 0);
    if ((d->flags & kFlagWholePresent) && bg && d->screenBitmap) {
        if (bg->shownWidth > areaW)
            display::UpdateDisplayRect(d->screenBitmap, areaW, 0, d, areaW, 0, bg->shownWidth - areaW, bg->shownHeight, 0);
        if (bg->shownHeight > areaH)
            display::UpdateDisplayRect(d->screenBitmap, 0, areaH, d, 0, areaH, areaW, bg->shownHeight - areaH, 0);
    }
}

ErrorCode StopDoubleBuffer(DisplayRecord* d) {
    if (d->doubleBufferSuspended)
        if (ErrorCode err = EndDisplaySelection(d, 0)) return err;
    if (!d->doubleBuffer) return ERR_NODOUBLEBUFFER;
    if (d->backBuffer && d->bgpic) {
        const int32_t w = std::min(d->backBuffer->width, d->bgpic->shownWidth);
        const int32_t h = std::min(d->backBuffer->height, d->bgpic->shownHeight);
        if (d->screenBitmap) gfx::BlitBitmap(d->backBuffer, 0, 0, d->screenBitmap, 0, 0, w, h);
        if (AutoScaled(d) && d->composeBitmap && d->composeBitmap != d->screenBitmap)
            gfx::BlitBitmap(d->backBuffer, 0, 0, d->composeBitmap, 0, 0, w, h);
    }
    FreeBuffers(d);
    Displays().outputBGPic = d->bgpic;
    d->outputBitmap = d->outputMask = d->outputAlpha = nullptr;
    d->outputIsVideoBitmap = 0;
    d->outputType = kOutputDisplay;
    d->doubleBuffer = d->doubleBufferVideo = d->hwDoubleBuffer = 0;
    PublishBackBuffer(d);
    return ERR_NONE;
}

ErrorCode ResizeFrontBuffer(DisplayRecord* d, int32_t w, int32_t h, int32_t noPresent) {
    if (d->hwDoubleBuffer || d->doubleBufferSuspended) return ERR_NONE;
    gfx::BitmapHandle* front = BlackBitmap(w, h);
    if (!front) return ERR_MEM;
    gfx::FreeColorBitmap(d->frontBuffer);
    d->frontBuffer = front;
    if (!noPresent) display::UpdateDisplayRect(front, 0, 0, d, 0, 0, w, h, PictureSizeBuffers() ? 1 : 0);
    return ERR_NONE;
}

void UpdateFrontBuffer(DisplayRecord* d) {
    if (AutoScaled(d) && !PictureSizeBuffers()) {
        // A scale that fails leaves the last frame on the front; the flip goes on.
        if (d->backBuffer && d->frontBuffer)
            (void)gfx::ScaleImage({.bitmap = d->backBuffer, .destination = d->frontBuffer,
                                   .width = d->backBuffer->width, .height = d->backBuffer->height,
                                   .newWidth = d->frontBuffer->width, .newHeight = d->frontBuffer->height,
                                   .smooth = static_cast<uint32_t>(d->smoothScale)});
    } else {
        CopyChangedRects(d);
    }
}

void PresentFrontBuffer(DisplayRecord* d) {
    CopyBackBuffer(d, 0);
    d->refreshList.count = 0;
}

}  // namespace tb::display
