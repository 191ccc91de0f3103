// The checks and choices the string commands leave to the engine: one-byte
// arguments, code and base ranges, widths past 32 bits, empty digests,
// lenient Base64 and replacements that are never made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/dos/checksums.h"
#include "stdlib/string/number_text.h"
#include "stdlib/string/pattern.h"
#include "stdlib/string/text_functions.h"

namespace tb::stdlib {
namespace {

using namespace std::string_view_literals;

TEST(TextArgumentChecks, OneByteArgumentsAreRequired) {
    std::string_view trimmed = "unchanged";
    EXPECT_EQ(TrimTextOf("xxaxx", "", 0, &trimmed), ERR_WRONGUSAGE);
    EXPECT_EQ(TrimTextOf("xxaxx", "xx", 0, &trimmed), ERR_WRONGUSAGE);
    EXPECT_EQ(trimmed, "unchanged");
    EXPECT_EQ(TrimTextOf("xxaxx", "x", 0, &trimmed), ERR_NONE);
    EXPECT_EQ(trimmed, "axx");
    EXPECT_EQ(TrimTextOf("xxaxx", "x", 1, &trimmed), ERR_NONE);
    EXPECT_EQ(trimmed, "xxa");
    // A zero byte is a byte like any other.
    EXPECT_EQ(TrimTextOf("\0\0a"sv, "\0"sv, 0, &trimmed), ERR_NONE);
    EXPECT_EQ(trimmed, "a");

    std::vector<std::string_view> pieces;
    EXPECT_EQ(SplitTextAt("a,b", "", &pieces), ERR_WRONGUSAGE);
    EXPECT_EQ(SplitTextAt("a,b", ",,", &pieces), ERR_WRONGUSAGE);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(SplitTextAt("a,b,", ",", &pieces), ERR_NONE);
    EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", ""}));
}

TEST(TextArgumentChecks, CharacterCodes) {
    const struct {
        int64_t code;
        ErrorCode err;
        std::string text;
    } cases[] = {
        {-1, ERR_WRONGUSAGE, "kept"}, {0, ERR_NONE, ""},          {65, ERR_NONE, "A"},
        {255, ERR_NONE, "\xFF"},      {256, ERR_WRONGUSAGE, "kept"}, {INT64_MIN, ERR_WRONGUSAGE, "kept"},
    };
    for (const auto& c : cases) {
        std::string out = "kept";
        EXPECT_EQ(CharText(c.code, &out), c.err) << c.code;
        EXPECT_EQ(out, c.text) << c.code;
    }
}

TEST(TextArgumentChecks, NumbersInOtherBases) {
    double v = -1;
    EXPECT_EQ(NumberInBase("101", 1, &v), ERR_WRONGUSAGE);
    EXPECT_EQ(NumberInBase("101", 37, &v), ERR_WRONGUSAGE);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(NumberInBase("101", 2, &v), ERR_NONE);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(NumberInBase("zz", 36, &v), ERR_NONE);
    EXPECT_EQ(v, 35 * 36 + 35);
    // No digit read: 0, not an error. Only the given length is read.
    EXPECT_EQ(NumberInBase("g", 16, &v), ERR_NONE);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(NumberInBase(std::string_view("1234", 2), 10, &v), ERR_NONE);
    EXPECT_EQ(v, 12);
}

TEST(TextArgumentChecks, PaddingWidthsPast32BitsAreRefused) {
    std::string out = "kept";
    // A width of 2^32 + 3 must not wrap to 3.
    EXPECT_EQ(PaddedNumberText(7, (int64_t(1) << 32) + 3, &out), ERR_WRONGUSAGE);
    EXPECT_EQ(PaddedNumberText(7, INT64_MIN, &out), ERR_WRONGUSAGE);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(PaddedNumberText(7, 3, &out), ERR_NONE);
    EXPECT_EQ(out, "007");
}

TEST(TextArgumentChecks, DigestsOfEmptyTextAreRefused) {
    std::string hex = "kept";
    uint32_t crc = 7;
    EXPECT_EQ(dos::TextMD5Hex("", &hex), ERR_WRONGUSAGE);
    EXPECT_EQ(dos::TextCrc32("", &crc), ERR_WRONGUSAGE);
    EXPECT_EQ(hex, "kept");
    EXPECT_EQ(crc, 7u);
    // Zero bytes count.
    EXPECT_EQ(dos::TextCrc32("\0"sv, &crc), ERR_NONE);
    EXPECT_EQ(crc, 0xD202EF8Du);
    EXPECT_EQ(dos::TextMD5Hex("abc", &hex), ERR_NONE);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(TextArgumentChecks, Base64TextIsLenient) {
    const std::string long_(100, 'a');
    const std::string encoded = dos::Base64Text(long_, true);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);  // no line breaks
    EXPECT_EQ(dos::Base64Text(encoded, false), long_);
    // A bad byte or a group cut short: the bytes of the groups before it.
    EXPECT_EQ(dos::Base64Text("YWJj*WJj", false), "abc");
    EXPECT_EQ(dos::Base64Text("YWJjZA", false), "abc");
    EXPECT_EQ(dos::Base64Text("", true), "");
}

TEST(TextArgumentChecks, ReplacementsThatAreNeverMadeLeaveTheSubject) {
    std::string out;
    int64_t count = -1;
    // The pattern is broken, but no replacement is asked for.
    ASSERT_NE(PatternReplaceText("abc", "[a", "x", 5, &out, &count), ERR_NONE);
    for (const int64_t maximum : {int64_t(0), int64_t(-5), INT64_MIN}) {
        count = -1;
        EXPECT_EQ(PatternReplaceText("a\0bc"sv, "[a", "x", maximum, &out, &count), ERR_NONE);
        EXPECT_EQ(out, "a\0bc"sv);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(PatternReplaceText("abab", "(a)(b)", "%2%1", 1, &out, &count), ERR_NONE);
    EXPECT_EQ(out, "baab");
    EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tb::stdlib
