// The command stream of a vector path: the records that path commands append
// and that vector engines read. The byte layout is shared with vector-engine
// plug-ins, so it is fixed:
//
//   every integer is 32 bits in host byte order, every record starts on a
//   4-byte boundary, doubles are binary64 stored only 4-byte aligned (read
//   them with memcpy), and one 0 word ends the stream.
//
//   op 1 MoveTo     +4 i32 relative, +8 f64 x, +16 f64 y                 24 bytes
//   op 2 LineTo     as MoveTo                                             24
//   op 3 CurveTo    +4 i32 relative, +8 x1 y1 x2 y2 x3 y3 (f64)           56
//   op 4 reserved, op 5 StartSubPath, op 6 ClosePath: no operands          4
//   op 7 Arc        +4 cx, +12 cy, +20 rx, +28 ry, +36 start, +44 end
//                   (f64, degrees), +52 i32 clockwise                     56
//   op 8 Box        +4 x, +12 y, +20 width, +28 height (f64), +36..+48
//                   i32 corners a, b, c, d (0..100)                       52
//   op 9 Text       +4 vector-font handle (one pointer, 8 bytes on 64-bit
//                   hosts), +4+P i32 size in pixels, +8+P the UTF-8 text,
//                   NUL-terminated and zero-padded to the next multiple of
//                   four (1 to 4 bytes of NUL and padding)        8 + P + field
//   any other opcode: no operands, 4 bytes.
//
// Coordinates are pixels of the target, y growing downwards; angles grow
// clockwise on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/error_codes.h"

namespace tb::draw::vector {

enum PathOpcode : int32_t {
    PATH_END = 0,
    PATH_MOVETO = 1,
    PATH_LINETO = 2,
    PATH_CURVETO = 3,
    PATH_RESERVED = 4,
    PATH_STARTSUBPATH = 5,
    PATH_CLOSEPATH = 6,
    PATH_ARC = 7,
    PATH_BOX = 8,
    PATH_TEXT = 9,
};

inline constexpr size_t kTextHandleOffset = 4;
inline constexpr size_t kTextSizeOffset = 4 + sizeof(void*);
inline constexpr size_t kTextStringOffset = 8 + sizeof(void*);

// Bytes the string field of a Text record takes for a text of n bytes.
constexpr size_t TextFieldSize(size_t n) { return 4 * ((n + 1) / 4 + 1); }

inline int32_t ReadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline double ReadF64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void WriteI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void WriteF64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

// One operand of AppendCommand.
struct PathOperand {
    enum Kind { INT, DOUBLE, STRING, POINTER } kind = INT;
    int32_t i = 0;
    double d = 0.0;
    std::string_view s;       // STRING: stored up to its first NUL
    const void* p = nullptr;  // POINTER

    static PathOperand Int(int32_t v) { return {INT, v, 0.0, {}, nullptr}; }
    static PathOperand Double(double v) { return {DOUBLE, 0, v, {}, nullptr}; }
    static PathOperand String(std::string_view v) { return {STRING, 0, 0.0, v, nullptr}; }
    static PathOperand Pointer(const void* v) { return {POINTER, 0, 0.0, {}, v}; }
};

// The buffer of one path. Empty (no buffer) until the first command; the
// write position always holds the terminating 0 word.
class PathStream {
public:
    PathStream() = default;
    ~PathStream();
    PathStream(const PathStream&) = delete;
    PathStream& operator=(const PathStream&) = delete;

    // No buffer at all (a new or cleared path).
    bool HasBuffer() const { return buffer_ != nullptr; }
    const uint8_t* Data() const { return buffer_; }
    uint8_t* Data() { return buffer_; }
    // Bytes of records, without the terminator.
    size_t Used() const { return used_; }
    size_t Capacity() const { return capacity_; }

    // Makes room for `need` more bytes behind the records. The buffer grows
    // by at least 1024 bytes and at least doubles, so appending is linear.
    // ERR_MEM leaves the stream as it was.
    ErrorCode Reserve(size_t need);
    // Appends one record; either whole or (ERR_MEM) not at all.
    ErrorCode Append(int32_t opcode, const PathOperand* operands, size_t count);
    // Appends the records of another stream (nothing when it has none).
    ErrorCode AppendStream(const PathStream& source);
    // Replaces this stream by a byte copy of the whole source buffer.
    ErrorCode CopyFrom(const PathStream& source);
    // Frees the buffer.
    void Clear();

private:
    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t used_ = 0;
};

// A record read from a stream.
struct PathRecord {
    int32_t opcode = 0;
    const uint8_t* at = nullptr;  // first byte of the record
    size_t size = 0;              // bytes of the record
    // Text records: the text (up to its NUL, inside the record).
    const char* text = nullptr;
    size_t textLength = 0;
};

// Walks the records of a stream of `size` bytes. A record that would run
// past the end ends the walk, as does the 0 terminator.
class PathReader {
public:
    PathReader(const uint8_t* stream, size_t size) : p_(stream), end_(stream ? stream + size : nullptr) {}
    bool Next(PathRecord* out);
    // The opcode of the next record, 0 at the end.
    int32_t PeekOpcode() const;

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The size of a record with this opcode (Text: from its string), 0 when it
// does not fit into the `avail` bytes.
size_t RecordSize(const uint8_t* record, size_t avail);

}  // namespace tb::draw::vector
