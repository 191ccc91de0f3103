// The memory-block requests without a script: making and replacing blocks,
// the range checks of peeks, pokes, fills and copies in 64 bits, and the
// table transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "stdlib/memblock/memblock_requests.h"
#include "stdlib/memblock/memory_access.h"

namespace tb::stdlib {
namespace {

// Calls the memory-block requests directly with filled-in structs and compares the returned error
// codes and the bytes in the blocks. Each test begins with new runtime state and makes its
// numbered blocks through Block, which hands freeData to AllocMem. That callback collects the
// object data a request lets go of, so a test can tell what was released and how often. TearDown
// destroys the blocks a test left behind and then closes the runtime state.
class MemBlockRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override {
        // The head is read again on each pass, so the loop ends only because destroying a block
        // takes it off the list. No callback is passed here, so nothing is added to freed.
        kernel::ObjectHeader** head = MemBlockListHead();
        while (*head) DestroyMemBlock(reinterpret_cast<MemoryBlock*>(*head));
        kernel::CloseRuntimeState();
    }
    // Returns null when the allocation fails. An ASSERT cannot be used in a function that returns
    // a value, so callers check the pointer themselves.
    MemoryBlock* Block(int32_t id, uint32_t size) {
        MemoryBlock* b = nullptr;
        EXPECT_EQ(AllocMem({.automatic = false, .id = id, .sizeOk = true, .size = size}, freeData, &b), 0u);
        return b;
    }
    std::vector<kernel::ObjectDataItem*> freed;
    // Only stores the pointer and does not look behind it, which is why the tests can use made-up
    // addresses as object data.
    FreeBlockData freeData = [this](kernel::ObjectDataItem* d) { freed.push_back(d); };
};

TEST_F(MemBlockRequestsTest, NumberedBlocksReplaceTheirPredecessorWithItsData) {
    MemoryBlock* first = Block(1, 4);
    ASSERT_TRUE(first);
    auto* data = reinterpret_cast<kernel::ObjectDataItem*>(0x10);
    first->header.data = data;
    // The same number again: the old block is gone after this call, so first must not be used any
    // more, and its data has to turn up in freed once.
    MemoryBlock* second = Block(1, 8);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, 8u);
    EXPECT_EQ(freed, std::vector<kernel::ObjectDataItem*>{data});
    MemoryBlock* b = nullptr;
    // Size 0 is refused here because no borrowed pointer comes with it; the same size with one is
    // accepted below.
    EXPECT_EQ(AllocMem({.sizeOk = true, .size = 0}, freeData, &b), ERR_WRONGUSAGE);
    EXPECT_EQ(AllocMem({.sizeOk = false, .size = 4}, freeData, &b), ERR_WRONGUSAGE);
    uint8_t outside[4] = {};
    // The block points straight at the caller's array instead of a copy. No number is given, so it
    // gets a handle as its identity.
    ASSERT_EQ(AllocMem({.sizeOk = true, .size = 0, .borrowed = outside}, freeData, &b), 0u);
    EXPECT_EQ(b->data, outside);
    EXPECT_NE(b->header.handle, nullptr);
    EXPECT_EQ(FreeMem({1, nullptr}, freeData), 0u);
    EXPECT_EQ(FreeMem({1, nullptr}, freeData), ERR_FINDMEMBLK);
}

TEST_F(MemBlockRequestsTest, FreeingAllBlocksFreesTheDataOfThoseThatHaveAny) {
    auto* data = reinterpret_cast<kernel::ObjectDataItem*>(0x20);
    ASSERT_TRUE(Block(1, 4));
    // Of the three blocks only this one carries data, so exactly one entry in freed shows that the
    // callback is not run for blocks without any.
    Block(2, 4)->header.data = data;
    MemoryBlock* automatic = nullptr;
    ASSERT_EQ(AllocMem({.sizeOk = true, .size = 4}, freeData, &automatic), 0u);
    FreeAllMemBlocks(freeData);
    EXPECT_EQ(*MemBlockListHead(), nullptr);
    EXPECT_EQ(freed, std::vector<kernel::ObjectDataItem*>{data});
    // Nothing left: a second close does nothing.
    FreeAllMemBlocks(freeData);
    EXPECT_EQ(freed.size(), 1u);
}

TEST_F(MemBlockRequestsTest, PeeksAndPokesStayInsideTheBlock) {
    ASSERT_TRUE(Block(1, 10));
    struct Case {
        bool offsetOk;
        int64_t offset;
        int32_t type;
        ErrorCode expected;
    };
    // The block has 10 bytes, so an integer at 6 covers bytes 6 to 9 and one at 7 would need byte
    // 10. An offset of 1 << 40 would turn into 0 if it were cut to 32 bits and then pass.
    const Case cases[] = {
        {true, 6, kMemInteger, ERR_NONE},       {true, 7, kMemInteger, ERR_MEMRANGE},
        {true, -1, kMemByte, ERR_MEMRANGE},     {false, 0, kMemByte, ERR_MEMRANGE},
        {true, int64_t(1) << 40, kMemByte, ERR_MEMRANGE}, {true, 0, 99, ERR_WRONGUSAGE},
    };
    for (const Case& c : cases) {
        PeekResult got;
        EXPECT_EQ(Peek({{1, nullptr}, c.offsetOk, c.offset, c.type, 0}, &got), c.expected) << c.offset;
        // Poke must give the same answer as Peek for every row, so both share one table of
        // expected codes.
        EXPECT_EQ(Poke({.id = {1, nullptr}, .offsetOk = c.offsetOk, .offset = c.offset, .type = c.type, .littleEndian = false, .text = {}, .value = 1}),
                  c.expected)
            << c.offset;
    }
    // A string takes its zero byte too.
    EXPECT_EQ(Poke({.id = {1, nullptr}, .offset = 6, .type = kMemString, .text = "abcd"}), ERR_MEMRANGE);
    // Three characters and the zero byte fill bytes 6 to 9; with four characters the zero byte
    // would land at 10.
    ASSERT_EQ(Poke({.id = {1, nullptr}, .offset = 6, .type = kMemString, .text = "abc"}), 0u);
    PeekResult text;
    ASSERT_EQ(Peek({{1, nullptr}, true, 6, kMemString, 0}, &text), 0u);
    EXPECT_TRUE(text.isString);
    EXPECT_EQ(text.bytes, "abc");
    EXPECT_EQ(Peek({{1, nullptr}, true, 6, kMemString, -1}, &text), ERR_WRONGUSAGE);
    // An offset equal to the block size is out of range for a string even with length 0, unlike a
    // fill of length 0.
    EXPECT_EQ(Peek({{1, nullptr}, true, 10, kMemString, 0}, &text), ERR_MEMRANGE);
    EXPECT_EQ(Peek({{2, nullptr}, true, 0, kMemByte, 0}, &text), ERR_FINDMEMBLK);
}

TEST_F(MemBlockRequestsTest, FillsAndCopiesCheckLengthsAlignmentAndOverlap) {
    MemoryBlock* a = Block(1, 8);
    MemoryBlock* b = Block(2, 8);
    ASSERT_TRUE(a && b);
    // Nothing to do comes before any lookup.
    EXPECT_EQ(FillMem({.id = {9, nullptr}, .length = 0}), 0u);
    EXPECT_EQ(FillMem({.id = {1, nullptr}, .lengthOk = false, .length = 4}), ERR_WRONGUSAGE);
    // Three bytes are not a whole number of two-byte units.
    EXPECT_EQ(FillMem({.id = {1, nullptr}, .length = 3, .type = kMemShort}), ERR_WRONGUSAGE);
    // The range 2 to 5 lies inside the block, but the offset is not a multiple of the four-byte
    // unit, and that is refused as wrong usage.
    EXPECT_EQ(FillMem({.id = {1, nullptr}, .length = 4, .offset = 2, .type = kMemInteger}), ERR_WRONGUSAGE);
    EXPECT_EQ(FillMem({.id = {1, nullptr}, .length = 4, .offset = 6}), ERR_MEMRANGE);
    ASSERT_EQ(FillMem({.id = {1, nullptr}, .value = 0xAB, .length = 8}), 0u);
    EXPECT_EQ(a->data[7], 0xAB);
    // One block as both source and destination is refused whatever the offsets are.
    EXPECT_EQ(CopyMem({.source = {1, nullptr}, .dest = {1, nullptr}, .length = 1}), ERR_WRONGUSAGE);
    EXPECT_EQ(CopyMem({.source = {1, nullptr}, .dest = {2, nullptr}, .length = 4, .destOffset = 5}), ERR_MEMRANGE);
    EXPECT_EQ(CopyMem({.source = {1, nullptr}, .dest = {2, nullptr}, .length = 2, .sourceOffset = -1}), ERR_MEMRANGE);
    ASSERT_EQ(CopyMem({.source = {1, nullptr}, .dest = {2, nullptr}, .length = 4, .destOffset = 4}), 0u);
    // Byte 3 still has the zero from the allocation, so the copy started exactly at offset 4.
    EXPECT_EQ(b->data[3], 0);
    EXPECT_EQ(b->data[4], 0xAB);
}

// Ranges end exactly at the block's end, one past it, or so far past it
// that offset + length no longer fits in 64 bits: only the first kind is
// taken, and nothing is written for the others.
TEST_F(MemBlockRequestsTest, RangesNearTheLargestLengthsAreRefused) {
    MemoryBlock* a = Block(1, 8);
    MemoryBlock* b = Block(2, 8);
    ASSERT_TRUE(a && b);
    constexpr int64_t kMax = INT64_MAX;
    // In the row 4, kMax - 3 the sum is kMax + 1, one more than an int64_t can hold. A check that
    // adds first could see a negative end and let it through.
    const struct {
        int64_t offset, length;
        ErrorCode result;
    } rows[] = {
        {0, 8, ERR_NONE},           {4, 4, ERR_NONE},         {8, 0, ERR_NONE},
        {4, 5, ERR_MEMRANGE},       {8, 1, ERR_MEMRANGE},     {9, 1, ERR_MEMRANGE},
        {0, kMax, ERR_MEMRANGE},    {1, kMax, ERR_MEMRANGE},  {4, kMax - 3, ERR_MEMRANGE},
        {8, kMax - 7, ERR_MEMRANGE}, {kMax, 1, ERR_MEMRANGE}, {kMax, kMax, ERR_MEMRANGE},
        {4, kMax - 2, ERR_MEMRANGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << " length " << row.length);
        // Accepted rows change the bytes, so both blocks get their own pattern back before each
        // row.
        std::fill(a->data, a->data + 8, uint8_t(0x11));
        std::fill(b->data, b->data + 8, uint8_t(0x22));
        const ErrorCode fill = FillMem({.id = {1, nullptr}, .value = 0xAB, .length = row.length, .offset = row.offset});
        EXPECT_EQ(fill, row.result) << "FillMem";
        // The row's offset is applied to block 1 as destination and then as source, while the
        // other side starts at 0, so both range checks of CopyMem are exercised.
        const ErrorCode to = CopyMem({.source = {2, nullptr}, .dest = {1, nullptr}, .length = row.length,
                                      .destOffset = row.offset});
        const ErrorCode from = CopyMem({.source = {1, nullptr}, .dest = {2, nullptr}, .length = row.length,
                                        .sourceOffset = row.offset});
        EXPECT_EQ(to, row.result) << "CopyMem into";
        EXPECT_EQ(from, row.result) << "CopyMem from";
        if (row.result != ERR_NONE) {
            EXPECT_EQ(std::count(a->data, a->data + 8, uint8_t(0x11)), 8) << "written despite the error";
            EXPECT_EQ(std::count(b->data, b->data + 8, uint8_t(0x22)), 8) << "written despite the error";
        }
    }
}

TEST_F(MemBlockRequestsTest, TableTransfersWriteUpToTheEndAndReadWhatFits) {
    MemoryBlock* a = Block(1, 5);
    ASSERT_TRUE(a);
    // The values before the one that does not fit are written.
    EXPECT_EQ(TableToMem({.id = {1, nullptr}, .type = kMemShort, .values = {1, 2, 3}}), ERR_MEMRANGE);
    EXPECT_EQ(a->data[2], 2);  // little-endian unless switched
    EXPECT_EQ(a->data[3], 0);
    EXPECT_EQ(TableToMem({.id = {1, nullptr}, .type = kMemString, .values = {1}}), ERR_WRONGUSAGE);
    // An offset beyond the end fails even though there is no value to write.
    EXPECT_EQ(TableToMem({.id = {1, nullptr}, .type = kMemByte, .offset = 6, .values = {}}), ERR_MEMRANGE);
    MemElements e;
    // Without an item count the size decides: 5 bytes / 2 gives 2 items, and the odd last byte is
    // left out.
    ASSERT_EQ(MemToTable({.id = {1, nullptr}, .type = kMemShort}, &e), 0u);
    EXPECT_EQ(e.items, 2);  // as many whole items as the block holds
    EXPECT_EQ(e.At(1), 2);
    EXPECT_EQ(MemToTable({.id = {1, nullptr}, .type = kMemShort, .items = 3}, &e), ERR_MEMRANGE);
    // Cut to 32 bits this count would be 0 and look harmless.
    EXPECT_EQ(MemToTable({.id = {1, nullptr}, .type = kMemShort, .items = int64_t(1) << 32}, &e), ERR_MEMRANGE);
    EXPECT_EQ(MemToTable({.id = {1, nullptr}, .type = kMemShort, .rangeOk = false}, &e), ERR_WRONGUSAGE);
    int64_t v = 0;
    EXPECT_FALSE(Int64Of(std::nan(""), &v));
    // 1e19 is above the largest int64_t, about 9.22e18, so the conversion reports failure.
    EXPECT_FALSE(Int64Of(1e19, &v));
    // The fraction is dropped towards zero: -2.7 gives -2, where rounding down would give -3.
    ASSERT_TRUE(Int64Of(-2.7, &v));
    EXPECT_EQ(v, -2);
}

}  // namespace
}  // namespace tb::stdlib
