// Plane work shared by the records and by what draws them (display tags,
// text objects, image drawing).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"

namespace tb::image {

// Multiplies the alpha channel by value / 255; without one, makes a width x
// height channel of value where the mask is set (the mask is then freed and
// its slot cleared) or of value everywhere. 0 or ERR_ALLOCALPHA.
ErrorCode ApplyGlobalAlpha(gfx::BitmapHandle** alpha, gfx::BitmapHandle** mask, int32_t width, int32_t height,
                           int32_t value);

}  // namespace tb::image
