// Wildcard patterns, pattern lists, date texts and path rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "stdlib/dos/dates_paths.h"
#include "stdlib/dos/wildcard.h"
#include "support/test_support.h"

namespace tb::stdlib::dos {
namespace {

// Pattern matching, pattern lists, date texts and path helpers are checked mostly with literal
// inputs and expected results. The matcher is tried alone first, then through lists separated by
// semicolons, and then with input that would make a naive search very slow. Date texts are parsed
// to fields, and a time is taken to text and back. The path checks are plain string work except
// for the last test, which makes real directories under a temporary one.
TEST(Wildcard, Cases) {
    // A '#' takes one digit, '?' one character and '*' any run, even an empty one; case counts. In
    // a set, ']' is literal when it comes first, also after '!', and '-' is literal at either end.
    // A set without its closing bracket matches nothing. "x*?y" fails on "xy" because x and y
    // leave no character for '?'.
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"photo##.jpg", "photo12.jpg", true}, {"photo##.jpg", "photo1a.jpg", false},
        {"*.txt", "a.TXT", false},           {"[a-c]", "b", true},
        {"[!a-c]", "b", false},               {"[!a-c]", "d", true},
        {"[-a]", "-", true},                  {"[-a]", "b", false},
        {"[]]", "]", true},                   {"[!]]", "]", false},
        {"[a-]", "-", true},                  {"[c-a]", "b", false},
        {"[c-a]", "-", true},                 {"*?", "abc", true},
        {"*?", "", false},                    {"*", "", true},
        {"", "", true},                       {"", "a", false},
        {"*#", "x7", true},                   {"*[0-9]", "x7", true},
        {"*#", "7", true},                    {"*#", "x", false},
        {"a*b*c", "aXXbYYc", true},           {"a*b*c", "aXXbYY", false},
        {"*.*", "name.ext.bak", true},        {"??", "ab", true},
        {"??", "abc", false},                 {"a**", "a", true},
        {"[ab", "a", false},                  {"*[ab", "xa", false},
        {"x*?y", "xy", false},                {"x*?y", "xzy", true},
        // A range takes both its ends and nothing next to them.
        {"[a-c]", "a", true},                 {"[a-c]", "c", true},
        {"[a-c]", "`", false},                {"[a-c]", "d", false},
        {"[!a-c]", "a", false},               {"[!a-c]", "c", false},
        {"[!a-c]", "`", true},                {"[0-9a-c]", "9", true},
        {"[0-9a-c]", "c", true},              {"[0-9a-c]", ":", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// One matching pattern is enough, but an empty one at the front or in the middle ends the list, so
// the "*.txt" behind it is not tried. An empty list does not even match an empty name, though an
// empty pattern does.
TEST(Wildcard, Lists) {
    EXPECT_TRUE(MatchPatternList("*.txt;*.TXT", "a.TXT"));
    EXPECT_FALSE(MatchPatternList(";*.txt", "a.txt"));
    EXPECT_FALSE(MatchPatternList("*.doc;;*.txt", "a.txt"));
    EXPECT_FALSE(MatchPatternList("", ""));
    EXPECT_TRUE(MatchPatternList("*.doc;*.txt;", "a.txt"));
    // A list far longer than any work area is read in place.
    std::string list;
    // The one pattern that matches comes last, so the whole list of nearly 15,000 characters has
    // to be scanned.
    for (int i = 0; i < 2000; ++i) list += "*.x" + std::to_string(i) + ";";
    list += "*.hit";
    EXPECT_TRUE(MatchPatternList(list, "file.hit"));
}

// Patterns that make a recursive star search exponential finish at once.
TEST(Wildcard, StarSearchIsNotExponential) {
    // The name has no b, so a search that retried each way of sharing out the letters among the
    // stars would hardly end. No time limit is set: a hanging test is the sign of failure.
    const std::string name(5000, 'a');
    EXPECT_FALSE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(MatchWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
}

TEST(Dates, ParseDateString) {
    platform::DateFields f;
    ASSERT_TRUE(ParseDateString("31-dec-2014 23:59:59", &f));
    EXPECT_EQ(f.day, 31u);
    // Months count from zero, so December is 11, and the lower-case "dec" is accepted.
    EXPECT_EQ(f.month, 11u);
    EXPECT_EQ(f.year, 2014u);
    EXPECT_EQ(f.hour, 23u);
    EXPECT_EQ(f.second, 59u);
    for (const char* bad : {"32-Dec-2014 23:59:59", "01-Dek-2014 00:00:00", "01-Jan-2014 24:00:00",
                            "01-Jan-2014 00:60:00", "00-Jan-2014 00:00:00", "01/Jan-2014 00:00:00", "01-Jan",
                            "01-Jan-2014 00:00:0", ""})
        EXPECT_FALSE(ParseDateString(bad, &f)) << bad;
    // A short text inside a longer buffer is never read past its end.
    const std::string buffer = "01-Jan-2014 00:00:00";
    // The ten characters seen are "01-Jan-201", but the buffer goes on with a valid date. A parser
    // that ignored the view's length would wrongly succeed.
    EXPECT_FALSE(ParseDateString(std::string_view(buffer.data(), 10), &f));
}

TEST(Dates, FormatRoundTrip) {
    // The expected text is in UTC, so the zone is fixed before formatting. The setting lasts for
    // the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatDateText(1425737109), "07-Mar-2015 14:05:09");
    platform::DateFields f;
    ASSERT_TRUE(ParseDateString(FormatDateText(1425737109), &f));
    uint32_t t[1] = {};
    ASSERT_TRUE(platform::DateFieldsToTime(&f, t, 0));
    EXPECT_EQ(t[0], 1425737109u);
}

TEST(Paths, PartsAndJoins) {
    // The separator stays on the directory part, and a colon or backslash counts as one too.
    EXPECT_EQ(PathPart("dir/sub/name.txt"), "dir/sub/");
    EXPECT_EQ(PathPart("name.txt"), "");
    EXPECT_EQ(PathPart("/name.txt"), "/");
    EXPECT_EQ(PathPart("vol:name"), "vol:");
    EXPECT_EQ(PathPart("dir\\name"), "dir\\");
    EXPECT_EQ(JoinPath("dir", "name.txt"), "dir/name.txt");
    EXPECT_EQ(JoinPath("dir/", "name.txt"), "dir/name.txt");
    // An empty directory adds no slash, which would turn a relative name into an absolute path.
    EXPECT_EQ(JoinPath("", "name.txt"), "name.txt");
    // The directory comes from the first path and the name from the second, whose own directory is
    // dropped.
    EXPECT_EQ(RenameTarget("dir/a.txt", "other/b.txt"), "dir/b.txt");
    EXPECT_EQ(RenameTarget("a.txt", "other/b.txt"), "b.txt");
}

TEST(Paths, MakeDirectoryRecursive) {
    test::TempDir dir;
    const std::string deep = dir.file("a/b/c");
    // The first level exists beforehand, so the call must pass over it and make the other two.
    mkdir(dir.file("a").c_str(), 0755);
    EXPECT_EQ(MakeDirectoryRecursive(deep.c_str()), 0u);
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(MakeDirectoryRecursive((deep + "/").c_str()), 0u);
    test::WriteFile(dir.file("f"), "x");
    // A plain file stands where a directory is needed, so nothing can be made below it.
    const std::string below = dir.file("f/b/c");
    EXPECT_EQ(MakeDirectoryRecursive(below.c_str()), ERR_CREATEDIR);
    // The error names the full path asked for, not the level that failed.
    EXPECT_EQ(std::string(kernel::GetErrorArg()), below);
}

}  // namespace
}  // namespace tb::stdlib::dos
