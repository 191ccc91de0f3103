// A small CDXL writer for the video tests: fixed-size chunks with a 12-bit
// palette, bitplanes made from chunky frames, and 8-bit sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anim_fixtures.h"

namespace tb::test::anim {

struct CdxlSpec {
    int32_t width = 20, height = 6;
    int planes = 4;
    bool ham = false;
    std::vector<uint16_t> palette;  // 0x0RGB entries
    uint32_t soundBytes = 0;
    uint32_t chunkSize = 0;  // 0: exactly what the chunk holds
    int frames = 3;
};

// The chunky value of pixel (x, y) in frame f.
inline uint8_t CdxlPixel(const CdxlSpec& s, int f, int32_t x, int32_t y) {
    return uint8_t((x * 3 + y * 5 + f * 7) & ((1 << s.planes) - 1));
}
// Sample i of frame f.
inline uint8_t CdxlSample(int f, uint32_t i) { return uint8_t(f * 37 + i * 3); }

inline uint32_t CdxlChunkSize(const CdxlSpec& s) {
    if (s.chunkSize) return s.chunkSize;
    return uint32_t(32 + 2 * s.palette.size() + RowBytes(s.width) * size_t(s.height) * size_t(s.planes) + s.soundBytes);
}

inline std::string CdxlChunk(const CdxlSpec& s, int f) {
    const uint32_t size = CdxlChunkSize(s);
    std::string c;
    PutBE(c, 1, 1);
    PutBE(c, s.ham ? 1 : 0, 1);
    PutBE(c, size, 4);
    PutBE(c, f ? size : 0, 4);
    PutBE(c, uint32_t(f + 1), 4);
    PutBE(c, uint32_t(s.width), 2);
    PutBE(c, uint32_t(s.height), 2);
    PutBE(c, 0, 1);
    PutBE(c, uint32_t(s.planes), 1);
    PutBE(c, uint32_t(2 * s.palette.size()), 2);
    PutBE(c, s.soundBytes, 2);
    c += std::string(8, '\0');
    for (uint16_t e : s.palette) PutBE(c, e, 2);
    Chunky ch{s.width, s.height, std::vector<uint8_t>(size_t(s.width) * size_t(s.height))};
    for (int32_t y = 0; y < s.height; y++)
        for (int32_t x = 0; x < s.width; x++) ch.at(x, y) = CdxlPixel(s, f, x, y);
    const std::vector<uint8_t> planes = ToPlanes(ch, s.planes);
    c.append(reinterpret_cast<const char*>(planes.data()), planes.size());
    for (uint32_t i = 0; i < s.soundBytes; i++) c += char(CdxlSample(f, i));
    if (c.size() < size) c.append(size - c.size(), '\x55');
    return c;
}

inline std::string BuildCdxl(const CdxlSpec& s) {
    std::string out;
    for (int f = 0; f < s.frames; f++) out += CdxlChunk(s, f);
    return out;
}

// A palette of n distinct 12-bit colours.
inline std::vector<uint16_t> CdxlPalette(size_t n) {
    std::vector<uint16_t> p;
    for (size_t i = 0; i < n; i++) p.push_back(uint16_t((i * 0x3A7 + 0x123) & 0xFFF));
    return p;
}

// The 0x00RRGGBB colour the generator meant for pixel (x, y) of frame f.
inline std::vector<uint32_t> CdxlExpectedFrame(const CdxlSpec& s, int f) {
    std::vector<uint32_t> pal(256, 0);
    for (size_t i = 0; i < s.palette.size(); i++) {
        const uint32_t e = s.palette[i];
        pal[i] = ((e >> 8) & 15) * 17 << 16 | ((e >> 4) & 15) * 17 << 8 | (e & 15) * 17;
    }
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < s.height; y++) {
        uint32_t colour = 0;
        for (int32_t x = 0; x < s.width; x++) {
            const uint32_t v = CdxlPixel(s, f, x, y);
            if (!s.ham) {
                colour = pal[v];
            } else {
                const int shift = s.planes < 7 ? 4 : 6;
                const uint32_t data = v & ((1u << shift) - 1), comp = data << (8 - shift);
                switch (v >> shift) {
                case 0: colour = pal[data]; break;
                case 1: colour = (colour & 0xFFFF00) | comp; break;
                case 2: colour = (colour & 0x00FFFF) | comp << 16; break;
                default: colour = (colour & 0xFF00FF) | comp << 8; break;
                }
            }
            out.push_back(colour);
        }
    }
    return out;
}

}  // namespace tb::test::anim
