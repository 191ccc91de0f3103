// Effect kernels on small hand-checked images.
#include "gfx/raster/effects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tb::gfx {
namespace {

// Bits run from the high end of each byte: x = 12 lands in byte 1 with shift 3, which is 0x08.
// There is no bounds check, so x and y must lie inside the plane.
bool Bit(const std::vector<uint8_t>& m, int bpr, int x, int y) { return (m[size_t(y) * bpr + x / 8] >> (7 - x % 8)) & 1; }

std::vector<uint32_t> Random32(size_t n, unsigned seed) {
    std::vector<uint32_t> v(n);
    srand(seed);
    // The shift binds tighter than the XOR. RAND_MAX may be as small as 32767, so one call may
    // give just 15 bits; the shifted second value reaches the higher channels. The top byte is
    // cleared, which leaves plain 24-bit colours.
    for (auto& p : v) p = (uint32_t(rand()) << 8 ^ uint32_t(rand())) & 0xFFFFFF;
    return v;
}

TEST(Effects, ReplaceColorsChainsAndMasks) {
    // The last pixel differs from the first in its top byte alone. It matches the 0x11 pair
    // because the comparison mask 0x00FFFFFF drops that byte, and the replacement leaves no trace
    // of the 0xFF.
    std::vector<uint32_t> px = {0x11, 0x22, 0x33, 0xFF000011};
    // The list carries no count; the pair with 0xFFFFFFFF ends it. A pixel runs through the pairs
    // in order, so 0x11 becomes 0x22 and the next pair then turns it into 0x33.
    const ColourPair pairs[] = {{0x11, 0x22}, {0x22, 0x33}, {0xFFFFFFFF, 0}};
    ReplaceColors32(4, 1, pairs, px.data(), 4, 0x00FFFFFF);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x33, 0x33, 0x33, 0x33}));  // X -> Y -> Z; alpha ignored by the mask
    std::vector<uint16_t> p16 = {0x1234, 0x5678};
    // Two-byte pixels are compared with the low 16 bits of a pair: 0xABCD1234 matches 0x1234 and
    // writes 0xBEEF. The end marker is still the full 32-bit value.
    const ColourPair p2[] = {{0xABCD1234, 0x0000BEEF}, {0xFFFFFFFF, 0}};
    ReplaceColors16(2, 1, p2, p16.data(), 2);
    EXPECT_EQ(p16, (std::vector<uint16_t>{0xBEEF, 0x5678}));
}

TEST(Effects, GreyAndBlackAndWhite) {
    std::vector<uint32_t> px = {0x00FF00, 0xFF0000, 0x808080, 0x102030};
    std::vector<uint32_t> bw = px;
    // The last argument picks the mode: 1 gives pure black or white, 0 gives grey levels. The cut
    // lies somewhere above 76 and no higher than 149, as red turns black and green turns white.
    GreyPixels32(bw.data(), 4, 1, 10, 4, 1);
    EXPECT_EQ(bw[0], 0xFFFFFFu);  // green: g = 149
    EXPECT_EQ(bw[1], 0u);         // red: g = 76
    GreyPixels32(px.data(), 4, 1, 10, 4, 0);
    EXPECT_EQ(px[0], 149u * 0x010101u);
    // The weighted sum is truncated once, at the end: 18.784 + 4.784 + 5.472 = 29.04 gives 29.
    // Truncating each product first would give 27 and fail the comparison.
    const uint32_t g = uint32_t(0.587 * 0x20 + 0.299 * 0x10 + 0.114 * 0x30);
    EXPECT_EQ(px[3], g * 0x010101u);
    // BGRA32: decoded, greyed, encoded (alpha 0).
    std::vector<uint32_t> bgra = {0x0000FF00};  // pure red in BGRA32
    GreyPixels32(bgra.data(), 1, 1, 11, 1, 0);
    EXPECT_EQ(bgra[0], 76u << 24 | 76u << 16 | 76u << 8);
    std::vector<uint16_t> p16 = {0x07E0, 0xF800};
    // Format 4 is 5-6-5 with red on top, so 0x07E0 is pure green and 0xF800 pure red. They fall on
    // the same sides of the cut as their 4-byte counterparts.
    GreyPixels16(p16.data(), 2, 1, 4, 2, 1);
    EXPECT_EQ(p16, (std::vector<uint16_t>{0xFFFF, 0}));
}

TEST(Effects, FlipsMirrorPixelsMasksAndAlpha) {
    // 13 x 2 with a mask of 2 bytes per row, padding bits set.
    std::vector<uint32_t> px(13 * 2);
    // Each pixel holds its own index, so an expected value names the place it came from: 13 + 6 is
    // row 1, column 6.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i);
    // With 13 pixels in 16 bits, bits 13 to 15 of each row are padding. They are set here, so a
    // flip that reversed whole bytes would carry them into the visible part.
    std::vector<uint8_t> mask = {0x00, 0x0F, 0x80, 0x07};  // row 0: bit 12 set; row 1: bit 0 set
    std::vector<uint8_t> alpha(16 * 2);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i);
    FlipRecord r;
    r.pixels = reinterpret_cast<uint8_t*>(px.data());
    r.width = 13;
    r.height = 2;
    r.modulo = 13;
    r.maskData = mask.data();
    r.maskBytesPerRow = 2;
    r.alphaData = alpha.data();
    r.alphaBytesPerRow = 16;
    // Direction 1 mirrors each row left to right, direction 0 swaps the rows top to bottom.
    // Pixels, mask and alpha are changed in place by the same call, each with its own row length.
    r.direction = 1;
    FlipPixels(&r);
    EXPECT_EQ(px[0], 12u);
    EXPECT_EQ(px[12], 0u);
    EXPECT_EQ(px[13 + 6], 13u + 6);  // the middle column stays
    EXPECT_EQ(mask[0], 0x80);        // bit 12 -> bit 0
    EXPECT_EQ(mask[1], 0x07);        // padding bits 13..15 left as they were
    EXPECT_EQ(mask[3], 0x0F);        // bit 0 -> bit 12, padding kept
    EXPECT_EQ(alpha[0], 12);
    EXPECT_EQ(alpha[13], 13);        // bytes past the width stay

    // This flip starts from the mirrored image, not from the original. Row 1 then began with index
    // 25 and moves to the top, while the mirrored row 0, whose alpha begins with 12, moves to the
    // bottom.
    r.direction = 0;
    FlipPixels(&r);
    EXPECT_EQ(px[0], 25u);
    EXPECT_EQ(mask[0], 0x00);
    EXPECT_EQ(mask[2], 0x80);
    EXPECT_EQ(alpha[16], 12);
}

TEST(Effects, InvertBlendFillAndMix) {
    std::vector<uint32_t> px = {0x00123456, 0xFF000000};
    InvertPixels32(px.data(), 2, 1, 2);
    // The whole 32-bit value is complemented, top byte included: 0x00 becomes 0xFF and 0xFF
    // becomes 0x00. Code that needs the alpha byte kept can't rely on this kernel for it.
    EXPECT_EQ(px, (std::vector<uint32_t>{0xFFEDCBA9, 0x00FFFFFF}));
    std::vector<uint8_t> plane = {0x00, 0xF0, 0x0F};
    InvertPlane(plane.data(), 1, 3);
    EXPECT_EQ(plane, (std::vector<uint8_t>{0xFF, 0x0F, 0xF0}));

    // The rectangle covers indexes 1 and 2. Index 1 is already white, so the difference is 0 and
    // it stays; index 2 becomes 0 + (128 * 255 >> 8) = 127, or 0x7F. Indexes 0 and 3 lie outside
    // and must not change.
    std::vector<uint32_t> fill = {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF};
    BlendFillRecord bf;
    bf.pixels = reinterpret_cast<uint8_t*>(fill.data());
    bf.x = 1;
    bf.y = 0;
    bf.modulo = 4;
    bf.width = 2;
    bf.height = 1;
    bf.colour = 0xFFFFFF;
    bf.opacity = 128;
    BlendFillPixels32(&bf);
    EXPECT_EQ(fill, (std::vector<uint32_t>{0, 0xFFFFFF, 0x7F7F7F, 0xFFFFFF}));
    bf.colour = 0;
    bf.x = 1;
    bf.width = 1;
    BlendFillPixels32(&bf);
    // The shift rounds down, from -127.5 to -128. A division that truncates towards zero would
    // give -127, and the result would be 128 instead of 127.
    EXPECT_EQ(fill[1], 0x7F7F7Fu);  // 255 + (128 * -255 >> 8) = 127 (arithmetic shift)

    const std::vector<uint32_t> src = {0xFF0000, 0x00FF00, 0x0000FF};
    std::vector<uint32_t> dst = {0x000000, 0x000000, 0x000000};
    // 0xA0 is binary 1010 0000, so the middle pixel is masked out and keeps its black destination
    // although the level is full.
    const uint8_t mask[1] = {0xA0};  // bits 0 and 2
    MixRecord m{reinterpret_cast<const uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(dst.data()), mask, 0};
    MixPixels32(&m, 3, 1, 255, 10, 3, 3, 1);
    EXPECT_EQ(dst, (std::vector<uint32_t>{0xFF0000, 0, 0x0000FF}));  // level 255: the source
    // Without a source mask the mix is not restricted, so the mask pointer has to be cleared
    // before this second run.
    m.srcMask = nullptr;
    std::vector<uint32_t> d2 = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    m.dest = reinterpret_cast<uint8_t*>(d2.data());
    MixPixels32(&m, 3, 1, 0, 10, 3, 3, 1);
    // Each channel is s + ((255 - level) * (d - s) >> 8). Red has no difference and stays 255;
    // green and blue go from 0 to 255 * 255 >> 8 = 254. Level 255 makes the factor 0, which is why
    // it returns the source exactly.
    EXPECT_EQ(d2[0], 0xFFFEFEu);  // level 0: nearly the destination
}

TEST(Effects, PixelateBlocksAndPlanes) {
    const std::vector<uint32_t> src = Random32(100, 4);
    std::vector<uint32_t> dst(100, 0);
    PixelateRecord p;
    p.src = reinterpret_cast<const uint8_t*>(src.data());
    p.dest = reinterpret_cast<uint8_t*>(dst.data());
    p.srcModulo = p.destModulo = 10;
    p.width = p.height = 10;
    p.blockSize = 4;
    Pixelate32(&p);
    // The expected colour is that of the block's top left pixel: x = 9 gives 9 / 4 * 4 = 8. As 10
    // is not a multiple of 4, the last block in each direction is just 2 pixels wide and must be
    // cut at the edge.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(dst[y * 10 + x], src[(y / 4 * 4) * 10 + x / 4 * 4]) << x << "," << y;

    // Alpha source: a block whose corner alpha is 0 keeps its pixels and
    // gets alpha 0; the others take the corner byte.
    std::vector<uint8_t> alpha(100, 9), outAlpha(100, 77);
    alpha[0] = 0;
    // Filling with 5 wipes the earlier result, so a block that the kernel skips can be told from
    // one it wrote.
    std::fill(dst.begin(), dst.end(), 5u);
    p.srcAlpha = alpha.data();
    p.destAlpha = outAlpha.data();
    p.srcAlphaBytesPerRow = p.destAlphaBytesPerRow = 10;
    Pixelate32(&p);
    EXPECT_EQ(dst[0], 5u);
    // The corner decides for the whole block: the source alpha at (3, 3) is 9, yet the output is 0
    // because alpha[0] is 0. One pixel to the right the next block begins, with corner alpha 9.
    EXPECT_EQ(outAlpha[3 * 10 + 3], 0);
    EXPECT_EQ(outAlpha[3 * 10 + 4], 9);
    EXPECT_EQ(dst[4], src[4]);

    // Mask source.
    std::vector<uint8_t> mask(2 * 10, 0xFF), outMask(2 * 10, 0);
    mask[0] = 0x7F;  // (0, 0) clear
    // The alpha source is cleared before the mask source is set, so this run takes its
    // transparency from the mask bits. As with alpha, the corner bit decides for the block.
    p.srcAlpha = nullptr;
    p.srcMask = mask.data();
    p.destMask = outMask.data();
    p.srcMaskBytesPerRow = p.destMaskBytesPerRow = 2;
    std::fill(dst.begin(), dst.end(), 5u);
    Pixelate32(&p);
    EXPECT_FALSE(Bit(outMask, 2, 3, 3));
    EXPECT_TRUE(Bit(outMask, 2, 4, 3));
    EXPECT_EQ(dst[0], 5u);
    p.blockSize = 0;  // no blocks: nothing happens (and no endless loop)
    Pixelate32(&p);
}

TEST(Effects, DissolveLevels) {
    std::vector<uint8_t> thr(8);
    // One threshold per pixel: 0, 32, 64 up to 224. A pixel shows when its threshold is below the
    // level, so level 0 shows none and 256 shows even a threshold of 255.
    for (int i = 0; i < 8; ++i) thr[i] = uint8_t(i * 32);
    const std::vector<uint8_t> src(8, 200);
    std::vector<uint8_t> dst(8, 1);
    DissolveRecord d;
    d.src = src.data();
    d.dest = dst.data();
    d.width = 8;
    d.height = 1;
    d.srcBytesPerRow = d.destBytesPerRow = 8;
    d.thresholds = thr.data();
    d.planeKind = 1;
    DissolvePixels(&d, 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 0));
    DissolvePixels(&d, 256);
    EXPECT_EQ(dst, std::vector<uint8_t>(8, 200));
    DissolvePixels(&d, 64);
    // The comparison is strict: at level 64 the thresholds 0 and 32 pass, but 64 itself doesn't.
    // Hidden bytes are written as 0, which clears the 200 left there by the call before.
    EXPECT_EQ(dst, (std::vector<uint8_t>{200, 200, 0, 0, 0, 0, 0, 0}));
    // Reverse swaps shown and hidden for the same level, so thresholds from 64 upwards now pass
    // and the two results complement each other.
    d.reverse = 1;
    DissolvePixels(&d, 64);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 200, 200, 200, 200, 200, 200}));

    std::vector<uint8_t> mask(1, 0x0F);
    const uint8_t srcMask[1] = {0xF0};
    // Plane kind 0 switches from one byte per pixel to one bit per pixel. The row length of the
    // destination has to change with it, here from 8 bytes to 1.
    d.planeKind = 0;
    d.reverse = 0;
    d.dest = mask.data();
    d.destBytesPerRow = 1;
    d.src = nullptr;
    DissolvePixels(&d, 96);
    // A null source counts as fully set. Level 96 passes the thresholds 0, 32 and 64, which are
    // the top three bits, 0xE0. The old bits 4 to 7 are cleared, as hidden bits are written too.
    EXPECT_EQ(mask[0], 0xE0);
    d.src = srcMask;
    d.srcBytesPerRow = 1;
    DissolvePixels(&d, 256);
    EXPECT_EQ(mask[0], 0xF0);  // shown bits copied from the source mask
}

TEST(Effects, RollCopiesLinesFromTheAngleTable) {
    std::vector<uint32_t> src(3 * 5), dst(3 * 5, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(100 + i);
    const double pi = 3.14159265358979323846;
    // The 1e-9 puts the last three angles just past their quarter turns, so rounding of pi can't
    // leave them a hair short and send a line to a neighbouring row.
    const double angles[4] = {0, pi / 2 + 1e-9, pi + 1e-9, 3 * pi / 2 + 1e-9};
    RollRecord r;
    r.src = reinterpret_cast<const uint8_t*>(src.data());
    r.dest = reinterpret_cast<uint8_t*>(dst.data());
    r.angles = angles;
    r.srcModulo = r.destModulo = 3;
    r.width = 3;
    r.height = 5;
    r.steps = 4;
    r.position = 1;
    RollPixels(&r);
    // Lines 1..4 would go to -2..1: only 3 -> 0 and 4 -> 1 are inside.
    EXPECT_EQ(r.linesCopied, 2);
    EXPECT_EQ(r.firstLine, 0);
    EXPECT_EQ(r.resultPosition, 1);
    EXPECT_EQ(dst[0], src[9]);
    EXPECT_EQ(dst[3], src[12]);
    EXPECT_EQ(dst[6], 0u);
    r.position = -50;  // nothing in range
    RollPixels(&r);
    // The outputs are set anew on each call: the count falls back from 2 to 0, and firstLine holds
    // -100000 when no line was copied.
    EXPECT_EQ(r.linesCopied, 0);
    EXPECT_EQ(r.firstLine, -100000);
}

// Owns the two tables that the record points to and fills them for one image. The record holds raw
// pointers into dist, sine and the caller's pixels, so the setup must outlive its use and px must
// not be resized. A copied setup would still point to the tables of the first one.
struct RippleSetup {
    std::vector<int32_t> dist;
    std::vector<double> sine;
    RippleRecord r;
    RippleSetup(std::vector<uint32_t>& px, int w, int h, int cx, int cy, int radius) : dist(size_t(w) * h), sine(kTrigTableSize) {
        r.dest = reinterpret_cast<uint8_t*>(px.data());
        r.destModulo = w;
        r.distances = dist.data();
        r.sine = sine.data();
        r.wavelength = 6.0;
        r.amplitude = 0.8;
        r.width = w;
        r.height = h;
        r.centreX = cx;
        r.centreY = cy;
        r.dampingRadius = radius;
        // Size, centre and table pointers have to be in place before this call, which writes one
        // distance per pixel and the sine table. Without it both tables would hold zeros.
        WaterRippleTables(&r);
    }
};

TEST(Effects, WaterRippleKeepsTheCentreAndSurvivesACentreAtTheOrigin) {
    const std::vector<uint32_t> orig = Random32(32 * 24, 8);
    std::vector<uint32_t> px = orig;
    RippleSetup s(px, 32, 24, 16, 12, 16);
    EXPECT_EQ(s.dist[12 * 32 + 16], 0);
    EXPECT_EQ(s.dist[12 * 32 + 19], 3);
    // The sine table is indexed in thousandths of a radian: entry 1571 stands for 1.571, close to
    // pi / 2, where the sine is 1.
    EXPECT_NEAR(s.sine[1571], 1.0, 1e-3);
    // Step -1 runs the ripple outside a transition, and with no source image set it works in place
    // on the destination.
    WaterRipple32(&s.r, -1);
    EXPECT_EQ(px[12 * 32 + 16], orig[12 * 32 + 16]);
    EXPECT_NE(px, orig);

    // Amplitude 0 moves nothing.
    std::vector<uint32_t> still = orig;
    RippleSetup z(still, 32, 24, 16, 12, 16);
    // The tables were built while the amplitude was still 0.8. It can be changed afterwards
    // because the kernel applies it, not the tables.
    z.r.amplitude = 0;
    WaterRipple32(&z.r, -1);
    EXPECT_EQ(still, orig);

    // Centre (0, 0): the damping radius the caller derives is 0; the
    // kernel must not divide by it.
    std::vector<uint32_t> corner = orig;
    std::vector<uint8_t> mask(4 * 24, 0xFF);
    RippleSetup c(corner, 32, 24, 0, 0, 0);
    c.r.mask = mask.data();
    c.r.maskBytesPerRow = 4;
    WaterRipple32(&c.r, -1);
    EXPECT_EQ(corner[0], orig[0]);
    // Displaced pixels are fetched, not mixed, so each result must be a colour of the original. A
    // read outside the image would most likely bring in a foreign value.
    for (uint32_t p : corner) EXPECT_NE(std::find(orig.begin(), orig.end(), p), orig.end());
    for (uint8_t m : mask) EXPECT_EQ(m, 0xFF);
}

TEST(Effects, SwirlZeroIsIdentityAndTheOutsideStays) {
    const std::vector<uint32_t> orig = Random32(40 * 30, 12);
    std::vector<double> sine(kTrigTableSize), cosine(kTrigTableSize);
    // The angles cover no turn, a half turn, a negative angle and one beyond a full circle, so the
    // table lookup must cope with negative and large values.
    for (int degrees : {0, 180, -90, 700}) {
        std::vector<uint32_t> px = orig;
        SwirlRecord r;
        r.dest = reinterpret_cast<uint8_t*>(px.data());
        r.destModulo = 40;
        r.sine = sine.data();
        r.cosine = cosine.data();
        r.width = 40;
        r.height = 30;
        // The tables must be filled before the kernel runs. Both vectors are shared by the passes
        // of the loop and written again in each one.
        SwirlTables(&r);
        Swirl32(&r, degrees);
        if (degrees == 0) {
            EXPECT_EQ(px, orig);
            continue;
        }
        EXPECT_NE(px, orig) << degrees;
        // Radius 20 in x; y distances stretched by 40 / 30.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The stretch makes the swirl an ellipse that touches the image edges: y = 0 gives
                // -15 * 40 / 30 = -20, the full radius. The corner (0, 0) has 400 + 400 = 800,
                // well outside, and must keep its pixel.
                const double dx = x - 20.0, dy = (y - 15.0) * 40.0 / 30.0;
                if (dx * dx + dy * dy >= 400.0) {
                    ASSERT_EQ(px[y * 40 + x], orig[y * 40 + x]) << degrees << " " << x << "," << y;
                }
            }
    }
}

}  // namespace
}  // namespace tb::gfx

namespace tb::gfx {
namespace {

// The 2-byte members work in RGB16 and encode to the pixel format.
TEST(Effects, TwoByteMembers) {
    // Blend fill of white at 128 over black in BGR15.
    std::vector<uint16_t> px(4, 0);
    // x and y are not assigned, so the expected result at px[0] relies on the record starting them
    // at 0.
    BlendFillRecord bf;
    bf.pixels = reinterpret_cast<uint8_t*>(px.data());
    bf.modulo = 4;
    bf.width = 2;
    bf.height = 1;
    bf.colour = 0xFFFF;
    bf.opacity = 128;
    bf.format = 1;
    BlendFillPixels16(&bf);
    // Channels 248/252/248 -> 124/126/124, packed 5-6-5 then to BGR15.
    const uint32_t rgb16 = (124u & 0xF8) << 8 | (126u & 0xFC) << 3 | 124u >> 3;
    // Blue moves to the top five bits and red to the bottom, and green loses its lowest bit. Here
    // 0x7BEF in 5-6-5 becomes 0x3DEF.
    const uint32_t bgr15 = ((rgb16 & 0x1F) << 10) | (((rgb16 >> 6) & 0x1F) << 5) | (rgb16 >> 11);
    EXPECT_EQ(px[0], bgr15);
    EXPECT_EQ(px[2], 0);

    const std::vector<uint16_t> src = {0xF800, 0x07E0};
    std::vector<uint16_t> dst = {0x001F, 0x001F};
    MixRecord m{reinterpret_cast<const uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(dst.data()), nullptr, 0};
    MixPixels16(&m, 2, 1, 255, 4, 2, 2, 0);
    EXPECT_EQ(dst, src);

    std::vector<uint16_t> img(6 * 4);
    // Keeps bits 16 to 31 of the product, so neighbouring pixels differ strongly (0, then 0x9E37)
    // and a pixel fetched from the wrong place shows up.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t(i * 2654435761u >> 16);
    const std::vector<uint16_t> orig = img;
    std::vector<double> sine(kTrigTableSize), cosine(kTrigTableSize);
    SwirlRecord s;
    s.dest = reinterpret_cast<uint8_t*>(img.data());
    s.destModulo = 6;
    s.sine = sine.data();
    s.cosine = cosine.data();
    s.width = 6;
    s.height = 4;
    s.format = 4;
    SwirlTables(&s);
    Swirl16(&s, 0);
    EXPECT_EQ(img, orig);

    std::vector<int32_t> dist(24);
    RippleRecord r;
    r.dest = reinterpret_cast<uint8_t*>(img.data());
    r.destModulo = 6;
    r.distances = dist.data();
    r.sine = sine.data();
    r.width = 6;
    r.height = 4;
    r.format = 4;
    r.centreX = 3;
    r.centreY = 2;
    r.dampingRadius = 3;
    r.wavelength = 2;
    // Refills the sine vector that the swirl used before. Sharing it is fine as long as the swirl
    // doesn't run again without its own table call.
    WaterRippleTables(&r);
    WaterRipple16(&r, -1);  // amplitude 0: nothing moves
    EXPECT_EQ(img, orig);

    std::vector<uint16_t> pix(16);
    PixelateRecord p;
    p.src = reinterpret_cast<const uint8_t*>(orig.data());
    p.dest = reinterpret_cast<uint8_t*>(pix.data());
    p.srcModulo = 6;
    p.destModulo = 4;
    p.width = 4;
    p.height = 4;
    p.blockSize = 3;
    Pixelate16(&p);
    EXPECT_EQ(pix[2], orig[0]);
    // The source has 6 pixels per row and the destination 4, so each side needs its own modulo.
    // Pixel (3, 3) is the corner of the second block in both directions and is copied from source
    // index 21.
    EXPECT_EQ(pix[3 * 4 + 3], orig[3 * 6 + 3]);
}

// In a transition the ripple blends a second image by the step and scales
// the displaced alpha of the transition's alpha source.
TEST(Effects, RippleTransitionBlendsTheSecondImage) {
    std::vector<uint32_t> first(4 * 4, 0xFFFFFF), second(4 * 4, 0x000000), out(4 * 4, 0x123456);
    std::vector<int32_t> dist(16);
    std::vector<double> sine(kTrigTableSize);
    std::vector<uint8_t> alphaSrc(4 * 4, 200), alphaOut(4 * 4, 0);
    // Index 5 is pixel (1, 1). With no displacement it reads its own alpha, so this is the one
    // pixel expected to keep the destination colour.
    alphaSrc[5] = 0;
    RippleRecord r;
    r.src = reinterpret_cast<const uint8_t*>(first.data());
    r.second = reinterpret_cast<const uint8_t*>(second.data());
    r.dest = reinterpret_cast<uint8_t*>(out.data());
    r.srcModulo = r.secondModulo = r.destModulo = 4;
    r.distances = dist.data();
    r.sine = sine.data();
    r.width = r.height = 4;
    r.centreX = r.centreY = 2;
    r.dampingRadius = 2;
    r.halfSteps = 5;
    r.amplitudePerStep = 0.0;
    r.alphaSource = alphaSrc.data();
    r.alphaSourceBytesPerRow = 4;
    r.alpha = alphaOut.data();
    r.alphaBytesPerRow = 4;
    WaterRippleTables(&r);
    WaterRipple32(&r, 5);  // level 5 * 255 / 10 = 127: 0 + (127 * 255 >> 8) = 126
    EXPECT_EQ(out[0], 0x7E7E7Eu);
    // The transition level 127 also scales the alpha: 200 * 127 / 255 = 99 after truncation.
    EXPECT_EQ(alphaOut[0], 200 * 127 / 255);
    EXPECT_EQ(out[5], 0x123456u);  // displaced alpha 0: not copied
    EXPECT_EQ(alphaOut[5], 0);
    r.halfSteps = 0;  // no steps: must not divide by zero
    WaterRipple32(&r, 0);
}

}  // namespace
}  // namespace tb::gfx
