// Helpers of the image codec tests: pictures with seeded contents, PPM files
// for ImageMagick, streams on files, and byte-string builders for crafted
// inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files/stream.h"
#include "support/test_support.h"

namespace tb::test::codecs {

// Pixels are stored row by row from the top, so (x, y) is at y * width + x. at() does no bounds
// check.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB unless said otherwise
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Seeded pixels; with `colours` > 0 every pixel is one of that many colours.
inline Picture RandomPicture(int32_t w, int32_t h, uint32_t seed, int colours = 0) {
    // The standard fixes the mt19937 sequence for a given seed, so a picture is the same on every
    // run and platform.
    std::mt19937 rng(seed);
    std::vector<uint32_t> table;
    for (int i = 0; i < colours; i++) {
        uint32_t c;
        // Draws again on a duplicate, so the table holds exactly the requested number of distinct
        // colours.
        do c = rng() & 0xFFFFFF;
        while (std::find(table.begin(), table.end(), c) != table.end());
        table.push_back(c);
    }
    Picture p{w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    // With colours at 0 the table is empty, and the condition keeps the modulo by its size from
    // being evaluated.
    for (auto& px : p.pixels) px = colours ? table[rng() % table.size()] : rng() & 0xFFFFFF;
    return p;
}

// Rows of runs (1 to 9 pixels) of `colours` colours: pictures that
// run-length coders shorten.
inline Picture StripedPicture(int32_t w, int32_t h, uint32_t seed, int colours) {
    Picture p = RandomPicture(w, h, seed, colours);
    // Another seed keeps the run lengths from replaying the sequence that chose the pixels.
    std::mt19937 rng(seed + 1);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w;) {
            // Taken before the run overwrites anything: the random pixel where a run starts
            // colours all of it.
            const uint32_t c = p.pixels[size_t(y) * size_t(w) + size_t(x)];
            // The inner loop advances x for the outer one. A run has at least one pixel, so the
            // loop always progresses, and it is cut at the row's end.
            for (int32_t n = int32_t(rng() % 9) + 1; n > 0 && x < w; n--, x++) p.pixels[size_t(y) * size_t(w) + size_t(x)] = c;
        }
    return p;
}

// Writes three bytes per pixel in the order red, green, blue. The top byte is dropped.
inline void WritePPM(const std::string& path, const Picture& p) {
    std::string s = "P6 " + std::to_string(p.width) + " " + std::to_string(p.height) + " 255\n";
    for (uint32_t px : p.pixels) {
        s += char(px >> 16);
        s += char(px >> 8);
        s += char(px);
    }
    WriteFile(path, s);
}

// A binary PPM (P6, maxval 255) as ImageMagick writes it.
inline Picture ReadPPM(const std::string& path) {
    std::string s = ReadFile(path);
    Picture p;
    int maxval = 0, consumed = 0;
    // %n stores the number of characters consumed but does not count towards the result, hence 3.
    if (std::sscanf(s.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed) != 3) return {};
    // Skips the single whitespace byte between the maxval and the samples.
    size_t pos = size_t(consumed) + 1;
    size_t n = size_t(p.width) * size_t(p.height);
    // An unsupported maxval or a truncated file gives an empty picture.
    if (maxval != 255 || s.size() < pos + 3 * n) return {};
    p.pixels.resize(n);
    for (size_t i = 0; i < n; i++) {
        // Unsigned bytes keep samples above 127 from being sign-extended.
        const auto* b = reinterpret_cast<const uint8_t*>(s.data() + pos + 3 * i);
        p.pixels[i] = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    }
    return p;
}

// Records a non-fatal failure with convert's error output. Callers wrap it in ASSERT_TRUE to stop
// there as well.
inline bool RunConvert(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = RunProgram(argv);
    if (r.exitCode != 0) ADD_FAILURE() << "convert failed: " << r.err;
    return r.exitCode == 0;
}

struct StreamCloser {
    void operator()(platform::FileHandle* fh) const { platform::FileClose(fh); }
};
using Stream = std::unique_ptr<platform::FileHandle, StreamCloser>;

inline Stream OpenStream(const std::string& path) {
    return Stream(platform::FileOpen(path.c_str(), platform::kFileRead, nullptr));
}

// For buffers that must be released with free() and not delete[].
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using PixelBuffer = std::unique_ptr<uint32_t[], FreeDeleter>;

// Works on a copy, so the source pixels stay unchanged. The default mask clears the top byte.
inline std::vector<uint32_t> Masked(const uint32_t* px, size_t n, uint32_t mask = 0xFFFFFF) {
    std::vector<uint32_t> v(px, px + n);
    for (auto& p : v) p &= mask;
    return v;
}

// Byte strings for crafted files.
class Bytes {
public:
    Bytes& raw(const std::string& s) { data_ += s; return *this; }
    // Keeps only the low 8 bits, so callers can pass a shifted value without masking it.
    Bytes& u8(uint32_t v) { data_ += char(v); return *this; }
    Bytes& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    // Low half first: 0x11223344 is appended as 44 33 22 11, where be32 appends 11 22 33 44.
    Bytes& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    Bytes& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    Bytes& fill(size_t n, uint8_t v) { data_.append(n, char(v)); return *this; }
    const std::string& str() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::string data_;
};

}  // namespace tb::test::codecs
