/*
 * Hands out the planes and size of one sprite frame, found by sprite id and a frame number counted
 * from 1. Both entry points go through FindSpriteFrame and differ only in how they pass the result
 * on; outputs are written only on success.
 */
#include "scene/sprites/sprite_services.h"

#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush_create.h"
#include "scene/sprites/sprite.h"

namespace tb::layers {

namespace {

ErrorCode FindSpriteFrame(const kernel::ObjectID* id, int32_t frame, SpriteNode** node, SpriteFrame* out) {
    if (ErrorCode err = FindSprite(id, node, 0)) return err;
    // Checked before realizing, so a bad number converts nothing.
    if (frame < 1 || frame > (*node)->frameCount) return ERR_ANIMFRAME;
    // This converts the pending pixels of all sprites, and must come before GetSpriteFrame, which
    // fails for frames still kept as pixels.
    if (ErrorCode err = RealizeSpriteFrames()) return err;
    // GetSpriteFrame counts from 0: frame 3 of 3 is index 2.
    if (!GetSpriteFrame(*node, frame - 1, out) || !out->bitmap) return ERR_ANIMFRAME;
    return ERR_NONE;
}

}  // namespace

ErrorCode SpriteBrushSource(const kernel::ObjectID* id, int32_t frame, image::BrushSourcePlanes* out) {
    SpriteNode* node = nullptr;
    SpriteFrame f;
    if (ErrorCode err = FindSpriteFrame(id, frame, &node, &f)) return err;
    out->bitmap = f.bitmap;
    out->mask = f.mask;
    out->alpha = f.alpha;
    out->width = node->width;
    out->height = node->height;
    out->transparentColor = node->transparentColor;
    out->fresh = 0;
    return ERR_NONE;
}

ErrorCode SpritePointerFrame(const kernel::ObjectID* id, int32_t frame, void** bitmap, void** mask, void** alpha,
                             int32_t* width, int32_t* height) {
    SpriteNode* node = nullptr;
    SpriteFrame f;
    if (ErrorCode err = FindSpriteFrame(id, frame, &node, &f)) return err;
    *bitmap = f.bitmap;
    *mask = f.mask;
    *alpha = f.alpha;
    *width = node->width;
    *height = node->height;
    return ERR_NONE;
}

}  // namespace tb::layers
