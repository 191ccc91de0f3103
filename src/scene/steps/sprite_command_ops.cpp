/*
 * Runs the sprite commands for the current display: show one sprite, remove one or all, and find
 * one whose frames may change. The first three share the same gate, which wants output going to
 * the display and layers off, and only then look up sprites or touch the picture. The lookup for
 * changes skips that gate and tests the sprite's own state instead.
 */
#include "scene/steps/sprite_command_ops.h"

#include "common/error_arg.h"
#include "scene/records/display.h"
#include "scene/sprites/sprite.h"
#include "scene/steps/sprite_display.h"
#include "scene/steps/sprites_removed.h"

namespace tb::layers {

ErrorCode CheckSpritesShowable() {
    if (ErrorCode err = CheckDisplayOutput(false)) return err;
    return CheckSpriteLayersOff();
}

ErrorCode DisplaySpriteById(const kernel::ObjectID& id, int32_t x, int32_t y, int32_t frame) {
    if (ErrorCode err = CheckSpritesShowable()) return err;
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindSprite(&id, &node, 0)) return err;
    return ShowSpriteOnDisplay(node, x, y, frame, true);
}

ErrorCode RemoveSpriteById(const kernel::ObjectID& id) {
    if (ErrorCode err = CheckSpritesShowable()) return err;
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindSprite(&id, &node, kernel::LOOKUP_MODIFY)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    // HideSprite returns false when the sprite was not on this picture. A numbered sprite then
    // also stores its number as the error argument; a handle gets the error code without one.
    if (HideSprite(d ? d->bgpic : nullptr, node, SpriteRedrawer())) return ERR_NONE;
    if (id.handle) return ERR_SPRITEONSCREEN2;
    tb::SetErrorNumArg(id.id);
    return ERR_SPRITEONSCREEN;
}

ErrorCode RemoveDisplaySprites(bool keepImages) {
    if (ErrorCode err = CheckSpritesShowable()) return err;
    // The record cannot be null here, because the checks above fail without a current display.
    return RemoveAllSprites(display::CurrentDisplay(), keepImages);
}

ErrorCode FindModifiableSprite(const kernel::ObjectID& id, SpriteNode** out) {
    *out = nullptr;
    SpriteNode* node = nullptr;
    // The plain lookup comes first so that a sprite on screen reports ERR_MODIFYSPRITE ahead of
    // any error from the LOOKUP_MODIFY lookup below.
    if (ErrorCode err = FindSprite(&id, &node, 0)) return err;
    if (IsSpriteOnScreen(node)) return ERR_MODIFYSPRITE;
    if (ErrorCode err = FindSprite(&id, &node, kernel::LOOKUP_MODIFY)) return err;
    if (node->IsLink() || IsSpriteMember(node)) return ERR_MODIFYSPRITE2;
    *out = node;
    return ERR_NONE;
}

}  // namespace tb::layers
