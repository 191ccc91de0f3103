#include "scene/pictures/image_handle_services.h"

#include "gfx/gfx_cache.h"
#include "scene/pictures/bgpic.h"
#include "scene/codecs/image_loaders.h"

namespace tb::image {

void InstallImageHandleServices() {
    ImageHandleOps& ops = GetImageHandleOps();
    ops.retain = RetainImageHandle;
    ops.release = ReleaseImageHandle;
    ops.pixels = [](ImageHandle* image) -> const uint32_t* { return GetImageHandleBitmap(image); };
    ops.ownsPixels = [](ImageHandle* image) { return IsImageHandleOwner(image) != 0; };
    ops.size = GetImageHandleSize;
    gfx::SetImageRefHooks({[](void* image) { RetainImageHandle(static_cast<ImageHandle*>(image)); },
                           [](void* image) { ReleaseImageHandle(static_cast<ImageHandle*>(image)); }});
    // Scalable images are drawn again by their loaders: vector brushes and
    // transformed images (new planes, translated). Background pictures call
    // their loaders themselves (laid over their fill).
    ops.transform =
        [](ImageHandle* image, const double matrix[4], double tx, double ty, int32_t width, int32_t height,
           gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha) -> ErrorCode {
            // Without a fill the loader's picture is not laid over anything,
            // and no script state is needed.
            return TransformImageHandle(image, {.matrix = matrix, .tx = tx, .ty = ty, .width = width,
                    .height = height, .bitmap = bitmap, .mask = mask, .alpha = alpha});
        };
}

}  // namespace tb::image
