#include "scene/target/work_bitmaps.h"

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "scene/pictures/bgpic.h"

namespace tb::layers {

ErrorCode SetupDisplayWorkBitmaps(display::DisplayRecord* d, image::BGPicNode* bg) {
    gfx::FreeColorBitmap(d->screenBitmap);
    gfx::FreeColorBitmap(d->composeBitmap);
    d->screenBitmap = d->composeBitmap = nullptr;
    if (!bg) return ERR_NONE;
    const int32_t w = bg->shownWidth, h = bg->shownHeight;
    // Both are put on the window as they are: memory the window system reads
    // without a copy.
    d->screenBitmap = gfx::AllocColorBitmap(w, h, gfx::kAllocPresentable, nullptr);
    d->composeBitmap = d->screenBitmap ? gfx::AllocColorBitmap(w, h, gfx::kAllocPresentable, nullptr) : nullptr;
    if (!d->screenBitmap || !d->composeBitmap) {
        gfx::FreeColorBitmap(d->screenBitmap);
        d->screenBitmap = nullptr;
        return ERR_BITMAP;
    }
    // Fresh frame buffers are zero: a zero picture needs no copy.
    if (bg->shown.bitmap && !gfx::BitmapsBothZero(bg->shown.bitmap, d->screenBitmap)) {
        gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, w, h);
        if (d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight)
            gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->composeBitmap, 0, 0, w, h);
    }
    return ERR_NONE;
}

}  // namespace tb::layers
