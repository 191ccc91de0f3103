// Raw memory of the memblock library: range checks, typed elements in
// either byte order, fills, copies and the hex dump, on plain byte ranges.
//
// A block of size 0 is open-ended: no range is checked against it. Every
// range check is computed in 64 bits, so offset + length cannot wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tb::stdlib {

// Element types (the system library's type constants).
enum MemElementType : int32_t {
    kMemInteger = 1,
    kMemString = 3,
    kMemShort = 6,
    kMemByte = 7,
    kMemFloat = 11,
    kMemDouble = 12,
};

// Bytes of an element type: 4, 2, 1, 4 or 8; 0 for any other type.
uint32_t MemElementWidth(int32_t type);

// True when [offset, offset + length) fits a block of that size (always for
// an open-ended block). offset and length must not be negative.
inline bool MemRangeFits(uint32_t size, int64_t offset, int64_t length) {
    return size == 0 || (offset >= 0 && length >= 0 && offset <= int64_t(size) && length <= int64_t(size) - offset);
}

// One element at p: INTEGER, SHORT and BYTE as unsigned (or signed) values,
// FLOAT and DOUBLE as numbers. The type must have a width.
double ReadMemElement(const uint8_t* p, int32_t type, bool littleEndian, bool isSigned);
// Stores value at p: integer types take the low bits of its 32-bit
// conversion, FLOAT its single-precision form.
void WriteMemElement(uint8_t* p, int32_t type, double value, bool littleEndian);

// The run of printable Latin-1 bytes, blanks, line feeds, tabs and carriage
// returns at p, at most limit bytes (SIZE_MAX: no limit).
size_t PrintableRunLength(const uint8_t* p, size_t limit);

// FillMem: BYTE fills every byte with the low 8 bits of value, SHORT and
// INTEGER store big-endian units of 16 or 32 bits.
void FillMemUnits(uint8_t* p, size_t length, int32_t type, uint32_t value);

// The lines DumpMem prints for length bytes at p: "%.8x: " with the offset
// (firstOffset for the first line, 16 more for each further line),
// the bytes as "%.2x ", three blanks per missing byte of a short line, the
// bytes as characters ("." for what is neither printable nor a blank).
std::string MemDumpText(const uint8_t* p, size_t length, uint64_t firstOffset);

}  // namespace tb::stdlib
