// Hiding a background picture: freed by the script but kept for a display or
// a layer that shows it.
#pragma once

namespace tb::image {

struct BGPicNode;

// Marks a picture in the list hidden (out of the script's reach), counted so
// that the purge of hidden pictures walks the list only when some are.
void HideBGPic(BGPicNode* node);

}  // namespace tb::image
