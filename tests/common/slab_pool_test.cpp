#include "common/slab_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

using tb::common::SlabPool;

// Blocks of several chunks, freed in a random order while others are made:
// every live block keeps the bytes written into it, no two live blocks
// overlap, each is aligned, and the spans of chunks beyond the ones kept go
// back once their blocks are free (at once here: no idle time).
TEST(SlabPool, BlocksKeepTheirContentsThroughRandomFreesAndReuse) {
    for (const size_t size : {size_t{8}, size_t{64}, size_t{448}, size_t{4096}}) {
        SCOPED_TRACE(size);
        SlabPool pool(size, 64, 0);
        ASSERT_GE(pool.BlockSize(), size);
        // Small blocks fill a few chunks, big ones several spans.
        const size_t count = pool.BlocksPerChunk() * (size > 1000 ? (SlabPool::kKeptSpans + 2) * SlabPool::kSpanChunks + 5 : 5) + 3;
        std::mt19937 random{uint32_t(size)};
        std::map<uint8_t*, uint8_t> model;  // block -> the byte it is filled with
        auto make = [&] {
            auto* block = static_cast<uint8_t*>(pool.Allocate());
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
            const uint8_t fill = uint8_t(random());
            std::memset(block, fill, size);
            EXPECT_TRUE(model.emplace(block, fill).second) << "a live block handed out twice";
        };
        auto check = [&] {
            uint8_t* end = nullptr;
            for (const auto& [block, fill] : model) {
                EXPECT_GE(block, end) << "blocks overlap";
                end = block + size;
                EXPECT_TRUE(std::all_of(block, block + size, [&](uint8_t b) { return b == fill; }));
            }
            EXPECT_EQ(pool.LiveBlocks(), model.size());
        };
        auto freeRandom = [&](size_t n) {
            std::vector<uint8_t*> live;
            for (const auto& entry : model) live.push_back(entry.first);
            std::shuffle(live.begin(), live.end(), random);
            for (size_t k = 0; k < n && k < live.size(); ++k) {
                pool.Free(live[k]);
                model.erase(live[k]);
            }
        };
        for (size_t i = 0; i < count; ++i) make();
        check();
        const size_t fullChunks = pool.Chunks();
        EXPECT_EQ(fullChunks, (count + pool.BlocksPerChunk() - 1) / pool.BlocksPerChunk());
        freeRandom(count / 2);
        check();
        for (size_t i = 0; i < count / 2; ++i) make();
        check();
        // Reuse fills the holes before any new chunk is taken.
        EXPECT_EQ(pool.Chunks(), fullChunks);
        freeRandom(model.size());
        check();
        // All free: only the spans kept stay.
        pool.Trim();
        EXPECT_LE(pool.Chunks(), SlabPool::kKeptSpans * SlabPool::kSpanChunks);
        EXPECT_GE(pool.Chunks(), 1u);
        for (size_t i = 0; i < count; ++i) make();
        check();
        freeRandom(model.size());
        SlabPool::FreeBlock(nullptr);
    }
}

// With an idle time, wholly free spans stay for reuse until it has passed.
TEST(SlabPool, FreeSpansStayForTheIdleTime) {
    SlabPool pool(4096, 64);  // a second
    const size_t count = pool.BlocksPerChunk() * SlabPool::kSpanChunks * (SlabPool::kKeptSpans + 2);
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) blocks.push_back(pool.Allocate());
    const size_t held = pool.Chunks();
    for (void* b : blocks) pool.Free(b);
    pool.Trim();
    EXPECT_EQ(pool.Chunks(), held);
    blocks.clear();
    for (size_t i = 0; i < count; ++i) blocks.push_back(pool.Allocate());
    EXPECT_EQ(pool.Chunks(), held);  // the same chunks again
    for (void* b : blocks) pool.Free(b);
}

TEST(SlabPool, FreeBlockFindsTheOwningPool) {
    SlabPool small(16, 16), big(1000, 64);
    void* a = small.Allocate();
    void* b = big.Allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    SlabPool::FreeBlock(b);
    EXPECT_EQ(big.LiveBlocks(), 0u);
    EXPECT_EQ(small.LiveBlocks(), 1u);
    SlabPool::FreeBlock(a);
    EXPECT_EQ(small.LiveBlocks(), 0u);
}

// A block larger than a chunk can hold is refused, not carved past the end.
TEST(SlabPool, RefusesBlocksThatDoNotFitAChunk) {
    SlabPool pool(SlabPool::kChunkBytes, 64);
    EXPECT_EQ(pool.BlocksPerChunk(), 0u);
    EXPECT_EQ(pool.Allocate(), nullptr);
}

}  // namespace
