// A pool of equally sized blocks carved out of 64 KiB chunks, for records
// that are made and freed in great numbers (sprite nodes, small pixel
// buffers). Allocating and freeing a block is a few pointer moves under a
// spin lock: no call into the general allocator, and blocks made one after
// another lie one after another in memory, so a loop over records made in a
// loop walks memory in order.
//
// Each chunk keeps a list of its free blocks and a count of its used ones.
// Chunks are mapped 32 at a time (a span, 2 MiB). A span none of whose chunks
// holds a block goes back to the system in one call once it has stayed so
// for a while (a second by default; looked at every few hundred allocations
// and frees) and the pool holds more than kKeptSpans spans. So memory does
// not stay high after many records were freed, while a program that frees
// its records and makes them anew at once keeps its pages: a fresh page
// costs a fault on first use, and giving pages back a call that flushes the
// address space, both far dearer than the records themselves. The chunk of a block is found from the block's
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
#include <new>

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
    static constexpr int64_t kDefaultIdleNs = 1'000'000'000;
    SlabPool(size_t blockSize, size_t alignment, int64_t idleNs = kDefaultIdleNs);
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
    // Gives back now the spans that have been wholly free for the idle time
    // (beyond the ones kept).
    void Trim();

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
    void ReleaseIdleSpans();
    void MaybeReleaseIdleSpans();
    static constexpr uint32_t kOpsPerCheck = 256;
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
    size_t idleSpans_ = 0;  // spans without a used chunk
    int64_t idleNs_ = kDefaultIdleNs;
    uint32_t opsUntilCheck_ = kOpsPerCheck;
    size_t live_ = 0;
    size_t chunks_ = 0;
    mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};

// The pool of one record type, for the type's own operator new and delete;
// never destroyed (records may be freed during static destruction).
template <class Record>
SlabPool& RecordPool() {
    static SlabPool* const pool = new SlabPool(sizeof(Record), alignof(Record));
    return *pool;
}

// A block for a Record (size as operator new gets it), or nullptr.
template <class Record>
void* NewPooledRecord(size_t size) noexcept {
    return size <= RecordPool<Record>().BlockSize() ? RecordPool<Record>().Allocate() : nullptr;
}

// The same for the throwing operator new.
template <class Record>
void* NewPooledRecordOrThrow(size_t size) {
    if (void* record = NewPooledRecord<Record>(size)) return record;
    throw std::bad_alloc();
}

}  // namespace tb::common
