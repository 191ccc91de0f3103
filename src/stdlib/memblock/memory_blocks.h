// Memory blocks (object type MEMORY, 39): the records, their list and the
// lookup other subsystems use to reach a script's block.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::stdlib {

struct MemoryBlock {
    kernel::ObjectHeader header;
    uint32_t size = 0;        // 0: open-ended, no range is checked
    uint8_t* data = nullptr;  // the first byte
    uint32_t borrowed = 0;    // 1: the bytes belong to someone else
};

// The head of the block list (registered with the object registry by the
// memblock library's opener).
kernel::ObjectHeader** MemBlockListHead();

// The first block with that id or handle. Not found: ERR_FINDARRAY for a
// handle, ERR_FINDMEMBLK with the number as the error argument.
ErrorCode FindMemBlock(const kernel::ObjectID* id, MemoryBlock** out);

// A new block of size bytes, zero-filled, appended to the list with that id
// (0: automatic handle). size must be at least 1. ERR_MEM.
ErrorCode CreateMemBlock(int32_t id, uint32_t size, MemoryBlock** out);
// A new block over bytes that belong to someone else (size 0: open-ended).
ErrorCode CreateBorrowedMemBlock(int32_t id, void* data, uint32_t size, MemoryBlock** out);

// Takes the block out of the list and frees its bytes (unless borrowed) and
// the record. Its object-data list must have been released already.
void DestroyMemBlock(MemoryBlock* block);

}  // namespace tb::stdlib
