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

// What making the working bitmaps tells the window side.
struct WorkBitmapServices {
    // The picture the display's window shows changed size (the back-end in
    // use: a display adapter's or the window system's); the screen code
    // fills it. Unset: the window system's back-end is told.
    ErrorCode (*pictureResized)(display::DisplayRecord* d, int32_t width, int32_t height) = nullptr;
};
WorkBitmapServices& GetWorkBitmapServices();

// The display's working bitmaps at the BGPic's shown size, holding its
// picture (the old ones freed; none without a BGPic); a window is told the
// new size. ERR_BITMAP or the back-end's result.
ErrorCode SetupDisplayWorkBitmaps(display::DisplayRecord* d, image::BGPicNode* bg);

}  // namespace tb::layers
