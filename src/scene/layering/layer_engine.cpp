/*
 * Adds, renders, rebuilds and removes the layers of a picture. A layer has an as-created frame, a
 * current frame and a shown frame; these may be one and the same record, so the frame code
 * compares pointers before it frees. RenderLayerFrame picks the drawing routine for a layer's
 * type, which either draws into a given frame or, with ADDLAYER_REPLACE, puts a new layer in front
 * of the old one through AddLayer. RebuildLayerFrame derives transformed frames from the
 * as-created one and swaps them in, and RebuildLayer replaces the whole record. Most of this works
 * on the current display and output picture, so functions that act on another one set that state
 * and put it back.
 */
#include "scene/layering/layer_engine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/records/display.h"
#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/display_tags.h"
#include "scene/records/output_state.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_objects.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer_index.h"
#include "scene/moves/move.h"
#include "kernel/script_data.h"
#include "scene/pictures/buttons.h"
#include "scene/layers/video_hooks.h"

namespace tb::layers {

namespace {

// A null render means that nothing is registered for the type, and EntryFor then falls back to the
// built-in choice. The cloner copies a frame's variant data when a rebuild needs a second frame.
struct RendererEntry {
    LayerRenderer render = nullptr;
    FrameVariantCloner clone = nullptr;
};
// Types from 64 up have no slot: SetLayerRenderer ignores them and EntryFor goes straight to its
// built-in choices.
constexpr uint32_t kTypeSlots = 64;
// One per process: drawing routines register once, for every layer of their type.
RendererEntry g_renderers[kTypeSlots];

// RebuildLayerFrame decomposes the transform of these types before it multiplies the display scale
// in, so that the decomposed scales and the matrix grow by the same factors.
bool IsTextType(uint32_t type) {
    return type == LAYER_TEXTOBJECT || type == LAYER_TEXTOUT || type == LAYER_PRINT;
}

// The display scales the layers of the picture it shows.
bool DisplayScalesLayers(const display::DisplayRecord* d, const image::BGPicNode* bg) {
    if (!d || !d->scale.layerScale || !d->scale.scaleWidth || !d->scale.scaleHeight) return false;
    // The target of a running asynchronous effect counts as shown too, although d->bgpic does not
    // point to it yet.
    if (d->bgpic != bg && display::GetAsyncFXTarget() != bg) return false;
    return d->scale.scaleFactorX != 1.0 || d->scale.scaleFactorY != 1.0;
}

// The built-in drawing routine of image layers: the object's picture (or
// the as-created frame's own planes) through the transform.
ErrorCode RenderImageFrame(tbLayer* layer, LayerFrame* target, const int32_t*,
                           const TransformRecord* t, uint32_t flags, const RenderRequest* request) {
    // There are two separate jobs here: with ADDLAYER_REPLACE target is not touched and a new
    // layer is made, otherwise the planes are rendered into target.
    LayerFrame* original = layer->original;
    if (flags & ADDLAYER_REPLACE) {
        // Re-created in place: a new as-created frame, the bitmap (when
        // given) as its own picture, added in front of the old layer.
        LayerFrame* frame = NewLayerFrame();
        // The request's bitmap belongs to this routine from the moment of the call, so it is
        // released on this path too.
        if (!frame) {
            gfx::FreeColorBitmap(request ? request->bitmap : nullptr);
            return ERR_MEM;
        }
        frame->x = original->x;
        frame->y = original->y;
        frame->srcWidth = original->srcWidth;
        frame->srcHeight = original->srcHeight;
        frame->srcX = original->srcX;
        frame->srcY = original->srcY;
        frame->animFrame = original->animFrame;
        frame->animFrameCount = original->animFrameCount;
        frame->animWord = original->animWord;
        // A local copy, because AddLayer deletes this layer when the replacement succeeds and the
        // id must not point into it.
        const ObjectID id = layer->origin;
        // No style is passed, so AddLayer fills in the default style and RebuildLayer copies the
        // old one over it afterwards. The flag mask lets through only what concerns the
        // replacement.
        return AddLayer({.type = layer->type, .id = &id, .x = original->anchorLeft, .y = original->anchorTop,
                         .w = original->srcWidth, .h = original->srcHeight, .transform = t,
                         .bitmap = request ? request->bitmap : nullptr, .frame = frame,
                         .insertPosition = request ? request->position : -1,
                         .flags = flags & (ADDLAYER_HIDDEN | ADDLAYER_REPLACE | ADDLAYER_KEEPPLACE |
                                           ADDLAYER_KEEPFILTERS)},
                        nullptr);
    }
    LayerImage img;
    if (const ErrorCode err = GetLayerImage(layer, original, false, false, -1, &img)) return err;
    // Planes other than the frame's own come from the object, so the part the layer shows has to
    // be picked out by srcX and srcY. The frame's own planes already start at that part and need
    // offset 0.
    const bool objectPlanes = img.bitmap != original->bitmap;
    const int32_t sx = objectPlanes && layer->type != LAYER_BRUSH ? original->srcX : 0;
    const int32_t sy = objectPlanes && layer->type != LAYER_BRUSH ? original->srcY : 0;
    const double anchor[2] = {layer->anchorX, layer->anchorY};
    // The corner before the transform, found from the anchor point: with x 100, srcWidth 40 and
    // anchorX 0.5 it is 100 - 20 = 80. The cast cuts fractions off toward zero.
    const int32_t ax = target->x - int32_t(original->srcWidth * layer->anchorX);
    const int32_t ay = target->y - int32_t(original->srcHeight * layer->anchorY);
    layers::ImageTransformResult out;
    if (ErrorCode err = layers::ApplyImageTransform({.bitmap = img.bitmap,
                                                  .mask = img.mask,
                                                  .alpha = img.alpha,
                                                  .sourceX = sx,
                                                  .sourceY = sy,
                                                  .x = ax,
                                                  .y = ay,
                                                  .width = original->srcWidth,
                                                  .height = original->srcHeight,
                                                  .anchor = anchor,
                                                  .transform = t,
                                                  .smooth = t->smooth},
                                                 &out))
        return err;
    target->bitmap = out.bitmap;
    target->mask = out.mask;
    target->alpha = out.alpha;
    // anchorLeft and anchorTop keep the untransformed corner, while left and top take the corner
    // of the transformed image, which can lie elsewhere.
    target->anchorLeft = ax;
    target->anchorTop = ay;
    target->left = out.x;
    target->top = out.y;
    target->width = out.width;
    target->height = out.height;
    return ERR_NONE;
}

// A registered routine wins over the built-in image routine. The result is never null; a type that
// cannot be drawn gets an entry whose render is null, and callers test for that.
const RendererEntry* EntryFor(uint32_t type) {
    static const RendererEntry kImageEntry{RenderImageFrame, nullptr};
    static const RendererEntry kNoEntry{};
    if (type < kTypeSlots && g_renderers[type].render) return &g_renderers[type];
    if (type == LAYER_BRUSH || type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_ANIM ||
        type == LAYER_VIDEO || type == LAYER_TEXTOBJECT)
        return &kImageEntry;
    return &kNoEntry;
}

// A copy of the as-created frame by variant, without planes, caches or clip
// region; the variant's owned arrays are copied. nullptr when out of memory
// (or for a type without frames, *noFrame set).
LayerFrame* CloneFrameForRebuild(const tbLayer* layer, const RendererEntry& entry, bool* noFrame) {
    *noFrame = false;
    const LayerFrame* original = layer->original;
    const FrameVariant variant = FrameVariantOf(layer->type);
    switch (variant) {
        // noFrame tells this nullptr from the one for lack of memory: RebuildLayerFrame reports
        // success for the first and ERR_MEM for the second.
        case FrameVariant::None: *noFrame = true; return nullptr;
        case FrameVariant::Text: return CloneTextFrame(original);
        case FrameVariant::Path: return CloneVectorPathFrame(original);
        default: break;
    }
    LayerFrame* f = NewLayerFrame();
    if (!f) return nullptr;
    *f = *original;
    // The struct copy also copied the plane pointers, which still belong to the as-created frame.
    // They are cleared so that no plane ends up with two owners.
    f->bitmap = f->mask = f->alpha = nullptr;
    f->workBitmap = f->workMask = f->workAlpha = nullptr;
    f->fxBitmap = f->fxMask = f->fxAlpha = nullptr;
    f->borderBitmap = f->borderMask = f->borderAlpha = nullptr;
    f->shadowAlpha = nullptr;
    f->clipRegion = nullptr;
    f->clipRegionPrivate = 0;
    f->borderDX = f->borderDY = f->borderWidth = f->borderHeight = 0;
    // RenderImageFrame reads the source offset from the as-created frame, so the planes it stores
    // in this copy begin at 0.
    if (variant == FrameVariant::Image) f->srcX = f->srcY = 0;
    f->variant = nullptr;
    f->freeVariant = nullptr;
    if (original->variant) {
        FrameVariantCloner clone = entry.clone;
        void (*destroy)(void*) = original->freeVariant;
        if (!clone && variant == FrameVariant::Shape) clone = CloneShapeFrameRecord, destroy = FreeShapeFrameRecord;
        // Variant data without a cloner fails just like a failed copy, since sharing the pointer
        // would let both frames free it.
        if (!clone || !(f->variant = clone(original->variant))) {
            delete f;
            return nullptr;
        }
        f->freeVariant = destroy;
    }
    return f;
}

void UnlinkAndFree(tbLayer* layer) {
    // A layer that AddLayer gives up on early is not in a list yet and has a null succ. For a
    // linked one the index is told first, while the node still has its neighbours.
    if (layer->node.succ) {
        NoteLayerUnlinked(layer);
        kernel::ListRemove(&layer->node);
    }
    FreeLayerContents(layer);
    delete layer;
}

// Two default ids are equal as well, which is how UndoObjectLayer finds layers that have no object
// when it is called with a null id.
bool SameObject(const ObjectID& a, const ObjectID& b) { return a.id == b.id && a.handle == b.handle; }

void LayersModeEnded(display::DisplayRecord* d, int32_t noFlush) {
    if (!d || !d->bgpic) return;
    // The deferred marks go even with noFlush; only the drawing is left out then, and the refresh
    // list keeps its rectangles.
    for (tbLayer* layer = FirstLayer(d->bgpic); layer; layer = NextLayer(layer)) layer->deferred = 0;
    if (noFlush) return;
    // FlushDirtyRects gets nothing but the list, so the display it belongs to is made current for
    // the duration.
    display::DisplayRecord* saved = display::Displays().currentDisplay;
    display::Displays().currentDisplay = d;
    MergeDirtyRects(&d->refreshList);
    FlushDirtyRects(&d->refreshList);
    d->refreshList.count = 0;
    display::Displays().currentDisplay = saved;
}

}  // namespace

// Registering a type again replaces its entry, and a null render brings the built-in choice back.
void SetLayerRenderer(uint32_t type, LayerRenderer render, FrameVariantCloner clone) {
    if (type < kTypeSlots) g_renderers[type] = {render, clone};
}

// Takes over the bitmap in the request: it is freed on the early exits here and otherwise passes
// to the drawing routine. Callers must not use or free it afterwards.
ErrorCode RenderLayerFrame(tbLayer* layer, LayerFrame* target, const int32_t* prev,
                           const TransformRecord* t, uint32_t flags, const RenderRequest* request) {
    // A replacing render can delete the layer before it returns, and a transform inside the layer
    // would go with it. Callers therefore pass a local copy, as RebuildLayer and RebuildLayerFrame
    // do.
    if (t == &layer->transform) {
        kernel::ConsolePrintf("ERROR! LT MUST BE INDEPENDENT OF THE LAYER!\n");
        if (request) gfx::FreeColorBitmap(request->bitmap);
        return ERR_WRONGUSAGE;
    }
    const RendererEntry& entry = *EntryFor(layer->type);
    // A type without a drawing routine is no error; there is simply nothing to do, and layer and
    // target stay as they are.
    if (!entry.render) {
        if (request) gfx::FreeColorBitmap(request->bitmap);
        return ERR_NONE;
    }
    RenderRequest given;
    if (layer->type == LAYER_VIDEO && !(flags & RENDER_INTOTARGET) && (!request || !request->bitmap) &&
        layer->original && layer->original->bitmap) {
        // A video layer re-created without a new picture takes its current
        // one along: the as-created frame gives it up.
        if (request) given = *request;
        // The three frame pointers can hold the same bitmap handle, so each one that does is
        // cleared. Otherwise deleting the old layer would free the picture that the new layer now
        // owns.
        gfx::BitmapHandle* bitmap = layer->original->bitmap;
        for (LayerFrame* f : {layer->original, layer->current, layer->shown})
            if (f && f->bitmap == bitmap) f->bitmap = nullptr;
        given.bitmap = bitmap;
        request = &given;
    } else if (layer->type == LAYER_VIDEO && (flags & ADDLAYER_REPLACE) && (!request || !request->bitmap) &&
               GetVideoHooks().videoLayerPicture) {
        // A restyled copy of a video layer has no picture of its own: it
        // gets a copy of what the video shows.
        if (request) given = *request;
        given.bitmap = GetVideoHooks().videoLayerPicture(layer);
        if (!given.bitmap) return ERR_BITMAP;
        request = &given;
    }
    return entry.render(layer, target, prev, t, flags, request);
}

// On success *inout points to the new layer and the old pointer is dead; on failure the old layer
// stays in place with its name and *inout is unchanged. The bitmap is used up either way.
ErrorCode RebuildLayer(display::DisplayRecord* display, tbLayer** inout,
                       gfx::BitmapHandle* bitmap) {
    tbLayer* old = *inout;
    display::DisplayState& ds = display::Displays();
    const uint32_t savedType = display->output.outputType;
    const int32_t savedLayersOn = display->output.layersOn;
    display::DisplayRecord* savedDisplay = ds.currentDisplay;
    image::BGPicNode* savedPic = ds.outputBGPic;
    image::BGPicNode* owner = layers::FindLayerOwner(old);
    if (!owner) {
        gfx::FreeColorBitmap(bitmap);
        return ERR_WRONGUSAGE;
    }
    // AddLayer takes its display and picture from this state, not from parameters. With the output
    // type set to the display, the new layer is also not marked deferred. All four values are put
    // back at the end.
    display->output.outputType = display::kOutputDisplay;
    display->output.layersOn = 1;
    ds.currentDisplay = display;
    ds.outputBGPic = owner;
    // The parts of the old record that outlive it.
    tbLayer saved = *old;
    char* savedName = old->name;
    old->name = nullptr;  // the name goes to the new layer, not freed with the old
    const TransformRecord transform = old->transform;
    // The neighbour is noted now because old may be gone after the render. With layers A, B, C and
    // C being rebuilt, the new layer is linked right behind B, so B's successor is the new one.
    // For a first layer the head of the list is asked instead.
    kernel::ListNode* pred = old->node.pred;
    const bool wasFirst = FirstLayer(owner) == old;
    uint32_t flags = ADDLAYER_REPLACE | ADDLAYER_KEEPPLACE | ADDLAYER_KEEPFILTERS;
    if (old->hidden) flags |= ADDLAYER_HIDDEN;
    RenderRequest request{GetLayerIndex(old), bitmap};
    // The bitmap passes to the drawing routine here, on every path.
    const ErrorCode err = RenderLayerFrame(old, old->original, nullptr, &transform, flags, &request);
    if (!err) {
        // If the type has no drawing routine, nothing was replaced and this lookup finds the old
        // layer itself, which then simply gets its name back.
        tbLayer* fresh = wasFirst ? FirstLayer(owner) : LayerFromNode(pred->succ);
        CopyLayerStyleFields(fresh, &saved);
        // The same object as before, also when it was a private copy.
        fresh->source = saved.source;
        fresh->origin = saved.origin;
        fresh->name = savedName;
        // The name has one owner at a time; clearing the local pointer keeps the free below from
        // releasing what the layer now holds.
        savedName = nullptr;
        NoteLayerNamed(fresh);
        if (display->bgpic == owner && !display::GetAsyncFXTarget() && !ds.bgpicFXRunning)
            RefreshLayer(fresh, true);
        *inout = fresh;
    } else {
        old->name = savedName;  // the old layer stayed
        savedName = nullptr;
    }
    std::free(savedName);
    display->output.outputType = savedType;
    display->output.layersOn = savedLayersOn;
    ds.currentDisplay = savedDisplay;
    ds.outputBGPic = savedPic;
    return err;
}

// Makes a new frame from the as-created one, so repeated rebuilds do not add up rounding or
// scaling losses. With REBUILD_DISPLAYFRAME only the shown frame is replaced, scaled for the
// display; without it the current frame is replaced and, where the display scales, a nested call
// makes the shown one. On failure the old frames are put back.
ErrorCode RebuildLayerFrame(tbLayer* layer, uint32_t flags) {
    NoteLayerAreaChanged(layer);
    const RendererEntry& entry = *EntryFor(layer->type);
    if (!entry.render || !layer->original) return ERR_NONE;
    display::DisplayRecord* d = display::CurrentDisplay();
    const bool displayFrame = flags & REBUILD_DISPLAYFRAME;
    TransformRecord t = layer->transform;
    if (IsTextType(layer->type)) DecomposeTransform(&t);
    // Kept from before the display scale is multiplied in, because TransformClipRegion gets both
    // matrices.
    const double unscaled[4] = {t.m11, t.m12, t.m21, t.m22};
    // The first matrix row takes the horizontal factor and the second the vertical one. An
    // identity matrix on a display scaled by 1.5 and 2 becomes m11 1.5 and m22 2.
    if (displayFrame && d) {
        t.m11 *= d->scale.scaleFactorX;
        t.m12 *= d->scale.scaleFactorX;
        t.m21 *= d->scale.scaleFactorY;
        t.m22 *= d->scale.scaleFactorY;
        t.decomposedScaleX *= d->scale.scaleFactorX;
        t.decomposedScaleY *= d->scale.scaleFactorY;
        t.smooth = d->scale.smoothScale;
        // Unequal factors turn even a simple transform into a general one: 1.5 against 2 does,
        // while 1.5 against 1.505 stays within the tolerance.
        if (!t.general && std::fabs(d->scale.scaleFactorX - d->scale.scaleFactorY) > 0.01) t.general = 1;
    }
    bool noFrame = false;
    LayerFrame* frame = CloneFrameForRebuild(layer, entry, &noFrame);
    if (noFrame) return ERR_NONE;
    if (!frame) return ERR_MEM;
    // Both old pointers are held until the end, since they are needed to undo a failed render and
    // to decide what may be freed after a good one.
    LayerFrame* const oldCurrent = layer->current;
    LayerFrame* const oldShown = layer->shown;
    // The working planes go with the shown image; they come back on failure.
    frame->workBitmap = oldShown->workBitmap;
    frame->workMask = oldShown->workMask;
    frame->workAlpha = oldShown->workAlpha;
    // The planes have moved to the new frame. Clearing them here keeps one owner, so freeing the
    // old frame later does not take them along.
    oldShown->workBitmap = oldShown->workMask = oldShown->workAlpha = nullptr;
    int32_t prevRect[4] = {-1, -1, -1, -1};
    const LayerFrame* prevFrame = nullptr;
    // The drawing routine is told which area the layer covered before. A display rebuild uses the
    // old shown frame, or the current one if the as-created frame was on show; a new layer covered
    // nothing and gets no rectangle.
    if (displayFrame)
        prevFrame = (flags & REBUILD_NEWLAYER) ? nullptr : (oldShown == layer->original ? oldCurrent : oldShown);
    else
        prevFrame = oldCurrent;
    if (prevFrame) {
        prevRect[0] = prevFrame->left, prevRect[1] = prevFrame->top;
        prevRect[2] = prevFrame->width, prevRect[3] = prevFrame->height;
    }
    if (const display::ClipRegion* region = layer->original->clipRegion) {
        // The frame clips through its own copy of the region, transformed
        // as the frame is (only scaled for the display when the layer keeps
        // its clip region's shape).
        double matrix[4] = {t.m11, t.m12, t.m21, t.m22};
        if (layer->noClipTransform) {
            matrix[0] = displayFrame && d ? d->scale.scaleFactorX : 1.0;
            matrix[3] = displayFrame && d ? d->scale.scaleFactorY : 1.0;
            matrix[1] = matrix[2] = 0.0;
        }
        frame->clipRegion = display::TransformClipRegion(region, matrix, unscaled, displayFrame ? 1 : 0, 0,
                                                     layer->anchorX, layer->anchorY);
        // The layer does not point to the new frame yet, so handing the working planes back is all
        // there is to undo. It must happen before the frame is freed.
        if (!frame->clipRegion) {
            oldShown->workBitmap = frame->workBitmap;
            oldShown->workMask = frame->workMask;
            oldShown->workAlpha = frame->workAlpha;
            frame->workBitmap = frame->workMask = frame->workAlpha = nullptr;
            FreeLayerFrame(frame);
            return ERR_MEM;
        }
        // Marks the region as this frame's own, unlike the as-created frame, whose region pointer
        // is borrowed from the picture in AddLayer.
        frame->clipRegionPrivate = 1;
    }
    frame->x = layer->original->x;
    frame->y = layer->original->y;
    frame->srcWidth = layer->original->srcWidth;
    frame->srcHeight = layer->original->srcHeight;
    bool follow = flags & REBUILD_FOLLOW;
    // The display position is scaled from the current frame, not from the old shown one, so
    // rounding does not build up. An x of 101 at factor 1.5 gives 151.5 and is cut to 151. Lines
    // are placed by left and top, other types by x and y, from which the drawing routine finds the
    // corner.
    if (displayFrame && d) {
        if (layer->type == LAYER_LINE) {
            frame->left = int32_t(oldCurrent->left * d->scale.scaleFactorX);
            frame->top = int32_t(oldCurrent->top * d->scale.scaleFactorY);
        } else {
            frame->x = int32_t(oldCurrent->x * d->scale.scaleFactorX);
            frame->y = int32_t(oldCurrent->y * d->scale.scaleFactorY);
        }
        layer->shown = frame;
    } else {
        // A display frame follows only where the display really scales.
        follow = DisplayScalesLayers(d, CurrentBGPic());
        // Both pointers are set before rendering, so the drawing routine already finds the new
        // frame in the layer. Without a scaling display they go on sharing it.
        layer->current = frame;
        layer->shown = frame;
    }
    ErrorCode err = RenderLayerFrame(layer, frame, prevFrame ? prevRect : nullptr, &t,
                                     displayFrame ? RENDER_INTOTARGET | RENDER_DISPLAYFRAME : RENDER_INTOTARGET,
                                     nullptr);
    const bool followed = !err && !displayFrame && follow;
    if (followed) {
        // The nested call has to find the previous display frame as the shown one, for its old
        // rectangle and to free it. The new current frame is already in place and supplies the
        // position to scale.
        layer->shown = oldShown;
        err = RebuildLayerFrame(layer, REBUILD_DISPLAYFRAME | (flags & REBUILD_FOLLOW));
        if (err) {
            // The display frame was left as it was; take the working planes
            // back from it before undoing this frame.
            layer->shown = frame;
        }
    }
    if (err) {
        oldShown->workBitmap = frame->workBitmap;
        oldShown->workMask = frame->workMask;
        oldShown->workAlpha = frame->workAlpha;
        // The planes are back with the old shown frame and must not go away with the failed one.
        frame->workBitmap = frame->workMask = frame->workAlpha = nullptr;
        layer->current = oldCurrent;
        layer->shown = oldShown;
        FreeLayerFrame(frame);
        return err;
    }
    if (displayFrame) {
        // The old shown frame may also be the current or the as-created one, and those are still
        // in use.
        if (oldShown != layer->current && oldShown != layer->original) FreeLayerFrame(oldShown);
    } else {
        // After a following display frame the old shown frame was replaced
        // (and freed, unless it is the as-created frame) by that rebuild,
        // also when it was the old current frame; otherwise the new frame
        // took its place.
        const bool shownFreed = followed && oldShown != layer->original;
        if (!followed && oldShown != oldCurrent && oldShown != layer->original) FreeLayerFrame(oldShown);
        // If current and shown were one frame C, the nested rebuild has already freed C and it
        // must not be freed again. If they were two frames, the nested rebuild freed only the
        // shown one and the current one goes here.
        if (oldCurrent != layer->original && !(shownFreed && oldCurrent == oldShown)) FreeLayerFrame(oldCurrent);
    }
    return ERR_NONE;
}

ErrorCode RebuildLayerDisplayFrame(tbLayer* layer) {
    return RebuildLayerFrame(layer, REBUILD_DISPLAYFRAME | REBUILD_FOLLOW);
}

// Stops at the first error; layers rebuilt before it keep their new display frames. The display is
// made current because RebuildLayerFrame reads the scale factors from there.
ErrorCode RescaleBGPicLayers(display::DisplayRecord* display, image::BGPicNode* bgpic) {
    display::DisplayState& ds = display::Displays();
    display::DisplayRecord* savedDisplay = ds.currentDisplay;
    image::BGPicNode* savedPic = ds.outputBGPic;
    ds.currentDisplay = display;
    ds.outputBGPic = bgpic;
    ErrorCode err = ERR_NONE;
    for (tbLayer* layer = FirstLayer(bgpic); layer && !err; layer = NextLayer(layer))
        err = RebuildLayerDisplayFrame(layer);
    ds.currentDisplay = savedDisplay;
    ds.outputBGPic = savedPic;
    return err;
}

// Releases what the record owns but not the record itself, which callers unlink and delete. Names
// are released with std::free, so they have to come from malloc or its relatives.
void FreeLayerContents(tbLayer* layer) {
    FreeLayerFrames(layer);
    std::free(layer->name);
    layer->name = nullptr;
    kernel::ReleaseObjectData(layer->objectData);
    layer->objectData = nullptr;
}

// The kinds of hidden object that may have lost their last viewer when a layer of this type goes.
// 0 means that no purge is needed.
uint32_t LayerPurgeKinds(uint32_t type) {
    switch (type) {
        case LAYER_BRUSH:
        case LAYER_BRUSHPART: return image::PURGE_BRUSHES;
        case LAYER_ANIM: return image::PURGE_ANIMS;
        case LAYER_TEXTOBJECT: return image::PURGE_TEXTOBJECTS;
        case LAYER_BGPICPART: return image::PURGE_BGPICS;
        case LAYER_VIDEO: return image::PURGE_VIDEOS;
        default: return 0;
    }
}

// Owns the frame and the three planes from the call on, also when it fails. The new layer goes
// into the current output picture; with ADDLAYER_REPLACE the layer right behind it is taken over
// and deleted. An insert position in the style may be changed in place, and out is written on
// success only.
ErrorCode AddLayer(const AddLayerRequest& request, tbLayer** out) {
    const uint32_t type = request.type;
    const ObjectID* id = request.id;
    const int32_t x = request.x, y = request.y, w = request.w, h = request.h;
    const TransformRecord* t = request.transform;
    layers::LayerStyle* style = request.style;
    gfx::BitmapHandle *bitmap = request.bitmap, *mask = request.mask, *alpha = request.alpha;
    LayerFrame* frame = request.frame;
    int32_t insertPosition = request.insertPosition;
    uint32_t flags = request.flags;
    image::BGPicNode* bg = CurrentBGPic();
    // The planes are attached before anything can fail, so freeing the frame covers them on every
    // error path.
    frame->bitmap = bitmap;
    frame->mask = mask;
    frame->alpha = alpha;
    tbLayer* layer = bg ? NewLayer(type, ObjectID{}) : nullptr;
    if (!layer) {
        FreeLayerFrame(frame);
        return bg ? ERR_MEM : ERR_NOLAYERS;
    }
    frame->left = x;
    frame->top = y;
    frame->width = w;
    frame->height = h;
    frame->anchorLeft = frame->x;
    frame->anchorTop = frame->y;
    // One frame fills all three roles until a transform or a display scale calls for separate
    // ones.
    layer->original = layer->current = layer->shown = frame;
    tbLayer* old = nullptr;  // the layer being replaced
    // Works at any stage: UnlinkAndFree copes with a layer not yet in the list, and old stays null
    // until a replacement has begun.
    auto fail = [&](ErrorCode err) {
        if (old) {
            // The replaced layer stays, with what it lent the new one.
            old->objectData = layer->objectData;
            layer->objectData = nullptr;
            display::RebindLayerButtons(bg, layer, old);
        }
        UnlinkAndFree(layer);
        return err;
    };
    const int32_t count = CountLayers(bg);
    if (!style) {
        layers::LayerStyle defaults;
        layers::CopyDefaultLayerStyle(&defaults);
        layer->shadowOn = defaults.shadow.on;
        layer->shadowColor = defaults.shadow.color;
        layer->shadowSize = defaults.shadow.size;
        layer->shadowDir = defaults.shadow.direction;
        layer->shadowRadius = defaults.shadow.radius;
        layer->shadowSigma = defaults.shadow.sigma;
        layer->borderOn = defaults.border.on;
        layer->borderColor = defaults.border.color;
        layer->borderSize = defaults.border.size;
    } else {
        layer->shadowOn = style->shadow.on;
        layer->shadowColor = style->shadow.color;
        layer->shadowSize = style->shadow.size;
        layer->shadowDir = style->shadow.direction;
        layer->shadowRadius = style->shadow.radius;
        layer->shadowSigma = style->shadow.sigma;
        layer->borderOn = style->border.on;
        layer->borderColor = style->border.color;
        layer->borderSize = style->border.size;
        layer->transparency = style->transparency;
        std::memcpy(layer->filters, style->filters, sizeof layer->filters);
        UpdateGeometryFilterFlag(layer);
        if (style->hidden) flags |= ADDLAYER_HIDDEN;
        if (style->name[0])
            if (ErrorCode err = AssignLayerName(layer, style->name)) return fail(err);
        // A position in the style overrides the one in the request; 0 or less leaves that one
        // alone. With 3 layers a wish for 10 becomes 4, one past the end, and is written back to
        // the caller's style.
        if (style->insertPosition > 0) {
            if (count > 0 && style->insertPosition > count + 1) style->insertPosition = count + 1;
            insertPosition = style->insertPosition;
        }
    }
    layer->type = type;
    layer->hidden = (flags & ADDLAYER_HIDDEN) ? 1 : 0;
    display::DisplayRecord* d = display::CurrentDisplay();
    // Marks a layer added through picture output while the display already shows that picture.
    // LayersModeEnded clears the mark.
    layer->deferred = !layer->hidden && d && d->output.outputType == display::kOutputBGPic && d->bgpic == bg;
    // The picture's region is shared here, not copied. A replacement takes the region of the old
    // layer further down instead.
    if (!(flags & ADDLAYER_REPLACE)) frame->clipRegion = bg->clipRegion;
    bg->layersChanged = 1;
    if (t) {
        layer->transform = *t;
        layer->anchorX = t->anchorX;
        layer->anchorY = t->anchorY;
        if (type != LAYER_LINE) {
            // Moves the frame so that its anchor point sits on x and y, keeping the offset between
            // the requested corner and frame->x. With frame->x 100, srcWidth 40, anchorX 0.5 and a
            // requested x of 96, anchorLeft is 80 and left is 80 - 4 = 76.
            frame->anchorLeft = frame->x - int32_t(layer->anchorX * frame->srcWidth);
            frame->left = frame->anchorLeft - (frame->x - x);
            frame->anchorTop = frame->y - int32_t(layer->anchorY * frame->srcHeight);
            frame->top = frame->anchorTop - (frame->y - y);
        }
    } else {
        layers::CopyDefaultTransform(&layer->transform);
    }
    if (id) layer->source = layer->origin = *id;
    bool needRefresh = false;
    if (insertPosition == 1) {
        kernel::ListAddHead(&bg->layers, &layer->node);
        NoteLayerLinked(bg, layer, false);
        needRefresh = count > 0;
    } else {
        // Position n goes behind layer n-1: with 3 layers, position 2 makes the old second layer
        // the third. Position 4, 0 or -1 finds no layer to go in front of and appends.
        tbLayer* before = insertPosition > 1 ? GetLayerByIndex(bg, insertPosition - 1) : nullptr;
        if (before && NextLayer(before)) {
            kernel::ListInsert(&bg->layers, &layer->node, &before->node);
            NoteLayerLinked(bg, layer, false);
            needRefresh = true;
        } else {
            kernel::ListAddTail(&bg->layers, &layer->node);
            NoteLayerLinked(bg, layer, true);
            flags &= ~uint32_t(ADDLAYER_REPLACE);
        }
    }
    // The new layer was linked in front of the one it replaces, so that one is its successor.
    // Buttons and object data move over now, before any step that can fail, and fail() moves them
    // back.
    if ((flags & ADDLAYER_REPLACE) && NextLayer(layer)) {
        old = NextLayer(layer);
        flags |= ADDLAYER_QUIET;
        display::RebindLayerButtons(bg, old, layer);
        layer->objectData = old->objectData;
        old->objectData = nullptr;
        frame->clipRegion = old->original ? old->original->clipRegion : nullptr;
        needRefresh = false;
    } else {
        flags &= ~uint32_t(ADDLAYER_REPLACE);  // nothing stands there to replace
    }
    if (!IsIdentityMatrix(layer->transform)) {
        if (ErrorCode err = RebuildLayerFrame(layer, REBUILD_FOLLOW)) return fail(err);
        // The rebuild has already made a display frame where the display scales, so the step below
        // would only repeat it.
        flags &= ~uint32_t(ADDLAYER_DISPLAYFRAME);
        if (!(flags & ADDLAYER_QUIET)) needRefresh = true;
    }
    if ((flags & ADDLAYER_DISPLAYFRAME) && DisplayScalesLayers(d, bg)) {
        const uint32_t rf = (flags & ADDLAYER_QUIET) ? 7u : 5u;
        if (ErrorCode err = RebuildLayerFrame(layer, rf)) return fail(err);
    }
    if (old) {
        if (flags & ADDLAYER_KEEPPLACE) {
            // The new layer takes over the old one's place role by role, which keeps positions
            // that a move or a scale had changed since the layer was made.
            LayerFrame* pairs[3][2] = {{layer->original, old->original},
                                       {layer->current, old->current},
                                       {layer->shown, old->shown}};
            for (auto& p : pairs) {
                if (!p[0] || !p[1]) continue;
                p[0]->x = p[1]->x, p[0]->y = p[1]->y, p[0]->left = p[1]->left, p[0]->top = p[1]->top;
                p[0]->anchorLeft = p[1]->anchorLeft, p[0]->anchorTop = p[1]->anchorTop;
            }
        }
        if (flags & ADDLAYER_KEEPFILTERS) {
            layer->geometryFilters = old->geometryFilters;
            std::memcpy(layer->filters, old->filters, sizeof layer->filters);
            // The cached images must be dropped before they are built again for the filters just
            // copied.
            FreeLayerFrameCache(layer->original);
            UpdateFilterCache(layer, layer->original, false);
        }
        // Everything that holds a pointer to the old layer is switched over while that layer still
        // exists; it is removed last. The final 0 keeps its video running, as the video now
        // belongs to the new layer.
        display::BroadcastAsyncDrawEvent(display::ADQ_LAYERREPLACED, reinterpret_cast<uintptr_t>(old));
        NotifyRunningMoves(old, layer);
        if (old->type == LAYER_VIDEO && GetVideoHooks().videoLayerReplaced)
            GetVideoHooks().videoLayerReplaced(old, layer);
        RemoveLayerNode(old, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    const bool plain = !needRefresh && !HasLayerFilters(layer->filters) && layer->transparency == 0 &&
                       !layer->shadowOn && !layer->borderOn;
    // A replaced layer is not drawn here; RebuildLayer refreshes it itself once style and name are
    // back.
    if (!plain && !old && !(flags & ADDLAYER_REPLACE) && !layer->hidden) RefreshLayer(layer, false);
    if (out) *out = layer;
    return ERR_NONE;
}

// x may be null, but if it is given, y, w and h must be given too. The purge comes after the layer
// has left the list, because until then the layer itself still shows its object.
void RemoveLayerNode(tbLayer* layer, int32_t noRefresh, int32_t* x, int32_t* y, int32_t* w,
                     int32_t* h, RefreshList* list, int32_t stopVideo) {
    // The whole area, border and shadow included, is taken while the layer
    // still has its type: its border image can only be built then.
    int32_t bx = 0, by = 0, bw = 0, bh = 0;
    if (layer->shown && (x || !noRefresh)) GetLayerBounds(layer, layer->shown, &bx, &by, &bw, &bh);
    if (x) *x = bx, *y = by, *w = bw, *h = bh;
    if (!noRefresh && layer->shown) {
        const uint32_t type = layer->type;
        // The layer is still in the list while its area is marked. For that time it has no object
        // type, so that it is not taken for a visible layer; the real type is needed again below
        // for the video and purge steps.
        layer->type = LAYER_NOOBJECT;
        if (list)
            AddRefreshRect(list, bx, by, bw, bh, 1);
        else
            MarkDirtyRect(bx, by, bw, bh);
        layer->type = type;
    }
    if (stopVideo && layer->type == LAYER_VIDEO && GetVideoHooks().stopVideoLayer)
        GetVideoHooks().stopVideoLayer(layer);
    display::DeleteLayerButton(CurrentBGPic(), layer);
    // Read before the layer is deleted, used after.
    const uint32_t purge = LayerPurgeKinds(layer->type);
    UnlinkAndFree(layer);
    if (purge) image::PurgeHiddenObjects(purge | image::PURGE_CLIPREGIONS);
}

void FreeAllLayers(image::BGPicNode* bgpic, int32_t purge, int32_t removeButtons) {
    const VideoHooks& svc = GetVideoHooks();
    // A picture without layers showed nothing: freeing it leaves no hidden
    // object without a viewer, so there is nothing to purge.
    const bool hadLayers = FirstLayer(bgpic) != nullptr;
    // Taking the first layer anew each round avoids stepping on from a deleted node. Nothing is
    // redrawn here.
    while (tbLayer* layer = FirstLayer(bgpic)) {
        // Even a layer caught half-removed (NOOBJECT) gives its frames back.
        if (layer->type == LAYER_VIDEO && svc.stopVideoLayer) svc.stopVideoLayer(layer);
        if (removeButtons) display::DeleteLayerButton(bgpic, layer);
        NoteLayerUnlinked(layer);
        kernel::ListRemove(&layer->node);
        FreeLayerContents(layer);
        delete layer;
    }
    ForgetLayerIndex(bgpic);
    // One purge after the last layer is enough, and it covers every kind because the layers may
    // have been of any type.
    if (purge && hadLayers) image::PurgeHiddenObjects(image::PURGE_ALL);
}

// Counts from the end of the list, so level 1 is the layer added on top last. With matches at
// positions 2 and 4, level 1 removes 4 and level 2 removes 2; level 3 finds nothing, returns
// ERR_NONE and leaves x, y, w and h unwritten.
ErrorCode UndoObjectLayer(uint32_t type, const ObjectID* id, int32_t level, int32_t noRefresh,
                          int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (ErrorCode err = CheckLayerOutput()) return err;
    image::BGPicNode* bg = CurrentBGPic();
    const ObjectID want = id ? *id : ObjectID{};
    int32_t matches = 0;
    for (int32_t i = CountLayers(bg); i >= 1; --i) {
        tbLayer* layer = GetLayerByIndex(bg, i);
        // Compares origin, not source, since a layer may hold a private copy of the object it was
        // made from.
        if (layer->type != type || !SameObject(layer->origin, want)) continue;
        if (++matches != level) continue;
        // Only the layer that would be removed is tested; other matches in asynchronous drawing do
        // not stop the call.
        if (display::IsAsyncDrawLayer(layer)) return ERR_REMADLAYER;
        RemoveLayerNode(layer, noRefresh, x, y, w, h, nullptr, 1);
        bg->layersChanged = 1;
        return ERR_NONE;
    }
    return ERR_NONE;
}

// Marks the picture as changed even if no layer matches or the undo is refused.
ErrorCode UndoLayerOfObject(uint32_t type, const ObjectID& id, int32_t level, int32_t noRefresh) {
    if (image::BGPicNode* bg = CurrentBGPic()) bg->layersChanged = 1;
    return UndoObjectLayer(type, &id, level, noRefresh, nullptr, nullptr, nullptr, nullptr);
}

void EndLayersMode(display::DisplayRecord* display, int32_t noFlush) { LayersModeEnded(display, noFlush); }

}  // namespace tb::layers
