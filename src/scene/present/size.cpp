// Display size, auto scaling with kept proportions, moving, monitors and
// screen modes.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scene/present/double_buffer.h"
#include "scene/present/screen.h"
#include "gfx/coords.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/layers/shown_objects.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_output.h"
#include "scene/target/work_bitmaps.h"
#include "scene/layers/layer.h"
#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/display_link.h"
#include "scene/pictures/bgpic_hide.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

// Either kind of scaling counts only once both scale sizes are non-zero. A display with autoScale
// set but a scale size of 0 x 0 is handled as unscaled.
bool IsScaled(const DisplayRecord* d) {
    return (d->scale.autoScale || d->scale.layerScale) && d->scale.scaleWidth && d->scale.scaleHeight;
}

// Fits a bw x bh picture into W x H, trying the full width first and falling back to the full
// height. An 800 x 400 picture in 1000 x 601 becomes 1000 x 500 with margins 50 and 51; in 1000 x
// 400 the height would be 500, so it becomes 800 x 400 with 100 left and right.
void KeepProportions(DisplayRecord* d, int32_t bw, int32_t bh, int32_t W, int32_t H) {
    d->scale.scaleWidth = W;
    d->scale.scaleHeight = int32_t(double(bh) / double(bw) * W);
    if (d->scale.scaleHeight <= H) {
        d->scale.marginTop = (H - d->scale.scaleHeight) / 2;
        // The second margin is the remainder, not another half, so that margins and picture add up
        // to H exactly when the difference is odd.
        d->scale.marginBottom = H - d->scale.scaleHeight - d->scale.marginTop;
        d->scale.marginLeft = d->scale.marginRight = 0;
    } else {
        d->scale.scaleHeight = H;
        d->scale.scaleWidth = int32_t(double(bw) / double(bh) * H);
        d->scale.marginLeft = (W - d->scale.scaleWidth) / 2;
        d->scale.marginRight = W - d->scale.scaleWidth - d->scale.marginLeft;
        d->scale.marginTop = d->scale.marginBottom = 0;
    }
}

namespace {

bool Transparent(const DisplayRecord* d) {
    return d->bgpic && (d->bgpic->shown.mask || d->bgpic->shown.alpha);
}

// The factors go from shown picture size to scale size: a picture 800 wide on a scale width of
// 1600 gives 2.0. They are set to 1.0 first, so that an unscaled display or one without a usable
// picture ends up neutral.
void UpdateScaleFactors(DisplayRecord* d) {
    d->scale.scaleFactorX = d->scale.scaleFactorY = 1.0;
    if (!IsScaled(d) || !d->bgpic || d->bgpic->shownWidth < 1 || d->bgpic->shownHeight < 1) return;
    d->scale.scaleFactorX = double(d->scale.scaleWidth) / d->bgpic->shownWidth;
    d->scale.scaleFactorY = double(d->scale.scaleHeight) / d->bgpic->shownHeight;
}

}  // namespace

// Sets up the work bitmaps and the window's picture size for any display, then sizes a scaled one
// through ResizeDisplay as a window resize (byScript 0) without refresh. The 0, 0 position passed
// there is not used on that path.
ErrorCode SetupScalingAtCreate(DisplayRecord* d) {
    if (ErrorCode err = layers::SetupDisplayWorkBitmaps(d, d->bgpic)) return err;
    if (ErrorCode err = TellWindowPictureSize(d, d->bgpic)) return err;
    if (!d->scale.autoScale && !d->scale.layerScale) return ERR_NONE;
    // The area is the window's size: the scale size at creation, and what
    // kept proportions left it at when the set-up runs again at first open.
    int32_t w = d->scale.scaleWidth ? d->width : 0, h = d->scale.scaleHeight ? d->height : 0;
    if (d->flags & DISPF_FITSCALE) {
        MonitorRect m;
        if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
        d->win.x = m.x;
        d->win.y = m.y;
        d->win.xAuto = d->win.yAuto = 0;
        // The monitor has to hold the borders too, so they come off the client size: 1920 wide
        // with borders of 16 leaves 1904.
        w = m.width - d->win.borderWidth;
        h = m.height - d->win.borderHeight;
        d->scale.scaleWidth = w;
        d->scale.scaleHeight = h;
    }
    if (!w || !h) return ERR_NONE;
    return ResizeDisplay(d, 0, 0, w, h, 0, 1);
}

// Resolves x and y against the outer window size within the monitor, then adds the monitor's
// origin: a resolved x of 100 on a monitor at 1920 gives 2020. The display's width and height must
// already hold the new size, as ResizeDisplay arranges.
ErrorCode PlaceOnMonitor(DisplayRecord* d, int32_t x, int32_t y) {
    MonitorRect m;
    if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
    d->win.x = gfx::ResolveX(x, d->width + d->win.borderWidth, m.width, 0) + m.x;
    d->win.y = gfx::ResolveY(y, d->height + d->win.borderHeight, m.height, 0) + m.y;
    d->win.xAuto = d->win.yAuto = 0;
    return ERR_NONE;
}

namespace {

// Layers showing the display's picture keep what they show: they get a
// private copy before the picture changes size.
ErrorCode DetachPictureFromLayers(image::BGPicNode* bg) {
    const ObjectID own{bg->header.id, bg->header.handle};
    void* clone = nullptr;
    if (ErrorCode err = image::DetachObjectFromLayers(layers::LAYER_BGPICPART, &own,
            [](void* source, ObjectID* copyId) {
                return image::CloneBGPic(static_cast<image::BGPicNode*>(source), copyId);
            },
            bg, &clone))
        return err;
    if (clone) image::HideBGPic(static_cast<image::BGPicNode*>(clone));
    return ERR_NONE;
}

// Frees the planes of `set` that neither `a` nor `b` holds.
void FreeUnshared(const image::PlaneSet& set, const image::PlaneSet& a, const image::PlaneSet& b) {
    // Each plane is compared by itself, since two sets can share one plane and differ in another.
    if (set.bitmap != a.bitmap && set.bitmap != b.bitmap) gfx::FreeColorBitmap(set.bitmap);
    if (set.mask != a.mask && set.mask != b.mask) gfx::FreeMask(set.mask);
    if (set.alpha != a.alpha && set.alpha != b.alpha) gfx::FreeAlphaChannel(set.alpha);
}

void ResetClipState(DisplayRecord* d, int32_t width) {
    // While output is redirected, the saved clip state is the one reset and the active one is left
    // alone. The last word is the highest column: width 640 stores 639.
    uintptr_t* clip = d->output.redirectDepth ? d->output.savedClipState : d->clipState;
    clip[0] = clip[1] = clip[2] = 0;
    clip[3] = uintptr_t(intptr_t(width - 1));
}

// A layer-scaled display resized by the script: the picture is made again at
// w x h from its as-loaded planes, and the layers follow.
ErrorCode ResizeLayerScaledPicture(DisplayRecord* d, int32_t w, int32_t h, int32_t smooth,
                                   int32_t noRefresh) {
    image::BGPicNode* bg = d->bgpic;
    if (bg && (w != bg->ownWidth || h != bg->ownHeight)) {
        image::PlaneSet scaled;
        // Scaling starts from the loaded planes, so repeated resizes don't add up their losses.
        // The result goes into a local set, and a failure here leaves the picture's planes as they
        // were.
        if (ErrorCode err = image::ScaleBGPicPlanes(bg->kind, bg->loaded, bg->image, bg->loadedWidth,
                                                   bg->loadedHeight, &bg->fill, w, h, smooth, &scaled))
            return err;
        // Must be decided before own is replaced below. A shown set that is neither the own nor
        // the loaded picture stays in place.
        const bool shownFollows = (bg->shown.bitmap == bg->own.bitmap || bg->shown.bitmap == bg->loaded.bitmap);
        const image::PlaneSet oldOwn = bg->own, oldShown = bg->shown;
        bg->own = scaled;
        bg->ownWidth = w;
        bg->ownHeight = h;
        if (shownFollows) {
            bg->shown = scaled;
            bg->shownWidth = w;
            bg->shownHeight = h;
        }
        // Freed only after the new sets are in place, because the comparison is with what the
        // picture holds now. Loaded planes are kept as the source of the next resize.
        FreeUnshared(oldOwn, bg->own, bg->loaded);
        // When the old shown and own sets had the same bitmap, the line above has dealt with them,
        // and a second pass would free it twice. If shown was not replaced, it equals oldShown and
        // nothing is freed.
        if (oldShown.bitmap != oldOwn.bitmap) FreeUnshared(oldShown, bg->shown, bg->loaded);
    }
    // The scale size stays and the picture changes, so the factors are worked out anew: scale
    // width 1600 with a picture now 400 wide gives 4.0.
    d->scale.scaleFactorX = double(d->scale.scaleWidth) / w;
    d->scale.scaleFactorY = double(d->scale.scaleHeight) / h;
    if (bg)
        if (ErrorCode err = layers::RescaleBGPicLayers(d, bg)) return err;
    if (!noRefresh)
        if (ErrorCode err = RefreshDisplay(d, 128)) return err;
    ResetClipState(d, w);
    return ERR_NONE;
}

}  // namespace

// Takes the smoothing from the display's own setting and leaves the size message on.
ErrorCode ResizeDisplay(DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t byScript, int32_t noRefresh) {
    return ResizeDisplay(d, x, y, w, h, byScript, d->scale.smoothScale, noRefresh, 0);
}

// With byScript 0, w x h is the window's new size and the scale size follows it. Otherwise the
// script asked: a scaled display keeps its window and gets a new picture size, an unscaled one
// changes its window and moves to x, y. Next the picture is fitted by layer scaling, by auto
// scaling or by being made again, then the window is refreshed. An error returns at once and does
// not undo earlier steps.
ErrorCode ResizeDisplay(DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t byScript, int32_t smooth, int32_t noRefresh, int32_t noSizeMessage) {
    const int32_t oldWidth = d->width, oldHeight = d->height;
    image::BGPicNode* bg = d->bgpic;
    // Compares with the size captured on entry, so a resize that leaves width and height alone
    // sends no size message.
    auto announce = [&] {
        // Videos drawn straight onto the display follow its scale.
        if (const auto scaleVideos = layers::GetVideoHooks().scaleVideos) scaleVideos(d, !noRefresh);
        if (!noSizeMessage && (d->width != oldWidth || d->height != oldHeight)) AnnounceDisplaySize(d);
    };
    // Has to precede every path below, since each may change the picture the layers still show.
    if (bg)
        if (ErrorCode err = DetachPictureFromLayers(bg)) return err;
    if (d->scale.layerScale && IsScaled(d) && byScript) {
        if (ErrorCode err = ResizeLayerScaledPicture(d, w, h, smooth, noRefresh)) return err;
        announce();
        return ERR_NONE;
    }
    const bool transparent = Transparent(d);
    const bool autoScaled = d->scale.autoScale && IsScaled(d);
    if (!byScript) {
        d->width = w;
        d->height = h;
        if (d->scale.autoScale || d->scale.layerScale) {
            // Proportions are measured on the picture's own size. Without a picture, or with a
            // mask or alpha channel, the scale size is simply the whole window and the margins are
            // cleared.
            if ((d->flags & DISPF_KEEPPROPORTIONS) && !transparent && bg) {
                KeepProportions(d, bg->ownWidth, bg->ownHeight, w, h);
            } else {
                d->scale.marginLeft = d->scale.marginTop = d->scale.marginRight = d->scale.marginBottom = 0;
                d->scale.scaleWidth = w;
                d->scale.scaleHeight = h;
            }
        }
    } else if (!autoScaled) {
        d->width = w;
        d->height = h;
        if (ErrorCode err = PlaceOnMonitor(d, x, y)) return err;
    }
    // A transparent display is left out here because its window is closed and made again further
    // down.
    if (!transparent && !noRefresh && d->state != DISPSTATE_CLOSED)
        if (ErrorCode err = ApplyWindowGeometry(d, (!byScript || autoScaled) ? 1 : 0)) return err;

    // The picture.
    const bool layerPath = d->scale.layerScale && IsScaled(d) && !byScript;
    // Tested after the scale size was written above, so a display whose scale size was still 0
    // already counts as scaled on its first non-zero resize.
    const bool autoByWindow = d->scale.autoScale && IsScaled(d) && !byScript;
    if (layerPath) {
        if (bg) {
            // At its own size the picture needs no scaling, so the factors return to 1.0 and
            // earlier scaling is undone.
            if (bg->ownWidth == d->scale.scaleWidth && bg->ownHeight == d->scale.scaleHeight) {
                d->scale.scaleFactorX = d->scale.scaleFactorY = 1.0;
                if (ErrorCode err = layers::ResetBGPicScaling(d, bg, 1)) return err;
            } else if (ErrorCode err = ScaleBGPicToDisplay(d, bg, 1)) {
                return err;
            }
            if (ErrorCode err = TellWindowPictureSize(d, bg)) return err;
        }
    } else if (autoByWindow) {
        gfx::FreeMask(d->win.windowMask);
        gfx::FreeAlphaChannel(d->win.windowAlpha);
        // Cleared at once, because the steps below can return early or make no new planes, and the
        // display must not keep pointers to freed ones.
        d->win.windowMask = d->win.windowAlpha = nullptr;
        UpdateScaleFactors(d);
        if (d->output.doubleBuffer && !PictureSizeBuffers())
            if (ErrorCode err = ResizeFrontBuffer(d, d->scale.scaleWidth, d->scale.scaleHeight, 1)) return err;
        // Only the mask and alpha channel are wanted, to shape the window at its scaled size. The
        // scaled bitmap is a by-product and is freed right after. With both factors at 1.0 no
        // window planes are made.
        if (bg && (d->scale.scaleFactorX != 1.0 || d->scale.scaleFactorY != 1.0) && (bg->shown.mask || bg->shown.alpha)) {
            gfx::BitmapHandle* bitmap = nullptr;
            if (ErrorCode err = gfx::ScaleImage({.bitmap = bg->shown.bitmap, .mask = bg->shown.mask,
                                                 .alpha = bg->shown.alpha, .width = bg->shownWidth,
                                                 .height = bg->shownHeight, .newWidth = d->scale.scaleWidth,
                                                 .newHeight = d->scale.scaleHeight, .smooth = uint32_t(smooth),
                                                 .outBitmap = &bitmap, .outMask = &d->win.windowMask,
                                                 .outAlpha = &d->win.windowAlpha}))
                return err;
            gfx::FreeColorBitmap(bitmap);
        }
    } else if (bg) {
        // Reached by unscaled displays and by script resizes of auto-scaled ones. For the latter
        // the scale size stays: scale width 1000 with a shown width now 500 gives a factor of 2.0.
        if (ErrorCode err = image::ResizeBGPic(bg, w, h, smooth)) return err;
        if (d->scale.autoScale) UpdateScaleFactors(d);
    }
    // True for just the branch above that made the picture again: the work bitmaps and the
    // window's picture size are renewed after the picture has its new size.
    if (!layerPath && !autoByWindow && bg) {
        if (ErrorCode err = layers::SetupDisplayWorkBitmaps(d, bg)) return err;
        if (ErrorCode err = TellWindowPictureSize(d, bg)) return err;
        if (!d->output.doubleBuffer) {
            gfx::BitmapHandle* composed = GetComposedBGPicBitmap(d, bg);
            if (d->scale.autoScale && composed == d->screenBitmap && d->composeBitmap)
                layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight,
                                   layers::REDRAW_SCREENBACKGROUND);
        }
    }
    if (!noRefresh && d->state != DISPSTATE_CLOSED) {
        if (transparent) {
            // A shaped window takes its new shape only when made again.
            const int32_t activated = d->win.activated;
            // The activation state is read before the window closes, so that the new window can be
            // given the same one.
            if (ErrorCode err = CloseDisplayWindow(d, 1 | 2)) return err;
            if (ErrorCode err = RealizeDisplayWindow(d, activated, 1)) return err;
        } else {
            RefreshDisplayBorders(d);
            if (bg && bg->shownWidth > 0 && bg->shownHeight > 0) {
                // Picks what to present: the front buffer when double buffering has one, else the
                // compose bitmap, redrawn first, else the shown picture itself.
                gfx::BitmapHandle* picture = d->composeBitmap ? d->composeBitmap : bg->shown.bitmap;
                if (!d->output.doubleBuffer && d->composeBitmap)
                    layers::RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight, 0);
                else if (d->output.doubleBuffer && d->output.frontBuffer)
                    picture = d->output.frontBuffer;
                // The last step: the new size stands whatever presenting answers.
                if (picture) (void)PresentWholePicture(d, picture, bg->shownWidth, bg->shownHeight, 201);
            }
        }
        // A window resize of a scaled display skips this and keeps its clip state.
        if (byScript || (!d->scale.autoScale && !d->scale.layerScale)) ResetClipState(d, d->width);
    }
    announce();
    return ERR_NONE;
}

}  // namespace tb::display
