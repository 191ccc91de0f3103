/*
 * Runs convolutions and per-pixel colour filters on tiny pictures whose results can be worked out
 * by hand. The filters change the caller's pixels in place, so consecutive calls on one picture
 * build on each other; the monochrome functions instead write pixels from a map of indexes. Row
 * lengths are given in pixels, except for the alpha plane, which counts bytes. Exact values pin
 * down where fractions are cut, and a tolerance of 1 is used where that may differ.
 */
#include "gfx/filters.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/pixel.h"

using namespace tb::gfx;

namespace {

struct Image {
    int32_t w, h;
    std::vector<uint32_t> px;
    Image(int32_t w_, int32_t h_, uint32_t v = 0) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, v) {}
    uint32_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * w + x]; }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(px.data()); }
    // Alpha is left null with a row length of 0; a test that wants it sets both.
    ConvolutionBlock Block(uint32_t effect, double radius, double sigma) {
        return ConvolutionBlock{data(), w, h, static_cast<uint32_t>(w), ARGB32, 4, nullptr, 0, radius, sigma, effect};
    }
};

uint32_t Grey(uint32_t v) { return v << 16 | v << 8 | v; }

}  // namespace

TEST(Convolution, GaussianBlurOfOnePoint) {
    Image img(5, 5);
    img.at(2, 2) = Grey(255);
    // Rows are 8 bytes apart for 5 pixels, so mixing up width and row length would show.
    std::vector<uint8_t> alpha(5 * 8, 0);
    alpha[2 * 8 + 2] = 255;
    ConvolutionBlock b = img.Block(kEffectGaussianBlur, 1, 1);
    b.alpha = alpha.data();
    b.alphaBytesPerRow = 8;
    ConvolvePixels(&b);
    // kernel of width 3 integrated over three sub-samples: 0.2785, 0.4430, 0.2785;
    // the horizontal pass gives 71, 112, 71 and the vertical one works on those
    EXPECT_EQ(img.at(2, 2), Grey(49));
    // Fractions are cut after each pass: 112 x 0.4430 = 49.6 gives 49, 112 x 0.2785 gives 31 and
    // 71 x 0.2785 gives 19. Cutting only once at the end would give 50 in the centre.
    EXPECT_EQ(img.at(2, 1), Grey(31));
    EXPECT_EQ(img.at(1, 2), Grey(31));
    EXPECT_EQ(img.at(1, 1), Grey(19));
    EXPECT_EQ(img.at(0, 0), 0u);
    EXPECT_EQ(alpha[2 * 8 + 2], 49);
    EXPECT_EQ(alpha[1 * 8 + 1], 19);
}

TEST(Convolution, UniformAndDegenerateCases) {
    Image img(6, 4, 0xFF808080);
    // Radius 0 does not switch the blur off, as the cleared top byte shows. The later calls must
    // leave even that byte alone: sigma 0, a kernel of 2 x 5 + 1 = 11 on 4 pixels, and a height of
    // 0.
    ConvolutionBlock b = img.Block(kEffectGaussianBlur, 0, 2.5);
    ConvolvePixels(&b);
    for (uint32_t v : img.px) EXPECT_EQ(v, Grey(0x80));  // extended edges keep a flat picture flat (alpha 0)
    Image keep(4, 4, 0x12345678);
    ConvolutionBlock zero = keep.Block(kEffectGaussianBlur, 3, 0);  // sigma 0 does nothing
    ConvolvePixels(&zero);
    ConvolutionBlock wide = keep.Block(kEffectSharpen, 5, 1);  // wider than the picture
    ConvolvePixels(&wide);
    ConvolutionBlock empty = keep.Block(kEffectEdge, 1, 0);
    empty.height = 0;
    ConvolvePixels(&empty);
    for (uint32_t v : keep.px) EXPECT_EQ(v, 0x12345678u);
}

TEST(Convolution, EdgeKeepsSpotsAndBlackensFlatAreas) {
    Image img(5, 5, Grey(90));
    img.at(2, 2) = Grey(100);
    // Sigma 0 stops a Gaussian blur but not this effect, whose weights are 8 in the centre and -1
    // around it.
    ConvolutionBlock b = img.Block(kEffectEdge, 1, 0);
    ConvolvePixels(&b);
    EXPECT_EQ(img.at(2, 2), Grey(80));  // 9 x 100 - 8 x 90 - 100
    EXPECT_EQ(img.at(0, 0), 0u);
    EXPECT_EQ(img.at(1, 1), 0u);  // 8 x 90 - 7 x 90 - 100 < 0
}

TEST(Convolution, SharpenAndEmbossOnFlatPicturesKeepOrBlacken) {
    Image flat(7, 7, Grey(100));
    ConvolutionBlock s = flat.Block(kEffectSharpen, 1, 1);
    ConvolvePixels(&s);
    // the sharpen kernel sums to one after normalisation: a flat picture stays (up to truncation)
    for (uint32_t v : flat.px) EXPECT_NEAR(static_cast<int>(v & 0xFF), 100, 1);
    Image e(7, 7, Grey(100));
    ConvolutionBlock em = e.Block(kEffectEmboss, 1, 1);
    ConvolvePixels(&em);
    for (uint32_t v : e.px) EXPECT_NEAR(static_cast<int>(v & 0xFF), 100, 1);
}

TEST(PointFilters, Solarize) {
    Image img(3, 1);
    img.at(0, 0) = 0x00C80A64;  // 200, 10, 100
    SolarizePixels32(img.data(), 3, 1, 3, ARGB32, 255);
    EXPECT_EQ(img.at(0, 0), 0x00C80A64u);
    SolarizePixels32(img.data(), 3, 1, 3, ARGB32, 50);
    // Only channels above the threshold are inverted: 200 becomes 55 and 100 becomes 155, while 10
    // stays. The next call starts from this result, so 55 and 155 turn back and 10 becomes 245.
    EXPECT_EQ(img.at(0, 0), 0x00370A9Bu);
    SolarizePixels32(img.data(), 3, 1, 3, ARGB32, 0);
    EXPECT_EQ(img.at(0, 0), 0x00C8F564u);
    EXPECT_EQ(img.at(1, 0), 0u);  // zero channels are not above 0
    uint16_t p16[1] = {static_cast<uint16_t>(PackRGB16(0xF8, 0x10, 0x08))};
    SolarizePixels16(reinterpret_cast<uint8_t*>(p16), 1, 1, 1, RGB16, 0);
    // Inverting gives 0x07, 0xEF and 0xF7; storing 5, 6 and 5 bits cuts these to 0x00, 0xEC and
    // 0xF0.
    EXPECT_EQ(p16[0], PackRGB16(0x00, 0xEC, 0xF0));
}

TEST(PointFilters, GammaAndMonochrome) {
    GammaBlock g{};
    Image img(2, 1, 0x00102030);
    g.pixels = img.data();
    g.width = 2;
    g.height = 1;
    g.modulo = 2;
    g.format = ARGB32;
    for (int i = 0; i < 256; i++) g.red[i] = g.green[i] = g.blue[i] = static_cast<uint8_t>(255 - i);
    // Bits 1 and 4 select red and blue, so green keeps 0x20 although its table is inverted too.
    g.channels = 1 | 4;
    GammaPixels32(&g);
    EXPECT_EQ(img.at(0, 0), 0x00EF20CFu);

    const uint8_t idx[4] = {1, 0, 7, 0};
    uint32_t px[4];
    MonochromePixels32(reinterpret_cast<uint8_t*>(px), 2, 2, BGRA32, 2, idx);
    EXPECT_EQ(px[0], 0xFFFFFF00u);
    EXPECT_EQ(px[1], 0u);
    MonochromePixels32(reinterpret_cast<uint8_t*>(px), 2, 2, ABGR32, 2, idx);
    EXPECT_EQ(px[2], 0x00FFFFFFu);
    // A two-byte format makes no sense here: the marked pixel, white after the previous call, is
    // written as 0.
    MonochromePixels32(reinterpret_cast<uint8_t*>(px), 2, 2, RGB16, 2, idx);
    EXPECT_EQ(px[0], 0u);
    uint16_t p16[4];
    MonochromePixels16(reinterpret_cast<uint8_t*>(p16), 2, 2, RGB16, 2, idx);
    EXPECT_EQ(p16[2], 0xFFFF);
    EXPECT_EQ(p16[3], 0);
}

TEST(PointFilters, ModulateAndHSL) {
    double h, s, l;
    RGBToHSL(255, 0, 0, &h, &s, &l);
    EXPECT_DOUBLE_EQ(h, 0);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(l, 0.5);
    RGBToHSL(0, 0, 255, &h, &s, &l);
    EXPECT_NEAR(h, 2.0 / 3, 1e-12);
    for (uint32_t c : {0x00FF0000u, 0x00336699u, 0x00808080u, 0x0012FE40u}) {
        uint8_t r = c >> 16, g = c >> 8, b = static_cast<uint8_t>(c);
        ModulatePixel(&r, &g, &b, 100, 100, 100);
        EXPECT_NEAR(r, static_cast<int>((c >> 16) & 0xFF), 1);
        EXPECT_NEAR(g, static_cast<int>((c >> 8) & 0xFF), 1);
        EXPECT_NEAR(b, static_cast<int>(c & 0xFF), 1);
    }
    uint8_t r = 255, g = 0, b = 0;
    // Hue comes first here but last in ModulateBlock, and 100 more percent is half a turn.
    ModulatePixel(&r, &g, &b, 200, 100, 100);  // half a turn: red becomes cyan
    EXPECT_LE(r, 1);
    EXPECT_GE(g, 254);
    EXPECT_GE(b, 254);
    Image img(1, 1, 0x00FF0000);
    ModulateBlock m{img.data(), 1, 1, 1, ARGB32, 50, 0, 100};  // half brightness, no saturation
    ModulatePixels32(&m);
    // Lightness 0.5 is halved to 0.25, and 63.75 is cut to 63.
    EXPECT_EQ(img.at(0, 0), Grey(63));
    // Nothing is compared; the call only has to return. Bringing such a hue into range by repeated
    // subtraction of 1 would never end, as 1e300 - 1 is still 1e300 in a double.
    ModulatePixel(&r, &g, &b, 1e300, 100, 100);  // absurd percentages end, whatever they give
}

TEST(PointFilters, Sepia) {
    Image img(2, 1);
    img.at(1, 0) = Grey(255);
    SepiaPixels32(img.data(), 2, 1, 2, ARGB32, 204);
    // The tint reaches even black: 51 is 255 - 204, and 29 is 204 / 7 cut down.
    EXPECT_EQ(img.at(0, 0), 0x00331D1Du);  // 51, 29, 29
    EXPECT_EQ(img.at(1, 0) >> 8, 0xFFFFu);   // red and green saturate
    EXPECT_EQ(img.at(1, 0) & 0xFF, static_cast<uint32_t>(255 - 34));
}

TEST(PointFilters, StretchLevels) {
    Image flat(4, 4, Grey(77));
    StretchBlock s{flat.data(), 4, 4, 4, 0, 16, ARGB32, 4};
    StretchLevels(&s);
    for (uint32_t v : flat.px) EXPECT_EQ(v, Grey(77));
    Image ramp(4, 1);
    for (int x = 0; x < 4; x++) ramp.at(x, 0) = Grey(100 + 10 * x);
    // black count 0: the first level whose running count exceeds 0 (100); white
    // count 3: the first level from the top whose running count exceeds 1 (120)
    StretchBlock r{ramp.data(), 4, 1, 4, 0, 3, ARGB32, 4};
    StretchLevels(&r);
    // With black at 100 and white at 120, level 110 becomes 10 x 255 / 20 = 127.5, cut to 127, and
    // 130 is held at 255.
    EXPECT_EQ(ramp.at(0, 0), Grey(0));
    EXPECT_EQ(ramp.at(1, 0), Grey(127));
    EXPECT_EQ(ramp.at(2, 0), Grey(255));
    EXPECT_EQ(ramp.at(3, 0), Grey(255));
}

TEST(PointFilters, OilPaint) {
    Image flat(5, 5, 0xAB123456);
    OilPaintBlock b{flat.data(), 5, 5, 5, ARGB32, 1};
    OilPaintPixels32(&b);
    for (uint32_t v : flat.px) EXPECT_EQ(v, 0xAB123456u);  // raw values, alpha included
    // a tie: the sample that first reached the count stays chosen
    Image tie(3, 1);
    tie.at(0, 0) = Grey(10);
    tie.at(1, 0) = Grey(200);
    tie.at(2, 0) = Grey(10);
    OilPaintBlock t{tie.data(), 3, 1, 3, ARGB32, 1};
    OilPaintPixels32(&t);
    // centre window rows are all row 0: 10, 200, 10 three times; 10 reaches 2 first
    EXPECT_EQ(tie.at(1, 0), Grey(10));
}

TEST(PointFilters, ContrastOnTwoBytePixels) {
    uint16_t px[2] = {static_cast<uint16_t>(EncodePixel16(BGR15, PackRGB16(40, 40, 40))), 0};
    ContrastPixels16(reinterpret_cast<uint8_t*>(px), 2, 1, 2, BGR15, 1);
    const uint32_t c = DecodePixel16(BGR15, px[0]);
    // 40 fits five bits exactly, so the drop comes from the contrast and not from encoding.
    EXPECT_LT(R16(c), 40u);
    EXPECT_EQ(R16(c), B16(c));
}
