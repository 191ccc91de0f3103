// CRC-32, MD5 and Base64 against known vectors and against Python's zlib,
// hashlib and base64 modules on seeded random data.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/error_codes.h"
#include "stdlib/dos/checksums.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

TEST(Checksums, KnownVectors) {
    EXPECT_EQ(Crc32("", 0), 0u);
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(MD5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    // A million bytes fill exactly 15625 MD5 blocks of 64, so the padding has to go into an extra
    // block of its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(MD5Hex(million.data(), million.size()), "7707d6ae4e027c70eea2a935c2296f21");
    // Zero bytes inside are data like any other.
    EXPECT_NE(Crc32("a\0b", 3), Crc32("a", 1));
}

TEST(Checksums, PiecewiseEqualsWhole) {
    std::mt19937 rng(7);
    std::string data(100000, '\0');
    for (char& c : data) c = char(rng());
    // The splits sit around the 64-byte MD5 block. With 65, the first append leaves one byte
    // pending, which the second must join with its own first 63 bytes; with 0, the first piece is
    // empty.
    for (size_t split : {0, 1, 7, 55, 56, 63, 64, 65, 4097}) {
        // The running CRC starts at 0 and travels in the form Crc32 returns, so one result feeds
        // the next call with no closing step.
        uint32_t crc = Crc32Update(0, data.data(), split);
        crc = Crc32Update(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(crc, Crc32(data.data(), data.size())) << split;
        MD5State s;
        MD5Init(&s);
        MD5Append(&s, data.data(), split);
        MD5Append(&s, data.data() + split, data.size() - split);
        uint8_t d[16];
        MD5Finish(&s, d);
        EXPECT_EQ(DigestHex(d), MD5Hex(data.data(), data.size())) << split;
    }
}

// The folding path for long inputs agrees with the table at every length
// and alignment around its block edges.
TEST(Checksums, FastCrcEqualsTable) {
    std::mt19937 rng(3);
    std::string data(5000, '\0');
    for (char& c : data) c = char(rng());
    // ASSERT stops at the first mismatch, where EXPECT could report hundreds of lengths.
    for (size_t offset : {0, 1, 3, 8, 15})
        for (size_t n = 0; n + offset <= 400; ++n)
            ASSERT_EQ(Crc32(data.data() + offset, n), Crc32UpdateTable(0, data.data() + offset, n)) << offset << " " << n;
    // The loop above starts from 0; a nonzero start shows that a carried CRC also enters the long
    // path correctly.
    for (size_t n : {1000, 4096, 4097, 4999})
        EXPECT_EQ(Crc32Update(0x12345678, data.data(), n), Crc32UpdateTable(0x12345678, data.data(), n)) << n;
}

// Every length around the padding edges, compared with Python.
TEST(Checksums, AgainstPython) {
    test::TempDir dir;
    std::mt19937 rng(42);
    std::string script = "import zlib, hashlib, base64, sys\n";
    std::string expected;
    // Lengths 1, 2 and 3 end in two, one and no Base64 padding characters. MD5 padding needs 9
    // bytes, so 55 still fits one block and 56 spills into a second.
    for (size_t n : {1, 2, 3, 55, 56, 57, 63, 64, 65, 127, 128, 1000, 65537}) {
        std::string data(n, '\0');
        for (char& c : data) c = char(rng());
        const std::string name = dir.file("d" + std::to_string(n));
        test::WriteFile(name, data);
        // The path is pasted between single quotes in Python source, so it must hold no quote or
        // backslash.
        script += "d = open('" + name + "', 'rb').read()\n"
                  "print(zlib.crc32(d), hashlib.md5(d).hexdigest(), base64.b64encode(d).decode())\n";
        // Matches print(): fields parted by one space, a line feed at the end. The false keeps
        // Base64 on one line, as b64encode does.
        expected += std::to_string(Crc32(data.data(), data.size())) + " " + MD5Hex(data.data(), data.size()) + " " +
                    Base64Encode(data.data(), data.size(), false) + "\n";
    }
    const test::RunResult r = test::RunProgram({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST(Base64, EncodeVectorsAndRoundTrip) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in, strlen(c.in), false), c.out);
        std::string back;
        EXPECT_EQ(Base64Decode(c.out, &back), 0u);
        EXPECT_EQ(back, c.in);
    }
    // 256 bytes are 85 groups and one byte over, so this covers padding as well as the line breaks
    // of the file form, which the decoder must skip.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    std::string back;
    EXPECT_EQ(Base64Decode(Base64Encode(all.data(), all.size(), true), &back), 0u);
    EXPECT_EQ(back, all);
}

TEST(Base64, FileFormBreaksLinesAfter72) {
    const std::string bytes75(75, 'x');  // 100 characters
    // 75 bytes make 25 groups of 4 characters; the one extra character is the line feed at index
    // 72, with none after the last 28.
    const std::string text = Base64Encode(bytes75.data(), bytes75.size(), true);
    ASSERT_EQ(text.size(), 101u);
    EXPECT_EQ(text[72], '\n');
    EXPECT_EQ(text.find('\n', 73), std::string::npos);
    // A break is written only when more text follows, so a full last line gets none.
    const std::string bytes54(54, 'y');  // exactly 72 characters
    EXPECT_EQ(Base64Encode(bytes54.data(), bytes54.size(), true).find('\n'), std::string::npos);
}

TEST(Base64, DecodeRules) {
    std::string out;
    EXPECT_EQ(Base64Decode(" Zm\n9v\tYm FyZg==\n", &out), 0u);
    EXPECT_EQ(out, "foobarf");
    EXPECT_EQ(Base64Decode("Zg==Zm8=", &out), 0u);  // ends after the padded group
    EXPECT_EQ(out, "f");
    EXPECT_EQ(Base64Decode("Zm9", &out), ERR_BADBASE64);  // ends inside a group
    // The lone Z opens a second group that never fills, yet the finished first group stays in the
    // output.
    EXPECT_EQ(Base64Decode("Zm9vZ", &out), ERR_BADBASE64);
    EXPECT_EQ(out, "foo");  // the complete groups before the fault
    EXPECT_EQ(Base64Decode("Zm9v*m9v", &out), ERR_BADBASE64);
    EXPECT_EQ(out, "foo");
    // Four padding characters pass as a padded group and give one zero byte, not an error.
    EXPECT_EQ(Base64Decode("====", &out), 0u);
    EXPECT_EQ(out, std::string(1, '\0'));
}

}  // namespace
}  // namespace tb::stdlib::dos
