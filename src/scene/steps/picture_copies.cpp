/*
 * Builds blank, gradient and textured objects, and copies background pictures and brushes into new
 * ones. Creation and copying free whatever holds the target number before the new object is made,
 * so checks that should spare the old holder have to come before that step. The copies look up
 * their source again after the free instead of trusting the first node pointer. Copies between the
 * two object types park their pixels in a PlaneCopy until the new object owns them. Scaling is
 * split in two: a lookup that refuses pictures in use, then the resize.
 */
#include "scene/layers/shown_objects.h"
#include "scene/steps/picture_copies.h"

#include "gfx/blit.h"
#include "gfx/raster/geometry.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/filled_pictures.h"
#include "scene/records/display.h"

namespace tb::image {

namespace {

using gfx::BitmapHandle;
using kernel::ObjectID;

// An automatic target has no old holder, so there is nothing to free. For a number, an error from
// freeing the holder stops the caller before anything new is made.
ErrorCode ReplaceBGPic(const NewPictureTarget& n) {
    return n.automatic ? ERR_NONE : FreeBGPicObject(n.id, 0);
}
ErrorCode ReplaceBrush(const NewPictureTarget& n) {
    return n.automatic ? ERR_NONE : FreeBrushObject(n.id, 0);
}

// Walks the whole display list, because a display other than the current one may be showing the
// picture.
bool IsShownByAnyDisplay(const BGPicNode* node) {
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->bgpic == node) return true;
    return false;
}

// The picture is the target of the current output selection.
bool IsSelectedAsOutput(const BGPicNode* node) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    const BGPicNode* target = display::Displays().outputBGPic;
    // While output goes to the display itself, no picture counts as selected, even if an output
    // picture is set.
    if (!d || !target || d->output.outputType == display::kOutputDisplay) return false;
    // Here the output node is the picture itself, so comparing pointers is enough. For the other
    // output types the node only describes the selected object, so its type, number and handle
    // must all match.
    if (d->output.outputType == display::kOutputBGPic) return target == node;
    return target->selectionType == kernel::OBJ_BGPIC && target->selectionId.id == node->header.id &&
           target->selectionId.handle == node->header.handle;
}

// Owns up to three copied planes until a new object takes them over. Each early return frees
// whatever was copied so far. Copying is disabled because two owners would free the same planes
// twice. After Release the destructor passes null pointers, which the free functions have to
// accept.
struct PlaneCopy {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    PlaneCopy() = default;
    PlaneCopy(const PlaneCopy&) = delete;
    PlaneCopy& operator=(const PlaneCopy&) = delete;
    ~PlaneCopy() {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
    }
    void Release() { bitmap = mask = alpha = nullptr; }
};

}  // namespace

ErrorCode CreateBlankPicture(const NewPictureTarget& target, int32_t width, int32_t height, uint32_t colour) {
    // Tested before the old holder is freed, so a bad size leaves the existing picture in place.
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBGPic(target)) return err;
    // Keeps the low 24 bits of the colour: 0xFF102030 becomes 0x102030.
    return CreateBlankBGPic(target.id, width, height, colour & 0xFFFFFFu);
}

ErrorCode CreateGradientObject(const FilledTarget& r, const gfx::GradientSpec& gradient) {
    if (ErrorCode err = r.brush ? ReplaceBrush(r.target) : ReplaceBGPic(r.target)) return err;
    return CreateGradientPicture({.brush = r.brush, .id = r.target.id, .width = r.width, .height = r.height},
                                 gradient);
}

ErrorCode CreateTexturedObject(const FilledTarget& r, const ObjectID& texture, int32_t offsetX, int32_t offsetY) {
    if (r.brush) {
        // The texture is a brush, so only a brush target can collide with it. With texture 5 and
        // target 5, freeing the target would destroy the texture before it is read. Automatic
        // targets and textures given by handle have no number to compare.
        if (!r.target.automatic && !texture.handle && texture.id == r.target.id->id) return ERR_WRONGUSAGE;
        if (ErrorCode err = ReplaceBrush(r.target)) return err;
    } else if (ErrorCode err = ReplaceBGPic(r.target)) {
        return err;
    }
    return CreateTexturedPicture({.brush = r.brush, .id = r.target.id, .width = r.width, .height = r.height},
                                 texture, offsetX, offsetY);
}

ErrorCode CopyBGPicObject(const ObjectID& sourceId, const NewPictureTarget& target) {
    BGPicNode* source = nullptr;
    if (ErrorCode err = FindBGPic(&sourceId, &source, 0)) return err;
    // Copying picture 3 to number 3 would free the source first, so it is refused while both are
    // still intact.
    if (!target.automatic && !sourceId.handle && sourceId.id == target.id->id) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceBGPic(target)) return err;
    // Freeing the destination may have purged the source's layers: look it
    // up again.
    if (ErrorCode err = FindBGPic(&sourceId, &source, 0)) return err;
    return CloneBGPic(source, target.id);
}

ErrorCode BGPicToBrushObject(const ObjectID& sourceId, const NewPictureTarget& target) {
    BGPicNode* source = nullptr;
    if (ErrorCode err = FindBGPic(&sourceId, &source, 0)) return err;
    // A vector picture must still have its loaded size: one loaded at 100 x 50 and now 200 x 100
    // is refused. This comes before the free, so a refusal keeps the old brush.
    if (source->kind == 1 && (source->ownWidth != source->loadedWidth || source->ownHeight != source->loadedHeight))
        return ERR_TFVBGPICBRUSH;
    if (ErrorCode err = ReplaceBrush(target)) return err;
    // The free may have changed the source node, so the pointer from the first lookup is not used
    // past this point.
    if (ErrorCode err = FindBGPic(&sourceId, &source, 0)) return err;
    if (!source->own.bitmap) return ERR_WRONGUSAGE;
    // A kind 1 picture without an image becomes a kind 0 brush, as there is no image to share.
    const int32_t kind = source->kind == 1 && source->image ? 1 : 0;
    PlaneCopy copy;
    // The brush gets its own planes, so freeing or redrawing the picture later does not touch
    // them. The copy covers the picture's present size, which also becomes the brush's size and
    // row length.
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->own.bitmap, .mask = source->own.mask,
                                            .alpha = source->own.alpha, .width = source->ownWidth,
                                            .height = source->ownHeight, .outBitmap = &copy.bitmap,
                                            .outMask = &copy.mask, .outAlpha = &copy.alpha}))
        return err;
    ImageHandle* picture = kind ? source->image : nullptr;
    if (ErrorCode err = AddBrush(target.id, {.kind = kind, .width = source->ownWidth, .height = source->ownHeight,
            .rowLength = source->ownWidth, .image = picture, .bitmap = copy.bitmap,
            .transparentColor = source->transparentColor, .mask = copy.mask, .alpha = copy.alpha}, nullptr))
        return err;
    // The image is shared rather than copied, so the brush needs its own reference. Taking it only
    // after AddBrush succeeds means a failure has no reference to give back.
    RetainImage(picture);
    // The brush owns the planes now. Without this call the destructor would free them while the
    // brush still points to them.
    copy.Release();
    return ERR_NONE;
}

ErrorCode BrushToBGPicObject(const ObjectID& sourceId, const NewPictureTarget& target) {
    BrushNode* source = nullptr;
    if (ErrorCode err = FindBrush(&sourceId, &source, 0)) return err;
    if (source->kind == 1 && source->transformedVector) return ERR_TFVBRUSHBGPIC;
    // Equal numbers need no check here: the source is a brush and the target a background picture,
    // so brush 2 can become picture 2.
    if (ErrorCode err = ReplaceBGPic(target)) return err;
    if (ErrorCode err = FindBrush(&sourceId, &source, 0)) return err;
    if (!source->bitmap) return ERR_WRONGUSAGE;
    PlaneCopy copy;
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = source->bitmap, .mask = source->mask, .alpha = source->alpha,
                                            .width = source->width, .height = source->height,
                                            .outBitmap = &copy.bitmap, .outMask = &copy.mask,
                                            .outAlpha = &copy.alpha}))
        return err;
    // Only a kind 1 brush passes its image on; for other kinds the new picture gets a null image.
    ImageHandle* picture = source->kind == 1 ? source->image : nullptr;
    if (ErrorCode err = AddBGPic(target.id, {.kind = uint32_t(source->kind),
                                             .width = source->width,
                                             .height = source->height,
                                             .rowLength = source->width,
                                             .image = picture,
                                             .bitmap = copy.bitmap,
                                             .transparentColor = source->transparentColor,
                                             .mask = copy.mask,
                                             .alpha = copy.alpha}))
        return err;
    // Same order as in BGPicToBrushObject: the reference is taken and the planes are let go only
    // once the new picture exists.
    RetainImage(picture);
    copy.Release();
    return ERR_NONE;
}

ErrorCode FindScalableBGPic(const ObjectID& id, BGPicNode** out) {
    *out = nullptr;
    BGPicNode* node = nullptr;
    if (ErrorCode err = FindBGPic(&id, &node, kernel::LOOKUP_MODIFY)) return err;
    // The display test comes first, so a picture that is both shown and selected for output
    // reports ERR_SCALEBGPIC.
    if (IsShownByAnyDisplay(node)) return ERR_SCALEBGPIC;
    if (IsSelectedAsOutput(node)) return ERR_MODIFYABGPIC;
    *out = node;
    return ERR_NONE;
}

ErrorCode ScaleBGPicTo(BGPicNode* node, int32_t width, int32_t height, int32_t smooth) {
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    return ResizeBGPic(node, width, height, smooth);
}

}  // namespace tb::image
