/*
 * Checks that size arithmetic reports overflow instead of wrapping, that a range test holds for
 * huge lengths, and that byte-order loads and stores agree on one buffer.
 */
#include "common/byteorder.h"
#include "common/checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(Checked, MultiplyAndAddRefuseOverflow) {
    size_t out = 0;
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    EXPECT_TRUE(tb::CheckedMul(1920, 1080, &out));
    EXPECT_EQ(out, 1920u * 1080u);
    EXPECT_FALSE(tb::CheckedMul(kMax / 2 + 1, 2, &out));
    EXPECT_FALSE(tb::CheckedAdd(kMax, 1, &out));
    // 2^31 * 2^31 = 2^62 still fits a 64-bit size_t; the factor 8 makes it 2^65.
    EXPECT_FALSE(tb::CheckedMul3(1u << 31, 1u << 31, 8, &out));
    EXPECT_FALSE(tb::MulSize(kMax, 3).has_value());
}

TEST(Checked, RangeInsideCannotWrap) {
    EXPECT_TRUE(tb::RangeInside(0, 10, 10));
    EXPECT_TRUE(tb::RangeInside(10, 0, 10));
    EXPECT_FALSE(tb::RangeInside(11, 0, 10));
    // A plain sum would wrap to 4 and pass.
    EXPECT_FALSE(tb::RangeInside(5, std::numeric_limits<size_t>::max(), 10));
}

TEST(ByteOrder, LoadsAndStores) {
    uint8_t b[4];
    tb::StoreBE32(b, 0x11223344);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(tb::LoadBE32(b), 0x11223344u);
    EXPECT_EQ(tb::LoadLE32(b), 0x44332211u);
    tb::StoreLE16(b, 0xABCD);
    EXPECT_EQ(tb::LoadLE16(b), 0xABCDu);
    EXPECT_EQ(tb::LoadBE16(b), 0xCDABu);
}
