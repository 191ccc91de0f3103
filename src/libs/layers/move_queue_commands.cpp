// The move-queue commands of the layers library: AddMove collects layer
// operations, DoMove has the anim engine run them on the current picture's
// layers, ClearMove frees a queue, NextFrame steps an anim layer.
#include "anim/move_queue_add.h"
#include "anim/move_queue_run.h"
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/layers/move_queue_commands.h"
#include "libs/support/arg_readers.h"
#include "libs/support/layer_args.h"
#include "scene/layering/layer_order.h"
#include "scene/layers/layer.h"
#include "scene/moves/move_queue.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using kernel::ObjectID;

// Builds one queue entry from 3 to 6 arguments whose meaning depends on the type in argument 2.
// The type therefore has to be read before arguments 3 to 6.
uint32_t CmdAddMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    anim::AddMoveRequest r;
    // Nil as the queue asks for a new one with an automatic ID, so no ID is read.
    r.automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!r.automatic) kernel::GetObjectIDArg(&r.queue, L, 1);
    layers::MoveEntry& e = r.entry;
    e.type = vm::CheckInteger(L, 2);
    image::BGPicNode* bg = layers::CurrentBGPic();
    // Undo entries have their own layout: argument 3 is a number and the object ID moves to
    // argument 4. Argument 6 is not read for them.
    if (e.type == anim::MQ_UNDO) {
        e.x = IntArg(L, 3);
        kernel::GetObjectIDArg(&e.target, L, 4);
        e.y = OptIntArg(L, 5, 0);
    } else {
        // Types that work on a layer accept a position or a name, which becomes a position now,
        // when the entry is added, and not when the queue runs.
        if (anim::MoveEntryAddressesLayer(e.type))
            e.target = ObjectID{CheckLayerArg(L, 3, bg), nullptr};
        else
            kernel::GetObjectIDArg(&e.target, L, 3);
        e.x = OptIntArg(L, 4, 0);
        e.y = OptIntArg(L, 5, 0);
        // For MQ_INSERTBRUSH argument 6 names a layer; for the other types it is a plain number
        // that defaults to 0.
        e.extra = e.type == anim::MQ_INSERTBRUSH ? CheckLayerArg(L, 6, bg) : OptIntArg(L, 6, 0);
    }
    void* made = nullptr;
    if (ErrorCode err = anim::AddMoveToQueue(r, &made)) return err;
    // Without a pointer to hand back, the script gets no result.
    if (!made) return 0;
    vm::PushPointer(L, made);
    return 1;
}

uint32_t CmdClearMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return layers::FreeMoveQueueById(&id);
}

uint32_t CmdDoMove(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    layers::MoveQueue* q = nullptr;
    // The output is checked before the queue is looked up.
    if (ErrorCode err = anim::CheckMoveQueueOutput()) return err;
    if (ErrorCode err = layers::FindMoveQueue(&id, &q)) return err;
    return anim::RunMoveQueue(q);
}

uint32_t CmdNextFrame(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 4, 0, 0);
    const int32_t index = CheckLayerArg(L, 1, layers::CurrentBGPic());
    const int32_t x = OptIntArg(L, 2, layers::kKeepPosition);
    const int32_t y = OptIntArg(L, 3, layers::kKeepPosition);
    const int32_t frame = OptIntArg(L, 4, 0);
    // The position is checked before GetLayerByIndex uses it. Left out coordinates arrive as
    // kKeepPosition, so 0 remains a usable coordinate.
    if (ErrorCode err = layers::CheckLayerPosition(index)) return err;
    return anim::StepAnimLayer(layers::GetLayerByIndex(layers::CurrentBGPic(), index), x, y, frame, false);
}


}  // namespace tb::libs
