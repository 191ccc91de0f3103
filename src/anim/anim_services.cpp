// The anim routines that displays, layers, output redirection, brushes and
// the layer purge reach through their service tables.
#include "anim/anim_object.h"
#include "common/error_codes.h"
#include "scene/pictures/brush_create.h"
#include "scene/put/display_image.h"
#include "scene/layers/shown_objects.h"
#include "scene/compose/layer_engine.h"
#include "scene/layers/layer.h"
#include "scene/compose/redirect.h"

namespace tb::anim {

namespace {

// The frame number counts from 0. A negative one asks only for sizes and frame count, so the
// planes stay null. An anim of 320x200 scaled to 640x400 then reports width 320 and currentWidth
// 640.
ErrorCode DisplayFrame(const kernel::ObjectID* id, int32_t frame, uint32_t findFlags, display::AnimFrameImage* out) {
    *out = display::AnimFrameImage{};
    AnimObject* anim = nullptr;
    if (ErrorCode err = FindAnim(id, &anim, findFlags)) return err;
    out->frameCount = anim->frameCount;
    out->currentWidth = anim->width;
    out->currentHeight = anim->height;
    out->width = anim->nativeWidth;
    out->height = anim->nativeHeight;
    if (frame < 0) return ERR_NONE;
    if (frame >= anim->frameCount) return ERR_ANIMFRAME;
    FramePlanes planes;
    // Disk-based frames come at the anim's current size (after ScaleAnim).
    if (ErrorCode err = GetAnimFrameBitmaps(anim, frame, false, false, &planes)) return err;
    // Both size pairs now follow the planes just fetched, so the caller never pairs a bitmap with
    // the size of another scaling.
    out->width = out->currentWidth = planes.width;
    out->height = out->currentHeight = planes.height;
    out->bitmap = planes.bitmap;
    out->mask = planes.mask;
    out->alpha = planes.alpha;
    // Tells the caller whether it must dispose of the planes; AddAnimLayer reads the same flag to
    // decide whether it may keep them.
    out->owned = planes.owned ? 1 : 0;
    out->delay = GetAnimFrameDelay(anim, frame);
    return ERR_NONE;
}

// Takes over the frame's planes when they are marked as owned, on failure as well, so the caller
// must not free them after the call.
ErrorCode AddAnimLayer(const display::AnimLayerRequest& req, layers::tbLayer** out) {
    const display::AnimFrameImage* frame = req.frame;
    // Borrowed planes are replaced by null: they still belong to someone else, and passing them on
    // or freeing them in fail would take them from their holder.
    gfx::BitmapHandle* bitmap = frame->owned ? frame->bitmap : nullptr;
    gfx::BitmapHandle* mask = frame->owned ? frame->mask : nullptr;
    gfx::BitmapHandle* alpha = frame->owned ? frame->alpha : nullptr;
    // Serves only the errors before AddLayer is called. Past that point nothing is released here,
    // whatever AddLayer returns.
    auto fail = [&](ErrorCode err) {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        return err;
    };
    AnimObject* anim = nullptr;
    if (ErrorCode err = FindAnim(req.id, &anim, kernel::LOOKUP_HIDDEN)) return fail(err);
    layers::LayerFrame* record = layers::NewLayerFrame();
    if (!record) return fail(ERR_MEM);
    record->x = req.x;
    record->y = req.y;
    record->srcWidth = req.width;
    record->srcHeight = req.height;
    record->animFrame = req.frameNumber;
    record->animFrameCount = anim->frameCount;
    return layers::AddLayer({.type = layers::LAYER_ANIM, .id = req.id, .x = req.x, .y = req.y, .w = req.width,
                             .h = req.height, .transform = req.transform, .style = req.style, .bitmap = bitmap,
                             .mask = mask, .alpha = alpha, .frame = record, .insertPosition = req.insertPosition,
                             .flags = req.flags},
                            out);
}

// The results point into the live anim object, so hidden can be read or changed in place, and they
// hold only as long as that object exists.
ErrorCode LayerFindAnim(const kernel::ObjectID* id, layers::LayerAnimInfo* out) {
    AnimObject* anim = nullptr;
    // A lookup that does not modify makes no copy for layers: no script state.
    if (ErrorCode err = FindAnim(id, &anim, kernel::LOOKUP_HIDDEN)) return err;
    out->anim = anim;
    out->hidden = &anim->hidden;
    out->width = anim->width;
    out->height = anim->height;
    out->frameCount = anim->frameCount;
    out->onDisk = anim->diskBased ? 1 : 0;
    return ERR_NONE;
}

// Hands out the addresses of the plane slots, not the handles, so that the caller can replace a
// plane inside the anim. The object must be an AnimObject, and frames count from 0.
ErrorCode FrameSlots(void* object, int32_t frame, gfx::BitmapHandle*** bitmap, gfx::BitmapHandle*** mask,
                     gfx::BitmapHandle*** alpha) {
    AnimObject* anim = static_cast<AnimObject*>(object);
    // The slots of a disk-based anim cannot stand for its frames, which are decoded on demand.
    if (anim->diskBased) return ERR_ANIMDISK;
    if (frame < 0 || frame >= anim->frameCount) return ERR_ANIMFRAME;
    *bitmap = &anim->bitmaps[size_t(frame)];
    *mask = &anim->masks[size_t(frame)];
    *alpha = &anim->alphas[size_t(frame)];
    return ERR_NONE;
}

// Frames count from 1 here, unlike in DisplayFrame and FrameSlots: frame 1 is slot 0, and frame 0
// is refused.
ErrorCode SelectedFrame(const kernel::ObjectID* id, int32_t frame, gfx::BitmapHandle** bitmap,
                        gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    AnimObject* anim = nullptr;
    // The planes are handed out to be drawn on, hence the lookup for modification.
    if (ErrorCode err = FindAnim(id, &anim, kernel::LOOKUP_MODIFY)) return err;
    if (anim->diskBased) return ERR_ANIMDISK;
    if (frame < 1 || frame > anim->frameCount) return ERR_ANIMFRAME;
    *bitmap = anim->bitmaps[size_t(frame - 1)];
    *mask = anim->masks[size_t(frame - 1)];
    *alpha = anim->alphas[size_t(frame - 1)];
    *width = anim->width;
    *height = anim->height;
    return ERR_NONE;
}

// Counts frames from 1, but also serves disk-based anims, because the planes come from
// GetAnimFrameBitmaps instead of the slots.
ErrorCode BrushSourceFrame(const kernel::ObjectID* id, int32_t frame, image::BrushSourcePlanes* out) {
    AnimObject* anim = nullptr;
    if (ErrorCode err = FindAnim(id, &anim, 0)) return err;
    if (frame < 1 || frame > anim->frameCount) return ERR_ANIMFRAME;
    FramePlanes planes;
    if (ErrorCode err = GetAnimFrameBitmaps(anim, frame - 1, false, false, &planes)) return err;
    out->bitmap = planes.bitmap;
    out->mask = planes.mask;
    out->alpha = planes.alpha;
    out->width = planes.width;
    out->height = planes.height;
    out->transparentColor = anim->keyColour;
    // Set when the planes were made for this call and now belong to the caller; otherwise they are
    // borrowed and must be left alone.
    out->fresh = planes.owned ? 1 : 0;
    return ERR_NONE;
}

}  // namespace

// Must run before displays, layers, redirection, brushes or the purge call through these entries.
// Running it again only stores the same pointers.
void InstallAnimServices() {
    display::DisplayImageServices& display = display::GetDisplayImageServices();
    display.animFrame = DisplayFrame;
    display.addAnimLayer = AddAnimLayer;
    layers::LayerServices& layer = layers::GetLayerServices();
    layer.findAnim = LayerFindAnim;
    layer.animFrameSlots = FrameSlots;
    display::GetRedirectServices().animFrame = SelectedFrame;
    image::GetBrushSourceServices().animFrame = BrushSourceFrame;
    image::GetPurgeServices().purgeAnims = PurgeHiddenAnims;
}

}  // namespace tb::anim
