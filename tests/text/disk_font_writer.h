// Writes bitmap disk fonts for the tests: ".font" contents files and the
// per-size font files (big-endian, pointers relative to offset 32).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/byteorder.h"

namespace tb::text::test {

// Describes one font file, valid or not: BuildFontFile writes the fields as they stand and does
// not check that they agree, which lets a test break a single one.
struct DiskFontSpec {
    uint16_t fileId = 0x0F80;
    uint16_t ySize = 8;
    uint8_t style = 0;
    uint8_t flags = 0;
    uint16_t xSize = 8;
    uint16_t baseline = 6;
    uint8_t loChar = 'A';
    uint8_t hiChar = 'C';
    uint16_t modulo = 0;              // bytes per strike row
    std::vector<uint8_t> strike;      // modulo * ySize bytes (one-colour fonts)
    // The high 16 bits hold a glyph's first column in the strike, the low 16 bits its width. The
    // extra last entry is the default glyph.
    std::vector<uint32_t> charLoc;    // hiChar - loChar + 2 entries
    // When this or charKern is absent, its pointer in the header stays zero.
    std::optional<std::vector<int16_t>> charSpace;
    std::optional<std::vector<int16_t>> charKern;
    // Colour fonts (style 0x40).
    uint8_t depth = 0;
    uint8_t planePick = 0;
    std::vector<std::optional<std::vector<uint8_t>>> planes;  // nullopt: zero pointer
    std::vector<uint16_t> palette;                            // 0x0RGB
    // A negative value keeps the whole file; one beyond the file's size would pad it with zeros.
    int truncateTo = -1;  // cut the written file to this many bytes
};

// A fixed-width font: glyph g (0-based) is a solid block of g + 1 columns
// at bit offset 8 * g; the default glyph is solid 8 columns.
inline DiskFontSpec SimpleFont(uint16_t ySize = 8) {
    DiskFontSpec s;
    s.ySize = ySize;
    // ySize has to be at least 2, or this wraps round to a huge baseline.
    s.baseline = uint16_t(ySize - 2);
    // 'A' to 'C' gives 2 + 2 = 4: three letters and the default glyph.
    int glyphs = s.hiChar - s.loChar + 2;
    // Each glyph has a cell of 8 columns, that is one byte, so the bytes per row equal the number
    // of glyphs.
    s.modulo = uint16_t(glyphs);
    s.strike.assign(size_t(s.modulo) * ySize, 0);
    for (int g = 0; g < glyphs; ++g) {
        int width = g == glyphs - 1 ? 8 : g + 1;
        // The low byte keeps `width` ones from the left: for 3, 0xFF00 >> 3 is 0x1FE0, which
        // leaves 0xE0.
        uint8_t bits = uint8_t(0xFF00 >> width);
        for (int y = 0; y < ySize; ++y) s.strike[size_t(y) * s.modulo + size_t(g)] = bits;
        s.charLoc.push_back(uint32_t(8 * g) << 16 | uint32_t(width));
    }
    return s;
}

// A byte buffer that grows with zeros to fit each write, so fields can be set in any order and
// untouched ones read as zero.
class ByteWriter {
public:
    std::vector<uint8_t> bytes;
    void At(size_t off, size_t n) { if (bytes.size() < off + n) bytes.resize(off + n, 0); }
    void U8(size_t off, uint8_t v) { At(off, 1); bytes[off] = v; }
    void U16(size_t off, uint16_t v) { At(off, 2); StoreBE16(&bytes[off], v); }
    void U32(size_t off, uint32_t v) { At(off, 4); StoreBE32(&bytes[off], v); }
    // Appends a block (aligned to 4) and returns its segment pointer.
    uint32_t Append(const void* data, size_t n) {
        // Rounds up to a multiple of 4: 189 becomes 192, while 188 stays.
        size_t off = (bytes.size() + 3) & ~size_t(3);
        At(off, n);
        // An empty block has no byte to point at, so the copy is skipped.
        if (n) std::memcpy(&bytes[off], data, n);
        return uint32_t(off - 32);
    }
    uint32_t AppendBE16(const std::vector<int16_t>& v) {
        std::vector<uint8_t> raw(v.size() * 2);
        for (size_t i = 0; i < v.size(); ++i) StoreBE16(&raw[i * 2], uint16_t(v[i]));
        return Append(raw.data(), raw.size());
    }
};

// Reserves the fixed header first, so that blocks land behind it, the first at 188 with pointer
// 188 - 32 = 156. Tests that truncate files count on the order of the blocks here.
inline std::string BuildFontFile(const DiskFontSpec& s) {
    ByteWriter w;
    w.At(0, 188);
    w.U16(50, s.fileId);
    w.U16(110, s.ySize);
    w.U8(112, s.style);
    w.U8(113, s.flags);
    w.U16(114, s.xSize);
    w.U16(116, s.baseline);
    w.U16(118, 1);
    w.U8(122, s.loChar);
    w.U8(123, s.hiChar);
    w.U16(128, s.modulo);
    if (!s.strike.empty()) w.U32(124, w.Append(s.strike.data(), s.strike.size()));
    std::vector<uint8_t> loc(s.charLoc.size() * 4);
    for (size_t i = 0; i < s.charLoc.size(); ++i) StoreBE32(&loc[i * 4], s.charLoc[i]);
    w.U32(130, w.Append(loc.data(), loc.size()));
    if (s.charSpace) w.U32(134, w.AppendBE16(*s.charSpace));
    if (s.charKern) w.U32(138, w.AppendBE16(*s.charKern));
    if (s.style & 0x40) {
        w.U8(144, s.depth);
        w.U8(148, s.planePick);
        // The header has room for eight plane pointers: the last lies at 154 + 28 = 182 and ends
        // at 186.
        for (size_t k = 0; k < s.planes.size() && k < 8; ++k)
            if (s.planes[k]) w.U32(154 + 4 * k, w.Append(s.planes[k]->data(), s.planes[k]->size()));
        std::vector<int16_t> pal(s.palette.begin(), s.palette.end());
        // The colour table goes in before the 8-byte block that carries its count and pointer, as
        // the pointer is known only then.
        uint32_t table = w.AppendBE16(pal);
        uint8_t block[8] = {};
        StoreBE16(block + 2, uint16_t(s.palette.size()));
        StoreBE32(block + 4, table);
        w.U32(150, w.Append(block, 8));
    }
    // Cutting comes last, so the pointers still lead to where the removed data was.
    if (s.truncateTo >= 0) w.bytes.resize(size_t(s.truncateTo));
    return std::string(w.bytes.begin(), w.bytes.end());
}

struct ContentsEntry {
    std::string name;
    uint16_t ySize;
    uint8_t style = 0;
    uint8_t flags = 0;
    bool terminated = true;
};

// Writes a 4-byte header, then 260 bytes per entry: 256 for the name, 2 for the size, one each for
// style and flags. The second entry thus starts at 264.
inline std::string BuildContentsFile(const std::vector<ContentsEntry>& entries,
                                     uint16_t id = 0x0F00) {
    ByteWriter w;
    w.U16(0, id);
    w.U16(2, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t off = 4 + i * 260;
        w.At(off, 260);
        const ContentsEntry& e = entries[i];
        if (e.terminated) {
            // Copying at most 255 bytes leaves the last byte of the name field zero, so the name
            // stays terminated.
            std::memcpy(&w.bytes[off], e.name.data(), std::min<size_t>(e.name.size(), 255));
        } else {
            std::memset(&w.bytes[off], 'x', 256);  // no terminator anywhere
        }
        w.U16(off + 256, e.ySize);
        w.U8(off + 258, e.style);
        w.U8(off + 259, e.flags);
    }
    return std::string(w.bytes.begin(), w.bytes.end());
}

}  // namespace tb::text::test
