// The file requests of the dos engine without a script: opening and
// replacing file objects, access checks, binary values in both byte
// orders, text, positions and whole-file checksums.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/dos/file_requests.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

// Exercises the file requests directly, giving each test a fresh runtime state and a temporary
// directory. Objects are opened under fixed numbers and then addressed by an ObjectID holding that
// number, so writes, reads, seeks and closes all meet in the same engine-wide table of open files.
// The first test writes a file, closes it, checks the raw bytes and reads them back through a
// second number. The second covers rejected opens, replacing an open number, and checksums taken
// by path.
class FileRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closing first drops whatever state an earlier test in the same process may have left, so
        // initialisation starts from nothing.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
    }
    void TearDown() override {
        // File objects go before the runtime state; a number left open here would otherwise still
        // be in use when the next test begins.
        CloseAllDosObjects(nullptr);
        kernel::CloseRuntimeState();
    }
    // Opens under a caller-chosen number and drops the returned object pointer, because the tests
    // reach the file through its number. With no callback passed, it suits numbers that carry no
    // attached data.
    ErrorCode Open(int32_t id, const std::string& name, uint32_t mode) {
        FileObject* f = nullptr;
        return OpenFile({.automatic = false, .id = id, .name = name, .mode = mode, .hasAdapter = false, .adapter = {}}, nullptr, &f);
    }
    test::TempDir dir;
};

TEST_F(FileRequestsTest, ValuesAndTextGoOutAndComeBack) {
    const std::string path = dir.file("values.bin");
    ASSERT_EQ(Open(1, path, MODE_WRITE), 0u);
    const kernel::ObjectID id{1, nullptr};
    // Only the low eight bits are stored: 0x1FF goes out as 0xFF and reads back as 255, not -1.
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kByte, .integer = 0x1FF}), 0u);
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kShort, .integer = 0x1234}), 0u);
    // The same number in both byte orders: 12 34 without the flag, so big endian is the default,
    // then 34 12 with it.
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kShort, .littleEndian = true, .integer = 0x1234}), 0u);
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kInt, .integer = -2}), 0u);
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kFloat, .real = 1.5}), 0u);
    ASSERT_EQ(WriteFileValue({.id = id, .kind = BinaryValue::kDouble, .littleEndian = true, .real = -0.25}), 0u);
    // A line ends at a zero byte of its text; a string takes its first bytes.
    ASSERT_EQ(WriteFileText({.id = id, .text = std::string_view("ab\0cd", 5), .line = true}), 0u);
    // Asking for 4 bytes of a 3-byte text fails, as does a negative length. Neither writes
    // anything, which the check of the file's last five bytes proves.
    EXPECT_EQ(WriteFileText({.id = id, .text = "xyz", .length = 4}), ERR_STRTOOSHORT);
    EXPECT_EQ(WriteFileText({.id = id, .text = "xyz", .length = -1}), ERR_WRONGUSAGE);
    ASSERT_EQ(WriteFileText({.id = id, .text = "xyz", .length = 2}), 0u);
    double v = 0;
    EXPECT_EQ(ReadFileValue({.id = id, .kind = BinaryValue::kByte}, &v), ERR_WRITEONLY);
    ASSERT_EQ(CloseFile(id, nullptr), 0u);
    // The first close removed the number, so a second one finds no file.
    EXPECT_EQ(CloseFile(id, nullptr), ERR_FINDFILE);

    const std::string bytes = test::ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 5), std::string("\xFF\x12\x34\x34\x12", 5));
    // The line contributes "ab" and a newline, without the "cd" after its zero byte, and the
    // string only its first 2 bytes.
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "ab\nxy");

    ASSERT_EQ(Open(2, path, MODE_READ), 0u);
    const kernel::ObjectID in{2, nullptr};
    EXPECT_EQ(WriteFileValue({.id = in, .kind = BinaryValue::kByte}), ERR_READONLY);
    struct Want {
        BinaryValue kind;
        bool littleEndian;
        double value;
    };
    // Reads must follow the order, kinds and byte orders of the writes, since each one starts
    // where the last stopped. 1.5 and -0.25 are exact in binary, so comparing with equality is
    // sound.
    for (const Want& w : {Want{BinaryValue::kByte, false, 255}, Want{BinaryValue::kShort, false, 0x1234},
                          Want{BinaryValue::kShort, true, 0x1234}, Want{BinaryValue::kInt, false, -2},
                          Want{BinaryValue::kFloat, false, 1.5}, Want{BinaryValue::kDouble, true, -0.25}}) {
        ASSERT_EQ(ReadFileValue({.id = in, .kind = w.kind, .littleEndian = w.littleEndian}, &v), 0u);
        EXPECT_EQ(v, w.value);
    }
    std::string line;
    ASSERT_EQ(ReadFileLine(in, &line), 0u);
    EXPECT_EQ(line, "ab");
    // The refused length leaves the position alone: the next read still gets "xy".
    EXPECT_EQ(ReadFileString(in, -1, &line), ERR_WRONGUSAGE);
    ASSERT_EQ(ReadFileString(in, 2, &line), 0u);
    EXPECT_EQ(line, "xy");
    bool end = false;
    ASSERT_EQ(FileAtEnd(in, &end), 0u);
    EXPECT_TRUE(end);
    // -1 from the start is the end; positions saturate.
    ASSERT_EQ(SeekFile({.id = in, .position = 1}), 0u);
    double position = 0;
    ASSERT_EQ(FilePosition(in, &position), 0u);
    EXPECT_EQ(position, 1);
    ASSERT_EQ(SeekFile({.id = in, .position = -1}), 0u);
    ASSERT_EQ(FilePosition(in, &position), 0u);
    double length = 0;
    ASSERT_EQ(FileLength(in, &length), 0u);
    EXPECT_EQ(position, length);
    EXPECT_EQ(SeekFile({.id = in, .position = -1e30, .mode = platform::kSeekCurrent}), ERR_SEEKFILE);
    FileAttributesResult a;
    ASSERT_EQ(GetFileObjectAttributes(in, &a), 0u);
    EXPECT_EQ(a.fields.size, uint64_t(length));
}

TEST_F(FileRequestsTest, OpeningChecksModeAndNameAndReplacesTheNumber) {
    const std::string path = dir.file("a.txt");
    test::WriteFile(path, "123456789");
    EXPECT_EQ(Open(1, path, 77), ERR_WRONGUSAGE);
    EXPECT_EQ(Open(1, "", MODE_READ), ERR_WRONGUSAGE);
    EXPECT_EQ(Open(1, dir.file("missing"), MODE_READ), ERR_READFILE);
    ASSERT_EQ(Open(1, path, MODE_READ), 0u);
    std::vector<kernel::ObjectDataItem*> freed;
    // A made-up address that serves only as a recognisable value; the test compares it and never
    // dereferences it.
    auto* data = reinterpret_cast<kernel::ObjectDataItem*>(0x20);
    FileObject* f = nullptr;
    ASSERT_EQ(FindFileFor({1, nullptr}, FileAccess::kAny, &f), 0u);
    f->header.data = data;
    FileObject* again = nullptr;
    // Opening number 1 again replaces the open file, and the data item attached to the old object
    // is handed to the callback exactly once.
    ASSERT_EQ(OpenFile({.automatic = false, .id = 1, .name = path, .mode = MODE_READWRITE, .hasAdapter = false, .adapter = {}},
                       [&](kernel::ObjectDataItem* d) { freed.push_back(d); }, &again),
              0u);
    EXPECT_EQ(freed, std::vector<kernel::ObjectDataItem*>{data});
    // Write access shows that the new mode took effect. The lookup also refreshes f, which until
    // now pointed to the replaced object.
    EXPECT_EQ(FindFileFor({1, nullptr}, FileAccess::kWrite, &f), 0u);
    EXPECT_EQ(f, again);

    uint32_t crc = 0;
    ASSERT_EQ(FileCrc32(path, &crc), 0u);
    // 0xCBF43926 is the well-known CRC-32 check value for the nine digits "123456789".
    EXPECT_EQ(crc, 0xCBF43926u);
    std::string md5;
    ASSERT_EQ(FileMD5(path, &md5), 0u);
    // Hashing by path must agree with hashing the same nine bytes in memory.
    EXPECT_EQ(md5, MD5Hex("123456789", 9));
    EXPECT_EQ(FileCrc32("", &crc), ERR_WRONGUSAGE);
    EXPECT_EQ(FileMD5(dir.file("missing"), &md5), ERR_READFILE);
    EXPECT_EQ(SetIOMode(2), ERR_WRONGUSAGE);
    LinePieceReader* reader = nullptr;
    EXPECT_EQ(OpenFileLines(dir.file("missing").c_str(), &reader), ERR_READFILE);
}

}  // namespace
}  // namespace tb::stdlib::dos
