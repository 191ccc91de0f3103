// A pool of equally sized blocks carved out of 64 KiB chunks, for records
// that are made and freed in great numbers (sprite nodes, small pixel
// buffers). Allocating and freeing a block is a few pointer moves under a
// spin lock: no call into the general allocator, and blocks made one after
// another lie one after another in memory, so a loop over records made in a
// loop walks memory in order.
//
// Each chunk keeps a list of its free blocks and a count of its used ones.
// Chunks are mapped 32 at a time (a span, 2 MiB). A span none of whose chunks
// holds a block goes back to the system in one call once the pool holds more
// than kKeptSpans spans, so memory does not stay high after many records
// were freed, while a program that makes and frees its records over and over
// keeps using the same pages (fresh pages cost a fault each, returned ones a
// system call that flushes the address space). The chunk of a block is found from the block's
// address (chunks are aligned to their size).
//
// In an AddressSanitizer build, free blocks and the unused tail of a chunk are
// poisoned, so a use after free inside the pool is still reported, and chunks
// come from the general allocator so that the leak checker scans them.
//
// Any thread may allocate and free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tb::common {

class SlabPool {
public:
    static constexpr size_t kChunkBytes = size_t{1} << 16;
    // Chunks are mapped this many at a time, and given back the same way.
    static constexpr size_t kSpanChunks = 32;
    // Wholly free spans up to this count stay mapped.
    static constexpr size_t kKeptSpans = 4;

    // Blocks of blockSize bytes (at least a pointer), each starting on a
    // multiple of alignment (a power of two of at most 4096).
    SlabPool(size_t blockSize, size_t alignment);
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;
    // Gives every span back: the pool must hold no live block then. Pools
    // that live as long as the program are never destroyed (blocks may be
    // freed during static destruction).
    ~SlabPool();

    // A block, or nullptr when no chunk can be had.
    void* Allocate();
    // Frees a block of this pool (nullptr is ignored).
    void Free(void* block);
    // Frees a block of any pool, found from the block's chunk.
    static void FreeBlock(void* block);

    size_t BlockSize() const { return blockSize_; }
    // Blocks in use, and chunks held (empty ones included; a span holds
    // the chunks carved from it so far).
    size_t LiveBlocks() const;
    size_t Chunks() const;
    // Blocks that one chunk holds.
    size_t BlocksPerChunk() const { return perChunk_; }

private:
    struct Chunk;
    struct Span;
    class Lock;

    Chunk* NewChunk();
    void ReleaseChunk(Chunk* chunk);
    static void Link(Chunk** list, Chunk* chunk);
    static void Unlink(Chunk** list, Chunk* chunk);

    size_t blockSize_ = 0;
    size_t firstOffset_ = 0;  // of the first block in a chunk
    size_t perChunk_ = 0;
    Chunk* partial_ = nullptr;  // chunks with a free block, most recently freed into first
    Chunk* full_ = nullptr;     // chunks without one
    Chunk* empty_ = nullptr;    // chunks without a used block
    Span* spans_ = nullptr;     // the one being carved first
    size_t spanCount_ = 0;
    size_t live_ = 0;
    size_t chunks_ = 0;
    mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};

}  // namespace tb::common
