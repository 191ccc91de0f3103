// The typed helpers behind the system library's date, requester and URL
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/system/dates.h"
#include "stdlib/system/requests.h"
#include "stdlib/system/urls.h"

namespace tb::stdlib {
namespace {

// Months count from 0 and days from 1: month 11 reads Dec in the expected text. The values go in
// unchecked, which lets a test pass years far outside the usual range.
platform::DateFields Date(uint32_t year, uint32_t month, uint32_t day, uint32_t h, uint32_t m, uint32_t s) {
    platform::DateFields d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = h;
    d.minute = m;
    d.second = s;
    return d;
}

// The first two year digits are fixed at 20 and the last two come from the field, so 1999 reads
// 2099 and 2105 reads 2005.
TEST(SystemDates, FixedFormAlwaysShowsTheCentury20) {
    EXPECT_EQ(FormatFixedDate(Date(2026, 11, 15, 4, 5, 6)), "15-Dec-2026 04:05:06");
    EXPECT_EQ(FormatFixedDate(Date(2000, 0, 1, 0, 0, 0)), "01-Jan-2000 00:00:00");
    // Years outside 2000-2099 keep the form: four digits, 20 characters.
    EXPECT_EQ(FormatFixedDate(Date(1999, 5, 30, 23, 59, 59)), "30-Jun-2099 23:59:59");
    EXPECT_EQ(FormatFixedDate(Date(2105, 1, 9, 12, 0, 0)), "09-Feb-2005 12:00:00");
    for (uint32_t year : {0u, 1970u, 1999u, 2038u, 9999u, 4294967295u})
        EXPECT_EQ(FormatFixedDate(Date(year, 11, 31, 23, 59, 59)).size(), kFixedDateLength) << year;
    EXPECT_EQ(FormatCurrentDate().size(), kFixedDateLength);
}

TEST(SystemDates, DateNumbers) {
    const platform::DateFields d = Date(2026, 0, 31, 0, 0, 5);
    EXPECT_EQ(DateNumber(d, kDateYear), 2026);
    EXPECT_EQ(DateNumber(d, kDateMonth), 1);
    EXPECT_EQ(DateNumber(d, kDateDay), 31);
    EXPECT_EQ(DateNumber(d, kDateTime), 5);  // five seconds after midnight
    // The time packs into decimal digits as hour * 10000 + minute * 100 + second: 230000 + 5900 +
    // 58 = 235958. Leading zeros vanish, hence the bare 5 above.
    EXPECT_EQ(DateNumber(Date(2026, 6, 1, 23, 59, 58), kDateTime), 235958);
    // The number keeps the full year, where FormatFixedDate would show 2001.
    EXPECT_EQ(DateNumber(Date(2101, 6, 1, 0, 0, 0), kDateYear), 2101);
    // The selectors 4 and -1 match no field and give 0.
    EXPECT_EQ(DateNumber(d, 4), 0);
    EXPECT_EQ(DateNumber(d, -1), 0);
}

// Only lengths and month names are refused; the fields are compared as they
// read, whatever their range or the characters around them.
TEST(SystemDates, ComparisonRefusesOnlyLengthsAndMonths) {
    // A result of 0 means equal, 1 that a is later and 2 that b is later. When err is not 0 the
    // loop skips result, so those rows just hold 0 there.
    struct Row {
        std::string a, b;
        bool dateOnly;
        uint32_t err;
        int32_t result;
    };
    // Digits are read up to the first character that is none, so 5x counts as 5 and equals 05. A
    // sign is taken along: +0 equals 0, and -1 sorts before 0. Day 32 and hour 24 pass and compare
    // as larger numbers. The row with a null byte needs the explicit length 11, since the literal
    // would otherwise end at 01-J.
    const std::vector<Row> rows = {
        {"01-Jan-2020 00:00:00", "01-jan-2020 00:00:01", false, 0, 2},
        {"05-Mar-2021", "05-MAR-2021", true, 0, 0},
        {"05-Mar-2021", "05-MAR-2021", false, ERR_INVALIDDATE, 0},
        {"01-Jan-2021", "31-Dec-2020", true, 0, 1},
        {std::string("01-J\0n-2020", 11), "01-Jan-2020", true, ERR_INVALIDDATE, 0},
        {"01-Jan-2020 +0:00:00", "01-Jan-2020 00:00:00", false, 0, 0},
        {"01-Jan-2020 23:59:05", "01-Jan-2020 23:59:5x", false, 0, 0},
        {"31-Jan-9999 23:59:59", "01-Jan-0000 00:00:00", false, 0, 1},
        {"32-Jan-2020", "31-Jan-2020", true, 0, 1},
        {"01-Jan-2020 24:00:00", "01-Jan-2020 23:59:59", false, 0, 1},
        {"-1-Jan-2020", " 0-Jan-2020", true, 0, 2},
        {"01-Jan-20200", "01-Jan-2020", true, ERR_INVALIDDATE, 0},
        {"01-Jan-2020X99:99:99", "01-Jan-2020 99:99:99", false, 0, 0},
        {"01-\xC4\xC4\xC4-2020", "01-Jan-2020", true, ERR_INVALIDDATE, 0},
    };
    for (const Row& r : rows) {
        // No row expects -1, so a call that reports success without storing a result fails the
        // check.
        int32_t result = -1;
        EXPECT_EQ(CompareFixedDates(r.a, r.b, r.dateOnly, &result), r.err) << r.a << " / " << r.b;
        if (!r.err) {
            EXPECT_EQ(result, r.result) << r.a << " / " << r.b;
        }
    }
}

TEST(SystemRequests, StringRequestChecks) {
    std::string text = "12345678";
    EXPECT_EQ(PrepareStringRequest(0, 5, true, &text), 0u);
    EXPECT_EQ(text, "12345");
    text = "4.5";
    EXPECT_EQ(PrepareStringRequest(3, 0, true, &text), 0u);
    text = "4.5x";
    // A limit of 0 leaves the text uncut: 4.5x is refused for its x, which a cut to nothing would
    // have removed, since empty text passes.
    EXPECT_EQ(PrepareStringRequest(3, 0, true, &text), ERR_WRONGUSAGE);
    text = "123x";
    EXPECT_EQ(PrepareStringRequest(3, 3, true, &text), 0u) << "cut first, then checked";
    // An octal escape takes at most three digits, so this is 1, a null byte and 2. The check has
    // to look past the null byte, or it would accept the 1 in front.
    text = std::string("1\0002", 3);
    EXPECT_EQ(PrepareStringRequest(3, 0, true, &text), ERR_WRONGUSAGE);
    text = "";
    EXPECT_EQ(PrepareStringRequest(3, 0, true, &text), 0u);
    EXPECT_EQ(PrepareStringRequest(1, 0, false, &text), ERR_WRONGUSAGE);
    EXPECT_EQ(PrepareStringRequest(0, 1025, false, &text), ERR_WRONGUSAGE);
    EXPECT_EQ(PrepareStringRequest(0, 1024, false, &text), 0u);
    EXPECT_EQ(PrepareStringRequest(0, -1, false, &text), ERR_WRONGUSAGE);
}

TEST(SystemRequests, ChoiceBlockAndPreselection) {
    std::string block;
    EXPECT_EQ(BuildChoiceBlock({}, &block), ERR_WRONGUSAGE);
    ASSERT_EQ(BuildChoiceBlock({"a", "", std::string("b\0c", 3)}, &block), 0u);
    // Entries end in a null byte and one more ends the block, so an empty entry would look like
    // that end; it becomes a space. The last entry stops at its own null byte, giving 2 + 2 + 2 +
    // 1 = 7 bytes.
    EXPECT_EQ(block, std::string("a\0 \0b\0\0", 7));
    // Indexes count from 0 and -1 stands for no choice; with three entries, 3 and -2 are out of
    // range and fall back to -1.
    EXPECT_EQ(ClampPreselection(-1, 3), -1);
    EXPECT_EQ(ClampPreselection(-2, 3), -1);
    EXPECT_EQ(ClampPreselection(2, 3), 2);
    EXPECT_EQ(ClampPreselection(3, 3), -1);
}

TEST(SystemRequests, FileModesDefaultsAndPaths) {
    uint32_t mode = 9, hide = 9;
    // 65536 is a flag on top of the mode: 65538 splits into mode 2 and hide 1.
    EXPECT_EQ(SplitFileRequestMode(65536 + 2, &mode, &hide), 0u);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(hide, 1u);
    EXPECT_EQ(SplitFileRequestMode(1, &mode, &hide), 0u);
    EXPECT_EQ(hide, 0u);
    EXPECT_EQ(SplitFileRequestMode(3, &mode, &hide), ERR_WRONGUSAGE);
    EXPECT_EQ(SplitFileRequestMode(-1, &mode, &hide), ERR_WRONGUSAGE);

    std::string dir, file;
    LastFileDefaults("", &dir, &file);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(file, "");
    LastFileDefaults("/home/user/docs/letter.txt", &dir, &file);
    EXPECT_EQ(dir, "/home/user/docs");
    EXPECT_EQ(file, "letter.txt");

    EXPECT_EQ(JoinRequestPath("/home/user", "a.txt"), "/home/user/a.txt");
    EXPECT_EQ(JoinRequestPath("/home/user/", "a.txt"), "/home/user/a.txt");
    EXPECT_EQ(JoinRequestPath("", "a.txt"), "a.txt");
    EXPECT_EQ(JoinRequestPath(nullptr, "a.txt"), "a.txt");
    // The result is capped at 1023 characters, where plain joining would give 2000 + 1 + 5 = 2006.
    EXPECT_EQ(JoinRequestPath(std::string(2000, 'd').c_str(), "a.txt").size(), 1023u);
}

TEST(SystemRequests, FontNamesFromWeightAndSlant) {
    EXPECT_EQ(FontRequestName("Vera", 80, 0), "Vera");
    EXPECT_EQ(FontRequestName("Vera", 200, 100), "Vera Bold Italic");
    EXPECT_EQ(FontRequestName("Vera", 40, 0), "Vera Extralight Extra-light Ultralight Ultra-light");
    EXPECT_EQ(FontRequestName("Vera", 80, 110), "Vera Oblique");
    EXPECT_EQ(FontRequestName("Vera", 0, 0), "Vera Thin");
    // A weight or slant that matches no style word adds nothing to the family.
    EXPECT_EQ(FontRequestName("Vera", 123, 7), "Vera");
    EXPECT_EQ(FontRequestName("", 200, 0), " Bold");
}

TEST(SystemUrls, OnlyWebAndMailAddressesReachTheOpener) {
    for (const char* ok : {"http://example.com", "HTTPS://example.com/a b;c'd\"e", "ftp://host/file",
                           "mailto:someone@example.com", "Http://x"})
        EXPECT_TRUE(IsOpenableUrl(ok)) << ok;
    for (const char* bad : {"", "-h", "--help", "file:///etc/passwd", "javascript:alert(1)", "http://",
                            "mailto:", "ftp:/x", " http://example.com", "http://a\nb", "http://a\x7f",
                            "smb://host/share", "/usr/bin/xterm", "data:text/html,x"}) {
        EXPECT_FALSE(IsOpenableUrl(bad)) << bad;
        // OpenURL refuses them before any opener starts.
        EXPECT_EQ(OpenScriptUrl(bad), ERR_BADURL) << bad;
    }
    EXPECT_FALSE(IsOpenableUrl(std::string_view("http://a\0b", 10)));
    EXPECT_EQ(OpenScriptUrl(std::string_view("http://a\0b", 10)), ERR_BADURL);
}

}  // namespace
}  // namespace tb::stdlib
