/*
 * Checks the VM's binary chunk format from both ends: assembler text becomes bytes, bytes load
 * into function prototypes, and results are compared byte for byte or tree for tree. One small
 * chunk written out by hand in both byte orders anchors the tests, so a mistake shared by writer
 * and loader can't cancel itself out. Tests of bad input cut or patch valid bytes, or build broken
 * ones, and expect an exact error code. Several patch the golden chunk at fixed offsets, so a
 * change to its layout must be carried into them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/proto_builder.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

using test::Assemble;
using test::Load;
using test::ProtosEqual;
using test::TopProto;

// check(1 + 2), main function with source "=test": bytes worked out by hand
// from the layout, not by our writer.
const std::vector<uint8_t> kGoldenCheckSum = {
    0x1b, 0x54, 0x42, 0x42, 0x01, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09, 0x09, 0x08, 0xb6, 0x09, 0x93,
    0x68, 0xe7, 0xf5, 0x7d, 0x41,                                                     // header
    0x06, 0x00, 0x00, 0x00, 0x3d, 0x74, 0x65, 0x73, 0x74, 0x00,                       // "=test"
    0x00, 0x00, 0x00, 0x00,                                                           // lineDefined
    0x00, 0x00, 0x00, 0x02,                                                           // nups .. maxStack
    0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00,                                                           // line info
    0x00, 0x00, 0x00, 0x00,                                                           // locals
    0x00, 0x00, 0x00, 0x00,                                                           // upvalue names
    0x03, 0x00, 0x00, 0x00, 0x04, 0x06, 0x00, 0x00, 0x00, 0x63, 0x68, 0x65, 0x63, 0x6b, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x40,                                                                 // constants
    0x00, 0x00, 0x00, 0x00,                                                           // nested
    0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0b, 0xbf, 0x7d, 0x01, 0x60, 0x00, 0x01, 0x00,
    0x22, 0x80, 0x00, 0x00,                                                           // code
};

// The same function's big-endian twin, reversed by hand.
const std::vector<uint8_t> kGoldenCheckSumBE = {
    0x1b, 0x54, 0x42, 0x42, 0x00, 0x04, 0x04, 0x04, 0x06, 0x08, 0x09, 0x09, 0x08, 0x41, 0x7d, 0xf5,
    0xe7, 0x68, 0x93, 0x09, 0xb6,
    0x00, 0x00, 0x00, 0x06, 0x3d, 0x74, 0x65, 0x73, 0x74, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x04, 0x00, 0x00, 0x00, 0x06, 0x63, 0x68, 0x65, 0x63, 0x6b, 0x00,
    0x03, 0x3f, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00,
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x01, 0x7d, 0xbf, 0x0b, 0x00, 0x01, 0x00, 0x60,
    0x00, 0x00, 0x80, 0x22,
};

const char* kCheckSumSource = R"(
; check(1 + 2)
.function test maxstack=2
@1
    GETGLOBAL 0 "check"
    ADD 1 #1 #2
    CALL 0 2 1
@2
    RETURN 0 1 0
.end
)";

// Nested functions with upvalues, locals, nil and odd constants, a nested
// function with a source of its own and one sharing its parent's.
const char* kTreeSource = R"(
.function outer maxstack=4 params=1 vararg=1
    .const nil
    .const -0.0
    .const 1e300
    .const "a\0b"
    .local x 0 5
    .local y 1 5
    .function inner line=3 params=1 maxstack=3
        .upval x
        .local p 0 2
        .function deepest line=4 maxstack=2 source="@other/file.tbs"
            .const 7
        @4
            LOADK 0 K0
            RETURN 0 2 0
        .end
    @3
        GETUPVAL 1 0
        ADD 1 1 0
        CLOSURE 2 deepest
        RETURN 1 2 0
    .end
@1
    LOADK 1 K3
    CLOSURE 2 inner
    MOVE 0 1
@2
    LOOP:
    JMP LOOP2
    LOOP2:
    RETURN 2 2 0
.end
)";

// Native target for the golden chunk's call. It is a plain static function, so what it saw has to
// be left in static members, which outlive a single test; reset got before each run that reads it.
struct CheckSink {
    static inline double got = -1;
    static inline int calls = 0;
    static uint32_t Check(ScriptState* L) {
        got = GetNumberAt(L, 1);
        ++calls;
        return 0;
    }
};

// A fresh fixture, and with it a fresh machine, is built for each test. L is initialised from M,
// so M must stay declared first.
class Chunk : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;
};

TEST_F(Chunk, GoldenBytesMatchTheAssemblerAndRun) {
    EXPECT_EQ(Assemble(L, kCheckSumSource), kGoldenCheckSum);

    // Key, then value, then SetTable on the globals: the chunk's GETGLOBAL finds the native
    // function under this name. Without it the call in the chunk would have nothing to run.
    PushString(L, "check");
    PushCClosure(L, CheckSink::Check, 0);
    SetTable(L, GLOBALS_INDEX);
    for (const auto* golden : {&kGoldenCheckSum, &kGoldenCheckSumBE}) {
        int top = GetStackTop(L);
        ASSERT_EQ(Load(L, *golden), 0u);
        ASSERT_EQ(GetStackTop(L), top + 1);
        EXPECT_EQ(TopProto(L)->nups, 0);
        // Back to a value the sum can't produce; otherwise the 3 left by the first byte order
        // would let the second pass without calling anything.
        CheckSink::got = -1;
        ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
        EXPECT_EQ(CheckSink::got, 3);
    }
}

TEST_F(Chunk, BigEndianTwinLoadsToTheSameTree) {
    ASSERT_EQ(Load(L, kGoldenCheckSum), 0u);
    // A raw pointer into the first loaded function. That function stays on the stack below the
    // second one, which keeps the prototype reachable while the next load may collect.
    FunctionProto* little = TopProto(L);
    ASSERT_EQ(Load(L, kGoldenCheckSumBE), 0u);
    EXPECT_TRUE(ProtosEqual(little, TopProto(L)));
    // The twin our independent converter makes of the golden bytes is the
    // hand-written one.
    EXPECT_EQ(test::BigEndianTwin(kGoldenCheckSum).Convert(), kGoldenCheckSumBE);

    // The golden function has no nested functions, locals or upvalues, so the larger tree carries
    // the byte order check to those records. Its twin comes from the converter alone, which the
    // comparison above has just tied to hand-written bytes.
    std::vector<uint8_t> tree = Assemble(L, kTreeSource);
    ASSERT_EQ(Load(L, tree), 0u);
    FunctionProto* a = TopProto(L);
    ASSERT_EQ(Load(L, test::BigEndianTwin(tree).Convert()), 0u);
    EXPECT_TRUE(ProtosEqual(a, TopProto(L)));
}

TEST_F(Chunk, RoundTripGivesAnEqualTree) {
    std::string error;
    FunctionProto* original = AssembleProto(L, kTreeSource, false, &error);
    ASSERT_NE(original, nullptr) << error;
    PushScriptFunction(L, original);  // keeps it through the collection at load time
    std::vector<uint8_t> bytes = DumpChunkToBytes(L, original);
    ASSERT_EQ(Load(L, bytes), 0u);
    FunctionProto* loaded = TopProto(L);
    EXPECT_TRUE(ProtosEqual(original, loaded));
    // The child that shares its parent's source reads back with the very
    // same string; the grandchild keeps its own.
    EXPECT_EQ(loaded->p[0]->source, loaded->source);
    EXPECT_EQ(test::Text(loaded->p[0]->p[0]->source), "@other/file.tbs");
    EXPECT_EQ(loaded->k[0].tt, TYPE_NIL);
    // Tests the sign bit because -0.0 == 0.0 holds, so a plain comparison would miss a lost sign.
    EXPECT_TRUE(std::signbit(loaded->k[1].v.n));
    // The length 3 is needed: built from the literal alone, the expected string would stop at the
    // embedded zero and be just "a".
    EXPECT_EQ(test::Text(AsString(&loaded->k[3])), std::string("a\0b", 3));

    // DumpFunction on the loaded closure writes the same bytes again.
    std::vector<uint8_t> again;
    // Index -1 is the loaded closure on top of the stack. The writer may get the chunk in several
    // pieces, so it appends each one to the vector handed through as user data.
    ASSERT_EQ(DumpFunction(L, -1,
                           [](ScriptState*, const void* p, size_t n, void* d) {
                               auto* out = static_cast<std::vector<uint8_t>*>(d);
                               out->insert(out->end(), static_cast<const uint8_t*>(p),
                                           static_cast<const uint8_t*>(p) + n);
                               return 0;
                           },
                           &again),
              0u);
    EXPECT_EQ(again, bytes);
}

TEST_F(Chunk, EveryTruncationFailsWithUnexpectedEnd) {
    std::vector<uint8_t> tree = Assemble(L, kTreeSource);
    int top = GetStackTop(L);
    // Starts at 0, so empty input counts as a truncation too, and stops one byte short of the full
    // size, which would load.
    for (size_t cut = 0; cut < tree.size(); ++cut) {
        std::vector<uint8_t> part(tree.begin(), tree.begin() + long(cut));
        ASSERT_EQ(Load(L, part), ERR_UNEXPECTEDEOF) << "cut at " << cut;
        // A failed load must leave nothing behind on the stack, neither a half-built function nor
        // a message.
        ASSERT_EQ(GetStackTop(L), top);
    }
}

// The reader's blocks split strings and numbers at every position: blocks
// of 1 to 40 bytes, and a size of 0 ending the input. Each load dumps
// again to the very bytes it read.
TEST_F(Chunk, ReaderBlocksOfEverySizeAndEmptyBlockEnd) {
    std::vector<uint8_t> tree = Assemble(L, kTreeSource);
    // Reader state kept between calls: pos is the next unread byte and block the largest piece to
    // hand out. With 100 bytes and a block of 40 the reader returns 40, 40, 20 and then size 0.
    struct Feed {
        const std::vector<uint8_t>* bytes;
        size_t pos, block;
    };
    auto blocks = [](ScriptState*, void* data, size_t* size) -> const char* {
        auto* f = static_cast<Feed*>(data);
        if (f->pos >= f->bytes->size()) {
            *size = 0;
            // The pointer is deliberately not null, so the size alone has to end the input.
            return "";  // a size of 0 ends the input too
        }
        *size = std::min(f->block, f->bytes->size() - f->pos);
        const char* p = reinterpret_cast<const char*>(f->bytes->data() + f->pos);
        f->pos += *size;
        return p;
    };
    auto collect = [](ScriptState*, const void* p, size_t n, void* d) {
        auto* out = static_cast<std::vector<uint8_t>*>(d);
        out->insert(out->end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return 0;
    };
    const int top = GetStackTop(L);
    for (size_t block = 1; block <= 40; ++block) {
        Feed feed{&tree, 0, block};
        ASSERT_EQ(LoadChunk(L, blocks, &feed, nullptr), 0u) << block;
        std::vector<uint8_t> again;
        ASSERT_EQ(DumpFunction(L, -1, collect, &again), 0u);
        EXPECT_EQ(again, tree) << block;
        // Drops the function loaded in this round, so forty rounds don't pile up on the stack.
        SetStackTop(L, top);
    }
}

TEST_F(Chunk, HeaderChecks) {
    struct Case {
        size_t offset;
        uint8_t value;
        uint32_t expected;
    } cases[] = {
        {0, 'x', ERR_BADSIGNATURE},  {3, 'C', ERR_BADSIGNATURE}, {5, 8, ERR_VMMISMATCH},
        {8, 7, ERR_VMMISMATCH},      {12, 4, ERR_VMMISMATCH},    {20, 0x42, ERR_UNKNUMFMT},
    };
    // Each case changes one byte in a fresh copy of valid bytes, so the error can come only from
    // that byte.
    for (const Case& c : cases) {
        std::vector<uint8_t> b = kGoldenCheckSum;
        b[c.offset] = c.value;
        EXPECT_EQ(Load(L, b), c.expected) << "offset " << c.offset;
    }
    const std::string sourceText = "check(1 + 2)\n";
    // Plain source text fails on its first byte, 'c', where the signature begins with 0x1b.
    EXPECT_EQ(LoadChunkFromMemory(L, sourceText.data(), sourceText.size(), nullptr), ERR_BADSIGNATURE);

    auto withTestNumber = [&](double x) {
        std::vector<uint8_t> b = kGoldenCheckSum;
        // Overwrites the 8 bytes after the first 13, up to the end of the header. The copy uses
        // the host's byte order, which has to match the little-endian golden chunk.
        std::memcpy(&b[13], &x, 8);
        return Load(L, b);
    };
    EXPECT_EQ(withTestNumber(31415926.9), 0u);  // only the integer part counts
    EXPECT_EQ(withTestNumber(31415927.5), ERR_UNKNUMFMT);
    // Neither NaN nor 1e300 below has an integer part that fits an integer type, and converting
    // them would be undefined, so the loader has to refuse them without relying on such a cast.
    EXPECT_EQ(withTestNumber(NAN), ERR_UNKNUMFMT);
    EXPECT_EQ(withTestNumber(1e300), ERR_UNKNUMFMT);
}

// Broken chunks made with the assembler's raw mode, with the code each must
// fail with.
TEST_F(Chunk, MalformedRecordsAreRefused) {
    // Each source breaks one rule, such as 250 parameters in a frame of 2 slots. The word
    // 0xFFFFFFFF reads as opcode 63 because its low six bits are all set. The NEWTABLE refusals at
    // 201 and 25 pair with the accepted 193 and 24 at the end of the test, which together bracket
    // the limits.
    struct Case {
        const char* name;
        const char* source;
        uint32_t expected;
    } cases[] = {
        {"upvalue names 2 for 1 upvalue", R"(
.function m maxstack=2
  .function f line=2 upvalues=1
    .upval a
    .upval b
    RETURN 0 1 0
  .end
  RETURN 0 1 0
.end)", ERR_BADUPVALUES},
        {"main function with an upvalue", R"(
.function m maxstack=2 upvalues=1
  GETUPVAL 0 0
  RETURN 0 1 0
.end)", ERR_BADUPVALUES},
        {"boolean constant", R"(
.function m maxstack=2
  .const bool 1
  RETURN 0 1 0
.end)", ERR_BADCONSTANT},
        {"parameters beyond the frame", R"(
.function m maxstack=2
  .function f line=2 params=250 vararg=1 maxstack=2
    RETURN 0 1 0
  .end
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"opcode 43", R"(
.function m maxstack=2
  .word 43
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"opcode 63", R"(
.function m maxstack=2
  .word 0xFFFFFFFF
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"NEWTABLE array size overflows", R"(
.function m maxstack=2
  NEWTABLE 0 239 0
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"NEWTABLE array beyond the table limit", R"(
.function m maxstack=2
  NEWTABLE 0 201 0
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"NEWTABLE hash beyond the table limit", R"(
.function m maxstack=2
  NEWTABLE 0 0 25
  RETURN 0 1 0
.end)", ERR_BADBYTECODE},
        {"no RETURN at the end", R"(
.function m maxstack=2
  LOADNIL 0 0
.end)", ERR_BADBYTECODE},
    };
    for (const auto& c : cases) {
        // Raw mode is needed here, since the assembler otherwise applies the loader's own refusals
        // and would never produce these bytes.
        std::vector<uint8_t> bytes = Assemble(L, c.source, true);
        int top = GetStackTop(L);
        EXPECT_EQ(Load(L, bytes), c.expected) << c.name;
        EXPECT_EQ(GetStackTop(L), top) << c.name;
    }
    // Upvalue names may be left out entirely; NEWTABLE at the limits loads.
    EXPECT_EQ(Load(L, Assemble(L, R"(
.function m maxstack=2
  .function f line=2 upvalues=1
    RETURN 0 1 0
  .end
  NEWTABLE 0 193 24
  RETURN 0 1 0
.end)", true)), 0u);
}

// Counts in the record are patched to huge or negative values: the reader
// fails on the missing bytes without allocating what the count claims.
TEST_F(Chunk, ForgedCountsNeitherAllocateNorOverflow) {
    std::vector<uint8_t> base = kGoldenCheckSum;
    // Offsets of the count fields in the golden bytes. The header takes 21, the source string 4 +
    // 6, lineDefined 4 and the four small fields 4, giving 39. Four line entries follow: 39 + 4 +
    // 16 = 59. Two empty lists lead to 67, and 4 + 33 bytes of constants plus the nested count to
    // 104.
    const size_t lineCount = 39, localCount = 59, constCount = 67, codeCount = 104;
    for (size_t offset : {lineCount, constCount, codeCount, localCount}) {
        // Sizes computed in 32 bits would wrap: 0x40000000 entries of 4 bytes come to 0, and
        // 0x10000001 entries of 16 bytes to 16. A small allocation would then pass for a huge one.
        for (uint32_t count : {0x7FFFFFFFu, 0x40000000u, 0x10000001u}) {
            std::vector<uint8_t> b = base;
            std::memcpy(&b[offset], &count, 4);
            size_t before = L->global->bytesInUse;
            EXPECT_EQ(Load(L, b), ERR_UNEXPECTEDEOF) << offset << " " << count;
            // Growth must stay under 1 MiB. The difference is signed because a collection during
            // the load can leave fewer bytes in use than before.
            EXPECT_LT(int64_t(L->global->bytesInUse) - int64_t(before), int64_t(1) << 20);
        }
        std::vector<uint8_t> b = base;
        // Reads as -1 in a signed count, and is refused as a bad integer before any missing data
        // is noticed.
        uint32_t negative = 0xFFFFFFFFu;
        std::memcpy(&b[offset], &negative, 4);
        EXPECT_EQ(Load(L, b), ERR_BADINTEGER) << offset;
    }
    // A string size near 4 GiB.
    std::vector<uint8_t> b = base;
    // Offset 21 holds the size of "=test". Unlike a count, a string size with the top bit set
    // isn't a bad integer: it fails only because the bytes aren't there.
    uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&b[21], &huge, 4);
    EXPECT_EQ(Load(L, b), ERR_UNEXPECTEDEOF);
}

TEST_F(Chunk, DeepNestingIsRefusedNotOverflowed) {
    // 100000 nested records, each with one nested function and no code yet:
    // the reader refuses long before the native stack could run out.
    std::vector<uint8_t> b(kGoldenCheckSum.begin(), kGoldenCheckSum.begin() + 21);
    const uint8_t record[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 100000; ++i) b.insert(b.end(), std::begin(record), std::end(record));
    // The input also ends too early, so getting this code instead of the unexpected end shows that
    // the depth check came first.
    EXPECT_EQ(Load(L, b), ERR_BADBYTECODE);
}

TEST_F(Chunk, DumpingACommandWritesNothing) {
    PushCClosure(L, CheckSink::Check, 0);
    int calls = 0;
    auto writer = [](ScriptState*, const void*, size_t, void* d) {
        ++*static_cast<int*>(d);
        return 0;
    };
    EXPECT_EQ(DumpFunction(L, -1, writer, &calls), ERR_NOTBFUNC);
    PushNumber(L, 1);
    EXPECT_EQ(DumpFunction(L, -1, writer, &calls), ERR_NOTBFUNC);
    // Both refusals come before the first write, so a caller's output never receives a stray
    // header.
    EXPECT_EQ(calls, 0);
}

TEST_F(Chunk, TbasmToolWritesTheSameBytes) {
    tb::test::TempDir dir;
    std::string in = dir.file("check.tbs"), out = dir.file("check.tbc");
    tb::test::WriteFile(in, kCheckSumSource);
    // Runs the built tool as a separate process, so the binary must exist under the build
    // directory before this test starts.
    auto r = tb::test::RunProgram({tb::test::BinaryDir() + "/tools/tbasm/tbasm", in, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string bytes = tb::test::ReadFile(out);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), kGoldenCheckSum);

    // The loader's refusals are the assembler's, unless in raw mode.
    tb::test::WriteFile(in, ".function m maxstack=2\n  LOADNIL 0 0\n.end\n");
    r = tb::test::RunProgram({tb::test::BinaryDir() + "/tools/tbasm/tbasm", in, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("verifier"), std::string::npos) << r.err;
    r = tb::test::RunProgram({tb::test::BinaryDir() + "/tools/tbasm/tbasm", "-raw", in, "-o", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Chunk, SourcesInTheTestTree) {
    // Every .tbs under tests/vm/asm assembles and loads.
    for (const char* name : {"check_sum.tbs", "tree.tbs", "loops.tbs"}) {
        std::string text = tb::test::ReadFile(tb::test::SourceDir() + "/tests/vm/asm/" + name);
        EXPECT_EQ(Load(L, Assemble(L, text)), 0u) << name;
    }
}

}  // namespace
}  // namespace tb::vm
