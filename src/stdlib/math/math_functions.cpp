/*
 * Pure functions for rounding, range limiting, shifts, rotations and byte-level casts; none keeps
 * state. Out-of-range shift counts are settled before any shift is made, because shifting a 32-bit
 * value by 32 or more is undefined in C++. Functions that take a type or width return false for an
 * unknown one and leave *out untouched.
 */
#include "stdlib/math/math_functions.h"

#include <cmath>

namespace tb::stdlib {

int32_t RoundHalfEven(double x) {
    if (std::isnan(x)) return 0;
    double r = std::floor(x);
    const double diff = x - r;
    // A tie moves up only from an odd floor: 2.5 stays at 2, 3.5 becomes 4, and -2.5 goes from -3
    // to -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    return Int32Of(r);
}

double FractionalPart(double x) {
    double whole;
    return std::modf(x, &whole);
}

double Sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// A single step may not be enough: 725 with limits 0 and 360 gives 365.
double WrapOnce(double x, double low, double high) {
    if (x < low) return x - low + high;
    if (x >= high) return x - high + low;
    return x;
}

// The low limit is tested first, so it wins when low is above high. A NaN x passes through
// unchanged.
double LimitTo(double x, double low, double high) {
    if (x < low) return low;
    if (x > high) return high;
    return x;
}

uint32_t ShiftLeft(uint32_t v, int32_t count) {
    // A count of -1 becomes 255 and clears the value, while 256 becomes 0 and leaves it as it is.
    const uint32_t n = uint32_t(count) & 0xFF;
    return n >= 32 ? 0 : uint32_t(v << n);
}

uint32_t ShiftRight(uint32_t v, int32_t count) {
    const uint32_t n = uint32_t(count) & 0xFF;
    return n >= 32 ? 0 : v >> n;
}

int32_t ShiftRightArithmetic(uint32_t v, int32_t count) {
    const uint32_t n = uint32_t(count) & 0xFF;
    const int32_t s = int32_t(v);
    if (n >= 32) return s < 0 ? -1 : 0;
    return s >> n;  // arithmetic shift of a signed value (defined since C++20)
}

namespace {

bool NarrowWidth(int32_t type, uint32_t* width) {
    switch (type) {
    case kTypeShort: *width = 16; return true;
    case kTypeByte: *width = 8; return true;
    default: return false;
    }
}

bool Rotate(uint32_t v, int32_t count, int32_t type, bool left, uint32_t* out) {
    if (type == kTypeInteger) {
        // C++ remainders keep the sign, so 32 is added before the second one: -1 becomes 31.
        uint32_t n = uint32_t(((count % 32) + 32) % 32);
        // A right rotation is done as the opposite left one. The outer remainder turns 32 back
        // into 0, which the next line needs to avoid a shift by 32.
        if (!left) n = (32 - n) % 32;
        *out = n == 0 ? v : uint32_t((v << n) | (v >> (32 - n)));
        return true;
    }
    uint32_t w;
    if (!NarrowWidth(type, &w)) return false;
    const uint32_t mask = (1u << w) - 1;
    v &= mask;
    if (count < 0 || uint32_t(count) > w) {
        *out = 0;
        return true;
    }
    const uint32_t n = uint32_t(count);
    if (n == 0 || n == w) {
        *out = v;
        return true;
    }
    *out = (left ? (v << n) | (v >> (w - n)) : (v >> n) | (v << (w - n))) & mask;
    return true;
}

}  // namespace

bool RotateLeft(uint32_t v, int32_t count, int32_t type, uint32_t* out) { return Rotate(v, count, type, true, out); }
bool RotateRight(uint32_t v, int32_t count, int32_t type, uint32_t* out) {
    return Rotate(v, count, type, false, out);
}

// The narrowing cast picks the low bits and the signed type reads the top one as a sign: 0xFF as a
// byte gives -1 or 255.
bool CastBits(uint32_t v, bool isSigned, int32_t type, double* out) {
    switch (type) {
    case kTypeInteger: *out = isSigned ? double(int32_t(v)) : double(v); return true;
    case kTypeShort: *out = isSigned ? double(int16_t(uint16_t(v))) : double(uint16_t(v)); return true;
    case kTypeByte: *out = isSigned ? double(int8_t(uint8_t(v))) : double(uint8_t(v)); return true;
    default: return false;
    }
}

// For 0x12345678, width 16 gives 0x7856 with the upper half dropped, and width 32 gives
// 0x78563412.
bool SwapBytes(uint32_t v, int32_t width, uint32_t* out) {
    if (width == 16) {
        *out = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
        return true;
    }
    if (width == 32) {
        *out = __builtin_bswap32(v);
        return true;
    }
    return false;
}

}  // namespace tb::stdlib
