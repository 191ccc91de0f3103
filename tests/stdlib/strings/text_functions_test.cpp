// The string library's text functions: the engine's contracts by table, and
// the commands' argument rules through the machine.
#include <gtest/gtest.h>

#include <string>

#include "../conv/conv_fixture.h"
#include "common/error_codes.h"
#include "stdlib/string/text_functions.h"
#include "common/latin1.h"

namespace tb::stdlib::test {
namespace {

using namespace std::string_literals;

// Both ends of a cut are clamped to the text and out-of-range numbers are no error here. MidText
// treats position and length as a window: -2 with length 4 covers positions -2 to 1, of which 0
// and 1 exist, so "he" is left. The huge rows add up past 32 bits (2147483647 + 2147483647 =
// 4294967294) and must still give an empty text. TrimText takes 0 for the leading end; 1 and -5
// both select the trailing end.
TEST(TextFunctions, CuttingKeepsInsideTheString) {
    // A named string, because the table keeps views: a temporary would be gone by the time the
    // loop reads them.
    const std::string zeros = "a\0b\0c"s;
    struct Case {
        const char* what;
        std::string_view got;
        std::string want;
    } cases[] = {
        {"left 3", LeftText("hello", 3), "hel"},
        {"left beyond", LeftText("hello", 99), "hello"},
        {"left 0", LeftText("hello", 0), ""},
        {"left negative", LeftText("hello", -4), ""},
        {"right 2", RightText("hello", 2), "lo"},
        {"right beyond", RightText("hello", 1000000), "hello"},
        {"right negative", RightText("hello", -1), ""},
        {"mid", MidText("hello", 1, 3), "ell"},
        {"mid past end", MidText("hello", 3, 99), "lo"},
        {"mid at end", MidText("hello", 5, 1), ""},
        {"mid huge position", MidText("hello", 2147483647, 2147483647), ""},
        {"mid negative position", MidText("hello", -2, 4), "he"},
        {"mid negative reaches nothing", MidText("hello", -10, 4), ""},
        {"mid most negative", MidText("hello", -2147483648LL, 2147483647), ""},
        {"mid zero bytes kept", MidText(zeros, 1, 3), "\0b\0"s},
        {"trim leading", TrimText("xxabcxx", 'x', 0), "abcxx"},
        {"trim trailing", TrimText("xxabcxx", 'x', 1), "xxabc"},
        {"trim trailing any side", TrimText("xxabcxx", 'x', -5), "xxabc"},
        {"trim all", TrimText("xxxx", 'x', 0), ""},
        {"trim none", TrimText("abc", 'x', 0), "abc"},
    };
    // Compared as a std::string with its length, so zero bytes inside the cut count.
    for (const Case& c : cases) EXPECT_EQ(std::string(c.got), c.want) << c.what;
}

// The un-functions remove what their namesakes would return: UnleftText drops bytes from the end,
// UnrightText from the start. Too large a count leaves an empty text, but a negative one is
// refused, where LeftText and RightText answer with an empty text.
TEST(TextFunctions, UnCuttingAndInserting) {
    std::string_view v;
    std::string s;
    ASSERT_EQ(UnleftText("hello", 2, &v), 0u);
    EXPECT_EQ(v, "hel");
    ASSERT_EQ(UnleftText("hello", 9, &v), 0u);
    EXPECT_EQ(v, "");
    EXPECT_EQ(UnleftText("hello", -1, &v), ERR_WRONGUSAGE);
    ASSERT_EQ(UnrightText("hello", 2, &v), 0u);
    EXPECT_EQ(v, "llo");
    // What remains is taken up to its first zero byte.
    ASSERT_EQ(UnrightText("xab\0cd"s, 1, &v), 0u);
    // Dropping one byte leaves "ab", a zero byte and "cd"; the zero byte ends the result.
    EXPECT_EQ(v, "ab");
    EXPECT_EQ(UnrightText("hello", -1, &v), ERR_WRONGUSAGE);

    // The range to remove is clamped at the end of the text: {3, 10} removes the last two bytes of
    // "hello", and a start at or past the end removes nothing. The last row's sum does not fit in
    // 32 signed bits.
    struct Mid {
        int64_t pos, n;
        std::string want;
    } mids[] = {{1, 3, "ho"}, {3, 10, "hel"}, {0, 5, ""}, {5, 2, "hello"}, {2147483647, 2147483647, "hello"}};
    for (const Mid& m : mids) {
        ASSERT_EQ(UnmidText("hello", m.pos, m.n, &s), 0u);
        EXPECT_EQ(s, m.want) << m.pos << " " << m.n;
    }
    // Even with nothing to remove, the result stops at the zero byte.
    ASSERT_EQ(UnmidText("he\0llo"s, 1, 0, &s), 0u);
    EXPECT_EQ(s, "he");
    EXPECT_EQ(UnmidText("hello", -1, 1, &s), ERR_WRONGUSAGE);
    EXPECT_EQ(UnmidText("hello", 1, -1, &s), ERR_WRONGUSAGE);

    // A position past the end means the end. Overwriting replaces as many bytes as are inserted
    // and may run past the end: "XY" at 4 replaces the "o" and adds one byte. In the rows where
    // one of the two texts is empty, the result is the other one up to its first zero byte; with
    // neither empty, the zero byte is kept.
    struct Ins {
        std::string s, insert;
        int64_t pos;
        bool overwrite;
        std::string want;
    } inserts[] = {
        {"hello", "XY", 2, false, "heXYllo"}, {"hello", "XY", 2, true, "heXYo"},
        {"hello", "XY", 10, false, "helloXY"}, {"hello", "XY", 4, true, "hellXY"},
        {"hello", "XYZ", 5, true, "helloXYZ"}, {"hello", "XY", 0, false, "XYhello"},
        {"", "a\0b"s, 3, false, "a"},          {"h\0i"s, "", 1, false, "h"},
        {"a\0b"s, "X", 1, false, "aX\0b"s},
    };
    for (const Ins& c : inserts) {
        ASSERT_EQ(InsertText(c.s, c.insert, c.pos, c.overwrite, &s), 0u);
        EXPECT_EQ(s, c.want) << c.s << "/" << c.insert << "/" << c.pos;
    }
    // Positions past the end are clamped, but negative ones are an error.
    EXPECT_EQ(InsertText("hello", "x", -1, false, &s), ERR_WRONGUSAGE);

    ASSERT_EQ(RepeatText("ab", 3, &s), 0u);
    EXPECT_EQ(s, "ababab");
    ASSERT_EQ(RepeatText("ab", 0, &s), 0u);
    EXPECT_EQ(s, "");
    EXPECT_EQ(RepeatText("ab", -1, &s), ERR_WRONGUSAGE);
    // Refused before anything is allocated.
    EXPECT_EQ(RepeatText("abcd", 2147483647, &s), ERR_MEM);
}

// Runs the full byte range through both conversions and works out the expected partner of each
// byte separately, so a byte that is changed by mistake shows up as well as one that is missed.
TEST(TextFunctions, LatinOneCaseOnEveryByte) {
    std::string all(256, '\0');
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end.
    for (int c = 0; c < 256; ++c) all[size_t(c)] = char(c);
    const std::string upper = UpperText(all), lower = LowerText(all);
    ASSERT_EQ(upper.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        int wantUpper = c, wantLower = c;
        if (c >= 'a' && c <= 'z') wantUpper = c - 32;
        if (c >= 'A' && c <= 'Z') wantLower = c + 32;
        // Accented letters lie 32 apart like the ASCII ones: 0xE9 becomes 0xC9. 0xF7 and 0xD7 are
        // the division and multiplication signs, which sit inside the letter ranges and must stay
        // as they are.
        if (c >= 0xE0 && c <= 0xFD && c != 0xF7) wantUpper = c - 32;
        if (c >= 0xC0 && c <= 0xDD && c != 0xD7) wantLower = c + 32;
        // The cast matters where char is signed: 0xE9 would otherwise compare as -23 and not as
        // 233.
        EXPECT_EQ(static_cast<unsigned char>(upper[size_t(c)]), wantUpper) << c;
        EXPECT_EQ(static_cast<unsigned char>(lower[size_t(c)]), wantLower) << c;
    }
    // e-acute and E-acute; sharp s, y-diaeresis and the signs have no partner.
    EXPECT_EQ(UpperText("\xe9t\xe9"), "\xc9T\xc9");
    EXPECT_EQ(LowerText("\xdf\xff\xd7\xf7"), "\xdf\xff\xd7\xf7");
}

// A text with n separators gives n + 1 pieces, so empty pieces are kept at the start, in the
// middle and at the end, and an empty text is one empty piece.
TEST(TextFunctions, Splitting) {
    struct Case {
        std::string s;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"", {""}},
        {",", {"", ""}},
        {"abc", {"abc"}},
        {",a,", {"", "a", ""}},
        {"a\0x,b\0y"s, {"a\0x"s, "b"}},  // only the last piece stops at a zero byte
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> pieces;
        ASSERT_EQ(SplitText(c.s, ',', kMaxTableResult, &pieces), ERR_NONE) << c.s;
        // The views are copied into strings so that the list can be compared with the expected
        // one, lengths and zero bytes included.
        std::vector<std::string> got(pieces.begin(), pieces.end());
        EXPECT_EQ(got, c.want) << c.s;
    }
    // The pieces are counted before any is made: one too many leaves the
    // output as it was.
    std::vector<std::string_view> pieces = {"kept"};
    // Exactly as many pieces as the limit allows is accepted. The size of 3 also shows that the
    // old entry was replaced and not added to.
    EXPECT_EQ(SplitText("a,b,c", ',', 3, &pieces), ERR_NONE);
    EXPECT_EQ(pieces.size(), 3u);
    pieces = {"kept"};
    // The trailing separator makes a fourth, empty piece, one over the limit.
    EXPECT_EQ(SplitText("a,b,c,", ',', 3, &pieces), ERR_MEM);
    // Even an empty text needs room for one piece, so a limit of 0 refuses it.
    EXPECT_EQ(SplitText("", ',', 0, &pieces), ERR_MEM);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], "kept");
}

// Positions count from 0 and the start position itself is included: "l" from 3 in "hello" is found
// at 3, from 4 it is not. An empty search text is never found. Ignoring case covers Latin-1
// letters too, so 0xE9 matches 0xC9.
TEST(TextFunctions, SearchingCountingReplacing) {
    struct Find {
        std::string s, sub;
        bool exact;
        int64_t start, want;
    } finds[] = {
        {"Hello", "LL", false, 0, 2}, {"Hello", "LL", true, 0, -1}, {"hello", "l", true, 3, 3},
        {"hello", "l", true, 4, -1},  {"hello", "", true, 0, -1},   {"", "a", true, 0, -1},
        {"hello", "o", true, 5, -1},  {"hello", "hellos", true, 0, -1}, {"a\0b"s, "\0b"s, true, 0, 1},
        {"\xc9T\xc9", "\xe9t", false, 1, -1}, {"x\xc9T\xc9", "\xe9t", false, 0, 1},
    };
    for (const Find& f : finds) {
        // 99 is no expected answer, so a call that returns success without writing the position is
        // caught.
        int64_t at = 99;
        ASSERT_EQ(FindText(f.s, f.sub, f.exact, f.start, &at), 0u);
        EXPECT_EQ(at, f.want) << f.s << "/" << f.sub;
    }
    int64_t n = 0;
    EXPECT_EQ(FindText("abc", "a", true, -1, &n), ERR_WRONGUSAGE);
    // Matches do not overlap: "aaaa" holds "aa" at 0 and 2, which makes 2, where overlapping
    // matches would make 3.
    ASSERT_EQ(CountText("aaaa", "aa", true, 0, &n), 0u);
    EXPECT_EQ(n, 2);
    // Counting starts at position 1, so the first "a" is left out and "AaA" gives 3.
    ASSERT_EQ(CountText("aAaA", "a", false, 1, &n), 0u);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(CountText("abc", "", true, 0, &n), 0u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CountText("abc", "a", true, -3, &n), ERR_WRONGUSAGE);

    std::string s;
    ASSERT_EQ(ReplaceText("aXaXa", "a", "bb", true, 0, &s), 0u);
    EXPECT_EQ(s, "bbXbbXbb");
    // The number is a start position, not a maximum: "aX" before position 2 is copied untouched,
    // and both matches after it are removed.
    ASSERT_EQ(ReplaceText("aXaXa", "a", "", true, 2, &s), 0u);
    EXPECT_EQ(s, "aXX");
    ASSERT_EQ(ReplaceText("Hello HELLO", "hello", "bye", false, 0, &s), 0u);
    EXPECT_EQ(s, "bye bye");
    // The search goes on behind each match: "aa" becomes "b" and the single "a" left over is
    // copied.
    ASSERT_EQ(ReplaceText("aaa", "aa", "b", true, 0, &s), 0u);
    EXPECT_EQ(s, "ba");
    ASSERT_EQ(ReplaceText("abc", "b", "x", true, 10, &s), 0u);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(ReplaceText("abc", "b", "x", true, -1, &s), ERR_WRONGUSAGE);
}

// ReplaceStr sizes its result before building it: a small replacement over
// many matches may not grow past the builder limit (the subject's length or
// 256 MiB), while a result below it is built whole.
TEST(TextFunctions, ReplaceRefusesAnOversizedResultBeforeBuildingIt) {
    // With a 1 MiB subject the limit is 256 MiB, and each byte of replacement for "a" adds 1 MiB
    // to the result. 256 bytes would just fit, so the 257-byte row is the first length over the
    // limit.
    const std::string subject(size_t(1) << 20, 'a');  // 1 MiB, a match per byte
    std::string s = "unchanged";
    struct Case {
        std::string search, replacement;
        bool exactCase;
        uint32_t want;
        size_t wantSize;
    } cases[] = {
        {"a", std::string(512, 'x'), true, ERR_MEM, 0},  // 512 MiB
        {"A", std::string(257, 'x'), false, ERR_MEM, 0},  // 257 MiB, case-insensitive matches
        {"a", "xyz", true, 0, size_t(3) << 20},  // growth within the limit
        {"aa", "", true, 0, 0},
        {"b", std::string(1 << 16, 'x'), true, 0, size_t(1) << 20},  // no match: no growth
    };
    for (const Case& c : cases) {
        s = "unchanged";
        EXPECT_EQ(ReplaceText(subject, c.search, c.replacement, c.exactCase, 0, &s), c.want) << c.replacement.size();
        // 9 is the length of "unchanged": a refused call must leave the output alone. That is why
        // s is set again before each row.
        EXPECT_EQ(s.size(), c.want ? 9 : c.wantSize) << c.replacement.size();
    }
    // The limit has a floor and a ceiling: short inputs get kMaxRepeatResult, longer ones their
    // own length, and no input gets more than kMaxTextResult.
    EXPECT_EQ(BuiltResultLimit(0), kMaxRepeatResult);
    EXPECT_EQ(BuiltResultLimit(size_t(300) << 20), size_t(300) << 20);  // never shorter than the input
    EXPECT_EQ(BuiltResultLimit(SIZE_MAX), kMaxTextResult);
}

// The commands: argument rules, defaults and tables.
class TextCommandTest : public ConvTest {};

// Each row holds its pushes as functions, because the values must go onto the stack inside Call
// and in argument order. The rows show what the commands add to the engine: 2.9 is cut to 2, a
// number given to addstr becomes text, insertstr inserts unless the fourth argument asks for
// overwriting, and 1e12 is a position past the end and does not wrap.
TEST_F(TextCommandTest, CommandsReadTheirArguments) {
    struct Case {
        const char* cmd;
        std::vector<std::function<void()>> args;
        uint32_t err;
        std::string want;
    } cases[] = {
        {"leftstr", {S("hello"), V(2)}, 0, "he"},
        {"rightstr", {S("hello"), V(2.9)}, 0, "lo"},
        {"midstr", {S("hello"), V(-1), V(3)}, 0, "he"},
        {"midstr", {S("hello"), V(1e12), V(3)}, 0, ""},
        {"unleftstr", {S("hello"), V(-1)}, ERR_WRONGUSAGE, ""},
        {"insertstr", {S("hello"), S("XY"), V(2), V(1)}, 0, "heXYo"},
        {"insertstr", {S("hello"), S("XY"), V(2)}, 0, "heXYllo"},
        {"addstr", {S("ab"), V(12)}, 0, "ab12"},
        {"repeatstr", {S("ab"), V(2)}, 0, "abab"},
        {"trimstr", {S("xxabc"), S("xx"), V(0)}, ERR_WRONGUSAGE, ""},
        {"trimstr", {S("xxabc"), S(""), V(0)}, ERR_WRONGUSAGE, ""},
        {"upperstr", {S("\xe9le\xe8ve")}, 0, "\xc9LE\xc8VE"},
        {"lowerstr", {S("\xc9LE\xc8VE")}, 0, "\xe9le\xe8ve"},
        {"chr", {V(65)}, 0, "A"},
        {"chr", {V(0)}, 0, ""},
        {"chr", {V(255)}, 0, "\xff"},
        {"chr", {V(256)}, ERR_WRONGUSAGE, ""},
        {"chr", {V(-1)}, ERR_WRONGUSAGE, ""},
        {"replacestr", {S("hello world"), S("O"), S("0"), V(0)}, 0, "hell0 w0rld"},
        {"replacestr", {S("hello world"), S("o"), S("0"), V(1), V(5)}, 0, "hello w0rld"},
        {"replacestr", {S("hello"), S("l"), S("L"), V(1), V(-1)}, ERR_WRONGUSAGE, ""},
        {"leftstr", {S("hello")}, ERR_MISSINGPARAMTR, ""},
    };
    for (const Case& c : cases) {
        const uint32_t err = Call(c.cmd, [&] {
            for (const auto& a : c.args) a();
        });
        EXPECT_EQ(err, c.err) << c.cmd;
        // The result is read when success was both expected and returned; after an error there is
        // no result to compare.
        if (!c.err && err == 0) {
            EXPECT_EQ(Str(1), c.want) << c.cmd;
        }
    }
}

// Same scheme as the table above, for commands that return numbers. findstr without a third
// argument respects case, so "LL" is not found in "Hello". asc gives the unsigned code, 233 for
// 0xE9.
TEST_F(TextCommandTest, NumbersAndTables) {
    struct Case {
        const char* cmd;
        std::vector<std::function<void()>> args;
        uint32_t err;
        double want;
    } cases[] = {
        {"strlen", {S("he\0l")}, 0, 2},  // S() pushes a C string
        {"asc", {S("")}, 0, 0},
        {"asc", {S("\xe9")}, 0, 233},
        {"findstr", {S("Hello"), S("LL"), V(0)}, 0, 2},
        {"findstr", {S("Hello"), S("LL")}, 0, -1},
        {"findstr", {S("hello"), S("l"), V(1), V(3)}, 0, 3},
        {"findstr", {S("hello"), S("l"), V(1), V(-1)}, ERR_WRONGUSAGE, 0},
        {"countstr", {S("aaaa"), S("aa")}, 0, 2},
        {"countstr", {S("aaaa"), S("a"), V(1), V(10)}, 0, 0},
    };
    for (const Case& c : cases) {
        const uint32_t err = Call(c.cmd, [&] {
            for (const auto& a : c.args) a();
        });
        EXPECT_EQ(err, c.err) << c.cmd;
        if (!c.err && err == 0) {
            EXPECT_EQ(Num(1), c.want) << c.cmd;
        }
    }

    // splitstr returns two values: the table at stack index 1 and the number of pieces at 2.
    ASSERT_EQ(Call("splitstr", [&] { vm::PushString(L, "a,,b"); vm::PushString(L, ","); }), 0u);
    ASSERT_EQ(Results(), 2);
    EXPECT_EQ(Num(2), 3);
    const std::string pieces[] = {"a", "", "b"};
    for (int i = 0; i < 3; ++i) {
        // The table counts from 0. Each value read is pushed, and SetStackTop(-2) pops it again so
        // that the table stays at index 1.
        vm::RawGetIndex(L, 1, i);
        EXPECT_EQ(Str(-1), pieces[i]);
        vm::SetStackTop(L, -2);
    }
    EXPECT_EQ(Call("splitstr", [&] { vm::PushString(L, "a,b"); vm::PushString(L, ",,"); }),
              uint32_t(ERR_WRONGUSAGE));

    // Pushed with a length, since a C string would end at the zero byte. That byte gets an entry
    // of 0 like any other code, and the entry after the last byte reads as 0 too.
    ASSERT_EQ(Call("strtoarray", [&] { vm::PushBytes(L, "A\0\xff", 3); }), 0u);
    double codes[4];
    for (int i = 0; i < 4; ++i) {
        vm::RawGetIndex(L, 1, i);
        codes[i] = Num(-1);
        vm::SetStackTop(L, -2);
    }
    EXPECT_EQ(codes[0], 65);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 255);
    EXPECT_EQ(codes[3], 0);

    // Stops at the first 0 or non-number; each value gives its low 8 bits.
    ASSERT_EQ(Call("arraytostr", [&] { PushList({V(65), V(66), V(256 + 67), V(-1), V(0), V(68)}); }), 0u);
    // 256 + 67 keeps 67, which is "C", and -1 keeps 255. The 0 ends the text, so the 68 after it
    // is not used.
    EXPECT_EQ(Str(1), "ABC\xff");
    ASSERT_EQ(Call("arraytostr", [&] { PushList({V(65), S("66"), V(67)}); }), 0u);
    // The text "66" does not count as a number here, although it looks like one, and ends the
    // result after "A".
    EXPECT_EQ(Str(1), "A");
    ASSERT_EQ(Call("arraytostr", [&] { PushList({}); }), 0u);
    EXPECT_EQ(Str(1), "");
}

// The bytes are pushed with explicit lengths, so these cases show that the commands work by length
// and carry zero bytes through, also at the seam where addstr joins two texts.
TEST_F(TextCommandTest, BinarySafeArguments) {
    ASSERT_EQ(Call("strlen", [&] { vm::PushBytes(L, "a\0b", 3); }), 0u);
    EXPECT_EQ(Num(1), 3);
    ASSERT_EQ(Call("upperstr", [&] { vm::PushBytes(L, "a\0b", 3); }), 0u);
    EXPECT_EQ(Str(1), "A\0B"s);
    ASSERT_EQ(Call("addstr", [&] { vm::PushBytes(L, "a\0", 2); vm::PushBytes(L, "\0b", 2); }), 0u);
    EXPECT_EQ(Str(1), "a\0\0b"s);
}

}  // namespace
}  // namespace tb::stdlib::test
