/*
 * Checks the Latin-1 helpers for case mapping, comparison, character classes and UTF-8 conversion.
 * Expected values come from range rules, literals and, for the full round trip, the system iconv,
 * which serves as an independent reference. The tests share no state, and strings returned by the
 * converters are released with std::free.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/latin1.h"

namespace tb::vm {
namespace {

std::string Iconv(const std::string& in, const char* from, const char* to) {
    // iconv_open takes the target encoding first, the reverse of this helper's parameter order.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    EXPECT_NE(r, size_t(-1));
    // iconv lowers dstLeft as it writes, so the difference is the number of bytes produced.
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(VmLatin1, CaseTablesOnEveryByte) {
    const unsigned char* lower = Latin1LowerTable();
    const unsigned char* upper = Latin1UpperTable();
    for (int c = 0; c < 256; ++c) {
        // The gap at 0xD7 and the stop at 0xDD leave the multiplication sign and 0xDE without a
        // case partner; 0xC4 maps to 0xE4.
        bool bigLetter = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDD);
        bool smallLetter = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFD);
        EXPECT_EQ(lower[c], bigLetter ? c + 0x20 : c) << c;
        EXPECT_EQ(upper[c], smallLetter ? c - 0x20 : c) << c;
        if (bigLetter) {
            EXPECT_EQ(upper[lower[c]], c);
        }
    }
    // The literal is split because a hex escape would otherwise swallow the hex digits A and b.
    char s[] = "\xDE\xC4" "Ab";
    StrToLower(s);
    EXPECT_STREQ(s, "\xDE\xE4" "ab");
}

TEST(VmLatin1, Comparisons) {
    EXPECT_EQ(StrICmp("M\xC4\xD6\xDCZ", "m\xE4\xF6\xFCz"), 0);
    EXPECT_LT(StrICmp("A", "b"), 0);
    EXPECT_GT(StrICmp("b", "A"), 0);
    EXPECT_NE(StrICmp("\xDE", "\xFE"), 0);
    const char* same = "x";
    EXPECT_EQ(StrICmp(same, same), 0);
    EXPECT_EQ(StrNICmp("ABCdef", "abcXYZ", 3), 0);
    EXPECT_NE(StrNICmp("ABCdef", "abcXYZ", 4), 0);
    // A limit beyond both strings is fine: comparison ends at the terminator.
    EXPECT_EQ(StrNICmp("ab", "AB", 10), 0);
    EXPECT_LT(StrICmp("ab", "abc"), 0);
}

TEST(VmLatin1, CharacterClasses) {
    EXPECT_EQ(IsLatin1Print(0x20), 0);
    EXPECT_EQ(IsLatin1Print(0xA0), 0);
    EXPECT_EQ(IsLatin1Print(0x7F), 0);
    EXPECT_EQ(IsLatin1Print(0x41), 1);
    EXPECT_EQ(IsLatin1Print(0xA1), 1);
    EXPECT_EQ(IsLatin1Alpha(0xD7), 1);
    EXPECT_EQ(IsLatin1Alpha(0xF7), 0);
    EXPECT_EQ(IsLatin1Alnum('5'), 1);
    for (auto* f : {IsLatin1Print, IsLatin1Alpha, IsLatin1Alnum}) EXPECT_EQ(f(256), 0);
}

TEST(VmLatin1, Utf8RoundTripsAgainstIconv) {
    std::string all;
    // Starts at 1 because a zero byte would end the C string early.
    for (int c = 1; c < 256; ++c) all += char(c);
    char* utf8 = Latin1ToUTF8(all.c_str());
    // Fatal, since building a std::string from null is undefined.
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(std::string(utf8), Iconv(all, "ISO-8859-1", "UTF-8"));
    char* back = ConvertTextEncoding(utf8, ENCODING_UTF8, ENCODING_ISO8859_1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), all);
    std::free(back);
    std::free(utf8);

    char* e = Latin1ToUTF8("\xE9");
    EXPECT_STREQ(e, "\xC3\xA9");
    std::free(e);
    e = ConvertTextEncoding("\xA9", ENCODING_ISO8859_1, ENCODING_UTF8);
    EXPECT_STREQ(e, "\xC2\xA9");
    std::free(e);
    EXPECT_EQ(ConvertTextEncoding("x", 0, 0), nullptr);
    EXPECT_EQ(ConvertTextEncoding("x", 1, 1), nullptr);
}

TEST(VmLatin1, MalformedUtf8StaysInsideTheInput) {
    // A lead byte as the last byte has no partner: dropped, no read past the end.
    char out[16];
    // The filler makes the check for "abc" fail unless the conversion writes its own terminator.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(UTF8ToLatin1("abc\xC3", out), 4);
    EXPECT_STREQ(out, "abc");
    // Three-byte sequences and other lead bytes follow the two-byte rule.
    EXPECT_EQ(UTF8ToLatin1("\xE2\x82\xAC", out), 3);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xC2);  // 0xC0 + (0x82 - 0x80)
    // Here the result is just 0x90 - 0x80, with no 0xC0 added.
    EXPECT_EQ(UTF8ToLatin1("\x85\x90", out), 2);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x10);
}

}  // namespace
}  // namespace tb::vm
