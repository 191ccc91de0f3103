// The areas the on-screen sprites of a picture cover: whether a rectangle
// meets one, and the refresh of those drawn with a clip region that goes.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

struct ClipRegion;

// 1 when an on-screen sprite of the BGPic overlaps the rectangle.
int32_t SpritesOverlapRect(const image::BGPicNode* bg, int32_t x, int32_t y, int32_t width, int32_t height);
// Sprites of the current display's BGPic drawn with the region forget it,
// and the area they cover is refreshed.
void RefreshSpritesUsingClipRegion(const display::ClipRegion* region);

}  // namespace tb::display
