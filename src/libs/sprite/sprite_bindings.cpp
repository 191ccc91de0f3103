#include "libs/sprite/sprite_bindings.h"

#include "scene/pictures/brush_create.h"
#include "scene/pictures/onscreen_sprite.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "scene/records/display.h"
#include "common/error_arg.h"
#include "kernel/error_codes.h"
#include "scene/compose/compositor.h"
#include "libs/support/attribute_table.h"
#include "scene/put/pointer_image.h"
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

void DrawSprites(display::DisplayRecord*, image::BGPicNode* bgpic, gfx::BitmapHandle* dst,
                 int32_t x, int32_t y, int32_t w, int32_t h) {
    layers::DrawOnScreenSprites(bgpic, dst, x, y, w, h);
}

void ClearSprites(image::BGPicNode* bgpic) { layers::ClearOnScreenSprites(bgpic); }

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

// Frame 1 .. frame count of a sprite (a link's frames run through its
// members), realized first when it was made before any display.
ErrorCode FindSpriteFrame(const kernel::ObjectID* id, int32_t frame, layers::SpriteNode** node,
                          layers::SpriteFrame* out) {
    if (ErrorCode err = layers::FindSprite(id, node, 0)) return err;
    if (frame < 1 || frame > (*node)->frameCount) return ERR_ANIMFRAME;
    if (ErrorCode err = layers::RealizeSpriteFrames()) return err;
    if (!layers::GetSpriteFrame(*node, frame - 1, out) || !out->bitmap) return ERR_ANIMFRAME;
    return ERR_NONE;
}

// ConvertToBrush and GetBrushLink of a sprite: the frame's own planes, which
// the brush copies.
ErrorCode SpriteBrushSource(const kernel::ObjectID* id, int32_t frame, image::BrushSourcePlanes* out) {
    layers::SpriteNode* node = nullptr;
    layers::SpriteFrame f;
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

// CreatePointer of a sprite frame.
ErrorCode SpritePointerSource(const kernel::ObjectID* id, int32_t frame, void** bitmap, void** mask, void** alpha,
                              int32_t* width, int32_t* height) {
    layers::SpriteNode* node = nullptr;
    layers::SpriteFrame f;
    if (ErrorCode err = FindSpriteFrame(id, frame, &node, &f)) return err;
    *bitmap = f.bitmap;
    *mask = f.mask;
    *alpha = f.alpha;
    *width = node->width;
    *height = node->height;
    return ERR_NONE;
}

}  // namespace

ErrorCode OpenSpriteLibrary(vm::ScriptState* L) {
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::RegisterCommands(L, nullptr, kSpriteCommands, 0);
    vm::SetStackTop(L, -2);
    if (const ErrorCode err = kernel::RegisterLibraryName(kSpriteCommands, "sprite")) return err;
    layers::GetCompositorServices().drawSprites = DrawSprites;
    image::GetBGPicServices().clearOnScreenSprites = ClearSprites;
    RegisterAttributeHandler(kernel::OBJ_SPRITE, SpriteAttribute, 0);
    layers::InstallSpriteCollisionShapes();
    image::GetBrushSourceServices().spriteFrame = SpriteBrushSource;
    output::GetPointerServices().spriteFrame = SpritePointerSource;
    return layers::RegisterSpriteList();
}

void CloseSpriteLibrary(vm::ScriptState* L) {
    image::GetBrushSourceServices().spriteFrame = nullptr;
    output::GetPointerServices().spriteFrame = nullptr;
    layers::FreeAllSprites([L](kernel::ObjectDataItem* data) { kernel::FreeObjectDataList(L, data); });
}

}  // namespace tb::libs
