// The whole current output cleared, one pixel set and one read, on every
// output a display draws to (the display, a selected background picture,
// brush, mask or alpha channel).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::drawn {

// Clears the current output. On the display and a background picture: the
// layers go (ERR_REMADLAYER while an asynchronous drawing shows one), or
// without layers the background comes back. A brush, mask or alpha channel
// is filled: the bitmap with colour (0xRRGGBB), the mask and the alpha
// channel as the runtime's mask mode and alpha intensity say.
// ERR_WRONGUSAGE without a display.
[[nodiscard]] ErrorCode ClearOutput(uint32_t colour);

// Sets the pixel at (x, y) (display tags resolved) to colour 0xTTRRGGBB,
// TT its transparency; outside the output or its clip region, or under a
// sprite, nothing is drawn. ERR_LAYERSUPPORT2 with layers on,
// ERR_WRONGUSAGE without a display.
[[nodiscard]] ErrorCode PlotPixel(int32_t x, int32_t y, uint32_t colour);

// The pixel at (x, y) (display tags resolved) of the current output: a
// colour, a mask bit or an alpha value. ERR_PIXELRANGE outside the output
// or its clip region, ERR_WRONGUSAGE without a display or on a video's
// bitmap.
[[nodiscard]] ErrorCode ReadOutputPixel(int32_t x, int32_t y, uint32_t* value);

}  // namespace tb::drawn
