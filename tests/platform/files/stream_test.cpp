/*
 * Exercises the file and directory layer: typed reads and writes, seeking, chunk names that open a
 * window into another file, adapters that serve names not found on disk, loader strings, and
 * whole-file helpers. Most tests write known bytes into a temporary directory, open them through
 * FileOpen or DirOpen, and compare values, positions and error codes. Adapter tests create a
 * FakeAdapter, change its record between opens, and look at what it was offered. Handles must be
 * closed before the adapter that serves them goes away, which declaring them after it ensures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "fake_adapter.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/error_arg.h"
#include "kernel/files/linked_files.h"
#include "platform/files/stream.h"
#include "support/test_support.h"

using namespace tb::kernel;
using namespace tb::platform;
using tb::test::FakeAdapter;
using tb::test::ReadFile;
using tb::test::TempDir;
using tb::test::WriteFile;

namespace {

// Lets unique_ptr close handles through FileClose. unique_ptr skips the deleter for null, so a
// failed FileOpen can be stored as well.
struct HandleCloser {
    void operator()(FileHandle* f) const { FileClose(f); }
};
using HandlePtr = std::unique_ptr<FileHandle, HandleCloser>;

// Takes int so that values above 127 need no cast at the call, and keeps zero bytes, which a plain
// C string would cut off.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// The month counts from 0 as in struct tm, so LocalTime(2002, 9, 4) is 4 October 2002, at local
// midnight. An isdst of -1 lets mktime work out whether summer time applies on that day.
int64_t LocalTime(int year, int month, int day) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
}

}  // namespace

TEST(StreamReaders, EndianReadersOnKnownBytes) {
    TempDir dir;
    std::string path = dir.file("known.bin");
    // 17 bytes, taken in order as 4, 2, 2, 4, 2 and 2, which leaves the final 0xAB alone. The pair
    // FF FE is read both signed and unsigned, and 01 80 in little-endian order is 0x8001, or
    // -32767.
    WriteFile(path, Bytes({0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0xFF, 0xFE,
                           0x12, 0x34, 0x56, 0x78, 0xFE, 0xFF, 0x01, 0x80, 0xAB}));
    HandlePtr f(FileOpen(path.c_str(), kFileRead, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(FileReadLongBE(f.get()), 0x12345678u);
    EXPECT_EQ(FileReadWordBE(f.get()), -2);
    EXPECT_EQ(FileReadUWordBE(f.get()), 65534);
    EXPECT_EQ(FileReadLongLE(f.get()), 0x78563412u);
    EXPECT_EQ(FileReadWordLE(f.get()), -2);
    EXPECT_EQ(FileReadWordLE(f.get()), -32767);
    // One byte left: the missing byte reads as -1 and fills the low bits.
    EXPECT_EQ(FileReadUWordBE(f.get()), 0xFFFF);
    // With nothing left, four bytes of -1 give the same value as four real 0xFF bytes, so the
    // result alone cannot tell the end of the file from data.
    EXPECT_EQ(FileReadLongBE(f.get()), 0xFFFFFFFFu);
    EXPECT_EQ(FileGetC(f.get()), -1);
}

TEST(StreamReaders, WritersProduceTheFourLayouts) {
    TempDir dir;
    std::string path = dir.file("w.bin");
    {
        // The inner scope closes the handle before the file is read back, so buffered output has
        // reached it.
        HandlePtr f(FileOpen(path.c_str(), kFileWrite, nullptr));
        ASSERT_TRUE(f);
        FileWriteWordLE(f.get(), 0x1234);
        FileWriteWordBE(f.get(), 0xABCD);
        FileWriteLongLE(f.get(), 0x01020304);
        FileWriteLongBE(f.get(), 0xA1B2C3D4);
        // Writes the characters without a terminating zero: the expected bytes go straight from
        // 'k' to 0x7F.
        FileWriteString(f.get(), "ok");
        EXPECT_EQ(FilePutC(f.get(), 0x17F), 1);  // only the low byte
    }
    EXPECT_EQ(ReadFile(path), Bytes({0x34, 0x12, 0xAB, 0xCD, 4, 3, 2, 1, 0xA1, 0xB2, 0xC3, 0xD4,
                                     'o', 'k', 0x7F}));
}

TEST(Stream, ReadWriteFileReportsEndOfFileCorrectly) {
    TempDir dir;
    std::string path = dir.file("rw.bin");
    WriteFile(path, "abc");
    HandlePtr f(FileOpen(path.c_str(), kFileReadWrite, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(FileEof(f.get()), 0);
    char buf[8];
    // Asking for more than the file holds returns the 3 bytes there are and sets the end-of-file
    // state.
    EXPECT_EQ(FileRead(f.get(), buf, 8), 3u);
    EXPECT_EQ(FileEof(f.get()), 1);
    EXPECT_EQ(FileGetSize(f.get()), 3u);
    // Seek returns the position before the move, here 3, and not the new one. It also clears the
    // end-of-file state.
    EXPECT_EQ(FileSeek(f.get(), 1, kSeekStart), 3);
    EXPECT_EQ(FileEof(f.get()), 0);
}

TEST(Stream, GetSizeKeepsThePosition) {
    TempDir dir;
    std::string path = dir.file("s.bin");
    WriteFile(path, std::string(1000, 'x'));
    HandlePtr f(FileOpen(path.c_str(), kFileRead, nullptr));
    FileSeek(f.get(), 123, kSeekStart);
    EXPECT_EQ(FileGetSize(f.get()), 1000u);
    // A move by zero is the way to ask for the position, since seek returns the old one.
    EXPECT_EQ(FileSeek(f.get(), 0, kSeekCurrent), 123);
    // Null means that the built-in back-end serves the handle.
    EXPECT_EQ(FileAdapterName(f.get()), nullptr);
}

TEST(Stream, ChunkNamesOpenAsWindows) {
    TempDir dir;
    std::string path = dir.file("applet.bin");
    WriteFile(path, "HEADERpayload-bytesTRAILER");
    // The window covers 13 bytes from byte 6, just behind "HEADER". Size, reads and end of file
    // all refer to the window, so a request for 64 bytes stops before "TRAILER".
    std::string name = MakeFileChunkName("data.txt", 0, 13, 6, path.c_str());
    HandlePtr f(FileOpen(name.c_str(), kFileRead | kFileTryAdapters, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(FileGetSize(f.get()), 13u);
    char buf[64];
    EXPECT_EQ(FileRead(f.get(), buf, sizeof buf), 13u);
    EXPECT_EQ(std::string(buf, 13), "payload-bytes");
    EXPECT_EQ(FileEof(f.get()), 1);
}

TEST(Stream, ForgedMemoryChunkNameIsRefused) {
    static const char secret[] = "never registered";
    // The name carries the address of real memory, but a well-formed name is not enough: the block
    // was not registered, so the open has to fail.
    std::string forged = MakeMemoryChunkName("x.bin", 0, 16, secret);
    EXPECT_EQ(FileOpen(forged.c_str(), kFileRead, nullptr), nullptr);
    FakeAdapter fake("chunky", "x.bin", "served");
    // Makes the adapter accept chunk names, so an empty offer list shows that the refusal comes
    // before adapters are asked.
    fake.record().chunkNames = 1;
    EXPECT_EQ(FileOpen(forged.c_str(), kFileRead | kFileTryAdapters, nullptr), nullptr);
    EXPECT_TRUE(fake.offered.empty());  // the address was never handed on
}

TEST(StreamAdapters, ListIsEmptyByDefault) {
    // When all tests share one process, this holds only if the fake adapters of other tests have
    // left the lists again.
    EXPECT_TRUE(FileAdapters().empty());
    EXPECT_TRUE(DirAdapters().empty());
}

TEST(StreamAdapters, AdaptersServeOnlyWhenAskedAndSelected) {
    TempDir dir;
    std::string onDisk = dir.file("disk.txt");
    WriteFile(onDisk, "disk");
    FakeAdapter fake("memfs", "virtual.txt", "from the adapter");

    // No such file was written to disk, so an open that succeeds must come from the adapter.
    HandlePtr viaAdapter(FileOpen("virtual.txt", kFileRead | kFileTryAdapters, nullptr));
    ASSERT_TRUE(viaAdapter);
    EXPECT_STREQ(FileAdapterName(viaAdapter.get()), "memfs");
    EXPECT_EQ(fake.lastMode, kAdapterRead);
    ASSERT_FALSE(fake.lastTags.empty());
    // The status tag comes first, also for a name that is not a chunk name.
    EXPECT_EQ(fake.lastTags[0].tag, kTagStatus);
    EXPECT_EQ(FileGetSize(viaAdapter.get()), 16u);

    // Without bit 8 adapters are never asked.
    fake.offered.clear();
    HandlePtr plain(FileOpen(onDisk.c_str(), kFileRead, nullptr));
    EXPECT_TRUE(plain);
    EXPECT_TRUE(fake.offered.empty());

    // A loader string that names only the adapter rules out the built-in back-end.
    EXPECT_EQ(FileOpen(onDisk.c_str(), kFileRead | kFileTryAdapters, "memfs"), nullptr);
    // Adding "inbuilt" lets the built-in back-end in again; the adapter does not know this file,
    // so the open falls through to the disk.
    HandlePtr both(FileOpen(onDisk.c_str(), kFileRead | kFileTryAdapters, "memfs|inbuilt"));
    EXPECT_TRUE(both);

    // Write mode wins over read-write.
    HandlePtr w(FileOpen("virtual.txt", kFileWrite | kFileReadWrite | kFileTryAdapters, nullptr));
    EXPECT_EQ(fake.lastMode, kAdapterWrite);

    // Disabled and explicit-only adapters.
    fake.record().disabled = 1;
    fake.offered.clear();
    EXPECT_EQ(FileOpen("virtual.txt", kFileRead | kFileTryAdapters, nullptr), nullptr);
    EXPECT_TRUE(fake.offered.empty());
    fake.record().disabled = 0;
    fake.record().explicitOnly = 1;
    EXPECT_EQ(FileOpen("virtual.txt", kFileRead | kFileTryAdapters, nullptr), nullptr);
    // An explicit-only adapter stays out of opens with a null loader string and serves once the
    // string names it.
    HandlePtr named(FileOpen("virtual.txt", kFileRead | kFileTryAdapters, "memfs"));
    EXPECT_TRUE(named);

    // A foreign interface is never called.
    fake.record().explicitOnly = 0;
    fake.record().interfaceKind = kForeignInterface;
    // The named open above left an entry in the list, so it must be emptied before the check for
    // no offers.
    fake.offered.clear();
    EXPECT_EQ(FileOpen("virtual.txt", kFileRead | kFileTryAdapters, nullptr), nullptr);
    EXPECT_TRUE(fake.offered.empty());
    fake.record().interfaceKind = 0;  // so the open handles close normally
}

TEST(StreamAdapters, ChunkNamesOnlyReachChunkCapableAdapters) {
    TempDir dir;
    std::string path = dir.file("c.bin");
    WriteFile(path, "0123456789");
    std::string name = MakeFileChunkName("inner.txt", 2, 5, 0, path.c_str());
    FakeAdapter fake("memfs", "inner.txt", "adapter copy");
    HandlePtr builtIn(FileOpen(name.c_str(), kFileRead | kFileTryAdapters, nullptr));
    ASSERT_TRUE(builtIn);
    // The adapter knows "inner.txt" but does not accept chunk names yet, so the built-in back-end
    // opens the window itself.
    EXPECT_EQ(FileAdapterName(builtIn.get()), nullptr);
    EXPECT_TRUE(fake.offered.empty());

    fake.record().chunkNames = 1;
    HandlePtr viaAdapter(FileOpen(name.c_str(), kFileRead | kFileTryAdapters, nullptr));
    ASSERT_TRUE(viaAdapter);
    ASSERT_EQ(fake.offered.size(), 1u);
    EXPECT_EQ(fake.offered[0], "inner.txt");  // the embedded name
    // A chunk open adds three tags behind the status tag: path, offset and size of the data in the
    // containing file. The adapter thus sees the plain inner name and finds the source through the
    // tags.
    ASSERT_EQ(fake.lastTags.size(), 4u);
    EXPECT_EQ(fake.lastTags[1].tag, kTagChunkPath);
    EXPECT_EQ(fake.lastChunkPath, path);
    EXPECT_EQ(fake.lastTags[2].tag, kTagChunkOffset);
    EXPECT_EQ(fake.lastTags[2].value, 2u);
    EXPECT_EQ(fake.lastTags[3].tag, kTagChunkSize);
    EXPECT_EQ(fake.lastTags[3].value, 5u);
}

TEST(StreamAdapters, StreamsSeekOnlyWhenEmulated) {
    FakeAdapter fake("net", "stream.bin", "0123456789abcdef");
    fake.stream = true;
    HandlePtr s(FileOpen("stream.bin", kFileRead | kFileTryAdapters, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(FileIsStream(s.get()), 1);
    EXPECT_EQ(FileGetFlags(s.get()), kStatusStream);
    // A real move on a stream fails and leaves the position alone, so the next byte is still '0'.
    // A move by zero is allowed and reports the position.
    EXPECT_EQ(FileSeek(s.get(), 4, kSeekCurrent), -1);
    EXPECT_EQ(FileGetC(s.get()), '0');
    EXPECT_EQ(FileSeek(s.get(), 0, kSeekCurrent), 1);

    HandlePtr e(FileOpen("stream.bin", kFileRead | kFileTryAdapters | kFileSeekEmulation, nullptr));
    ASSERT_TRUE(e);
    // Emulated forward seeks return the old position too. The handle has its own position,
    // starting at 0 although the first handle has already read a byte.
    EXPECT_EQ(FileSeek(e.get(), 10, kSeekStart), 0);
    EXPECT_EQ(FileGetC(e.get()), 'a');
    EXPECT_EQ(FileSeek(e.get(), 2, kSeekStart), 11);  // behind: rewinds and reads forward
    EXPECT_EQ(FileGetC(e.get()), '2');
    // Emulation does not cover seeks from the end.
    EXPECT_EQ(FileSeek(e.get(), 0, kSeekEnd), -1);
}

TEST(ReadFileToMemory, ReadsWholeFileWithExtraRoom) {
    TempDir dir;
    std::string path = dir.file("whole.bin");
    std::string content(40000, 0);
    // 13 is odd, so the pattern runs through all 256 byte values, zeros included, before it
    // repeats.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 13);
    WriteFile(path, content);
    void* data = nullptr;
    size_t size = 0;
    // The last argument asks for extra bytes behind the data; the returned size does not count
    // them. The caller owns the buffer and releases it with free.
    ASSERT_EQ(ReadFileToMemory(path.c_str(), nullptr, nullptr, &data, &size, 1, 1), 0u);
    EXPECT_EQ(size, content.size());
    static_cast<char*>(data)[size] = 0;  // the extra byte is there
    EXPECT_EQ(std::string(static_cast<char*>(data), size), content);
    std::free(data);

    EXPECT_EQ(ReadFileToMemory(dir.file("none").c_str(), nullptr, nullptr, &data, &size, 0, 0),
              uint32_t(tb::ERR_READFILE));
    EXPECT_EQ(FileErrorArg(), dir.file("none"));
}

TEST(ReadFileToMemory, UnknownSizeStreamOfExactlyOneBlock) {
    FakeAdapter fake("net", "block.bin", std::string(16384, 'q'));
    fake.stream = true;
    // Without a known size the end shows only when a read brings nothing more. The content fills
    // its block exactly, so the last full read looks as if more could follow. The result must
    // still be 16384 bytes.
    fake.reportedSize = kSizeUnknown;
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(ReadFileToMemory("block.bin", nullptr, nullptr, &data, &size, 1, 0), 0u);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), std::string(16384, 'q'));
    std::free(data);
}

TEST(ReadFileToMemory, SizePlusExtraCannotWrap) {
    FakeAdapter fake("liar", "huge.bin", "tiny");
    // Adding 16 extra bytes would wrap to 14 and 7 for the first two values in 64 bits, and to 11
    // for the third in size_t. A tiny allocation would then stand for a huge file, so each sum
    // must be refused before memory is reserved.
    for (uint64_t claimed : {UINT64_MAX - 1, UINT64_MAX - 8, uint64_t(SIZE_MAX) - 4}) {
        fake.reportedSize = claimed;
        void* data = nullptr;
        EXPECT_EQ(ReadFileToMemory("huge.bin", nullptr, nullptr, &data, nullptr, 1, 16),
                  uint32_t(tb::ERR_MEM)) << claimed;
    }
    // A size the file does not hold is a read error, not an overflow.
    fake.reportedSize = 100;
    void* data = nullptr;
    EXPECT_EQ(ReadFileToMemory("huge.bin", nullptr, nullptr, &data, nullptr, 1, 0),
              uint32_t(tb::ERR_READ));
}

TEST(CopyFileData, CopiesAndNamesTheFailingSide) {
    TempDir dir;
    std::string src = dir.file("src.bin"), dst = dir.file("dst.bin");
    std::string content(50000, 'k');
    // A different last byte shows whether the tail of the file was copied.
    content[49999] = 'z';
    WriteFile(src, content);
    EXPECT_EQ(CopyFileData(src.c_str(), nullptr, dst.c_str(), nullptr), 0u);
    EXPECT_EQ(ReadFile(dst), content);
    std::string badDst = dir.file("no/such/dir/x");
    EXPECT_EQ(CopyFileData(src.c_str(), nullptr, badDst.c_str(), nullptr), uint32_t(tb::ERR_WRITEFILE));
    EXPECT_EQ(FileErrorArg(), badDst);
    // The destination is writable here, so the code and the path must point to the source.
    EXPECT_EQ(CopyFileData(dir.file("missing").c_str(), nullptr, dst.c_str(), nullptr),
              uint32_t(tb::ERR_READFILE));
    EXPECT_EQ(FileErrorArg(), dir.file("missing"));
}

TEST(Directories, EnumerateExamineAndRequire) {
    TempDir dir;
    WriteFile(dir.file("one"), "1");
    mkdir(dir.file("two").c_str(), 0755);
    DirHandle* dh = DirOpen(dir.path().c_str(), kDirRead | kDirTryAdapters, nullptr);
    ASSERT_NE(dh, nullptr);
    // Starts at -1 so that the 1 below must have been written by the call.
    int32_t isDir = -1;
    EXPECT_EQ(DirRequireDirectory(dh, &isDir), 0u);
    EXPECT_EQ(isDir, 1);
    // Directory order is not fixed, so the names go into a set, with a slash marking directories.
    // The exact comparison also shows that "." and ".." are not listed.
    std::set<std::string> names;
    const char* name;
    while (DirNextEntry(dh, 0, &name, &isDir, nullptr)) names.insert(std::string(name) + (isDir ? "/" : ""));
    EXPECT_EQ(names, (std::set<std::string>{"one", "two/"}));
    EXPECT_EQ(DirAdapterName(dh), nullptr);
    DirClose(dh);

    // DirOpen accepts a plain file as well; DirRequireDirectory is what turns it down. The handle
    // stays open after that error and still has to be closed.
    dh = DirOpen(dir.file("one").c_str(), kDirRead, nullptr);
    ASSERT_NE(dh, nullptr);
    EXPECT_EQ(DirRequireDirectory(dh, &isDir), uint32_t(tb::ERR_NOTADIR));
    DirClose(dh);
    EXPECT_EQ(DirOpen(dir.file("missing").c_str(), kDirRead, nullptr), nullptr);
}

TEST(Directories, ChunkNameIsAVirtualFile) {
    // The containing file does not exist. Type, size and date must therefore come without opening
    // it, and the size of 4321 is taken from the name.
    std::string name = MakeFileChunkName("pics/icon.png", 100, 4321, 0, "/nowhere/applet.tba");
    DirHandle* dh = DirOpen(name.c_str(), kDirRead | kDirTryAdapters, nullptr);
    ASSERT_NE(dh, nullptr);
    FileInfo info;
    EXPECT_EQ(DirExamine(dh, &info), 0u);
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.size, 4321u);
    EXPECT_EQ(info.protection, 15u);
    EXPECT_EQ(info.dates[0], LocalTime(2002, 9, 4));
    int32_t isDir;
    EXPECT_EQ(DirRequireDirectory(dh, &isDir), uint32_t(tb::ERR_NOTADIR));
    // The error names the whole chunk name, while DirGetPath below ends in the last part of the
    // embedded name.
    EXPECT_EQ(FileErrorArg(), name);
    std::string path;
    DirGetPath(dh, &path);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "icon.png");
    DirClose(dh);
    EXPECT_EQ(DirOpen(":::chunk1:2", kDirRead, nullptr), nullptr);
}

TEST(Directories, ExaminePathOfFileAndDirectory) {
    TempDir dir;
    WriteFile(dir.file("f.txt"), "12345");
    PathInfo info;
    // Returns 1 for success and 0 for failure, unlike the calls here that return 0 for success.
    ASSERT_EQ(ExaminePath(dir.file("f.txt").c_str(), &info, 1), 1);
    EXPECT_EQ(info.isDir, 0u);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.fullPath.substr(info.fullPath.rfind('/')), "/f.txt");
    EXPECT_EQ(info.dates[2].year, info.dates[0].year);
    PathInfo d;
    ASSERT_EQ(ExaminePath(dir.path().c_str(), &d, 0), 1);
    EXPECT_EQ(d.isDir, 1u);
    EXPECT_EQ(ExaminePath(dir.file("missing").c_str(), &d, 0), 0);

    FakeAdapter fake("memfs", "served", "abc");
    ASSERT_EQ(ExaminePath("served", &info, 1), 1);
    // The adapter supplies its own full path, so the result need not be a path on disk.
    EXPECT_EQ(info.fullPath, "fake:/served");
    EXPECT_EQ(info.size, 3u);
}

TEST(LoaderStrings, MatchingRules) {
    // Null, "" and "default" admit each name tried here. Otherwise the string is split at '|',
    // case is ignored, and a part matches when the name begins with it: "pn" fits "pngplugin", but
    // "pngx" does not fit "png". "inbuilt" and "native" need the full word, so "nat" fails. The
    // empty part in "a||b" is a prefix of "zzz" but does not admit "inbuilt". "plugin" or its
    // beginning "plug" admits "foo" only when allowPlugin is set.
    struct { const char* loaders; const char* name; uint32_t allowPlugin; int expect; } cases[] = {
        {nullptr, "x", 0, 1}, {"", "x", 0, 1}, {"default", "x", 0, 1},
        {"png|inbuilt", "inbuilt", 0, 1}, {"png|inbuiltx", "inbuilt", 0, 0},
        {"pn", "pngplugin", 0, 1}, {"plugin", "foo", 1, 1}, {"plugin", "foo", 0, 0},
        {"memfs", "inbuilt", 0, 0}, {"MEMFS", "memfs", 0, 1}, {"a||b", "zzz", 0, 1}, {"a||b", "inbuilt", 0, 0},
        {"plug", "foo", 1, 1}, {"plug", "foo", 0, 0}, {"nat", "native", 0, 0}, {"NATIVE|png", "native", 0, 1},
        {"png", "pngplus", 1, 1}, {"pngx", "png", 1, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(LoaderNameMatches(c.loaders, c.name, c.allowPlugin), c.expect)
            << (c.loaders ? c.loaders : "NULL") << " " << c.name;
    // "default" lets names through in LoaderNameMatches but does not count as naming one
    // explicitly.
    EXPECT_EQ(LoaderExplicitlyNamed("default", "foo"), 0);
    EXPECT_EQ(LoaderExplicitlyNamed("foo|bar", "bar"), 1);
}

TEST(StreamReaders, BufferedFastPathKeepsPositionsInStep) {
    TempDir dir;
    std::string path = dir.file("pos.bin");
    std::string bytes;
    // Each byte equals its own offset, so a value that was read shows directly where it came from.
    for (int i = 0; i < 64; ++i) bytes += char(i);
    WriteFile(path, bytes);
    HandlePtr f(FileOpen(path.c_str(), kFileReadWrite, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(FileReadLongBE(f.get()), 0x00010203u);
    EXPECT_EQ(FileReadLongLE(f.get()), 0x07060504u);
    EXPECT_EQ(FileReadUWordBE(f.get()), 0x0809u);
    EXPECT_EQ(FileSeek(f.get(), 0, kSeekCurrent), 10);
    EXPECT_EQ(FileGetC(f.get()), 10);
    // The old position is 11 after the single byte read, and the move leads back to 4.
    EXPECT_EQ(FileSeek(f.get(), -7, kSeekCurrent), 11);
    EXPECT_EQ(FileReadLongBE(f.get()), 0x04050607u);
    FilePutC(f.get(), 0xEE);  // at 8: the next read takes the slow path
    // The read follows a write with no seek in between and must continue at 9, right behind the
    // written byte.
    EXPECT_EQ(FileReadLongBE(f.get()), 0x090A0B0Cu);
    EXPECT_EQ(FileSeek(f.get(), 62, kSeekStart), 13);
    // Bytes 62 and 63 exist and the other two are missing; the -1 values cover the real ones, so
    // 0x3E and 0x3F are lost from the result.
    EXPECT_EQ(FileReadLongBE(f.get()), 0xFFFFFFFFu);  // a -1 byte sets every bit above it
    EXPECT_EQ(FileEof(f.get()), 1);
    // Closes the handle so that the written byte is in the file before it is read back.
    f.reset();
    EXPECT_EQ(uint8_t(ReadFile(path)[8]), 0xEE);
}

TEST(LinkedFiles, ResolvedNameOpensTheData) {
    tb::test::TempDir dir;
    std::string applet = dir.file("a.tba");
    tb::test::WriteFile(applet, "PREFIXheaderLINKEDDATArest");
    // The entry's offset of 6 counts from the base 6 passed below. The data thus starts at byte
    // 12, behind "PREFIX" and "header", and is 10 bytes long.
    std::vector<LinkedFile> files = {{"linked.txt", "", 6, 10}};
    // The lookup ignores case, and the result is a name that a plain FileOpen understands without
    // asking adapters.
    std::string name = ResolveLinkedFile(files, 6, applet.c_str(), "LINKED.TXT", 0, nullptr);
    FileHandle* fh = FileOpen(name.c_str(), kFileRead, nullptr);
    ASSERT_NE(fh, nullptr);
    char buf[32];
    EXPECT_EQ(FileRead(fh, buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(buf, 10), "LINKEDDATA");
    FileClose(fh);
}
