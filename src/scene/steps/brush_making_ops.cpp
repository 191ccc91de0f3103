/*
 * Carries out requests that make a brush: empty, copied, bordered, or taken from another object's
 * planes. The target is either automatic or a given id, and for a given id ReplaceBrush frees the
 * old brush before the new one is added. Makers that read an existing brush therefore refuse a
 * target with the source's number, since the replacement would free what they are about to read.
 * ObjectToBrush collects the planes of every source type in one BrushSourcePlanes and adds the
 * brush from that at its end.
 */
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"
#include "scene/steps/brush_making_ops.h"

#include "kernel/errors.h"
#include "scene/compositor/layer_image.h"
#include "scene/sprites/sprite_services.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "scene/records/display.h"
#include "scene/layers/text_objects.h"

namespace tb::image {

namespace {

using kernel::ObjectID;

// Only plain numbers can match: {5, null} equals {5, null}, while an id with a handle on either
// side equals nothing.
bool SameNumber(const ObjectID& a, const ObjectID& b) { return !a.handle && !b.handle && a.id == b.id; }

// An automatic target has no earlier brush to free. Callers stop on an error, so no new brush is
// made then.
ErrorCode ReplaceBrush(const NewBrushId& target) {
    return target.automatic ? ERR_NONE : FreeBrushObject(target.id, 0);
}

// The planes a brush made of a text object copies (ERR_WRONGUSAGE for an
// object without them).
ErrorCode TextObjectSource(const ObjectID& id, BrushSourcePlanes* out) {
    text::TextObject* t = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(id, 0, &t)) return err;
    if (!t->bitmap) return ERR_WRONGUSAGE;
    out->bitmap = t->bitmap;
    out->mask = t->mask;
    out->alpha = t->alpha;
    out->width = t->width;
    out->height = t->height;
    out->fresh = 0;
    return ERR_NONE;
}

}  // namespace

// Without a current picture the size is 0 x 0, which callers must expect.
void DefaultPictureSize(int32_t* width, int32_t* height) {
    const BGPicNode* current = layers::CurrentBGPic();
    *width = current ? current->ownWidth : 0;
    *height = current ? current->ownHeight : 0;
}

ErrorCode CreateBrushObject(const NewBrushRequest& r) {
    if (r.mask && r.alpha) return ERR_WRONGUSAGE;
    display::DisplayRecord* display = nullptr;
    // The display is resolved before ReplaceBrush, so a failure here leaves the old brush in
    // place.
    if (r.hardware)
        if (ErrorCode err = GetHardwareBitmapDisplay(&r.display, &display)) return err;
    if (ErrorCode err = ReplaceBrush(r.target)) return err;
    return MakeBrush(r.target.id, r.width, r.height, r.colour, r.mask, r.alpha, r.clear, 0, r.hardware, display);
}

ErrorCode CopyBrushObject(const CopyBrushRequest& r) {
    BrushNode* source = nullptr;
    // This first lookup makes a missing source fail while the target's old brush still exists.
    if (ErrorCode err = FindBrush(&r.source, &source, BRUSH_HARDWAREOK)) return err;
    if (!r.target.automatic && SameNumber(r.source, *r.target.id)) return ERR_WRONGUSAGE;
    // The source id may point into the record that the replacement frees.
    const ObjectID own{source->header.id, source->header.handle};
    if (ErrorCode err = ReplaceBrush(r.target)) return err;
    // Looked up again by the saved id, because the pointer from before the replacement may no
    // longer be valid.
    if (ErrorCode err = FindBrush(&own, &source, BRUSH_HARDWAREOK)) return err;
    if (!source->hardware && !r.hardware) return CopyBrushNode(source, r.target.id, 0, nullptr);
    // From here on the source or the request is hardware, so this refuses an explicit software
    // copy of a hardware brush. With the option left out, such a source gives a hardware copy.
    if (r.hardwareGiven && !r.hardware) return ERR_WRONGUSAGE;
    ObjectID displayId = r.display;
    // When no display is named, the copy goes to the display the source brush belongs to; a
    // software source keeps the request's display id.
    if (!r.displayGiven && source->hardwareDisplay)
        displayId = ObjectID{source->hardwareDisplay->header.id, source->hardwareDisplay->header.handle};
    display::DisplayRecord* display = nullptr;
    if (ErrorCode err = GetHardwareBitmapDisplay(&displayId, &display)) return err;
    return CopyBrushNode(source, r.target.id, 1, display);
}

// The owner is cleared first, so ERR_NOLAYERS leaves the caller with null and not with an old
// pointer.
ErrorCode LayerBrushOwner(BGPicNode** owner) {
    *owner = nullptr;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->output.layersOn) return ERR_NOLAYERS;
    *owner = layers::CurrentBGPic();
    return ERR_NONE;
}

ErrorCode ObjectToBrush(const ObjectBrushRequest& r) {
    const ObjectID& sourceId = r.source;
    // Numbers clash only within one object type: sprite 3 may become brush 3, but brush 3 may not
    // become itself.
    if (r.type == kernel::OBJ_BRUSH && !r.target.automatic && SameNumber(sourceId, *r.target.id))
        return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBrush(r.target)) return err;
    BrushSourcePlanes planes;
    // Only the layer case sets these; the other sources pass 0, 0.
    int32_t sx = 0, sy = 0;
    switch (r.type) {
    case kernel::OBJ_BGPIC: {
        BGPicNode* pic = nullptr;
        if (ErrorCode err = FindBGPic(&sourceId, &pic, 0)) return err;
        // The shown planes go with shownWidth and shownHeight, not with the own size that
        // DefaultPictureSize reports.
        planes.bitmap = pic->shown.bitmap;
        planes.mask = pic->shown.mask;
        planes.alpha = pic->shown.alpha;
        planes.width = pic->shownWidth;
        planes.height = pic->shownHeight;
        planes.transparentColor = pic->transparentColor;
        break;
    }
    case kernel::OBJ_BRUSH: {
        BrushNode* brush = nullptr;
        if (ErrorCode err = FindBrush(&sourceId, &brush, 0)) return err;
        planes.bitmap = brush->bitmap;
        planes.mask = brush->mask;
        planes.alpha = brush->alpha;
        planes.width = brush->width;
        planes.height = brush->height;
        planes.transparentColor = brush->transparentColor;
        break;
    }
    case kernel::OBJ_ANIM: {
        anim::AnimObject* a = nullptr;
        if (ErrorCode err = anim::FindAnim(&sourceId, &a, 0)) return err;
        if (r.frame < 1 || r.frame > a->frameCount) return ERR_ANIMFRAME;
        anim::FramePlanes frame;
        if (ErrorCode err = anim::GetAnimFrameBitmaps(a, r.frame - 1, false, false, &frame)) return err;
        planes.bitmap = frame.bitmap;
        planes.mask = frame.mask;
        planes.alpha = frame.alpha;
        planes.width = frame.width;
        planes.height = frame.height;
        planes.transparentColor = a->keyColour;
        // Planes owned by this call are marked fresh; those still belonging to the anim are not,
        // and the brush copies them.
        planes.fresh = frame.owned ? 1 : 0;
        break;
    }
    case kernel::OBJ_TEXTOBJECT:
        if (ErrorCode err = TextObjectSource(sourceId, &planes)) return err;
        // TextObjectSource fills in no colour, so it is set here.
        planes.transparentColor = kNoKeyColor;
        break;
    case kernel::OBJ_LAYER:
        if (ErrorCode err = layers::GetLayerBrushPlanes(r.layerPosition, r.frame, &planes, &sx, &sy)) return err;
        break;
    case kernel::OBJ_SPRITE:
        if (ErrorCode err = layers::SpriteBrushSource(&sourceId, r.frame, &planes)) return err;
        break;
    default: return ERR_WRONGUSAGE;
    }
    return AddBrushFromPlanes(r.target.id, planes, sx, sy);
}

ErrorCode BorderBrushObject(const BorderBrushRequest& r) {
    if (!r.target.automatic && SameNumber(r.source, *r.target.id)) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBrush(r.target)) return err;
    BrushNode* source = nullptr;
    // Fetched after the replacement, so the pointer handed to MakeBorderBrush is not one from
    // before the free.
    if (ErrorCode err = FindBrush(&r.source, &source, 0)) return err;
    return MakeBorderBrush(r.target.id, *source, r.colour, r.size, r.sigma, r.shadow);
}

}  // namespace tb::image
