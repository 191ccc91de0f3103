#include "libs/sprite/sprite_bindings.h"

#include "scene/pictures/onscreen_sprite.h"
#include "kernel/object_registry.h"
#include "scene/records/display.h"
#include "common/error_arg.h"
#include "kernel/error_codes.h"
#include "scene/compose/sprites/sprite.h"
#include "scene/compose/sprites/sprite_services.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

const vm::CommandEntry kSpriteCommands[] = {
    {"CreateSprite", CmdCreateSprite},
    {"LoadSprite", CmdLoadSprite},
    {"CopySprite", CmdCopySprite},
    {"FreeSprite", CmdFreeSprite},
    {"DisplaySprite", CmdDisplaySprite},
    {"RemoveSprite", CmdRemoveSprite},
    {"RemoveSprites", CmdRemoveSprites},
    {"ScaleSprite", CmdScaleSprite},
    {"FlipSprite", CmdFlipSprite},
    {nullptr, nullptr},
};
static_assert(sizeof kSpriteCommands / sizeof kSpriteCommands[0] == 10, "9 sprite commands");

namespace {

ErrorCode SpriteAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    layers::SpriteNode* node = nullptr;
    if (ErrorCode err = layers::FindSprite(&q.id, &node, 0)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    const image::OnScreenSprite* e = d ? layers::FindOnScreenEntry(d->bgpic, node) : nullptr;
    layers::SpriteFrame first;
    layers::GetSpriteFrame(node, 0, &first);
    double value = 0;
    switch (q.attribute) {
        case display::ATTRWIDTH: value = node->width; break;
        case display::ATTRHEIGHT: value = node->height; break;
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
    return AnswerNumber(L, results, value);
}

}  // namespace

ErrorCode OpenSpriteLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kSpriteCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kSpriteCommands, "sprite")) return err;
    RegisterAttributeHandler(kernel::OBJ_SPRITE, SpriteAttribute, 0);
    layers::InstallSpriteServices();
    return layers::RegisterSpriteList();
}

// Like every opener and closer, both install the same script-data release,
// so the order of the closers does not matter.
void CloseSpriteLibrary(vm::ScriptState* L) {
    InstallScriptDataRelease(L);
    layers::FreeAllSprites();
}

}  // namespace tb::libs
