/*
 * Checks the packed file format in both directions and the lookup of an applet appended to an
 * executable. Test data comes from a fixed generator, goes through PackFile or a Python script
 * into a temporary file, and returns through UnpackFile, so zlib in Python acts as an independent
 * judge of the layout: four magic bytes, four reserved bytes, then a zlib stream. Broken inputs
 * and failed opens are matched to exact error codes. The last tests patch a copy of the running
 * test program and start it again, where an environment variable turns on the probe that reports
 * what the copy sees.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/packed.h"
#include "support/test_support.h"

using namespace tb::kernel;
using namespace tb::platform;
using tb::test::ReadFile;
using tb::test::RunProgram;
using tb::test::TempDir;
using tb::test::WriteFile;

namespace {

// Mixed content: runs that compress well and noise that does not.
std::string SampleContent(size_t n) {
    // The result depends on n alone, so tests can call this again for the expected bytes instead
    // of keeping them.
    std::string s(n, 0);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Blocks of 4096 bytes alternate: bytes 0 to 4095 repeat "abcdefg", bytes 4096 to 8191 are
        // the top byte of the generator, and so on. The generator also steps during the letter
        // blocks, so a shorter sample is a prefix of a longer one.
        s[i] = (i / 4096) % 2 ? char(x >> 24) : char('a' + i % 7);
    }
    return s;
}

// Runs a Python snippet with the given arguments; returns its standard output.
std::string Python(const TempDir& dir, const std::string& code, const std::vector<std::string>& args) {
    std::string script = dir.file("helper.py");
    WriteFile(script, code);
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunProgram(argv);
    // Not fatal: a failing script marks the test as failed, shows its error text, and its output
    // is still returned.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Takes the packed file and the original. A decompression object is used instead of
// zlib.decompress because it exposes eof and unused_data, which prove that the stream ends exactly
// at the end of the file. Here the reserved bytes must be zero. The printed word ends with a
// newline, which callers have to compare too.
const char kInflateCheck[] = R"(
import sys, zlib
packed = open(sys.argv[1], 'rb').read()
orig = open(sys.argv[2], 'rb').read()
assert packed[:8] == b'TBPK\0\0\0\0', packed[:8]
d = zlib.decompressobj()
out = d.decompress(packed[8:]) + d.flush()
assert d.eof and d.unused_data == b'', 'stream incomplete or trailing data'
print('same' if out == orig else 'different')
)";

// Arguments: source, destination, level, magic, mode, trailing text. The reserved bytes are
// deliberately not zero. The printed size covers header and stream but not the trailing text. Mode
// "dict" makes a stream that cannot be inflated without the preset dictionary.
const char kPythonPack[] = R"(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
level = int(sys.argv[3])
magic = sys.argv[4].encode().ljust(4, b'\0')
if sys.argv[5] == 'dict':
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, zdict=b'preset dictionary bytes')
    body = c.compress(data) + c.flush()
else:
    body = zlib.compress(data, level)
open(sys.argv[2], 'wb').write(magic + bytes([1, 2, 3, 4]) + body + sys.argv[6].encode())
print(len(body) + 8)
)";

}  // namespace

TEST(PackedFiles, OurPackedFilesInflateWithPythonZlib) {
    TempDir dir;
    // Covers the empty file, a single byte, exactly four sample blocks, and a size that ends
    // inside a block.
    for (size_t size : {size_t(0), size_t(1), size_t(16384), size_t(300000)}) {
        std::string src = dir.file("src.bin"), packed = dir.file("out.tbpk");
        WriteFile(src, SampleContent(size));
        uint64_t packedSize = 0;
        ASSERT_EQ(PackFile(kPackedScriptMagic, src.c_str(), packed.c_str(), &packedSize), 0u);
        // The reported size includes the 8 header bytes, since it has to equal the size of the
        // whole file.
        EXPECT_EQ(packedSize, ReadFile(packed).size());
        EXPECT_EQ(Python(dir, kInflateCheck, {packed, src}), "same\n") << size;

        std::string back = dir.file("back.bin");
        // Starts at 99 so that the empty file proves the count is really written; a start value of
        // 0 would pass untouched.
        uint64_t unpacked = 99, packedAgain = 0;
        ASSERT_EQ(UnpackFile(kPackedScriptMagic, packed.c_str(), back.c_str(), 0, &unpacked,
                             &packedAgain, nullptr, 0), 0u);
        EXPECT_EQ(unpacked, size);
        EXPECT_EQ(packedAgain, packedSize);
        EXPECT_EQ(ReadFile(back), SampleContent(size));
    }
}

TEST(PackedFiles, PythonPackedFilesReadBackByteForByte) {
    TempDir dir;
    std::string src = dir.file("orig.bin");
    WriteFile(src, SampleContent(200000));
    for (const char* level : {"1", "6", "9"}) {
        std::string packed = dir.file("py.tbpk");
        // Reserved bytes 1 2 3 4 (never compared) and trailing bytes (ignored).
        std::string bodySize = Python(dir, kPythonPack, {src, packed, level, "TBPK", "plain", "TRAILING"});
        std::string out = dir.file("out.bin");
        uint64_t unpacked = 0, packedSize = 0;
        ASSERT_EQ(UnpackFile(kPackedScriptMagic, packed.c_str(), out.c_str(), 0, &unpacked, &packedSize,
                             nullptr, 0), 0u) << level;
        EXPECT_EQ(ReadFile(out), ReadFile(src));
        EXPECT_EQ(unpacked, 200000u);
        // The file is 8 bytes longer than this because of "TRAILING", so the count must stop where
        // the zlib stream ends. stoull stops at the newline that print adds.
        EXPECT_EQ(packedSize, std::stoull(bodySize));
    }
}

TEST(PackedFiles, BrokenFilesFailWithTheirCodes) {
    TempDir dir;
    std::string src = dir.file("orig.bin");
    WriteFile(src, SampleContent(100000));
    std::string good = dir.file("good.tbpk");
    ASSERT_EQ(PackFile(kPackedScriptMagic, src.c_str(), good.c_str(), nullptr), 0u);
    std::string bytes = ReadFile(good);

    std::string flipped = bytes;
    // Starting at 40 leaves the header and the first stream bytes intact, so the failure comes
    // from the data and not from the magic. The XOR with a non-zero value changes each byte it
    // touches: 40, 1037, 2034 and so on. The unsigned bound needs a file of at least 8 bytes,
    // which the noise blocks in the sample guarantee.
    for (size_t i = 40; i < flipped.size() - 8; i += 997) flipped[i] = char(flipped[i] ^ 0x5A);
    std::string wrongMagic = bytes;
    wrongMagic[3] = 'Z';
    std::string dictFile = dir.file("dict.tbpk");
    Python(dir, kPythonPack, {src, dictFile, "6", "TBPK", "dict", ""});

    // A cut of 2 bytes removes half of the four-byte checksum that ends a zlib stream, so complete
    // data with an incomplete trailer must still fail. Three bytes cannot fill the magic and give
    // a read error, not a format error. The applet magic needs an explicit length of 8 because the
    // literal holds zero bytes. The dictionary case agrees with ZlibError(2).
    struct Case { const char* what; std::string content; uint32_t code; } cases[] = {
        {"cut inside the stream", bytes.substr(0, bytes.size() / 2), tb::ERR_ZLIBDATA},
        {"cut before the trailer", bytes.substr(0, bytes.size() - 2), tb::ERR_ZLIBDATA},
        {"header only", bytes.substr(0, 8), tb::ERR_ZLIBDATA},
        {"flipped bytes", flipped, tb::ERR_ZLIBDATA},
        {"wrong magic", wrongMagic, tb::ERR_PAKFORMAT},
        {"applet magic", std::string("TBZ\0\0\0\0\0", 8) + bytes.substr(8), tb::ERR_PAKFORMAT},
        {"three bytes", "TBP", tb::ERR_READ},
        {"preset dictionary", ReadFile(dictFile), tb::ERR_ZLIBDATA},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("bad.tbpk");
        WriteFile(path, c.content);
        std::string out = dir.file("bad.out");
        EXPECT_EQ(UnpackFile(kPackedScriptMagic, path.c_str(), out.c_str(), 0, nullptr, nullptr,
                             nullptr, 0), c.code) << c.what;
    }
}

TEST(PackedFiles, OpenFailuresNameThePath) {
    TempDir dir;
    std::string missing = dir.file("missing.tbpk");
    EXPECT_EQ(UnpackFile(kPackedScriptMagic, missing.c_str(), dir.file("o").c_str(), 0, nullptr, nullptr,
                         nullptr, 0), uint32_t(tb::ERR_READFILE));
    // Read straight after the failing call, because a later failure replaces the stored path, as
    // the last check here shows.
    EXPECT_EQ(FileErrorArg(), missing);
    EXPECT_EQ(PackFile(kPackedScriptMagic, missing.c_str(), dir.file("o").c_str(), nullptr),
              uint32_t(tb::ERR_READFILE));
    std::string src = dir.file("s");
    WriteFile(src, "x");
    // The parent directory does not exist and the source is readable, so the error can only belong
    // to the destination.
    std::string badDst = dir.file("no/dir/o");
    EXPECT_EQ(PackFile(kPackedScriptMagic, src.c_str(), badDst.c_str(), nullptr), uint32_t(tb::ERR_WRITEFILE));
    EXPECT_EQ(FileErrorArg(), badDst);
}

TEST(PackedFiles, MemoryModeStopsWhenTheBufferIsFull) {
    TempDir dir;
    std::string src = dir.file("applet.bin");
    std::string content = SampleContent(500000);
    WriteFile(src, content);
    std::string packed = dir.file("applet.tbz");
    ASSERT_EQ(PackFile(kPackedAppletMagic, src.c_str(), packed.c_str(), nullptr), 0u);

    // With a null output path the data goes to this buffer. 2048 of 500000 bytes fit, and a full
    // buffer counts as success, not as an error.
    std::vector<uint8_t> head(2048);
    uint64_t got = 0;
    ASSERT_EQ(UnpackFile(kPackedAppletMagic, packed.c_str(), nullptr, 0, &got, nullptr, head.data(),
                         head.size()), 0u);
    EXPECT_EQ(got, 2048u);
    EXPECT_EQ(std::memcmp(head.data(), content.data(), 2048), 0);

    std::string small = dir.file("small.bin"), smallPacked = dir.file("small.tbz");
    WriteFile(small, "only a few bytes");
    ASSERT_EQ(PackFile(kPackedAppletMagic, small.c_str(), smallPacked.c_str(), nullptr), 0u);
    // Clears the first result, so the bytes compared below must come from the second call.
    std::fill(head.begin(), head.end(), 0);
    ASSERT_EQ(UnpackFile(kPackedAppletMagic, smallPacked.c_str(), nullptr, 0, &got, nullptr, head.data(),
                         head.size()), 0u);
    // The stream ends before the buffer is full, so the count is the 16 bytes of text and not the
    // buffer size.
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head.data()), 16), "only a few bytes");
}

TEST(PackedFiles, PackedDataAtAnOffsetInsideAnotherFile) {
    TempDir dir;
    std::string src = dir.file("s.bin"), packed = dir.file("p.tbz");
    WriteFile(src, SampleContent(70000));
    uint64_t packedSize = 0;
    ASSERT_EQ(PackFile(kPackedAppletMagic, src.c_str(), packed.c_str(), &packedSize), 0u);
    // The stream lies between 1000 bytes in front and 27 bytes behind. The consumed count must
    // equal packedSize, so it includes neither the starting offset nor what follows the stream.
    std::string container = std::string(1000, 'H') + ReadFile(packed) + "ICON BLOCK AFTER THE STREAM";
    std::string path = dir.file("container.bin");
    WriteFile(path, container);
    std::string out = dir.file("o.bin");
    uint64_t unpacked = 0, consumed = 0;
    ASSERT_EQ(UnpackFile(kPackedAppletMagic, path.c_str(), out.c_str(), 1000, &unpacked, &consumed,
                         nullptr, 0), 0u);
    EXPECT_EQ(consumed, packedSize);
    EXPECT_EQ(ReadFile(out), SampleContent(70000));
}

TEST(PackedFiles, ZlibResultMap) {
    // The arguments are zlib's own return codes. -5, its buffer error, shares the unknown code
    // with -7, which zlib does not define; 2 means that a dictionary is needed and counts as bad
    // data.
    EXPECT_EQ(ZlibError(-6), uint32_t(tb::ERR_ZLIBVERSION));
    EXPECT_EQ(ZlibError(-5), uint32_t(tb::ERR_UNKNOWN));
    EXPECT_EQ(ZlibError(-4), uint32_t(tb::ERR_MEM));
    EXPECT_EQ(ZlibError(-3), uint32_t(tb::ERR_ZLIBDATA));
    EXPECT_EQ(ZlibError(-2), uint32_t(tb::ERR_ZLIBSTREAM));
    EXPECT_EQ(ZlibError(-1), uint32_t(tb::ERR_ZLIBIO));
    EXPECT_EQ(ZlibError(2), uint32_t(tb::ERR_ZLIBDATA));
    EXPECT_EQ(ZlibError(-7), uint32_t(tb::ERR_UNKNOWN));
}

// Run inside a patched copy of this test program: prints what the block says.
TEST(LinkedApplet, Probe) {
    // Skipping keeps a normal run of the whole suite from printing a probe line.
    if (!std::getenv("TB_LINKED_PROBE")) GTEST_SKIP() << "only run by LinkedApplet.PatchedCopy";
    uint32_t offset = 0;
    bool linked = HasLinkedApplet(&offset);
    std::printf("PROBE %s %u\n", linked ? "linked" : "none", offset);
}

TEST(LinkedApplet, UnpatchedExecutableHasNone) {
    EXPECT_EQ(LinkedAppletOffset(), kNoLinkedApplet);
    // The offset pointer is optional; null asks only whether an applet is there.
    EXPECT_FALSE(HasLinkedApplet(nullptr));
}

TEST(LinkedApplet, PatchedCopyReadsTheOffset) {
    TempDir dir;
    // On Linux this path leads to the executable of the running process, so the copy contains the
    // same code as this test.
    std::string self = ReadFile("/proc/self/exe");
    ASSERT_FALSE(self.empty());
    // The block is where both markers sit at their distances.
    size_t at = std::string::npos;
    // Explicit lengths keep the markers whole even if they contain zero bytes.
    std::string markerA(reinterpret_cast<const char*>(kLinkedBlockMarkerA), 8);
    std::string markerB(reinterpret_cast<const char*>(kLinkedBlockMarkerB), 12);
    for (size_t p = self.find(markerA); p != std::string::npos; p = self.find(markerA, p + 1)) {
        // Wraps around when the marker sits too close to the start of the file; the first
        // condition below rejects that case before start is used.
        size_t start = p - kLinkedBlockMarkerAAt;
        if (p >= kLinkedBlockMarkerAAt && start + kLinkedBlockSize <= self.size() &&
            self.compare(start + kLinkedBlockMarkerBAt, 12, markerB) == 0 &&
            self.compare(start + kLinkedBlockOffsetField, 4, "\xDE\xAD\xC0\xDE") == 0) {
            // Patching one of two matches could change the wrong bytes, so a second match ends the
            // test.
            ASSERT_EQ(at, std::string::npos) << "two blocks";
            at = start;
        }
    }
    ASSERT_NE(at, std::string::npos);
    // The applet is appended, so its offset is the old file size. The field holds 32 bits in
    // big-endian order, and patching it in place moves nothing else in the executable.
    uint32_t appletOffset = uint32_t(self.size());
    tb::StoreBE32(reinterpret_cast<uint8_t*>(&self[at + kLinkedBlockOffsetField]), appletOffset);
    std::string copy = dir.file("linked");
    WriteFile(copy, self + "TBA applet bytes");
    chmod(copy.c_str(), 0755);
    // The filter limits the child to the probe; without it the copy would run this test again and
    // start further copies.
    auto r = RunProgram({copy, "--gtest_filter=LinkedApplet.Probe"}, {"TB_LINKED_PROBE=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The exit code is also 0 when the probe is skipped, so the printed line is the real proof.
    EXPECT_NE(r.out.find("PROBE linked " + std::to_string(appletOffset)), std::string::npos) << r.out;
}
