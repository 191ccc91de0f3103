// Latin-1 (ISO 8859-1) text helpers: case tables, case-insensitive
// comparison, character classes and conversion to and from UTF-8.
#pragma once

#include <cstdint>

namespace tb {

enum TextEncoding : uint32_t { ENCODING_ISO8859_1 = 0, ENCODING_UTF8 = 1 };

// The 256-byte case tables (0xDE/0xFE and 0xFF have no case partner).
const unsigned char* Latin1LowerTable();
const unsigned char* Latin1UpperTable();

char* StrToLower(char* s);
int32_t StrICmp(const char* a, const char* b);
int32_t StrNICmp(const char* a, const char* b, uint32_t n);
int IsLatin1Print(uint32_t c);
int IsLatin1Alpha(uint32_t c);
int IsLatin1Alnum(uint32_t c);

// A new malloc'ed UTF-8 string (free with std::free), null when memory runs out.
char* Latin1ToUTF8(const char* s);
// Writes the Latin-1 form of s into out (at least strlen(s) + 1 bytes);
// returns strlen(s). A lead byte at the very end is dropped.
int32_t UTF8ToLatin1(const char* s, char* out);
// 0 -> 1 and 1 -> 0 conversions; any other pair, or no memory: null.
char* ConvertTextEncoding(const char* s, uint32_t from, uint32_t to);

}  // namespace tb
