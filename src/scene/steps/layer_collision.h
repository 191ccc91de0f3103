// The collision shapes of layers and on-screen sprites: what Collision
// tests them with.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/layers/collision.h"
#include "scene/layers/layer.h"

namespace tb::image {
struct OnScreenSprite;
}

namespace tb::layers {

// The shape of a layer as it is shown: the shown frame's image rectangle
// (cut to its clip region's bounds) with the planes the compositor draws
// it through. Hidden layers have their shape too. The errors of
// GetLayerImage.
ErrorCode GetLayerCollisionShape(tbLayer* layer, CollisionShape* out);

// The sprite of that id on the picture's on-screen list and its shape. Not
// on the list: ERR_SPRITEONSCREEN (the id as error number), or
// ERR_SPRITEONSCREEN2 for an automatic handle.
ErrorCode GetSpriteCollisionShape(image::BGPicNode* bgpic, const ObjectID* id,
                                  CollisionShape* out);

}  // namespace tb::layers
