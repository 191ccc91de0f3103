// The move commands: the object, the path and the speeds read from the
// arguments (or an options table), the move run by the anim engine's object
// moves with the event pump of this script between its steps.
#include "anim/object_moves.h"
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/moveobject/moveobject_bindings.h"
#include "libs/support/arg_readers.h"
#include "libs/support/event_loop.h"
#include "libs/support/layer_args.h"
#include "scene/layers/layer.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// Fills the request from the script's arguments: the object in 1, the two points in 2 to 5, and
// the settings from 6 on. hasAnimSpeed adds one positional argument and so raises the upper limit
// from 7 to 8.
void ReadMoveArgs(vm::ScriptState* L, uint32_t type, bool hasAnimSpeed, anim::ObjectMoveRequest* a) {
    kernel::CheckArgs(L, 5, hasAnimSpeed ? 8 : 7, 0, 0);
    a->type = type;
    // A layer is named by its index within the current background picture, while the other types
    // go by object id.
    if (type == kernel::OBJ_LAYER) {
        a->layerIndex = CheckLayerArg(L, 1, layers::CurrentBGPic());
    } else {
        kernel::GetObjectIDArg(&a->id, L, 1);
    }
    a->x1 = IntArg(L, 2);
    a->y1 = IntArg(L, 3);
    a->x2 = IntArg(L, 4);
    a->y2 = IntArg(L, 5);
    // A table in argument 6 replaces the positional settings, and later arguments are then
    // ignored. async can be set only this way.
    if (vm::GetValueType(L, 6) == vm::TYPE_TABLE) {
        int32_t async = 0;
        kernel::GetFieldNum(L, 6, "speed", &a->speed, nullptr);
        kernel::GetFieldNum(L, 6, "fx", &a->fx, nullptr);
        kernel::GetFieldNum(L, 6, "animspeed", &a->animSpeed, nullptr);
        kernel::GetFieldNum(L, 6, "async", &async, nullptr);
        a->async = async != 0;
        return;
    }
    a->speed = OptIntArg(L, 6, layers::kNormalSpeed);
    // The animation speed sits before the effect, so the effect is argument 8 with it and argument
    // 7 without it.
    if (hasAnimSpeed) {
        a->animSpeed = OptIntArg(L, 7, layers::kNormalSpeed);
        a->fx = OptIntArg(L, 8, 0);
    } else {
        a->fx = OptIntArg(L, 7, 0);
    }
}

uint32_t Move(vm::ScriptState* L, uint32_t type, bool hasAnimSpeed) {
    anim::ObjectMoveRequest a;
    ReadMoveArgs(L, type, hasAnimSpeed, &a);
    // The callback keeps L by value and is run while MoveObject works, so it has to be set before
    // that call.
    a.pump = [L](ErrorCode* error) { return CheckEvents(L, 2, error); };
    void* handle = nullptr;
    if (ErrorCode err = anim::MoveObject(a, &handle)) return err;
    // A null handle means there is nothing to give back, and the command then has no result.
    if (!handle) return 0;
    vm::PushPointer(L, handle);
    return 1;
}

}  // namespace

uint32_t CmdMoveBrush(vm::ScriptState* L) { return Move(L, kernel::OBJ_BRUSH, false); }
uint32_t CmdMoveAnim(vm::ScriptState* L) { return Move(L, kernel::OBJ_ANIM, true); }
uint32_t CmdMoveTextObject(vm::ScriptState* L) { return Move(L, kernel::OBJ_TEXTOBJECT, false); }
uint32_t CmdMoveLayer(vm::ScriptState* L) { return Move(L, kernel::OBJ_LAYER, false); }
uint32_t CmdMoveSprite(vm::ScriptState* L) { return Move(L, kernel::OBJ_SPRITE, true); }

}  // namespace tb::libs
