#include "vm/small_blocks.h"

#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace tb::vm {

namespace {

// The size and alignment of the system's large pages on the machines the
// player runs on.
constexpr size_t kLargePageBytes = size_t(2) << 20;
static_assert(kSmallArenaBytes % kLargePageBytes == 0 && kLargePageBytes % kSmallChunkBytes == 0);

// A chunk worth going on with holds at least this share of free blocks: one
// with fewer is left aside until frees bring it there, so that handing out
// blocks never means scanning a bitmap for a rare free bit.
inline uint32_t WorthGoingOn(const SmallChunk* c) { return c->blocks / 4 + 1; }

// A chunk for the class: a spare one, else the next one of the newest
// arena, else one of a new arena. Null without memory.
SmallChunk* NewChunk(SmallBlocks* s, size_t sizeClass) {
    SmallChunk* c = s->spare;
    if (c) {
        s->spare = c->next;
        s->spareCount--;
    } else {
        if (s->carve == s->carveEnd) {
            auto* arena = static_cast<SmallArena*>(std::malloc(sizeof(SmallArena)));
            if (!arena) return nullptr;
            // Arenas are aligned to the system's large pages (so chunks are
            // aligned to their size too). Past the first arena the machine
            // is one that allocates much, and the system is asked to back
            // its arenas with large pages: the collector walks the whole
            // heap at every full collection, and with small pages much of
            // that walk is spent on address translation. The slack of the
            // mapping around the aligned arena goes back at once.
            const size_t length = kSmallArenaBytes + kLargePageBytes;
            void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (raw == MAP_FAILED) {
                std::free(arena);
                return nullptr;
            }
            const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
            const uintptr_t aligned = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
            if (aligned > start) (void)munmap(raw, aligned - start);
            if (start + length > aligned + kSmallArenaBytes)
                (void)munmap(reinterpret_cast<void*>(aligned + kSmallArenaBytes), start + length - aligned - kSmallArenaBytes);
#ifdef MADV_HUGEPAGE
            if (s->arenas) (void)madvise(reinterpret_cast<void*>(aligned), kSmallArenaBytes, MADV_HUGEPAGE);
#endif
            *arena = SmallArena{s->arenas, reinterpret_cast<void*>(aligned), kSmallArenaBytes,
                                ~uint64_t(0) >> (64 - kSmallArenaChunks), 0};
            s->arenas = arena;
            s->mappedChunks += kSmallArenaChunks;
            s->carve = reinterpret_cast<char*>(aligned);
            s->carveEnd = s->carve + kSmallArenaBytes;
        }
        c = reinterpret_cast<SmallChunk*>(s->carve);
        c->arena = s->arenas;
        s->carve += kSmallChunkBytes;
#ifdef MADV_POPULATE_WRITE
        // Past the first arena the machine is one that allocates much, and
        // a chunk's blocks are handed out in address order: its pages are
        // made at once, in one request, instead of one fault at a time.
        // Nothing happens where the system refuses.
        if (s->arenas->next) (void)madvise(c, kSmallChunkBytes, MADV_POPULATE_WRITE);
#endif
    }
    const uint32_t blockBytes = uint32_t(sizeClass << 4);
    c->next = c->prev = nullptr;
    c->blockBytes = blockBytes;
    c->blocks = uint32_t((kSmallChunkBytes - kSmallChunkHeader) / blockBytes);
    c->freeCount = c->blocks;
    c->cursor = 0;
    c->reciprocal = uint32_t(((uint64_t(1) << 32) + blockBytes - 1) / blockBytes);
    c->sizeClass = uint8_t(sizeClass);
    c->listed = 0;
    c->taken = 1;
    std::memset(c->bitmap, 0, sizeof c->bitmap);
    for (uint32_t i = 0; i < c->blocks / 64; ++i) c->bitmap[i] = ~uint64_t(0);
    if (c->blocks % 64) c->bitmap[c->blocks / 64] = (uint64_t(1) << (c->blocks % 64)) - 1;
    c->prevAll = nullptr;
    c->nextAll = s->all;
    if (s->all) s->all->prevAll = c;
    s->all = c;
    s->chunkCount++;
    return c;
}

void List(SmallClassBlocks& k, SmallChunk* c) {
    c->prev = nullptr;
    c->next = k.listed;
    if (k.listed) k.listed->prev = c;
    k.listed = c;
    c->listed = 1;
}

void Unlist(SmallClassBlocks& k, SmallChunk* c) {
    if (c->prev) c->prev->next = c->next;
    else k.listed = c->next;
    if (c->next) c->next->prev = c->prev;
    c->next = c->prev = nullptr;
    c->listed = 0;
}

// The chunk's next free block from its cursor on, or null at its end.
inline void* TakeFromChunk(SmallChunk* c) {
    const uint32_t words = BitmapWords(c);
    for (uint32_t w = c->cursor; w < words; ++w) {
        if (c->bitmap[w]) {
            c->cursor = w;
            return TakeFromWord(c, w);
        }
    }
    c->cursor = words;
    return nullptr;
}

}  // namespace

void* NewSmallBlockFrom(SmallBlocks* s, size_t n) {
    const size_t sizeClass = SmallClass(n);
    SmallClassBlocks& k = s->classes[sizeClass];
    if (k.recentCount) return k.recent[--k.recentCount];
    for (;;) {
        if (SmallChunk* c = k.current) {
            if (void* p = TakeFromChunk(c)) return p;
            // At its end: blocks freed behind the cursor meanwhile are
            // handed out from the start again, when there are enough.
            c->cursor = 0;
            if (c->freeCount >= WorthGoingOn(c)) continue;
            k.current = nullptr;
        }
        if (SmallChunk* c = k.listed) {
            Unlist(k, c);
            c->cursor = 0;
            k.current = c;
            continue;
        }
        SmallChunk* c = NewChunk(s, sizeClass);
        if (!c) return nullptr;
        k.current = c;
    }
}

void FreeSmallBlockToChunk(SmallBlocks* s, void* p) {
    SmallChunk* c = ChunkOf(p);
    // Block starts lie whole block sizes apart, which the rounded-up
    // reciprocal divides exactly.
    const uint64_t offset = uint64_t(static_cast<char*>(p) - c->Blocks());
    const uint32_t index = uint32_t((offset * c->reciprocal) >> 32);
    c->bitmap[index >> 6] |= uint64_t(1) << (index & 63);
    c->freeCount++;
    if (!c->listed && c->freeCount >= WorthGoingOn(c)) [[unlikely]] {
        SmallClassBlocks& k = s->classes[c->sizeClass];
        if (c != k.current) List(k, c);
    }
}

namespace {

// Unmaps the runs of the arena's chunks whose bits are set in `chunks`, one
// request a run.
void UnmapChunks(const SmallArena* a, uint64_t chunks) {
    char* const base = static_cast<char*>(a->mapping);
    for (size_t i = 0; i < kSmallArenaChunks;) {
        if (!(chunks >> i & 1)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < kSmallArenaChunks && (chunks >> end & 1)) ++end;
        (void)munmap(base + i * kSmallChunkBytes, (end - i) * kSmallChunkBytes);
        i = end;
    }
}

// Unmaps the spare chunks past the ones kept, and forgets the arenas left
// without a mapped chunk. As many spares are kept as classes hold chunks,
// and at least kSpareChunksKept: the collector lets the program allocate
// about as much again as survived before it runs again, and a program
// whose use swings within that takes its next chunks from the spares
// instead of mapping them again. Past those, the spares of the last
// kSpareTrims trims stay too. With `all` (the program asked for the
// collection, having dropped much) only kSpareChunksKept stay, however
// many the classes hold and however new: a program that keeps half of its
// records gets the other half's chunks back. The pool is a stack, newest
// on top, so the ones below the kept ones are all older. The uncarved rest
// of the newest arena is no spare and stays mapped: the arena chunks are
// carved from is forgotten only once it is carved to its end.
void UnmapSpares(SmallBlocks* s, bool all) {
    const size_t keep = !all && s->chunkCount > kSpareChunksKept ? s->chunkCount : kSpareChunksKept;
    if (s->spareCount <= keep) return;
    SmallChunk** link = &s->spare;
    size_t kept = 0;
    for (; kept < keep; ++kept) link = &(*link)->next;
    if (!all)
        for (; *link && s->trims - (*link)->sparedAt < kSpareTrims; ++kept) link = &(*link)->next;
    SmallChunk* rest = *link;
    if (!rest) return;
    *link = nullptr;
    s->spareCount = kept;
    // Each arena's chunks to go are gathered first (the chunk records are
    // in the chunks), then unmapped in runs.
    for (; rest; rest = rest->next) {
        SmallArena* a = rest->arena;
        const size_t index = size_t(reinterpret_cast<char*>(rest) - static_cast<char*>(a->mapping)) / kSmallChunkBytes;
        a->unmapping |= uint64_t(1) << index;
    }
    for (SmallArena** pa = &s->arenas; SmallArena* a = *pa;) {
        if (a->unmapping) {
            UnmapChunks(a, a->unmapping);
            s->mappedChunks -= size_t(__builtin_popcountll(a->unmapping));
            a->mapped &= ~a->unmapping;
            a->unmapping = 0;
        }
        if (a->mapped) {
            pa = &a->next;
            continue;
        }
        *pa = a->next;
        std::free(a);
    }
}

}  // namespace

size_t TrimSmallBlocks(SmallBlocks* s, bool everyFreeChunk) {
    size_t spared = 0;
    for (SmallChunk* c = s->all; c;) {
        SmallChunk* next = c->nextAll;
        SmallClassBlocks& k = s->classes[c->sizeClass];
        const bool idle = c->freeCount == c->blocks && (!c->taken || everyFreeChunk);
        c->taken = 0;
        if (idle && c != k.current) {
            if (c->listed) Unlist(k, c);
            if (c->prevAll) c->prevAll->nextAll = c->nextAll;
            else s->all = c->nextAll;
            if (c->nextAll) c->nextAll->prevAll = c->prevAll;
            s->chunkCount--;
            c->next = s->spare;
            s->spare = c;
            s->spareCount++;
            c->sparedAt = s->trims;
            ++spared;
        }
        c = next;
    }
    UnmapSpares(s, everyFreeChunk);
    s->trims++;
    return spared;
}

void ReleaseSmallBlocks(SmallBlocks* s) {
    while (SmallArena* a = s->arenas) {
        s->arenas = a->next;
        UnmapChunks(a, a->mapped);
        std::free(a);
    }
    *s = SmallBlocks{};
}

}  // namespace tb::vm
