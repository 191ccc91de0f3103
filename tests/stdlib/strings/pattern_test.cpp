// The pattern engine and the four pattern commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../conv/conv_fixture.h"
#include "common/error_codes.h"
#include "stdlib/string/pattern.h"

namespace tb::stdlib::test {
namespace {

using namespace std::string_literals;

// "start end" of the first match from 0 and its values joined by "|", or
// "none", or "err N".
std::string FindDescribe(std::string_view subject, std::string_view pattern, size_t start = 0) {
    // Tests the pattern engine through direct calls and then the script commands through the
    // machine. A search fills a PatternMatch with a zero-based start and an end just past the
    // match, and the result functions read from it the captures, or the whole match if the pattern
    // has none. Replacement asks a callback or script function for the text of each match and
    // keeps the result under a size limit. Small helpers turn values, counts and errors into one
    // string, so that a table row states the full outcome.
    PatternMatch m;
    bool found = false;
    if (uint32_t err = PatternFind(subject, pattern, start, true, &m, &found)) return "err " + std::to_string(err);
    if (!found) return "none";
    std::string out = std::to_string(m.matchStart) + " " + std::to_string(m.matchEnd);
    for (int i = 0; i < PatternResultCount(m); ++i) {
        PatternValue v;
        // The bounds stay in front of the error, so "0 1 err N" tells a match whose captures
        // cannot be read from a search that failed outright.
        if (uint32_t err = PatternResult(m, i, &v)) return out + " err " + std::to_string(err);
        out += "|";
        // The "@" keeps a position capture apart from captured text that happens to be a number.
        // Positions count from one: "b()" in "abc" ends at 2 and gives "@3".
        out += v.isPosition ? "@" + std::to_string(int(v.position)) : std::string(v.text);
    }
    return out;
}

// Byte 0xE9 counts as a letter for %a and %w but not as lower case for %l. %bxy counts openings
// against closings: in "xaxby" the first x stays unbalanced, so the match is the inner "xby" at 2.
TEST(PatternEngine, MatchesTable) {
    struct Case {
        // %f[set] matches between two bytes when the one before is outside the set and the one
        // after is inside it. Both ends of the subject act as a zero byte, so %f[%a] matches
        // before a letter at 0 and %f[%z] matches at the end of "ab".
        std::string subject, pattern, want;
    } cases[] = {
        {"hello world", "o w", "4 7|o w"},
        {"hello world", "xyz", "none"},
        {"key=value", "(%w+)=(%w+)", "0 9|key|value"},
        {"abc 123 def", "%d+", "4 7|123"},
        {"caf\xe9!", "%a+", "0 4|caf\xe9"},
        {"caf\xe9!", "%l+", "0 3|caf"},
        {"\xe9", "%l", "none"},
        {"\xe9", "%A", "none"},
        {"\xe9", "%W", "none"},
        {"abc", "()", "0 0|@1"},
        {"abc", "b()", "1 2|@3"},
        {"xaxbyy", "%bxy", "0 6|xaxbyy"},
        {"xaxby", "%bxy", "2 5|xby"},
        {"f(a(b)c)d", "%b()", "1 8|(a(b)c)"},
        {"THE (quick) fox", "%f[%a]%a+", "0 3|THE"},
        {"X THE (quick) fox", "%f[%l]%a+", "7 12|quick"},
        {"aaa", "a-", "0 0|"},
        {"aaab", "a-b", "0 4|aaab"},
        {"aaa", "a*", "0 3|aaa"},
        {"baaa", "a+", "1 4|aaa"},
        {"ab", "a?b", "0 2|ab"},
        {"b", "a?b", "0 1|b"},
        {"hello", "l*$", "5 5|"},  // l* gives back every l, but only the end satisfies "$"
        {"a$b", "$b", "1 3|$b"},     // "$" elsewhere is a byte
        {"^ab", "%^a", "0 2|^a"},
        {"abab", "(ab)%1", "0 4|ab"},
        {"abab", "()ab%1", "none"},  // %1 of a position capture never matches
        {"a.b", "%.", "1 2|."},
        {"a]b", "[]]", "1 2|]"},
        {"a-b", "[a-]", "0 1|a"},
        {"-", "[a-]", "0 1|-"},
        {"q", "[^%a]", "none"},
        {"9", "[^%a]", "0 1|9"},
        {"x%y", "[%%]", "1 2|%"},
        {"\xe9", "[\xe0-\xef]", "0 1|\xe9"},
        {"`abcd", "[a-c]+", "1 4|abc"},  // a range takes both its ends
        {"a`dc", "[^a-c]+", "1 3|`d"},
        {"a\0b"s, "%z", "1 2|\0"s},
        {"a\0b"s, "a.b", "0 3|a\0b"s},
        {"ab", "a\0zzz"s, "0 1|a"},  // the pattern stops at its zero byte
        {"", "", "0 0|"},
        {"abc", "", "0 0|"},
        {"abc", "$", "3 3|"},
        {" \t\n", "%s+", "0 3| \t\n"},
        {"A1_", "%w+", "0 2|A1"},
        {"0x1F", "%x+", "0 1|0"},
        {"!?", "%p+", "0 2|!?"},
        {"\x01\x7f", "%c+", "0 2|\x01\x7f"},
        {"AbC", "%u", "0 1|A"},
        {"word", "%f[%w]", "0 0|"},
        {"ab ", "%f[%W]", "2 2|"},
        {"ab", "%f[%z]", "2 2|"},
    };
    for (const Case& c : cases) EXPECT_EQ(FindDescribe(c.subject, c.pattern), c.want) << c.pattern;
}

// Every malformed pattern must give its own error code, and patterns built to exhaust captures,
// depth or time must end in an error. The long patterns that need no backtracking must still
// match.
TEST(PatternEngine, MalformedPatternsAndLimits) {
    struct Case {
        std::string pattern;
        uint32_t err;
    } cases[] = {
        {"a%", ERR_MALFORMPAT1},
        {"[a", ERR_MALFORMPAT2},
        {"[a%", ERR_MALFORMPAT2},
        {"[]", ERR_MALFORMPAT2},
        {"%b", ERR_UNBALANCEDPAT},
        {"%bx", ERR_UNBALANCEDPAT},
        {"%fx", ERR_MISSINGOPBRACK},
        {"%f", ERR_MISSINGOPBRACK},
        {"a)", ERR_INVPATCAP},
        {"%0", ERR_INVCAPIDX},
        {"%1", ERR_INVCAPIDX},
        {"(a%1)", ERR_INVCAPIDX},
    };
    // The subject starts with "a" so that patterns such as "a%" and "a)" get past their first item
    // and reach the faulty part. In "(a%1)" the reference names a capture that is still open.
    for (const Case& c : cases) EXPECT_EQ(FindDescribe("a)", c.pattern), "err " + std::to_string(c.err)) << c.pattern;

    std::string caps32, caps33;
    for (int i = 0; i < 32; ++i) caps32 += "(.)";
    caps33 = caps32 + "(.)";
    // With 40 bytes the subject has enough for 33 captures of one byte each, so only the capture
    // limit can refuse the longer pattern.
    const std::string subject(40, 'x');
    EXPECT_EQ(FindDescribe(subject, caps32).substr(0, 5), "0 32|");
    EXPECT_EQ(FindDescribe(subject, caps33), "err " + std::to_string(ERR_TOOMANYCAPTURES));
    // A capture never closed when results are asked for.
    EXPECT_EQ(FindDescribe("ab", "(a"), "0 1 err " + std::to_string(ERR_UNFINISHEDCAPTURE));

    // 100,000 items that recurse: a clean error, not a stack overflow.
    std::string deep;
    // Each "a?" that takes a byte adds a level, so the 5,000 bytes of the subject are what drives
    // the depth here, not the length of the pattern.
    for (int i = 0; i < 100000; ++i) deep += "a?";
    EXPECT_EQ(FindDescribe(std::string(5000, 'a'), deep), "err " + std::to_string(ERR_STACK));
    // Items that match nothing cost no depth: the same pattern on a short subject.
    EXPECT_EQ(FindDescribe("aaa", deep), "0 3|aaa");
    // Exponential backtracking ends in the step limit, not a hang.
    std::string exponential;
    // Sixty bytes can be divided among twenty greedy runs in a vast number of ways, and as the
    // subject has no "b", every one of them fails.
    for (int i = 0; i < 20; ++i) exponential += "a*";
    EXPECT_EQ(FindDescribe(std::string(60, 'a'), exponential + "b"), "err " + std::to_string(ERR_STACK));
    std::string deepCaptures(100000, '(');
    EXPECT_EQ(FindDescribe("a", deepCaptures), "err " + std::to_string(ERR_TOOMANYCAPTURES));
    // A long plain pattern costs no depth.
    const std::string literal(100000, 'a');
    // Only the bounds are compared, since the matched text of 100,000 bytes follows them. The
    // leading "b" moves the match to start at 1 and end at 100001.
    EXPECT_EQ(FindDescribe("b" + literal, literal + "$").substr(0, 9), "1 100001|");
    const std::string classes = [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "%a";
        return s;
    }();
    EXPECT_EQ(FindDescribe("1" + std::string(50000, 'z'), classes).substr(0, 8), "1 50001|");
}

// "^" ties the match to the given start, not to the start of the subject: "^l" from 2 matches in
// "hello". A start equal to the length still allows an empty match.
TEST(PatternEngine, StartPositionsAndAnchors) {
    EXPECT_EQ(FindDescribe("hello", "l", 3), "3 4|l");
    EXPECT_EQ(FindDescribe("hello", "^l", 2), "2 3|l");
    EXPECT_EQ(FindDescribe("hello", "^h", 1), "none");
    EXPECT_EQ(FindDescribe("hello", "x*", 5), "5 5|");
    // The frontier looks at the byte before the start, not before the search start.
    EXPECT_EQ(FindDescribe("ab", "%f[%a]", 1), "none");
}

// The search shortcuts (first-byte filter, memmem for literals, skipping a
// failed run) must find exactly what trying every position finds.
TEST(PatternEngine, ShortcutsAgreeWithTryingEveryPosition) {
    const char* patterns[] = {"a+,", "(a+)b", "a+$", "[ab]+%d", "%a+%f[%d]", "a+b+", "(%a+)%1", "ab",
                              "%a+, (%a+)", "b", "[^a]+a", "()a+()", "a+%s?b", "%d+", "a-b", "%w+ab", ".+1"};
    uint32_t seed = 1;
    // The fixed seed makes each run produce the same subjects, so a failure can be repeated.
    // Unsigned arithmetic wraps by definition, and the shift drops the low bits, which vary least
    // in this kind of generator.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 400; ++round) {
        std::string subject;
        const int n = int(next() % 40);
        // The small alphabet holds "a" twice, so runs, near misses and repeated failures are
        // frequent, which is where the shortcuts come into play. The length runs from 0 to 39, so
        // empty subjects occur too.
        for (int i = 0; i < n; ++i) subject += "aab, 1"[next() % 6];
        for (const char* pattern : patterns) {
            // Reference: PatternMatchAt at every position.
            std::vector<std::pair<size_t, size_t>> want;
            std::string wantReplaced;
            size_t s = 0;
            PatternMatch m;
            // The end of the subject is tried as well, because "a+$" looks there and other
            // patterns may match empty there.
            while (s <= subject.size()) {
                size_t end = 0;
                const bool ok = PatternMatchAt(&m, subject, pattern, s, &end);
                // A false return may mean no match or a failure; only m.error tells them apart.
                ASSERT_EQ(m.error, 0u);
                if (ok) {
                    want.push_back({s, end});
                    wantReplaced += "<" + std::string(subject.substr(s, end - s)) + ">";
                }
                // After a match with text the walk goes on at its end. After an empty match or
                // none, it copies the byte it passes and moves by one, so no byte is lost and the
                // loop always advances.
                if (ok && end > s) {
                    s = end;
                } else {
                    if (s < subject.size()) wantReplaced += subject[s];
                    ++s;
                }
            }
            std::vector<std::pair<size_t, size_t>> got;
            for (size_t from = 0; from <= subject.size();) {
                bool found = false;
                ASSERT_EQ(PatternFind(subject, pattern, from, true, &m, &found), 0u);
                if (!found) break;
                got.push_back({m.matchStart, m.matchEnd});
                // Without the extra step an empty match would be found again forever. At the end
                // of the subject it pushes the start past the size, which ends the loop.
                from = m.matchEnd > m.matchStart ? m.matchEnd : m.matchEnd + 1;
            }
            // The reference continues from the end of each match the same way.
            EXPECT_EQ(got, want) << pattern << " on '" << subject << "'";
            std::string replaced;
            int64_t count = 0;
            // The callback appends its text to the output itself and returns an error code, where
            // ERR_NONE lets the replacement go on.
            auto wrap = [](const PatternMatch& pm, std::string* out) {
                *out += "<" + std::string(pm.subject.substr(pm.matchStart, pm.matchEnd - pm.matchStart)) + ">";
                return ERR_NONE;
            };
            // A subject of at most 39 bytes has at most 40 places to match, so the maximum of 1000
            // never cuts the work short.
            ASSERT_EQ(PatternReplace(subject, pattern, 1000, wrap, &replaced, &count), 0u);
            EXPECT_EQ(replaced, wantReplaced) << pattern << " on '" << subject << "'";
            EXPECT_EQ(count, int64_t(want.size()));
        }
    }
}

class PatternCommandTest : public ConvTest {
protected:
    // Answers the new text and the number of replacements, such as "hell0 w0rld 2". The default
    // -99 means that no maximum is pushed, which leaves 0 free to be passed as a real one.
    std::string Replace(const char* subject, const char* pattern, const char* replacement, double maximum = -99) {
        const uint32_t err = Call("patternreplacestr", [&] {
            vm::PushString(L, subject);
            vm::PushString(L, pattern);
            vm::PushString(L, replacement);
            if (maximum != -99) vm::PushNumber(L, maximum);
        });
        if (err) return "err " + std::to_string(err);
        return Str(1) + " " + std::to_string(int(Num(2)));
    }

    // Every result of the command as text, numbers as integers.
    std::string Results(const char* cmd, const std::function<void()>& push) {
        if (uint32_t err = Call(cmd, push)) return "err " + std::to_string(err);
        std::string out;
        // Reads up to the stack top because the number of results varies with the captures. In
        // this class the method hides the fixture's Results() without arguments.
        for (int i = 1; i <= vm::GetStackTop(L); ++i) {
            if (i > 1) out += "|";
            if (vm::GetValueType(L, i) == vm::TYPE_NUMBER) out += std::to_string(int64_t(Num(i)));
            else out += Str(i);
        }
        return out;
    }
};

// Empty matches are replaced before each byte and at the end, so "x*" on "abc" gives four. In a
// replacement "%%" gives a percent sign, "%x" gives just the x and a single one at the end stays.
// "%1" needs a real capture: it does not fall back to the whole match.
TEST_F(PatternCommandTest, ReplaceTable) {
    EXPECT_EQ(Replace("hello world", "o", "0"), "hell0 w0rld 2");
    EXPECT_EQ(Replace("hello world", "o", "0", 1), "hell0 world 1");
    EXPECT_EQ(Replace("hello world", "o", "0", 0), "hello world 0");
    EXPECT_EQ(Replace("abc", "x*", "-"), "-a-b-c- 4");
    EXPECT_EQ(Replace("abc", "^x*", "-"), "-abc 1");
    EXPECT_EQ(Replace("hello", "^l", "L"), "hello 0");
    EXPECT_EQ(Replace("key=val", "(%w+)=(%w+)", "%2=%1"), "val=key 1");
    EXPECT_EQ(Replace("abc", "()b", "[%1]"), "a[2]c 1");
    EXPECT_EQ(Replace("abc", "b", "%%|%x|%"), "a%|x|%c 1");
    EXPECT_EQ(Replace("abc", "b", "%1"), "err " + std::to_string(ERR_INVCAPIDX));
    EXPECT_EQ(Replace("abc", "(b)", "%0"), "err " + std::to_string(ERR_INVCAPIDX));
    EXPECT_EQ(Replace("abc", "(b)", "%2"), "err " + std::to_string(ERR_INVCAPIDX));
    EXPECT_EQ(Replace("abc", "b%", "x"), "err " + std::to_string(ERR_MALFORMPAT1));
    EXPECT_EQ(Replace("a.b.c", "%.", "/"), "a/b/c 2");
    EXPECT_EQ(Replace("", "x*", "-"), "- 1");

    // Number replacements are their text; other types are refused.
    ASSERT_EQ(Call("patternreplacestr", [&] {
                  vm::PushString(L, "a1b");
                  vm::PushString(L, "%d");
                  vm::PushNumber(L, 42);
              }),
              0u);
    EXPECT_EQ(Str(1), "a42b");
    EXPECT_EQ(Call("patternreplacestr", [&] {
                  vm::PushString(L, "a1b");
                  vm::PushString(L, "%d");
                  vm::NewTable(L);
              }),
              uint32_t(ERR_WRONGUSAGE));
}

uint32_t UpperFirst(vm::ScriptState* L) {
    // Returns "<capture 1 upper-cased>" for "x", a number for "n", nil else.
    std::string s(vm::GetStringAt(L, 1), vm::StringLength(L, 1));
    if (s == "n") {
        vm::PushNumber(L, 7);
    } else if (s == "d") {
        // A nil result replaces the match with nothing, yet the match still counts: "a n d x"
        // reports 4 and keeps two blanks in a row.
        vm::PushNil(L);
    } else {
        // The stack top is the number of arguments, so the digit shows how many captures were
        // passed: "k=v" with two captures gives "<k2>".
        s = "<" + s + std::to_string(vm::GetStackTop(L)) + ">";
        vm::PushString(L, s.c_str());
    }
    return 1;
}

// The functions around it return the number of results they pushed; this one returns an error
// code, and the command must fail with that same code.
uint32_t FailingReplacer(vm::ScriptState*) { return ERR_WRONGUSAGE; }

// Searches with another pattern while the outer replacement runs.
uint32_t NestedSearch(vm::ScriptState* L) {
    // The inner search has its own PatternMatch. If the engine kept state outside it, the outer
    // replacement would lose its place and could not give "<> 12 <>" with a count of 2.
    PatternMatch m;
    bool found = false;
    EXPECT_EQ(PatternFind("x9", "%d", 0, true, &m, &found), 0u);
    EXPECT_TRUE(found);
    vm::PushString(L, "<>");
    return 1;
}

TEST_F(PatternCommandTest, ReplaceWithAFunction) {
    auto run = [&](const char* subject, const char* pattern, vm::NativeFunction fn) {
        const uint32_t err = Call("patternreplacestr", [&] {
            vm::PushString(L, subject);
            vm::PushString(L, pattern);
            vm::PushCClosure(L, fn, 0);
        });
        if (err) return "err " + std::to_string(err);
        return Str(1) + " " + std::to_string(int(Num(2)));
    };
    EXPECT_EQ(run("a n d x", "%a", UpperFirst), "<a1> 7  <x1> 4");
    EXPECT_EQ(run("k=v", "(%a)=(%a)", UpperFirst), "<k2> 1");
    EXPECT_EQ(run("abc", "b", FailingReplacer), "err " + std::to_string(ERR_WRONGUSAGE));
    EXPECT_EQ(run("ab 12 cd", "%a+", NestedSearch), "<> 12 <> 2");
}

// A replacement of 300 bytes for every match.
uint32_t Wide(vm::ScriptState* L) {
    const std::string wide(300, 'w');
    vm::PushBytes(L, wide.data(), wide.size());
    return 1;
}

// Replacements are sized before they are appended: a result past the
// builder limit (the subject's length or 256 MiB) is refused, whether the
// growth comes from many matches, from one expansion of many captures, or
// from a replacement function.
TEST_F(PatternCommandTest, ReplaceRefusesAnOversizedResult) {
    // At 1 MiB the subject is shorter than 256 MiB, so the fixed size is the limit that applies.
    // Each "a" is a match of its own, which makes 1,048,576 replacements.
    const std::string subject(size_t(1) << 20, 'a');
    struct Case {
        const char* pattern;
        std::string replacement;
        uint32_t want;
    } cases[] = {
        {"a", std::string(300, 'x'), ERR_MEM},  // 300 MiB over a million matches
        {"(a*)", [] {
             std::string r;
             for (int i = 0; i < 300; ++i) r += "%1";
             return r;
         }(), ERR_MEM},  // one match expanded to 300 copies of the subject
        {"a", "xy", 0},  // 2 MiB is within the limit
    };
    for (const Case& c : cases) {
        std::string out;
        int64_t count = 0;
        auto expand = [&](const PatternMatch& m, std::string* result) {
            // The limit goes into the expansion too, because the single match of "(a*)" would
            // otherwise be built up to 300 MiB before the result could be checked.
            return AppendPatternReplacement(m, c.replacement, result, PatternReplaceLimit(subject));
        };
        // One more than the number of bytes covers a possible empty match at the end, so the
        // maximum cannot stop a case before the size limit does.
        EXPECT_EQ(PatternReplace(subject, c.pattern, int64_t(subject.size()) + 1, expand, &out, &count), c.want)
            << c.pattern;
        if (!c.want) {
            EXPECT_EQ(out.size(), subject.size() * 2);
        }
    }
    // The same limit must hold when a script function supplies the text: 300 bytes for each of the
    // million matches is again too much.
    const uint32_t err = Call("patternreplacestr", [&] {
        vm::PushBytes(L, subject.data(), subject.size());
        vm::PushString(L, "a");
        vm::PushCClosure(L, Wide, 0);
    });
    EXPECT_EQ(err, ERR_MEM);
}

TEST_F(PatternCommandTest, FindCommands) {
    // The strings are literals, so the copied pointers stay valid until the closure runs. The
    // default -99 means no start argument; -1 could not serve for that, as it is itself a tested
    // start.
    auto args = [&](const char* s, const char* p, double start = -99) {
        return [=, this] {
            vm::PushString(L, s);
            vm::PushString(L, p);
            if (start != -99) vm::PushNumber(L, start);
        };
    };
    // The direct command answers the zero-based first and last byte and then any captures. The
    // last byte is the end minus one, so an empty match at 1 reads "1|0". No match is a single -1.
    EXPECT_EQ(Results("patternfindstrdirect", args("hello world", "o w")), "4|6");
    EXPECT_EQ(Results("patternfindstrdirect", args("hello world", "xyz")), "-1");
    EXPECT_EQ(Results("patternfindstrdirect", args("xaxbyy", "%bxy")), "0|5");
    EXPECT_EQ(Results("patternfindstrdirect", args("xaxby", "%bxy")), "2|4");
    EXPECT_EQ(Results("patternfindstrdirect", args("abc", "x*", 1)), "1|0");
    EXPECT_EQ(Results("patternfindstrdirect", args("k=v", "(%w)=(%w)")), "0|2|k|v");
    EXPECT_EQ(Results("patternfindstrdirect", args("abc", "b", 4)), "err " + std::to_string(ERR_WRONGUSAGE));
    EXPECT_EQ(Results("patternfindstrdirect", args("abc", "b", -1)), "err " + std::to_string(ERR_WRONGUSAGE));
    EXPECT_EQ(Results("patternfindstrdirect", args("abc", "$", 3)), "3|2");
    // The short command leaves the bounds out and gives the captures, or the whole match if there
    // are none. Position captures still count from one, so "()b()" in "abc" gives 2 and 3.
    EXPECT_EQ(Results("patternfindstrshort", args("key=value", "(%w+)=(%w+)")), "key|value");
    EXPECT_EQ(Results("patternfindstrshort", args("abc 123 def", "%d+")), "123");
    EXPECT_EQ(Results("patternfindstrshort", args("abc", "()b()")), "2|3");
    EXPECT_EQ(Results("patternfindstrshort", args("abc", "q")), "-1");
    EXPECT_EQ(Results("patternfindstrshort", args("abc", "[a")), "err " + std::to_string(ERR_MALFORMPAT2));
}

TEST_F(PatternCommandTest, IteratorWalksEveryMatch) {
    // Creates the iterator, which stays in stack slot 1, and calls it until it returns nothing.
    // Each item joins the values of one match with "|".
    auto collect = [&](const char* subject, const char* pattern) {
        std::vector<std::string> out;
        if (Call("patternfindstr", [&] {
                vm::PushString(L, subject);
                vm::PushString(L, pattern);
            }))
            return out;
        // The bound stops an iterator that never finishes; the list would then be wrong and fail
        // the comparison instead of hanging the test.
        for (int guard = 0; guard < 50; ++guard) {
            vm::SetStackTop(L, 1);
            // The call uses up the function it is given, so a copy is pushed and slot 1 keeps the
            // iterator for the next round.
            vm::PushCopy(L, 1);
            uint32_t returned = 0;
            // A failure can come as an error raised inside the call, caught by Protect, or as a
            // returned code; both end the list with "error".
            if (Protect([&] { returned = vm::Call(L, 0, -1); }) || returned) {
                out.push_back("error");
                break;
            }
            if (vm::GetStackTop(L) == 1) break;
            std::string item;
            for (int i = 2; i <= vm::GetStackTop(L); ++i) {
                if (i > 2) item += "|";
                item += vm::GetValueType(L, i) == vm::TYPE_NUMBER ? std::to_string(int(Num(i))) : Str(i);
            }
            out.push_back(item);
        }
        return out;
    };
    EXPECT_EQ(collect("one two", "%a+"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(collect("k=v, a=b", "(%w+)=(%w+)"), (std::vector<std::string>{"k|v", "a|b"}));
    // The three empty items are the matches at 0, at 1 and at the end of "ab".
    EXPECT_EQ(collect("ab", "x*"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(collect("^a^a", "^a"), (std::vector<std::string>{"^a", "^a"}));  // "^" is a byte here
    EXPECT_EQ(collect("THE (quick) fox", "%f[%a]%a+"), (std::vector<std::string>{"THE", "quick", "fox"}));
    EXPECT_EQ(collect("abc", "()"), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Creating the iterator accepts the malformed pattern; the error shows only on the first step,
    // otherwise the list would be empty.
    EXPECT_EQ(collect("abc", "%"), (std::vector<std::string>{"error"}));
}

}  // namespace
}  // namespace tb::stdlib::test
