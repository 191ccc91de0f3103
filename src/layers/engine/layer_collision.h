// The collision shapes of layers and on-screen sprites: what Collision
// tests them with.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "layers/collision.h"
#include "layers/layer.h"

namespace tb::image {
struct OnScreenSprite;
}

namespace tb::layers {

// The shape of a layer as it is shown: the shown frame's image rectangle
// (cut to its clip region's bounds) with the planes the compositor draws
// it through. Hidden layers have their shape too. The errors of
// GetLayerImage.
ErrorCode GetLayerCollisionShape(tbLayer* layer, CollisionShape* out);

// The shape of an on-screen sprite: its rectangle with the mask and alpha
// channel of the frame it shows. Filled in by the sprite code.
using SpriteCollisionShapeFn = ErrorCode (*)(const image::OnScreenSprite* entry, CollisionShape* out);
void SetSpriteCollisionShape(SpriteCollisionShapeFn fn);
// The sprite of that id on the picture's on-screen list (ERR_FINDSPRITE,
// the id as error number) and its shape. Until the sprite code provides
// shapes, a sprite found there fails with ERR_FINDSPRITE as well.
ErrorCode GetSpriteCollisionShape(image::BGPicNode* bgpic, const ObjectID* id,
                                  CollisionShape* out);

}  // namespace tb::layers
