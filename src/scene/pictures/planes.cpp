/*
 * Applies one opacity value to a picture, leaving it with an alpha channel in place of any mask.
 */
#include "scene/pictures/planes.h"

#include "gfx/blit.h"

namespace tb::image {

ErrorCode ApplyGlobalAlpha(gfx::BitmapHandle** alpha, gfx::BitmapHandle** mask, int32_t width, int32_t height,
                           int32_t value) {
    if (*alpha) {
        gfx::MultiplyAlphaPlane(*alpha, *alpha, height, uint32_t(value));
        return ERR_NONE;
    }
    gfx::BitmapHandle* a = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
    // Nothing has been changed yet, so on failure the caller still has its mask.
    if (!a) return ERR_ALLOCALPHA;
    if (*mask) {
        gfx::MaskToAlphaPlane(*mask, 0, 0, a, 0, 0, width, height, uint8_t(value));
        gfx::FreeMask(*mask);
        *mask = nullptr;
    } else {
        gfx::FillAlphaRect(a, 0, 0, width, height, uint8_t(value));
    }
    *alpha = a;
    return ERR_NONE;
}

}  // namespace tb::image
