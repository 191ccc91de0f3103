/*
 * Finds the bitmap, mask and alpha planes a layer frame is drawn from and derives filtered copies,
 * border images, positions and matrix values from them. GetLayerImage is the centre: the filter
 * cache, the border builder and the brush source all fetch their pixels through it. The planes it
 * returns stay owned by the frame or by the source object, while those of BuildBorderImage pass to
 * its caller. A filter cache is built when a frame has none and is then kept, so a change to the
 * pixels or filters needs FreeLayerCaches before the next fetch. A layer's three frame pointers
 * may name the same record, which is why the freeing functions walk DistinctFrames.
 */
#include "scene/compositor/layer_image.h"

#include <algorithm>
#include <cmath>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "scene/layers/display_tags.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_create.h"
#include "common/error_codes.h"
#include "scene/layers/filters.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer_index.h"
#include "scene/layers/shown_anims.h"
#include "scene/layers/text_objects.h"

namespace tb::layers {

namespace {

constexpr uint32_t kObjectLookup = kernel::LOOKUP_HIDDEN | kernel::LOOKUP_NOCOPYONWRITE;

// For these types srcX and srcY of the frame address a cut-out inside the source object's planes;
// for other types reading starts at 0, 0.
bool UsesSourceOffset(uint32_t type) {
    return type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_VIDEO;
}

// cos k and sin(360 - k) with exact values at the quarter turns, so that a
// rotation by exactly 90 or 270 degrees decomposes.
double CosDeg(int k) {
    // std::cos at 90 degrees returns about 6e-17 instead of 0, and RatioMatch takes its path
    // without a division by the table value only for an exact 0.0.
    switch (k % 360) {
        case 0: return 1.0;
        case 90: return 0.0;
        case 180: return -1.0;
        case 270: return 0.0;
        default: return std::cos(k * 0.017453292519943295);
    }
}
double SinDeg(int k) {
    switch (k % 360) {
        case 0: return 0.0;
        case 90: return 1.0;
        case 180: return 0.0;
        case 270: return -1.0;
        default: return std::sin(k * 0.017453292519943295);
    }
}

// a / ta and b / tb agree (within 0.0001) with a positive ratio; a zero
// table value asks for a (near) zero matrix entry instead of a division.
bool RatioMatch(double a, double ta, double b, double tb, double* scale) {
    if (ta == 0.0 && tb == 0.0) return false;
    if (ta == 0.0 || tb == 0.0) {
        // Example for 90 degrees, where the table holds 0 and -1: the entries 0 and -2 give s = -2
        // / -1 = 2, and the other entry may differ from zero by at most 2e-9.
        const double s = ta == 0.0 ? b / tb : a / ta;
        const double rest = ta == 0.0 ? a : b;
        if (!(s > 0.0) || std::fabs(rest) > 1e-9 * s) return false;
        *scale = s;
        return true;
    }
    if (a == 0.0 || (a > 0.0) != (ta > 0.0)) return false;
    const double s = a / ta;
    // Written as a negated comparison so that a NaN counts as a mismatch.
    if (!(std::fabs(s - b / tb) <= 0.0001)) return false;
    *scale = s;
    return true;
}

constexpr uint32_t kBorderSlots = 64;
// One per process: border renderers register once, for every layer.
LayerBorderRenderer g_borderRenderers[kBorderSlots];

// Types of 64 and above have no slot: they get null here, and SetLayerBorderRenderer ignores them.
LayerBorderRenderer BorderRendererFor(uint32_t type) { return type < kBorderSlots ? g_borderRenderers[type] : nullptr; }

}  // namespace

// Fills out with the layer's non-null frames, without repeats, and returns how many there are. If
// original and current are one record and shown is another, the result is 2; entries past the
// count are not written.
int32_t DistinctFrames(tbLayer* layer, LayerFrame* out[3]) {
    int32_t n = 0;
    if (layer->original) out[n++] = layer->original;
    if (layer->current && layer->current != layer->original) out[n++] = layer->current;
    if (layer->shown && layer->shown != layer->current && layer->shown != layer->original) out[n++] = layer->shown;
    return n;
}

void FreeLayerFrameCache(LayerFrame* f) {
    gfx::FreeColorBitmap(f->fxBitmap);
    gfx::FreeMask(f->fxMask);
    gfx::FreeAlphaChannel(f->fxAlpha);
    // UpdateFilterCache looks at fxBitmap alone to decide whether a cache exists, so clearing the
    // pointers is what allows a rebuild.
    f->fxBitmap = f->fxMask = f->fxAlpha = nullptr;
}

void FreeLayerCaches(tbLayer* layer) {
    LayerFrame* frames[3];
    for (int32_t i = 0, n = DistinctFrames(layer, frames); i < n; ++i) FreeLayerFrameCache(frames[i]);
}

void FreeLayerBorderCache(tbLayer* layer) {
    LayerFrame* frames[3];
    for (int32_t i = 0, n = DistinctFrames(layer, frames); i < n; ++i) {
        LayerFrame* f = frames[i];
        gfx::FreeColorBitmap(f->borderBitmap);
        gfx::FreeMask(f->borderMask);
        gfx::FreeAlphaChannel(f->borderAlpha);
        f->borderBitmap = f->borderMask = f->borderAlpha = nullptr;
        // The placement is cleared together with the planes, so that no border rectangle outlives
        // the bitmap it describes.
        f->borderDX = f->borderDY = f->borderWidth = f->borderHeight = 0;
    }
}

void FreeLayerShadowCache(tbLayer* layer) {
    LayerFrame* frames[3];
    for (int32_t i = 0, n = DistinctFrames(layer, frames); i < n; ++i) {
        gfx::FreeAlphaChannel(frames[i]->shadowAlpha);
        frames[i]->shadowAlpha = nullptr;
    }
}

// Builds the filtered planes of a frame if it has filters and no cache yet. The cache does not
// record useWork: the first build stays until it is freed. On failure the fx fields remain empty
// and GetLayerImage falls back to the unfiltered image.
void UpdateFilterCache(tbLayer* layer, LayerFrame* frame, bool useWork) {
    if (frame->fxBitmap || !HasLayerFilters(layer->filters)) return;
    LayerImage img;
    // useCache must be false here, because GetLayerImage calls this function when it is true and
    // the two would recurse.
    if (GetLayerImage(layer, frame, false, useWork, -1, &img) || !img.bitmap) return;
    // Planes held by the frame already contain just the cut-out and start at 0, 0. Planes of the
    // source object are whole: a brush part with srcX 40 and width 20 copies columns 40 to 59.
    const bool fromObject = img.bitmap != frame->bitmap && img.bitmap != frame->workBitmap;
    const int32_t sx = fromObject && UsesSourceOffset(layer->type) ? frame->srcX : 0;
    const int32_t sy = fromObject && UsesSourceOffset(layer->type) ? frame->srcY : 0;
    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    if (gfx::CopyImageRect({.bitmap = img.bitmap, .mask = img.mask, .alpha = img.alpha, .x = sx, .y = sy,
                            .width = frame->width, .height = frame->height, .outBitmap = &bm, .outMask = &mask,
                            .outAlpha = &alpha}))
        return;
    ApplyLayerFilters(layer->filters, bm, mask, alpha, frame->width, frame->height, 0);
    frame->fxBitmap = bm;
    frame->fxMask = mask;
    frame->fxAlpha = alpha;
}

// Tries the filter cache, then the work planes, then the frame's own planes, and last the layer's
// source object. Planes held by the frame are reported with the frame's size, but object planes
// with the full size of the object, so a caller drawing a cut-out has to add srcX and srcY itself.
// The last value stored in out is true just for the cached filtered planes.
ErrorCode GetLayerImage(tbLayer* layer, LayerFrame* frame, bool useCache, bool useWork,
                        int32_t animFrame, LayerImage* out) {
    *out = LayerImage{};
    if (layer->type == LAYER_NOOBJECT) return ERR_WRONGUSAGE;
    if (useCache) {
        UpdateFilterCache(layer, frame, useWork);
        if (frame->fxBitmap) {
            // Even with a filled cache, a caller asking for the work image gets the work planes,
            // unless the layer has geometry filters; then the cached result is used.
            if (useWork && frame->workBitmap && !layer->geometryFilters)
                *out = {frame->workBitmap, frame->workMask, frame->workAlpha, frame->width, frame->height, false};
            else
                *out = {frame->fxBitmap, frame->fxMask, frame->fxAlpha, frame->width, frame->height, true};
            return ERR_NONE;
        }
    }
    if (useWork && frame->workBitmap) {
        *out = {frame->workBitmap, frame->workMask, frame->workAlpha, frame->width, frame->height, false};
        return ERR_NONE;
    }
    if (frame->bitmap) {
        *out = {frame->bitmap, frame->mask, frame->alpha, frame->width, frame->height, false};
        return ERR_NONE;
    }
    switch (layer->type) {
        case LAYER_BRUSH:
        case LAYER_BRUSHPART: {
            image::BrushNode* brush = nullptr;
            if (const ErrorCode err = image::LookupBrush(&layer->source, &brush, kObjectLookup)) return err;
            *out = {brush->bitmap, brush->mask, brush->alpha, brush->width, brush->height, false};
            return brush->bitmap ? ERR_NONE : ERR_WRONGUSAGE;
        }
        case LAYER_ANIM: {
            anim::AnimObject* shown = nullptr;
            if (const ErrorCode err = anim::FindAnim(&layer->source, &shown, kernel::LOOKUP_HIDDEN)) return err;
            // Frame indices count from 0 here, and -1 asks for the frame the layer stands on. That
            // index is read from the original frame, not from the frame passed in.
            const int32_t index = animFrame == -1 && layer->original ? layer->original->animFrame : animFrame;
            anim::AnimFrameSlots slots;
            if (const ErrorCode err = anim::GetAnimFrameSlots(shown, index, &slots)) return err;
            *out = {*slots.bitmap, *slots.mask, *slots.alpha, shown->width, shown->height, false};
            return out->bitmap ? ERR_NONE : ERR_WRONGUSAGE;
        }
        case LAYER_TEXTOBJECT: {
            if (const ErrorCode err = text::TextObjectPlanes(&layer->source, &out->bitmap, &out->mask, &out->alpha,
                                                             &out->width, &out->height))
                return err;
            return out->bitmap ? ERR_NONE : ERR_WRONGUSAGE;
        }
        case LAYER_BGPICPART: {
            image::BGPicNode* pic = nullptr;
            if (const ErrorCode err = image::LookupBGPic(&layer->source, &pic, kObjectLookup)) return err;
            *out = {pic->own.bitmap, pic->own.mask, pic->own.alpha, pic->ownWidth, pic->ownHeight, false};
            return pic->own.bitmap ? ERR_NONE : ERR_WRONGUSAGE;
        }
        // The remaining types have no source object to fall back on, so they fail once the frame
        // holds no planes of its own.
        default:
            return ERR_WRONGUSAGE;
    }
}

// Moves a frame so that its anchor point lies at (x, y), keeping the distance between the anchor
// rectangle and the drawn corner. With an original srcWidth of 100, anchorX 0.5 and x = 200,
// anchorLeft becomes 150; if left was 10 less than anchorLeft before, it is now 140.
void PlaceLayerFrame(tbLayer* layer, LayerFrame* f, int32_t x, int32_t y) {
    NoteLayerAreaChanged(layer);
    const int32_t ox = f->anchorLeft - f->left, oy = f->anchorTop - f->top;
    const LayerFrame* original = layer->original ? layer->original : f;
    if (ShapeFrameRecord* line = layer->type == LAYER_LINE ? ShapeRecordOf(LAYER_LINE, f) : nullptr) {
        // The end points of a line are stored as positions of their own and shift by the same
        // step. This has to come before f->x and f->y are overwritten, since the step is taken
        // from their old values.
        const int32_t ddx = x - f->x, ddy = y - f->y;
        line->lineX1 += ddx, line->lineX2 += ddx;
        line->lineY1 += ddy, line->lineY2 += ddy;
    }
    f->x = x;
    f->y = y;
    f->anchorLeft = x - int32_t(original->srcWidth * layer->anchorX);
    f->left = f->anchorLeft - ox;
    f->anchorTop = y - int32_t(original->srcHeight * layer->anchorY);
    f->top = f->anchorTop - oy;
}

// Measures how far a border of s pixels reaches after the transform: the rectangle enlarged by s
// on each side and the inner one at (s, s) are both transformed, and their left edges are
// subtracted.
int32_t BorderBoundsDelta(const double m[4], int32_t w, int32_t h, int32_t s) {
    int32_t a = 0, b = 0;
    gfx::TransformedBounds(0, 0, double(w) + 2.0 * s, double(h) + 2.0 * s, m, &a, nullptr, nullptr, nullptr, 0.5,
                           0.5);
    gfx::TransformedBounds(s, s, w, h, m, &b, nullptr, nullptr, nullptr, 0.5, 0.5);
    return b - a;
}

void SetLayerBorderRenderer(uint32_t type, LayerBorderRenderer render) {
    if (type < kBorderSlots) g_borderRenderers[type] = render;
}

// Produces the border planes in one of three ways: by the layer type's own renderer, by the box
// renderer for a turned plain image, or as a filled rectangle shaped by the image's alpha or mask.
// The top byte of colour is its transparency and is worked in afterwards for all three. out is
// written just on success, and the caller then owns its planes.
ErrorCode BuildBorderImage(tbLayer* layer, LayerFrame* frame, uint32_t colour, int32_t size, BorderImage* out) {
    const uint32_t type = layer->type;
    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t d = 0, bw = 0, bh = 0;
    int32_t dx = 0, dy = 0;
    const bool textType = type == LAYER_TEXTOBJECT || type == LAYER_TEXTOUT || type == LAYER_PRINT;
    LayerBorderRenderer own = BorderRendererFor(type);
    // Text uses its own renderer just for sizes below 8, and lines are left to the general path
    // below.
    if (own && ((textType && size < 8) || (IsShapeType(type) && type != LAYER_LINE) || type == LAYER_VECTORPATH)) {
        // The engine that rendered the layer draws its border; its result
        // is taken as it comes.
        BorderImage drawn;
        if (const ErrorCode err = own(layer, frame, colour, size, &drawn)) return err;
        dx = drawn.dx;
        dy = drawn.dy;
        bw = drawn.width;
        bh = drawn.height;
        bm = drawn.bitmap;
        mask = drawn.mask;
        alpha = drawn.alpha;
    } else {
        const bool imageType = FrameVariantOf(type) == FrameVariant::Image || type == LAYER_ANIM;
        LayerImage img;
        bool plain = false;
        if (imageType) {
            if (const ErrorCode err = GetLayerImage(layer, layer->original, false, false, -1, &img)) return err;
            // Has to be noted before the next GetLayerImage call, which resets img and may return
            // planes of a different frame.
            plain = !img.mask && !img.alpha;
        }
        if (const ErrorCode err = GetLayerImage(layer, frame, false, false, -1, &img)) return err;
        if (!img.bitmap) return ERR_MEM;
        const int32_t w = frame->width, h = frame->height;
        LayerBorderRenderer box = BorderRendererFor(LAYER_BOX);
        if (plain && box && (layer->transform.m12 != 0.0 || layer->transform.m21 != 0.0)) {
            // A plain rectangle turned or sheared: the border of a box of
            // its untransformed size, drawn through the same transform.
            LayerFrame boxFrame;
            ShapeFrameRecord shape;
            shape.fill.fillStyle = FILLCOLOR;
            shape.fill.formStyle = FORMSTYLE_ANTIALIAS;
            boxFrame.variant = &shape;
            boxFrame.srcWidth = boxFrame.width = layer->original->srcWidth;
            boxFrame.srcHeight = boxFrame.height = layer->original->srcHeight;
            // The box renderer is handed the layer itself, so the layer poses as a box for the
            // call. boxFrame lives on the stack: type and original must be restored before any
            // return, which is why err is tested only after that.
            LayerFrame* savedOriginal = layer->original;
            layer->type = LAYER_BOX;
            layer->original = &boxFrame;
            BorderImage drawn;
            const ErrorCode err = box(layer, frame, colour, size, &drawn);
            layer->type = type;
            layer->original = savedOriginal;
            if (err) return err;
            dx = drawn.dx + 2;
            dy = drawn.dy + 2;
            bw = drawn.width;
            bh = drawn.height;
            bm = drawn.bitmap;
            mask = drawn.mask;
            alpha = drawn.alpha;
        } else {
            double m[4] = {layer->transform.m11, layer->transform.m12, layer->transform.m21, layer->transform.m22};
            if (display::DisplayRecord* disp = display::CurrentDisplay();
                disp && frame == layer->shown && frame != layer->current) {
                // A shown frame separate from the current one also carries the display's scale, so
                // the factors go into the matrix before the border thickness is derived from it.
                m[0] *= disp->scale.scaleFactorX;
                m[1] *= disp->scale.scaleFactorX;
                m[2] *= disp->scale.scaleFactorY;
                m[3] *= disp->scale.scaleFactorY;
            }
            const bool identity = m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0;
            d = std::max(0, identity ? size : BorderBoundsDelta(m, w, h, size));
            // Computed in 64 bits so that an oversized border ends in ERR_BITMAP instead of
            // wrapping. A width of 100 with d = 3 gives 106.
            const int64_t bw64 = int64_t{w} + 2 * int64_t{d}, bh64 = int64_t{h} + 2 * int64_t{d};
            if (w <= 0 || h <= 0 || bw64 > INT32_MAX || bh64 > INT32_MAX) return ERR_BITMAP;
            bw = int32_t(bw64);
            bh = int32_t(bh64);
            bm = gfx::AllocColorBitmap(bw, bh, 0, nullptr);
            if (!bm) return ERR_BITMAP;
            // The colour fills the whole bitmap, the area of the image included. With a mask or
            // alpha the outline comes from the alpha plane made next; otherwise the border stays a
            // solid rectangle.
            gfx::FillBitmapRect(bm, 0, 0, bw, bh, colour & 0xFFFFFF);
            if (img.mask || img.alpha) {
                const bool fromObject = img.bitmap != frame->bitmap;
                const int32_t sx = fromObject && UsesSourceOffset(type) ? frame->srcX : 0;
                const int32_t sy = fromObject && UsesSourceOffset(type) ? frame->srcY : 0;
                alpha = gfx::MakeShadowAlpha(img.alpha, img.alpha ? nullptr : img.mask, sx, sy, w, h, 255, true,
                                             size >= 4, double(d), double(d) / 3.0);
                if (!alpha) {
                    gfx::FreeColorBitmap(bm);
                    return ERR_ALLOCALPHA;
                }
            }
            dx = dy = d;
        }
    }
    // Turns transparency into opacity: a top byte of 0x40 gives t = 255 - 64 = 191. A top byte of
    // 0 gives 255, and the planes are left as they are.
    const uint32_t t = 255u - (colour >> 24);
    if (t < 255) {
        if (alpha) {
            gfx::MultiplyAlphaPlane(alpha, alpha, bh, t);
        } else {
            alpha = gfx::AllocAlphaChannel(bw, bh, false, nullptr, 0);
            if (!alpha) {
                gfx::FreeColorBitmap(bm);
                gfx::FreeMask(mask);
                return ERR_ALLOCALPHA;
            }
            // Partial opacity needs an alpha plane, so a mask is converted into one with t as its
            // value and then freed; without a mask the whole rectangle gets t.
            if (mask) {
                gfx::FillAlphaRect(alpha, 0, 0, bw, bh, 0);
                gfx::MaskToAlphaPlane(mask, 0, 0, alpha, 0, 0, bw, bh, uint8_t(t));
                gfx::FreeMask(mask);
                mask = nullptr;
            } else {
                gfx::FillAlphaRect(alpha, 0, 0, bw, bh, uint8_t(t));
            }
        }
    }
    // Without geometry filters this step is skipped, so a layer's other filters leave the border
    // alone here.
    if (layer->geometryFilters) ApplyLayerFilters(layer->filters, bm, mask, alpha, bw, bh, 1);
    *out = {.dx = dx, .dy = dy, .width = bw, .height = bh, .bitmap = bm, .mask = mask, .alpha = alpha};
    return ERR_NONE;
}

void BuildLayerMatrix(TransformRecord* t, int32_t width, int32_t height, int32_t W, int32_t H, double sx, double sy,
                      double angle) {
    layers::BuildTransformMatrix(t, width, height, W, H, sx, sy, angle);
}

// A custom matrix is copied as it stands, and W, H, scale and rotation then have no influence.
void UpdateLayerMatrix(TransformRecord* t, int32_t W, int32_t H) {
    if (!t->hasCustom) {
        BuildLayerMatrix(t, t->width, t->height, W, H, t->scaleX, t->scaleY, t->rotation);
    } else {
        t->m11 = t->custom[0];
        t->m12 = t->custom[1];
        t->m21 = t->custom[2];
        t->m22 = t->custom[3];
    }
}

// Tries to read the matrix as a turn by whole degrees with positive scales, testing each row
// against the angles from 0 to 360. The rows (0, -2) and (2, 0) match at 90 degrees with both
// scales 2, so general becomes 0. If a row finds no match, general stays 1 and the decomposed
// scales keep their old values; if the scales differ by more than 0.01, they are stored but
// general stays 1. A matrix without m12 and m21 returns at once with nothing changed.
void DecomposeTransform(TransformRecord* t) {
    if (t->m12 == 0.0 && t->m21 == 0.0) return;
    t->general = 1;
    double scaleX = 0.0, scaleY = 0.0;
    bool found = false;
    for (int k = 0; k <= 360 && !found; ++k) found = RatioMatch(t->m11, CosDeg(k), t->m12, SinDeg(360 - k), &scaleX);
    if (!found) return;
    found = false;
    for (int k = 0; k <= 360 && !found; ++k)
        found = RatioMatch(t->m22, CosDeg(k), t->m21, -SinDeg(360 - k), &scaleY);
    if (!found) return;
    t->decomposedScaleX = scaleX;
    t->decomposedScaleY = scaleY;
    if (std::fabs(scaleX - scaleY) <= 0.01) t->general = 0;
}

// Lends the unfiltered planes of a layer's original frame as a brush source. sx and sy are written
// just for cut-outs read from their source object, so the caller must set them beforehand.
ErrorCode GetLayerBrushPlanes(int32_t position, int32_t frame, image::BrushSourcePlanes* out, int32_t* sx,
                              int32_t* sy) {
    image::BGPicNode* pic = CurrentBGPic();
    tbLayer* layer = pic ? GetLayerByIndex(pic, position) : nullptr;
    if (!layer || !layer->original) return ERR_LAYERRANGE;
    LayerFrame* original = layer->original;
    int32_t animFrame = -1;
    if (layer->type == LAYER_ANIM) {
        // The caller counts animation frames from 1 and GetLayerImage from 0, so frame 1 becomes
        // 0. Other layer types ignore frame.
        if (frame < 1 || frame > original->animFrameCount) return ERR_ANIMFRAME;
        animFrame = frame - 1;
    }
    LayerImage img;
    if (ErrorCode err = GetLayerImage(layer, original, false, false, animFrame, &img)) return err;
    out->bitmap = img.bitmap;
    out->mask = img.mask;
    out->alpha = img.alpha;
    out->width = img.width;
    out->height = img.height;
    const bool part = layer->type == LAYER_BRUSHPART || layer->type == LAYER_BGPICPART;
    // Here the planes are the whole source object, so position and size are narrowed to the part
    // the layer shows.
    if (part && img.bitmap != original->bitmap) {
        *sx = original->srcX;
        *sy = original->srcY;
        out->width = original->srcWidth;
        out->height = original->srcHeight;
    }
    out->transparentColor = img.mask ? image::kKeyMaskFromLayer : image::kNoKeyColor;
    return ERR_NONE;
}

}  // namespace tb::layers
