#include "common/slab_pool.h"

#include "common/coarse_clock.h"

#include <sched.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TB_SLAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_SLAB_ASAN 1
#endif
#endif

#if defined(TB_SLAB_ASAN)
#include <sanitizer/asan_interface.h>
#define TB_SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TB_SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TB_SLAB_POISON(p, n) ((void)(p), (void)(n))
#define TB_SLAB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tb::common {

// The head of a chunk, at its start; the blocks follow.
struct SlabPool::Chunk {
    SlabPool* owner = nullptr;
    Span* span = nullptr;
    Chunk* prev = nullptr;  // in the pool's partial, full or empty list
    Chunk* next = nullptr;
    void* freeList = nullptr;  // blocks freed in this chunk (each holds the next)
    uint8_t* untouched = nullptr;  // the first block never handed out
    size_t used = 0;
};

// A run of chunks mapped at once. Its chunks are carved one by one as the
// pool needs them; when none of them holds a block, the run goes back to the
// system in one call (unless it is the pool's last).
struct SlabPool::Span {
    Span* prev = nullptr;
    Span* next = nullptr;
    void* mapping = nullptr;  // as mapped (the chunks start at the next chunk boundary)
    size_t mappedBytes = 0;
    uint8_t* firstChunk = nullptr;
    size_t carved = 0;  // chunks handed to the pool so far
    size_t inUse = 0;   // carved chunks that are not on the empty list
    int64_t idleSince = -1;  // when inUse fell to 0 (monotonic ns); -1 while used
};

class SlabPool::Lock {
public:
    explicit Lock(std::atomic_flag& flag) : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire))
            while (flag_.test(std::memory_order_relaxed)) sched_yield();
    }
    ~Lock() { flag_.clear(std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    std::atomic_flag& flag_;
};

namespace {

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

// kSpanChunks chunks aligned to the chunk size, or nullptr. Pages are filled
// as they are first used.
void* MapSpan(size_t* mappedBytes, uint8_t** firstChunk) {
    const size_t bytes = SlabPool::kChunkBytes * (SlabPool::kSpanChunks + 1);
#if defined(TB_SLAB_ASAN)
    void* raw = std::aligned_alloc(SlabPool::kChunkBytes, bytes);
    if (!raw) return nullptr;
#else
    void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
#endif
    *mappedBytes = bytes;
    *firstChunk = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(raw), SlabPool::kChunkBytes));
    return raw;
}

void UnmapSpan(void* raw, size_t bytes) {
#if defined(TB_SLAB_ASAN)
    TB_SLAB_UNPOISON(raw, bytes);
    std::free(raw);
#else
    munmap(raw, bytes);
#endif
}

}  // namespace

SlabPool::SlabPool(size_t blockSize, size_t alignment, int64_t idleNs) : idleNs_(idleNs) {
    if (alignment < alignof(void*)) alignment = alignof(void*);
    if (alignment > 4096 || (alignment & (alignment - 1)) != 0) alignment = 4096;
    blockSize_ = RoundUp(blockSize < sizeof(void*) ? sizeof(void*) : blockSize, alignment);
    firstOffset_ = RoundUp(sizeof(Chunk), alignment);
    perChunk_ = firstOffset_ + blockSize_ <= kChunkBytes ? (kChunkBytes - firstOffset_) / blockSize_ : 0;
}

SlabPool::~SlabPool() {
    while (Span* span = spans_) {
        spans_ = span->next;
        UnmapSpan(span->mapping, span->mappedBytes);
        delete span;
    }
}

size_t SlabPool::LiveBlocks() const {
    Lock lock(busy_);
    return live_;
}

size_t SlabPool::Chunks() const {
    Lock lock(busy_);
    return chunks_;
}

void SlabPool::Link(Chunk** list, Chunk* chunk) {
    chunk->prev = nullptr;
    chunk->next = *list;
    if (*list) (*list)->prev = chunk;
    *list = chunk;
}

void SlabPool::Unlink(Chunk** list, Chunk* chunk) {
    if (chunk->prev) chunk->prev->next = chunk->next;
    else *list = chunk->next;
    if (chunk->next) chunk->next->prev = chunk->prev;
    chunk->prev = chunk->next = nullptr;
}

SlabPool::Chunk* SlabPool::NewChunk() {
    if (Chunk* c = empty_) {
        Unlink(&empty_, c);
        if (c->span->inUse++ == 0) {
            c->span->idleSince = -1;
            --idleSpans_;
        }
        return c;
    }
    if (perChunk_ == 0) return nullptr;
    Span* span = spans_;
    if (!span || span->carved == kSpanChunks) {
        span = new (std::nothrow) Span;
        if (!span) return nullptr;
        span->mapping = MapSpan(&span->mappedBytes, &span->firstChunk);
        if (!span->mapping) {
            delete span;
            return nullptr;
        }
        TB_SLAB_POISON(span->mapping, span->mappedBytes);
        span->next = spans_;
        if (spans_) spans_->prev = span;
        spans_ = span;  // the span being carved stays first
        ++spanCount_;
    }
    uint8_t* memory = span->firstChunk + span->carved * kChunkBytes;
    ++span->carved;
    ++span->inUse;
    TB_SLAB_UNPOISON(memory, sizeof(Chunk));
    auto* c = new (memory) Chunk;
    c->owner = this;
    c->span = span;
    c->untouched = memory + firstOffset_;
    ++chunks_;
    return c;
}

void SlabPool::ReleaseChunk(Chunk* chunk) {
    // Its blocks count as untouched again.
    chunk->freeList = nullptr;
    chunk->untouched = reinterpret_cast<uint8_t*>(chunk) + firstOffset_;
    TB_SLAB_POISON(chunk->untouched, kChunkBytes - firstOffset_);
    Link(&empty_, chunk);
    Span* span = chunk->span;
    if (--span->inUse > 0) return;
    span->idleSince = CoarseNowNs();
    ++idleSpans_;
}

void SlabPool::ReleaseIdleSpans() {
    const int64_t now = CoarseNowNs();
    Span* next = nullptr;
    for (Span* span = spans_; span && idleSpans_ > 0 && spanCount_ > kKeptSpans; span = next) {
        next = span->next;
        if (span->inUse > 0 || now - span->idleSince < idleNs_) continue;
        // Its chunks leave the empty list first.
        for (size_t k = 0; k < span->carved; ++k) {
            auto* c = reinterpret_cast<Chunk*>(span->firstChunk + k * kChunkBytes);
            Unlink(&empty_, c);
            c->~Chunk();
        }
        chunks_ -= span->carved;
        if (span->prev) span->prev->next = span->next;
        else spans_ = span->next;
        if (span->next) span->next->prev = span->prev;
        UnmapSpan(span->mapping, span->mappedBytes);
        delete span;
        --spanCount_;
        --idleSpans_;
    }
}

void SlabPool::MaybeReleaseIdleSpans() {
    if (idleSpans_ == 0 || spanCount_ <= kKeptSpans || --opsUntilCheck_ > 0) return;
    opsUntilCheck_ = kOpsPerCheck;
    ReleaseIdleSpans();
}

void SlabPool::Trim() {
    Lock lock(busy_);
    ReleaseIdleSpans();
}

void* SlabPool::Allocate() {
    Lock lock(busy_);
    MaybeReleaseIdleSpans();
    Chunk* c = partial_;
    if (!c) {
        c = NewChunk();
        if (!c) return nullptr;
        Link(&partial_, c);
    }
    void* block;
    if (c->freeList) {
        block = c->freeList;
        TB_SLAB_UNPOISON(block, blockSize_);
        c->freeList = *static_cast<void**>(block);
    } else {
        block = c->untouched;
        c->untouched += blockSize_;
        TB_SLAB_UNPOISON(block, blockSize_);
    }
    if (++c->used == perChunk_) {
        Unlink(&partial_, c);
        Link(&full_, c);
    }
    ++live_;
    return block;
}

namespace {

template <class Chunk>
Chunk* ChunkOf(void* block) {
    return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(SlabPool::kChunkBytes - 1));
}

}  // namespace

void SlabPool::FreeBlock(void* block) {
    // The chunk stays while it holds this block: its owner can be read
    // before the lock.
    if (block) ChunkOf<Chunk>(block)->owner->Free(block);
}

void SlabPool::Free(void* block) {
    if (!block) return;
    Chunk* c = ChunkOf<Chunk>(block);
    Lock lock(busy_);
    MaybeReleaseIdleSpans();
    *static_cast<void**>(block) = c->freeList;
    c->freeList = block;
    TB_SLAB_POISON(block, blockSize_);
    --live_;
    if (c->used-- == perChunk_) {
        Unlink(&full_, c);
        Link(&partial_, c);
    }
    if (c->used == 0) {
        Unlink(&partial_, c);
        ReleaseChunk(c);
    }
}

}  // namespace tb::common
