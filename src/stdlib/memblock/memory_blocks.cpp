/*
 * Owns the process-wide list of memory blocks and the life of each record on it. A block is linked
 * only after its identity, size and data are set, so a lookup cannot meet a half-built one.
 * Destruction unlinks first and then releases the memory, with the borrowed flag deciding whether
 * the bytes go too.
 */
#include "stdlib/memblock/memory_blocks.h"

#include <cstdlib>
#include <new>

#include "common/error_codes.h"

namespace tb::stdlib {

namespace {

// One per process: memory blocks are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_blocks = nullptr;

void Append(MemoryBlock* block) {
    kernel::LinkObject(&g_blocks, &block->header);
}

}  // namespace

kernel::ObjectHeader** MemBlockListHead() { return &g_blocks; }

// The cast back from header to block works because header is the first member of MemoryBlock.
ErrorCode FindMemBlock(const kernel::ObjectID* id, MemoryBlock** out) {
    kernel::ObjectHeader* found = nullptr;
    const ErrorCode err =
        kernel::FindObjectInList(&g_blocks, kernel::OBJ_MEMORY, id, 0, ERR_FINDMEMBLK, nullptr, &found);
    *out = reinterpret_cast<MemoryBlock*>(found);
    return err;
}

ErrorCode CreateMemBlock(int32_t id, uint32_t size, MemoryBlock** out) {
    // Zero-filled: a script never sees what the heap held before.
    auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!data) return ERR_MEM;
    auto* block = new (std::nothrow) MemoryBlock;
    if (!block) {
        // No record owns the bytes yet, so they must be released here.
        std::free(data);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&block->header, kernel::OBJ_MEMORY, id);
    block->size = size;
    block->data = data;
    Append(block);
    *out = block;
    return ERR_NONE;
}

ErrorCode CreateBorrowedMemBlock(int32_t id, void* data, uint32_t size, MemoryBlock** out) {
    auto* block = new (std::nothrow) MemoryBlock;
    if (!block) return ERR_MEM;
    kernel::SetObjectIdentity(&block->header, kernel::OBJ_MEMORY, id);
    block->size = size;
    block->data = static_cast<uint8_t*>(data);
    // Without this mark DestroyMemBlock would free memory that this module did not allocate.
    block->borrowed = 1;
    Append(block);
    *out = block;
    return ERR_NONE;
}

void DestroyMemBlock(MemoryBlock* block) {
    kernel::UnlinkObject(&g_blocks, &block->header);
    // Owned bytes came from calloc and so go to free, while the record came from new and goes to
    // delete.
    if (!block->borrowed) std::free(block->data);
    delete block;
}

}  // namespace tb::stdlib
