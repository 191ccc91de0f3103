// Overflow-checked size arithmetic. Every size computed from outside input
// (file headers, script arguments, packet fields) goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tb {

// a * b, or false when the product does not fit.
inline bool CheckedMul(size_t a, size_t b, size_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

inline bool CheckedAdd(size_t a, size_t b, size_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// a * b * c (for width * height * bytes per pixel and the like).
inline bool CheckedMul3(size_t a, size_t b, size_t c, size_t* out) {
    size_t t;
    return CheckedMul(a, b, &t) && CheckedMul(t, c, out);
}

inline std::optional<size_t> MulSize(size_t a, size_t b) {
    size_t r;
    if (!CheckedMul(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<size_t> AddSize(size_t a, size_t b) {
    size_t r;
    if (!CheckedAdd(a, b, &r)) return std::nullopt;
    return r;
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// written so that the check itself cannot overflow.
inline bool RangeInside(size_t offset, size_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace tb
