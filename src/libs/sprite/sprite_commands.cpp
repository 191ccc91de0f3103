// The sprite commands: making sprites from brushes, text objects and other
// sprites (links), showing them on the current display's picture, and
// changing and freeing them.
#include <algorithm>
#include <string>
#include <vector>

#include "anim/anim_build.h"
#include "scene/layers/shown_objects.h"
#include "scene/pictures/anim_records.h"
#include "anim/sprite_frames.h"
#include "anim/sprite_sources.h"
#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/brush.h"
#include "scene/pictures/onscreen_sprite.h"
#include "kernel/args.h"
#include "kernel/files/file_args.h"
#include "kernel/error_codes.h"
#include "common/error_arg.h"
#include "vm/auxlib.h"
#include "scene/compose/compositor.h"
#include "scene/layers/layer.h"
#include "libs/support/anim_load_options.h"
#include "libs/sprite/sprite_bindings.h"
#include "scene/compose/sprites/sprite_command_ops.h"
#include "scene/compose/sprites/sprite_display.h"
#include "scene/compose/sprites/sprites_removed.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"
#include "libs/support/protected_read.h"

namespace tb::libs {

using layers::SpriteFrame;
using layers::SpriteNode;
using kernel::ObjectID;

namespace {



// A new sprite's id: nil is automatic.
struct Target {
    ObjectID id;
    bool automatic = false;
};
Target TargetArg(vm::ScriptState* L, int idx) {
    Target t;
    if (vm::GetValueType(L, idx) == vm::TYPE_NIL) {
        t.automatic = true;
        return t;
    }
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, idx);
    t.id = ObjectID{opt.id, nullptr};
    return t;
}

auto DataFreer(vm::ScriptState* L) {
    return [L](kernel::ObjectDataItem* data) { kernel::FreeObjectDataList(L, data); };
}

// Frees a sprite holding the target number; only a locked one stops. A
// sprite whose frames cannot become bitmaps stops too: left in place, it
// would share its number with the new one.
ErrorCode ReplaceTarget(vm::ScriptState* L, const Target& t) {
    if (t.automatic) return ERR_NONE;
    SpriteNode* old = nullptr;
    if (ErrorCode err = layers::FindSprite(&t.id, &old, kernel::LOOKUP_HIDDEN))
        return err == ERR_FINDSPRITE ? ERR_NONE : err;
    return layers::FreeSprite(old, layers::SpriteRedrawer(), DataFreer(L));
}

uint32_t FinishTarget(vm::ScriptState* L, const Target& t, const ObjectID& made) {
    if (!t.automatic) return 0;
    vm::PushPointer(L, made.handle);
    return 1;
}

// CreateSprite's arguments from the third on, each read as an id and as a
// number (an error either reading gives is kept for the engine).
void ReadSourceArgs(vm::ScriptState* L, std::vector<anim::SpriteSourceArg>* out) {
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();
    for (int i = 3; i <= vm::GetStackTop(L); ++i) {
        anim::SpriteSourceArg& a = out->emplace_back();
        a.nil = vm::GetValueType(L, i) <= vm::TYPE_NIL;
        ReadKey(L, &a.id, [&](ObjectID* v) { return (*v = IdArg(L, i)), 1; });
        ReadKey(L, &a.number, [&](int32_t* v) { return (*v = IntArg(L, i)), 1; });
    }
    tb::SetErrorArg(savedArg.c_str());
    tb::SetErrorNumArg(savedNumArg);
}

// Sprites that are on screen or linked cannot change their frames.
ErrorCode FindModifiable(vm::ScriptState* L, SpriteNode** out) {
    const ObjectID id = IdArg(L, 1);
    return layers::FindModifiableSprite(id, out);
}

}  // namespace

uint32_t CmdCreateSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, -1, 0, 0);
    const Target t = TargetArg(L, 1);
    anim::CreateSpriteRequest request{.id = t.id, .kind = IntArg(L, 2), .args = {}};
    if (ErrorCode err = ReplaceTarget(L, t)) return err;
    ReadSourceArgs(L, &request.args);
    ObjectID id;
    layers::TagReadError readError;
    if (ErrorCode err = anim::CreateSpriteFromSource(request, &id, &readError)) {
        // An argument whose reading raised its error raises it now.
        if (readError.raised && readError.code == err) vm::RaiseError(L, err);
        return err;
    }
    return FinishTarget(L, t, id);
}

uint32_t CmdLoadSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const Target t = TargetArg(L, 1);
    const std::string file = kernel::GetFileNameArg(L, 2, 0, nullptr);
    anim::LoadAnimOptions o;
    ReadAnimLoadOptions(L, 3, true, &o);
    if (ErrorCode err = ReplaceTarget(L, t)) return err;
    anim::LoadedAnimFrames loaded;
    if (ErrorCode err = anim::LoadAnimFileFrames(file.c_str(), o, &loaded)) {
        loaded.frames.Free();
        return err;
    }
    ObjectID id = t.id;
    if (!loaded.frames.argbFrames.empty()) {
        // No display yet: the frames stay pixels until one opens.
        ErrorCode err = layers::AddPendingSprite(&id, loaded.width, loaded.height, &loaded.frames.argbFrames,
                                                 loaded.frames.argbAlpha, loaded.keyColour, nullptr);
        loaded.frames.Free();
        if (err) return err;
        return FinishTarget(L, t, id);
    }
    std::vector<SpriteFrame> frames;
    ErrorCode err = anim::TakeLoadedSpriteFrames(&loaded, &frames);
    loaded.frames.Free();
    if (!err)
        err = layers::AddSprite(&id, loaded.width, loaded.height, &frames, {}, loaded.keyColour, nullptr);
    if (err) {
        layers::FreeSpriteFrames(&frames);
        return err;
    }
    return FinishTarget(L, t, id);
}

uint32_t CmdCopySprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID srcId = IdArg(L, 1);
    const Target t = TargetArg(L, 2);
    SpriteNode* src = nullptr;
    if (ErrorCode err = layers::FindSprite(&srcId, &src, 0)) return err;
    if (!t.automatic && !srcId.handle && t.id.id == srcId.id) return ERR_WRONGUSAGE;
    if (ErrorCode err = ReplaceTarget(L, t)) return err;
    std::vector<SpriteFrame> frames;
    if (ErrorCode err = layers::CopySpriteFrames(src, &frames)) return err;
    kernel::ObjectDataItem* data = nullptr;
    if (ErrorCode err = kernel::DupObjectDataList(L, src->header.data, &data)) {
        layers::FreeSpriteFrames(&frames);
        return err;
    }
    ObjectID id = t.id;
    SpriteNode* made = nullptr;
    if (ErrorCode err = layers::AddSprite(&id, src->width, src->height, &frames, src->members, src->transparentColor,
                                          &made)) {
        layers::FreeSpriteFrames(&frames);
        kernel::FreeObjectDataList(L, data);
        return err;
    }
    made->header.data = data;
    return FinishTarget(L, t, id);
}

uint32_t CmdFreeSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const ObjectID id = IdArg(L, 1);
    SpriteNode* node = nullptr;
    if (ErrorCode err = layers::FindSprite(&id, &node, kernel::LOOKUP_HIDDEN)) return err;
    return layers::FreeSprite(node, layers::SpriteRedrawer(), DataFreer(L));
}

uint32_t CmdDisplaySprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const ObjectID id = IdArg(L, 1);
    const int32_t x = IntArg(L, 2), y = IntArg(L, 3), frame = OptIntArg(L, 4, 0);
    return layers::DisplaySpriteById(id, x, y, frame);
}

uint32_t CmdRemoveSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const ObjectID id = IdArg(L, 1);
    return layers::RemoveSpriteById(id);
}

uint32_t CmdRemoveSprites(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    const int32_t keep = OptIntArg(L, 1, 0);
    return layers::RemoveDisplaySprites(keep != 0);
}

uint32_t CmdScaleSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindModifiable(L, &node)) return err;
    int32_t wasPercent = 0;
    int32_t width = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, node->width, 1, &wasPercent));
    int32_t height = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, node->height, 1, &wasPercent));
    const int32_t smooth = OptIntArg(L, 4, 0);
    if (ErrorCode err = gfx::ApplyAspectRatio(node->width, node->height, &width, &height)) return err;
    return layers::ScaleSpriteFrames(node, width, height, smooth);
}

uint32_t CmdFlipSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t mode = IntArg(L, 2);
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindModifiable(L, &node)) return err;
    return layers::FlipSpriteFrames(node, mode);
}

}  // namespace tb::libs
