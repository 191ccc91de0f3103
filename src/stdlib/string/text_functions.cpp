/*
 * Cuts, builds, splits and searches byte strings for the string commands. The cutting functions
 * return views into the caller's bytes, so those bytes must outlive the result, while the building
 * functions fill a string of their own. Script numbers arrive as signed 64-bit values and are
 * checked or clamped before they become offsets, which keeps substr from throwing. Builders
 * compare the result's size with a limit before they reserve memory. Searching, counting and
 * replacing share one Find helper, so they agree on what a match is.
 */
#include "stdlib/string/text_functions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "common/latin1.h"

namespace tb::stdlib {

namespace {

// Turns a signed count into one within [0, length]. Negative values leave first, so the unsigned
// comparison is exact and the cast cannot truncate.
size_t Clamp(int64_t n, size_t length) {
    if (n <= 0) return 0;
    return uint64_t(n) < length ? size_t(n) : length;
}

std::string MapBytes(std::string_view s, const unsigned char* table) {
    std::string out(s.size(), '\0');
    // The index goes through unsigned char because a plain char may be signed, and bytes from 0x80
    // up would then index before the table.
    for (size_t i = 0; i < s.size(); ++i) out[i] = char(table[static_cast<unsigned char>(s[i])]);
    return out;
}

// The result points into hay itself. Callers pass a tail of s and subtract s.data(), which gives
// an offset in the whole of s rather than in the tail.
const char* Find(std::string_view hay, std::string_view needle, bool exactCase) {
    return exactCase ? FindSubstring(hay.data(), needle.data(), hay.size(), needle.size())
                     : FindSubstringNoCase(hay.data(), needle.data(), hay.size(), needle.size());
}

}  // namespace

std::string_view UpToZeroByte(std::string_view s) {
    const size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

std::string_view LeftText(std::string_view s, int64_t n) { return s.substr(0, Clamp(n, s.size())); }

std::string_view RightText(std::string_view s, int64_t n) {
    const size_t k = Clamp(n, s.size());
    return s.substr(s.size() - k);
}

std::string_view MidText(std::string_view s, int64_t position, int64_t n) {
    if (n < 1) return {};
    const int64_t length = int64_t(s.size());
    // The stretch [position, position + n) cut to [0, length); n is at most
    // 32 bits wide, so the sum cannot overflow.
    const int64_t from = std::max<int64_t>(position, 0);
    const int64_t to = std::min<int64_t>(position + n, length);
    // Covers a position past the end as well as a stretch wholly before 0. A stretch that
    // straddles 0 loses its front: position -2 with n = 5 on "abcdef" gives [0, 3), "abc".
    if (from >= to) return {};
    return s.substr(size_t(from), size_t(to - from));
}

ErrorCode UnleftText(std::string_view s, int64_t n, std::string_view* out) {
    if (n < 0) return ERR_WRONGUSAGE;
    *out = s.substr(0, s.size() - Clamp(n, s.size()));
    return ERR_NONE;
}

// Drops bytes from the front, so 2 on "abcdef" leaves "cdef". The zero-byte cut comes after the
// removal, so a zero byte among the dropped bytes does not shorten the rest.
ErrorCode UnrightText(std::string_view s, int64_t n, std::string_view* out) {
    if (n < 0) return ERR_WRONGUSAGE;
    *out = UpToZeroByte(s.substr(Clamp(n, s.size())));
    return ERR_NONE;
}

ErrorCode UnmidText(std::string_view s, int64_t position, int64_t n, std::string* out) {
    if (position < 0 || n < 0) return ERR_WRONGUSAGE;
    // Tested before the position, so n = 0 cuts at the first zero byte even when the position lies
    // past the end. The branch for such a position keeps zero bytes.
    if (n == 0) {
        *out = UpToZeroByte(s);
        return ERR_NONE;
    }
    if (uint64_t(position) >= s.size()) {
        *out = s;
        return ERR_NONE;
    }
    const size_t pos = size_t(position);
    // Limiting count to what remains keeps pos + count within s: position 4 with n = 10 on
    // "abcdef" removes 2 bytes and leaves "abcd".
    const size_t count = std::min<uint64_t>(uint64_t(n), s.size() - pos);
    std::string r;
    r.reserve(s.size() - count);
    r.append(s.substr(0, pos)).append(s.substr(pos + count));
    *out = std::move(r);
    return ERR_NONE;
}

ErrorCode InsertText(std::string_view s, std::string_view insert, int64_t position, bool overwrite,
                    std::string* out) {
    if (position < 0) return ERR_WRONGUSAGE;
    if (s.empty()) {
        *out = UpToZeroByte(insert);
        return ERR_NONE;
    }
    if (insert.empty()) {
        *out = UpToZeroByte(s);
        return ERR_NONE;
    }
    // A position past the end becomes an append, also when overwriting.
    const size_t pos = Clamp(position, s.size());
    // The sum is the length of a plain insertion and an upper bound for an overwrite, so one check
    // and one reservation serve both.
    if (s.size() + insert.size() > kMaxTextResult) return ERR_MEM;
    std::string r;
    r.reserve(s.size() + insert.size());
    r.append(s.substr(0, pos)).append(insert);
    if (!overwrite) {
        r.append(s.substr(pos));
    } else if (insert.size() < s.size() - pos) {
        r.append(s.substr(pos + insert.size()));
    }
    *out = std::move(r);
    return ERR_NONE;
}

ErrorCode JoinText(std::string_view a, std::string_view b, std::string* out) {
    if (a.size() + b.size() > kMaxTextResult) return ERR_MEM;
    out->clear();
    out->reserve(a.size() + b.size());
    out->append(a).append(b);
    return ERR_NONE;
}

ErrorCode RepeatText(std::string_view s, int64_t n, std::string* out) {
    if (n < 0) return ERR_WRONGUSAGE;
    if (n == 0 || s.empty()) {
        out->clear();
        return ERR_NONE;
    }
    // Dividing the limit avoids overflow in n * size, and the empty case above keeps the divisor
    // from being zero. A 3-byte s may be repeated 89478485 times.
    if (uint64_t(n) > kMaxRepeatResult / s.size()) return ERR_MEM;
    std::string r;
    r.reserve(s.size() * size_t(n));
    for (int64_t i = 0; i < n; ++i) r.append(s);
    *out = std::move(r);
    return ERR_NONE;
}

std::string_view TrimText(std::string_view s, char c, int32_t side) {
    if (side == 0) {
        // npos means s is empty or consists of c alone, and both give an empty view.
        const size_t first = s.find_first_not_of(c);
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    }
    const size_t last = s.find_last_not_of(c);
    return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

std::string UpperText(std::string_view s) { return MapBytes(s, tb::Latin1UpperTable()); }
std::string LowerText(std::string_view s) { return MapBytes(s, tb::Latin1LowerTable()); }

ErrorCode TrimTextOf(std::string_view s, std::string_view c, int32_t side, std::string_view* out) {
    if (c.size() != 1) return ERR_WRONGUSAGE;
    *out = TrimText(s, c[0], side);
    return ERR_NONE;
}

ErrorCode CharText(int64_t code, std::string* out) {
    if (code < 0 || code > 255) return ERR_WRONGUSAGE;
    // Code 0 assigns zero copies, which empties *out instead of storing a zero byte.
    out->assign(code == 0 ? 0 : 1, char(code));
    return ERR_NONE;
}

ErrorCode SplitTextAt(std::string_view s, std::string_view separator, std::vector<std::string_view>* out) {
    if (separator.size() != 1) return ERR_WRONGUSAGE;
    return SplitText(s, separator[0], kMaxTableResult, out);
}

ErrorCode SplitText(std::string_view s, char separator, size_t maxPieces,
                    std::vector<std::string_view>* out) {
    const size_t separators = size_t(std::count(s.begin(), s.end(), separator));
    // Equality is refused too, since n separators make n + 1 pieces.
    if (separators >= maxPieces) return ERR_MEM;
    std::vector<std::string_view> pieces;
    pieces.reserve(separators + 1);
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(separator, from);
        if (at == std::string_view::npos) break;
        pieces.push_back(s.substr(from, at - from));
        from = at + 1;
    }
    // The text after the last separator is a piece even when empty: "a,b," gives "a", "b" and "".
    // Earlier pieces keep their zero bytes.
    pieces.push_back(UpToZeroByte(s.substr(from)));
    *out = std::move(pieces);
    return ERR_NONE;
}

const char* FindSubstring(const char* haystack, const char* needle, size_t haystackLength,
                          size_t needleLength) {
    if (haystackLength == 0 || needleLength == 0 || needleLength > haystackLength) return nullptr;
    return static_cast<const char*>(memmem(haystack, haystackLength, needle, needleLength));
}

const char* FindSubstringNoCase(const char* haystack, const char* needle, size_t haystackLength,
                                size_t needleLength) {
    // Besides answering the empty cases, this guards the code below: needle[0] must exist, and the
    // subtraction for last must not wrap.
    if (haystackLength == 0 || needleLength == 0 || needleLength > haystackLength) return nullptr;
    const unsigned char* lower = tb::Latin1LowerTable();
    const auto* h = reinterpret_cast<const unsigned char*>(haystack);
    const auto* n = reinterpret_cast<const unsigned char*>(needle);
    const unsigned char first = lower[n[0]];
    const size_t last = haystackLength - needleLength;
    // Compares the folded first byte before the rest, so most mismatching positions cost one
    // lookup. The bound is inclusive: at i = last the needle ends exactly at the haystack's end,
    // so h[i + k] stays inside. Repetitive input can still cost about the product of both lengths.
    for (size_t i = 0; i <= last; ++i) {
        if (lower[h[i]] != first) continue;
        size_t k = 1;
        while (k < needleLength && lower[h[i + k]] == lower[n[k]]) ++k;
        if (k == needleLength) return haystack + i;
    }
    return nullptr;
}

ErrorCode FindText(std::string_view s, std::string_view sub, bool exactCase, int64_t start, int64_t* position) {
    if (start < 0) return ERR_WRONGUSAGE;
    *position = -1;
    if (s.empty() || sub.empty() || uint64_t(start) >= s.size()) return ERR_NONE;
    // The offset counts from the start of s: "ab" in "xabab" from start 2 is found at 3.
    if (const char* at = Find(s.substr(size_t(start)), sub, exactCase)) *position = at - s.data();
    return ERR_NONE;
}

ErrorCode CountText(std::string_view s, std::string_view sub, bool exactCase, int64_t start, int64_t* count) {
    if (start < 0) return ERR_WRONGUSAGE;
    *count = 0;
    if (s.empty() || sub.empty() || uint64_t(start) >= s.size()) return ERR_NONE;
    size_t from = size_t(start);
    while (const char* at = Find(s.substr(from), sub, exactCase)) {
        ++*count;
        // Continuing behind the whole match counts without overlaps, so "aa" occurs once in "aaa".
        // from may reach s.size(), where the empty tail makes Find return nullptr and ends the
        // loop.
        from = size_t(at - s.data()) + sub.size();
    }
    return ERR_NONE;
}

ErrorCode ReplaceText(std::string_view s, std::string_view search, std::string_view replacement, bool exactCase,
                     int64_t start, std::string* out) {
    if (start < 0) return ERR_WRONGUSAGE;
    if (s.empty() || search.empty() || uint64_t(start) >= s.size()) {
        *out = s;
        return ERR_NONE;
    }
    // The result's size first: the matches are at least search.size() bytes
    // apart, so count * replacement.size() fits 64 bits.
    int64_t count = 0;
    if (ErrorCode err = CountText(s, search, exactCase, start, &count)) return err;
    const uint64_t grown = uint64_t(count) * replacement.size();
    const uint64_t removed = uint64_t(count) * search.size();
    // Subtracting first cannot wrap, because separate matches never cover more than s. Replacing
    // "ab" by "xyz" in "abab" gives 4 - 4 + 6 = 6.
    const uint64_t size = uint64_t(s.size()) - removed + grown;
    if (size > BuiltResultLimit(std::max(s.size(), replacement.size()))) return ERR_MEM;
    std::string r;
    try {
        // A permitted size can still be more than the machine can supply, so a failed allocation
        // becomes an error code here. The later appends fit the reserved capacity.
        r.reserve(size_t(size));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    size_t from = size_t(start);
    r.append(s.substr(0, from));
    // Must advance exactly as CountText does, or the computed size would no longer match the
    // result. Inserted text is not searched again, so a replacement containing the search text
    // cannot loop.
    while (const char* at = Find(s.substr(from), search, exactCase)) {
        const size_t pos = size_t(at - s.data());
        r.append(s.substr(from, pos - from)).append(replacement);
        from = pos + search.size();
    }
    r.append(s.substr(from));
    *out = std::move(r);
    return ERR_NONE;
}

}  // namespace tb::stdlib
