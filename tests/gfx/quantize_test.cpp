/*
 * Checks the colour quantiser and its pixel reader on small pictures whose results can be worked
 * out in the test. Quantised fills a QuantizeJob and runs it inside its constructor, so a test
 * builds one and then reads back ok, count, palette, indices and transparentIndex. Pictures with
 * few enough distinct raw values keep their colours exactly; the others are reduced over histogram
 * cells, and Weighted then tells whether a pixel got the closest entry.
 */
#include "gfx/quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "gfx/pixel_format.h"

using namespace tb::gfx;

namespace {

// Owns the output buffers that job points to, so a copy would still refer to the original's
// members. The input is not owned: job.pixels dangles once a temporary picture is gone, so tests
// read the results but must not run the job again.
struct Quantised {
    std::vector<uint8_t> indices;
    // The filler value marks entries the quantiser has not written, so a stale entry cannot pass
    // for black.
    std::vector<uint32_t> palette = std::vector<uint32_t>(256, 0xDEADBEEF);
    int32_t count;
    QuantizeJob job;
    Quantised(const std::vector<uint32_t>& px, int32_t w, int32_t h, int32_t wanted, int64_t key = -1, bool spare = false,
        bool dither = false)
        : indices(static_cast<size_t>(w) * h), count(wanted) {
        job.pixels = reinterpret_cast<const uint8_t*>(px.data());
        job.format = ARGB32;
        job.bytesPerPixel = 4;
        job.width = w;
        job.height = h;
        job.modulo = static_cast<uint32_t>(w);
        job.indices = indices.data();
        job.palette = palette.data();
        job.count = &count;
        job.transparentColor = key;
        job.spareEntry = spare;
        job.dither = dither;
        QuantizePixels(&job);
    }
};

// Squared distance with the channel differences scaled by 2, 3 and 1 first, so a difference of 10
// costs 400 in red, 900 in green and 100 in blue.
int Weighted(uint32_t a, int r, int g, int b) {
    const int dr = 2 * (static_cast<int>((a >> 16) & 0xFF) - r), dg = 3 * (static_cast<int>((a >> 8) & 0xFF) - g),
              db = static_cast<int>(a & 0xFF) - b;
    return dr * dr + dg * dg + db * db;
}

// Needs w and h of at least 2, as the ramps divide by w - 1 and h - 1. Red rises across, green
// rises down, and blue stays 0x40.
std::vector<uint32_t> Gradient(int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px[static_cast<size_t>(y) * w + x] =
                static_cast<uint32_t>(x * 255 / (w - 1)) << 16 | static_cast<uint32_t>(y * 255 / (h - 1)) << 8 | 0x40;
    return px;
}

}  // namespace

TEST(Quantize, ReadPixelRGB) {
    uint8_t out[3];
    const uint16_t white16 = 0xFFFF;
    ReadPixelRGB(reinterpret_cast<const uint8_t*>(&white16), RGB16, out);
    // The 5-bit and 6-bit channels are shifted up with zero low bits: 31 << 3 is 248 and 63 << 2
    // is 252, not 255.
    EXPECT_EQ(out[0], 248);
    EXPECT_EQ(out[1], 252);
    EXPECT_EQ(out[2], 248);
    const uint16_t red15sw = static_cast<uint16_t>(Swap16(0x7C00));
    ReadPixelRGB(reinterpret_cast<const uint8_t*>(&red15sw), RGB15SW, out);
    EXPECT_EQ(out[0], 248);
    EXPECT_EQ(out[2], 0);
    const uint32_t v = 0x11223344;
    for (uint32_t f = ARGB32; f <= ABGR32; f++) {
        ReadPixelRGB(reinterpret_cast<const uint8_t*>(&v), f, out);
        const uint32_t argb = PixelToARGB(v, f, false);
        EXPECT_EQ(out[0], (argb >> 16) & 0xFF) << f;
        EXPECT_EQ(out[1], (argb >> 8) & 0xFF) << f;
        EXPECT_EQ(out[2], argb & 0xFF) << f;
    }
    const uint8_t bgr[3] = {1, 2, 3};
    ReadPixelRGB(bgr, BGR24, out);
    EXPECT_EQ(out[0], 3);
    out[0] = 77;
    ReadPixelRGB(bgr, 14, out);
    EXPECT_EQ(out[0], 77);
}

TEST(Quantize, ExactRoad) {
    Quantised empty({}, 0, 0, 16);
    EXPECT_EQ(empty.job.ok, 1u);
    EXPECT_EQ(empty.count, 0);

    std::vector<uint32_t> px = {0x10, 0x20, 0x10, 0x30, 0xFF000030, 0x20};
    Quantised exact(px, 3, 2, 4, 0x20);
    EXPECT_EQ(exact.job.ok, 1u);
    ASSERT_EQ(exact.count, 4);
    // in order of first appearance; raw values differing in alpha are distinct
    EXPECT_EQ(exact.palette[0], 0x10u);
    // 0xFF000030 gets its own entry 3, yet the palette stores it without the top byte, so entries
    // 2 and 3 hold the same colour.
    EXPECT_EQ(exact.palette[3], 0x30u);
    EXPECT_EQ(exact.palette[2], 0x30u);
    EXPECT_EQ(exact.indices, (std::vector<uint8_t>{0, 1, 0, 2, 3, 1}));
    EXPECT_EQ(exact.job.transparentIndex, 1);
    Quantised absent(px, 3, 2, 4, 0x777777);
    EXPECT_EQ(absent.count, 4);
    EXPECT_EQ(absent.job.transparentIndex, -1);

    // one more distinct value than wanted sends the picture through the quantiser
    Quantised quant(px, 3, 2, 3);
    EXPECT_EQ(quant.job.ok, 1u);
    EXPECT_LE(quant.count, 3);
    std::set<uint32_t> colours(quant.palette.begin(), quant.palette.begin() + quant.count);
    // 0x30 falls in the cell whose centre is red 0 + 4, green 0 + 2 and blue 0x30 + 4, hence
    // 0x040234.
    EXPECT_EQ(colours.count(0x040234u), 1u);  // alpha-only twins share one box (cell centres)
}

TEST(Quantize, MapsEveryPixelToTheNearestBoxColour) {
    std::mt19937 rng(5);
    std::vector<uint32_t> px(64 * 64);
    for (uint32_t& v : px) v = rng() & 0xFFFFFF;
    Quantised q(px, 64, 64, 32);
    ASSERT_EQ(q.job.ok, 1u);
    ASSERT_EQ(q.count, 32);
    for (size_t i = 0; i < px.size(); i++) {
        // the match is made for the centre of the pixel's histogram cell
        const int r = static_cast<int>((px[i] >> 16) & 0xF8) + 4, g = static_cast<int>((px[i] >> 8) & 0xFC) + 2,
                  b = static_cast<int>(px[i] & 0xF8) + 4;
        const int chosen = Weighted(q.palette[q.indices[i]], r, g, b);
        for (int c = 0; c < q.count; c++) ASSERT_LE(chosen, Weighted(q.palette[c], r, g, b)) << i;
    }
}

TEST(Quantize, TransparentAndSpareEntries) {
    std::vector<uint32_t> px = Gradient(64, 64);
    // Steps of 65 in a 64-wide picture walk the diagonal, from pixel 0 to pixel 4095. The
    // gradient's blue is 0x40, so no other pixel equals the key.
    for (int i = 0; i < 64; i++) px[static_cast<size_t>(i) * 65 % px.size()] = 0x00FF00FF;
    Quantised keyed(px, 64, 64, 256, 0xFF00FF);
    ASSERT_EQ(keyed.job.ok, 1u);
    EXPECT_LE(keyed.count, 256);
    EXPECT_EQ(keyed.job.transparentIndex, keyed.count - 1);
    EXPECT_EQ(keyed.palette[static_cast<size_t>(keyed.count - 1)], 0xFF00FFu);
    for (size_t i = 0; i < px.size(); i++)
        EXPECT_EQ(keyed.indices[i] == keyed.job.transparentIndex, px[i] == 0x00FF00FF) << i;

    Quantised spare(Gradient(64, 64), 64, 64, 256, -1, true);
    ASSERT_EQ(spare.job.ok, 1u);
    EXPECT_EQ(spare.count, 256);
    EXPECT_EQ(spare.palette[255], 0u);
    EXPECT_EQ(spare.job.transparentIndex, -1);
    for (uint8_t idx : spare.indices) EXPECT_LT(idx, 255);

    // more raw values than wanted that all carry the transparent colour
    std::vector<uint32_t> ghosts;
    for (uint32_t a = 0; a < 20; a++) ghosts.push_back(a << 24 | 0x123456);
    Quantised all(ghosts, 20, 1, 4, 0x123456);
    ASSERT_EQ(all.job.ok, 1u);
    // With no colour left besides the key, the palette is white plus the key, and all 20 pixels
    // take index 1.
    EXPECT_EQ(all.count, 2);
    EXPECT_EQ(all.palette[0], 0xFFFFFFu);
    EXPECT_EQ(all.palette[1], 0x123456u);
    for (uint8_t idx : all.indices) EXPECT_EQ(idx, 1);
}

TEST(Quantize, ErrorOnAGradient) {
    const int w = 256, h = 64;
    const std::vector<uint32_t> px = Gradient(w, h);
    for (bool dither : {false, true}) {
        Quantised q(px, w, h, 16, -1, false, dither);
        ASSERT_EQ(q.job.ok, 1u);
        ASSERT_EQ(q.count, 16);
        double err = 0, meanR = 0, meanQ = 0;
        for (size_t i = 0; i < px.size(); i++) {
            const uint32_t c = q.palette[q.indices[i]];
            err += std::abs(static_cast<int>((c >> 16) & 0xFF) - static_cast<int>((px[i] >> 16) & 0xFF));
            err += std::abs(static_cast<int>((c >> 8) & 0xFF) - static_cast<int>((px[i] >> 8) & 0xFF));
            meanR += (px[i] >> 16) & 0xFF;
            meanQ += (c >> 16) & 0xFF;
        }
        // Blue is constant in the source, so the error averages red and green alone: two samples
        // per pixel.
        err /= 2.0 * px.size();
        // 16 colours over a 2-D ramp: four levels per channel, about 32 apart
        EXPECT_LT(err, dither ? 40.0 : 24.0) << dither;
        // error diffusion keeps the average colour
        if (dither) {
            EXPECT_NEAR(meanQ / px.size(), meanR / px.size(), 3.0);
        }
    }
}

TEST(Quantize, SixteenBitPictures) {
    std::vector<uint16_t> px(32 * 8);
    // i * 257 puts i in both bytes, so 256 distinct values span 0 to 0xFFFF and far exceed the 8
    // colours wanted.
    for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint16_t>(i * 257);
    std::vector<uint8_t> idx(px.size());
    std::vector<uint32_t> pal(256);
    int32_t count = 8;
    QuantizeJob job;
    job.pixels = reinterpret_cast<const uint8_t*>(px.data());
    job.format = BGR16;
    job.bytesPerPixel = 2;
    job.width = 32;
    job.height = 8;
    job.modulo = 32;
    job.indices = idx.data();
    job.palette = pal.data();
    job.count = &count;
    QuantizePixels(&job);
    EXPECT_EQ(job.ok, 1u);
    EXPECT_LE(count, 8);
    job.bytesPerPixel = 4;  // a size that does not match the format is refused
    // count still holds the first run's result here. The buffer has 512 bytes while 4-byte pixels
    // would need 1024, so the refusal has to come before the pixels are read.
    QuantizePixels(&job);
    EXPECT_EQ(job.ok, 0u);
}
