// The memblock library: blocks, typed access at the edges, fills, copies,
// tables and the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "platform/files/stream.h"
#include "support/test_support.h"
#include "mathmem_fixture.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/memblock/memory_access.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::stdlib::test {
namespace {

// Runs the memblock commands the way a script would and checks error codes, results on the stack,
// bytes in the blocks and console text. Do and Call push the arguments and return the error;
// results are then read from the stack, while Bytes and Dump go past the commands and look at the
// block itself. The constants are the type numbers a script passes. Leaving the type out means a
// four-byte integer for peek and poke but a single byte for fillmem. The fill routine is also
// tested without the machine, and the file tests register open files by hand.
constexpr double INTEGER = 1, STRING = 3, SHORT = 6, BYTE = 7, FLOAT = 11, DOUBLE = 12;

class MemBlockTest : public MathMemTest {
protected:
    // Calls with numbers (nil for NaN) and returns the error.
    uint32_t Do(const char* cmd, std::vector<double> args) {
        return Call(cmd, [&] {
            for (double a : args) {
                if (std::isnan(a)) vm::PushNil(L);
                else vm::PushNumber(L, a);
            }
        });
    }
    // The pointer is good only until the block is freed or its number is allocated again, so fetch
    // it anew after such a call. Null means the block was not found, which also fails the test.
    uint8_t* Bytes(int id) {
        const kernel::ObjectID oid{id, nullptr};
        MemoryBlock* block = nullptr;
        EXPECT_EQ(FindMemBlock(&oid, &block), 0u);
        return block ? block->data : nullptr;
    }
    // Reads n bytes without a check, so n must not exceed the block's size. The bytes become ints
    // to compare with plain number lists.
    std::vector<int> Dump(int id, size_t n) {
        const uint8_t* p = Bytes(id);
        return std::vector<int>(p, p + n);
    }
};

TEST_F(MemBlockTest, AllocationIsZeroedAndReplacesAnOldBlock) {
    ASSERT_EQ(Do("allocmem", {1, 64}), 0u);
    EXPECT_EQ(Dump(1, 64), std::vector<int>(64, 0));
    // Filled with a non-zero value so that the zeros after the next allocmem cannot be left over
    // from the first one.
    ASSERT_EQ(Do("fillmem", {1, 0xAB, 64}), 0u);
    ASSERT_EQ(Do("allocmem", {1, 64}), 0u);  // frees the old one first
    EXPECT_EQ(Dump(1, 64), std::vector<int>(64, 0));
    // One object is left after two allocations, so the replaced block is no longer registered.
    EXPECT_EQ(kernel::CountObjectsOfType(kernel::OBJ_MEMORY), 1u);
    // Size 0 would be an open-ended block over nothing.
    EXPECT_EQ(Do("allocmem", {2, 0}), ERR_WRONGUSAGE);
    EXPECT_EQ(Do("allocmem", {2, -5}), ERR_WRONGUSAGE);
    // An automatic handle is the one result.
    ASSERT_EQ(Do("allocmem", {NAN, 8}), 0u);
    ASSERT_EQ(vm::GetValueType(L, 1), vm::TYPE_LIGHTUSERDATA);
    void* handle = vm::GetUserdataAt(L, 1);
    // Handles cannot go through Do, which pushes only numbers and nil.
    ASSERT_EQ(Call("poke", [&] { vm::PushPointer(L, handle); vm::PushNumber(L, 4); vm::PushNumber(L, 7); }), 0u);
    ASSERT_EQ(Call("peek", [&] { vm::PushPointer(L, handle); vm::PushNumber(L, 4); }), 0u);
    EXPECT_EQ(Num(1), 7);
    ASSERT_EQ(Call("freemem", [&] { vm::PushPointer(L, handle); }), 0u);
    // A handle that is no longer known gives a different error from an unknown number.
    EXPECT_EQ(Call("freemem", [&] { vm::PushPointer(L, handle); }), ERR_FINDARRAY);
    EXPECT_EQ(Do("freemem", {9}), ERR_FINDMEMBLK);
    // The text carries the number from the failed freemem just above, so it has to be read before
    // another command fails.
    EXPECT_EQ(kernel::ErrorText(ERR_FINDMEMBLK), "Could not find memory block 9!");
}

TEST_F(MemBlockTest, PeekAndPokeAtTheEdges) {
    ASSERT_EQ(Do("allocmem", {1, 10}), 0u);
    // The block has 10 bytes: a double fits at 2 (bytes 2 to 9) but not at 3. The offset
    // 4294967295 would become -1 in 32 bits, and 1 + 2147483647 would overflow there; both must
    // end as range errors. Poke takes the value before the type, and peek takes a string length
    // after it.
    struct Edge {
        const char* cmd;
        std::vector<double> args;
        uint32_t err;
    } edges[] = {
        {"peek", {1, 6, INTEGER}, 0},          {"peek", {1, 7, INTEGER}, ERR_MEMRANGE},
        {"peek", {1, 8, SHORT}, 0},            {"peek", {1, 9, SHORT}, ERR_MEMRANGE},
        {"peek", {1, 9, BYTE}, 0},             {"peek", {1, 10, BYTE}, ERR_MEMRANGE},
        {"peek", {1, 2, DOUBLE}, 0},           {"peek", {1, 3, DOUBLE}, ERR_MEMRANGE},
        {"peek", {1, -1, BYTE}, ERR_MEMRANGE}, {"peek", {1, 2147483647, BYTE}, ERR_MEMRANGE},
        {"peek", {1, 4294967295.0, BYTE}, ERR_MEMRANGE}, {"peek", {1, 0, 2}, ERR_WRONGUSAGE},
        {"peek", {1, 0, STRING, -1}, ERR_WRONGUSAGE},    {"peek", {1, 6, STRING, 4}, 0},
        {"peek", {1, 7, STRING, 4}, ERR_MEMRANGE},       {"peek", {1, 1, STRING, 2147483647}, ERR_MEMRANGE},
        {"peek", {1, 10, STRING, 0}, ERR_MEMRANGE},      {"poke", {1, 6, 1, INTEGER}, 0},
        {"poke", {1, 7, 1, INTEGER}, ERR_MEMRANGE},      {"poke", {1, -1, 1}, ERR_MEMRANGE},
        {"poke", {1, 2147483647, 1, SHORT}, ERR_MEMRANGE}, {"poke", {1, 0, 1, 99}, ERR_WRONGUSAGE},
        {"peek", {5, 0}, ERR_FINDMEMBLK},
    };
    for (const Edge& e : edges) EXPECT_EQ(Do(e.cmd, e.args), e.err) << e.cmd << " " << e.args[1];

    auto pokeString = [&](double offset) {
        return Call("poke", [&] {
            vm::PushNumber(L, 1);
            vm::PushNumber(L, offset);
            vm::PushString(L, "abc");
            vm::PushNumber(L, STRING);
        });
    };
    EXPECT_EQ(pokeString(6), 0u);  // 4 bytes with the zero byte
    EXPECT_EQ(pokeString(7), ERR_MEMRANGE);
    // The integer poked at 6 in the table left a 1 in byte 9, so a 0 here shows that the string's
    // zero byte was really written.
    EXPECT_EQ(Dump(1, 10)[9], 0);
}

TEST_F(MemBlockTest, ByteOrdersAndTypes) {
    ASSERT_EQ(Do("allocmem", {1, 16}), 0u);
    // Without the last argument the most significant byte comes first; a 1 there turns the order
    // round, for peek as for poke.
    ASSERT_EQ(Do("poke", {1, 0, 0x01020304}), 0u);
    EXPECT_EQ(Dump(1, 4), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(Do("peek", {1, 0}), 0u);
    EXPECT_EQ(Num(1), 0x01020304);
    ASSERT_EQ(Do("poke", {1, 0, 0x01020304, INTEGER, 1}), 0u);
    EXPECT_EQ(Dump(1, 4), (std::vector<int>{4, 3, 2, 1}));
    ASSERT_EQ(Do("peek", {1, 0, INTEGER, 1}), 0u);
    EXPECT_EQ(Num(1), 0x01020304);
    ASSERT_EQ(Do("poke", {1, 4, -1, SHORT}), 0u);
    ASSERT_EQ(Do("peek", {1, 4, SHORT}), 0u);
    EXPECT_EQ(Num(1), 65535);  // integer types read unsigned
    // The value is 2^32 + 299. Simple wrapping would leave 43 in the byte, but the result is 255.
    ASSERT_EQ(Do("poke", {1, 6, 4294967295.0 + 300, BYTE}), 0u);
    EXPECT_EQ(Dump(1, 7)[6], 255);
    ASSERT_EQ(Do("poke", {1, 8, 1.5, FLOAT, 1}), 0u);
    ASSERT_EQ(Do("peek", {1, 8, FLOAT, 1}), 0u);
    EXPECT_EQ(Num(1), 1.5);
    // 0.1 has no exact float form, so reading back an equal value shows that the full double was
    // stored.
    ASSERT_EQ(Do("poke", {1, 8, 0.1, DOUBLE}), 0u);
    EXPECT_EQ(Dump(1, 9)[8], 0x3F);  // big-endian: the sign and exponent first
    ASSERT_EQ(Do("peek", {1, 8, DOUBLE}), 0u);
    EXPECT_EQ(Num(1), 0.1);

    // STRING with length 0 reads the printable run, stopping at the block end.
    std::memcpy(Bytes(1), "Hi \t\xe9\x01zz", 8);
    // The run ends before the byte 0x01; the tab and 0xE9 count as printable.
    ASSERT_EQ(Do("peek", {1, 0, STRING}), 0u);
    EXPECT_EQ(Str(1), "Hi \t\xe9");
    // With no byte to stop at, the read from 12 must end at the block's size of 16.
    std::memset(Bytes(1), 'A', 16);
    ASSERT_EQ(Do("peek", {1, 12, STRING}), 0u);
    EXPECT_EQ(Str(1), "AAAA");
    // A given length is taken literally, so the zero byte stays in the result. The expected string
    // needs its length too, or it would end after the first A.
    Bytes(1)[1] = 0;
    ASSERT_EQ(Do("peek", {1, 0, STRING, 3}), 0u);
    EXPECT_EQ(Str(1), std::string("A\0A", 3));
}

TEST_F(MemBlockTest, FillAndCopy) {
    ASSERT_EQ(Do("allocmem", {1, 8}), 0u);
    // 258 is 0x0102, written as 1 and then 2, the same byte order as poke uses by default.
    ASSERT_EQ(Do("fillmem", {1, 258, 4, 0, SHORT}), 0u);
    EXPECT_EQ(Dump(1, 4), (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(Do("fillmem", {1, 258, 3, 0, SHORT}), ERR_WRONGUSAGE);
    // Offset 1 is not a multiple of the two-byte unit.
    EXPECT_EQ(Do("fillmem", {1, 258, 2, 1, SHORT}), ERR_WRONGUSAGE);
    ASSERT_EQ(Do("fillmem", {1, 0x01020304, 8, 0, INTEGER}), 0u);
    EXPECT_EQ(Dump(1, 8), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(Do("fillmem", {1, 1, 4, 2, INTEGER}), ERR_WRONGUSAGE);
    // Only the low byte of 0x1FF is used, so bytes 5 to 7 become 255.
    ASSERT_EQ(Do("fillmem", {1, 0x1FF, 3, 5}), 0u);
    EXPECT_EQ(Dump(1, 8), (std::vector<int>{1, 2, 3, 4, 1, 255, 255, 255}));
    EXPECT_EQ(Do("fillmem", {1, 0, 4, 5}), ERR_MEMRANGE);
    EXPECT_EQ(Do("fillmem", {1, 0, 2, 2147483647}), ERR_MEMRANGE);
    EXPECT_EQ(Do("fillmem", {1, 0, 2147483647, 1}), ERR_MEMRANGE);
    EXPECT_EQ(Do("fillmem", {1, 0, 0, -1}), 0u);  // nothing to do: no check
    EXPECT_EQ(Do("fillmem", {1, 0, 1, -1}), ERR_MEMRANGE);
    EXPECT_EQ(Do("fillmem", {1, 0, 1, 0, FLOAT}), ERR_WRONGUSAGE);

    ASSERT_EQ(Do("allocmem", {2, 8}), 0u);
    // The order is source, destination, length, source offset, destination offset: bytes 4 to 7 of
    // block 1 go to bytes 2 to 5 of block 2.
    ASSERT_EQ(Do("copymem", {1, 2, 4, 4, 2}), 0u);
    EXPECT_EQ(Dump(2, 8), (std::vector<int>{0, 0, 1, 255, 255, 255, 0, 0}));
    EXPECT_EQ(Do("copymem", {1, 1, 2, 0, 4}), ERR_WRONGUSAGE);
    EXPECT_EQ(Do("copymem", {1, 2, 5, 4, 0}), ERR_MEMRANGE);
    EXPECT_EQ(Do("copymem", {1, 2, 2, 0, 2147483647}), ERR_MEMRANGE);
    EXPECT_EQ(Do("copymem", {1, 2, 2, -1, 0}), ERR_MEMRANGE);
    EXPECT_EQ(Do("copymem", {1, 9, 2}), ERR_FINDMEMBLK);
    // Length 0 succeeds before the negative offsets are looked at, as with fillmem.
    EXPECT_EQ(Do("copymem", {1, 2, 0, -5, -5}), 0u);

    // Two blocks over the same bytes copy as through a temporary buffer.
    ASSERT_EQ(Call("getmempointer", [&] { vm::PushNumber(L, 1); }), 0u);
    void* p = vm::GetUserdataAt(L, 1);
    ASSERT_EQ(Call("allocmemfrompointer", [&] { vm::PushNumber(L, 3); vm::PushPointer(L, p); vm::PushNumber(L, 8); }),
              0u);
    // Block 3 lies over block 1, yet its number differs, so the copy is accepted. A plain forward
    // byte loop would read bytes it had already overwritten and repeat 1 2 to the end.
    ASSERT_EQ(Do("copymem", {1, 3, 6, 0, 2}), 0u);
    EXPECT_EQ(Dump(1, 8), (std::vector<int>{1, 2, 1, 2, 3, 4, 1, 255}));
    // Freeing the borrowed block leaves the bytes alone.
    ASSERT_EQ(Do("freemem", {3}), 0u);
    EXPECT_EQ(Dump(1, 2), (std::vector<int>{1, 2}));
    // The offset must name a byte of the block: 8 is already one past the last. The error is wrong
    // usage here, not a range error.
    EXPECT_EQ(Do("getmempointer", {1, 8}), ERR_WRONGUSAGE);
    EXPECT_EQ(Do("getmempointer", {1, -1}), ERR_WRONGUSAGE);
    ASSERT_EQ(Do("getmempointer", {1, 7}), 0u);
    EXPECT_EQ(static_cast<uint8_t*>(vm::GetUserdataAt(L, 1)), Bytes(1) + 7);
}

TEST(MemoryAccess, FillUnitsAtEveryLengthAndAlignment) {
    for (int32_t type : {kMemShort, kMemInteger}) {
        const size_t width = type == kMemShort ? 2 : 4;
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t length = 0; length <= 64; length += width) {
                // The furthest write ends at 15 + 64 = 79, so at least 17 bytes of 0xEE remain
                // behind it to reveal a write past the end.
                std::vector<uint8_t> block(96, 0xEE);
                FillMemUnits(block.data() + offset, length, type, 0x01020304);
                for (size_t k = 0; k < block.size(); ++k) {
                    const bool inside = k >= offset && k < offset + length;
                    // Shorts use the low half, 0x0304, giving 3 and 4, and integers give 1 to 4.
                    // The pattern counts from the start of the fill, not from an aligned address.
                    const int want = !inside ? 0xEE : type == kMemShort ? 3 + int((k - offset) % 2)
                                                                        : 1 + int((k - offset) % 4);
                    ASSERT_EQ(block[k], want) << type << " " << offset << " " << length << " " << k;
                }
            }
        }
    }
}

TEST_F(MemBlockTest, TablesInBothDirections) {
    ASSERT_EQ(Do("allocmem", {1, 6}), 0u);
    // Table transfers put the least significant byte first by default, the opposite of poke;
    // endianswitch turns that round.
    ASSERT_EQ(Call("tabletomem", [&] { PushList({V(1), V(2), V(3)}); vm::PushNumber(L, 1); vm::PushNumber(L, SHORT); }),
              0u);
    EXPECT_EQ(Dump(1, 6), (std::vector<int>{1, 0, 2, 0, 3, 0}));
    ASSERT_EQ(Call("tabletomem", [&] {
                  PushList({V(1), V(2), V(3)});
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, SHORT);
                  vm::NewTable(L);
                  vm::PushNumber(L, 1);
                  SetField(-2, "endianswitch");
              }),
              0u);
    EXPECT_EQ(Dump(1, 6), (std::vector<int>{0, 1, 0, 2, 0, 3}));

    ASSERT_EQ(Do("allocmem", {2, 10}), 0u);
    // Three integers need 12 bytes and the block has 10, so the third one fails.
    EXPECT_EQ(Call("tabletomem", [&] { PushList({V(-1), S("x"), V(3)}); vm::PushNumber(L, 2); vm::PushNumber(L, INTEGER); }),
              uint32_t(ERR_MEMRANGE));
    EXPECT_EQ(Dump(2, 8), (std::vector<int>{255, 255, 255, 255, 0, 0, 0, 0}));  // two written; a string counts as 0
    EXPECT_EQ(Call("tabletomem", [&] { PushList({V(1)}); vm::PushNumber(L, 2); vm::PushNumber(L, STRING); }),
              uint32_t(ERR_WRONGUSAGE));
    auto tableWithOffset = [&](double offset) {
        return Call("tabletomem", [&] {
            PushList({V(1)});
            vm::PushNumber(L, 2);
            vm::PushNumber(L, BYTE);
            vm::NewTable(L);
            vm::PushNumber(L, offset);
            SetField(-2, "offset");
        });
    };
    // For this option a negative offset is wrong usage, while one beyond the end is a range error.
    // The last byte, 9, still takes a value.
    EXPECT_EQ(tableWithOffset(11), ERR_MEMRANGE);
    EXPECT_EQ(tableWithOffset(-1), ERR_WRONGUSAGE);
    EXPECT_EQ(tableWithOffset(2147483647), ERR_MEMRANGE);
    EXPECT_EQ(tableWithOffset(9), 0u);

    // An error comes back as the single value -1000 - err, so that expected values and expected
    // errors can be compared in the same way.
    auto toTable = [&](int id, double type, std::vector<std::pair<const char*, double>> options) {
        const uint32_t err = Call("memtotable", [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, type);
            if (!options.empty()) {
                vm::NewTable(L);
                for (auto& [k, v] : options) {
                    vm::PushNumber(L, v);
                    SetField(-2, k);
                }
            }
        });
        if (err) return std::vector<double>{-1000.0 - err};
        std::vector<double> out;
        // The result table starts at index 0 and is read up to the first nil.
        for (int i = 0;; ++i) {
            vm::RawGetIndex(L, 1, i);
            if (vm::GetValueType(L, -1) == vm::TYPE_NIL) break;
            out.push_back(Num(-1));
            // Drops the value just read, so that the stack does not grow with each item.
            vm::SetStackTop(L, -2);
        }
        return out;
    };
    // Block 1 holds 0 1 0 2 0 3.
    EXPECT_EQ(toTable(1, SHORT, {}), (std::vector<double>{256, 512, 768}));
    EXPECT_EQ(toTable(1, SHORT, {{"endianswitch", 1}}), (std::vector<double>{1, 2, 3}));
    // Without items the count comes from the whole size, 3 shorts, and 2 + 6 bytes runs past the 6
    // available. Giving items is needed with an offset like this.
    EXPECT_EQ(toTable(1, SHORT, {{"offset", 2}}), (std::vector<double>{-1000.0 - double(ERR_MEMRANGE)}));
    EXPECT_EQ(toTable(1, SHORT, {{"offset", 2}, {"items", 2}}), (std::vector<double>{512, 768}));
    EXPECT_EQ(toTable(1, DOUBLE, {}), (std::vector<double>{-1000.0 - double(ERR_WRONGUSAGE)}));
    // A negative count is not an error and gives an empty table.
    EXPECT_EQ(toTable(1, BYTE, {{"items", -3}}), (std::vector<double>{}));
    EXPECT_EQ(toTable(1, BYTE, {{"items", 2147483647}}), (std::vector<double>{-1000.0 - double(ERR_MEMRANGE)}));
    EXPECT_EQ(toTable(1, BYTE, {{"offset", 2147483647}, {"items", 2147483647}}),
              (std::vector<double>{-1000.0 - double(ERR_MEMRANGE)}));
    std::memset(Bytes(1), 255, 6);
    EXPECT_EQ(toTable(1, BYTE, {{"items", 1}}), (std::vector<double>{255}));
    EXPECT_EQ(toTable(1, BYTE, {{"items", 1}, {"signed", 1}}), (std::vector<double>{-1}));
    EXPECT_EQ(toTable(1, INTEGER, {{"items", 1}}), (std::vector<double>{4294967295.0}));
    EXPECT_EQ(toTable(1, INTEGER, {{"items", 1}, {"signed", 1}}), (std::vector<double>{-1}));
    // Four bytes of 255 form a NaN, which is unequal even to itself. Had the calls failed, both
    // would give the same error value and the test would catch it.
    EXPECT_EQ(toTable(1, FLOAT, {{"items", 1}})[0] != toTable(1, FLOAT, {{"items", 1}})[0], true);  // a NaN
}

TEST_F(MemBlockTest, DumpLines) {
    ASSERT_EQ(Do("allocmem", {1, 20}), 0u);
    std::memcpy(Bytes(1), "ABCDEFGHIJKLMNOPQR\x01 ", 20);
    console.clear();
    ASSERT_EQ(Do("dumpmem", {1}), 0u);
    // Each missing byte of a short line is padded with three spaces so that the text column stays
    // in place: 12 missing bytes make 36 spaces. The byte 0x01 appears as a dot.
    EXPECT_EQ(console,
              "00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABCDEFGHIJKLMNOP\n"
              "00000010: 51 52 01 20 " + std::string(36, ' ') + "QR. \n");
    console.clear();
    // Length comes before offset, and the address printed is the offset in the block, 17 or 0x11,
    // not the start of a 16-byte row.
    ASSERT_EQ(Do("dumpmem", {1, 2, 17}), 0u);
    EXPECT_EQ(console, "00000011: 52 01 " + std::string(42, ' ') + "R.\n");
    EXPECT_EQ(Do("dumpmem", {1, 4, 17}), ERR_MEMRANGE);
    EXPECT_EQ(Do("dumpmem", {1, 0, 1}), ERR_MEMRANGE);  // the whole size from offset 1
    EXPECT_EQ(Do("dumpmem", {1, 1, -1}), ERR_WRONGUSAGE);
    // 0xFF is printed as it is, while 0xA0 becomes a dot.
    EXPECT_EQ(MemDumpText(reinterpret_cast<const uint8_t*>("\xff\xa0"), 2, 0),
              "00000000: ff a0 " + std::string(42, ' ') + "\xff.\n");
}

TEST_F(MemBlockTest, OpenEndedBlocksAndFiles) {
    static uint8_t outside[32];
    // A static array keeps its bytes when the test is repeated in one process, so it is cleared by
    // hand.
    std::memset(outside, 0, sizeof outside);
    ASSERT_EQ(Call("allocmemfrompointer", [&] { vm::PushNumber(L, 4); vm::PushPointer(L, outside); vm::PushNumber(L, 0); }),
              0u);
    // No range is checked against an open-ended block.
    ASSERT_EQ(Do("poke", {4, 20, 0x41424300}), 0u);
    EXPECT_EQ(outside[21], 0x42);
    ASSERT_EQ(Do("peek", {4, 20, STRING}), 0u);
    EXPECT_EQ(Str(1), "ABC");
    // A dump without a length needs the block's size, and an open-ended block has none to give.
    EXPECT_EQ(Do("dumpmem", {4}), ERR_WRONGUSAGE);
    EXPECT_EQ(Do("memtotable", {4, BYTE}), ERR_WRONGUSAGE);
    ASSERT_EQ(Do("freemem", {4}), 0u);
    EXPECT_EQ(outside[22], 0x43);
    EXPECT_EQ(Call("allocmemfrompointer", [&] { vm::PushNumber(L, 4); vm::PushNumber(L, 5); vm::PushNumber(L, 0); }),
              uint32_t(ERR_UDEXPECTED));

    // Without the dos library's file objects every file is unknown.
    ASSERT_EQ(Do("allocmem", {1, 8}), 0u);
    EXPECT_EQ(Do("readmem", {3, 1, 4}), ERR_FINDFILE);
    EXPECT_EQ(Do("writemem", {3, 1, 4}), ERR_FINDFILE);
    // File 3 and block 9 are both unknown; the error shows that the block is looked up first.
    EXPECT_EQ(Do("writemem", {3, 9, 4}), ERR_FINDMEMBLK);
    // Length 0 returns before the file is looked up.
    EXPECT_EQ(Do("readmem", {3, 1, 0}), 0u);
    // The negative offset is reported although file 3 does not exist, so it is checked before the
    // file lookup.
    EXPECT_EQ(Do("readmem", {3, 1, 4, -1}), ERR_WRONGUSAGE);
}

// An open file of the dos library, as OpenFile leaves it.
stdlib::dos::FileObject* AddFile(int id, const std::string& path, uint32_t access) {
    platform::FileHandle* fh = platform::FileOpen(path.c_str(), access, nullptr);
    if (!fh) return nullptr;
    auto* f = new stdlib::dos::FileObject;
    kernel::SetObjectIdentity(&f->header, kernel::OBJ_FILE, id);
    // The access mode is kept in the object as well as used for opening; the tests rely on it for
    // the read-only and write-only errors.
    f->access = access;
    f->stream = fh;
    stdlib::dos::AddFileObject(f);
    return f;
}

void FreeFile(stdlib::dos::FileObject* f) {
    // AddFile attaches no object data, so the callback has nothing to do.
    stdlib::dos::FreeFileObject(f, [](kernel::ObjectDataItem*) {});
}

TEST_F(MemBlockTest, ReadAndWriteThroughFileStreams) {
    tb::test::TempDir dir;
    const std::string path = dir.file("block.bin");
    ASSERT_EQ(Do("allocmem", {1, 8}), 0u);
    std::memcpy(Bytes(1), "ABCDEFGH", 8);
    stdlib::dos::FileObject* out = AddFile(1, path, stdlib::dos::kAccessWrite);
    ASSERT_NE(out, nullptr);
    // Length 4 from offset 2 puts CDEF into the file.
    EXPECT_EQ(Do("writemem", {1, 1, 4, 2}), 0u);
    EXPECT_EQ(Do("writemem", {1, 1, 4, 5}), ERR_MEMRANGE);
    EXPECT_EQ(Do("readmem", {1, 1, 4}), ERR_WRITEONLY);
    // Released before the same path is opened for reading, so that the written bytes are there to
    // be read.
    FreeFile(out);
    stdlib::dos::FileObject* in = AddFile(2, path, stdlib::dos::kAccessRead);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(Do("writemem", {2, 1, 4}), ERR_READONLY);
    // Reads CDE into bytes 5 to 7 and leaves only F in the file for the next read.
    EXPECT_EQ(Do("readmem", {2, 1, 3, 5}), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes(1)), 8), "ABCDECDE");
    EXPECT_EQ(Do("readmem", {2, 1, 2}), ERR_READ);  // one byte left in the file
    FreeFile(in);
    EXPECT_EQ(Do("readmem", {2, 1, 2}), ERR_FINDFILE);
}

}  // namespace
}  // namespace tb::stdlib::test
