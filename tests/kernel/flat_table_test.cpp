#include "kernel/flat_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tb::kernel {
namespace {

// Inserts and erases keys of one pattern in a shuffled order, checking every
// key against a plain map after each step; the table grows and shrinks on
// the way. Runs of numbers share slot groups, so the patterns include runs,
// keys that all fall on the first slot of a group, far-apart and negative
// numbers.
template <class Key>
void ChurnAgreesWithAMap(const std::vector<Key>& keys, uint32_t seed) {
    FlatTable<Key, int> table;
    std::unordered_map<Key, int> reference;
    std::mt19937 random(seed);
    std::vector<Key> order = keys;
    std::shuffle(order.begin(), order.end(), random);
    auto agree = [&] {
        ASSERT_EQ(table.Size(), reference.size());
        for (Key k : keys) {
            const int* found = table.Find(k);
            const auto it = reference.find(k);
            ASSERT_EQ(found != nullptr, it != reference.end()) << int64_t(k);
            if (found) {
                ASSERT_EQ(*found, it->second) << int64_t(k);
            }
        }
    };
    for (size_t i = 0; i < order.size(); ++i) {
        table.Insert(order[i]) = int(i);
        reference[order[i]] = int(i);
        if (i % 16 == 0) agree();
    }
    agree();
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(table.Erase(order[i]));
        EXPECT_FALSE(table.Erase(order[i]));
        reference.erase(order[i]);
        if (i % 16 == 0) agree();
    }
    agree();
    EXPECT_EQ(table.Size(), 0u);
}

TEST(FlatTable, KeysOfEveryPatternAreFoundAfterGrowingAndShrinking) {
    std::vector<int32_t> run, groupHeads, farApart, negative;
    for (int32_t i = 1; i <= 600; ++i) run.push_back(i);
    for (int32_t i = 0; i < 600; ++i) groupHeads.push_back(i * 8);
    for (int32_t i = 0; i < 600; ++i) farApart.push_back(int32_t(uint32_t(i) << 20));
    for (int32_t i = 1; i <= 600; ++i) negative.push_back(-i * 3);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        ChurnAgreesWithAMap(run, seed);
        ChurnAgreesWithAMap(groupHeads, seed);
        ChurnAgreesWithAMap(farApart, seed);
        ChurnAgreesWithAMap(negative, seed);
    }
    std::vector<uint64_t> wide;  // pairs of 32-bit words, as the timer keys
    for (uint64_t i = 0; i < 300; ++i) {
        wide.push_back(i << 32);
        wide.push_back(i + 1);
    }
    ChurnAgreesWithAMap(wide, 7);
}

// Addresses as keys: records packed one after another, records a page apart
// and addresses with only high bits set agree with a map through growing and
// shrinking.
TEST(FlatTable, AddressesOfEveryLayoutAreFoundInLargeTables) {
    static char memory[3000 * 4096];
    std::vector<const char*> packed, pageApart, scattered;
    for (size_t i = 0; i < 3000; ++i) {
        packed.push_back(memory + i * 48);
        pageApart.push_back(memory + i * 4096 + 64);
        scattered.push_back(reinterpret_cast<const char*>(uintptr_t(i + 1) << 40));
    }
    ChurnAgreesWithAMap(packed, 11);
    ChurnAgreesWithAMap(pageApart, 12);
    ChurnAgreesWithAMap(scattered, 13);
}

// Large arrays a table lets go are handed to the next table of that size:
// the keys of the one before must not show through.
TEST(FlatTable, AReusedArrayHoldsNoKeysOfTheTableBefore) {
    auto fill = [](FlatTable<int32_t, int>& table, int32_t first) {
        for (int32_t i = first; i < first + 20000; ++i) table.Insert(i) = i;
    };
    FlatTable<int32_t, int> before;
    fill(before, 1);
    const size_t capacity = before.Capacity();
    before.Clear();
    for (int round = 0; round < 2; ++round) {
        FlatTable<int32_t, int> after;
        fill(after, 100001);
        EXPECT_EQ(after.Capacity(), capacity);
        for (int32_t i = 1; i <= 20000; i += 7) ASSERT_EQ(after.Find(i), nullptr) << i;
        for (int32_t i = 100001; i < 120001; i += 7) ASSERT_EQ(*after.Find(i), i);
        // Shrinking on the way down hands smaller arrays back too.
        for (int32_t i = 100001; i < 119001; ++i) ASSERT_TRUE(after.Erase(i));
        for (int32_t i = 119001; i < 120001; ++i) ASSERT_EQ(*after.Find(i), i);
    }
}

// Emptying a table and filling it again keeps its array (nothing rehashed);
// only a table that stays sparse for a while shrinks.
TEST(FlatTable, KeepsItsArrayUntilItHasBeenSparseForAWhile) {
    FlatTable<int32_t, int> table;
    for (int32_t i = 1; i <= 20000; ++i) table.Insert(i) = i;
    const size_t capacity = table.Capacity();
    for (int32_t i = 1; i <= 20000; ++i) ASSERT_TRUE(table.Erase(i));
    EXPECT_EQ(table.Capacity(), capacity);
    for (int32_t i = 1; i <= 20000; ++i) table.Insert(i) = -i;
    EXPECT_EQ(table.Capacity(), capacity);
    for (int32_t i = 1; i <= 19990; ++i) ASSERT_TRUE(table.Erase(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(table.Erase(19991));
    EXPECT_LE(table.Capacity(), 64u);
    for (int32_t i = 19992; i <= 20000; ++i) ASSERT_EQ(*table.Find(i), -i);
}

}  // namespace
}  // namespace tb::kernel
