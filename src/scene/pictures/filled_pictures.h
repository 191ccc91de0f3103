// New brushes and background pictures filled with a gradient or tiled with
// a brush's picture. A background picture keeps how it was filled, so that
// it can be filled again at another size.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/raster/gradient.h"
#include "kernel/object_registry.h"

namespace tb::image {

struct FilledPictureRequest {
    bool brush = false;            // a brush, else a background picture
    kernel::ObjectID* id = nullptr;  // in: the id asked for; out: the id given
    int32_t width = 0, height = 0;   // at least 1 x 1
};

// ERR_BITMAP and the errors of adding the object.
[[nodiscard]] ErrorCode CreateGradientPicture(const FilledPictureRequest& request, const gfx::GradientSpec& gradient);
// The texture brush's picture tiled from (offsetX, offsetY). ERR_WRONGUSAGE
// for a brush without pixels, ERR_BITMAP, the lookup errors and those of
// adding the object.
[[nodiscard]] ErrorCode CreateTexturedPicture(const FilledPictureRequest& request, const kernel::ObjectID& texture,
                                              int32_t offsetX, int32_t offsetY);

}  // namespace tb::image
