// What the gradient option readers decide once a value is read: which
// style numbers are gradients (and what the two legacy ones stand for),
// colours given as script numbers, and the 0..1 ranges of positions.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"

namespace tb::image {

// Starts g for a style number of a command's arguments, over InitFillSpec's
// presets: 0 (legacy) is LINEAR at 0 degrees, 1 (legacy) LINEAR at 90
// degrees; LINEAR and CONICAL take an angle argument (*takesAngle), RADIAL
// none. Any other number: ERR_WRONGUSAGE (it would leave the picture
// undrawn).
ErrorCode StartGradientStyle(uint32_t style, gfx::GradientSpec* g, bool* takesAngle);

// LINEAR, RADIAL and CONICAL.
bool IsGradientStyle(uint32_t style);

// A colour from a script number: negative values as signed, others as
// unsigned, both saturating (0xFFFFFFFF stays itself), NaN 0.
uint32_t GradientColourFromNumber(double value);

// Centre, balance, border and stop positions lie in 0..1 (NaN does not).
bool IsUnitValue(double value);

}  // namespace tb::image
