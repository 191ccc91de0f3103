/*
 * Points the drawing output of the current display at a picture, brush, anim frame or layer, and
 * back again afterwards. SelectOutput resolves the target into its planes, notes its identity in a
 * picture node the display keeps, and sets the output planes; SelectBGPicLayers names a picture
 * with layers instead and readies an empty refresh list. EndSelectOutput undoes either one, or
 * resumes a double buffer that the selection had suspended. An open selection is ended before the
 * next one begins, and each change of output finishes by publishing the new state.
 */
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"
#include "scene/redirect/redirect.h"

#include <cstdlib>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/drawing/clip_region.h"
#include "scene/target/output_target.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/layers/layer.h"
#include "scene/layering/layer_engine.h"
#include "scene/layering/layer_output.h"

namespace tb::output {

using namespace tb::gfx;
using namespace tb::display;

using gfx::BitmapHandle;

namespace {

using display::DisplayRecord;
using image::BGPicNode;


constexpr int32_t kDirtyRectCapacity = 1024;

struct Target {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    int32_t video = 0;
};

// The info is copied at the time of the call, so callers publish after the output fields and the
// selection mode have their final values. Without a display the defaults are published.
void PublishOutput(const DisplayRecord* d) {
    OutputTargetInfo info;
    if (d) {
        info.outputBitmap = d->output.outputBitmap;
        info.doubleBuffered = d->output.doubleBuffer != 0;
        info.selModeCombo = OutputSelection().mode == SELMODE_COMBO;
        info.outputType = d->output.outputType;
    }
    SetOutputTargetInfo(info);
}

bool ShownByAnyDisplay(const BGPicNode* bg) {
    for (DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->bgpic == bg) return true;
    return false;
}

// Looks the target up and fills `t` with its planes and size, or returns an error before the
// caller has changed any output state. The frame matters to anims and layers only.
ErrorCode FindTarget(uint32_t targetType, const kernel::ObjectID* id, uint32_t outputType, int32_t frame,
                     Target* t) {
    switch (targetType) {
    case kernel::OBJ_BGPIC: {
        BGPicNode* bg = nullptr;
        if (ErrorCode err = image::FindBGPic(id, &bg, 0)) return err;
        if (bg->kind == 1) return ERR_BGPICTYPE;
        // Checks the pictures of all displays in the list, not just the current one.
        if (ShownByAnyDisplay(bg)) return ERR_SELECTBGPIC2;
        // Drawn into, the picture is no longer just its fill.
        bg->fill.regenerable = 0;
        *t = {bg->loaded.bitmap, bg->loaded.mask, bg->loaded.alpha, bg->loadedWidth, bg->loadedHeight, 0};
        return ERR_NONE;
    }
    case kernel::OBJ_BRUSH: {
        image::BrushNode* b = nullptr;
        if (ErrorCode err = image::FindBrush(id, &b, image::BRUSH_RASTERONLY | image::BRUSH_HARDWAREOK)) return err;
        if (b->hardware) {
            // Mask and alpha output to a hardware brush need a different adapter feature than
            // colour output does.
            const uint32_t feature = outputType == kOutMask || outputType == kOutAlphaChannel ? 128 : 64;
            if (!AdapterHasVideoBitmaps(feature)) return ERR_HWBRUSH;
        }
        *t = {b->bitmap, b->mask, b->alpha, b->width, b->height,
              b->bitmap ? static_cast<int32_t>(QueryBitmapAttr(b->bitmap, kAttrVideo)) : 0};
        return ERR_NONE;
    }
    case kernel::OBJ_ANIM: {
        anim::AnimObject* a = nullptr;
        if (ErrorCode err = anim::FindAnim(id, &a, kernel::LOOKUP_MODIFY)) return err;
        if (a->diskBased) return ERR_ANIMDISK;
        // Frames count from 1: with 10 frames, frame 10 reads index 9, while 0 and 11 are refused
        // before they can index the plane arrays.
        if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
        const size_t i = size_t(frame - 1);
        *t = {a->bitmaps[i], a->masks[i], a->alphas[i], a->width, a->height, 0};
        return ERR_NONE;
    }
    case kernel::OBJ_LAYER:
        return layers::LayerTarget(id->id, frame, &t->bitmap, &t->mask, &t->alpha, &t->width, &t->height);
    default:
        return ERR_WRONGUSAGE;
    }
}

// A null handle is in no set, so empty planes never match each other.
bool InSet(const image::PlaneSet& s, const BitmapHandle* h) { return h && (s.bitmap == h || s.mask == h || s.alpha == h); }

// Frees the planes of `old` that neither of the sets still holds.
void FreeUnshared(const image::PlaneSet& old, const image::PlaneSet& a, const image::PlaneSet& b) {
    // Plane sets can share handles, so each plane is compared on its own: a mask still in use
    // survives even when the bitmap beside it is freed.
    if (old.bitmap && !InSet(a, old.bitmap) && !InSet(b, old.bitmap)) FreeColorBitmap(old.bitmap);
    if (old.mask && !InSet(a, old.mask) && !InSet(b, old.mask)) FreeMask(old.mask);
    if (old.alpha && !InSet(a, old.alpha) && !InSet(b, old.alpha)) FreeAlphaChannel(old.alpha);
}

// Scales from the as-loaded planes, not from an already scaled set. `out` is written only on
// success, so after a failure the caller's planes are still the old ones.
ErrorCode ScaleLoaded(BGPicNode* bg, int32_t width, int32_t height, image::PlaneSet* out) {
    const image::PlaneSet& l = bg->loaded;
    BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
    const ErrorCode err = ScaleImage({.bitmap = l.bitmap, .mask = l.mask, .alpha = l.alpha, .width = bg->loadedWidth,
                                .height = bg->loadedHeight, .newWidth = width, .newHeight = height, .outBitmap = &nb,
                                .outMask = &nm, .outAlpha = &na});
    if (err) return err;
    *out = {nb, nm, na};
    return ERR_NONE;
}

// Brings the shown and own-size planes of a picture back in line with the
// as-loaded planes that were drawn into.
ErrorCode SyncBGPicPlanes(BGPicNode* bg) {
    image::PlaneSet& l = bg->loaded;
    image::PlaneSet& o = bg->own;
    image::PlaneSet& s = bg->shown;
    // Own planes that share the loaded bitmap already contain the drawing; only a mask or alpha
    // channel they lack has to be taken over.
    if (o.bitmap == l.bitmap) {
        if (!o.mask) o.mask = l.mask;
        if (!o.alpha) o.alpha = l.alpha;
    }
    if (s.bitmap == l.bitmap || s.bitmap == o.bitmap) {
        if (!s.mask) s.mask = l.mask;
        if (!s.alpha) s.alpha = l.alpha;
    }
    if (o.bitmap == l.bitmap) return ERR_NONE;
    // Has to be worked out before `o` is replaced below, since the comparison is with the old
    // own-size bitmap.
    const bool shownOwnPlanes = s.bitmap != l.bitmap && s.bitmap != o.bitmap;
    image::PlaneSet scaled;
    if (ErrorCode err = ScaleLoaded(bg, bg->ownWidth, bg->ownHeight, &scaled)) return err;
    // The old handles are kept aside and freed only after the new set is in place, so a failed
    // scaling above leaves the picture with usable planes.
    const image::PlaneSet oldOwn = o, oldShown = s;
    o = scaled;
    if (!shownOwnPlanes) {
        s = o;
        FreeUnshared(oldOwn, l, o);
        // When shown and own had the same bitmap, the line above has already dealt with that set,
        // and a second pass would free its planes twice.
        if (oldShown.bitmap != oldOwn.bitmap) FreeUnshared(oldShown, l, o);
        return ERR_NONE;
    }
    // `s` still holds the old shown planes here, so any that own shared with it are spared. If the
    // second scaling fails, the shown set therefore remains valid; otherwise the last FreeUnshared
    // releases it.
    FreeUnshared(oldOwn, l, s);
    image::PlaneSet scaledShown;
    if (ErrorCode err = ScaleLoaded(bg, bg->shownWidth, bg->shownHeight, &scaledShown)) return err;
    s = scaledShown;
    FreeUnshared(oldShown, l, o);
    return ERR_NONE;
}

}  // namespace

ErrorCode SelectOutput(uint32_t targetType, const kernel::ObjectID* id, uint32_t outputType, int32_t frame,
                       int32_t mode, int32_t combination) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Stored from 0: frame 3 becomes 2, and both 0 and 1 become 0.
    const int32_t frame0 = frame > 0 ? frame - 1 : 0;
    BGPicNode* node = d->output.selectionBGPic;
    if (d->output.outputType == outputType && node && node->selectionType == targetType &&
        node->selectionId.id == id->id && node->selectionId.handle == id->handle &&
        static_cast<int32_t>(node->selectionFrame) == frame0)
        return ERR_NONE;
    // A running double buffer also has an output type other than kOutDisplay, but it is not a
    // selection to end; it is suspended further down. While suspended its flag is 0, so a second
    // selection does end the first one here.
    if (d->output.outputType != kOutDisplay && !d->output.doubleBuffer)
        if (ErrorCode err = EndSelectOutput(d, 0)) return err;

    Target target;
    // The earlier selection is over by now, so a failed lookup leaves the output as it was before
    // that selection.
    if (ErrorCode err = FindTarget(targetType, id, outputType, frame, &target)) return err;

    // The node is made once per display and reused; ending a selection clears its identity but
    // keeps the node.
    if (!node) {
        node = image::NewTemporaryBGPicNode();
        if (!node) return ERR_MEM;
        d->output.selectionBGPic = node;
    }
    display::Displays().outputBGPic = node;
    image::InitBGPicNode(node, targetType, targetType == kernel::OBJ_LAYER ? static_cast<uint32_t>(id->id) : 0,
                         static_cast<uint32_t>(frame0), id, nullptr, nullptr, nullptr, target.width, target.height,
                         1);
    node->selectionId = *id;
    node->selectionPrepared = 0;  // the modified flag: set when drawing first goes to the target

    // Paired with EndDisplayRedirect, which both ways out of EndSelectOutput call.
    display::BeginDisplayRedirect(d, 0, target.width);
    d->output.outputIsVideoBitmap = target.video;
    // The suspended flag is what later sends EndSelectOutput down its short path. The hardware
    // flag is saved because it is cleared here and must come back unchanged.
    if (d->output.doubleBuffer) {
        d->output.doubleBufferSuspended = 1;
        d->output.savedHwDoubleBuffer = d->output.hwDoubleBuffer;
        d->output.doubleBuffer = 0;
        d->output.hwDoubleBuffer = 0;
    }
    d->output.outputType = outputType;
    d->output.outputBitmap = d->output.outputMask = d->output.outputAlpha = nullptr;
    OutputSelection().mode = mode;
    switch (outputType) {
    // A video bitmap target receives mask output through the bitmap slot, with its own bitmap;
    // other targets use their separate mask plane. Alpha output works the same way.
    case kOutMask:
        (target.video ? d->output.outputBitmap : d->output.outputMask) = target.video ? target.bitmap : target.mask;
        break;
    case kOutAlphaChannel:
        (target.video ? d->output.outputBitmap : d->output.outputAlpha) = target.video ? target.bitmap : target.alpha;
        break;
    default:
        d->output.outputBitmap = target.bitmap;
        // Only a combo selection exposes the mask and alpha planes alongside the colours.
        // Otherwise they stay null, which EndSelectOutput later reads as planes not drawn.
        if (mode == SELMODE_COMBO) {
            d->output.outputMask = target.mask;
            d->output.outputAlpha = target.alpha;
            OutputSelection().combination = combination;
        }
        break;
    }
    PublishOutput(d);
    return ERR_NONE;
}

// A null id means the picture of the current display.
ErrorCode SelectBGPicLayers(const kernel::ObjectID* id) {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    BGPicNode* bg = d->bgpic;
    if (id)
        if (ErrorCode err = image::FindBGPic(id, &bg, 0)) return err;
    if (!bg) return ERR_WRONGUSAGE;
    if (d->output.outputType == kOutBGPic && display::Displays().outputBGPic == bg) return ERR_NONE;
    if (d->output.outputType != kOutDisplay && !d->output.doubleBuffer)
        if (ErrorCode err = EndSelectOutput(d, 0)) return err;
    if (!d->output.layersOn) return ERR_NOLAYERS;
    // The current display's own picture is allowed; one that only another display shows is
    // refused.
    if (bg != d->bgpic && ShownByAnyDisplay(bg)) return ERR_SELECTBGPIC;
    display::RefreshList& list = d->refreshList;
    // The array is allocated on first use and then kept with the display, so later selections
    // merely reset the count.
    if (!list.rects) {
        list.rects = static_cast<display::DirtyRect*>(std::calloc(kDirtyRectCapacity, sizeof(display::DirtyRect)));
        if (!list.rects) return ERR_MEM;
        list.capacity = kDirtyRectCapacity;
    }
    list.count = 0;
    // No plane is selected directly in this mode; outputBGPic names the picture instead.
    d->output.outputBitmap = d->output.outputMask = d->output.outputAlpha = nullptr;
    display::BeginDisplayRedirect(d, 1, bg->shownWidth);
    display::Displays().outputBGPic = bg;
    d->output.outputType = kOutBGPic;
    PublishOutput(d);
    return ERR_NONE;
}

// A null display means the current one, and having none at all counts as success.
ErrorCode EndSelectOutput(DisplayRecord* d, int32_t noFlush) {
    if (!d) d = display::CurrentDisplay();
    if (!d) return ERR_NONE;
    // Output goes back to the back buffer rather than to the display, and the function returns
    // without reaching the steps below.
    if (d->output.doubleBufferSuspended) {
        d->output.outputBitmap = d->output.backBuffer;
        d->output.outputMask = d->output.outputAlpha = nullptr;
        d->output.outputType = kOutBrush;
        d->output.doubleBuffer = 1;
        d->output.hwDoubleBuffer = d->output.savedHwDoubleBuffer;
        d->output.doubleBufferSuspended = 0;
        d->output.savedHwDoubleBuffer = 0;
        display::Displays().outputBGPic = d->output.doubleBufferBGPic;
        // The selection is over: the same target may be selected again.
        if (d->output.selectionBGPic) {
            d->output.selectionBGPic->selectionType = 0;
            d->output.selectionBGPic->selectionId = {};
        }
        OutputSelection().mode = SELMODE_NORMAL;
        display::EndDisplayRedirect(d);
        PublishOutput(d);
        return ERR_NONE;
    }
    // Both values are taken before the fields are cleared, because the steps below depend on what
    // the selection was.
    const uint32_t was = d->output.outputType;
    const bool planesDrawn = d->output.outputMask || d->output.outputAlpha;
    d->output.outputBitmap = d->output.outputMask = d->output.outputAlpha = nullptr;
    d->output.outputIsVideoBitmap = 0;
    d->output.outputType = kOutDisplay;
    OutputSelection().mode = SELMODE_NORMAL;
    BGPicNode* node = d->output.selectionBGPic;
    ErrorCode result = ERR_NONE;

    if (was == kOutBGPic) {
        // Layers mode is ended only if the selected picture is the one this display shows.
        if (display::Displays().outputBGPic == d->bgpic) layers::EndLayersMode(d, noFlush);
    } else if (node && node->selectionPrepared) {
        if (node->selectionType == kernel::OBJ_BGPIC) {
            BGPicNode* bg = nullptr;
            // The picture is looked up again by its identity. If it is no longer found, there is
            // nothing to bring in line and the result stays ERR_NONE.
            if (image::FindBGPic(&node->selectionId, &bg, kernel::LOOKUP_HIDDEN | kernel::LOOKUP_NOCOPYONWRITE) ==
                0)
                result = SyncBGPicPlanes(bg);
        }
    }
    display::Displays().outputBGPic = d->bgpic;
    if (was != kOutBGPic && node && node->selectionPrepared && node->selectionType == kernel::OBJ_LAYER) {
        // LayerDrawn gets the frame counted from 1 again: a stored 2 is passed as 3, and a
        // selection made with frame 0 arrives as 1.
        const ErrorCode err = layers::LayerDrawn(d, static_cast<int32_t>(node->selectionLayer),
                                                 static_cast<int32_t>(node->selectionFrame) + 1, planesDrawn);
        if (!result) result = err;
    }
    // With its identity cleared, the node cannot match the repeat check in SelectOutput.
    if (node && was != kOutBGPic) {
        node->selectionType = 0;
        node->selectionId = {};
    }
    display::EndDisplayRedirect(d);
    PublishOutput(d);
    return result;
}

// Fails when there is nothing to end. A double buffer in use is not a selection, but a suspended
// one has its flag at 0 and so passes.
ErrorCode EndCurrentSelection() {
    DisplayRecord* d = display::CurrentDisplay();
    if (!d || d->output.doubleBuffer || d->output.outputType == kOutDisplay) return ERR_WRONGUSAGE;
    return EndSelectOutput(d, 0);
}

}  // namespace tb::output
