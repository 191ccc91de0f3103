// AddMove's step: the entry appended to the queue the script named, to a
// queue made for a number nobody used yet, or to a new queue with an
// automatic handle.
//
// Main thread only.
#pragma once

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/moves/move_queue.h"

namespace tb::anim {

struct AddMoveRequest {
    bool automatic = false;  // no queue named: a new one with a handle
    kernel::ObjectID queue;  // the queue named
    layers::MoveEntry entry;
};

// The queue's lookup error (a handle must be one given out; an unused
// number makes a queue), ERR_MEM. A queue made with a handle is freed
// again when the entry cannot be added; *made is its handle, else null.
[[nodiscard]] ErrorCode AddMoveToQueue(const AddMoveRequest& r, void** made);

}  // namespace tb::anim
