// Gradient fills: the presets every gradient option reader starts from.
//
// Main thread only.
#pragma once

#include "gfx/raster/gradient.h"

namespace tb::image {

// Presets type LINEAR, centre 0.5, 0.5, balance 0.5 and border 0; colours,
// stops and angle stay as they are.
void InitFillSpec(gfx::GradientSpec* g);

}  // namespace tb::image
