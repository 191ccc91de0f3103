/*
 * Drives four pattern helpers without a script: a search from a given start, a step of an
 * iterator, a size-checked append and the conversion of a match into result values.
 * PatternFindFrom fills a PatternMatch that PatternValues then reads, while PatternIterate keeps
 * its place in a double owned by the caller. The tests concentrate on the edges: starts at and
 * past the end, empty matches and captures left open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "stdlib/string/pattern_steps.h"

namespace tb::stdlib {
namespace {

// A start equal to the length is valid, so "$" is found at 3 in "abc", but 4 and -1 are refused.
// The flag begins as true to show that a refusal also resets it to false.
TEST(PatternSteps, SearchStartsOnlyInsideTheSubject) {
    PatternMatch m;
    bool found = true;
    EXPECT_EQ(PatternFindFrom("abc", "c", -1, &m, &found), ERR_WRONGUSAGE);
    EXPECT_FALSE(found);
    EXPECT_EQ(PatternFindFrom("abc", "c", 4, &m, &found), ERR_WRONGUSAGE);
    EXPECT_EQ(PatternFindFrom("abc", "$", 3, &m, &found), ERR_NONE);
    EXPECT_TRUE(found);
    // "^" anchors the search at its start.
    EXPECT_EQ(PatternFindFrom("abc", "^b", 0, &m, &found), ERR_NONE);
    EXPECT_FALSE(found);
    EXPECT_EQ(PatternFindFrom("abc", "^b", 1, &m, &found), ERR_NONE);
    EXPECT_TRUE(found);
}

// Each row feeds in the position the row before it left behind. A match with text moves the
// position to its end and an empty one moves it one byte further, so the walk over "ab" goes 0, 1,
// 2, 3 and cannot stand still.
TEST(PatternSteps, TheIteratorStepsPastEmptyMatchesAndStopsAtTheEnd) {
    // (position before, found, match start, position after)
    const struct {
        double before;
        bool found;
        size_t start;
        double after;
    } steps[] = {
        {0, true, 0, 1},  // empty match at 0: one further
        {1, true, 1, 2},  // "b"
        {2, true, 2, 3},  // empty match at the end
        {3, false, 0, 3},  // past the subject: unchanged
    };
    for (const auto& s : steps) {
        double position = s.before;
        PatternMatch m;
        bool found = false;
        ASSERT_EQ(PatternIterate("ab", "b*", &position, &m, &found), ERR_NONE);
        EXPECT_EQ(found, s.found) << s.before;
        if (found) {
            EXPECT_EQ(m.matchStart, s.start) << s.before;
        }
        EXPECT_EQ(position, s.after) << s.before;
    }
    // Without a match the position goes past the end; "^" is a plain byte.
    double position = 0;
    PatternMatch m;
    bool found = true;
    ASSERT_EQ(PatternIterate("a^b", "^b", &position, &m, &found), ERR_NONE);
    EXPECT_TRUE(found);
    EXPECT_EQ(position, 3);
    // The search starts at 3, the end of the subject, and fails; the position becomes 4, so a
    // further step would find nothing left.
    ASSERT_EQ(PatternIterate("a^b", "x", &position, &m, &found), ERR_NONE);
    EXPECT_FALSE(found);
    EXPECT_EQ(position, 4);
    // NaN cannot be turned into an index, so the step reports no match rather than an error.
    position = std::nan("");
    ASSERT_EQ(PatternIterate("a", "a", &position, &m, &found), ERR_NONE);
    EXPECT_FALSE(found);
    // A malformed pattern is the matcher's error.
    position = 0;
    EXPECT_NE(PatternIterate("a", "[a", &position, &m, &found), ERR_NONE);
}

// The limit is inclusive: "ab" plus "cd" reaches 4 bytes and passes. One byte more is refused with
// the text left as it was, and an empty piece still fits at the limit.
TEST(PatternSteps, ReplacementPiecesStayUnderTheLimit) {
    std::string out = "ab";
    EXPECT_EQ(AppendReplacementPiece("cd", 4, &out), ERR_NONE);
    EXPECT_EQ(out, "abcd");
    EXPECT_EQ(AppendReplacementPiece("e", 4, &out), ERR_MEM);
    EXPECT_EQ(out, "abcd");
    EXPECT_EQ(AppendReplacementPiece("", 4, &out), ERR_NONE);
}

// Bounds are the zero-based first and last byte, while position captures count from one: "b+" in
// "abbc" covers bytes 1 and 2, but "()b" answers 2. With bounds, the whole match is not added as
// text when the pattern has no captures.
TEST(PatternSteps, MatchValuesWithAndWithoutBounds) {
    // (pattern, with bounds, the values as text: positions as numbers)
    const struct {
        const char* pattern;
        bool withBounds;
        std::vector<std::string> values;
    } cases[] = {
        {"b+", false, {"bb"}},
        {"b+", true, {"1", "2"}},
        {"(b)(b)", false, {"b", "b"}},
        {"(b)()", true, {"1", "1", "b", "3"}},
        {"()b", false, {"2"}},
    };
    for (const auto& c : cases) {
        PatternMatch m;
        bool found = false;
        ASSERT_EQ(PatternFindFrom("abbc", c.pattern, 0, &m, &found), ERR_NONE) << c.pattern;
        ASSERT_TRUE(found) << c.pattern;
        std::vector<PatternValue> values;
        ASSERT_EQ(PatternValues(m, c.withBounds, &values), ERR_NONE) << c.pattern;
        std::vector<std::string> texts;
        for (const PatternValue& v : values)
            texts.push_back(v.isPosition ? std::to_string(int(v.position)) : std::string(v.text));
        EXPECT_EQ(texts, c.values) << c.pattern << " " << c.withBounds;
    }
}

TEST(PatternSteps, AnUnfinishedCaptureGivesNoValues) {
    PatternMatch m;
    bool found = false;
    // The search itself succeeds with the open capture; the error comes only when the values are
    // read.
    ASSERT_EQ(PatternFindFrom("abc", "(a", 0, &m, &found), ERR_NONE);
    ASSERT_TRUE(found);
    for (const bool withBounds : {false, true}) {
        // The vector starts with three entries, so finding it empty shows that the failed call
        // cleared it.
        std::vector<PatternValue> values(3);
        EXPECT_EQ(PatternValues(m, withBounds, &values), ERR_UNFINISHEDCAPTURE);
        EXPECT_TRUE(values.empty());
    }
}

}  // namespace
}  // namespace tb::stdlib
