// Small helpers the anim file readers share: exact reads from a stream,
// four-character codes, and a bounds-checked cursor over a chunk body that
// has been read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files/stream.h"

namespace tb::anim {

// 'ABCD' as a number with 'A' in the top byte.
constexpr uint32_t FourCC(const char* t) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint8_t(t[3]);
}

// Reads exactly n bytes; false on a short read.
[[nodiscard]] inline bool ReadExact(platform::FileHandle* fh, void* dst, size_t n) {
    return platform::FileRead(fh, dst, n) == n;
}

// A four-byte tag as FourCC (byte order of the file), false at the end.
[[nodiscard]] inline bool ReadTag(platform::FileHandle* fh, uint32_t* tag) {
    uint8_t b[4];
    if (!ReadExact(fh, b, 4)) return false;
    *tag = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}
[[nodiscard]] inline bool ReadU32BE(platform::FileHandle* fh, uint32_t* v) { return ReadTag(fh, v); }
[[nodiscard]] inline bool ReadU32LE(platform::FileHandle* fh, uint32_t* v) {
    uint8_t b[4];
    if (!ReadExact(fh, b, 4)) return false;
    *v = uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    return true;
}

// Moves forward n bytes (n may be odd-padded by the caller).
[[nodiscard]] inline bool SkipBytes(platform::FileHandle* fh, uint64_t n) {
    if (n == 0) return true;
    if (n > uint64_t(INT64_MAX)) return false;
    return platform::FileSeek(fh, int64_t(n), platform::kSeekCurrent) >= 0;
}

[[nodiscard]] inline bool SeekTo(platform::FileHandle* fh, uint64_t offset) {
    if (offset > uint64_t(INT64_MAX)) return false;
    return platform::FileSeek(fh, int64_t(offset), platform::kSeekStart) >= 0;
}

// The current position (FileSeek returns the position before the seek).
inline int64_t Tell(platform::FileHandle* fh) { return platform::FileSeek(fh, 0, platform::kSeekCurrent); }

// Reads a chunk body of n bytes into buf. A body larger than what the file
// still holds (when its size is known), or than `limit`, is refused before
// anything is allocated.
[[nodiscard]] inline bool ReadBody(platform::FileHandle* fh, uint64_t n, uint64_t limit, std::vector<uint8_t>* buf) {
    if (n > limit) return false;
    const uint64_t size = platform::FileGetSize(fh);
    const int64_t pos = Tell(fh);
    if (size != platform::kSizeUnknown && (pos < 0 || uint64_t(pos) > size || n > size - uint64_t(pos))) return false;
    buf->resize(size_t(n));
    return n == 0 || ReadExact(fh, buf->data(), size_t(n));
}

// Reads from a byte block; every read past the end sets `failed` and
// yields 0, so parsers check once per unit of work.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size, size_t pos = 0) : data_(data), size_(size), pos_(pos) {
        if (pos > size) failed = true;
    }
    bool failed = false;

    size_t pos() const { return pos_; }
    size_t remaining() const { return failed ? 0 : size_ - pos_; }

    uint8_t U8() {
        if (!Have(1)) return 0;
        return data_[pos_++];
    }
    uint16_t U16BE() {
        if (!Have(2)) return 0;
        const uint8_t* p = data_ + pos_;
        pos_ += 2;
        return uint16_t(p[0] << 8 | p[1]);
    }
    uint32_t U32BE() {
        if (!Have(4)) return 0;
        const uint8_t* p = data_ + pos_;
        pos_ += 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    // Reads `width` (1, 2 or 4) bytes big-endian.
    uint32_t Value(int width) { return width == 1 ? U8() : width == 2 ? U16BE() : U32BE(); }
    // The next n bytes, or nullptr (and failed) when fewer remain.
    const uint8_t* Take(size_t n) {
        if (!Have(n)) return nullptr;
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    bool Have(size_t n) {
        if (failed || n > size_ - pos_) {
            failed = true;
            return false;
        }
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
};

}  // namespace tb::anim
