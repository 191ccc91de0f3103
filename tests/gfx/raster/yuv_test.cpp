// YUV 4:2:0 conversion against the integer formulas, the format table and
// frames converted by ffmpeg; alpha extraction and ARGB read-back.
#include "gfx/raster/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/test_support.h"

namespace tb::gfx {
namespace {

// Runs small planar YUV frames through YUVToRGB and YUVToRGBScaled and compares the output with
// references computed apart from them. A Frame owns the planes, and its block() describes them to
// a converter with a destination of the same size, which tests then edit to scale or to mismatch a
// format. RefRGB gives the expected channels and RefPixel packs them into a format's bytes; one
// test takes its reference from ffmpeg instead. A block only borrows the frame's pointers, so the
// frame must outlive it. The last test feeds handwritten pixels to ExtractAlpha and
// PixelsToARGBRows.
struct Frame {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // These point into this frame's own vectors. Moving a Frame keeps them valid because the
    // buffers move along, but a copy would still point at the source's planes.
    const uint8_t* planes[3];
    int32_t pitches[3];
    // Chroma sizes round up, so 7 x 5 luma gets 4 x 3 chroma. v takes its size from u, which works
    // because u is declared, and so initialised, first.
    Frame(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t((w_ + 1) / 2) * ((h_ + 1) / 2)), v(u.size()) {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        pitches[0] = w;
        pitches[1] = pitches[2] = (w + 1) / 2;
    }
    // The modulo is the destination row stride in pixels, not bytes, and may exceed the width.
    YUVFrameBlock block(uint8_t* dest, uint32_t format, uint32_t bpp, int32_t modulo) const {
        YUVFrameBlock b;
        b.planes = planes;
        b.pitches = pitches;
        b.dest = dest;
        b.srcWidth = w;
        b.srcHeight = h;
        b.destWidth = w;
        b.destHeight = h;
        b.destModulo = modulo;
        b.destFormat = format;
        b.destBytesPerPixel = bpp;
        return b;
    }
};

// Each offset includes half the divisor, so the division rounds to nearest. With U = V = 128, Y =
// 16 leaves 817600 / 1635200 for red, which truncates to 0, and Y = 235 gives 255.5, which becomes
// 255. The largest sums stay within a 32-bit int.
void RefRGB(int Y, int U, int V, int& r, int& g, int& b) {
    r = std::clamp((1904000 * Y + 2609823 * V - 363703744) / 1635200, 0, 255);
    g = std::clamp((3827562 * Y - 1287801 * U - 2672387 * V + 447306710) / 3287200, 0, 255);
    b = std::clamp((952000 * Y + 1649289 * U - 225932192) / 817600, 0, 255);
}

// Pixel bytes of (r, g, b) in a format, from the format table.
std::vector<uint8_t> RefPixel(uint32_t f, uint32_t r, uint32_t g, uint32_t b) {
    uint32_t v = 0;
    // Clearing bit 1 lets formats 2, 3, 6 and 7 share the packing of 0, 1, 4 and 5; the bit is
    // applied later as a byte swap. Formats from 8 up match no case here.
    switch (f & ~2u) {
    case 0: v = (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3; break;
    case 1: v = (b & 0xF8) << 7 | (g & 0xF8) << 2 | r >> 3; break;
    case 4: v = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3; break;
    case 5: v = (b & 0xF8) << 8 | (g & 0xFC) << 3 | r >> 3; break;
    }
    if (f <= 7) {
        // Full red in format 4 is 0xF800; format 6 swaps it to 0x00F8, so its bytes in memory are
        // F8, 00.
        if (f & 2) v = ((v & 0xFF) << 8) | (v >> 8);
        return {uint8_t(v), uint8_t(v >> 8)};
    }
    if (f == 8) return {uint8_t(r), uint8_t(g), uint8_t(b)};
    if (f == 9) return {uint8_t(b), uint8_t(g), uint8_t(r)};
    switch (f) {
    case 10: v = r << 16 | g << 8 | b; break;
    case 11: v = b << 24 | g << 16 | r << 8; break;
    case 12: v = r << 24 | g << 16 | b << 8; break;
    case 13: v = b << 16 | g << 8 | r; break;
    }
    // The low byte goes first whatever the host, so format 10 yields b, g, r, 0. The alpha byte
    // stays 0 in all four 32-bit formats.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

uint32_t Bpp(uint32_t f) { return f <= 7 ? 2 : f <= 9 ? 3 : 4; }

// The fixed seed makes a failing pixel reproducible from run to run.
Frame RandomFrame(int w, int h, unsigned seed) {
    Frame f(w, h);
    srand(seed);
    for (auto& b : f.y) b = uint8_t(rand());
    for (auto& b : f.u) b = uint8_t(rand());
    for (auto& b : f.v) b = uint8_t(rand());
    return f;
}

TEST(YUV, KnownColours) {
    struct Case { uint8_t y, u, v; uint32_t argb; int tol; };
    // By RefRGB, (81, 90, 240) gives red 254 rather than 255, which the tolerance of 2 admits;
    // black and white must be exact.
    const Case cases[] = {{16, 128, 128, 0x000000, 0}, {235, 128, 128, 0xFFFFFF, 0}, {81, 90, 240, 0xFF0000, 2}};
    for (const Case& c : cases) {
        // A 2 x 2 frame has a single chroma sample, so setting u[0] and v[0] colours all four
        // pixels.
        Frame f(2, 2);
        std::fill(f.y.begin(), f.y.end(), c.y);
        f.u[0] = c.u;
        f.v[0] = c.v;
        uint32_t out[4] = {};
        YUVFrameBlock b = f.block(reinterpret_cast<uint8_t*>(out), 10, 4, 2);
        YUVToRGB(&b);
        for (int sh : {16, 8, 0})
            EXPECT_NEAR(double((out[3] >> sh) & 0xFF), double((c.argb >> sh) & 0xFF), c.tol) << int(c.y);
        EXPECT_EQ(out[3] >> 24, 0u);
    }
}

TEST(YUV, EveryFormatMatchesTheTableAndChromaRowsPair) {
    const Frame f = RandomFrame(7, 5, 1);  // odd sizes: a last chroma column and row of their own
    for (uint32_t fmt = 0; fmt <= 13; ++fmt) {
        const uint32_t bpp = Bpp(fmt);
        // Two pixels wider than the frame, so each row ends in padding that keeps its 0xEE fill.
        const int modulo = 9;
        std::vector<uint8_t> out(size_t(modulo) * 5 * bpp, 0xEE), scaled(out.size(), 0xEE);
        YUVFrameBlock b = f.block(out.data(), fmt, bpp, modulo);
        YUVToRGB(&b);
        b.dest = scaled.data();
        YUVToRGBScaled(&b);  // same size: the same pixels
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                int r, g, bl;
                // The chroma stride is 4. Pixel (6, 4) uses sample 2 * 4 + 3 = 11, the last of the
                // 12.
                RefRGB(f.y[y * 7 + x], f.u[(y / 2) * 4 + x / 2], f.v[(y / 2) * 4 + x / 2], r, g, bl);
                const std::vector<uint8_t> want = RefPixel(fmt, uint32_t(r), uint32_t(g), uint32_t(bl));
                const uint8_t* got = out.data() + (size_t(y) * modulo + x) * bpp;
                ASSERT_EQ(std::vector<uint8_t>(got, got + bpp), want) << "format " << fmt << " at " << x << "," << y;
                const uint8_t* gs = scaled.data() + (size_t(y) * modulo + x) * bpp;
                ASSERT_EQ(std::vector<uint8_t>(gs, gs + bpp), want) << "scaled, format " << fmt;
            }
        // The modulo padding is left alone.
        EXPECT_EQ(out[7 * bpp], 0xEE);
    }
}

// Every (Y, U, V) triple against the integer formulas: 64 frames of
// 512 x 512 whose chroma sample (k, r) is U = r, V = k and whose four luma
// samples take Y = base .. base + 3.
TEST(YUV, ExhaustiveAgainstTheFormulas) {
    Frame f(512, 512);
    for (int r = 0; r < 256; ++r)
        for (int k = 0; k < 256; ++k) {
            // The chroma planes are 256 x 256, so each (U, V) pair occurs exactly once.
            f.u[size_t(r) * 256 + k] = uint8_t(r);
            f.v[size_t(r) * 256 + k] = uint8_t(k);
        }
    std::vector<uint32_t> out(512 * 512);
    int bad = 0;
    for (int base = 0; base < 256; base += 4) {
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) f.y[size_t(y) * 512 + x] = uint8_t(base + (y & 1) * 2 + (x & 1));
        YUVFrameBlock b = f.block(reinterpret_cast<uint8_t*>(out.data()), 10, 4, 512);
        YUVToRGB(&b);
        // After five mismatches the comparisons stop for the remaining bases too, which keeps a
        // broken table from flooding the log.
        for (int y = 0; y < 512 && bad < 5; ++y)
            for (int x = 0; x < 512; ++x) {
                int rr, gg, bb;
                RefRGB(f.y[size_t(y) * 512 + x], y / 2, x / 2, rr, gg, bb);
                const uint32_t want = uint32_t(rr) << 16 | uint32_t(gg) << 8 | uint32_t(bb);
                if (out[size_t(y) * 512 + x] != want) {
                    ADD_FAILURE() << "Y " << int(f.y[size_t(y) * 512 + x]) << " U " << y / 2 << " V " << x / 2;
                    if (++bad >= 5) break;
                }
            }
    }
}

TEST(YUV, WrongBytesPerPixelWritesNothing) {
    const Frame f = RandomFrame(4, 4, 2);
    // 64 bytes hold 4 x 4 pixels at 4 bytes each, the larger of the two sizes tried, so a stray
    // write shows up inside the buffer.
    std::vector<uint8_t> out(64, 0x55);
    YUVFrameBlock b = f.block(out.data(), 10, 2, 4);
    YUVToRGB(&b);
    b.destFormat = 4;
    b.destBytesPerPixel = 4;
    YUVToRGB(&b);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x55; }));
}

TEST(YUV, ScaledDoublesEverySourcePixel) {
    const Frame f = RandomFrame(320, 240, 3);
    std::vector<uint32_t> full(320 * 240), big(640 * 480);
    YUVFrameBlock b = f.block(reinterpret_cast<uint8_t*>(full.data()), 10, 4, 320);
    YUVToRGB(&b);
    b.dest = reinterpret_cast<uint8_t*>(big.data());
    // The stride has to grow with the width, or the doubled rows would overlap.
    b.destWidth = 640;
    b.destHeight = 480;
    b.destModulo = 640;
    YUVToRGBScaled(&b);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(big[size_t(y) * 640 + x], full[size_t(y / 2) * 320 + x / 2]) << x << "," << y;

    // Shrinking 3 rows to 2 takes rows 0 and 1 (fy = 1.5); chroma follows
    // the chosen luma row.
    const Frame g = RandomFrame(4, 3, 4);
    std::vector<uint32_t> src(12), small(8);
    YUVFrameBlock c = g.block(reinterpret_cast<uint8_t*>(src.data()), 10, 4, 4);
    YUVToRGB(&c);
    c.dest = reinterpret_cast<uint8_t*>(small.data());
    c.destWidth = 4;
    c.destHeight = 2;
    YUVToRGBScaled(&c);
    // Only the height shrinks. Output row 1 maps to 1 * 1.5, truncated to source row 1, so both
    // output rows equal the first two source rows.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(small[x], src[x]);
        EXPECT_EQ(small[4 + x], src[4 + x]);
    }
}

// ffmpeg's own accurate conversion of its test patterns (nearest chroma) agrees within
// 2 per channel.
TEST(YUV, AgreesWithFfmpeg) {
    test::TempDir dir;
    const std::string yuv = dir.file("in.yuv"), rgb = dir.file("out.rgb");
    for (const char* src : {"testsrc=size=64x48", "smptebars=size=64x48", "mandelbrot=size=64x48"}) {
        auto r1 = test::RunProgram({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", src,
                                    "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv});
        ASSERT_EQ(r1.exitCode, 0) << "ffmpeg is needed (scripts/packages.txt): " << r1.err;
        // Raw video has no header, so this run must be told the size and pixel format that the
        // first one wrote.
        auto r2 = test::RunProgram({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                    "yuv420p", "-s", "64x48", "-i", yuv, "-sws_flags", "neighbor+accurate_rnd+full_chroma_int", "-pix_fmt", "rgb24",
                                    "-f", "rawvideo", rgb});
        ASSERT_EQ(r2.exitCode, 0) << r2.err;
        const std::string in = test::ReadFile(yuv), want = test::ReadFile(rgb);
        ASSERT_EQ(in.size(), 64u * 48 * 3 / 2);
        ASSERT_EQ(want.size(), 64u * 48 * 3);
        Frame f(64, 48);
        // The planes follow one another: 64 * 48 = 3072 luma bytes, then 32 * 24 = 768 each for U
        // and V.
        std::copy(in.begin(), in.begin() + 3072, f.y.begin());
        std::copy(in.begin() + 3072, in.begin() + 3840, f.u.begin());
        std::copy(in.begin() + 3840, in.end(), f.v.begin());
        std::vector<uint8_t> out(64 * 48 * 3);
        YUVFrameBlock b = f.block(out.data(), 8, 3, 64);
        YUVToRGB(&b);
        int worst = 0;
        // The cast matters where char is signed: a byte of 0xFF would otherwise count as -1.
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(uint8_t(want[i]))));
        EXPECT_LE(worst, 2) << src;
    }
}

TEST(YUV, ExtractAlphaAndARGBRows) {
    const uint32_t argb[6] = {0x80123456, 0x00FFFFFF, 0xFF000000, 0x80FFFFFF, 0x7F000000, 0x01020304};
    uint8_t alpha[2 * 4] = {};
    // The source stride is 3 and the destination stride 4, so the third pixel of each source row
    // is skipped and row 1 lands at alpha[4].
    ExtractAlpha(argb, 2, 2, 3, alpha, 4);
    EXPECT_EQ(alpha[0], 128);
    EXPECT_EQ(alpha[1], 0);
    EXPECT_EQ(alpha[4], 128);
    EXPECT_EQ(alpha[5], 127);

    const uint16_t p16[2] = {0xFFFF, 0xF800};
    uint32_t out[2];
    // The channels' low bits are filled with zeros, not replicated, so white becomes F8FCF8.
    PixelsToARGBRows(reinterpret_cast<const uint8_t*>(p16), out, PixelRect{0, 0, 2, 1}, 2, 2, 4);
    EXPECT_EQ(out[0], 0x00F8FCF8u);
    EXPECT_EQ(out[1], 0x00F80000u);
    const uint32_t p32[4] = {0xAABBCCDD, 0x11223344, 0x55667788, 0x99AABBCC};
    // The rectangle takes column 1 of two rows, p32[1] and p32[3], and the output rows are packed
    // without a gap.
    PixelsToARGBRows(reinterpret_cast<const uint8_t*>(p32), out, PixelRect{1, 0, 1, 2}, 2, 4, 12);
    EXPECT_EQ(out[0], 0x00112233u);  // RGBA32: alpha dropped
    EXPECT_EQ(out[1], 0x0099AABBu);
    PixelsToARGBRows(reinterpret_cast<const uint8_t*>(p32), out, PixelRect{0, 0, 1, 1}, 2, 4, 11);
    EXPECT_EQ(out[0], 0xDDCCBBAAu);  // BGRA32: alpha kept
    PixelsToARGBRows(reinterpret_cast<const uint8_t*>(p32), out, PixelRect{0, 0, 1, 1}, 2, 4, 13);
    EXPECT_EQ(out[0], 0x00DDCCBBu);
    out[0] = 7;
    // Format 8 has 3-byte pixels, so with 4 bytes per pixel nothing is written and the 7 survives.
    PixelsToARGBRows(reinterpret_cast<const uint8_t*>(p32), out, PixelRect{0, 0, 1, 1}, 2, 4, 8);
    EXPECT_EQ(out[0], 7u);
}

}  // namespace
}  // namespace tb::gfx
