// Big blocks of the machine (table array parts of kMappedBlock bytes and
// more, see ReallocateArrayBlock in state.h) are mappings of their own,
// which grow without copying and whose new bytes read as zero.
//
// A mapping the machine is done with is kept as a spare, whole, and the
// next big block takes a spare that is large enough before it maps new
// memory: the first touch of a fresh page is a page fault, and a program
// that builds a big list again and again (a sieve per round, a list of
// lines per frame) would otherwise fault in every page of it every time.
// A block keeps the length of its mapping, so that it grows and shrinks
// within it without a system call; the bytes it gave up, and a spare's old
// contents, are cleared lazily: each mapping knows from where on its bytes
// are all zero (`clean`), and what a block grows into below that is cleared
// when it grows. So a block's bytes past its size always read as zero.
//
// Spares are bounded (kMaxSpareMappings, kMaxSpareBytes); the largest go
// back to the system first. A block that shrinks below a quarter of its
// mapping gives the rest back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb::vm {

constexpr size_t kPage = 4096;
// n bytes rounded up to whole pages.
inline size_t PageBytes(size_t n) { return (n + kPage - 1) & ~(kPage - 1); }

struct Mapping {
    char* base = nullptr;
    size_t length = 0;  // bytes mapped (whole pages)
    size_t clean = 0;   // every byte at or past this offset is zero
};

constexpr size_t kMaxSpareMappings = 8;
constexpr size_t kMaxSpareBytes = size_t(256) << 20;

struct MappedBlocks {
    Mapping* live = nullptr;  // the blocks handed out
    size_t liveCount = 0;
    size_t liveCapacity = 0;
    Mapping spare[kMaxSpareMappings];
    size_t spareCount = 0;
    size_t spareBytes = 0;
};

// A block of n bytes (n > 0), all zero but its first `keep` bytes (which
// the caller fills): a spare large enough, or a new mapping. Null without
// memory.
void* NewMappedBlock(MappedBlocks* m, size_t n, size_t keep);

// The block p of oldSize bytes resized to newSize > 0: the first bytes keep
// their contents and the new ones read as zero. Null (p untouched) without
// memory for a larger block.
void* ResizeMappedBlock(MappedBlocks* m, void* p, size_t oldSize, size_t newSize);

// The block p of `size` bytes is done with: its mapping becomes a spare.
void FreeMappedBlock(MappedBlocks* m, void* p, size_t size);

// Returns every mapping to the system (the machine is closing).
void ReleaseMappedBlocks(MappedBlocks* m);

}  // namespace tb::vm
