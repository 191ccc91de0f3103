#include "anim/move_queue_add.h"

namespace tb::anim {

ErrorCode AddMoveToQueue(const AddMoveRequest& r, void** made) {
    *made = nullptr;
    kernel::ObjectID id = r.automatic ? kernel::ObjectID{} : r.queue;
    layers::MoveQueue* q = nullptr;
    if (r.automatic) {
        if (ErrorCode err = layers::AddMoveQueue(&id, &q)) return err;
    } else if (ErrorCode err = layers::FindMoveQueue(&id, &q)) {
        // Only a number names a new queue; a handle must be one we gave out.
        if (id.handle || err != ERR_FINDMOVE) return err;
        if (ErrorCode err2 = layers::AddMoveQueue(&id, &q)) return err2;
    }
    if (ErrorCode err = layers::AddMoveEntry(q, r.entry)) {
        if (r.automatic) layers::FreeMoveQueue(q);
        return err;
    }
    if (r.automatic) *made = id.handle;
    return ERR_NONE;
}

}  // namespace tb::anim
