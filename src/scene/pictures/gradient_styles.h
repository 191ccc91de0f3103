// What the gradient option readers decide once a value is read: which
// style numbers are gradients (and what the two legacy ones stand for),
// colours given as script numbers, and the 0..1 ranges of positions.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <span>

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

// One colour stop as a colour list holds it: the colour and the position,
// each absent (nil), a number, or something else.
struct GradientStopValue {
    enum Kind : uint8_t { kAbsent, kNumber, kOther };
    Kind colourKind = kAbsent, positionKind = kAbsent;
    double colour = 0.0, position = 0.0;
};
// The stops of the colour list under key, up to its first absent colour,
// judged in order into g: more than kMaxGradientStops gives ERR_INTERNAL; a
// colour or position that is no number ERR_NUMTABLEARG (key as the error
// argument); a missing position ERR_MISSINGPARAMTR; a position outside 0..1
// or a single stop ERR_WRONGUSAGE. The stops before an error stay written;
// stopCount is set only on success.
ErrorCode SetGradientStops(std::span<const GradientStopValue> stops, const char* key, gfx::GradientSpec* g);

}  // namespace tb::image
