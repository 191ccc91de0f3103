// Small blocks of the machine: every block of at most kSmallBlockMax bytes
// that ReallocateBlock hands out with a state (strings, tables and their
// node arrays and small array parts, closures, upvalue cells, userdata,
// prototypes and their arrays) comes from here, in 16-byte size classes.
// Making and dropping small records (a two-key record is a table and a node
// array that its second key rehashes into a bigger one) then never reaches
// the C library. Blocks are VM-internal: nothing outside the machine frees
// them; the size a caller passes to ReallocateBlock says which kind a block
// is (see ReallocateBlock in state.h).
//
// Each class takes its blocks from chunks of its own (kSmallChunkBytes,
// aligned to their size), which keep a bitmap of their free blocks. A class
// hands out the free blocks of its current chunk in address order, so that
// objects made one after the other lie one after the other in memory, as
// they do in fresh memory, also when the chunk's free blocks were left
// behind by a collection: a structure built in one go is then read back
// (walked, marked, swept) from consecutive cache lines instead of from
// wherever the collector freed blocks last. Blocks the program itself frees
// (a node array a rehash replaces, a string a minor collection drops) are
// still in the cache: the last few of each class wait in a short stack and
// are handed out first. The collector's sweep frees into the bitmaps
// without touching the blocks.
//
// Chunks come from arenas of kSmallArenaBytes mapped from the system (past
// the first arena, a new chunk's pages are made in one request rather than
// one fault per page). A chunk whose blocks were all free at a full
// collection and stayed unused until the next one goes back to a pool of
// spare chunks then (TrimSmallBlocks), from which any class takes its next
// chunk. The pool keeps as many chunks as the classes hold, and at least
// kSpareChunksKept; the ones past them that no class took for kSpareTrims
// trims are unmapped, so that a program that built a big structure once and
// dropped it gets its memory, and its address space, back. Memory goes only
// when the program showed for that long that it does not want it, or when
// it asked for the collection (then every spare past kSpareChunksKept goes
// at once, however many chunks the classes hold):
// unmapping costs a round of TLB shootdowns on every processor the
// player's threads ran on, and mapping it again a page fault per page, far
// more than the memory is worth to a program that builds and drops its
// structures in waves. An arena whose chunks are all unmapped is forgotten.
//
// Built with AddressSanitizer, the machine takes every block from the C
// library instead (kSmallBlocksOn false), so that the sanitizer sees each
// one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::vm {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSmallBlocksOn = false;
#else
constexpr bool kSmallBlocksOn = true;
#endif

constexpr size_t kSmallBlockMax = 1024;
constexpr size_t kSmallClasses = kSmallBlockMax / 16 + 1;  // class c: blocks of 16 * c bytes
constexpr size_t kSmallChunkBytes = size_t(64) << 10;      // chunks are aligned to their size
constexpr size_t kSmallChunkHeader = 1024;                 // the chunk record and its bitmap
constexpr size_t kSmallBitmapWords = (kSmallChunkBytes - kSmallChunkHeader) / 16 / 64 + 1;
constexpr uint32_t kRecentBlocks = 256;                    // per class
constexpr size_t kSmallArenaBytes = size_t(4) << 20;
constexpr size_t kSmallArenaChunks = kSmallArenaBytes / kSmallChunkBytes;
static_assert(kSmallArenaChunks <= 64);  // an arena's chunks are bits of one word
constexpr size_t kSpareChunksKept = 64;  // spare chunks a trim leaves mapped, at least
constexpr uint32_t kSpareTrims = 8;      // trims a spare chunk past them stays mapped

struct SmallArena;

// The first bytes of every chunk: one class's blocks follow the header.
struct SmallChunk {
    SmallChunk* next;  // in its class's list of chunks to take blocks from
    SmallChunk* prev;
    SmallChunk* nextAll;  // every chunk of the machine
    SmallChunk* prevAll;
    uint32_t blockBytes;
    uint32_t blocks;
    uint32_t freeCount;   // bits set in the bitmap
    uint32_t cursor;      // the bitmap word the class goes on from
    uint32_t reciprocal;  // ceil(2^32 / blockBytes): block index by a multiply
    uint8_t sizeClass;
    uint8_t listed;       // in its class's list
    uint8_t taken;        // a block was handed out since the last trim
    uint64_t bitmap[kSmallBitmapWords];  // bit set: the block is free
    SmallArena* arena;                   // the arena the chunk was carved from
    uint32_t sparedAt;                   // the trim that made it a spare

    char* Blocks() { return reinterpret_cast<char*>(this) + kSmallChunkHeader; }
};
static_assert(sizeof(SmallChunk) <= kSmallChunkHeader);

struct SmallClassBlocks {
    SmallChunk* current = nullptr;  // the chunk blocks are handed out from
    SmallChunk* listed = nullptr;   // chunks with enough free blocks to go on with
    void* recent[kRecentBlocks];    // blocks the program freed last, on top the newest
    uint32_t recentCount = 0;
};

// A region mapped from the system that chunks are carved from.
struct SmallArena {
    SmallArena* next;
    void* mapping;
    size_t length;
    uint64_t mapped;     // bit i: the arena's chunk i is still mapped
    uint64_t unmapping;  // chunks a trim is about to unmap
};

struct SmallBlocks {
    SmallClassBlocks classes[kSmallClasses];
    SmallChunk* all = nullptr;  // the chunks classes hold
    size_t chunkCount = 0;
    SmallChunk* spare = nullptr;  // chunks no class holds, linked through next
    size_t spareCount = 0;
    uint32_t trims = 0;
    size_t mappedChunks = 0;      // chunks of the arenas still mapped, carved or not
    char* carve = nullptr;        // the rest of the newest arena
    char* carveEnd = nullptr;
    SmallArena* arenas = nullptr;
    bool sweeping = false;  // frees go to the bitmaps, not the recent stacks
};

inline size_t SmallClass(size_t n) { return (n + 15) >> 4; }
inline size_t SmallClassBytes(size_t n) { return SmallClass(n) << 4; }
inline SmallChunk* ChunkOf(const void* block) {
    return reinterpret_cast<SmallChunk*>(reinterpret_cast<uintptr_t>(block) & ~(kSmallChunkBytes - 1));
}

// A block of n bytes (1 <= n <= kSmallBlockMax) the program freed lately, or
// null when its class has none waiting.
inline void* TakeRecentSmallBlock(SmallBlocks* s, size_t n) {
    SmallClassBlocks& c = s->classes[SmallClass(n)];
    if (c.recentCount == 0) return nullptr;
    return c.recent[--c.recentCount];
}

inline uint32_t BitmapWords(const SmallChunk* c) { return (c->blocks + 63) / 64; }

// Hands out the first free block of bitmap word w of the chunk (the word
// has one).
inline void* TakeFromWord(SmallChunk* c, uint32_t w) {
    const uint64_t bits = c->bitmap[w];
    c->bitmap[w] = bits & (bits - 1);
    c->freeCount--;
    c->taken = 1;
    const uint32_t index = w * 64 + uint32_t(__builtin_ctzll(bits));
    return c->Blocks() + size_t(index) * c->blockBytes;
}

// The bitmap has a word more than the most blocks a chunk holds need, and
// that word (like every word past a chunk's blocks) stays zero: a chunk's
// cursor, which stops at its last word, may then be tested without a range
// test.
static_assert((kSmallChunkBytes - kSmallChunkHeader) / 16 <= (kSmallBitmapWords - 1) * 64);

// A block of n bytes (1 <= n <= kSmallBlockMax) taken without a call: one
// freed lately, else the next block of the class's current chunk when the
// bitmap word at its cursor has one; null otherwise (NewSmallBlockFrom goes
// on from there).
[[gnu::always_inline]] inline void* TakeSmallBlock(SmallBlocks* s, size_t n) {
    SmallClassBlocks& k = s->classes[SmallClass(n)];
    if (k.recentCount) [[likely]] return k.recent[--k.recentCount];
    SmallChunk* c = k.current;
    if (c && c->bitmap[c->cursor]) [[likely]] return TakeFromWord(c, c->cursor);
    return nullptr;
}

// A block of n bytes (1 <= n <= kSmallBlockMax): one freed lately, else the
// next free one of the class's chunk, else one of a new chunk. Null when
// the system has no memory for a new chunk.
void* NewSmallBlockFrom(SmallBlocks* s, size_t n);

// Marks a block free in its chunk's bitmap.
void FreeSmallBlockToChunk(SmallBlocks* s, void* p);

// Gives back a block of n bytes that NewSmallBlockFrom handed out: onto its
// class's stack of recent blocks, or (while the collector sweeps, or when
// the stack is full) into its chunk's bitmap.
inline void FreeSmallBlock(SmallBlocks* s, void* p, size_t n) {
    SmallClassBlocks& c = s->classes[SmallClass(n)];
    if (!s->sweeping && c.recentCount < kRecentBlocks) [[likely]] {
        c.recent[c.recentCount++] = p;
        return;
    }
    FreeSmallBlockToChunk(s, p);
}

// Run after every full collection: puts every chunk whose blocks are all
// free and none of which was handed out since the last run, except the ones
// classes are taking blocks from, in the pool of spare chunks, and unmaps
// the spares past as many as the classes hold (at least kSpareChunksKept)
// that are spares since kSpareTrims runs. With `everyFreeChunk` (the
// program asked for the collection) it takes the free chunks whether handed
// out or not, and unmaps the spares past kSpareChunksKept however new.
// Returns the number of chunks it took.
size_t TrimSmallBlocks(SmallBlocks* s, bool everyFreeChunk = false);

// Returns every arena to the system (the machine is closing).
void ReleaseSmallBlocks(SmallBlocks* s);

}  // namespace tb::vm
