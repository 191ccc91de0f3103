/*
 * Brings pixels to a display's window and tells the display's hooks about them. A blit asks the
 * back-end in use for its caps, scales the source into a cached bitmap where the back-end cannot
 * or where hooks need the result, presents it, and then hands the picture to the hooks. The scale
 * cache is shared by the displays and lasts until a blit needs another size or FreeScaleCache is
 * called. A direct blit ends after presenting, with no scaling and no hooks.
 */
#include "scene/window/window_blit.h"

#include "gfx/bitmap_lock.h"
#include "gfx/raster/geometry.h"
#include "platform/window_backend.h"
#include "scene/window/display_adapter.h"
#include "scene/records/display.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

// The marks are cleared first and the walk ends when no unmarked hook is left. With a hookTarget
// set, only that hook is called. Hooks with a nonzero interfaceKind or no callback are marked and
// passed over.
void NotifyDisplayHooks(DisplayRecord* d, uint32_t message, const void* data) {
    if (!d->callbacks.hooks) return;
    for (DisplayHook* h = d->callbacks.hooks; h; h = h->next) h->visited = 0;
    // Restarting from the head after every call keeps the walk right when a
    // callback adds or removes hooks.
    for (;;) {
        DisplayHook* h = d->callbacks.hooks;
        while (h && (h->visited || (d->callbacks.hookTarget && h != d->callbacks.hookTarget))) h = h->next;
        if (!h) return;
        // Set before the call because the callback may remove its own hook; h is not touched again
        // afterwards.
        h->visited = 1;
        if (!h->interfaceKind && h->callback) h->callback(h, message, data, h->userData);
    }
}

void FreeScaleCache() {
    auto& cache = Displays().scaleCache;
    gfx::FreeColorBitmap(cache.bitmap);
    // Pointer and sizes are reset together, so the check in BltToDisplay finds no match and
    // allocates again.
    cache.bitmap = nullptr;
    cache.width = cache.height = 0;
}

ErrorCode BltToDisplay(DisplayRecord* d, const BltRequest& request) {
    gfx::BitmapHandle* const source = request.source;
    const int32_t sx = request.sx, sy = request.sy, dx = request.dx, dy = request.dy;
    const int32_t width = request.width, height = request.height;
    const int32_t scaledWidth = request.scaledWidth, scaledHeight = request.scaledHeight;
    uint32_t flags = request.flags;
    gfx::BitmapHandle* const blitMask = request.blitMask;
    gfx::BitmapHandle* const blitAlpha = request.blitAlpha;
    const platform::WindowBackend& backend = WindowBackendNow();
    const uint32_t caps = backend.Caps();
    const bool hooksWanted = d->callbacks.hooks && !(flags & kBltNoHooks);
    if (flags & kBltDirect) {
        // Straight to the window system's presentation (never to an adapter).
        if ((caps & platform::kBackendDirectPresents) && backend.Present) {
            platform::PresentRequest r;
            r.source = source;
            r.sx = sx;
            r.sy = sy;
            r.dx = dx;
            r.dy = dy;
            r.width = width;
            r.height = height;
            backend.Present(d->win.window, uint32_t(d->state), r);
        }
        return ERR_NONE;
    }
    const bool adapterScales = (caps & platform::kBackendScalesPresents) != 0;
    // What the window receives, and what the hooks are told.
    gfx::BitmapHandle* winSource = source;
    int32_t wsx = sx, wsy = sy, wdx = dx, wdy = dy, ww = width, wh = height, wsw = scaledWidth, wsh = scaledHeight;
    gfx::BitmapHandle* hookSource = source;
    int32_t hsx = sx, hsy = sy, hdx = dx, hdy = dy, hw = width, hh = height;
    if (scaledWidth && scaledHeight) {
        // Scaling is left to the back-end only if no hook wants the pixels: hooks are shown the
        // scaled picture, so for them it is made here even when the adapter scales too. A closed
        // display gets no scaled copy either, again unless hooks want it.
        const bool passOn = !hooksWanted && (adapterScales || d->state == DISPSTATE_CLOSED);
        if (!passOn) {
            auto& cache = Displays().scaleCache;
            // Repeated frames of one scaled size reuse the bitmap; two displays scaled to
            // different sizes in turn make it anew each time.
            if (!cache.bitmap || cache.width != scaledWidth || cache.height != scaledHeight) {
                FreeScaleCache();
                cache.bitmap = gfx::AllocColorBitmap(scaledWidth, scaledHeight, gfx::kAllocPresentable, nullptr);
                // Reported rather than dropping the frame without a word.
                if (!cache.bitmap) return ERR_BITMAP;
                cache.width = scaledWidth;
                cache.height = scaledHeight;
            }
            gfx::BitmapHandle* out = cache.bitmap;
            if (ErrorCode err = gfx::ScaleImage({.bitmap = source, .x = sx, .y = sy, .destination = cache.bitmap,
                                           .width = width, .height = height, .newWidth = scaledWidth,
                                           .newHeight = scaledHeight, .smooth = d->scale.smoothScale ? 1u : 0u,
                                           .outBitmap = &out}))
                return err;
            flags |= kBltScaledHere;
            hookSource = cache.bitmap;
            hsx = hsy = hdx = hdy = 0;
            hw = scaledWidth;
            hh = scaledHeight;
            // Take 320 by 200 scaled to 640 by 400. A back-end that cannot scale gets the cached
            // 640 by 400 bitmap at 0, 0 with scaled sizes of 0; one that can still gets the 320 by
            // 200 source and the scaled size, with scaledAlready set.
            if (!adapterScales) {
                winSource = cache.bitmap;
                wsx = wsy = wdx = wdy = 0;
                ww = scaledWidth;
                wh = scaledHeight;
                wsw = wsh = 0;
            }
        }
    }
    if (backend.Present) {
        platform::PresentRequest r;
        r.source = winSource;
        r.sx = wsx;
        r.sy = wsy;
        r.dx = wdx;
        r.dy = wdy;
        r.width = ww;
        r.height = wh;
        r.scaledWidth = wsw;
        r.scaledHeight = wsh;
        r.smooth = d->scale.smoothScale != 0;
        r.scaledAlready = (flags & kBltScaledHere) != 0;
        r.mask = blitMask;
        r.alpha = blitAlpha;
        // Video frames themselves are not cut out of the window.
        r.keepVideoAreas = (flags & kBltNoOverlayMask) != 0;
        backend.Present(d->win.window, uint32_t(d->state), r);
    }
    if (hooksWanted && hookSource) {
        // The rectangles of videos drawn straight onto the window, which
        // the hooks leave alone.
        gfx::BitmapHandle* overlay = nullptr;
        gfx::BitmapLock overlayLock;
        if (!(flags & kBltNoOverlayMask) && layers::GetVideoHooks().videoOverlayMask)
            overlay = layers::GetVideoHooks().videoOverlayMask(hookSource, d);
        // A mask that cannot be locked is dropped and the hooks run without one. Otherwise the
        // lock is held until after the callbacks, as info points into the mask's pixels.
        if (overlay && !overlayLock.Lock(overlay, gfx::kLockRead)) {
            gfx::FreeMask(overlay);
            overlay = nullptr;
        }
        HookBlitInfo info;
        if (overlay) {
            info.overlayMask = overlayLock.pixels();
            info.overlayMaskBytesPerRow = overlayLock.rowLength();
        }
        info.sourceWidth = hookSource->width;
        info.sourceHeight = hookSource->height;
        info.sx = hsx;
        info.sy = hsy;
        info.dx = hdx;
        info.dy = hdy;
        info.width = hw;
        info.height = hh;
        // The kind says what info.pixels holds: 3 and 2 pass the bitmap's store as it is, without
        // a lock and without setting rowLength or pixelFormat, while 1 passes locked pixels with
        // both filled in.
        if (caps & platform::kBackendKeepsStores) {
            info.pixels = hookSource->store;
            info.kind = 3;
            NotifyDisplayHooks(d, kMsgBlit, &info);
        } else if (hookSource->video && hookSource->owner == gfx::StoreOwner::AdapterVideo) {
            info.pixels = hookSource->store;
            info.kind = 2;
            NotifyDisplayHooks(d, kMsgBlit, &info);
        } else {
            // The pixels are valid only while this lock lives, so a callback may not keep
            // info.pixels. If the lock fails, the hooks are not called for this blit.
            gfx::BitmapLock lock(hookSource, gfx::kLockRead);
            if (lock) {
                const gfx::LockInfo& li = lock.info();
                info.pixels = li.pixels;
                info.kind = 1;
                info.sourceWidth = li.width;
                info.sourceHeight = li.height;
                info.rowLength = int32_t(li.modulo);
                info.pixelFormat = li.format;
                NotifyDisplayHooks(d, kMsgBlit, &info);
            }
        }
        if (overlay) {
            overlayLock.Unlock();  // before the mask goes
            gfx::FreeMask(overlay);
        }
    }
    return ERR_NONE;
}

}  // namespace tb::display
