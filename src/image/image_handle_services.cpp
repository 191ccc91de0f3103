/*
 * Connects the image handle functions to two tables of callbacks, one for image code and one for
 * the graphics cache, and has to run before either table is used.
 */
#include "image/image_handle_services.h"

#include "gfx/gfx_cache.h"
#include "image/bgpic.h"
#include "image/codecs/image_loaders.h"

namespace tb::image {

void InstallImageHandleServices() {
    ImageHandleOps& ops = GetImageHandleOps();
    ops.retain = RetainImageHandle;
    ops.release = ReleaseImageHandle;
    ops.pixels = [](ImageHandle* image) -> const uint32_t* { return GetImageHandleBitmap(image); };
    ops.ownsPixels = [](ImageHandle* image) { return IsImageHandleOwner(image) != 0; };
    ops.size = GetImageHandleSize;
    // These hooks take untyped pointers, hence the casts back to ImageHandle.
    gfx::SetImageRefHooks({[](void* image) { RetainImageHandle(static_cast<ImageHandle*>(image)); },
                           [](void* image) { ReleaseImageHandle(static_cast<ImageHandle*>(image)); }});
}

}  // namespace tb::image
