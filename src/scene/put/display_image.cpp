/*
 * Puts a brush, an anim frame, a part of a BGPic or a video onto the current output, or hands its
 * bitmap to the caller. DisplayImageObject gathers the planes, resolves style and position, and
 * then either processes and blits them (layers off) or inserts a layer and blits just the simple
 * cases (layers on). PrepareOutputTarget must have run before drawing into a selected brush, mask
 * or alpha channel, and is called from there when it has not. Planes may belong to the object, the
 * call, a new layer or the caller; the owned flag of Planes follows that and decides what is
 * freed.
 */
#include "scene/put/display_image.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/shown_objects.h"
#include "scene/redirect/redirect.h"

#include <cstdint>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/planes.h"
#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/compositor/layer_image.h"
#include "scene/layering/layer_output.h"
#include "scene/layers/filters.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

using namespace tb::image;

namespace {

using display::DisplayRecord;
using gfx::BitmapHandle;

// The SafeBlt flags of image drawing: sprites kept above the drawing, the
// rectangle recomposed while layers are on, the double-buffer path honoured.
constexpr uint32_t kImageBltFlags = display::SBF_SPRITEPATH | display::SBF_RECOMPOSE | display::SBF_DOUBLEBUFFER;

// Both fields must match, so objects with equal numbers but different handles stay apart.
bool SameId(const kernel::ObjectID& a, const kernel::ObjectID& b) { return a.id == b.id && a.handle == b.handle; }

// Tells whether the object about to be drawn is also the one being drawn into. Outputs other than
// brush, mask and alpha answer false, as does a missing output node.
bool IsSelectedTarget(const DisplayRecord* d, uint32_t objectType, const kernel::ObjectID& id) {
    if (d->output.outputType != display::kOutputBrush && d->output.outputType != display::kOutputMask &&
        d->output.outputType != display::kOutputAlpha)
        return false;
    const BGPicNode* node = display::Displays().outputBGPic;
    return node && node->selectionType == objectType && SameId(node->selectionId, id);
}

// The planes being drawn; those marked owned were made here and are freed
// when the call ends.
struct Planes {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    bool owned = false;
    BitmapHandle* tempAlpha = nullptr;  // transparency for planes that are not ours

    // Runs on every return of DisplayImageObject, which is why its error paths free nothing
    // themselves. tempAlpha is freed whatever owned says, because it was made by the call even
    // when the other planes were not.
    ~Planes() {
        if (owned) Free();
        gfx::FreeAlphaChannel(tempAlpha);
    }
    void Free() {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        bitmap = mask = alpha = nullptr;
        owned = false;
    }
    // Frees the owned set before storing the new one, so the arguments must be newly made planes
    // and not ones held here.
    void Take(BitmapHandle* b, BitmapHandle* m, BitmapHandle* a) {
        if (owned) Free();
        bitmap = b;
        mask = m;
        alpha = a;
        owned = true;
    }
};

// The transparency of the style for planes that belong to the object: a
// temporary alpha channel covering the part (the whole source when the part
// does not start at its corner), so that the object stays as it is.
ErrorCode MakeTemporaryAlpha(Planes* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t srcW, int32_t srcH,
                             int32_t value) {
    // The blit reads alpha at the same source offset as the colours. A 100x50 part at (0,0) of a
    // 200x200 source gets a 100x50 channel; the same part at (10,0) needs the full 200x200, or its
    // offset would point to the wrong place.
    const bool atCorner = sx == 0 && sy == 0;
    const int32_t aw = atCorner ? w : srcW, ah = atCorner ? h : srcH;
    BitmapHandle* a = gfx::AllocAlphaChannel(aw, ah, true, nullptr, 0);
    if (!a) return ERR_ALLOCALPHA;
    const auto v = uint8_t(value);
    // An existing alpha channel is copied and scaled, a mask is converted with v as its level, and
    // a source with neither gets v throughout. For transparency 55 the value is 200, so a plain
    // source is filled with 200.
    if (p->alpha) {
        gfx::BlitAlphaPlane(p->alpha, 0, 0, a, 0, 0, aw, ah, 0, 0);
        gfx::MultiplyAlphaPlane(a, a, ah, uint32_t(value));
    } else if (p->mask) {
        gfx::MaskToAlphaPlane(p->mask, 0, 0, a, 0, 0, aw, ah, v);
    } else {
        gfx::FillAlphaRect(a, 0, 0, aw, ah, v);
    }
    p->tempAlpha = a;
    return ERR_NONE;
}

// An anim frame as it is put: the anim's own planes, or fresh ones of a
// disk-based anim that the caller frees.
struct AnimFrameImage {
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    bool owned = false;
    int32_t width = 0, height = 0;                // the frames' stored size
    int32_t currentWidth = 0, currentHeight = 0;  // the anim's current size
    int32_t frameCount = 0;
};

// The anim lookup and, when frame >= 0, that frame's planes (disk-based
// frames come at the anim's current size, after ScaleAnim).
ErrorCode GetAnimFrame(const kernel::ObjectID* id, int32_t frame, uint32_t findFlags, AnimFrameImage* out) {
    *out = AnimFrameImage{};
    anim::AnimObject* a = nullptr;
    if (ErrorCode err = anim::FindAnim(id, &a, findFlags)) return err;
    out->frameCount = a->frameCount;
    out->currentWidth = a->width;
    out->currentHeight = a->height;
    out->width = a->nativeWidth;
    out->height = a->nativeHeight;
    // A negative frame asks for the count and sizes alone; the planes stay null.
    if (frame < 0) return ERR_NONE;
    if (frame >= a->frameCount) return ERR_ANIMFRAME;
    anim::FramePlanes planes;
    if (ErrorCode err = anim::GetAnimFrameBitmaps(a, frame, false, false, &planes)) return err;
    // The size of the fetched planes replaces both pairs, so stored and current size agree once a
    // frame was fetched.
    out->width = out->currentWidth = planes.width;
    out->height = out->currentHeight = planes.height;
    out->bitmap = planes.bitmap;
    out->mask = planes.mask;
    out->alpha = planes.alpha;
    out->owned = planes.owned;
    return ERR_NONE;
}

// A new anim layer showing one frame of the anim.
struct AnimLayerRequest {
    const kernel::ObjectID* id = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the layer's rectangle on the picture
    const layers::TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
    const AnimFrameImage* frame = nullptr;  // the planes shown; owned ones pass to the layer
    int32_t frameNumber = 0;
    int32_t insertPosition = -1;  // -1: on top
    uint32_t flags = 0;           // ADDLAYER_ flags
};

// The anim layer; owned planes pass to it (freed here on failure).
ErrorCode AddAnimLayer(const AnimLayerRequest& req, layers::tbLayer** out) {
    const AnimFrameImage* frame = req.frame;
    // Planes that belong to the anim are passed to the layer as null; the failure path must not
    // free them either.
    BitmapHandle* bitmap = frame->owned ? frame->bitmap : nullptr;
    BitmapHandle* mask = frame->owned ? frame->mask : nullptr;
    BitmapHandle* alpha = frame->owned ? frame->alpha : nullptr;
    // Used for errors before AddLayer is called. After that call nothing here frees the planes.
    auto fail = [&](ErrorCode err) {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        return err;
    };
    anim::AnimObject* a = nullptr;
    if (ErrorCode err = anim::FindAnim(req.id, &a, kernel::LOOKUP_HIDDEN)) return fail(err);
    layers::LayerFrame* record = layers::NewLayerFrame();
    if (!record) return fail(ERR_MEM);
    record->x = req.x;
    record->y = req.y;
    record->srcWidth = req.width;
    record->srcHeight = req.height;
    record->animFrame = req.frameNumber;
    record->animFrameCount = a->frameCount;
    return layers::AddLayer({.type = layers::LAYER_ANIM, .id = req.id, .x = req.x, .y = req.y, .w = req.width,
                             .h = req.height, .transform = req.transform, .style = req.style, .bitmap = bitmap,
                             .mask = mask, .alpha = alpha, .frame = record, .insertPosition = req.insertPosition,
                             .flags = req.flags},
                            out);
}

}  // namespace

// Finds the plane slots of the selected object, creates the plane that a mask or alpha output
// needs, and removes its counterpart, so that the object does not keep both. For a brush output
// just the lookup and the prepared flag remain. The flag keeps DisplayImageObject from repeating
// this for each drawing.
ErrorCode PrepareOutputTarget() {
    DisplayRecord* d = display::CurrentDisplay();
    BGPicNode* node = display::Displays().outputBGPic;
    if (!d || !node) return ERR_WRONGUSAGE;
    // The double buffer's own picture is no selected object and needs no planes made.
    if (node == d->output.doubleBufferBGPic) return ERR_NONE;
    const kernel::ObjectID id = node->selectionId;
    // The slots of the planes drawn into, so that a created mask or alpha
    // channel becomes part of the object.
    BitmapHandle** maskSlot = nullptr;
    BitmapHandle** alphaSlot = nullptr;
    BitmapHandle* bitmap = d->output.outputBitmap;
    int32_t width = node->ownWidth, height = node->ownHeight;
    BGPicNode* bgpic = nullptr;
    switch (node->selectionType) {
    case kernel::OBJ_BGPIC: {
        if (ErrorCode err = FindBGPic(&id, &bgpic, kernel::LOOKUP_MODIFY)) return err;
        // A selection draws into the as-loaded planes; ending it brings the
        // other plane sets in line.
        maskSlot = &bgpic->loaded.mask;
        alphaSlot = &bgpic->loaded.alpha;
        bitmap = bgpic->loaded.bitmap;
        width = bgpic->loadedWidth;
        height = bgpic->loadedHeight;
        break;
    }
    case kernel::OBJ_BRUSH: {
        BrushNode* brush = nullptr;
        uint32_t flags = kernel::LOOKUP_MODIFY;
        if (d->output.outputIsVideoBitmap) flags |= BRUSH_HARDWAREOK;
        if (ErrorCode err = FindBrush(&id, &brush, flags)) return err;
        maskSlot = &brush->mask;
        alphaSlot = &brush->alpha;
        bitmap = brush->bitmap;
        width = brush->width;
        height = brush->height;
        break;
    }
    case kernel::OBJ_ANIM: {
        anim::AnimObject* a = nullptr;
        // The lookup is made for its error alone. Both slots stay null, so the mask and alpha
        // steps below do nothing for an anim.
        if (ErrorCode err = anim::FindAnim(&id, &a, kernel::LOOKUP_MODIFY)) return err;
        // Anim frames keep their planes in the anim's own arrays, which the
        // selection draws into as they are.
        break;
    }
    case kernel::OBJ_LAYER: {
        // The layer of the display's picture that the selection draws into.
        layers::tbLayer* layer = d->bgpic ? layers::GetLayerByIndex(d->bgpic, int32_t(node->selectionLayer)) : nullptr;
        // The index was stored when the selection was made, so the layer is looked up again and
        // may be missing.
        if (!layer) return ERR_WRONGUSAGE;
        // bitmap and size keep their starting values here: the output bitmap and the node's own
        // size.
        layers::GetLayerMaskAlphaSlots(layer, int32_t(node->selectionFrame), &maskSlot, &alphaSlot);
        break;
    }
    default:
        return ERR_WRONGUSAGE;
    }
    if (d->output.outputType == display::kOutputMask || d->output.outputType == display::kOutputAlpha) {
        if (d->output.outputIsVideoBitmap) {
            gfx::InvokeVideoBitmapMethod(d->output.outputBitmap);
        } else if (d->output.outputType == display::kOutputMask && maskSlot) {
            if (!*maskSlot) {
                // The slot is set after the allocation has succeeded, so a failure leaves the
                // object as it was. The new mask starts at 0 everywhere.
                BitmapHandle* mask = gfx::AllocMask(bitmap, width, height, true, nullptr, 0);
                if (!mask) return ERR_ALLOCMASK;
                gfx::FillMaskRect(mask, 0, 0, width, height, 0);
                *maskSlot = mask;
            }
            // Taken from the slot again, because the mask may have been created just now.
            d->output.outputMask = *maskSlot;
            if (alphaSlot && *alphaSlot) {
                BitmapHandle* old = *alphaSlot;
                *alphaSlot = nullptr;
                // A BGPic's plane sets can share one plane. References in own and shown to the
                // plane being dropped are cleared before it is freed, or they would point to freed
                // memory; a set with a different plane keeps it.
                if (bgpic) {
                    if (bgpic->own.alpha == old) bgpic->own.alpha = nullptr;
                    if (bgpic->shown.alpha == old) bgpic->shown.alpha = nullptr;
                }
                gfx::FreeAlphaChannel(old);
            }
        } else if (d->output.outputType == display::kOutputAlpha && alphaSlot) {
            if (!*alphaSlot) {
                BitmapHandle* alpha = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
                if (!alpha) return ERR_ALLOCALPHA;
                // 255 is fully opaque, so adding the channel does not fade the picture.
                gfx::FillAlphaRect(alpha, 0, 0, width, height, 255);
                *alphaSlot = alpha;
            }
            d->output.outputAlpha = *alphaSlot;
            // The mirror of the mask case: the mask goes, with the same care for planes shared
            // between the sets.
            if (maskSlot && *maskSlot) {
                BitmapHandle* old = *maskSlot;
                *maskSlot = nullptr;
                if (bgpic) {
                    if (bgpic->own.mask == old) bgpic->own.mask = nullptr;
                    if (bgpic->shown.mask == old) bgpic->shown.mask = nullptr;
                }
                gfx::FreeMask(old);
            }
        }
    }
    node->selectionPrepared = 1;
    return ERR_NONE;
}

// Puts one object in the numbered steps below. The output pointers are cleared first, so that a
// caller sees null and 0 after an error. With outBitmap set nothing is drawn; the bitmap is
// returned instead, and that happens with layers off.
ErrorCode DisplayImageObject(const DisplayImageArgs& a) {
    if (a.outOwned) *a.outOwned = 0;
    if (a.outBitmap) *a.outBitmap = nullptr;
    if (a.flags & DIO_REBUILD) return ERR_WRONGUSAGE;
    DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const uint32_t findFlags = (a.flags & DIO_ATPOSITION) ? uint32_t(kernel::LOOKUP_HIDDEN) : 0u;
    const uint32_t type = a.type;

    Planes planes;
    // The id a new layer will carry. For a BGPic part it is replaced by the id of the picture
    // found, since the request may name the current one indirectly.
    kernel::ObjectID layerId = a.id;
    BrushNode* brush = nullptr;
    BGPicNode* bgpic = nullptr;
    AnimFrameImage anim;
    int32_t width = a.width, height = a.height;
    int32_t sourceWidth = 0, sourceHeight = 0;
    int32_t animWidth = 0, animHeight = 0;  // the anim's current size when it differs from the frames'

    // 1. The object and its planes.
    switch (type) {
    case layers::LAYER_BRUSH:
    case layers::LAYER_BRUSHPART: {
        // The selection is ended before the brush is looked up, so that the brush is not drawn
        // into itself.
        if (IsSelectedTarget(d, kernel::OBJ_BRUSH, a.id))
            if (ErrorCode err = output::EndSelectOutput(d, 0)) return err;
        uint32_t flags = findFlags;
        // A hardware brush is acceptable when the drawing goes to video memory, either the output
        // itself or a video double buffer.
        if (d->output.outputIsVideoBitmap || (d->output.doubleBuffer && d->output.doubleBufferVideo)) flags |= BRUSH_HARDWAREOK;
        if (ErrorCode err = FindBrush(&a.id, &brush, flags)) return err;
        // A hardware brush tied to a display can be drawn on that display alone.
        if (brush->hardware && brush->hardwareDisplay && brush->hardwareDisplay != d) return ERR_INCOMPATBRUSH;
        // Kind 1 is a vector brush, which can be put as a whole but not in part; once transformed
        // it is refused while layers are on.
        if (brush->kind == 1 && type == layers::LAYER_BRUSHPART) return ERR_BRUSHTYPE;
        if (brush->kind == 1 && brush->transformedVector && d->output.layersOn) return ERR_TFVBRUSH;
        planes.bitmap = brush->bitmap;
        planes.mask = brush->mask;
        planes.alpha = brush->alpha;
        sourceWidth = brush->width;
        sourceHeight = brush->height;
        // A whole brush takes its own size; the requested width and height count for a brush part.
        if (type == layers::LAYER_BRUSH) {
            width = brush->width;
            height = brush->height;
        }
        break;
    }
    case layers::LAYER_ANIM: {
        if (IsSelectedTarget(d, kernel::OBJ_ANIM, a.id))
            if (ErrorCode err = output::EndSelectOutput(d, 0)) return err;
        if (ErrorCode err = GetAnimFrame(&a.id, a.frame, findFlags, &anim)) return err;
        planes.bitmap = anim.bitmap;
        planes.mask = anim.mask;
        planes.alpha = anim.alpha;
        // Freshly loaded frames are freed when the call ends, unless a layer takes them in step 7.
        planes.owned = anim.owned;
        sourceWidth = width = anim.width;
        sourceHeight = height = anim.height;
        if (anim.currentWidth != anim.width || anim.currentHeight != anim.height) {
            animWidth = anim.currentWidth;
            animHeight = anim.currentHeight;
        }
        break;
    }
    case layers::LAYER_BGPICPART: {
        // Number -1 without a handle stands for the display's current picture.
        if (a.id.id == -1 && !a.id.handle) {
            bgpic = d->bgpic;
            if (!bgpic) return ERR_WRONGUSAGE;
        } else if (ErrorCode err = FindBGPic(&a.id, &bgpic, findFlags)) {
            return err;
        }
        layerId = kernel::ObjectID{bgpic->header.id, bgpic->header.handle};
        sourceWidth = bgpic->shownWidth;
        sourceHeight = bgpic->shownHeight;
        break;
    }
    case layers::LAYER_VIDEO: {
        const auto videoFrameSize = layers::GetVideoHooks().videoFrameSize;
        if (!videoFrameSize) {
            // Without the hook no video can be found. The number becomes the error argument when
            // the video was named by number; one named by handle gets the other error code.
            if (!a.id.handle) kernel::SetErrorNumArg(a.id.id);
            return a.id.handle ? ERR_FINDARRAY : ERR_FINDVIDEO;
        }
        if (ErrorCode err = videoFrameSize(&a.id, findFlags, &sourceWidth, &sourceHeight)) return err;
        // The frame comes from the caller and stays unowned, so it is not freed here.
        planes.bitmap = a.bitmap;
        break;
    }
    default:
        return ERR_WRONGUSAGE;
    }

    // 2. Size and display tags.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Local copies: the matrix update below changes t and leaves the caller's transform alone.
    layers::TransformRecord t;
    layers::LayerStyle s;
    if (!a.transform) {
        if (!a.tags) {
            layers::CopyDefaultTransform(&t);
            layers::CopyDefaultLayerStyle(&s);
        } else {
            const uint32_t tagFlags =
                type == layers::LAYER_BGPICPART ? uint32_t(layers::TAGS_INIT) : layers::TAGS_INIT | layers::TAGS_TABLEONLY;
            const layers::DisplayTagSizes sizes{width, height, animWidth ? animWidth : width,
                                             animHeight ? animHeight : height, 0, tagFlags};
            if (const ErrorCode err = layers::ResolveDisplayTags(*a.tags, sizes, &t, &s)) return err;
        }
    } else {
        t = *a.transform;
        if (a.style)
            s = *a.style;
        else
            layers::CopyDefaultLayerStyle(&s);
        if (a.flags & DIO_ATPOSITION) layers::UpdateLayerMatrix(&t, width, height);
    }

    // 3. Positions.
    int32_t x = gfx::ResolveX(a.x, width, 0, t.anchorX);
    int32_t y = gfx::ResolveY(a.y, height, 0, t.anchorY);
    int32_t sx = gfx::ResolveX(a.sourceX, width, sourceWidth, 0.0);
    int32_t sy = gfx::ResolveY(a.sourceY, height, sourceHeight, 0.0);
    if (type == layers::LAYER_BGPICPART) {
        // A destination of -1 puts the part where it lies in the picture: taken from x = 40, it is
        // put at x = 40.
        if (a.x == -1) x = sx;
        if (a.y == -1) y = sy;
    }
    if (sx < 0 || sy < 0) return ERR_NEGCOORDS;
    if (sx >= sourceWidth || sy >= sourceHeight) return ERR_COORDSRANGE;
    // The start was found to be inside the source, so clipping leaves at least one pixel: from a
    // source 100 wide, a part of 50 starting at 80 becomes 20 wide.
    if (width > sourceWidth - sx) width = sourceWidth - sx;
    if (height > sourceHeight - sy) height = sourceHeight - sy;

    // 4. A selected target gets its planes ready before the first drawing.
    if ((d->output.outputType == display::kOutputBrush || d->output.outputType == display::kOutputMask ||
         d->output.outputType == display::kOutputAlpha) &&
        display::Displays().outputBGPic && !display::Displays().outputBGPic->selectionPrepared)
        if (ErrorCode err = PrepareOutputTarget()) return err;

    // 5. The planes of a BGPic part.
    const bool wantBitmap = a.outBitmap != nullptr;
    if (type == layers::LAYER_BGPICPART) {
        // Three ways to get planes: render the layers into the area, supply a bitmap for the
        // caller, or borrow the shown planes for drawing.
        if (a.renderLayers) {
            BitmapHandle* rendered = nullptr;
            int32_t allocated = 0;
            if (ErrorCode err = display::RenderBGPicArea(bgpic, sx, sy, width, height, &rendered, &allocated))
                return err;
            planes.bitmap = rendered;
            // allocated tells whether the bitmap is new and must be freed. It also decides the
            // source size: the picture's own size for a new bitmap, the bitmap's actual size for a
            // borrowed one.
            planes.owned = allocated != 0;
            if (allocated) {
                sourceWidth = bgpic->ownWidth;
                sourceHeight = bgpic->ownHeight;
            } else if (rendered) {
                sourceWidth = rendered->width;
                sourceHeight = rendered->height;
            }
        } else if (wantBitmap && !d->output.layersOn) {
            const image::PlaneSet& shown = bgpic->shown;
            // The whole picture is handed out without a copy and is reported as not owned; a
            // smaller part needs a bitmap of its own.
            if (sx == 0 && sy == 0 && width == sourceWidth && height == sourceHeight) {
                planes.bitmap = shown.bitmap;
            } else {
                BitmapHandle* copy = nullptr;
                if (ErrorCode err = gfx::CopyImageRect({.bitmap = shown.bitmap, .x = sx, .y = sy, .width = width,
                                                  .height = height, .outBitmap = &copy}))
                    return err;
                planes.Take(copy, nullptr, nullptr);
                // The copy begins at the part's corner, so the offset is 0 and the source is as
                // large as the part. The same reset follows the other copies below.
                sx = sy = 0;
                sourceWidth = width;
                sourceHeight = height;
            }
        } else if (!wantBitmap) {
            planes.bitmap = bgpic->shown.bitmap;
            planes.mask = bgpic->shown.mask;
            planes.alpha = bgpic->shown.alpha;
        }
    }

    const bool hardware = brush && brush->hardware;
    // Kept because a transform changes width and height, while step 8 takes the anchor offset from
    // the untransformed size.
    const int32_t partWidth = width, partHeight = height;
    const bool identity = layers::IsIdentityMatrix(t);

    if (!d->output.layersOn) {
        // 6. Layers off: transform, filters and transparency on our own planes.
        if (!identity && planes.bitmap) {
            const double anchor[2] = {t.anchorX, t.anchorY};
            // A vector brush is rendered anew by its loader at the new size.
            ImageHandle* image = brush && brush->kind == 1 ? brush->image : nullptr;
            layers::ImageTransformResult out;
            if (ErrorCode err = layers::ApplyImageTransform({.mode = image ? 1 : 0,
                                                          .image = image,
                                                          .bitmap = planes.bitmap,
                                                          .mask = planes.mask,
                                                          .alpha = planes.alpha,
                                                          .sourceX = sx,
                                                          .sourceY = sy,
                                                          .x = x,
                                                          .y = y,
                                                          .width = width,
                                                          .height = height,
                                                          .anchor = anchor,
                                                          .transform = &t,
                                                          .smooth = t.smooth},
                                                         &out))
                return err;
            // Planes made earlier in the call are freed here; those of the object are just let go.
            // Later steps then work on owned planes and need no copy.
            planes.Take(out.bitmap, out.mask, out.alpha);
            x = out.x;
            y = out.y;
            width = sourceWidth = out.width;
            height = sourceHeight = out.height;
            sx = sy = 0;
        }
        if (layers::HasLayerFilters(s.filters) && planes.bitmap) {
            // The filters work on the pixels directly, which is refused for a hardware brush; the
            // same goes for transparency.
            if (hardware) return ERR_HWBRUSHFUNC;
            // Filters change the planes in place. Without this copy they would alter the brush,
            // anim or picture itself. Planes from a transform are already our own.
            if (!planes.owned) {
                BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
                if (ErrorCode err = gfx::CopyImageRect({.bitmap = planes.bitmap, .mask = planes.mask, .alpha = planes.alpha,
                                                  .x = sx, .y = sy, .width = width, .height = height, .outBitmap = &nb,
                                                  .outMask = &nm, .outAlpha = &na}))
                    return err;
                planes.Take(nb, nm, na);
                sx = sy = 0;
                sourceWidth = width;
                sourceHeight = height;
            }
            layers::ApplyLayerFilters(s.filters, planes.bitmap, planes.mask, planes.alpha, width, height, 0);
        }
        // The style counts transparency and the planes count opacity: 64 becomes 191, and 255
        // becomes 0, fully invisible. At 0 the step is skipped.
        if (s.transparency > 0 && s.transparency <= 255 && planes.bitmap) {
            if (hardware) return ERR_HWBRUSHFUNC;
            const int32_t value = 255 - s.transparency;
            if (planes.owned) {
                // Owned planes may be changed directly. The addresses are passed so that the mask
                // and alpha pointers can be replaced, and Planes then frees whatever they hold.
                if (ErrorCode err = ApplyGlobalAlpha(&planes.alpha, &planes.mask, sourceWidth, sourceHeight, value))
                    return err;
            } else if (ErrorCode err =
                           MakeTemporaryAlpha(&planes, sx, sy, width, height, sourceWidth, sourceHeight, value)) {
                return err;
            }
        }
    } else if (!wantBitmap) {
        // 7. Layers on: a new layer of the current picture.
        const int32_t position = (a.flags & DIO_ATPOSITION) ? a.insertPosition : -1;
        const uint32_t layerFlags = a.flags | layers::ADDLAYER_DISPLAYFRAME;
        ErrorCode err = ERR_NONE;
        if (type == layers::LAYER_ANIM) {
            err = AddAnimLayer({.id = &a.id, .x = x, .y = y, .width = width, .height = height, .transform = &t,
                                .style = &s, .frame = &anim, .frameNumber = a.frame, .insertPosition = position,
                                .flags = layerFlags},
                               a.outLayer);
            // Owned planes went to the layer (which frees them on failure);
            // they stay alive with it for the drawing below.
            planes.owned = false;
            // Tested after owned was cleared: on failure the planes are already freed, and the
            // destructor would free them a second time.
            if (err) return err;
        } else {
            BitmapHandle* layerBitmap = nullptr;
            int32_t lsx = sx, lsy = sy;
            if (type == layers::LAYER_BGPICPART && a.renderLayers) {
                BitmapHandle* copy = nullptr;
                // The rendered bitmap may be borrowed, or freed when this call ends, so the layer
                // gets a copy. Either an error or a missing copy gives ERR_BITMAP.
                if (gfx::CopyImageRect({.bitmap = planes.bitmap, .x = sx, .y = sy, .width = width, .height = height,
                                        .outBitmap = &copy}) ||
                    !copy)
                    return ERR_BITMAP;
                layerBitmap = copy;
                lsx = lsy = 0;
            } else if (type == layers::LAYER_VIDEO) {
                layerBitmap = a.bitmap;
            }
            err = display::InsertImageLayer({.type = type, .id = &layerId, .sourceX = lsx, .sourceY = lsy, .x = x,
                                             .y = y, .width = width, .height = height, .transform = &t,
                                             .style = &s, .bitmap = layerBitmap, .insertPosition = position,
                                             .flags = layerFlags},
                                            a.outLayer);
            if (err) return err;
        }
        // A hidden or transformed layer is not blitted here: the planes were not transformed on
        // this path, so the direct drawing would show the wrong picture.
        if (s.hidden || !identity || (a.flags & DIO_NODRAWAFTERLAYER)) return ERR_NONE;
    }

    // 8. Direct drawing.
    if ((a.flags & (DIO_NODRAW | DIO_ATPOSITION)) || wantBitmap) {
        // Ownership passes to the caller together with the bitmap. Mask and alpha are not handed
        // out and are freed here; clearing the pointers and owned keeps the destructor from
        // freeing the returned bitmap. With outOwned 0 the bitmap still belongs to the object.
        if (wantBitmap && !d->output.layersOn && planes.bitmap) {
            *a.outBitmap = planes.bitmap;
            if (a.outOwned) *a.outOwned = planes.owned ? 1 : 0;
            if (planes.owned) {
                gfx::FreeMask(planes.mask);
                gfx::FreeAlphaChannel(planes.alpha);
                planes.bitmap = planes.mask = planes.alpha = nullptr;
                planes.owned = false;
            }
        }
        return ERR_NONE;
    }
    // No planes is no error: an anim asked for with a negative frame ends here when layers are
    // off.
    if (!planes.bitmap) return ERR_NONE;
    // Moves from the anchor point to the top-left corner: x = 300 with a part 200 wide and an
    // anchor of 0.5 gives 200. Fractions are cut off, so a width of 101 moves it by 50.
    x -= int32_t(partWidth * t.anchorX);
    y -= int32_t(partHeight * t.anchorY);
    BGPicNode* target = display::Displays().outputBGPic;
    // A BGPic output is not blitted to; the last layer's rectangle is marked for refresh instead.
    // Inserts at a position have returned above, so a layer added by this call is the last one.
    // Layers count from 1, which makes the count its index.
    if (d->output.outputType == display::kOutputBGPic) {
        if (target)
            if (layers::tbLayer* last = layers::GetLayerByIndex(target, layers::CountLayers(target)))
                layers::AddLayerDirtyRect(&d->refreshList, last, last->shown);
        return ERR_NONE;
    }
    // With layer scaling in force an unscaled blit would have the wrong size and place, so it is
    // left out. Factors of exactly 1.0 do not prevent it.
    if (d->output.outputType == display::kOutputDisplay && d->scale.layerScale && d->scale.scaleWidth && d->scale.scaleHeight &&
        (d->scale.scaleFactorX != 1.0 || d->scale.scaleFactorY != 1.0))
        return ERR_NONE;
    // A software double buffer is told which rectangle changed; the hardware one is not.
    if (d->output.doubleBuffer && !d->output.hwDoubleBuffer) layers::AddDirtyRect(x, y, width, height);
    const int32_t dstW = target ? target->shownWidth : 0, dstH = target ? target->shownHeight : 0;
    // tempAlpha replaces both mask and alpha, because MakeTemporaryAlpha has already worked
    // whichever existed into it. Passing the mask as well would apply its shape twice.
    display::SafeBlt({.src = planes.bitmap, .sx = sx, .sy = sy, .dst = d->output.outputBitmap, .dx = x, .dy = y, .w = width,
                  .h = height, .srcW = sourceWidth, .srcH = sourceHeight, .dstW = dstW, .dstH = dstH,
                  .flags = kImageBltFlags, .mask = planes.tempAlpha ? nullptr : planes.mask,
                  .alpha = planes.tempAlpha ? planes.tempAlpha : planes.alpha,
                  .clipRegion = target ? target->clipRegion : nullptr});
    return ERR_NONE;
}

}  // namespace tb::display
