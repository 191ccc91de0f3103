/*
 * Turns script values into gradient settings and rejects those outside the accepted styles and
 * ranges. A style number sets up the description first, and the colour list then fills in its
 * stops.
 */
#include "scene/pictures/gradient_styles.h"

#include <cmath>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/numbers.h"
#include "scene/pictures/gradient_options.h"

namespace tb::image {

using gfx::GradientSpec;

ErrorCode StartGradientStyle(uint32_t style, GradientSpec* g, bool* takesAngle) {
    *takesAngle = false;
    InitFillSpec(g);
    // Kept as given for LINEAR, CONICAL and RADIAL; cases 0 and 1 replace it, and a rejected
    // number stays in g.
    g->type = style;
    switch (style) {
    case 0:
        g->type = GradientSpec::LINEAR;
        g->angle = 0;
        return ERR_NONE;
    case 1:
        g->type = GradientSpec::LINEAR;
        g->angle = 90;
        return ERR_NONE;
    case GradientSpec::LINEAR:
    case GradientSpec::CONICAL:
        *takesAngle = true;
        return ERR_NONE;
    case GradientSpec::RADIAL:
        return ERR_NONE;
    default:
        return ERR_WRONGUSAGE;
    }
}

bool IsGradientStyle(uint32_t style) {
    return style == GradientSpec::LINEAR || style == GradientSpec::RADIAL || style == GradientSpec::CONICAL;
}

uint32_t GradientColourFromNumber(double value) {
    if (std::isnan(value)) return 0;
    // Goes through a signed conversion because a negative double cannot be cast to unsigned: -1
    // becomes 0xFFFFFFFF.
    if (value < 0) return uint32_t(kernel::TruncateToInt32(value));
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(value);
}

bool IsUnitValue(double value) { return value >= 0.0 && value <= 1.0; }

ErrorCode SetGradientStops(std::span<const GradientStopValue> stops, const char* key, GradientSpec* g) {
    uint32_t count = 0;
    for (const GradientStopValue& stop : stops) {
        // Tested before the write, so exactly kMaxGradientStops stops fit and one more fails
        // without passing the array's end.
        if (count == uint32_t(gfx::kMaxGradientStops)) return ERR_INTERNAL;
        if (stop.colourKind != GradientStopValue::kNumber) {
            kernel::SetErrorArg(key);
            return ERR_NUMTABLEARG;
        }
        if (stop.positionKind == GradientStopValue::kAbsent) return ERR_MISSINGPARAMTR;
        if (stop.positionKind != GradientStopValue::kNumber) {
            kernel::SetErrorArg(key);
            return ERR_NUMTABLEARG;
        }
        if (!IsUnitValue(stop.position)) return ERR_WRONGUSAGE;
        g->stops[count].colour = GradientColourFromNumber(stop.colour);
        g->stops[count].position = stop.position;
        ++count;
    }
    // An empty list passes with stopCount 0, but a lone stop is refused.
    if (count == 1) return ERR_WRONGUSAGE;
    g->stopCount = count;
    return ERR_NONE;
}

}  // namespace tb::image
