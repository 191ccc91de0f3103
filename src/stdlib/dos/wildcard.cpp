/*
 * Matches names against wildcard patterns and lists of them without allocating or recursing.
 * MatchPatternList cuts a list at its semicolons and gives each piece to MatchWildcard, which
 * handles '*' itself and leaves the other tokens to MatchOne. Sets are first delimited by SetEnd
 * and then searched by InSet.
 */
#include "stdlib/dos/wildcard.h"

namespace tb::stdlib::dos {

namespace {

// The end of the set that starts after '[' at `start` (the index of its
// closing ']'), or npos when it is not closed.
size_t SetEnd(std::string_view p, size_t start) {
    size_t q = start;
    if (q < p.size() && p[q] == '!') ++q;
    if (q >= p.size()) return std::string_view::npos;
    ++q;  // the first member, even a ']'
    while (q < p.size() && p[q] != ']') ++q;
    return q < p.size() ? q : std::string_view::npos;
}

bool InSet(std::string_view p, size_t start, size_t end, unsigned char c) {
    size_t q = start;
    bool negate = false;
    if (p[q] == '!') {
        negate = true;
        ++q;
    }
    const size_t first = q;
    bool found = false;
    while (q < end) {
        const unsigned char x = static_cast<unsigned char>(p[q]);
        // In "a-c" the three characters are taken as one range. In "c-a" the order test fails, so
        // 'c', '-' and 'a' each count as plain members.
        if (q + 2 < end && p[q + 1] == '-' && q + 1 != first && x < static_cast<unsigned char>(p[q + 2])) {
            if (c >= x && c <= static_cast<unsigned char>(p[q + 2])) found = true;
            q += 3;
            continue;
        }
        if (c == x) found = true;
        ++q;
    }
    return found != negate;
}

// Matches the single-character token at pattern[pi] against c; *next gets
// the index after the token. False also for an unclosed set.
bool MatchOne(std::string_view p, size_t pi, unsigned char c, size_t* next) {
    switch (p[pi]) {
        case '?':
            *next = pi + 1;
            return true;
        case '#':
            *next = pi + 1;
            return c >= '0' && c <= '9';
        case '[': {
            const size_t end = SetEnd(p, pi + 1);
            if (end == std::string_view::npos) return false;
            *next = end + 1;
            return InSet(p, pi + 1, end, c);
        }
        default:
            *next = pi + 1;
            return static_cast<unsigned char>(p[pi]) == c;
    }
}

}  // namespace

bool MatchWildcard(std::string_view p, std::string_view name) {
    size_t pi = 0, ni = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (ni < name.size()) {
        // Tested before MatchOne, which would take '*' as a literal when the name itself contains
        // one.
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi;
            starN = ni;
            continue;
        }
        size_t next;
        if (pi < p.size() && MatchOne(p, pi, static_cast<unsigned char>(name[ni]), &next)) {
            pi = next;
            ++ni;
            continue;
        }
        if (starP == std::string_view::npos) return false;
        // Back to just after the last '*', which now takes one more character. With "*ab" on
        // "aab", 'b' fails against the second 'a', so matching restarts there and succeeds.
        pi = starP;
        ni = ++starN;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up here, so only stars, which can match nothing, may be left in the
    // pattern.
    return pi == p.size();
}

bool MatchPatternList(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        const size_t semi = list.find(';');
        const std::string_view alternative = list.substr(0, semi);
        if (alternative.empty()) return false;
        if (MatchWildcard(alternative, name)) return true;
        // The last alternative has no semicolon after it; without this return, npos + 1 would wrap
        // to 0 and the loop would never end.
        if (semi == std::string_view::npos) return false;
        list.remove_prefix(semi + 1);
    }
    return false;
}

}  // namespace tb::stdlib::dos
