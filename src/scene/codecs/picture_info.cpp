/*
 * Asks the loader chain about one file and copies what it answers into the caller's table as named
 * numbers.
 */
#include "scene/codecs/picture_info.h"

#include <cstdint>

#include "scene/codecs/image_loaders.h"

namespace tb::image {

// The five numbers are written on failure too; info is used unchecked, so it must not be null.
bool DescribePictureFile(const PictureInfoRequest& request, kernel::ValueTable* info) {
    int32_t scalable = 0, width = 0, height = 0, alpha = 0, transparency = 0;
    const bool isImage = ProbeImageLoaders(request.file, request.loaders, request.adapters, &scalable, &width,
                                           &height, &alpha, &transparency) != 0;
    // A loader that said no may have filled some values all the same.
    if (!isImage) scalable = width = height = alpha = transparency = 0;
    info->Number("width", width);
    info->Number("height", height);
    info->Number("alpha", alpha);
    info->Number("vector", scalable ? 1 : 0);
    info->Number("transparency", transparency);
    return isImage;
}

}  // namespace tb::image
