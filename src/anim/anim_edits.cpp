/*
 * Finds anims, brushes, streams and layers by id or position, checks the request against what was
 * found, and hands the work to the engine. An operation that makes an object first frees whatever
 * holds a numbered target; an automatic target has nothing to free. Pixel planes pass through a
 * local FramePlanes or AnimFrames that is owned here until a new object takes it, so a failed
 * creation frees them here. Frame numbers arrive 1-based and are lowered by one where an array or
 * the display code needs an index.
 */
#include "anim/anim_edits.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"

#include "anim/filled_layers.h"
#include "gfx/coords.h"
#include "scene/pictures/brush.h"
#include "scene/put/display_image.h"
#include "scene/steps/layer_lookup_ops.h"

namespace tb::anim {

namespace {

ErrorCode ReplaceBrush(const NewObject& target) {
    return target.automatic ? ERR_NONE : image::FreeBrushObject(target.id, 0);
}

// A new brush of planes that pass to it (freed on failure).
ErrorCode MakeBrush(kernel::ObjectID* id, FramePlanes* planes, uint32_t keyColour) {
    // The planes hold one whole image without padding, so the row length equals the width.
    if (ErrorCode err = image::AddBrush(id, {.width = planes->width, .height = planes->height,
            .rowLength = planes->width, .bitmap = planes->bitmap, .transparentColor = keyColour, .mask = planes->mask,
            .alpha = planes->alpha}, nullptr)) {
        FreeFramePlanes(planes);
        return err;
    }
    *planes = FramePlanes{};
    return ERR_NONE;
}

}  // namespace

ErrorCode ReleaseAnimTarget(const NewObject& target) {
    return target.automatic ? ERR_NONE : ReleaseAnim(target.id, false);
}

ErrorCode CreateAnimFromBrush(const AnimFromBrushRequest& r) {
    if (ErrorCode err = ReleaseAnimTarget(r.target)) return err;
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(&r.brush, &brush, image::BRUSH_RASTERONLY)) return err;
    if (!brush->bitmap) return ERR_WRONGUSAGE;
    AnimFrames frames;
    // The cells are cut into new frames, so the brush keeps its own planes whether or not the anim
    // gets made.
    if (ErrorCode err = CutAnimGrid(brush->bitmap, brush->mask, brush->alpha, brush->width, brush->height, r.grid,
                                    &frames))
        return err;
    AnimObject* a = nullptr;
    // On success the frames belong to the new anim, which is why only the failing path frees them.
    // Without an alpha channel in the brush the alpha flag is 0.
    if (ErrorCode err = CreateMemoryAnim(r.target.id, r.grid.frameWidth, r.grid.frameHeight, &frames,
                                         brush->transparentColor, brush->alpha ? 1 : 0, &a)) {
        frames.Free();
        return err;
    }
    return ERR_NONE;
}

ErrorCode CopyAnimObject(const CopyAnimRequest& r) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&r.source, &a, 0)) return err;
    // Releasing the target would free the very anim that was just found, leaving the copy to read
    // a dead record. The numbers are compared only when the source is named by number, since a
    // source given by handle has no number to clash with.
    if (!r.target.automatic && !r.source.handle && r.target.id->id == r.source.id) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReleaseAnimTarget(r.target)) return err;
    AnimObject* copy = nullptr;
    return CloneAnim(a, r.target.id, &copy);
}

ErrorCode AnimFrameToBrush(const AnimFrameBrushRequest& r) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&r.anim, &a, 0)) return err;
    // The range is checked while the old brush still exists: frame 6 of a 5-frame anim returns
    // ERR_ANIMFRAME and leaves the target brush untouched.
    if (r.frame < 1 || r.frame > a->frameCount) return ERR_ANIMFRAME;
    if (ErrorCode err = ReplaceBrush(r.brush)) return err;
    FramePlanes planes;
    uint32_t key = kNoKeyColour;
    if (ErrorCode err = CopyAnimFrame(&r.anim, r.frame, &planes, &key)) return err;
    return MakeBrush(r.brush.id, &planes, key);
}

ErrorCode LoadFrameToBrush(const FileFrameBrushRequest& r) {
    if (ErrorCode err = ReplaceBrush(r.brush)) return err;
    FramePlanes planes;
    if (ErrorCode err = LoadAnimFilePlanes(r.file, *r.options, r.frame, &planes)) return err;
    // A frame with an alpha channel drops the requested key colour, as its transparency already
    // comes from the alpha values.
    return MakeBrush(r.brush.id, &planes, planes.alpha ? kNoKeyColour : r.options->keyColour);
}

ErrorCode DisplayAnimFrame(display::DisplayImageArgs args, int32_t frame) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&args.id, &a, 0)) return err;
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    // The display code counts frames from 0, so frame 1 becomes index 0 and the last frame becomes
    // frameCount - 1.
    args.frame = frame - 1;
    return display::DisplayImageObject(args);
}

ErrorCode ModifyAnimFrames(const kernel::ObjectID& id, int32_t delta, int32_t position) {
    // The anim that drawing currently goes to is refused before the lookup for a change, so its
    // frames are not altered under the output.
    if (IsAnimSelected(&id)) return ERR_MODIFYAANIM;
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&id, &a, kernel::LOOKUP_MODIFY)) return err;
    return ChangeAnimFrameCount(a, delta, position);
}

ErrorCode SaveAnim(const SaveAnimRequest& r) {
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&r.id, &a, 0)) return err;
    return SaveAnimObject(a, r.file, r.format, r.save, r.frame);
}

ErrorCode WriteBrushToStream(const StreamFrameRequest& r) {
    AnimStream* stream = nullptr;
    if (ErrorCode err = FindAnimStream(&r.stream, &stream)) return err;
    image::BrushNode* brush = nullptr;
    if (ErrorCode err = image::FindBrush(&r.brush, &brush, image::BRUSH_RASTERONLY)) return err;
    if (!brush->bitmap) return ERR_WRONGUSAGE;
    int32_t sw = 0, sh = 0;
    GetAnimStreamSize(stream, &sw, &sh);
    // Special positions depend on both sizes, the brush's and the stream's, so they can be
    // resolved only after both lookups.
    const int32_t x = gfx::ResolveX(r.x, brush->width, sw, 0.0);
    const int32_t y = gfx::ResolveY(r.y, brush->height, sh, 0.0);
    return WriteAnimStreamFrame(stream, brush->bitmap, brush->mask, brush->alpha, brush->width, brush->height, x, y,
                                r.options);
}

ErrorCode SetAnimFrameDelay(const kernel::ObjectID& id, int32_t frame, int32_t delay) {
    if (delay < 0) return ERR_WRONGUSAGE;
    AnimObject* a = nullptr;
    if (ErrorCode err = FindAnim(&id, &a, 0)) return err;
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    // The range check above keeps this index within 0..frameCount - 1. A delay of 0 is accepted.
    a->delays[size_t(frame - 1)] = delay;
    return ERR_NONE;
}

ErrorCode ModifyLayerFrames(int32_t position, int32_t delta, int32_t insertAt) {
    layers::tbLayer* layer = nullptr;
    if (ErrorCode err = layers::LayerAtPosition(position, &layer)) return err;
    return ChangeAnimLayerFrames(layer, delta, insertAt);
}

}  // namespace tb::anim
