// The display's working bitmaps: the picture as shown (screen bitmap) and
// the picture composed with its layers and sprites (compose bitmap, the
// compositor's target), both at the shown size of its background picture.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::image {
struct BGPicNode;
}
namespace tb::display {
struct DisplayRecord;
}

namespace tb::layers {

// The display's working bitmaps at the BGPic's shown size, holding its
// picture (the old ones freed; none without a BGPic). The window is not told
// of the new size: the caller does that through the window back-end in use
// (TellWindowPictureSize). ERR_BITMAP.
ErrorCode SetupDisplayWorkBitmaps(display::DisplayRecord* d, image::BGPicNode* bg);

}  // namespace tb::layers
