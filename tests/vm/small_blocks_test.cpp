#include "vm/small_blocks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <sys/mman.h>

namespace tb::vm {
namespace {

// Blocks taken from several arenas: each lies in a chunk of its class where
// the chunk arithmetic expects it, keeps what was written into it while the
// others are written, and the arenas are the aligned regions they claim to
// be, so that giving them back returns exactly what was mapped.
TEST(SmallBlocks, BlocksOfManyArenasAreAlignedAndTheirOwn) {
    SmallBlocks s;
    constexpr size_t kBytes = 1024;
    const size_t count = 3 * kSmallArenaBytes / kBytes + 16;
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < count; ++i) {
        auto* p = static_cast<unsigned char*>(NewSmallBlockFrom(&s, kBytes));
        ASSERT_NE(p, nullptr);
        SmallChunk* c = ChunkOf(p);
        ASSERT_EQ(c->blockBytes, kBytes);
        ASSERT_EQ(uintptr_t(p - reinterpret_cast<unsigned char*>(c->Blocks())) % kBytes, 0u);
        std::memset(p, int(i & 0xFF), kBytes);
        blocks.push_back(p);
    }
    int arenas = 0;
    for (const SmallArena* a = s.arenas; a; a = a->next) {
        ++arenas;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a->mapping) % (size_t(2) << 20), 0u);
        EXPECT_EQ(a->length, kSmallArenaBytes);
    }
    EXPECT_GE(arenas, 4);
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i][0], i & 0xFF) << i;
        ASSERT_EQ(blocks[i][kBytes - 1], i & 0xFF) << i;
        FreeSmallBlockToChunk(&s, blocks[i]);
    }
    TrimSmallBlocks(&s);
    ReleaseSmallBlocks(&s);
}

// Whether the chunk's whole range is mapped in this process.
bool ChunkMapped(const SmallChunk* c) {
    errno = 0;
    if (msync(const_cast<SmallChunk*>(c), kSmallChunkBytes, MS_ASYNC) == 0) return true;
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

// The chunks classes hold and the spare ones.
std::set<const SmallChunk*> KnownChunks(const SmallBlocks& s) {
    std::set<const SmallChunk*> known;
    for (const SmallChunk* c = s.all; c; c = c->nextAll) known.insert(c);
    for (const SmallChunk* c = s.spare; c; c = c->next) known.insert(c);
    return known;
}

size_t UncarvedChunks(const SmallBlocks& s) { return size_t(s.carveEnd - s.carve) / kSmallChunkBytes; }

// Blocks of two classes over several arenas, all freed by the sweep but
// one that stays live and one the program freed into its class's recent
// stack. The first trim after they were handed out keeps every chunk; the
// second makes the free ones spares, which stay mapped for kSpareTrims
// trims; then the reserve of spares and the chunks still in use stay
// mapped, and every other chunk is unmapped (and arenas left empty are
// forgotten). Blocks handed out afterwards come from mapped chunks and keep
// what is written into them; the live block kept its contents and the
// recent one is handed out again first.
TEST(SmallBlocks, ChunksFreeForAWholeCycleAreUnmappedPastTheReserve) {
    SmallBlocks s;
    const size_t sizes[] = {64, 1024};
    std::vector<void*> blocks;
    for (size_t bytes : sizes) {
        for (size_t i = 0; i < 3 * kSmallArenaBytes / bytes; ++i) {
            void* p = NewSmallBlockFrom(&s, bytes);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0x5A, bytes);
            blocks.push_back(p);
        }
    }
    const size_t liveIndex = blocks.size() / 3, recentIndex = blocks.size() - 100;
    auto* live = static_cast<unsigned char*>(blocks[liveIndex]);
    void* recent = blocks[recentIndex];
    ASSERT_EQ(ChunkOf(live)->blockBytes, 64u);
    ASSERT_EQ(ChunkOf(recent)->blockBytes, 1024u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i == liveIndex) continue;
        if (i == recentIndex) FreeSmallBlock(&s, recent, 1024);
        else FreeSmallBlockToChunk(&s, blocks[i]);
    }
    const size_t mapped = s.mappedChunks;
    ASSERT_GT(mapped, 6 * kSmallArenaChunks);
    EXPECT_EQ(TrimSmallBlocks(&s), 0u);
    EXPECT_EQ(s.mappedChunks, mapped);
    EXPECT_GT(TrimSmallBlocks(&s), 4 * kSpareChunksKept);
    for (uint32_t i = 1; i < kSpareTrims; ++i) TrimSmallBlocks(&s);
    EXPECT_EQ(s.mappedChunks, mapped);

    TrimSmallBlocks(&s);
    EXPECT_EQ(s.spareCount, kSpareChunksKept);
    EXPECT_LE(s.chunkCount, 4u);  // each class's current chunk, the live block's, the recent block's
    EXPECT_EQ(s.mappedChunks, kSpareChunksKept + s.chunkCount + UncarvedChunks(s));
    const std::set<const SmallChunk*> known = KnownChunks(s);
    std::set<const SmallChunk*> unmapped;
    for (void* p : blocks) {
        const SmallChunk* c = ChunkOf(p);
        if (known.count(c)) EXPECT_TRUE(ChunkMapped(c));
        else if (!ChunkMapped(c)) unmapped.insert(c);
    }
    EXPECT_EQ(unmapped.size() + known.size(), mapped - UncarvedChunks(s));
    for (const SmallArena* a = s.arenas; a; a = a->next) EXPECT_NE(a->mapped, 0u);
    EXPECT_TRUE(known.count(ChunkOf(live)));
    EXPECT_TRUE(known.count(ChunkOf(recent)));
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(live[i], 0x5A);

    EXPECT_EQ(NewSmallBlockFrom(&s, 1024), recent);
    std::vector<unsigned char*> again;
    for (size_t i = 0; i < 2 * kSmallArenaBytes / 64; ++i) {
        auto* p = static_cast<unsigned char*>(NewSmallBlockFrom(&s, 64));
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p, live);
        std::memset(p, int(i & 0xFF), 64);
        again.push_back(p);
    }
    for (size_t i = 0; i < again.size(); ++i) {
        ASSERT_EQ(again[i][0], i & 0xFF) << i;
        ASSERT_EQ(again[i][63], i & 0xFF) << i;
    }
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(live[i], 0x5A);
    for (const SmallChunk* c : KnownChunks(s)) EXPECT_TRUE(ChunkMapped(c));
    ReleaseSmallBlocks(&s);
}

// A trim asked for with everyFreeChunk takes the chunks the sweep left
// free at once, handed out since the last trim or not, and unmaps them
// past the reserve.
TEST(SmallBlocks, ATrimOfEveryFreeChunkUnmapsAtOnce) {
    SmallBlocks s;
    std::vector<void*> blocks;
    for (size_t i = 0; i < 2 * kSmallArenaBytes / 256; ++i) blocks.push_back(NewSmallBlockFrom(&s, 256));
    for (void* p : blocks) FreeSmallBlockToChunk(&s, p);
    TrimSmallBlocks(&s, true);
    EXPECT_EQ(s.spareCount, kSpareChunksKept);
    EXPECT_EQ(s.chunkCount, 1u);
    EXPECT_EQ(s.mappedChunks, kSpareChunksKept + 1 + UncarvedChunks(s));
    ReleaseSmallBlocks(&s);
}

// A third of the blocks of 384 chunks stays live and the sweep frees the
// rest, so that the classes hold more chunks than kSpareChunksKept and
// fewer than the free ones. A trim the program asked for keeps
// kSpareChunksKept spares however many chunks the classes hold; trims after
// automatic collections keep as many as the classes hold, also once the
// spares stayed unused for kSpareTrims trims. Every other free chunk is
// unmapped, and the live blocks keep their contents.
TEST(SmallBlocks, AnAskedTrimKeepsAFixedReserveOfSparesAndOthersAsManyAsInUse) {
    constexpr size_t kBytes = 1024;
    const size_t perChunk = (kSmallChunkBytes - kSmallChunkHeader) / kBytes;
    const size_t chunks = 6 * kSpareChunksKept, liveChunks = chunks / 3;
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "automatic");
        SmallBlocks s;
        std::vector<unsigned char*> blocks;
        for (size_t i = 0; i < chunks * perChunk; ++i) {
            auto* p = static_cast<unsigned char*>(NewSmallBlockFrom(&s, kBytes));
            ASSERT_NE(p, nullptr);
            std::memset(p, int(i & 0xFF), kBytes);
            blocks.push_back(p);
        }
        ASSERT_EQ(s.chunkCount, chunks);
        const size_t live = liveChunks * perChunk;
        for (size_t i = live; i < blocks.size(); ++i) FreeSmallBlockToChunk(&s, blocks[i]);
        if (asked) {
            TrimSmallBlocks(&s, true);
        } else {
            for (uint32_t i = 0; i < 2 + kSpareTrims; ++i) TrimSmallBlocks(&s);
        }
        // The class's current chunk, the last one, stays with it.
        EXPECT_EQ(s.chunkCount, liveChunks + 1);
        const size_t spares = asked ? kSpareChunksKept : s.chunkCount;
        EXPECT_EQ(s.spareCount, spares);
        EXPECT_EQ(s.mappedChunks, spares + s.chunkCount + UncarvedChunks(s));
        const std::set<const SmallChunk*> known = KnownChunks(s);
        std::set<const SmallChunk*> unmapped;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const SmallChunk* c = ChunkOf(blocks[i]);
            if (i < live) {
                ASSERT_EQ(blocks[i][0], i & 0xFF) << i;
                ASSERT_EQ(blocks[i][kBytes - 1], i & 0xFF) << i;
            }
            if (known.count(c)) EXPECT_TRUE(ChunkMapped(c));
            else if (!ChunkMapped(c)) unmapped.insert(c);
        }
        EXPECT_EQ(unmapped.size(), chunks - s.chunkCount - spares);
        ReleaseSmallBlocks(&s);
    }
}

}  // namespace
}  // namespace tb::vm
