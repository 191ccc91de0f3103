// Loading a background picture from an image file through the image
// loaders: the picture composed over its fill, kept as an image handle when
// it is scalable, and added to the BGPic list.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/pictures/bgpic.h"

namespace tb::image {

// How a picture file is read.
struct BGPicLoadRequest {
    const char* file = "";
    int64_t key = -1;  // the transparent colour asked for; -1 none
    int32_t loadAlpha = 0, loadTransparency = 0;
    int32_t scaleWidth = 0, scaleHeight = 0, smooth = 0;
    const char* loader = "";   // the loader to use first, or empty
    const char* adapter = "";  // the file adapter, or empty
    const uint32_t* palette = nullptr;  // 256 colours for palette pictures, or null
};

// Loads the file into a new BGPic of *id (a handle is stored for an
// automatic id). The fill goes under transparent parts; its texture copy
// passes to the picture, and is freed on failure. 0 or the loaders' error,
// ERR_MEM.
ErrorCode LoadBGPicFile(const BGPicLoadRequest& request, BGPicFill* fill, ObjectID* id);

}  // namespace tb::image
