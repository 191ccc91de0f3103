// Creating displays and applying changed attributes: the display's own
// background picture, its fill, and moving, resizing or reopening its window.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "scene/drawing/async_draw.h"
#include "scene/redirect/redirect.h"
#include "scene/layers/shown_objects.h"
#include "scene/records/display_index.h"
#include "scene/present/menu/menu.h"
#include "scene/present/display_options.h"
#include "scene/present/double_buffer.h"
#include "scene/present/screen.h"
#include "scene/present/display_library.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "scene/compositor/dirty_rects.h"
#include "scene/layering/layer_output.h"
#include "scene/sprites/sprite.h"
#include "scene/target/work_bitmaps.h"
#include "scene/layers/layer.h"
#include "gfx/coords.h"
#include "platform/window_backend.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

namespace {

// Copies the record's present attributes into the options before a reader runs, so a reader that
// sets only some of them leaves the rest as they were. StoreOptions is the way back; a field added
// to one and not the other is lost or reset on each change of attributes.
void LoadOptions(const DisplayRecord* d, DisplayOptions* o) {
    o->x = d->win.x;
    o->y = d->win.y;
    o->width = d->width;
    o->height = d->height;
    o->flags = d->flags;
    std::memcpy(o->title, d->win.title, sizeof o->title);
    std::memcpy(o->xServer, d->win.xServer, sizeof o->xServer);
    o->scaleWidth = d->scale.scaleWidth;
    o->scaleHeight = d->scale.scaleHeight;
    o->orientation = d->win.orientation;
    o->monitor = d->win.monitor;
    o->xAuto = d->win.xAuto;
    o->yAuto = d->win.yAuto;
    o->fillStyle = d->fillStyle;
    o->fillColor = d->fillColor;
    o->gradient = d->gradient;
    o->textureBrush = d->textureBrush;
    o->textureX = d->textureX;
    o->textureY = d->textureY;
    // Null stands for "no other picture chosen": CreateDisplay then makes a picture of its own,
    // and ApplyAttributeTable keeps the present one. TakeBGPicOptions is what fills it in.
    o->bgpic = nullptr;
    o->menu = static_cast<MenuRecord*>(d->win.menu);
    // A display may hold no region block at all. RegionsOrNone lets the copies below run without a
    // null test and without giving the display a block just for being read.
    const DisplayRegions& regions = d->RegionsOrNone();
    std::memcpy(o->dragRegions, regions.drag, sizeof o->dragRegions);
    std::memcpy(o->dragRegionsGiven, regions.dragGiven, sizeof o->dragRegionsGiven);
    std::memcpy(o->sizeRegions, regions.size, sizeof o->sizeRegions);
    std::memcpy(o->sizeRegionsGiven, regions.sizeGiven, sizeof o->sizeRegionsGiven);
    o->dragRegionCount = d->win.dragRegionCount;
    o->sizeRegionCount = d->win.sizeRegionCount;
    o->hasDragRegions = d->win.hasDragRegions;
    o->hasSizeRegions = d->win.hasSizeRegions;
    o->isBackfill = d->win.isBackfill;
    o->isResourceMonitor = d->win.isResourceMonitor;
    o->screen = d->win.screen;
}

// Writes the options back over the record. The picture in o.bgpic is not stored here, because
// changing pictures needs the steps its callers take around SetDisplayPicture. Whatever must be
// compared with the old values has to be saved before this call.
void StoreOptions(const DisplayOptions& o, DisplayRecord* d) {
    d->win.x = o.x;
    d->win.y = o.y;
    d->width = o.width;
    d->height = o.height;
    d->flags = o.flags;
    std::memcpy(d->win.title, o.title, sizeof d->win.title);
    std::memcpy(d->win.xServer, o.xServer, sizeof d->win.xServer);
    d->scale.scaleWidth = o.scaleWidth;
    d->scale.scaleHeight = o.scaleHeight;
    d->win.orientation = o.orientation;
    d->win.monitor = o.monitor;
    d->win.xAuto = o.xAuto;
    d->win.yAuto = o.yAuto;
    d->fillStyle = o.fillStyle;
    d->fillColor = o.fillColor;
    d->gradient = o.gradient;
    d->textureBrush = o.textureBrush;
    d->textureX = o.textureX;
    d->textureY = o.textureY;
    (void)AttachMenu(d, o.menu);  // dropped as before: the X11 back-end shows no menu bar and cannot refuse
    {
        // Regions all zero leave a display without any as it is.
        static const DisplayRegions kNone;
        const bool none = std::memcmp(o.dragRegions, kNone.drag, sizeof kNone.drag) == 0 &&
                          std::memcmp(o.dragRegionsGiven, kNone.dragGiven, sizeof kNone.dragGiven) == 0 &&
                          std::memcmp(o.sizeRegions, kNone.size, sizeof kNone.size) == 0 &&
                          std::memcmp(o.sizeRegionsGiven, kNone.sizeGiven, sizeof kNone.sizeGiven) == 0;
        // All-zero regions are skipped only while the display has no block. If it has one, the
        // zeros must be written, or a display whose regions were removed would keep its old ones.
        if (!none || d->win.regions) {
            DisplayRegions& r = d->Regions();
            std::memcpy(r.drag, o.dragRegions, sizeof r.drag);
            std::memcpy(r.dragGiven, o.dragRegionsGiven, sizeof r.dragGiven);
            std::memcpy(r.size, o.sizeRegions, sizeof r.size);
            std::memcpy(r.sizeGiven, o.sizeRegionsGiven, sizeof r.sizeGiven);
        }
    }
    d->win.dragRegionCount = o.dragRegionCount;
    d->win.sizeRegionCount = o.sizeRegionCount;
    d->win.hasDragRegions = o.hasDragRegions;
    d->win.hasSizeRegions = o.hasSizeRegions;
    d->win.isBackfill = o.isBackfill;
    d->win.isResourceMonitor = o.isResourceMonitor;
    d->win.screen = o.screen;
    // These three fields repeat bits of the flags as 0 or 1. They are derived here so that they
    // change together with d->flags; code that changes the flags elsewhere has to keep them in
    // step.
    d->scale.autoScale = (o.flags & DISPF_AUTOSCALE) ? 1 : 0;
    d->scale.layerScale = (o.flags & DISPF_LAYERSCALE) ? 1 : 0;
    d->scale.smoothScale = (o.flags & DISPF_SMOOTHSCALE) ? 1 : 0;
}
// The display's fill description as a BGPic keeps it (the texture copy is
// the BGPic's own and is left alone).
void StoreDisplayFill(const DisplayRecord* d, image::BGPicFill* fill) {
    fill->style = d->fillStyle;
    // Only the low 24 bits are kept, so 0xFF336699 becomes 0x336699. SameFill masks the display's
    // colour in the same way; without that, a colour with high bits set would look changed on each
    // comparison and cause a repaint.
    fill->color = d->fillColor & 0xFFFFFFu;
    fill->gradient = d->gradient;
    // The brush counts only for style 3. Any other style stores an empty id, and SameFill makes
    // the same substitution, so a leftover brush id on a plain or gradient display does not pass
    // for a changed fill.
    fill->textureBrush = d->fillStyle == 3 ? d->textureBrush : ObjectID{};
    fill->textureX = d->textureX;
    fill->textureY = d->textureY;
    fill->regenerable = 1;
}

// Tells whether repainting can be skipped. The gradient matters only for style 2, so two plain
// fills with different leftover gradients are equal, while colour and texture offsets are compared
// whatever the style.
bool SameFill(const DisplayRecord* d, const image::BGPicFill& f) {
    const gfx::GradientSpec &a = d->gradient, &b = f.gradient;
    bool sameGradient = a.type == b.type && a.startColour == b.startColour && a.endColour == b.endColour &&
                        a.stopCount == b.stopCount && a.angle == b.angle && a.centreX == b.centreX &&
                        a.centreY == b.centreY && a.balance == b.balance && a.border == b.border;
    // Stops are compared up to stopCount but never past kMaxGradientStops, which keeps the index
    // inside the array even if the count is larger. A difference found earlier ends the loop at
    // once.
    for (uint32_t i = 0; sameGradient && i < a.stopCount && i < uint32_t(gfx::kMaxGradientStops); ++i)
        sameGradient = a.stops[i].colour == b.stops[i].colour && a.stops[i].position == b.stops[i].position;
    const ObjectID brush = d->fillStyle == 3 ? d->textureBrush : ObjectID{};
    return d->fillStyle == f.style && (d->fillColor & 0xFFFFFFu) == f.color &&
           (d->fillStyle != 2 || sameGradient) && brush.id == f.textureBrush.id &&
           brush.handle == f.textureBrush.handle && d->textureX == f.textureX && d->textureY == f.textureY;
}

// Paints every distinct plane set of a BGPic made from a fill with its fill.
ErrorCode RepaintBGPicFill(image::BGPicNode* bg, int32_t keepTexture) {
    // The three handles may name the same bitmap. For a picture without scaling, shown, own and
    // loaded can all be one plane, and it is then painted once; if loaded equals own but shown
    // differs, the planes at 0 and 1 are painted and 2 is skipped. Each plane is filled at its own
    // size.
    gfx::BitmapHandle* planes[3] = {bg->shown.bitmap, bg->own.bitmap, bg->loaded.bitmap};
    const int32_t sizes[3][2] = {{bg->shownWidth, bg->shownHeight}, {bg->ownWidth, bg->ownHeight},
                                 {bg->loadedWidth, bg->loadedHeight}};
    for (int i = 0; i < 3; ++i) {
        if (!planes[i] || (i > 0 && planes[i] == planes[0]) || (i == 2 && planes[2] == planes[1])) continue;
        // Only the first plane may fetch the brush again. Later planes pass a true keepTexture and
        // reuse the copy held in the fill, so one repaint does not copy the same brush up to three
        // times.
        if (ErrorCode err = RenderFill(&bg->fill, planes[i], sizes[i][0], sizes[i][1], keepTexture || i > 0))
            return err;
    }
    return ERR_NONE;
}

// The list's mutex is taken only if it exists, and is held just for the insertion. CreateDisplay
// calls this last, when the record is complete.
void LinkDisplay(DisplayRecord* d) {
    platform::Mutex* m = Displays().displayListMutex;
    if (m) platform::LockMutex(m);
    LinkIndexedDisplay(d);
    if (m) platform::UnlockMutex(m);
}

}  // namespace

// Paints a fill over the whole bitmap, choosing gradient, then texture, then plain colour for
// every other style. A missing bitmap or a size of zero or less counts as success with nothing
// painted. For a texture it may also replace the brush copy kept in the fill, so the fill is an
// output as well as an input.
ErrorCode RenderFill(image::BGPicFill* fill, gfx::BitmapHandle* bitmap, int32_t width, int32_t height,
                     int32_t keepTexture) {
    if (!bitmap || width <= 0 || height <= 0) return ERR_NONE;
    if (fill->style == image::FILL_GRADIENT) {
        gfx::DrawGradient(bitmap, 0, 0, width, height, &fill->gradient);
        return ERR_NONE;
    }
    if (fill->style == image::FILL_TEXTURE) {
        // The fill tiles from its own copy of the brush, not from the brush itself. keepTexture is
        // only a wish: with no copy yet, the brush is looked up all the same, as there would be
        // nothing to tile with.
        if (!keepTexture || !fill->textureBitmap) {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&fill->textureBrush, &brush, 0)) return err;
            gfx::BitmapHandle* copy = nullptr;
            if (ErrorCode err = gfx::CopyImageRect(
                    {.bitmap = brush->bitmap, .width = brush->width, .height = brush->height, .outBitmap = &copy}))
                return err;
            // The old copy is freed only after the new one has been made. If the lookup or the
            // copy fails, the function has already returned and the fill still holds its former
            // texture and matching size.
            gfx::FreeColorBitmap(fill->textureBitmap);
            fill->textureBitmap = copy;
            fill->textureWidth = brush->width;
            fill->textureHeight = brush->height;
        }
        gfx::TileBitmap(bitmap, 0, 0, width, height, fill->textureBitmap, fill->textureX, fill->textureY,
                        fill->textureWidth, fill->textureHeight);
        return ERR_NONE;
    }
    // A picture still as zero as it was made already holds a fill of zero pixels.
    const uint32_t format = uint32_t(gfx::QueryBitmapAttr(bitmap, gfx::kAttrPixelFormat));
    // Both conditions are needed: the bitmap must still be all zero, and the colour must come out
    // as pixel value 0 in this bitmap's format. Testing the colour alone would leave old pixels
    // standing when a used picture is repainted black.
    if (gfx::BitmapKnownZero(bitmap) && gfx::ARGBToPixel(fill->color & 0xFFFFFFu, format, false) == 0)
        return ERR_NONE;
    gfx::FillBitmapRect(bitmap, 0, 0, width, height, fill->color & 0xFFFFFFu);
    return ERR_NONE;
}

// Derives the regions in use from the given ones by the display's scale factors. Each entry is
// copied whole first so that fields other than the rectangle carry over, and the given regions
// stay unscaled so that a later factor can be applied to them afresh. A count above
// kMaxScreenRegions is cut off there.
void ScaleRegions(const DisplayRecord* d, const ScreenRegion* given, ScreenRegion* used, int32_t count) {
    for (int32_t i = 0; i < count && i < kMaxScreenRegions; ++i) {
        used[i] = given[i];
        layers::ScaleRect(given[i].x, given[i].y, given[i].width, given[i].height, &used[i].x, &used[i].y,
                          &used[i].width, &used[i].height, d->scale.scaleFactorX, d->scale.scaleFactorY);
    }
}


bool BGPicShownElsewhere(const image::BGPicNode* bg, const DisplayRecord* self) {
    for (DisplayRecord* d = Displays().displayList; d; d = d->Next())
        if (d != self && d->bgpic == bg) return true;
    return false;
}

// Makes an existing picture the source of the display's size and fill. A picture may be shown by
// one display at a time, so one held by a display other than self is refused before any option
// changes. Passing self lets a display name the picture it already shows.
ErrorCode TakeBGPicOptions(DisplayOptions* o, image::BGPicNode* bg, const DisplayRecord* self) {
    if (BGPicShownElsewhere(bg, self)) return ERR_MULTIBGPIC;
    o->width = bg->ownWidth;
    o->height = bg->ownHeight;
    // A picture with fill style 0 is given style 1 here, since the options are about to become the
    // display's own fill description.
    o->fillStyle = bg->fill.style ? bg->fill.style : 1;
    o->fillColor = bg->fill.color;
    o->gradient = bg->fill.gradient;
    o->textureBrush = bg->fill.textureBrush;
    o->textureX = bg->fill.textureX;
    o->textureY = bg->fill.textureY;
    o->bgpic = bg;
    return ERR_NONE;
}

// Checks the limits and turns percentages into sizes once the options are read. The scale sizes
// are written only after both have passed, so an error leaves them as they were.
ErrorCode FinishDisplayOptions(DisplayOptions* o, DisplayRecord* self) {
    if (o->width > kMaxDisplaySide || o->height > kMaxDisplaySide) return ERR_WRONGUSAGE;
    // A negative scale size is a percentage of the display's size.
    const auto scaled = [](int32_t size, int32_t scale) {
        // With a width of 640, a scale of -50 gives 640 * 50 / 100 = 320, while a scale of 800
        // stays 800 and 0 stays 0. The sum runs in 64 bits because a large percentage can overflow
        // 32 bits before the limit test below sees it.
        return scale < 0 ? size * -int64_t(scale) / 100 : int64_t(scale);
    };
    const int64_t scaleWidth = scaled(o->width, o->scaleWidth), scaleHeight = scaled(o->height, o->scaleHeight);
    if (scaleWidth > kMaxDisplaySide || scaleHeight > kMaxDisplaySide) return ERR_WRONGUSAGE;
    o->scaleWidth = int32_t(scaleWidth);
    o->scaleHeight = int32_t(scaleHeight);
    // Monitors count from zero: with two monitors, 1 is accepted and 2 is refused. Monitor 0 and
    // negative values pass without the monitors being counted.
    if (o->monitor > 0 && o->monitor >= CountMonitors(self)) return ERR_MONITORRANGE;
    return ERR_NONE;
}

// Builds a display in a record nobody else can see: options, size, picture, back-end window and
// scaling come first, identity and list entry last. Since nothing after LinkDisplay can fail, no
// error path has to unlink it. On failure *out stays null.
ErrorCode CreateDisplay(const ObjectID& id, const CreateOptionsReader& read, DisplayRecord** out) {
    *out = nullptr;
    auto* d = new (std::nothrow) DisplayRecord;
    if (!d) return ERR_MEM;
    d->win.xAuto = d->win.yAuto = 1;
    // Undoes a half-made display. Its picture is freed only once ownsBGPic is set, so a picture
    // handed in through the options survives a failed creation.
    auto fail = [&](ErrorCode err) {
        FreeDisplayResources(d, d->ownsBGPic ? 0 : 1);
        delete d;
        return err;
    };
    DisplayOptions o;
    LoadOptions(d, &o);
    o.screen.backfill.type = 0;
    if (ErrorCode err = read(d, &o)) return fail(err);
    StoreOptions(o, d);
    // A desktop display ignores the size in the options and takes that of its monitor. This must
    // happen before the picture is allocated, because the bitmap is made from d->width and
    // d->height.
    if (d->win.screen.desktop) {
        MonitorRect m;
        if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return fail(err);
        d->width = m.width;
        d->height = m.height;
    }
    d->output.layersOn = (d->scale.layerScale || (d->flags & DISPF_LAYERS)) ? 1 : 0;
    // Without a scaling mode a scale size has no meaning, and it is cleared so that no later test
    // for a nonzero scale size takes effect.
    if (!d->scale.autoScale && !d->scale.layerScale) d->scale.scaleWidth = d->scale.scaleHeight = 0;

    kernel::AttrValue preloading = 0;
    kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &preloading);
    if (o.bgpic) {
        SetDisplayPicture(d, o.bgpic);
    } else {
        ObjectID bgId;
        bgId.handle = reinterpret_cast<void*>(1);
        // During preloading, display 1 brings picture number 1 with it and replaces one that is
        // already there. With a desktop display an existing picture 1 is an error instead.
        // Otherwise the new picture is added under the id set up above.
        if (preloading && id.id == 1 && !id.handle) {
            bgId = ObjectID{1, nullptr};
            image::BGPicNode* existing = nullptr;
            if (image::FindBGPic(&bgId, &existing, kernel::LOOKUP_HIDDEN | kernel::LOOKUP_NOCOPYONWRITE) == ERR_NONE) {
                if (d->win.screen.desktop) return fail(ERR_DISPLAYDESKTOP);
                // Not strict, as before: the new picture takes number 1 either way.
                (void)image::FreeBGPicObject(&bgId, 0);
            }
        }
        gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(d->width, d->height, gfx::kAllocZeroed, nullptr);
        if (!bitmap) return fail(ERR_BITMAP);
        image::BGPicFill fill;
        StoreDisplayFill(d, &fill);
        // Until AddBGPic succeeds, the bitmap and the texture copy are known only to this
        // function, so they are freed here before the general clean-up. Afterwards the new picture
        // has them, and later errors must use fail alone.
        auto dropPicture = [&](ErrorCode err) {
            gfx::FreeColorBitmap(bitmap);
            gfx::FreeColorBitmap(fill.textureBitmap);
            return fail(err);
        };
        // A desktop display's picture is what the monitor shows once open.
        if (preloading && d->win.screen.desktop) gfx::FillBitmapRect(bitmap, 0, 0, d->width, d->height, 0);
        else if (ErrorCode err = RenderFill(&fill, bitmap, d->width, d->height, 0)) return dropPicture(err);
        const uint32_t kind = fill.style == image::FILL_GRADIENT || fill.style == image::FILL_TEXTURE ? 1 : 0;
        if (ErrorCode err = image::AddBGPic(&bgId, {.kind = kind,
                                                   .width = d->width,
                                                   .height = d->height,
                                                   .rowLength = d->width,
                                                   .bitmap = bitmap,
                                                   .fill = &fill}))
            return dropPicture(err);
        if (ErrorCode err = image::FindBGPic(&bgId, &d->bgpic, kernel::LOOKUP_NOCOPYONWRITE)) return fail(err);
        d->ownsBGPic = 1;
    }
    // The display takes its scaled size only now, after the picture was made at the unscaled one.
    // Options of 640x480 with a scale size of 1280x960 give a 640x480 picture in a 1280x960
    // display. Both scale sizes must be nonzero.
    if ((d->scale.autoScale || d->scale.layerScale) && d->scale.scaleWidth && d->scale.scaleHeight) {
        d->width = d->scale.scaleWidth;
        d->height = d->scale.scaleHeight;
    }
    d->clipState[0] = d->clipState[1] = d->clipState[2] = 0;
    // Holds the last column of the shown picture, for example 639 for a width of 640. It reads the
    // display's picture, which both branches above have set by this point.
    d->clipState[3] = uintptr_t(intptr_t(d->bgpic->shownWidth) - 1);
    if (const platform::WindowBackend& backend = WindowBackendNow(); backend.NewWindow)
        if (ErrorCode err = backend.NewWindow(d, &d->win.window)) return fail(err);
    if (!preloading)
        if (ErrorCode err = SetupScalingAtCreate(d)) return fail(err);
    kernel::SetObjectIdentity(&d->header, kernel::OBJ_DISPLAY, id.id);
    LinkDisplay(d);
    *out = d;
    return ERR_NONE;
}

namespace {

ErrorCode ApplyAttributeTable(DisplayRecord* d, const DisplayOptionsReader& read, int32_t noRefresh);

}  // namespace

// Wraps the real work to catch a change of scale factor, whichever step caused it. The factors are
// read before the call because the steps inside overwrite them; videos are told only after success
// and only if a hook is installed.
ErrorCode ApplyDisplayAttributes(DisplayRecord* d, const DisplayOptionsReader& read, int32_t noRefresh) {
    const double oldFactorX = d->scale.scaleFactorX, oldFactorY = d->scale.scaleFactorY;
    const ErrorCode err = ApplyAttributeTable(d, read, noRefresh);
    // A picture of another size changes a scaling display's factors without
    // resizing its window: videos drawn straight onto it follow the new
    // scale (when the caller shows the picture itself, without a refresh).
    if (!err && (d->scale.scaleFactorX != oldFactorX || d->scale.scaleFactorY != oldFactorY) && layers::GetVideoHooks().scaleVideos)
        layers::GetVideoHooks().scaleVideos(d, !noRefresh);
    return err;
}

namespace {

// Runs in a fixed order: snapshot, read the table, undo scaling if it was switched off, store the
// options, swap the picture or repaint its fill, resize, and finally bring the window into line.
// The later steps find what changed by comparing the record with the snapshot, so the snapshot
// must stay untouched throughout.
ErrorCode ApplyAttributeTable(DisplayRecord* d, const DisplayOptionsReader& read, int32_t noRefresh) {
    // What the changes are measured against. Only option and geometry fields
    // are copied and written back: the record's pending video frames (which
    // video threads append under its mutex) and its hooks are never touched.
    struct Old {
        int32_t x, y, width, height, scaleWidth, scaleHeight, borderLeft, borderTop, xAuto, yAuto;
        uint32_t flags;
        char title[kTitleSize];
        char xServer[kXServerNameSize];
        int32_t dragCount, sizeCount, hasDrag, hasSize;
        ScreenRegion drag[kMaxScreenRegions], size[kMaxScreenRegions];
    };
    auto old = std::make_unique<Old>();
    old->x = d->win.x, old->y = d->win.y, old->width = d->width, old->height = d->height;
    old->scaleWidth = d->scale.scaleWidth, old->scaleHeight = d->scale.scaleHeight;
    old->borderLeft = d->win.borderLeft, old->borderTop = d->win.borderTop;
    old->xAuto = d->win.xAuto, old->yAuto = d->win.yAuto;
    old->flags = d->flags;
    std::memcpy(old->title, d->win.title, sizeof old->title);
    std::memcpy(old->xServer, d->win.xServer, sizeof old->xServer);
    old->dragCount = d->win.dragRegionCount, old->sizeCount = d->win.sizeRegionCount;
    old->hasDrag = d->win.hasDragRegions, old->hasSize = d->win.hasSizeRegions;
    // RegionsOrNone gives a display without a region block something to copy as well, so the
    // comparison of regions near the end needs no special case for it.
    std::memcpy(old->drag, d->RegionsOrNone().drag, sizeof old->drag);
    std::memcpy(old->size, d->RegionsOrNone().size, sizeof old->size);
    image::BGPicNode* const oldBG = d->bgpic;

    // Starts the options from the record but with the picture's own size. For a 640x480 picture
    // shown at 1280x960, the table is read against 640x480; starting from the scaled size would
    // make an untouched size look like a request to resize the picture.
    auto parse = [&](DisplayOptions* o, bool* scaleGiven) {
        LoadOptions(d, o);
        if (d->bgpic) {
            o->width = d->bgpic->ownWidth;
            o->height = d->bgpic->ownHeight;
        }
        return read(o, scaleGiven);
    };
    auto o = std::make_unique<DisplayOptions>();
    bool scaleGiven = false;
    if (ErrorCode err = parse(o.get(), &scaleGiven)) return err;
    // Scaling switched off: back to the picture's size first, then the table
    // is read again against the unscaled display.
    bool unscaled = false;
    // Applies when a scaling mode that is on now is missing from the new flags, which includes a
    // switch from one mode to the other. The record's flags still describe the old mode here, as
    // StoreOptions has not run. The reader is called a second time afterwards, so it must give the
    // same answer when repeated.
    if (IsScaled(d) && ((d->scale.autoScale && !(o->flags & DISPF_AUTOSCALE)) ||
                        (d->scale.layerScale && !(o->flags & DISPF_LAYERSCALE)))) {
        if (oldBG) {
            if (ErrorCode err = ResizeDisplay(d, 0, 0, oldBG->ownWidth, oldBG->ownHeight, 0, 1)) return err;
            if (d->scale.layerScale)
                if (ErrorCode err = layers::ResetBGPicScaling(d, oldBG, 1)) return err;
            if (d->scale.layerScale)
                if (ErrorCode err = TellWindowPictureSize(d, oldBG)) return err;
        }
        unscaled = true;
        o = std::make_unique<DisplayOptions>();
        if (ErrorCode err = parse(o.get(), &scaleGiven)) return err;
        // Changing from one scaling mode to the other without naming a size keeps the size that
        // was in force before the display was unscaled.
        if (!scaleGiven) {
            o->scaleWidth = old->scaleWidth;
            o->scaleHeight = old->scaleHeight;
        }
    }
    const bool scaleMode = (o->flags & (DISPF_AUTOSCALE | DISPF_LAYERSCALE)) != 0;
    if (!scaleMode) o->scaleWidth = o->scaleHeight = 0;
    const bool scaleSize = scaleMode && o->scaleWidth && o->scaleHeight;
    // After unscaling, the display must be scaled again even if the target equals the old one:
    // going from 1280x960 in one mode to 1280x960 in the other compares as equal, but the display
    // has been put back to picture size in between.
    const bool rescale = scaleSize && (o->scaleWidth != old->scaleWidth || o->scaleHeight != old->scaleHeight ||
                                       unscaled);
    image::BGPicNode* newBG = o->bgpic && o->bgpic != oldBG ? o->bgpic : nullptr;
    // The requested picture size is saved here because o->width and o->height are about to be
    // replaced by the display's size. The resize further down works from these copies.
    const int32_t newWidth = o->width, newHeight = o->height;
    // Measured against the picture's own size, not the display's, so a scaled display is not
    // resized merely for being scaled. A new picture brings its size with it and rules out a
    // resize.
    const bool resize = !newBG && oldBG && (newWidth != oldBG->ownWidth || newHeight != oldBG->ownHeight);
    if (scaleSize) {
        o->width = rescale ? o->scaleWidth : d->width;
        o->height = rescale ? o->scaleHeight : d->height;
    } else if (image::BGPicNode* shown = newBG ? newBG : oldBG) {
        // The display takes a new picture's size; it keeps its picture's
        // size until the resize below.
        o->width = shown->ownWidth;
        o->height = shown->ownHeight;
    }

    StoreOptions(*o, d);
    if (!scaleMode) d->scale.marginLeft = d->scale.marginTop = d->scale.marginRight = d->scale.marginBottom = 0;
    // The border sizes must be renewed before the window position is worked out below: a display
    // that gains a border is shifted by the new values, one that loses it by those in the
    // snapshot.
    if ((old->flags ^ d->flags) & DISPF_BORDERLESS)
        if (ErrorCode err = DetermineBorderSizes(d)) return err;
    if (d->scale.layerScale)
        if (ErrorCode err = layers::EnableDisplayLayers(d)) return err;

    if (newBG) {
        if (d->output.doubleBuffer || d->output.doubleBufferSuspended)
            if (ErrorCode err = StopDoubleBuffer(d)) return err;
        // Taken before output selection ends and the output picture is updated, since either may
        // change it. The layer scaling of the former output picture is reset from this pointer at
        // the end of the block.
        image::BGPicNode* oldOutput = Displays().outputBGPic;
        if (d->output.outputType != kOutputDisplay)
            if (ErrorCode err = output::EndSelectOutput(d, 0)) return err;
        if (oldBG) layers::ClearOnScreenSprites(oldBG);
        FreeAsyncDraws();
        newBG->clipRegion = nullptr;
        d->clipState[0] = d->clipState[1] = d->clipState[2] = 0;
        d->clipState[3] = uintptr_t(intptr_t(newBG->shownWidth) - 1);
        // Mask and alpha belong to the old picture's window shape. They are freed and cleared
        // before UpdateDisplayScaleForBGPic, which is handed both fields to fill in.
        gfx::FreeMask(d->win.windowMask);
        gfx::FreeAlphaChannel(d->win.windowAlpha);
        d->win.windowMask = d->win.windowAlpha = nullptr;
        SetDisplayPicture(d, newBG);
        if (ErrorCode err = UpdateDisplayScaleForBGPic(d, newBG, &d->win.windowMask, &d->win.windowAlpha)) return err;
        if (ErrorCode err = layers::SetupDisplayWorkBitmaps(d, newBG)) return err;
        if (ErrorCode err = TellWindowPictureSize(d, newBG)) return err;
        if (d == CurrentDisplay()) UpdateOutputBGPic(d);
        if (d->scale.layerScale && scaleSize && oldOutput && oldOutput != newBG)
            if (ErrorCode err = layers::ResetBGPicScaling(d, oldOutput, 0)) return err;
    }

    image::BGPicNode* bg = d->bgpic;
    // A new picture comes with a fill of its own and is left out. The others are repainted only if
    // they were made from a fill, so that loaded or drawn pictures not marked regenerable keep
    // their pixels.
    if (!newBG && bg && bg->fill.regenerable && !SameFill(d, bg->fill)) {
        // This comparison has to come before StoreDisplayFill, which overwrites the old brush id.
        // Dropping the copy forces RenderFill to fetch the new brush, even for a plane painted
        // with keepTexture set.
        const bool brushChanged = bg->fill.textureBrush.id != d->textureBrush.id ||
                                  bg->fill.textureBrush.handle != d->textureBrush.handle ||
                                  d->fillStyle != image::FILL_TEXTURE;
        if (brushChanged) {
            gfx::FreeColorBitmap(bg->fill.textureBitmap);
            bg->fill.textureBitmap = nullptr;
        }
        StoreDisplayFill(d, &bg->fill);
        if (ErrorCode err = RepaintBGPicFill(bg, 0)) return err;
        if (d->screenBitmap && bg->shown.bitmap)
            gfx::BlitBitmap(bg->shown.bitmap, 0, 0, d->screenBitmap, 0, 0, bg->shownWidth, bg->shownHeight);
    }

    // KEEPPOSITION keeps a coordinate whatever happens to the size; 99999
    // keeps it unless the size along it changes.
    constexpr int32_t kKeepUnlessResized = kKeepPosition - 1;
    // Remembered before the old values go back in. After that, a coordinate that was asked to stay
    // looks the same as one the table left alone, and the resize treats the two differently: the
    // first is kept, the second is centred.
    const bool keepX = d->win.x == kKeepPosition, keepY = d->win.y == kKeepPosition;
    if (keepX) d->win.x = old->x;
    if (keepY) d->win.y = old->y;
    // A closed display's hooks hear of the new size once, below.
    const int32_t closedNow = d->state == DISPSTATE_CLOSED ? 1 : 0;
    if (resize) {
        // The resize resolves the position on the monitor: a kept
        // coordinate goes in relative to it, one the table left as it was
        // is re-centred.
        MonitorRect m;
        if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
        // Take a monitor that starts at 1920 and a window at 2000. A kept coordinate goes in as
        // 2000 - 1920 = 80, an untouched one becomes kCenter, and a newly given 100 is passed on
        // as 100. The keep-unless-resized value acts as kept if the size along that axis stays,
        // and centres otherwise.
        auto coordinate = [](int32_t now, int32_t before, bool keep, bool sizeStays, int32_t origin) {
            if (keep || (now == kKeepUnlessResized && sizeStays)) return before - origin;
            if (now == kKeepUnlessResized || now == before) return kCenter;
            return now;
        };
        // A position never placed on the monitor is still the script's.
        const int32_t x = coordinate(d->win.x, old->x, keepX, newWidth == old->width, old->xAuto ? 0 : m.x);
        const int32_t y = coordinate(d->win.y, old->y, keepY, newHeight == old->height, old->yAuto ? 0 : m.y);
        if (ErrorCode err = ResizeDisplay(d, x, y, newWidth, newHeight, 1, d->scale.smoothScale, 1, closedNow))
            return err;
    }
    // Runs after the picture's own resize, so a table that changes both ends with the display at
    // its scale size.
    if (rescale)
        if (ErrorCode err =
                ResizeDisplay(d, 0, 0, d->scale.scaleWidth, d->scale.scaleHeight, 0, d->scale.smoothScale, 1, closedNow))
            return err;
    // Settles a keep-unless-resized value that is still in the record. With the width at 640
    // before and after, the old x returns; with 640 changed to 800, the display is centred.
    if (d->win.x == kKeepUnlessResized) d->win.x = d->width == old->width ? old->x : kCenter;
    if (d->win.y == kKeepUnlessResized) d->win.y = d->height == old->height ? old->y : kCenter;
    const bool sizeChanged = d->width != old->width || d->height != old->height;

    if (d->state == DISPSTATE_CLOSED) {
        if (d->win.monitor > 0) {
            // On a monitor other than the first, a coordinate changed while closed is still
            // relative to that monitor. The mark makes a later resize subtract 0 instead of the
            // monitor's origin.
            if (d->win.x != old->x) d->win.xAuto = 1;
            if (d->win.y != old->y) d->win.yAuto = 1;
        }
        if (d->callbacks.hooks) {
            if (sizeChanged) AnnounceDisplaySize(d);
            // The attributes stand whatever redrawing answers.
            if (!noRefresh) (void)RefreshDisplay(d, 0);
        }
    } else {
        // Decided before the border adjustment below alters the position. A position given in the
        // table wins, and the adjustment is left out.
        const bool positionChanged = d->win.x != old->x || d->win.y != old->y;
        if (((old->flags ^ d->flags) & DISPF_BORDERLESS) && !positionChanged) {
            // The inner area stays where it was on screen.
            if (d->flags & DISPF_BORDERLESS) {
                // With a left border of 8, a window at x = 100 moves to 108 when the border goes,
                // and from 108 back to 100 when it returns, so the picture does not jump on
                // screen.
                d->win.x = old->x + old->borderLeft;
                d->win.y = old->y + old->borderTop;
            } else {
                d->win.x = old->x - d->win.borderLeft;
                d->win.y = old->y - d->win.borderTop;
            }
        }
        constexpr uint32_t kReopenFlags = DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_FIXED | DISPF_NOHIDE |
                                          DISPF_USEQUARTZ | DISPF_NOCLOSE | DISPF_KEEPPROPORTIONS |
                                          DISPF_FITSCALE | DISPF_KEEPSCREENON | DISPF_HIDEFROMTASKBAR |
                                          DISPF_HIDEOPTIONSMENU | DISPF_NOHARDWARESCALE;
        auto transparent = [](const image::BGPicNode* b) { return b && (b->shown.mask || b->shown.alpha); };
        // A different X server or one of the flags above needs a new window. So does a transparent
        // picture, old or new, when the picture or the size changes, because the window's shape
        // depends on it. A new title or position alone is handled on the open window.
        const bool reopen = std::strcmp(old->xServer, d->win.xServer) != 0 || ((old->flags ^ d->flags) & kReopenFlags) ||
                            ((transparent(oldBG) || transparent(d->bgpic)) && (newBG || sizeChanged));
        if (reopen) {
            // Read before the old window closes, so that the new one is opened with the same
            // activation setting.
            const int32_t activated = d->win.activated;
            if (ErrorCode err = CloseDisplayWindow(d, 0)) return err;
            if (ErrorCode err = RealizeDisplayWindow(d, activated, 0)) return err;
        } else {
            MonitorRect m;
            if (ErrorCode err = GetDisplayMonitorGeometry(d, &m)) return err;
            const int32_t x = gfx::ResolveX(d->win.x, d->width + d->win.borderWidth, m.width, 0);
            const int32_t y = gfx::ResolveY(d->win.y, d->height + d->win.borderHeight, m.height, 0);
            // Only a coordinate that differs from the old one is relative to the monitor and gets
            // its origin added. An unchanged one already includes it and would otherwise drift by
            // that origin, say 1920 pixels, with each change of attributes.
            d->win.x = d->win.x != old->x ? x + m.x : x;
            d->win.y = d->win.y != old->y ? y + m.y : y;
            const bool regionsChanged =
                d->win.dragRegionCount != old->dragCount || d->win.sizeRegionCount != old->sizeCount ||
                d->win.hasDragRegions != old->hasDrag || d->win.hasSizeRegions != old->hasSize ||
                std::memcmp(d->RegionsOrNone().drag, old->drag, sizeof old->drag) != 0 ||
                std::memcmp(d->RegionsOrNone().size, old->size, sizeof old->size) != 0;
            // The attributes stand whatever the window and redrawing answer.
            if (sizeChanged) {
                (void)ApplyWindowGeometry(d, 0);
            } else {
                // Compared again after resolving: a centred position that comes out where the
                // window already stands causes no move.
                if (d->win.x != old->x || d->win.y != old->y) MoveWindowTo(d);
                if (regionsChanged) (void)ApplyWindowGeometry(d, 1);
            }
            if (std::strcmp(old->title, d->win.title) != 0) SetWindowTitle(d);
            if (!noRefresh) (void)RefreshDisplay(d, 0);
        }
        // The window now stands at a settled place on its monitor, so its coordinates count as
        // absolute. The next resize will subtract the monitor's origin from a kept one.
        d->win.xAuto = d->win.yAuto = 0;
    }
    if (newBG) {
        // Waits until the window work is done, because the old picture's mask and alpha are still
        // read above when deciding whether to reopen.
        image::PurgeHiddenBGPics();
        // The new picture was made outside this display. With the mark cleared,
        // FreeDisplayResources leaves it alone when the display goes.
        d->ownsBGPic = 0;
    }
    return ERR_NONE;
}

}  // namespace

}  // namespace tb::display
