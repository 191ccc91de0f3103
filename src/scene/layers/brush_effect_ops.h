// The pixel effects of the brush commands as one engine step each: the
// brush looked up for a change (layers showing it keep a hidden copy of
// the old pixels), the checks that depend on it, then the effect.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/pictures/brush_edits.h"

namespace tb::image {

struct BrushNode;

// The brush about to change: ERR_MODIFYABR for the brush that is the output
// target, the lookup errors (layers that show it get a copy first),
// ERR_LOCKBMAP for a brush loaded before any display (no bitmap yet).
[[nodiscard]] ErrorCode FindBrushToEdit(const kernel::ObjectID& id, BrushNode** out,
                                        uint32_t flags = kBrushEffectLookup);

enum class BrushEffect {
    kConvolution,  // effect, radius, sigma
    kSolarize,     // threshold
    kGamma,        // red, green, blue
    kContrast,     // increase, steps
    kModulate,     // brightness, saturation, hue
    kSepia,        // level
    kCharcoal,     // factor
    kOilPaint,     // radius
    kSwirl,        // degrees
    kPixelate,     // size (1 .. the brush's smaller side, else ERR_WRONGUSAGE)
    kWaterRipple,  // wavelength, amplitude, phase, centre x, centre y
    kMonochrome,   // dither
    kQuantize,     // colours, dither
    kGray,
    kInvert,
    kTint,  // colour, level
};

// The parameters of an effect in the order listed beside it: numbers in
// `real`, whole numbers (and switches) in `whole`.
struct BrushEffectRequest {
    kernel::ObjectID id;
    BrushEffect effect = BrushEffect::kGray;
    uint32_t convolution = 0;  // kConvolution: the gfx convolution effect
    double real[5] = {};
    int32_t whole[4] = {};
    uint32_t colour = 0;
};
[[nodiscard]] ErrorCode ApplyBrushEffect(const BrushEffectRequest& request);

// MixBrush: the source (a raster brush, else ERR_LOCKBMAP) mixed into the
// brush at a level of 0 .. 255 over their common size.
[[nodiscard]] ErrorCode MixBrushes(const kernel::ObjectID& id, const kernel::ObjectID& source, int32_t level);

// SaveBrush: ERR_BITMAP for a brush without pixels; the key colour is kept
// only for a brush with transparent pixels (0xFFFFFFFF: none).
struct SaveBrushRequest {
    kernel::ObjectID id;
    const char* fileName = "";
    int64_t key = 0;
    int32_t format = 0;
    int32_t quality = 90, colours = 256, dither = 0;
};
[[nodiscard]] ErrorCode SaveBrushObject(const SaveBrushRequest& request);

// ReadBrushPixel of the brush with that id.
[[nodiscard]] ErrorCode ReadBrushPixelById(const kernel::ObjectID& id, int32_t x, int32_t y, double* colour,
                                           double* second);

}  // namespace tb::image
