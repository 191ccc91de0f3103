/*
 * Keeps the move queues in one linked list and prepares their changed areas for a shared refresh.
 * Queues are added, found by ID and freed through the kernel's object list functions, which work
 * on the header each queue contains. A run starts with ResetMoveQueueRun, and MergeMoveAreas then
 * reduces the areas recorded in the entries.
 */
#include "scene/moves/move_queue.h"

#include <algorithm>
#include <new>

#include "common/error_codes.h"

namespace tb::layers {

namespace {

// One per process: move queues are the script's objects, and the player runs one script.
MoveQueue* g_queues = nullptr;

// The casts between queue and header rely on header being the first member of MoveQueue.
kernel::ObjectHeader** ListHead() { return reinterpret_cast<kernel::ObjectHeader**>(&g_queues); }

bool Overlap(const MoveArea& a, const MoveArea& b) {
    return a.set && b.set && a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

}  // namespace

MoveQueue* FirstMoveQueue() { return g_queues; }

ErrorCode RegisterMoveQueueList() { return kernel::RegisterObjectList(ListHead()); }

ErrorCode FindMoveQueue(const kernel::ObjectID* id, MoveQueue** out) {
    kernel::ObjectHeader* found = nullptr;
    if (ErrorCode err =
            kernel::FindObjectInList(ListHead(), kernel::OBJ_MOVELIST, id, 0, ERR_FINDMOVE, nullptr, &found))
        return err;
    *out = reinterpret_cast<MoveQueue*>(found);
    return ERR_NONE;
}

ErrorCode AddMoveQueue(kernel::ObjectID* id, MoveQueue** out) {
    auto* q = new (std::nothrow) MoveQueue;
    if (!q) return ERR_MEM;
    kernel::SetObjectIdentity(&q->header, kernel::OBJ_MOVELIST, id->id);
    // An automatic queue is identified by its address, which the caller needs to find it again.
    if (id->id == 0) id->handle = q;
    kernel::LinkObject(ListHead(), &q->header);
    *out = q;
    return ERR_NONE;
}

ErrorCode AddMoveEntry(MoveQueue* queue, const MoveEntry& entry) {
    if (queue->entries.size() >= kMaxMoveEntries) return ERR_INTERNAL;
    try {
        queue->entries.push_back(entry);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // The copy drops any run state the caller's entry carried.
    MoveEntry& e = queue->entries.back();
    e.handled = false;
    e.area = MoveArea{};
    return ERR_NONE;
}

ErrorCode FreeMoveQueueById(const kernel::ObjectID* id) {
    MoveQueue* queue = nullptr;
    if (ErrorCode err = FindMoveQueue(id, &queue)) return err;
    FreeMoveQueue(queue);
    return ERR_NONE;
}

void FreeMoveQueue(MoveQueue* queue) {
    kernel::UnlinkObject(ListHead(), &queue->header);
    delete queue;
}

void FreeAllMoveQueues() {
    while (g_queues) FreeMoveQueue(g_queues);
}

void ResetMoveQueueRun(MoveQueue* queue) {
    for (MoveEntry& e : queue->entries) {
        e.handled = false;
        e.area = MoveArea{};
    }
}

MoveArea UnionArea(const MoveArea& a, const MoveArea& b) {
    if (!a.set) return b;
    if (!b.set) return a;
    return MoveArea{true, std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

void MergeMoveAreas(MoveQueue* queue) {
    std::vector<MoveEntry>& e = queue->entries;
    for (size_t j = 0; j < e.size(); ++j) {
        for (size_t k = 0; k < e.size(); ++k) {
            if (k == j || !Overlap(e[j].area, e[k].area)) continue;
            e[j].area = UnionArea(e[j].area, e[k].area);
            // With equal y ranges and x ranges 0..10, 20..30 and 8..22, the first takes the third
            // and becomes 0..22; the second then takes the first and ends as the single area
            // 0..30.
            e[k].area.set = false;
        }
    }
}

}  // namespace tb::layers
