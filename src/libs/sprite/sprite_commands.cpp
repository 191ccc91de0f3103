// The sprite commands: making sprites from brushes, text objects and other
// sprites (links), showing them on the current display's picture, and
// changing and freeing them.
#include <string>

#include "anim/sprite_requests.h"
#include "scene/pictures/anim_records.h"
#include "anim/sprite_sources.h"
#include "gfx/coords.h"
#include "kernel/args.h"
#include "kernel/files/file_args.h"
#include "common/error_codes.h"
#include "vm/auxlib.h"
#include "libs/support/anim_load_options.h"
#include "libs/sprite/sprite_bindings.h"
#include "scene/steps/sprite_command_ops.h"
#include "vm/api.h"
#include "libs/support/arg_readers.h"
#include "libs/support/protected_read.h"

namespace tb::libs {

using layers::SpriteFrame;
using layers::SpriteNode;
using kernel::ObjectID;

namespace {

// A new sprite's id: nil is automatic.
anim::SpriteTarget TargetArg(vm::ScriptState* L, int idx) {
    // Only nil makes the target automatic. The id then keeps its default, and FinishTarget hands
    // the new sprite's handle back to the script.
    anim::SpriteTarget t;
    if (vm::GetValueType(L, idx) == vm::TYPE_NIL) {
        t.automatic = true;
        return t;
    }
    kernel::OptionalID opt;
    kernel::GetOptionalIDArg(&opt, L, idx);
    // A target numbered by the script carries no handle, just the id.
    t.id = ObjectID{opt.id, nullptr};
    return t;
}

// Turns an engine result into the command's return word: the error itself, 0 results when the
// script chose the id, or 1 with the handle pushed when the id was automatic. The handle in made
// is read only after success, so callers may pass an ObjectID the failed engine call left unset.
uint32_t FinishTarget(vm::ScriptState* L, const anim::SpriteTarget& t, ErrorCode err, const ObjectID& made) {
    if (err) return err;
    if (!t.automatic) return 0;
    vm::PushPointer(L, made.handle);
    return 1;
}

// CreateSprite's arguments from the third on, each read as an id and as a
// number (an error either reading gives is kept for the engine).
void ReadSourceArgs(vm::ScriptState* L, std::vector<anim::SpriteSourceArg>* out) {
    // Each argument is tried both ways, so one of the two readings may well fail. The error
    // argument and number are saved here and put back after the loop, so these trial readings
    // leave no trace in them.
    const std::string savedArg = tb::GetErrorArg();
    const int32_t savedNumArg = tb::GetErrorNumArg();
    // Stack slots 1 and 2 hold the id and the kind, so slot i lands in entry i - 3: a call with
    // five arguments gives entries 0 to 2.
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
    // Reads the id from slot 1, so a command must call CheckArgs first, and may use the node only
    // when the result is 0.
    const ObjectID id = IdArg(L, 1);
    return layers::FindModifiableSprite(id, out);
}

}  // namespace

// The id and the kind are read before ReplaceSpriteTarget runs, the source arguments after it. An
// error from the replacing ends the command before a source is looked at.
uint32_t CmdCreateSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, -1, 0, 0);
    const anim::SpriteTarget t = TargetArg(L, 1);
    anim::CreateSpriteRequest request{.id = t.id, .kind = IntArg(L, 2), .args = {}};
    if (ErrorCode err = anim::ReplaceSpriteTarget(t)) return err;
    ReadSourceArgs(L, &request.args);
    ObjectID id;
    layers::TagReadError readError;
    const ErrorCode err = anim::CreateSpriteFromSource(request, &id, &readError);
    return FinishTarget(L, t, ErrorCode(RaiseIfRead(L, err, readError)), id);
}

// The target travels inside the request, so unlike CmdCreateSprite this command doesn't call
// ReplaceSpriteTarget itself. The options in slot 3 may be left out.
uint32_t CmdLoadSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    anim::LoadSpriteRequest r{.target = TargetArg(L, 1), .file = kernel::GetFileNameArg(L, 2, 0, nullptr),
                              .options = {}};
    ReadAnimLoadOptions(L, 3, true, &r.options);
    ObjectID id;
    const ErrorCode err = anim::LoadSpriteFile(r, &id);
    return FinishTarget(L, r.target, err, id);
}

// Here the source comes first and the target second, the other way round from CreateSprite and
// LoadSprite, where slot 1 is the target.
uint32_t CmdCopySprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const ObjectID source = IdArg(L, 1);
    anim::CopySpriteRequest r{.source = source, .target = TargetArg(L, 2)};
    ObjectID id;
    const ErrorCode err = anim::CopySprite(r, &id);
    return FinishTarget(L, r.target, err, id);
}

// The engine's result is the command's return word: 0 means success with no results, anything else
// is the error.
uint32_t CmdFreeSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return anim::FreeSpriteById(IdArg(L, 1));
}

uint32_t CmdDisplaySprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    const ObjectID id = IdArg(L, 1);
    // Without a fourth argument frame 0 is shown.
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
    // Left out, the argument counts as 0 and the flag is false; any other number, negative ones
    // included, makes it true.
    const int32_t keep = OptIntArg(L, 1, 0);
    return layers::RemoveDisplaySprites(keep != 0);
}

// The sprite is looked up before the sizes are read, because percentages are measured against the
// node's current width and height.
uint32_t CmdScaleSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindModifiable(L, &node)) return err;
    int32_t wasPercent = 0;
    int32_t width = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 2, node->width, 1, &wasPercent));
    int32_t height = kernel::TruncateToInt32(kernel::GetNumOrPercentArg(L, 3, node->height, 1, &wasPercent));
    const int32_t smooth = OptIntArg(L, 4, 0);
    // Gets the old size and pointers to the new one, so it can still change width and height; it
    // has to run before the frames are scaled.
    if (ErrorCode err = gfx::ApplyAspectRatio(node->width, node->height, &width, &height)) return err;
    return layers::ScaleSpriteFrames(node, width, height, smooth);
}

// The mode needs nothing from the node, so it is read before the sprite is looked up. Its value
// goes to FlipSpriteFrames unchecked.
uint32_t CmdFlipSprite(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const int32_t mode = IntArg(L, 2);
    SpriteNode* node = nullptr;
    if (ErrorCode err = FindModifiable(L, &node)) return err;
    return layers::FlipSpriteFrames(node, mode);
}

}  // namespace tb::libs
