/*
 * Picks a bitmap by mode and passes it to the image writer with the caller's format settings. Each
 * branch fills in the same results, a bitmap, its size and whether it must be freed, so the steps
 * after them need not know where the pixels came from.
 */
#include "scene/put/snapshot.h"

#include "gfx/bitmap.h"
#include "scene/codecs/image_save.h"
#include "scene/pictures/bgpic.h"
#include "scene/present/screen.h"
#include "scene/put/graphics_state.h"
#include "scene/records/display.h"

namespace tb::output {

namespace {

// A bitmap the snapshot made and frees, or one it only borrows.
struct SnapshotBitmap {
    gfx::BitmapHandle* bitmap = nullptr;
    bool owned = false;
    ~SnapshotBitmap() {
        if (owned) gfx::FreeColorBitmap(bitmap);
    }
};

}  // namespace

ErrorCode SaveDisplaySnapshot(const SnapshotRequest& request) {
    const int32_t mode = request.mode;
    if (mode != SNAPWINDOW && mode != SNAPDISPLAY && mode != SNAPDESKTOP) return ERR_WRONGUSAGE;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_CLOSEDDISPLAY;
    // Declared before the branches so that its destructor runs on each later return, also when the
    // writer fails.
    SnapshotBitmap snap;
    int32_t width = 0, height = 0;
    if (mode == SNAPDISPLAY) {
        // A hardware double buffer lives in the adapter, out of reach.
        if (d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer) return ERR_WRONGUSAGE;
        image::BGPicNode* bg = d->bgpic;
        if (!bg) return ERR_WRONGUSAGE;
        width = bg->ownWidth;
        height = bg->ownHeight;
        // Without double buffering the picture is rendered, and allocated tells whether that made
        // a new bitmap. Otherwise the display's own back buffer is borrowed, so owned stays false.
        if (!d->output.doubleBuffer && !d->output.doubleBufferSuspended) {
            int32_t allocated = 0;
            if (ErrorCode err = display::RenderBGPicArea(bg, 0, 0, width, height, &snap.bitmap, &allocated))
                return err;
            snap.owned = allocated != 0;
        } else {
            snap.bitmap = d->output.backBuffer;
        }
    } else {
        int32_t x = 0, y = 0;
        if (mode == SNAPDESKTOP) {
            if (ErrorCode err = display::GetDisplayMonitorGeometry(d, &x, &y, &width, &height)) return err;
        } else {
            if (d->state != display::DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
            x = d->win.x;
            y = d->win.y;
            // The frame is part of the grab: width 640 with borderWidth 16 gives 656.
            width = d->width + d->win.borderWidth;
            height = d->height + d->win.borderHeight;
        }
        if (ErrorCode err = display::GrabDisplayPixels(d, x, y, width, height, 0, 0, &snap.bitmap)) return err;
        snap.owned = true;
    }
    // Also catches a back buffer that is null, which no error code has reported.
    if (!snap.bitmap) return ERR_BITMAP;
    return image::SaveBitmapImage({.format = request.format, .bitmap = snap.bitmap, .width = width,
                                   .height = height, .fileName = request.file, .quality = request.quality,
                                   .colours = request.colours, .dither = request.dither});
}

}  // namespace tb::output
