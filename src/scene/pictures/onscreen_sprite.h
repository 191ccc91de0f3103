// The list of sprites a background picture shows (BGPicNode::onScreenSprites):
// one entry per shown sprite, appended at the tail and drawn in list order.
// The sprite engine alone adds and removes entries (it keeps an index of
// them); everything else only walks the list.
#pragma once

#include <cstdint>

#include "scene/pictures/bgpic.h"

namespace tb::display {
struct ClipRegion;
}

namespace tb::image {

struct OnScreenSprite {
    OnScreenSprite* next = nullptr;
    OnScreenSprite* prev = nullptr;  // null for the first entry
    ObjectID spriteId;
    int32_t x = 0, y = 0, width = 0, height = 0;  // picture pixels
    int32_t frame = 1;                            // 1-based
    void* sprite = nullptr;                       // the SpriteNode
    // The picture's active clip region when the sprite was first shown.
    display::ClipRegion* clipRegion = nullptr;
};

inline OnScreenSprite* FirstOnScreenSprite(const BGPicNode* bgpic) {
    return bgpic ? static_cast<OnScreenSprite*>(bgpic->onScreenSprites) : nullptr;
}

}  // namespace tb::image
