/*
 * Reads, writes, fills and prints memory through plain byte pointers, with no range checks of its
 * own; the caller must have made sure the bytes exist. Single elements pass through a 64-bit
 * pattern put together or taken apart byte by byte, so neither alignment nor the machine's own
 * byte order matters. The element type then decides how that pattern maps to a double.
 */
#include "stdlib/memblock/memory_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stdlib/math/int_conversions.h"
#include "common/latin1.h"

namespace tb::stdlib {

namespace {

// The bytes 12 34 (hex) give 0x3412 in little-endian order and 0x1234 in big-endian order. The
// width must not exceed 8, the bytes a uint64_t can hold.
uint64_t LoadUnsigned(const uint8_t* p, uint32_t width, bool littleEndian) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t shift = littleEndian ? 8 * i : 8 * (width - 1 - i);
        v |= uint64_t(p[i]) << shift;
    }
    return v;
}

// Bits above the width are dropped: 0x1234 stored with width 1 leaves 0x34.
void StoreUnsigned(uint8_t* p, uint32_t width, uint64_t v, bool littleEndian) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t shift = littleEndian ? 8 * i : 8 * (width - 1 - i);
        p[i] = uint8_t(v >> shift);
    }
}

}  // namespace

uint32_t MemElementWidth(int32_t type) {
    switch (type) {
    case kMemInteger: case kMemFloat: return 4;
    case kMemShort: return 2;
    case kMemByte: return 1;
    case kMemDouble: return 8;
    default: return 0;
    }
}

double ReadMemElement(const uint8_t* p, int32_t type, bool littleEndian, bool isSigned) {
    const uint32_t width = MemElementWidth(type);
    const uint64_t bits = LoadUnsigned(p, width, littleEndian);
    switch (type) {
    // The pattern is cut to the element's width before it is taken as signed, so the element's own
    // top bit becomes the sign: a byte 0xFF reads as 255 or -1.
    case kMemInteger: return isSigned ? double(int32_t(uint32_t(bits))) : double(uint32_t(bits));
    case kMemShort: return isSigned ? double(int16_t(uint16_t(bits))) : double(uint16_t(bits));
    case kMemByte: return isSigned ? double(int8_t(uint8_t(bits))) : double(uint8_t(bits));
    case kMemFloat: {
        const uint32_t b = uint32_t(bits);
        float f;
        // Copying the bytes reinterprets the pattern as a float without breaking the aliasing
        // rules.
        std::memcpy(&f, &b, 4);
        return f;
    }
    case kMemDouble: {
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default: return 0;
    }
}

void WriteMemElement(uint8_t* p, int32_t type, double value, bool littleEndian) {
    const uint32_t width = MemElementWidth(type);
    uint64_t bits = 0;
    switch (type) {
    case kMemInteger: case kMemShort: case kMemByte: bits = BitsOf(value); break;
    case kMemFloat: {
        const float f = float(value);
        uint32_t b;
        std::memcpy(&b, &f, 4);
        bits = b;
        break;
    }
    case kMemDouble: std::memcpy(&bits, &value, 8); break;
    default: return;
    }
    StoreUnsigned(p, width, bits, littleEndian);
}

size_t PrintableRunLength(const uint8_t* p, size_t limit) {
    size_t n = 0;
    // The limit is tested before the byte is read, so a run reaching the end never reads past it.
    while (n < limit) {
        const uint8_t c = p[n];
        if (!tb::IsLatin1Print(c) && c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
        ++n;
    }
    return n;
}

void FillMemUnits(uint8_t* p, size_t length, int32_t type, uint32_t value) {
    if (type == kMemByte) {
        std::memset(p, int(value & 0xFF), length);
        return;
    }
    const uint32_t width = type == kMemShort ? 2 : 4;
    uint8_t unit[4];
    StoreUnsigned(unit, width, value, false);
    // A SHORT with two equal bytes, such as 0x4141, is the same as a byte fill.
    if (width == 2 && unit[0] == unit[1]) {
        std::memset(p, unit[0], length);
        return;
    }
    // The pattern byte at offset k is unit[k % width]; eight of them make a
    // word that repeats from p on.
    uint64_t eight;
    for (uint32_t k = 0; k < 8; ++k) reinterpret_cast<uint8_t*>(&eight)[k] = unit[k % width];
    size_t words = length / 8;
#if defined(__x86_64__)
    // The string store runs at memset's speed (fast string operations).
    void* dst = p;
    // Stores the word upward from dst; the instruction changes both the address and the count, so
    // both are in-out operands. A count of 0 stores nothing.
    __asm__ volatile("rep stosq" : "+D"(dst), "+c"(words) : "a"(eight) : "memory");
#else
    for (size_t k = 0; k < words; ++k) std::memcpy(p + 8 * k, &eight, 8);
#endif
    // The last 0 to 7 bytes start at a multiple of 8, where the pattern starts over too: for
    // length 14, bytes 8 to 13 take its first six bytes.
    std::memcpy(p + (length & ~size_t(7)), &eight, length & 7);
}

std::string MemDumpText(const uint8_t* p, size_t length, uint64_t firstOffset) {
    std::string out;
    char piece[16];
    for (size_t line = 0; line < length; line += 16) {
        const size_t n = std::min<size_t>(16, length - line);
        // Only the low 32 bits of the offset are printed, which keeps the column at 8 digits and
        // the piece within its 16 bytes.
        std::snprintf(piece, sizeof piece, "%.8x: ", unsigned(firstOffset + line));
        out += piece;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(piece, sizeof piece, "%.2x ", unsigned(p[line + i]));
            out += piece;
        }
        // Keeps the character column aligned: a last line of 5 bytes gets 33 blanks.
        out.append(3 * (16 - n), ' ');
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = p[line + i];
            out.push_back(tb::IsLatin1Print(c) || c == ' ' ? char(c) : '.');
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace tb::stdlib
