#include "stdlib/string/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/error_codes.h"
#include "common/numbers.h"

namespace tb::stdlib {

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// C locale blanks, as the standard conversions skip them.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digits of a radix up to 16 at p; the value saturates at 32 bits.
const char* ReadRadixDigits(const char* p, int radix, double* value) {
    uint64_t v = 0;
    const char* start = p;
    while (DigitValue(*p) < radix) {
        v = v * uint64_t(radix) + uint64_t(DigitValue(*p));
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu + uint64_t(1);  // stays saturated
        ++p;
    }
    *value = v > 0xFFFFFFFFu ? 4294967295.0 : double(v);
    return p == start ? nullptr : p;
}

// A decimal number with optional fraction and exponent at p.
const char* ReadDecimal(const char* p, double* value) {
    const char* start = p;
    bool digits = false;
    while (IsDecimalDigit(*p)) ++p, digits = true;
    if (*p == '.') {
        const char* q = p + 1;
        while (IsDecimalDigit(*q)) ++q, digits = true;
        if (digits) p = q;
    }
    if (!digits) return nullptr;
    bool negativeExponent = false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') negativeExponent = *q++ == '-';
        if (IsDecimalDigit(*q)) {
            while (IsDecimalDigit(*q)) ++q;
            p = q;
        } else {
            negativeExponent = false;
        }
    }
    double v = 0;
    auto [end, ec] = std::from_chars(start, p, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) v = negativeExponent ? 0.0 : HUGE_VAL;
    (void)end;
    *value = v;
    return p;
}

}  // namespace

bool ReadNumberText(const char* text, double* value, uint32_t* consumed) {
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    double v = 0;
    const char* end;
    if (*p == '$') end = ReadRadixDigits(p + 1, 16, &v);
    else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) end = ReadRadixDigits(p + 2, 16, &v);
    else if (*p == '%') end = ReadRadixDigits(p + 1, 2, &v);
    else end = ReadDecimal(p, &v);
    if (!end) {
        *value = 0;
        *consumed = 0;
        return false;
    }
    *value = negative ? -v : v;
    *consumed = uint32_t(end - text);
    return true;
}

bool ReadUnsignedInBase(const char* text, size_t length, int base, uint32_t* value) {
    const char* p = text;
    const char* end = text + length;
    while (p < end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        DigitValue(p[2]) < 16)
        p += 2;
    uint64_t v = 0;
    bool overflow = false;
    const char* digits = p;
    while (p < end && DigitValue(*p) < base) {
        v = v * uint64_t(base) + uint64_t(DigitValue(*p));
        if (v > 0xFFFFFFFFu) {
            overflow = true;
            v = 0xFFFFFFFFu;
        }
        ++p;
    }
    if (p == digits) return false;
    while (p < end && IsBlank(*p)) ++p;
    if (p != end) return false;
    if (overflow) *value = 0xFFFFFFFFu;
    else *value = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return true;
}

std::string CutDecimals(double number, int32_t decimals) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%.14g", number);
    std::string s(text, size_t(n));
    size_t point = s.find('.');
    if (point == std::string::npos) return s;
    size_t fractionEnd = s.find_first_of("eE", point);
    if (fractionEnd == std::string::npos) fractionEnd = s.size();
    size_t keepEnd;
    if (decimals == 0) keepEnd = point;
    else if (decimals < 0) keepEnd = point + 1;
    else keepEnd = std::min(fractionEnd, point + 1 + size_t(decimals));
    return s.substr(0, keepEnd) + s.substr(fractionEnd);
}

std::string HexText(double number) {
    double v = number;
    // Large values wrap this way (so 4294967296 gives $0); an infinite one
    // becomes NaN here, which reads as 0 below.
    if (v > 4294967295.0) v = std::fmod(v, 4294967295.0) - 1;
    uint32_t bits = v < 0 ? uint32_t(tb::ToInt32Saturating(v)) : tb::ToUInt32Saturating(v);
    char text[16];
    std::snprintf(text, sizeof text, "$%X", unsigned(bits));
    return text;
}

std::string BinaryText(double number, int32_t type) {
    uint32_t bits;
    int width;
    switch (type) {
    case 1: bits = tb::ToBitPattern(number), width = 32; break;
    case 6: bits = tb::ToUInt32Saturating(number) & 0xFFFFu, width = 16; break;
    case 7: bits = tb::ToUInt32Saturating(number) & 0xFFu, width = 8; break;
    default: return {};
    }
    std::string s(size_t(width), '0');
    for (int i = 0; i < width; ++i)
        if (bits >> (width - 1 - i) & 1u) s[size_t(i)] = '1';
    return s;
}

uintptr_t NumberToAddress(double number) {
    if (std::isnan(number)) return 0;
    if (number < 0) {
        constexpr double kMin = -9223372036854775808.0;  // -2^63
        int64_t v = number <= kMin ? std::numeric_limits<int64_t>::min() : int64_t(number);
        return uintptr_t(uint64_t(v));
    }
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    return number >= kLimit ? std::numeric_limits<uintptr_t>::max() : uintptr_t(uint64_t(number));
}

ErrorCode NumberInBase(std::string_view text, int32_t base, double* value) {
    if (base < 2 || base > 36) return ERR_WRONGUSAGE;
    uint32_t read = 0;
    *value = ReadUnsignedInBase(text.data(), text.size(), base, &read) ? double(read) : 0;
    return ERR_NONE;
}

ErrorCode PaddedNumberText(int32_t number, int64_t width, std::string* out) {
    if (width < 1 || width > kMaxPadWidth || number < 0) return ERR_WRONGUSAGE;
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%d", int(number));
    out->assign(width > n ? size_t(width - n) : 0, '0');
    out->append(digits, size_t(n));
    return ERR_NONE;
}

}  // namespace tb::stdlib
