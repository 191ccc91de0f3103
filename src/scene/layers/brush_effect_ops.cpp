/*
 * Runs a pixel effect, a mix, a save or a pixel read on a brush given by its id. An effect request
 * is copied, its parameters are checked or clamped in that copy, and only then is the brush looked
 * up and handed to one gfx routine, so a bad parameter is refused before the lookup can have
 * layers copy the old pixels. Effects and mixing share FindBrushToEdit, while saving and reading
 * call FindBrush directly because they change nothing. Nothing is remembered between calls.
 */
#include "scene/layers/brush_effect_ops.h"

#include <algorithm>

#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "kernel/numbers.h"
#include "scene/codecs/image_save.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/brush_edits.h"
#include "scene/layers/shown_objects.h"
#include "scene/records/display.h"

namespace tb::image {

ErrorCode FindBrushToEdit(const ObjectID& id, BrushNode** out, uint32_t flags) {
    *out = nullptr;
    // Tested before the lookup, so the current output target is refused without its layers being
    // given copies.
    if (IsBrushOutputTarget(id)) return ERR_MODIFYABR;
    if (ErrorCode err = FindBrush(&id, out, flags)) return err;
    // A brush loaded before any display existed has no bitmap yet.
    if (!(*out)->bitmap) {
        *out = nullptr;
        return ERR_LOCKBMAP;
    }
    return ERR_NONE;
}

int32_t ClampEffectLevel(double level) {
    // The negated comparison also catches NaN, which compares false with everything and must not
    // reach the cast. 254.9 gives 254 and 300 gives 255.
    if (!(level > 0)) return 0;
    return level >= 255 ? 255 : int32_t(level);
}

namespace {

// The parameter checks that come before the brush lookup, and the clamping
// of the parameters that are clamped instead.
[[nodiscard]] ErrorCode CheckEffectParameters(BrushEffectRequest* r) {
    // r points to the local copy in ApplyBrushEffect, so values written back here never reach the
    // caller's request.
    double* d = r->real;
    int32_t* i = r->whole;
    switch (r->effect) {
    case BrushEffect::kContrast:
        if (i[1] < 1) return ERR_WRONGUSAGE;
        break;
    case BrushEffect::kOilPaint:
        if (d[0] < 0) return ERR_WRONGUSAGE;
        break;
    case BrushEffect::kQuantize:
        if (i[0] < 1 || i[0] > 256) return ERR_WRONGUSAGE;
        break;
    case BrushEffect::kSolarize:
    // The level arrives as a real number but the gfx call takes whole[0], so it is truncated into
    // that place: 127.9 becomes 127.
    case BrushEffect::kSepia: i[0] = kernel::TruncateToInt32(d[0]); break;
    case BrushEffect::kWaterRipple:
        // Raised to 1 instead of refused; whole[1] and whole[2] pass through unchanged.
        i[0] = std::max(i[0], 1);
        d[0] = std::clamp(d[0], 0.0, 1.0);
        d[1] = std::clamp(d[1], 0.0, 1.0);
        break;
    case BrushEffect::kTint: i[0] = ClampEffectLevel(d[0]); break;
    // The pixelate size is not checked here, as its upper limit depends on the brush and needs the
    // lookup first.
    default: break;
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode ApplyBrushEffect(const BrushEffectRequest& request) {
    BrushEffectRequest r = request;
    if (ErrorCode err = CheckEffectParameters(&r)) return err;
    BrushNode* n = nullptr;
    if (ErrorCode err = FindBrushToEdit(r.id, &n, kBrushEffectLookup)) return err;
    const double* d = r.real;
    const int32_t* i = r.whole;
    switch (r.effect) {
    case BrushEffect::kConvolution:
        return gfx::ApplyConvolution(r.convolution, n->bitmap, n->alpha, n->width, n->height, nullptr, d[0], d[1]);
    case BrushEffect::kSolarize: return gfx::SolarizeImage(n->bitmap, n->width, n->height, i[0]);
    case BrushEffect::kGamma: return gfx::GammaImage(n->bitmap, n->width, n->height, d[0], d[1], d[2]);
    case BrushEffect::kContrast: return gfx::ContrastImage(n->bitmap, n->width, n->height, i[0] != 0, i[1], nullptr);
    case BrushEffect::kModulate: return gfx::ModulateImage(n->bitmap, n->width, n->height, d[0], d[1], d[2]);
    case BrushEffect::kSepia: return gfx::SepiaImage(n->bitmap, n->width, n->height, i[0]);
    case BrushEffect::kCharcoal: return gfx::CharcoalImage(n->bitmap, n->alpha, n->width, n->height, d[0], 1.0);
    case BrushEffect::kOilPaint: return gfx::OilPaintImage(n->bitmap, n->width, n->height, d[0]);
    case BrushEffect::kSwirl: return gfx::SwirlImage(n->bitmap, n->mask, n->alpha, n->width, n->height, i[0]);
    case BrushEffect::kPixelate:
        // The block may not exceed the smaller side: a 40 x 30 brush accepts 1 to 30.
        if (i[0] < 1 || i[0] > n->width || i[0] > n->height) return ERR_WRONGUSAGE;
        return gfx::PixelateImage(n->bitmap, n->mask, n->alpha, n->width, n->height, i[0]);
    case BrushEffect::kWaterRipple:
        return gfx::WaterRippleImage(n->bitmap, n->mask, n->alpha, n->width, n->height, i[0], i[1], i[2], d[0], d[1]);
    case BrushEffect::kMonochrome: return gfx::MonochromeImage(n->bitmap, n->width, n->height, i[0] != 0);
    case BrushEffect::kQuantize: return gfx::QuantizeImage(n->bitmap, n->width, n->height, i[0], i[1] != 0);
    case BrushEffect::kGray: return gfx::GrayscaleImage(n->bitmap, n->width, n->height, 0, nullptr);
    case BrushEffect::kInvert: return gfx::InvertImage(n->bitmap, n->width, n->height, nullptr);
    case BrushEffect::kTint:
        // whole[0] holds the level that CheckEffectParameters clamped from real[0].
        return gfx::FillRectBlended(n->bitmap, 0, 0, n->width, n->height, r.colour, uint32_t(i[0]));
    }
    // Each listed effect returns above, so only a value outside the enumeration gets here.
    return ERR_WRONGUSAGE;
}

ErrorCode MixBrushes(const kernel::ObjectID& id, const kernel::ObjectID& sourceId, double mixLevel) {
    const int32_t level = ClampEffectLevel(mixLevel);
    BrushNode* source = nullptr;
    // The source is looked up and checked before the target, so an unusable source fails before
    // the target's layers are given copies.
    if (ErrorCode err = FindBrush(&sourceId, &source, 0)) return err;
    if (!source->bitmap) return ERR_LOCKBMAP;
    BrushNode* node = nullptr;
    if (ErrorCode err = FindBrushToEdit(id, &node, kBrushEffectLookup)) return err;
    // Mixing a 60 x 80 source into a 100 x 50 brush covers 60 x 50 pixels. The source's full size
    // is still passed on for its alpha channel.
    const int32_t width = std::min(node->width, source->width), height = std::min(node->height, source->height);
    return gfx::MixBitmaps({.destination = node->bitmap, .source = source->bitmap, .sourceMask = source->mask,
                            .width = width, .height = height, .level = level, .sourceAlpha = source->alpha,
                            .alphaWidth = source->width, .alphaHeight = source->height});
}

ErrorCode SaveBrushObject(const SaveBrushRequest& r) {
    BrushNode* node = nullptr;
    if (ErrorCode err = FindBrush(&r.id, &node, BRUSH_HARDWAREOK)) return err;
    if (!node->bitmap) return ERR_BITMAP;
    // The key colour stands for invisible pixels; a brush without any would
    // otherwise lose every pixel of that colour in formats with a key.
    const bool transparent = node->mask || node->alpha || (node->hardware && node->hardwarePlanes);
    // A transparentColor of -1 means no key. Hardware brushes are accepted by the lookup flag
    // above, and readBack marks their pixels as ones to be fetched.
    return SaveBitmapImage({.format = uint32_t(r.format), .bitmap = node->bitmap, .width = node->width,
            .height = node->height, .fileName = r.fileName, .mask = node->mask,
            .transparentColor = (r.key == 0xFFFFFFFF || !transparent) ? -1 : r.key, .alpha = node->alpha,
            .quality = r.quality, .colours = r.colours, .dither = r.dither, .readBack = node->hardware});
}

ErrorCode ReadBrushPixelById(const kernel::ObjectID& id, int32_t x, int32_t y, double* colour, double* second) {
    BrushNode* node = nullptr;
    if (ErrorCode err = FindBrush(&id, &node, 0)) return err;
    return ReadBrushPixel(node, x, y, colour, second);
}

}  // namespace tb::image
