/*
 * Answers one attribute query about a sprite with a single number. The sprite is looked up first,
 * then its entry on the current display's picture and its first frame are fetched, and the switch
 * picks the value from these three.
 */
#include "scene/sprites/sprite_attributes.h"

#include "common/error_arg.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/records/attribute_numbers.h"
#include "scene/records/display.h"
#include "scene/sprites/sprite.h"

namespace tb::layers {

ErrorCode SpriteAttribute(const display::RecordAttributeRequest& q, display::AttributeAnswer* answer) {
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindSprite(&q.id, &node, 0)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    // Without a current display the entry stays null: ATTRONSCREEN then answers 0 and the position
    // attributes fail, while sizes and frame count still work.
    const image::OnScreenSprite* e = d ? FindOnScreenEntry(d->bgpic, node) : nullptr;
    SpriteFrame first;
    GetSpriteFrame(node, 0, &first);
    double value = 0;
    switch (q.attribute) {
        case display::ATTRWIDTH: value = node->width; break;
        case display::ATTRHEIGHT: value = node->height; break;
        // The unsigned colour widens to double without a sign, so 0xFFFFFFFF is answered as
        // 4294967295 and not as -1.
        case display::ATTRTRANSPARENTCOLOR: value = node->transparentColor; break;
        case display::ATTRNUMFRAMES: value = node->frameCount; break;
        case display::ATTRHASMASK: value = first.mask ? 1 : 0; break;
        case display::ATTRHASALPHA: value = first.alpha ? 1 : 0; break;
        case display::ATTRONSCREEN: value = e ? 1 : 0; break;
        case display::ATTRXPOS:
        case display::ATTRYPOS:
        case display::ATTRCURFRAME:
            if (!e) {
                if (q.id.handle) return ERR_SPRITEONSCREEN2;
                SetErrorNumArg(q.id.id);
                return ERR_SPRITEONSCREEN;
            }
            value = q.attribute == display::ATTRXPOS ? e->x : q.attribute == display::ATTRYPOS ? e->y : e->frame;
            break;
        default: return ERR_UNKNOWNATTR;
    }
    answer->values = {value};
    return ERR_NONE;
}

}  // namespace tb::layers
