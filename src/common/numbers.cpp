#include "common/numbers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tb {

int32_t ToInt32Saturating(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

uint32_t ToUInt32Saturating(double d) {
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(d);
}

uint32_t ToBitPattern(double d) {
    return d < 0 ? static_cast<uint32_t>(ToInt32Saturating(d)) : ToUInt32Saturating(d);
}

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Emulates a 32-bit strtoul in base 16: sign allowed, saturating at
// 4294967295 on overflow, a negative value wrapping modulo 2^32. Returns
// the position after the last character used (== p when none).
const char* ReadHex32(const char* p, uint32_t* out) {
    const char* s = p;
    while (IsBlank(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2])))
        s += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*s))) {
        *out = 0;
        return p;
    }
    uint64_t v = 0;
    bool overflow = false;
    while (std::isxdigit(static_cast<unsigned char>(*s))) {
        int d = std::isdigit(static_cast<unsigned char>(*s)) ? *s - '0' : (std::tolower(*s) - 'a' + 10);
        v = v * 16 + uint64_t(d);
        if (v > 0xFFFFFFFFu) overflow = true, v = 0xFFFFFFFFu;
        ++s;
    }
    if (overflow) *out = 0xFFFFFFFFu;
    else *out = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return s;
}

// Longest prefix of p (after leading blanks) that is a plain decimal number:
// [+-] digits [. digits] [(e|E) [+-] digits]. Returns p when there is none.
const char* ScanDecimal(const char* p) {
    const char* s = p;
    while (IsBlank(*s)) ++s;
    if (*s == '+' || *s == '-') ++s;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*s))) ++s, digits = true;
    if (*s == '.') {
        ++s;
        while (std::isdigit(static_cast<unsigned char>(*s))) ++s, digits = true;
    }
    if (!digits) return p;
    if (*s == 'e' || *s == 'E') {
        const char* e = s + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(*e))) {
            while (std::isdigit(static_cast<unsigned char>(*e))) ++e;
            s = e;
        }
    }
    return s;
}

}  // namespace

int StringToNumber(const char* text, double* out) {
    const char* end;
    double result;
    size_t len = std::strlen(text);
    if ((len >= 3 && text[0] == '0' && text[1] == 'x') || text[0] == '$') {
        uint32_t v;
        const char* from = text + (text[0] == '$' ? 1 : 2);
        end = ReadHex32(from, &v);
        result = double(v);
    } else {
        end = ScanDecimal(text);
        if (end != text) {
            // strtod on exactly the validated prefix, so that it cannot take
            // more (hex floats, "inf", "nan") than plain decimal syntax.
            std::string prefix(text, size_t(end - text));
            result = std::strtod(prefix.c_str(), nullptr);
        } else {
            result = 0;
        }
    }
    if (end == text) return 0;
    while (IsBlank(*end)) ++end;
    if (*end != '\0') return 0;
    *out = result;
    return 1;
}

}  // namespace tb
