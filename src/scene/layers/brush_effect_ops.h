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
    kSolarize,     // threshold (a level, truncated)
    kGamma,        // red, green, blue
    kContrast,     // increase, steps (at least 1)
    kModulate,     // brightness, saturation, hue
    kSepia,        // level (truncated)
    kCharcoal,     // factor
    kOilPaint,     // radius (not negative)
    kSwirl,        // degrees
    kPixelate,     // size (1 .. the brush's smaller side, else ERR_WRONGUSAGE)
    kWaterRipple,  // wavelength (at least 1), amplitude, phase, centre x, centre y (0 .. 1)
    kMonochrome,   // dither
    kQuantize,     // colours (1 .. 256), dither
    kGray,
    kInvert,
    kTint,  // colour, level (clamped to 0 .. 255)
};

// The parameters of an effect as the script gave them, in the order listed
// beside it: numbers in `real`, whole numbers (and switches) in `whole`.
// Parameters out of range give ERR_WRONGUSAGE before the brush is looked
// up; the others are clamped as noted.
struct BrushEffectRequest {
    kernel::ObjectID id;
    BrushEffect effect = BrushEffect::kGray;
    uint32_t convolution = 0;  // kConvolution: the gfx convolution effect
    double real[5] = {};
    int32_t whole[4] = {};
    uint32_t colour = 0;
};
[[nodiscard]] ErrorCode ApplyBrushEffect(const BrushEffectRequest& request);

// A level given as a number clamped to 0 .. 255 (anything not above 0,
// NaN too, is 0).
[[nodiscard]] int32_t ClampEffectLevel(double level);

// MixBrush: the source (a raster brush, else ERR_LOCKBMAP) mixed into the
// brush at a level clamped to 0 .. 255 over their common size.
[[nodiscard]] ErrorCode MixBrushes(const kernel::ObjectID& id, const kernel::ObjectID& source, double level);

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
