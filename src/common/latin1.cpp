/*
 * Maps Latin-1 bytes through tables filled once, at compile time, and converts text between
 * Latin-1 and UTF-8. Both comparisons, the lowering and the class tests look bytes up in the same
 * constant tables, so results don't depend on the C locale and no set-up call is needed. The
 * conversions don't use the tables; they work on the bit layout of two-byte UTF-8 sequences.
 */
#include "common/latin1.h"

#include <cstdlib>
#include <cstring>

namespace tb {

namespace {

struct Tables {
    unsigned char lower[256];
    unsigned char upper[256];
    bool print[256];
    bool alpha[256];
    constexpr Tables() : lower(), upper(), print(), alpha() {
        for (int c = 0; c < 256; ++c) {
            lower[c] = static_cast<unsigned char>(c);
            upper[c] = static_cast<unsigned char>(c);
        }
        for (int c = 'A'; c <= 'Z'; ++c) lower[c] = static_cast<unsigned char>(c + 0x20);
        // Accented capitals lie 0x20 below their small letters, as in ASCII: 0xC4 becomes 0xE4.
        // The multiplication sign 0xD7 and division sign 0xF7 are the same distance apart but are
        // not a case pair, so both loops skip them.
        for (int c = 0xC0; c <= 0xDD; ++c)
            if (c != 0xD7) lower[c] = static_cast<unsigned char>(c + 0x20);
        for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<unsigned char>(c - 0x20);
        for (int c = 0xE0; c <= 0xFD; ++c)
            if (c != 0xF7) upper[c] = static_cast<unsigned char>(c - 0x20);
        for (int c = 0x21; c <= 0x7E; ++c) print[c] = true;
        // Starts past 0xA0, the no-break space, just as the ASCII range leaves out the space 0x20.
        for (int c = 0xA1; c <= 0xFF; ++c) print[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c) alpha[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) alpha[c] = true;
        for (int c = 0xC0; c <= 0xFF; ++c) alpha[c] = c != 0xF7;
    }
};

constexpr Tables kTables;

}  // namespace

const unsigned char* Latin1LowerTable() { return kTables.lower; }
const unsigned char* Latin1UpperTable() { return kTables.upper; }

char* StrToLower(char* s) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(s); *p; ++p) *p = kTables.lower[*p];
    return s;
}

// Returns the difference of the first unequal bytes after folding to upper case, so '_' (0x5F)
// sorts after 'a' (folded to 0x41).
int32_t StrICmp(const char* a, const char* b) {
    if (a == b) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        int x = kTables.upper[*p], y = kTables.upper[*q];
        // Only byte 0 folds to 0, so a shorter string differs here at its terminator and neither
        // string is read beyond its end.
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
}

int32_t StrNICmp(const char* a, const char* b, uint32_t n) {
    auto* p = reinterpret_cast<const unsigned char*>(a);
    auto* q = reinterpret_cast<const unsigned char*>(b);
    for (uint32_t i = 0; i < n; ++i) {
        int x = kTables.upper[p[i]], y = kTables.upper[q[i]];
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    return 0;
}

// The range test comes first because it guards the table index; a sign-extended char such as
// 0xFFFFFFE4 gives 0.
int IsLatin1Print(uint32_t c) { return c < 256 && kTables.print[c]; }
int IsLatin1Alpha(uint32_t c) { return c < 256 && kTables.alpha[c]; }
int IsLatin1Alnum(uint32_t c) { return c < 256 && ((c >= '0' && c <= '9') || kTables.alpha[c]); }

char* Latin1ToUTF8(const char* s) {
    size_t n = std::strlen(s);
    // Keeps 2 * n + 1, the size when every byte needs two, from wrapping.
    if (n > (SIZE_MAX - 1) / 2) return nullptr;
    char* out = static_cast<char*>(std::malloc(2 * n + 1));
    if (!out) return nullptr;
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        // For example, 0xE4 becomes 0xC3, then 0x80 + 0x24 = 0xA4.
        if (*p < 0x80) {
            *o++ = char(*p);
        } else {
            *o++ = char(*p < 0xC0 ? 0xC2 : 0xC3);
            *o++ = char(0x80 + (*p & 0x3F));
        }
    }
    *o = '\0';
    return out;
}

// Each step writes one byte for one or two read, so the output never overtakes the input. The
// result counts input bytes: C3 A4 writes the single byte 0xE4 and returns 2.
int32_t UTF8ToLatin1(const char* s, char* out) {
    size_t n = std::strlen(s);
    auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    char* o = out;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            *o++ = char(c);
            i += 1;
            continue;
        }
        // A lead byte needs its second byte; a lead byte at the end of the
        // text has none and is dropped (the text is never read past its end).
        if (i + 1 >= n) break;
        unsigned char d = p[i + 1];
        if (c == 0xC2) *o++ = char(d);
        else if (c == 0xC3) *o++ = char(d + 0x40);
        else if (c > 0xC3) *o++ = char(0xC0 + (d - 0x80));
        else *o++ = char(d - 0x80);
        i += 2;
    }
    *o = '\0';
    return int32_t(n);
}

char* ConvertTextEncoding(const char* s, uint32_t from, uint32_t to) {
    if (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8) return Latin1ToUTF8(s);
    if (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) {
        char* out = static_cast<char*>(std::malloc(std::strlen(s) + 1));
        if (!out) return nullptr;
        UTF8ToLatin1(s, out);
        return out;
    }
    return nullptr;
}

}  // namespace tb
