// Hiding a background picture or a brush: out of the script's reach, kept
// for a display or a layer that shows it. Every hiding goes through here.
#pragma once

namespace tb::image {

struct BGPicNode;
struct BrushNode;

// Marks a picture in the list hidden (out of the script's reach), counted so
// that the purge of hidden pictures walks the list only when some are.
void HideBGPic(BGPicNode* node);
// The same for a brush in the brush list.
void HideBrush(BrushNode* node);

}  // namespace tb::image
