/*
 * Hands out the pixel planes behind a layer so that drawing can go straight into them, and brings
 * the layer up to date afterwards. LayerTarget checks the position and frame number, then
 * PrepareLayerAsOutput gives the layer a source of its own where needed, turning text, shapes and
 * paths into a brush first. LayerDrawn follows the drawing: it drops the caches made from the old
 * pixels and refreshes or rebuilds the frames. The planes handed out still belong to the brush,
 * anim, picture or frame, so the caller must not free them. ResetBGPicScaling is separate: it
 * returns a picture and its layers from display scaling to the picture's own size.
 */
#include "scene/layering/layer_output.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"

#include "scene/records/display.h"
#include "gfx/raster/geometry.h"
#include "scene/drawing/async_draw.h"
#include "scene/records/output_state.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/target/work_bitmaps.h"
#include "scene/layers/frame_records.h"
#include "scene/pictures/bgpic_hide.h"
#include "scene/layers/text_objects.h"

namespace tb::layers {

namespace {

// The objects that layers are given here are hidden ones, so a lookup of a layer's source has to
// accept hidden objects.
constexpr uint32_t kFindHidden = kernel::LOOKUP_HIDDEN | kernel::LOOKUP_NOCOPYONWRITE;

// Layers whose pixels are the result of rendering, with no picture object to draw into. The
// conversion changes the type to LAYER_BRUSH, so it happens once per layer.
bool BecomesBrush(uint32_t type) {
    return type == LAYER_TEXTOBJECT || type == LAYER_TEXTOUT || type == LAYER_PRINT || IsShapeType(type) ||
           type == LAYER_VECTORPATH;
}

// Gives CloneBGPic the untyped signature that MakeLayerObjectPrivate calls.
ErrorCode CloneBGPicCallback(void* object, ObjectID* copyId) {
    return image::CloneBGPic(static_cast<image::BGPicNode*>(object), copyId);
}

void FreePlanes(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

// Turns a rendered layer (text, shape, path) into a BRUSH layer showing a
// new hidden brush that holds its untransformed pixels.
ErrorCode ConvertToBrushLayer(tbLayer* layer) {
    // Allocated before anything is altered, so running out of memory here leaves the layer as it
    // was. The error returns up to AddBrush delete it again.
    LayerFrame* fresh = NewLayerFrame();
    if (!fresh) return ERR_MEM;
    LayerFrame* original = layer->original;
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t width = 0, height = 0;
    const bool textObject = layer->type == LAYER_TEXTOBJECT;
    if (textObject) {
        gfx::BitmapHandle *tb = nullptr, *tm = nullptr, *ta = nullptr;
        ErrorCode err = text::TextObjectPlanes(&layer->source, &tb, &tm, &ta, &width, &height);
        if (!err && !tb) err = ERR_WRONGUSAGE;
        // These planes belong to the text object, so the brush gets copies. Until AddBrush
        // succeeds the copies belong to this function, which is why its failure path frees them
        // for text objects alone.
        if (!err && gfx::CopyImageRect({.bitmap = tb, .mask = tm, .alpha = ta, .width = width, .height = height,
                                        .outBitmap = &bitmap, .outMask = &mask, .outAlpha = &alpha}))
            err = ERR_MEM;
        if (err) {
            delete fresh;
            return err;
        }
    } else {
        if (!original->bitmap) {
            // Render the layer untransformed into its as-created frame.
            TransformRecord t = layer->transform;
            // With the identity matrix, scale 1 and no rotation the brush receives plain pixels;
            // the layer's own transform is untouched and is applied again at the end.
            t.m11 = 1.0, t.m12 = 0.0, t.m21 = 0.0, t.m22 = 1.0;
            t.scaleX = t.scaleY = 1.0;
            t.decomposedScaleX = t.decomposedScaleY = 1.0;
            t.width = t.height = 0;
            t.rotation = 0.0;
            t.hasCustom = 0;
            t.general = 0;
            LayerFrame* shown = layer->shown;
            // The original frame stands in as the shown one during rendering. The old pointer is
            // put back before the result is examined, so no error path leaves the exchange in
            // force.
            layer->shown = original;
            const ErrorCode err = RenderLayerFrame(layer, original, nullptr, &t, RENDER_INTOTARGET);
            layer->shown = shown;
            if (!err && !original->bitmap) {
                delete fresh;
                return ERR_WRONGUSAGE;
            }
            if (err) {
                delete fresh;
                return err;
            }
        }
        // Borrowed for now: the original frame keeps these planes until the brush has been made,
        // so a failure of AddBrush must not free them.
        bitmap = original->bitmap;
        mask = original->mask;
        alpha = original->alpha;
        width = original->width;
        height = original->height;
    }
    ObjectID brushId{0, reinterpret_cast<void*>(1)};
    image::BrushNode* brush = nullptr;
    if (const ErrorCode err = image::AddBrush(&brushId, {.width = width, .height = height, .rowLength = width,
            .bitmap = bitmap, .mask = mask, .alpha = alpha}, &brush)) {
        if (textObject) FreePlanes(bitmap, mask, alpha);
        delete fresh;
        return err;
    }
    image::HideBrush(brush);
    // The brush owns the planes now; the separate frames and the as-created
    // frame go (each distinct record once).
    if (layer->shown != layer->current && layer->shown != original) FreeLayerFrame(layer->shown);
    if (layer->current != original) FreeLayerFrame(layer->current);
    // Detached so that freeing the original frame does not take the brush's planes with it. A text
    // object's brush has copies, so there the frame's own planes may go.
    if (!textObject) original->bitmap = original->mask = original->alpha = nullptr;
    *fresh = *original;
    // The struct copy duplicated the pointers as well. Every plane, cache, clip region and variant
    // the original frees must be cleared here, or the new frame would point at freed memory.
    // Position and anchor fields carry over.
    fresh->bitmap = fresh->mask = fresh->alpha = nullptr;
    fresh->workBitmap = fresh->workMask = fresh->workAlpha = nullptr;
    fresh->fxBitmap = fresh->fxMask = fresh->fxAlpha = nullptr;
    fresh->borderBitmap = fresh->borderMask = fresh->borderAlpha = nullptr;
    fresh->shadowAlpha = nullptr;
    fresh->clipRegion = nullptr;
    fresh->clipRegionPrivate = 0;
    fresh->borderDX = fresh->borderDY = fresh->borderWidth = fresh->borderHeight = 0;
    fresh->variant = nullptr;
    fresh->freeVariant = nullptr;
    fresh->srcX = fresh->srcY = 0;
    fresh->width = width;
    fresh->height = height;
    FreeLayerFrame(original);
    layer->type = LAYER_BRUSH;
    // From here on the layer finds its brush by pointer.
    layer->source = ObjectID{0, brush};
    layer->original = layer->current = layer->shown = fresh;
    // The brush holds the untransformed pixels: a turned or scaled layer, or
    // one on a display that scales layers, gets its frames through the
    // transform again so that it keeps its look.
    const display::DisplayRecord* d = display::CurrentDisplay();
    // The factors count only when the display scales its layers and has a scale size; otherwise
    // they are ignored.
    const bool scaled = d && d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight &&
                        (d->scale.scaleFactorX != 1.0 || d->scale.scaleFactorY != 1.0);
    // A failure here comes after the conversion: the error is returned, but the layer remains a
    // BRUSH layer with its untransformed frame.
    if (!IsIdentityMatrix(layer->transform) || scaled) return RebuildLayerFrame(layer, 0);
    return ERR_NONE;
}

ErrorCode PrepareAnimLayer(tbLayer* layer, int32_t frame, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                           gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    anim::AnimObject* shown = nullptr;
    if (const ErrorCode err = anim::FindAnim(&layer->source, &shown, kernel::LOOKUP_HIDDEN)) return err;
    void* object = shown;
    if (ErrorCode err =
            MakeLayerObjectPrivate(layer, kernel::OBJ_ANIM, &object, shown->hidden, anim::CloneAnimForLayers))
        return err;
    // A clone changes layer->source while shown still points at the old anim, so it is looked up
    // again; otherwise the drawing would land in the anim that others use.
    if (const ErrorCode err = anim::FindAnim(&layer->source, &shown, kernel::LOOKUP_HIDDEN)) return err;
    // The mark is also the checkShared argument of the next call, which then keeps this anim
    // unless it is in use elsewhere, instead of cloning it for every drawing.
    shown->hidden = 1;
    anim::AnimFrameSlots slots;
    // The frame counts from 0 here; LayerTarget has already taken one off.
    if (const ErrorCode err = anim::GetAnimFrameSlots(shown, frame, &slots)) return err;
    *bitmap = *slots.bitmap;
    *mask = *slots.mask;
    *alpha = *slots.alpha;
    *width = shown->width;
    *height = shown->height;
    return ERR_NONE;
}

tbLayer* LayerOfCurrentOwner(int32_t index) { return GetLayerByIndex(CurrentBGPic(), index); }

}  // namespace

ErrorCode LayerTarget(int32_t index, int32_t frame, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                      gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    tbLayer* layer = LayerOfCurrentOwner(index);
    if (!layer) return ERR_LAYERRANGE;
    // Frame 0 means none was given, which an ANIM layer refuses and other types require. A
    // negative frame enters this branch too and fails the range check for an anim.
    if (frame) {
        if (layer->type != LAYER_ANIM) return ERR_NOANMLAYER;
        anim::AnimObject* shown = nullptr;
        if (const ErrorCode err = anim::FindAnim(&layer->source, &shown, kernel::LOOKUP_HIDDEN)) return err;
        if (shown->diskBased) return ERR_ANIMDISK;
        if (frame < 1 || frame > layer->original->animFrameCount) return ERR_ANIMFRAME;
    } else if (layer->type == LAYER_ANIM) {
        return ERR_MISSINGPARAMTR;
    }
    // Callers count anim frames from 1 and the slots from 0, so frame 3 becomes 2.
    return PrepareLayerAsOutput(layer, frame > 0 ? frame - 1 : 0, bitmap, mask, alpha, width, height);
}

ErrorCode LayerDrawn(display::DisplayRecord* d, int32_t index, int32_t frame, int32_t planesDrawn) {
    tbLayer* layer = LayerOfCurrentOwner(index);
    // A layer that has gone by the time drawing ends leaves nothing to update and is no error.
    if (!layer) return ERR_NONE;
    // Drawing into an anim frame that is not on show changes nothing visible: with animFrame 2,
    // the third frame, drawing into frame 5 ends here. The pixels stay in the anim.
    if (layer->type == LAYER_ANIM && layer->original->animFrame != frame - 1) return ERR_NONE;
    const bool unscaled = !d || !d->scale.layerScale || !d->scale.scaleWidth || !d->scale.scaleHeight ||
                          (d->scale.scaleFactorX == 1.0 && d->scale.scaleFactorY == 1.0);
    // Without transform or scaling the drawn planes can be shown as they are, so dropping the
    // caches and refreshing is enough. Otherwise the frames are transformed copies and have to be
    // rendered again.
    if (IsIdentityMatrix(layer->transform) && unscaled) {
        // The shadow cache survives when the caller reports that no planes were drawn; the border
        // and other caches go either way.
        if (planesDrawn) FreeLayerShadowCache(layer);
        FreeLayerBorderCache(layer);
        FreeLayerCaches(layer);
        RefreshLayer(layer, false);
        return ERR_NONE;
    }
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Taken before the rebuild, which may change the frame's size. This old area is marked dirty
    // and the layer refreshed even when the rebuild fails, and its error is returned last.
    GetLayerBounds(layer, layer->shown, &x, &y, &w, &h);
    if (planesDrawn) FreeLayerShadowCache(layer);
    FreeLayerBorderCache(layer);
    FreeLayerCaches(layer);
    const ErrorCode err = RebuildLayerFrame(layer, 0);
    MarkDirtyRect(x, y, w, h);
    RefreshLayer(layer, false);
    return err;
}

ErrorCode MakeLayerObjectPrivate(tbLayer* layer, uint32_t objectType, void** object, int32_t checkShared,
                                 image::CloneCallback clone) {
    // With checkShared 0 the object is always cloned; otherwise a clone is made only if the object
    // is in use by a layer. The callers here pass the object's hidden flag, so a visible object is
    // never drawn into through a layer.
    if (checkShared && !layers::IsObjectInUseByLayer(objectType, &layer->source, layer, nullptr, nullptr)) return ERR_NONE;
    if (!clone) return ERR_WRONGUSAGE;
    ObjectID copyId{0, reinterpret_cast<void*>(1)};
    // A failed clone returns before layer->source or *object changes, so the layer keeps its old
    // object.
    if (ErrorCode err = clone(*object, &copyId)) return err;
    // Both the layer and the caller's pointer switch to the copy; a caller that keeps a typed
    // pointer must read it back from *object.
    layer->source = ObjectID{0, copyId.handle};
    *object = copyId.handle;
    return ERR_NONE;
}

ErrorCode PrepareLayerAsOutput(tbLayer* layer, int32_t frame, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                               gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    // Refused before the conversion below, which would free the frames that the asynchronous
    // drawing works with.
    if (display::IsAsyncDrawLayer(layer)) return ERR_RENDERADLAYER;
    // After a conversion the type is LAYER_BRUSH, so the switch carries on with the new brush.
    if (BecomesBrush(layer->type))
        if (const ErrorCode err = ConvertToBrushLayer(layer)) return err;
    switch (layer->type) {
        case LAYER_BRUSH:
        case LAYER_BRUSHPART: {
            image::BrushNode* brush = nullptr;
            if (ErrorCode err = image::FindBrush(&layer->source, &brush, kFindHidden | image::BRUSH_HARDWAREOK))
                return err;
            void* object = brush;
            if (ErrorCode err = MakeLayerObjectPrivate(layer, kernel::OBJ_BRUSH, &object, brush->hidden,
                                                       image::CloneBrushForLayers))
                return err;
            // Read back because object may now be the clone; the changes below must not reach the
            // shared brush.
            brush = static_cast<image::BrushNode*>(object);
            image::HideBrush(brush);
            brush->kind = 0;
            // The planes are about to differ from the image they came from, so the brush gives up
            // its reference to it.
            image::ReleaseImage(brush->image);
            brush->image = nullptr;
            *bitmap = brush->bitmap;
            *mask = brush->mask;
            *alpha = brush->alpha;
            *width = brush->width;
            *height = brush->height;
            return ERR_NONE;
        }
        case LAYER_ANIM:
            return PrepareAnimLayer(layer, frame, bitmap, mask, alpha, width, height);
        case LAYER_BGPICPART: {
            LayerFrame* original = layer->original;
            // A part with planes in its original frame is drawn into there, and no picture needs
            // to be found or cloned.
            if (original->bitmap) {
                *bitmap = original->bitmap;
                *mask = original->mask;
                *alpha = original->alpha;
                *width = original->width;
                *height = original->height;
                return ERR_NONE;
            }
            image::BGPicNode* pic = nullptr;
            if (ErrorCode err = image::FindBGPic(&layer->source, &pic, kFindHidden)) return err;
            void* object = pic;
            if (ErrorCode err =
                    MakeLayerObjectPrivate(layer, kernel::OBJ_BGPIC, &object, pic->hidden, CloneBGPicCallback))
                return err;
            pic = static_cast<image::BGPicNode*>(object);
            image::HideBGPic(pic);
            image::ReleaseImage(pic->image);
            pic->image = nullptr;
            image::FreeBGPicDisplayPlanes(pic);  // shown and own-size sets become the as-loaded planes
            // All sizes return to the loaded one to match the planes left: a picture loaded at 640
            // x 480 and shown at 1280 x 960 is drawn into at 640 x 480. Keeping the larger size
            // would describe planes that are gone.
            pic->ownWidth = pic->shownWidth = pic->loadedWidth;
            pic->ownHeight = pic->shownHeight = pic->loadedHeight;
            *bitmap = pic->loaded.bitmap;
            *mask = pic->loaded.mask;
            *alpha = pic->loaded.alpha;
            *width = pic->loadedWidth;
            *height = pic->loadedHeight;
            return ERR_NONE;
        }
        case LAYER_VIDEO:
            return ERR_VIDEOLAYER;
        default:
            return ERR_WRONGUSAGE;
    }
}

// Gives the addresses of the plane pointers, so that a caller can replace a mask or alpha channel
// in its owner. Unlike PrepareLayerAsOutput it clones nothing: on a source that is still shared,
// the slots are those of the shared object. Both outputs stay null for other layer types and when
// a lookup fails, so they must be checked.
void GetLayerMaskAlphaSlots(tbLayer* layer, int32_t frame, gfx::BitmapHandle*** maskSlot,
                            gfx::BitmapHandle*** alphaSlot) {
    *maskSlot = nullptr;
    *alphaSlot = nullptr;
    switch (layer->type) {
        case LAYER_BRUSH:
        case LAYER_BRUSHPART: {
            image::BrushNode* brush = nullptr;
            if (image::FindBrush(&layer->source, &brush, kFindHidden | image::BRUSH_HARDWAREOK)) return;
            *maskSlot = &brush->mask;
            *alphaSlot = &brush->alpha;
            return;
        }
        case LAYER_ANIM: {
            anim::AnimObject* shown = nullptr;
            anim::AnimFrameSlots slots;
            // The slots are filled only once the anim is found; frame counts from 0, as in
            // PrepareLayerAsOutput.
            if (anim::FindAnim(&layer->source, &shown, kernel::LOOKUP_HIDDEN) ||
                anim::GetAnimFrameSlots(shown, frame, &slots))
                return;
            *maskSlot = slots.mask;
            *alphaSlot = slots.alpha;
            return;
        }
        case LAYER_BGPICPART: {
            // The same choice as in PrepareLayerAsOutput, so the slots belong to the planes handed
            // out there.
            if (layer->original->bitmap) {
                *maskSlot = &layer->original->mask;
                *alphaSlot = &layer->original->alpha;
                return;
            }
            image::BGPicNode* pic = nullptr;
            if (image::FindBGPic(&layer->source, &pic, kFindHidden)) return;
            *maskSlot = &pic->loaded.mask;
            *alphaSlot = &pic->loaded.alpha;
            return;
        }
        default:
            return;
    }
}

ErrorCode ResetBGPicScaling(display::DisplayRecord* display, image::BGPicNode* bgpic, int32_t rebuild) {
    image::PlaneSet& shown = bgpic->shown;
    // The shown set may borrow handles from the own or loaded set, so a plane is freed only if
    // neither of those holds it.
    auto kept = [&](const gfx::BitmapHandle* h) {
        const image::PlaneSet& o = bgpic->own;
        const image::PlaneSet& l = bgpic->loaded;
        return h == o.bitmap || h == o.mask || h == o.alpha || h == l.bitmap || h == l.mask || h == l.alpha;
    };
    if (shown.bitmap && !kept(shown.bitmap)) gfx::FreeColorBitmap(shown.bitmap);
    if (shown.mask && !kept(shown.mask)) gfx::FreeMask(shown.mask);
    if (shown.alpha && !kept(shown.alpha)) gfx::FreeAlphaChannel(shown.alpha);
    // From now on shown and own share their handles. A second call finds them kept and frees
    // nothing.
    shown = bgpic->own;
    bgpic->shownWidth = bgpic->ownWidth;
    bgpic->shownHeight = bgpic->ownHeight;
    // An error here returns with the picture already at its own size but the layers' display
    // frames not yet dropped.
    if (rebuild)
        if (ErrorCode err = SetupDisplayWorkBitmaps(display, bgpic)) return err;
    for (tbLayer* layer = FirstLayer(bgpic); layer; layer = NextLayer(layer)) {
        LayerFrame* frame = layer->shown;
        // Only a separate display frame is dropped; one that is also the current or original frame
        // is still needed.
        if (!frame || frame == layer->current || frame == layer->original) continue;
        // Noted before the frame is freed, since they decide what the current frame gets below.
        const bool working = frame->workBitmap != nullptr;
        const bool workMask = frame->workMask != nullptr, workAlpha = frame->workAlpha != nullptr;
        FreeLayerFrame(frame);
        layer->shown = layer->current;
        // Without working planes or a running effect nobody was driving the display frame, and
        // falling back to the current one is enough.
        if (!working && !layer->effectActive) continue;
        if (display::IsAsyncDrawLayer(layer)) {
            display::BroadcastAsyncDrawEvent(display::ADQ_LAYERREMOVED, reinterpret_cast<uintptr_t>(layer));
            continue;
        }
        if (!working) continue;
        // Blank working planes at picture resolution for whoever drove the
        // display frame.
        LayerFrame* current = layer->current;
        gfx::FreeColorBitmap(current->workBitmap);
        gfx::FreeMask(current->workMask);
        gfx::FreeAlphaChannel(current->workAlpha);
        // Cleared because at most one of the two is made again: the mask wins over the alpha
        // channel, and neither is made when the bitmap could not be allocated.
        current->workMask = current->workAlpha = nullptr;
        current->workBitmap = gfx::AllocColorBitmap(current->width, current->height, 0, nullptr);
        if (current->workBitmap && workMask)
            current->workMask = gfx::AllocMask(nullptr, current->width, current->height, true, nullptr, 0);
        else if (current->workBitmap && workAlpha)
            current->workAlpha = gfx::AllocAlphaChannel(current->width, current->height, true, nullptr, 0);
    }
    return ERR_NONE;
}

}  // namespace tb::layers
