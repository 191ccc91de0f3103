// Table and function files against golden bytes from a Python struct
// script, read back equal; their refusals; and XOR patches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "platform/files/stream.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/table_file.h"
#include "stdlib/dos/xor_patch.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

using platform::FileHandle;

// Table values built in memory are written to temporary files, compared byte for byte with the
// output of a separate Python script, and then read back and compared again. Malformed input,
// oversized keys and walks that end early are checked for the exact error and, on the writing
// side, for the bytes left behind. The table fixture owns the temporary directory and opens and
// closes the streams; the patch fixture builds on it to run a source and a patch into a
// destination. Expected bytes are spelled out, so a change of format has to be made here as well.
TableValue Num(double d) {
    TableValue v;
    v.kind = TableValue::kNumber;
    v.number = d;
    return v;
}
// The kind parameter lets one helper build function values too, since their chunk is held in the
// same bytes field as string text.
TableValue Str(const std::string& s, TableValue::Kind kind = TableValue::kString) {
    TableValue v;
    v.kind = kind;
    v.bytes = s;
    return v;
}
// A nested table is held through a unique_ptr, so the data is moved in and the caller's copy is
// given up.
TableValue Tab(TableData&& t) {
    TableValue v;
    v.kind = TableValue::kTable;
    v.table = std::make_unique<TableData>(std::move(t));
    return v;
}

// A chunk-like payload: starts with the chunk signature byte 27.
const std::string kChunk = std::string("\x1bTBB", 4) + std::string(100, 'q');

// Entry order matters: the Python script emits the same entries in the same sequence, and the
// comparison goes by position.
TableData Sample() {
    TableData inner;
    inner.entries.emplace_back(Num(1), Str("x"));
    TableData t;
    t.entries.emplace_back(Num(0), Num(-2.5));
    t.entries.emplace_back(Str("name"), Str(std::string(10000, 'z')));
    t.entries.emplace_back(Str("nested"), Tab(std::move(inner)));
    t.entries.emplace_back(Str("fn"), Str(kChunk, TableValue::kFunction));
    // A key of 256 bytes is the longest one accepted; the tests below refuse 257.
    t.entries.emplace_back(Str(std::string(256, 'k')), Num(1e300));
    return t;
}

// Chunk and table() repeat kChunk and Sample() by hand, so they must be changed together. Numbers
// and raw lengths are big-endian, and a zero byte in place of a key ends a table. The base64 form
// stores its text length as eight hex digits, counting line breaks: the 104-byte chunk gives 140
// characters, split into 72 and 68 with one newline between, so 141, written as 0000008d.
const char* kGoldenScript = R"(
import struct, base64, sys
def num(d): return b'\x02' + struct.pack('>d', d)
def s(b): return b'\x03' + struct.pack('>I', len(b)) + b
chunk = b'\x1bTBB' + b'q' * 100
def fn(b64):
    if not b64: return b'\x05' + struct.pack('>I', len(chunk)) + chunk
    text = base64.b64encode(chunk)
    text = b'\n'.join(text[i:i+72] for i in range(0, len(text), 72))
    return b'\x05' + (b'%.8x' % len(text)) + text
def table(b64):
    return (b'TBT0' + num(0) + num(-2.5) + s(b'name') + s(b'z' * 10000) +
            s(b'nested') + b'\x04' + num(1) + s(b'x') + b'\x00' +
            s(b'fn') + fn(b64) + s(b'k' * 256) + num(1e300) + b'\x00')
out = sys.argv[1]
open(out + '.raw', 'wb').write(table(False))
open(out + '.b64', 'wb').write(table(True))
t = base64.b64encode(chunk)
t = b'\n'.join(t[i:i+72] for i in range(0, len(t), 72))
open(out + '.tbf0', 'wb').write(b'TBF0' + struct.pack('>I', len(chunk)) + chunk)
open(out + '.tbf1', 'wb').write(b'TBF1' + (b'%.8x' % len(t)) + t)
)";

// Entries are compared by position, not looked up by key. A fatal assertion leaves just the
// current call, so after a mismatch in a nested table the outer levels go on.
void ExpectEqual(const TableData& a, const TableData& b) {
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        // Key and value are paired up so that the same checks run on both.
        const TableValue* x[2] = {&a.entries[i].first, &a.entries[i].second};
        const TableValue* y[2] = {&b.entries[i].first, &b.entries[i].second};
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(x[k]->kind, y[k]->kind);
            EXPECT_EQ(x[k]->number, y[k]->number);
            EXPECT_EQ(x[k]->bytes, y[k]->bytes);
            // The assertion on equal kinds above has to come first, as it keeps a table from being
            // compared with a value of another kind.
            if (x[k]->kind == TableValue::kTable) ExpectEqual(*x[k]->table, *y[k]->table);
        }
    }
}

class TableFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The body gets the open handle and must not close it. The file is closed before it is read
    // back, so the returned bytes are the finished content.
    std::string Write(const std::string& name, auto body) {
        FileHandle* fh = platform::FileOpen(dir.file(name).c_str(), platform::kFileWrite, nullptr);
        EXPECT_NE(fh, nullptr);
        body(fh);
        platform::FileClose(fh);
        return test::ReadFile(dir.file(name));
    }
    // Each call rewrites the same file "in", so a handle from an earlier call should be closed
    // first. The caller closes the one returned.
    FileHandle* Open(const std::string& bytes) {
        test::WriteFile(dir.file("in"), bytes);
        return platform::FileOpen(dir.file("in").c_str(), platform::kFileRead, nullptr);
    }
};

TEST_F(TableFileTest, GoldenBytesAndReadBack) {
    const test::RunResult r = test::RunProgram({"/usr/bin/python3", "-c", kGoldenScript, dir.file("golden")});
    // Without the script's output there is nothing to compare with, so the test ends here and
    // shows Python's own message.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (bool b64 : {false, true}) {
        const std::string bytes = Write("t", [&](FileHandle* fh) { EXPECT_EQ(WriteTableFile(fh, Sample(), b64), 0u); });
        EXPECT_EQ(bytes, test::ReadFile(dir.file(b64 ? "golden.b64" : "golden.raw"))) << b64;
        // Both forms read back, the function entry in either form.
        FileHandle* fh = Open(bytes);
        TableData back;
        // The reader is not told which form it gets, and the magic is TBT0 in both. The bytes
        // after function tag 5 differ: a raw length of 104 starts with a zero byte, a hex length
        // with the character 0.
        ASSERT_EQ(ReadTableFile(fh, &back), 0u);
        platform::FileClose(fh);
        ExpectEqual(back, Sample());
    }
    for (bool b64 : {false, true}) {
        const std::string bytes = Write("f", [&](FileHandle* fh) { EXPECT_EQ(WriteFunctionFile(fh, kChunk, b64), 0u); });
        EXPECT_EQ(bytes, test::ReadFile(dir.file(b64 ? "golden.tbf1" : "golden.tbf0")));
        FileHandle* fh = Open(bytes);
        std::string chunk;
        // For function files the form shows in the magic, TBF0 for raw and TBF1 for base64.
        ASSERT_EQ(ReadFunctionFile(fh, &chunk), 0u);
        platform::FileClose(fh);
        EXPECT_EQ(chunk, kChunk);
    }
}

// The first read must stop right after the zero byte that closes its table, or the second would
// not start at its own magic.
TEST_F(TableFileTest, TwoTablesBackToBack) {
    TableData a, b;
    a.entries.emplace_back(Num(1), Num(2));
    b.entries.emplace_back(Str("k"), Str("v"));
    const std::string bytes = Write("t", [&](FileHandle* fh) {
        EXPECT_EQ(WriteTableFile(fh, a, false), 0u);
        EXPECT_EQ(WriteTableFile(fh, b, false), 0u);
    });
    FileHandle* fh = Open(bytes);
    TableData ra, rb;
    EXPECT_EQ(ReadTableFile(fh, &ra), 0u);
    EXPECT_EQ(ReadTableFile(fh, &rb), 0u);
    platform::FileClose(fh);
    ExpectEqual(ra, a);
    ExpectEqual(rb, b);
}

TEST_F(TableFileTest, RefusalsOfBadFiles) {
    // Explicit lengths keep the zero bytes, which would otherwise cut the literals short. Length
    // bytes 00 00 01 01 mean a 257-byte key, one over the limit. Input that ends early gives
    // ERR_READ, as does a hex length with the digit z, while the three characters "Zm9" are no
    // whole base64 group and give ERR_BADBASE64.
    const struct {
        std::string bytes;
        uint32_t err;
    } cases[] = {
        {"TBF0", ERR_READTABLE},
        {"TBT0", ERR_READ},
        {std::string("TBT0\x07", 5), ERR_READTABLE},                   // unknown key tag
        {std::string("TBT0\x04\x00", 6), ERR_READTABLE},               // a table as key
        {std::string("TBT0\x03\x00\x00\x01\x01", 9) + std::string(257, 'k'), ERR_WRONGUSAGE},
        {std::string("TBT0\x03\x00\x00\x00\x01k\x09", 11), ERR_READTABLE},  // unknown value tag
        {std::string("TBT0\x03\x00\x00\x00\x01k\x03\xff\xff\xff\xff", 15), ERR_READ},  // 4 GiB claimed
        {std::string("TBT0\x03\x00\x00\x00\x01k\x05\x00\x00\x00\x02", 15), ERR_READ},
        {std::string("TBT0\x03\x00\x00\x00\x01k\x05", 11) + "0000000z", ERR_READ},
        {std::string("TBT0\x03\x00\x00\x00\x01k\x05", 11) + "00000003" + "Zm9", ERR_BADBASE64},
    };
    for (const auto& c : cases) {
        FileHandle* fh = Open(c.bytes);
        TableData t;
        EXPECT_EQ(ReadTableFile(fh, &t), c.err) << testing::PrintToString(c.bytes.substr(0, 16));
        platform::FileClose(fh);
    }
    // Nesting without end is refused, not followed down the stack.
    std::string deep = "TBT0";
    // Each round adds ten bytes: number tag 2, eight zero bytes for key 0, and tag 4, which opens
    // another table. No table is closed, yet the expected error is ERR_READTABLE and not the
    // ERR_READ of a file that ends early, so the depth itself must be refused.
    for (int i = 0; i < 100000; ++i) deep += std::string("\x02\0\0\0\0\0\0\0\0\x04", 10);
    FileHandle* fh = Open(deep);
    TableData t;
    EXPECT_EQ(ReadTableFile(fh, &t), ERR_READTABLE);
    platform::FileClose(fh);
    // An unknown magic, a cut magic and a length that is not hex share one error here, unlike in
    // the table reader.
    for (const std::string& bad : {std::string("TBF2"), std::string("TB"), std::string("TBF1zzzzzzzz")}) {
        fh = Open(bad);
        std::string chunk;
        EXPECT_EQ(ReadFunctionFile(fh, &chunk), ERR_READFUNC) << bad;
        platform::FileClose(fh);
    }
}

TEST_F(TableFileTest, LongKeysAreRefusedWhenWriting) {
    TableData t;
    t.entries.emplace_back(Str(std::string(257, 'k')), Num(1));
    Write("t", [&](FileHandle* fh) { EXPECT_EQ(WriteTableFile(fh, t, false), ERR_WRONGUSAGE); });
}

// A walked table is written step by step: the bytes before the step that
// ends it stay, whether the walk stopped there, the format refused a key or
// a function had no chunk.
TEST_F(TableFileTest, WalksAreWrittenUpToWhereTheyEnd) {
    std::vector<TableStep> steps;
    auto add = [&](TableStep::Kind kind, TableValue item = {}, ErrorCode error = ERR_NONE) {
        // The reference holds until the next emplace_back may move the vector's storage, so it is
        // used within this call alone.
        TableStep& s = steps.emplace_back();
        s.kind = kind;
        s.item = std::move(item);
        s.error = error;
    };
    auto written = [&](ErrorCode expected) {
        const std::string bytes =
            Write("t", [&](FileHandle* fh) { EXPECT_EQ(WriteTableWalk(fh, steps, false), expected); });
        // Clearing the shared steps lets the next scenario start from an empty walk.
        steps.clear();
        return bytes;
    };
    const std::string magicAndKey = "TBT0" + std::string("\x03\0\0\0\x03sub", 8);

    // The outer table has no open step, but it does need a close: one kOpen and two kClose steps
    // give the two zero bytes at the end.
    add(TableStep::kKey, Str("sub"));
    add(TableStep::kOpen);
    add(TableStep::kKey, Num(1));
    add(TableStep::kValue, Str("x"));
    add(TableStep::kClose);
    add(TableStep::kClose);
    EXPECT_EQ(written(ERR_NONE), magicAndKey + "\x04" + std::string("\x02\x3f\xf0\0\0\0\0\0\0", 9) +
                                     std::string("\x03\0\0\0\x01x\0\0", 8));

    // The stop step brings its own error, which becomes the result. Tag 4 of the opened table
    // stays without a closing zero.
    add(TableStep::kKey, Str("sub"));
    add(TableStep::kOpen);
    add(TableStep::kStop, {}, ERR_WRONGUSAGE);
    add(TableStep::kClose);  // never reached
    EXPECT_EQ(written(ERR_WRONGUSAGE), magicAndKey + "\x04");

    // The first pair is complete before the long key is refused, and nothing of that key is
    // written, not even its tag 3.
    add(TableStep::kKey, Str("sub"));
    add(TableStep::kValue, Num(0));
    add(TableStep::kKey, Str(std::string(257, 'k')));
    add(TableStep::kValue, Num(0));
    EXPECT_EQ(written(ERR_WRONGUSAGE), magicAndKey + "\x02" + std::string(8, '\0'));

    // Tag 5 and a four-byte zero length are already out when the function step reports its error.
    add(TableStep::kKey, Str("sub"));
    add(TableStep::kFunction, {}, ERR_NOTBFUNC);
    add(TableStep::kClose);
    EXPECT_EQ(written(ERR_NOTBFUNC), magicAndKey + std::string("\x05\0\0\0\0", 5));

    // A function file of a function that could not be dumped keeps its
    // magic and placeholder.
    const std::string bytes =
        Write("f", [&](FileHandle* fh) { EXPECT_EQ(WriteDumpedFunction(fh, "", ERR_NOTBFUNC, true), ERR_NOTBFUNC); });
    // In base64 form the placeholder is eight zero bytes, as wide as the hex length that would
    // stand there.
    EXPECT_EQ(bytes, std::string("TBF1\0\0\0\0\0\0\0\0", 12));
}

class PatchTest : public TableFileTest {
protected:
    // Runs one patch that is expected to succeed and returns the destination's bytes. Progress is
    // hooked up just when a vector is passed, so the other calls also cover an absent hook.
    std::string Apply(const std::string& source, const std::string& patch, std::vector<int32_t>* progress = nullptr) {
        test::WriteFile(dir.file("s"), source);
        test::WriteFile(dir.file("p"), patch);
        FileHandle* s = platform::FileOpen(dir.file("s").c_str(), platform::kFileRead, nullptr);
        FileHandle* p = platform::FileOpen(dir.file("p").c_str(), platform::kFileRead, nullptr);
        FileHandle* d = platform::FileOpen(dir.file("d").c_str(), platform::kFileWrite, nullptr);
        PatchHooks hooks;
        if (progress) hooks.progress = [&](int32_t percent) {
            progress->push_back(percent);
            return ERR_NONE;
        };
        int pumps = 0;
        // Returning false lets the patch go on; true would stop it.
        hooks.pump = [&](ErrorCode*) {
            ++pumps;
            return false;
        };
        EXPECT_EQ(ApplyXorPatch(s, p, d, hooks), 0u);
        // The pump is called exactly once per source byte, whatever the patch's length.
        EXPECT_EQ(size_t(pumps), source.size());
        platform::FileClose(s);
        platform::FileClose(p);
        platform::FileClose(d);
        return test::ReadFile(dir.file("d"));
    }
};

// Each result byte is source XOR patch, and a patch that has run out counts as 0xff: 01 ^ ff = fe,
// 02 ^ 00 = 02, then 03 ^ ff = fc. Patch bytes beyond the source's end are ignored.
TEST_F(PatchTest, Bytes) {
    EXPECT_EQ(Apply("\x01\x02\x03", std::string("\xff\x00", 2)), "\xfe\x02\xfc");
    EXPECT_EQ(Apply("\x01\x02", ""), "\xfe\xfd");
    EXPECT_EQ(Apply("\x01\x02", "\x01\x02\x03\x04"), std::string(2, '\0'));
    std::vector<int32_t> progress;
    EXPECT_EQ(Apply("", "\x01", &progress), "");
    EXPECT_TRUE(progress.empty());
}

TEST_F(PatchTest, ProgressAndRoundTrip) {
    std::vector<int32_t> progress;
    Apply(std::string(50, 'a'), std::string(50, 'b'), &progress);
    ASSERT_EQ(progress.size(), 50u);
    // Each of the 50 bytes is worth two percent, so the reports run 2, 4 and so on up to 100.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(progress[size_t(i)], 2 * (i + 1));
    progress.clear();
    Apply(std::string(200, 'a'), "", &progress);
    // With 200 bytes a percent takes two of them, and the hook is called 100 times, not once per
    // byte.
    EXPECT_EQ(progress.size(), 100u);
    // The patch of two files turns one into the other.
    std::string a(3000, '\0'), b(3000, '\0'), patch(3000, '\0');
    // XOR undoes itself: at i = 1 the bytes are 7 and 14, the patch is 9, and 7 ^ 9 gives 14
    // again.
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = char(i * 7);
        b[i] = char(i * 13 + 1);
        patch[i] = char(a[i] ^ b[i]);
    }
    EXPECT_EQ(Apply(a, patch), b);
    // XOR patches carry no check: applied to another file they give
    // another result, always of that file's length.
    const std::string other = a.substr(0, 1000) + "!";
    const std::string wrong = Apply(other, patch);
    // The source has 1001 bytes. Its last is '!' (33) where a[1000] holds 88, so that one result
    // byte differs from b.
    ASSERT_EQ(wrong.size(), other.size());
    EXPECT_NE(wrong, b.substr(0, other.size()));
    EXPECT_EQ(wrong.substr(0, 1000), b.substr(0, 1000));
}

TEST_F(PatchTest, FailedTransfersAndStops) {
    test::WriteFile(dir.file("s"), "abc");
    test::WriteFile(dir.file("p"), "");
    FileHandle* s = platform::FileOpen(dir.file("s").c_str(), platform::kFileRead, nullptr);
    FileHandle* p = platform::FileOpen(dir.file("p").c_str(), platform::kFileRead, nullptr);
    FileHandle* readOnly = platform::FileOpen(dir.file("p").c_str(), platform::kFileRead, nullptr);
    // A destination opened for reading makes the write fail.
    EXPECT_EQ(ApplyXorPatch(s, p, readOnly, {}), ERR_WRITE);
    // The failed run has already read from the source, so it is rewound for the next one. The
    // empty patch needs no rewind.
    platform::FileSeek(s, 0, platform::kSeekStart);
    FileHandle* d = platform::FileOpen(dir.file("d").c_str(), platform::kFileWrite, nullptr);
    PatchHooks hooks;
    // To stop with an error the pump must both set the error and return true.
    hooks.pump = [](ErrorCode* error) {
        *error = ERR_USERABORT;
        return true;
    };
    EXPECT_EQ(ApplyXorPatch(s, p, d, hooks), ERR_USERABORT);
    for (FileHandle* f : {s, p, readOnly, d}) platform::FileClose(f);
    EXPECT_EQ(test::ReadFile(dir.file("d")).size(), 1u);  // the bytes so far stay
}

}  // namespace
}  // namespace tb::stdlib::dos
