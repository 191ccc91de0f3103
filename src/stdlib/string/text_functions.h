// The string library's text functions as plain functions over byte strings:
// cutting, inserting, trimming, case, splitting, searching, counting and
// replacing. Strings are Latin-1 bytes that may hold zero bytes; positions
// are 0-based byte offsets. Functions that can fail return an ERR_ code
// (0 on success) and leave *out alone on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"

namespace tb::stdlib {

// Results are refused (ERR_MEM) beyond this many bytes: positions and
// lengths of the string commands are 32-bit numbers.
inline constexpr size_t kMaxTextResult = 0x7FFFFFFF;
// Text whose length a script number sets (a repeat count) is refused beyond
// 256 MiB: one number must not claim gigabytes.
inline constexpr size_t kMaxRepeatResult = size_t(1) << 28;

// The longest result a builder (ReplaceStr, PatternReplaceStr, FormatStr)
// may make from inputs whose longest is longestInput bytes: as long as that
// input, or kMaxRepeatResult when that is more, never beyond kMaxTextResult.
// Builders compute or check their size against it before they allocate, so
// a small replacement repeated over a large subject is refused up front.
inline size_t BuiltResultLimit(size_t longestInput) {
    const size_t limit = longestInput > kMaxRepeatResult ? longestInput : kMaxRepeatResult;
    return limit < kMaxTextResult ? limit : kMaxTextResult;
}

// Tables a command builds from one string (SplitStr's pieces, StrToArray's
// byte codes) hold at most this many entries: 2^24 value cells of 16 bytes
// are kMaxRepeatResult bytes, and no such table outgrows one array part.
// Larger results are refused (ERR_MEM) before the table is made.
inline constexpr size_t kMaxTableResult = size_t(1) << 24;

// The part of s up to its first zero byte.
std::string_view UpToZeroByte(std::string_view s);

// First min(n, length) bytes; "" when n < 1.
std::string_view LeftText(std::string_view s, int64_t n);
// Last min(n, length) bytes; "" when n < 1.
std::string_view RightText(std::string_view s, int64_t n);
// Up to n bytes from position: only the bytes of [position, position + n)
// that lie inside s, so a negative position starts at 0 with the stretch
// before it cut off, and a position at or beyond the end gives "".
std::string_view MidText(std::string_view s, int64_t position, int64_t n);

// s without its last min(n, length) bytes. n < 0: ERR_WRONGUSAGE.
ErrorCode UnleftText(std::string_view s, int64_t n, std::string_view* out);
// s without its first min(n, length) bytes, up to the first zero byte of
// what remains. n < 0: ERR_WRONGUSAGE.
ErrorCode UnrightText(std::string_view s, int64_t n, std::string_view* out);
// s without n bytes from position. n = 0 gives s up to its first zero byte;
// a stretch reaching past the end is cut at the end; a position at or beyond
// the end removes nothing. Negative arguments: ERR_WRONGUSAGE.
ErrorCode UnmidText(std::string_view s, int64_t position, int64_t n, std::string* out);
// Inserts (or with overwrite, writes over) at position, limited to the
// length of s. An empty s gives the insert and an empty insert gives s, each
// up to its first zero byte. position < 0: ERR_WRONGUSAGE.
ErrorCode InsertText(std::string_view s, std::string_view insert, int64_t position,
                                  bool overwrite, std::string* out);
// n copies of s. n < 0: ERR_WRONGUSAGE; a result beyond kMaxRepeatResult: ERR_MEM.
ErrorCode RepeatText(std::string_view s, int64_t n, std::string* out);
// AddStr: a followed by b; ERR_MEM beyond kMaxTextResult.
ErrorCode JoinText(std::string_view a, std::string_view b, std::string* out);
// Without every leading (side 0) or trailing (other sides) occurrence of c.
std::string_view TrimText(std::string_view s, char c, int32_t side);
// TrimStr: as TrimText with the one byte of c; ERR_WRONGUSAGE when c is not
// exactly one byte long.
ErrorCode TrimTextOf(std::string_view s, std::string_view c, int32_t side, std::string_view* out);

// Chr: the byte of that code, "" for 0; ERR_WRONGUSAGE outside 0..255.
ErrorCode CharText(int64_t code, std::string* out);

// Every byte through the Latin-1 upper-case or lower-case table.
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);

// The pieces between the separators: n separators give n + 1 pieces, the
// empty string one empty piece; the last piece stops at its first zero byte.
// The separators are counted first: more than maxPieces pieces give ERR_MEM
// before anything is allocated.
ErrorCode SplitText(std::string_view s, char separator, size_t maxPieces,
                    std::vector<std::string_view>* out);
// SplitStr: as SplitText on the one byte of separator, at most
// kMaxTableResult pieces; ERR_WRONGUSAGE when separator is not exactly one
// byte long.
ErrorCode SplitTextAt(std::string_view s, std::string_view separator, std::vector<std::string_view>* out);

// The first occurrence of needle in haystack (zero bytes included), exactly
// or through the Latin-1 lower-case table; nullptr when there is none, for
// an empty haystack or needle, and for a needle longer than the haystack.
const char* FindSubstring(const char* haystack, const char* needle, size_t haystackLength,
                          size_t needleLength);
const char* FindSubstringNoCase(const char* haystack, const char* needle, size_t haystackLength,
                                size_t needleLength);

// FindStr, CountStr and ReplaceStr. exactCase false compares through the
// Latin-1 lower-case table. start < 0: ERR_WRONGUSAGE. An empty s or sub, or
// a start at or beyond the end, finds nothing. ReplaceText counts the
// matches first and refuses a result beyond BuiltResultLimit (ERR_MEM)
// before it allocates anything.
ErrorCode FindText(std::string_view s, std::string_view sub, bool exactCase, int64_t start,
                                int64_t* position);  // -1 when none
ErrorCode CountText(std::string_view s, std::string_view sub, bool exactCase, int64_t start,
                                 int64_t* count);
ErrorCode ReplaceText(std::string_view s, std::string_view search, std::string_view replacement,
                                   bool exactCase, int64_t start, std::string* out);

}  // namespace tb::stdlib
