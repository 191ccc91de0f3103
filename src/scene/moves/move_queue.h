// Move queues: lists of layer operations that DoMove performs together on
// the current picture's layers, refreshing the merged changed areas once.
// This part keeps the queues and their entries and merges the areas; the
// layer operations themselves are run by the layers library's commands.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/object_registry.h"

namespace tb::layers {

inline constexpr size_t kMaxMoveEntries = 512;

struct MoveArea {
    bool set = false;  // no area unless set
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // inclusive corners
};

struct MoveEntry {
    uint32_t type = 0;
    kernel::ObjectID target;  // a layer entry: {position, null}
    int32_t x = 0, y = 0;     // UNDO: object type and level
    int32_t extra = 0;        // insert position, frame or hidden value
    bool handled = false;
    MoveArea area;
};

struct MoveQueue {
    kernel::ObjectHeader header;  // type 51
    std::vector<MoveEntry> entries;

    MoveQueue* Next() const { return reinterpret_cast<MoveQueue*>(header.next); }
};

MoveQueue* FirstMoveQueue();
ErrorCode RegisterMoveQueueList();
// ERR_FINDMOVE with the number, ERR_FINDARRAY for a handle.
ErrorCode FindMoveQueue(const kernel::ObjectID* id, MoveQueue** out);
// A new empty queue with that number (0: automatic; the handle is stored
// back into *id). ERR_MEM.
ErrorCode AddMoveQueue(kernel::ObjectID* id, MoveQueue** out);
// Appends an entry; ERR_INTERNAL once the queue holds kMaxMoveEntries.
ErrorCode AddMoveEntry(MoveQueue* queue, const MoveEntry& entry);
void FreeMoveQueue(MoveQueue* queue);
// ClearMove: frees the queue FindMoveQueue finds, or gives its error.
[[nodiscard]] ErrorCode FreeMoveQueueById(const kernel::ObjectID* id);
void FreeAllMoveQueues();

// Clears every entry's handled flag and area before a run.
void ResetMoveQueueRun(MoveQueue* queue);
// The union of two areas (an unset area gives the other).
MoveArea UnionArea(const MoveArea& a, const MoveArea& b);
// Merges overlapping areas: for every pair that overlaps, the first takes
// the union and the second loses its area. Each ordered pair is looked at
// once, in entry order.
void MergeMoveAreas(MoveQueue* queue);

}  // namespace tb::layers
