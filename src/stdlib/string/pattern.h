// The pattern engine of the string library: a backtracking matcher over
// bytes with character classes (%a knows the Latin-1 letters), sets,
// the repetitions * + - ?, up to 32 captures, position captures, %b
// balanced runs, %f frontiers and back-references %1 to %9.
//
// The matcher allocates nothing. It recurses once per capture and per
// repeated or optional item; the recursion is bounded by kMaxPatternDepth,
// beyond which the match fails with ERR_STACK instead of running off the
// native stack. A plain item (one byte or class without a repetition) is
// matched in a loop, so long literal patterns cost no depth.
//
// Backtracking can take exponential time ("a*a*a*a*...b" against a long run
// of a's). One search may take kPatternStepsBase plus kPatternStepsPerByte
// times the subject length matching steps; beyond that it fails with
// ERR_STACK too, so no pattern can hang a script. Ordinary patterns take a
// few steps per subject byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error_codes.h"

namespace tb::stdlib {

inline constexpr int kMaxPatternCaptures = 32;
inline constexpr int kMaxPatternDepth = 2000;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Small enough that a fuzzer never mistakes the limit for a hang.
inline constexpr uint64_t kPatternStepsBase = 500'000;
inline constexpr uint64_t kPatternStepsPerByte = 64;
#else
// About a second of matching plus generous linear work per subject byte;
// quadratic patterns (".-x" at every position) pass up to a few KiB.
inline constexpr uint64_t kPatternStepsBase = 20'000'000;
inline constexpr uint64_t kPatternStepsPerByte = 256;
#endif

// capture length markers
inline constexpr int64_t kCaptureOpen = -1;
inline constexpr int64_t kCapturePosition = -2;

struct PatternCapture {
    size_t start = 0;    // offset in the subject
    int64_t length = 0;  // bytes, or kCaptureOpen / kCapturePosition
};

// One match attempt's state and, after a success, its result.
struct PatternMatch {
    std::string_view subject;
    std::string_view pattern;  // up to its first zero byte
    int level = 0;             // captures opened
    PatternCapture capture[kMaxPatternCaptures];
    size_t matchStart = 0, matchEnd = 0;  // the whole match, [start, end)
    ErrorCode error = ERR_NONE;
    int depth = 0;
    uint64_t stepsLeft = 0;  // matching steps this search may still take
};

// A value of a match result: a captured string or a position (its 0-based
// offset plus 1).
struct PatternValue {
    bool isPosition = false;
    std::string_view text;
    double position = 0;
};

// Searches subject from start for the first match. An anchored pattern
// ("^" at its start, when allowAnchor) is tried at start only. Returns 1
// with m filled on a match, 0 without one, or an ERR_ code of a malformed
// pattern (or ERR_STACK). start must lie in [0, subject length].
ErrorCode PatternFind(std::string_view subject, std::string_view pattern, size_t start,
                                   bool allowAnchor, PatternMatch* m, bool* found);

// Matches the pattern (without an anchor) exactly at position s: true with
// the match end in *end. Errors land in m->error.
bool PatternMatchAt(PatternMatch* m, std::string_view subject, std::string_view pattern, size_t s,
                    size_t* end);

// The number of values a match yields: its captures, or 1 (the whole match)
// when it has none.
int PatternResultCount(const PatternMatch& m);
// Value i (0-based) of the match results. A capture that was never closed:
// ERR_UNFINISHEDCAPTURE.
ErrorCode PatternResult(const PatternMatch& m, int i, PatternValue* out);

// The replacement text of one match for a replacement string: "%1" to "%9"
// insert that capture (a position as its number), "%0" or a capture index
// beyond the captures gives ERR_INVCAPIDX, "%" and another byte inserts
// that byte, and a "%" at the very end stays a "%". The expansion's size is
// computed first: a result that would pass limit bytes gives ERR_MEM with
// out unchanged.
ErrorCode AppendPatternReplacement(const PatternMatch& m, std::string_view replacement,
                                                std::string* out, size_t limit = SIZE_MAX);

// The longest result of PatternReplace for that subject (BuiltResultLimit).
size_t PatternReplaceLimit(std::string_view subject);

// Replaces up to maximum matches (maximum < 1: none, and subject comes back
// as it is without the pattern being looked at). For every match,
// replace(m, out) appends the replacement to out or returns an error.
// *count receives the number of matches replaced. A result beyond
// PatternReplaceLimit gives ERR_MEM; replacers should check their piece
// against it before they append.
using PatternReplacer = std::function<ErrorCode(const PatternMatch& m, std::string* out)>;
ErrorCode PatternReplace(std::string_view subject, std::string_view pattern, int64_t maximum,
                                      const PatternReplacer& replace, std::string* out, int64_t* count);
// PatternReplace with a replacement text expanded for every match
// (AppendPatternReplacement).
ErrorCode PatternReplaceText(std::string_view subject, std::string_view pattern, std::string_view replacement,
                             int64_t maximum, std::string* out, int64_t* count);

}  // namespace tb::stdlib
