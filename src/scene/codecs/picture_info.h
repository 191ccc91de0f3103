// IsPicture's answer: whether a file is an image any loader recognises, and
// what the loader saw in it, as the table the command returns.
#pragma once

#include "kernel/value_table.h"

namespace tb::image {

struct PictureInfoRequest {
    const char* file = nullptr;
    const char* loaders = "";   // the loader string ("" for none)
    const char* adapters = "";  // the adapter string ("" for none)
};

// True for an image. *info holds "width", "height", "alpha", "vector"
// (1 for a scalable image) and "transparency", in that order; all 0 when
// the file is no image.
bool DescribePictureFile(const PictureInfoRequest& request, kernel::ValueTable* info);

}  // namespace tb::image
