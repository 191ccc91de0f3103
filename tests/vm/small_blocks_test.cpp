#include "vm/small_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

}  // namespace
}  // namespace tb::vm
