/*
 * Draws a source rectangle into a bitmap or onto the current display's output, and keeps screen
 * picture, composed picture, output planes and window in step. SafeBlt does this in a fixed order:
 * it finds a display record, clips, hands areas under sprites to the compositor, turns a clip
 * region's mask into a plane, picks the target, draws through mask, alpha or neither, and presents
 * last. PlainBltTarget tells a caller beforehand when none of the special steps apply. The current
 * display, a placeholder record and one growing work buffer are shared state, so calls must run
 * one at a time.
 */
#include "scene/compositor/safe_blt.h"

#include <new>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/kernels.h"
#include "gfx/pixel.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/clip_region_record.h"
#include "scene/target/output_target.h"
#include "scene/records/output_state.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/sprite_areas.h"
#include "scene/window/window_blit.h"
#include "kernel/errors.h"

namespace tb::display {

using namespace tb::gfx;
using gfx::RegionRect;

namespace {

using display::DisplayRecord;

// One per process: it stands in for the display that does not exist yet.
DisplayRecord* g_placeholder = nullptr;

// The general blit's work plane (EnsureBlitWorkPlane).
struct WorkPlane {
    uint8_t* data = nullptr;
    // Bytes last asked for when the buffer grew; it does not shrink until FreeBlitWorkPlane.
    size_t size = 0;
};
// One per process: the blits of every display run one at a time on the main thread.
WorkPlane g_workPlane;

bool IsScaled(const DisplayRecord* d) { return d->scale.autoScale && d->scale.scaleWidth && d->scale.scaleHeight; }

// The shown size of the picture drawing goes to; false (sizes untouched)
// without one.
bool OutputPictureSize(int32_t* width, int32_t* height) {
    const image::BGPicNode* pic = display::Displays().outputBGPic;
    if (!pic) return false;
    *width = pic->shownWidth;
    *height = pic->shownHeight;
    return true;
}

// The clip shape of one call: a plane over the shared work buffer that
// replaces the call's mask or alpha channel.
struct ClipShape {
    BitmapHandle* plane = nullptr;
    // The plane is one of two kinds, so its kind selects the matching free function. This also
    // cleans up after a BuildClipShape that failed with the plane already made.
    ~ClipShape() {
        if (!plane) return;
        if (plane->kind == kAlphaChannel)
            FreeAlphaChannel(plane);
        else
            FreeMask(plane);
    }
};

// One call's rectangle and planes, clipped by a region.
struct ClipShapeRequest {
    // Must not be null and must have a mask; SafeBlt checks both before it asks for a shape.
    const ClipRegion* region = nullptr;
    BitmapHandle* src = nullptr;
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t w = 0, h = 0;
    int32_t srcW = 0;
    // The call's planes: with an alpha channel the shape is one too,
    // otherwise a mask (cut by this mask when there is one).
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
};

// The shape goes to shape->plane, to be used instead of the call's alpha
// channel (when it has one) or mask.
bool BuildClipShape(const ClipShapeRequest& req, ClipShape* shape) {
    // The shape is laid out in source coordinates: srcW wide and sy + h rows high, so the later
    // blits can read it with the same sx, sy as the source. For sy 10 and h 20 it has 30 rows, of
    // which the rectangle starts at row 10.
    const ClipRegion* region = req.region;
    BitmapHandle* const src = req.src;
    const int32_t sx = req.sx, sy = req.sy, h = req.h, srcW = req.srcW;
    BitmapHandle* const mask = req.mask;
    BitmapHandle* const alpha = req.alpha;
    const bool useAlpha = alpha != nullptr;
    // Added in 64 bits because sy + h may exceed the 32-bit range of the row count.
    const int64_t rows64 = static_cast<int64_t>(sy) + h;
    if (rows64 > INT32_MAX) return false;
    const auto rows = static_cast<int32_t>(rows64);
    uint8_t* data = nullptr;
    uint32_t bpr = 0;
    if (AdapterHasCaps(kAdapterOwnsBitmaps)) {
        // The adapter keeps its planes itself: a new plane of its own for
        // this call instead of the shared work buffer.
        shape->plane = useAlpha ? AllocAlphaChannel(srcW, rows, true, nullptr, 0)
                                : AllocMask(src, srcW, rows, true, nullptr, 0);
        if (!shape->plane) return false;
        data = reinterpret_cast<uint8_t*>(QueryBitmapAttr(shape->plane, useAlpha ? kAttrAlphaData : kAttrMaskData));
        bpr = static_cast<uint32_t>(
            QueryBitmapAttr(shape->plane, useAlpha ? kAttrAlphaBytesPerRow : kAttrMaskBytesPerRow));
        // The plane stays in shape here; the caller's ClipShape frees it.
        if (!data || !bpr) return false;
    } else {
        size_t rowBytes = 0;
        if (useAlpha) {
            rowBytes = AlphaRowBytes(static_cast<size_t>(srcW));
        } else {
            // The mask takes the source bitmap's own row length, which may differ from its width;
            // srcW serves only when the bitmap reports none.
            uintptr_t rowLength = QueryBitmapAttr(src, kAttrRowLength);
            if (!rowLength) rowLength = static_cast<uintptr_t>(srcW);
            rowBytes = MaskRowBytes(rowLength);
        }
        const auto rowCount = static_cast<size_t>(rows);
        // Dividing instead of multiplying finds a byte count that would wrap round and yield too
        // small a buffer.
        if (!rowBytes || rowCount > SIZE_MAX / rowBytes) return false;
        // The buffer is not cleared and may hold the shape of an earlier call, so only what
        // IntersectClipMask writes below has meaning.
        data = EnsureBlitWorkPlane(rowBytes * rowCount);
        if (!data) return false;
        bpr = static_cast<uint32_t>(rowBytes);
        shape->plane = useAlpha ? AllocAlphaChannel(srcW, rows, false, data, bpr)
                                : AllocMask(nullptr, srcW, rows, false, data, bpr);
        if (!shape->plane) return false;
    }

    ClipMaskBlock b{};
    b.clipMask = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(region->mask, kAttrMaskData));
    b.output = data;
    // With an alpha channel the mask is left out here, since the shape then replaces the alpha
    // channel.
    b.blitMask = !useAlpha && mask ? reinterpret_cast<const uint8_t*>(QueryBitmapAttr(mask, kAttrMaskData)) : nullptr;
    b.clipX = region->x;
    b.clipY = region->y;
    // The output position is the source corner, while the clip mask is placed against the
    // destination corner below: the region lies in destination coordinates, the shape in source
    // coordinates.
    b.outX = sx;
    b.outY = sy;
    b.dstX = req.dx;
    b.dstY = req.dy;
    b.w = req.w;
    b.h = h;
    b.alpha = useAlpha ? reinterpret_cast<const uint8_t*>(QueryBitmapAttr(alpha, kAttrAlphaData)) : nullptr;
    b.outBytesPerRowAlpha = bpr;
    b.outBytesPerRowMask = bpr;
    // A row length stored in the region wins; 0 there means that the mask itself is asked.
    b.clipMaskBytesPerRow = region->maskBytesPerRow
                                ? region->maskBytesPerRow
                                : static_cast<uint32_t>(QueryBitmapAttr(region->mask, kAttrMaskBytesPerRow));
    b.alphaBytesPerRow = useAlpha ? static_cast<uint32_t>(QueryBitmapAttr(alpha, kAttrAlphaBytesPerRow)) : 0;
    if (!b.clipMask || (useAlpha && !b.alpha)) return false;
    // The blit mask must have the work plane's row length to be read with it.
    if (b.blitMask && static_cast<uint32_t>(QueryBitmapAttr(mask, kAttrMaskBytesPerRow)) != bpr) return false;
    IntersectClipMask(&b);
    return true;
}

}  // namespace

// Phase 1 composes without sprites, 2 draws the sprites only, and any other value composes
// everything. The result goes to composeBitmap and is not presented, so the caller must do that.
void RedrawUnderSprites(DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h, int32_t phase) {
    if (!d || !d->bgpic) return;
    const uint32_t flags = phase == 1 ? layers::REDRAW_NOSPRITES : phase == 2 ? layers::REDRAW_SPRITESONLY : 0u;
    layers::RedrawRect(d, d->bgpic, d->composeBitmap, x, y, w, h, flags);
}

// The picture selected for output comes before the display's own, as drawing goes there while one
// is selected.
bool SpriteOverOutput(const DisplayRecord* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    const image::BGPicNode* pic = Displays().outputBGPic ? Displays().outputBGPic : d->bgpic;
    return SpritesOverlapRect(pic, x, y, w, h) != 0;
}

bool CreatePlaceholderDisplay() {
    if (g_placeholder) return true;
    g_placeholder = new (std::nothrow) DisplayRecord;
    if (!g_placeholder) return false;
    // Any type but kOutDisplay makes SafeBlt skip its window branches, as there is no window
    // behind this record.
    g_placeholder->output.outputType = kOutBrush;
    g_placeholder->win.x = g_placeholder->win.y = 0;
    g_placeholder->width = g_placeholder->height = 0;
    return true;
}

// Clearing the pointer allows a later CreatePlaceholderDisplay; until then SafeBlt without a
// display only reports an error.
void FreePlaceholderDisplay() {
    delete g_placeholder;
    g_placeholder = nullptr;
}

// Returns the screen bitmap only if an unmasked SafeBlt with these arguments would be a single
// copy into it followed by presenting. Null means that the caller has to go through SafeBlt. The
// tests mirror SafeBlt's branches, so a change there must be repeated here.
BitmapHandle* PlainBltTarget(uint32_t flags, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t dstW,
                             int32_t dstH, const ClipRegion* clipRegion) {
    DisplayRecord* d = display::Displays().currentDisplay;
    if (!d || clipRegion || (flags & (SBF_NOPRESENT | SBF_DESTONLY))) return nullptr;
    // Nothing is clipped here, so the rectangle must fit as it is: dx 600 with w 50 in a 640 wide
    // target gives 650 and is refused. The 64-bit sums cannot overflow.
    if (dx < 0 || dy < 0 || w <= 0 || h <= 0 || int64_t{dx} + w > dstW || int64_t{dy} + h > dstH) return nullptr;
    if (d->output.hwDoubleBuffer && (flags & SBF_DOUBLEBUFFER)) return nullptr;
    if (!(flags & SBF_NOSPRITES) && SpriteOverOutput(d, dx, dy, w, h))
        return nullptr;
    if (d->output.outputType != kOutDisplay || !(((flags & SBF_SPRITEPATH) && !d->output.layersOn) || (flags & SBF_BACKGROUND)))
        return nullptr;
    // A scaled display needs a second copy in composeBitmap, and output planes need their own
    // update; one copy would leave these behind.
    if (IsScaled(d) || d->output.outputMask || d->output.outputAlpha) return nullptr;
    return d->screenBitmap;
}

// Flag 1 permits the scaled copy, which sends the whole bitmap and ignores the rectangle. With a
// 640 x 480 scale size, a 320 x 240 bitmap is stretched whole, while a 640 x 480 one has just its
// rectangle copied.
void UpdateDisplayRect(BitmapHandle* bitmap, int32_t sx, int32_t sy, DisplayRecord* d, int32_t dx, int32_t dy,
                       int32_t w, int32_t h, uint32_t flags) {
    if (!d) return;
    // While refreshes are held only double-buffer output gets through.
    if (d->output.refreshHold && !(flags & SBF_DOUBLEBUFFER)) return;
    // Presenting has no way to report here: a failed scaled copy leaves the
    // window as it was.
    if ((flags & 1) && d->scale.scaleWidth && d->scale.scaleHeight && bitmap &&
        (d->scale.scaleWidth != bitmap->width || d->scale.scaleHeight != bitmap->height)) {
        (void)BltToDisplay(d, {.source = bitmap, .width = bitmap->width, .height = bitmap->height,
                               .scaledWidth = d->scale.scaleWidth, .scaledHeight = d->scale.scaleHeight});
        return;
    }
    (void)BltToDisplay(d, {.source = bitmap, .sx = sx, .sy = sy, .dx = dx, .dy = dy, .width = w, .height = h});
}

// Growing may move the buffer, so a pointer from an earlier call must not be used after this one.
// A smaller request returns the same block: after 8000 bytes, asking for 5000 changes nothing.
uint8_t* EnsureBlitWorkPlane(size_t bytes) {
    if (bytes <= g_workPlane.size && g_workPlane.data) return g_workPlane.data;
    // At least one byte is requested, because realloc with size 0 may free the block or return
    // null.
    auto* grown = static_cast<uint8_t*>(std::realloc(g_workPlane.data, bytes ? bytes : 1));
    // A failed realloc leaves the old block valid, so data and size are kept.
    if (!grown) return nullptr;
    g_workPlane.data = grown;
    g_workPlane.size = bytes;
    return grown;
}

size_t BlitWorkPlaneSize() { return g_workPlane.size; }

void FreeBlitWorkPlane() {
    std::free(g_workPlane.data);
    g_workPlane = {};
}

void SafeBlt(const SafeBltRequest& request) {
    BitmapHandle* src = request.src;
    int32_t sx = request.sx, sy = request.sy;
    BitmapHandle* dst = request.dst;
    int32_t dx = request.dx, dy = request.dy, w = request.w, h = request.h;
    const int32_t srcW = request.srcW, srcH = request.srcH, dstW = request.dstW, dstH = request.dstH;
    uint32_t flags = request.flags;
    BitmapHandle* mask = request.mask;
    BitmapHandle* alpha = request.alpha;
    const ClipRegion* clipRegion = request.clipRegion;
    display::DisplayState& ds = display::Displays();
    DisplayRecord* d = ds.currentDisplay;
    bool placeholder = false;
    if (!d) {
        // Without a display only drawing confined to the caller's own bitmap is possible.
        if (!dst || !(flags & SBF_DESTONLY) || !g_placeholder) {
            kernel::ConsolePrintf("ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
            return;
        }
        d = g_placeholder;
        // Installed as the current display so that code reading it during this call finds a
        // record; Restore takes it out again on every return path.
        ds.currentDisplay = d;
        placeholder = true;
        flags |= SBF_NOSPRITES;
    }
    struct Restore {
        display::DisplayState& ds;
        bool active;
        ~Restore() {
            if (active) ds.currentDisplay = nullptr;
        }
    } restore{ds, placeholder};

    // A negative source corner ends the call, whereas a negative destination corner is passed on
    // to the clipping.
    if (sx < 0 || sy < 0) return;
    RegionRect region{};
    if (clipRegion) region = clipRegion->Rect();
    BlitArea area{sx, sy, dx, dy, w, h};
    ClipBlitRect(&area, {.region = clipRegion ? &region : nullptr, .srcW = srcW, .srcH = srcH, .dstW = dstW,
                         .dstH = dstH, .useClip = !(flags & SBF_NOCLIP)});
    sx = area.sx, sy = area.sy, dx = area.dx, dy = area.dy, w = area.w, h = area.h;
    if (w <= 0 || h <= 0) return;

    // This path sends the source straight to the back-end; mask, alpha and dst take no part.
    if (d->output.hwDoubleBuffer && (flags & SBF_DOUBLEBUFFER)) {
        (void)BltToDisplay(d, {.source = src, .sx = sx, .sy = sy, .dx = dx, .dy = dy, .width = w, .height = h});
        return;
    }

    if (!(flags & SBF_NOSPRITES) && SpriteOverOutput(d, dx, dy, w, h)) {
        // The nested calls draw into the screen bitmap, so their bounds are the picture's size,
        // not that of the request's destination.
        int32_t pw = dstW, ph = dstH;
        (void)OutputPictureSize(&pw, &ph);  // none: the destination's size
        if (!(flags & SBF_SPRITEPATH)) {
            RedrawUnderSprites(d, dx, dy, w, h, 1);
            SafeBlt({.src = src, .sx = sx, .sy = sy, .dst = d->screenBitmap, .dx = dx, .dy = dy, .w = w, .h = h,
                     .srcW = srcW, .srcH = srcH, .dstW = pw, .dstH = ph, .flags = SBF_NOSPRITES, .mask = mask,
                     .alpha = alpha, .clipRegion = clipRegion});
            RedrawUnderSprites(d, dx, dy, w, h, 2);
        } else {
            // SBF_NOSPRITES limits the recursion to one level. As dst is set, the nested call does
            // not present; that happens once, below.
            SafeBlt({.src = src, .sx = sx, .sy = sy, .dst = d->screenBitmap, .dx = dx, .dy = dy, .w = w, .h = h,
                     .srcW = srcW, .srcH = srcH, .dstW = pw, .dstH = ph, .flags = SBF_NOSPRITES, .mask = mask,
                     .alpha = alpha, .clipRegion = clipRegion});
            RedrawUnderSprites(d, dx, dy, w, h, 0);
        }
        // With no dst and composeBitmap as source, this call ends in the plain-copy branch, which
        // presents the rectangle if the output is the display.
        if (!(flags & SBF_NOPRESENT) && d->composeBitmap)
            SafeBlt({.src = d->composeBitmap, .sx = dx, .sy = dy, .dx = dx, .dy = dy, .w = w, .h = h, .srcW = pw,
                     .srcH = ph, .dstW = pw, .dstH = ph, .flags = SBF_NOCLIP | SBF_NOSPRITES});
        return;
    }

    // Must outlive the blits below, as mask or alpha may point to its plane.
    ClipShape shape;
    // A region without a mask is a plain rectangle, already dealt with by ClipBlitRect.
    if (!(flags & SBF_NOCLIP) && clipRegion && clipRegion->mask) {
        if (!BuildClipShape({.region = clipRegion, .src = src, .sx = sx, .sy = sy, .dx = dx, .dy = dy, .w = w, .h = h,
                             .srcW = srcW, .mask = mask, .alpha = alpha},
                            &shape))
            return;
        // Only the local pointer changes; the caller's plane is neither altered nor freed. An
        // image with no planes gets a mask here and so takes the masked branch.
        if (alpha)
            alpha = shape.plane;
        else
            mask = shape.plane;
    }

    BitmapHandle* present = nullptr;
    // If neither case below applies, dst stays null and an image without planes goes straight to
    // the window.
    if (!dst && d->output.outputType == kOutDisplay) {
        if (((flags & SBF_SPRITEPATH) && !d->output.layersOn) || (flags & SBF_BACKGROUND)) {
            dst = d->screenBitmap;
            if (!(flags & SBF_NOPRESENT)) present = dst;
        } else if (d->output.layersOn && (flags & SBF_RECOMPOSE)) {
            // The source is not drawn here: the layers are composed afresh and the result is
            // shown.
            RedrawUnderSprites(d, dx, dy, w, h, 0);
            if (d->composeBitmap) UpdateDisplayRect(d->composeBitmap, dx, dy, d, dx, dy, w, h, 1);
            return;
        }
    }

    const bool scaled = IsScaled(d);
    // A scaled display is presented from composeBitmap, so whatever is drawn into screenBitmap is
    // repeated there; otherwise the window would show the old contents.
    const bool twin = !(flags & SBF_DESTONLY) && scaled && dst && dst == d->screenBitmap && d->composeBitmap;
    BitmapHandle* outMask = (flags & SBF_DESTONLY) ? nullptr : d->output.outputMask;
    BitmapHandle* outAlpha = (flags & SBF_DESTONLY) ? nullptr : d->output.outputAlpha;
    const GraphicsState& gs = Graphics();
    // The mask mode and alpha intensity of the graphics state count only when no bitmap is the
    // target, and dst may have become the screen bitmap above.
    const uint32_t maskMode = dst ? MASKVANILLACOPY : static_cast<uint32_t>(gs.maskMode);
    const bool intensityApplies = !dst && gs.alphaIntensity != VANILLACOPY;
    const auto alphaValue = static_cast<uint8_t>(intensityApplies ? gs.alphaIntensity : 255);
    const int32_t combination = CurrentCombinationValue();

    // The mask is tested first, so alpha is read only when there is none.
    if (mask) {
        if (dst) {
            BlitBitmapMasked(src, sx, sy, dst, dx, dy, w, h, mask);
            if (twin) BlitBitmapMasked(src, sx, sy, d->composeBitmap, dx, dy, w, h, mask);
        }
        if (outMask) BlitMaskToMask(mask, sx, sy, outMask, dx, dy, w, h, maskMode, nullptr, 0);
        if (outAlpha) BlitMaskToAlpha(mask, sx, sy, outAlpha, dx, dy, w, h, alphaValue);
    } else if (alpha) {
        // The intensity overrides the combination: combination 2 gives 9, but 6 once an intensity
        // applies.
        uint32_t alphaMode = combination == 2 ? 9 : combination == 1 ? 1 : 0;
        if (intensityApplies) alphaMode = 6;
        if (dst && !outAlpha) {
            BlitBitmapAlpha(src, sx, sy, dst, dx, dy, w, h, alpha);
            if (twin) BlitBitmapAlpha(src, sx, sy, d->composeBitmap, dx, dy, w, h, alpha);
        } else if (dst) {
            // With combination 0 the colours are copied unblended, because the transparency is
            // stored in outAlpha below. The other combinations blend now, before outAlpha receives
            // its new values.
            if (combination == 0)
                BlitBitmap(src, sx, sy, dst, dx, dy, w, h);
            else
                SoftBlitAlpha(src, sx, sy, dst, dx, dy, w, h, alpha, combination == 2 ? outAlpha : nullptr,
                              static_cast<uint32_t>(combination));
        }
        if (outMask) AlphaToMask(alpha, sx, sy, outMask, dx, dy, w, h, maskMode);
        if (outAlpha)
            BlitAlphaPlaneClipped({.srcAlpha = alpha, .sx = sx, .sy = sy, .dstAlpha = outAlpha, .dx = dx, .dy = dy,
                                   .w = w, .h = h, .srcW = srcW, .srcH = srcH, .dstW = outAlpha->width,
                                   .dstH = outAlpha->height, .combineMode = alphaMode, .value = alphaValue});
    } else {
        if (dst || d->output.outputType == kOutDisplay) {
            // Only the display's own pictures may be presented with flag 1; for another image it
            // would stretch the whole source over the window.
            const bool ownPicture = src == d->screenBitmap || src == d->composeBitmap;
            if (dst)
                BlitBitmap(src, sx, sy, dst, dx, dy, w, h);
            else if (!(flags & SBF_DESTONLY) && ownPicture)
                UpdateDisplayRect(src, sx, sy, d, dx, dy, w, h, scaled ? 1 : 0);
            else
                UpdateDisplayRect(src, sx, sy, d, dx, dy, w, h, 0);
            if (twin) BlitBitmap(src, sx, sy, d->composeBitmap, dx, dy, w, h);
        }
        // An image without planes is opaque, so its whole rectangle is marked in the output
        // planes.
        if (outMask) FillMaskRect(outMask, dx, dy, w, h, maskMode);
        if (outAlpha) FillAlphaRect(outAlpha, dx, dy, w, h, alphaValue);
    }

    // Presenting comes last so that the window receives the finished drawing.
    if (present) {
        BitmapHandle* bm = scaled && d->composeBitmap ? d->composeBitmap : present;
        UpdateDisplayRect(bm, dx, dy, d, dx, dy, w, h, 1);
    }
}

}  // namespace tb::display
