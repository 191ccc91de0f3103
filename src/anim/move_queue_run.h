// Running a move queue on the current picture's layers: every entry is
// carried out without refreshing in between (layers moved, hidden, removed,
// inserted, anim layers stepped, undone drawings), entries whose object has
// no layer add one on top, and the merged changed areas are marked for one
// refresh. Also the anim-layer step of NextFrame.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/layers/layer.h"
#include "scene/moves/move_queue.h"

namespace tb::anim {

// Entry types of a move queue (object type numbers).
enum MoveQueueEntryType : uint32_t {
    MQ_BRUSH = 3,
    MQ_UNDO = 10,
    MQ_TEXTOBJECT = 8,
    MQ_LAYER = 22,
    MQ_HIDEBRUSH = 23,
    MQ_INSERTBRUSH = 24,
    MQ_HIDELAYER = 25,
    MQ_REMOVELAYER = 26,
    MQ_NEXTFRAME = 29,
    MQ_NEXTFRAME2 = 34,
};

// The entry's target is a layer index (else an object id).
bool MoveEntryAddressesLayer(uint32_t type);

// Whether a queue can run on the current output: the errors RunMoveQueue
// starts with.
[[nodiscard]] ErrorCode CheckMoveQueueOutput();
// Runs the queue. ERR_NOLAYERS without a display, a picture or layers,
// ERR_SELECTBRUSH, ERR_SELECTANIM, ERR_SELECTMASK, ERR_SELECTALPHACHANNEL
// while drawing goes into a selected object, and the first entry's error
// (what ran before it stays done).
[[nodiscard]] ErrorCode RunMoveQueue(layers::MoveQueue* queue);

// Steps an anim layer to a frame (0 the next, -1 the last, else 1-based)
// and moves it to (x, y) (layers::kKeepPosition keeps an axis).
// ERR_NOANMLAYER for another layer type.
[[nodiscard]] ErrorCode StepAnimLayer(layers::tbLayer* layer, int32_t x, int32_t y, int32_t frame, bool noRefresh);

}  // namespace tb::anim
