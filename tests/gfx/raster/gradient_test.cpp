// Gradient renderer: two-colour linear ramps, stop tables, radial and
// conical sweeps, in 4-byte and 2-byte targets.
#include "gfx/raster/gradient.h"
#include "gfx/pixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace tb::gfx {
namespace {

// A tightly packed picture in memory, with the code to render a gradient over it and read pixels
// back. The bytes start as 0xAB, which makes undrawn pixels recognisable.
struct Canvas {
    int w, h;
    uint32_t bpp, format;
    std::vector<uint8_t> data;
    Canvas(int w_, int h_, uint32_t bpp_ = 4, uint32_t format_ = 10)
        : w(w_), h(h_), bpp(bpp_), format(format_), data(size_t(w_) * h_ * bpp_, 0xAB) {}
    uint32_t at(int x, int y) const {
        const uint8_t* p = data.data() + (size_t(y) * w + x) * bpp;
        // Puts the bytes together with the lowest first, which matches how a little-endian machine
        // stores the pixel. The top byte is widened before its shift, since shifting a value of
        // 128 or more by 24 would overflow a signed int.
        return bpp == 4 ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) : uint32_t(p[0] | p[1] << 8);
    }
    void render(const GradientSpec& s) {
        GradientTarget t;
        t.pixels = data.data();
        t.bytesPerPixel = bpp;
        t.format = format;
        t.w = w;
        t.h = h;
        // The modulo counts pixels, so it equals the width for either pixel size. The target
        // borrows the pixel data and the spec for the length of the call.
        t.modulo = uint32_t(w);
        t.spec = &s;
        RenderGradient(&t);
    }
};

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }
uint32_t To565(uint32_t argb) {
    // Drops the low bits without rounding: 0x112233 gives 0x1000, 0x0100 and 0x0006, together
    // 0x1106.
    return ((argb >> 8) & 0xF800) | ((argb >> 5) & 0x7E0) | ((argb & 0xF8) >> 3);
}

// The two-colour linear rule written out per pixel, as the reference.
uint32_t TwoColourRef(int angle, int w, int h, int i, int j, uint32_t s, uint32_t e) {
    const double a = angle * 3.14159265358979323846 / 180.0;
    // Sine and cosine become integers scaled by 255 and truncated towards zero. This also removes
    // the tiny remainder of cos(90 degrees), so kc is exactly 0 there.
    const long long ks = (long long)(255.0 * std::sin(a)), kc = (long long)(-255.0 * std::cos(a));
    // Negative angles are brought into range by hand because % keeps the sign in C++: -90 gives
    // 270. For -360 this yields 360, which the modulo below turns into 0.
    long long ang = angle < 0 ? 360 - ((-angle) % 360) : angle;
    ang %= 360;
    const bool q1 = ang <= 90 || (ang >= 181 && ang <= 270), q2 = ang >= 91 && ang <= 270;
    const long long hs = q1 ? h : -h, z = q1 ? 0 : h, sg = q2 ? -1 : 1;
    // D is the common denominator of the position, and the two steps say how the numerator grows
    // per column and per row. At angle 0, ks is 0 and kc is -255, so D and rowstep are both 255 *
    // h, step is 0 and t equals the row number j.
    const long long D = ks * w - hs * kc, step = sg * hs * ks, rowstep = -(sg * hs * kc);
    // The start value puts t = 0 at the side where the ramp begins. At 180 degrees it is 255 * h *
    // h with a row step of -255 * h, so t = h - j and the end colour sits in the top row.
    const long long n0 = (q2 ? h - z : z) * (long long)w * ks - (q2 ? h : 0) * hs * kc;
    const long long t = (n0 + j * rowstep + i * step) / D;
    uint32_t out = 0;
    for (int sh : {16, 8, 0}) {
        // t counts in units of 1 / h, whatever the direction. The product is divided last and
        // truncates towards zero, which matters for channels that fall from start to end.
        const long long c = (long long)Channel(s, sh) + (t * ((long long)Channel(e, sh) - Channel(s, sh))) / h;
        out |= uint32_t(c) << sh;
    }
    return out;
}

TEST(Gradient, TwoColourLinearAngleZeroRampsDownTheRows) {
    Canvas c(5, 7);
    GradientSpec s;
    s.startColour = 0xFF102030;
    s.endColour = 0x00F0E0D0;
    c.render(s);
    for (int j = 0; j < 7; ++j) {
        const uint32_t want = (0x10 + j * (0xF0 - 0x10) / 7) << 16 | (0x20 + j * (0xE0 - 0x20) / 7) << 8 |
                              (0x30 + j * (0xD0 - 0x30) / 7);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.at(i, j), want) << i << "," << j;
    }
    EXPECT_EQ(c.at(0, 0), 0x102030u);  // start colour, alpha 0
    // With 7 rows, t ends at 6, so red reaches 0x10 + 6 * 224 / 7 = 0xD0 and not 0xF0.
    EXPECT_NE(c.at(0, 6), 0xF0E0D0u);  // the last row stops one step short
}

TEST(Gradient, TwoColourLinearAngle90And180) {
    Canvas c(8, 4);
    GradientSpec s;
    s.startColour = 0x000000;
    s.endColour = 0xFFFFFF;
    s.angle = 90;
    c.render(s);
    for (int i = 0; i < 8; ++i) {
        // The position is cut to quarters because the height is 4: columns 0 and 1 give 0, columns
        // 2 and 3 give 255 / 4 = 63, and column 7 gives 3 * 255 / 4 = 191.
        const uint32_t v = uint32_t(4 * i / 8) * 255 / 4;
        EXPECT_EQ(c.at(i, 2), v << 16 | v << 8 | v) << i;
    }
    s.angle = 180;
    c.render(s);
    EXPECT_EQ(c.at(3, 0), 0xFFFFFFu);  // end colour at the top
    // In the bottom row t = 4 - 3 = 1, one step above the black start colour.
    EXPECT_EQ(c.at(3, 3), (255u / 4) * 0x010101u);
}

TEST(Gradient, TwoColourLinearMatchesTheRuleAtEveryAngle) {
    for (int bpp : {4, 2}) {
        std::vector<int> angles = {0, 90, 180, 270, -90, -180, 360, 450, 720};
        // Steps of 13 from -725 to 725 pass through the four quadrants on both sides of zero and
        // go beyond two full turns. The fixed list adds the axes, where sine or cosine vanishes.
        for (int a = -725; a <= 725; a += 13) angles.push_back(a);
        for (int angle : angles) {
            // Unequal sides reveal a swapped width and height, which a square would hide.
            Canvas c(13, 9, uint32_t(bpp), bpp == 4 ? 10 : 4);
            GradientSpec s;
            s.startColour = 0x20C040;
            s.endColour = 0xE01090;
            s.angle = angle;
            c.render(s);
            for (int j = 0; j < 9; ++j)
                for (int i = 0; i < 13; ++i) {
                    const uint32_t ref = TwoColourRef(angle, 13, 9, i, j, s.startColour, s.endColour);
                    const uint32_t want = bpp == 4 ? ref : To565(ref);
                    ASSERT_EQ(c.at(i, j), want) << "angle " << angle << " at " << i << "," << j;
                }
        }
    }
}

TEST(Gradient, TargetFormatsAreEncoded) {
    GradientSpec s;
    s.startColour = 0x112233;
    // With equal start and end colours the ramp is flat, so what is compared is the channel order
    // alone. The byte not used for colour must come out as 0 in the 4-byte formats.
    s.endColour = 0x112233;
    Canvas c11(2, 2, 4, 11), c12(2, 2, 4, 12), c13(2, 2, 4, 13), c0(2, 2, 2, 0), c5(2, 2, 2, 5);
    c11.render(s);
    c12.render(s);
    c13.render(s);
    c0.render(s);
    c5.render(s);
    EXPECT_EQ(c11.at(1, 1), 0x33221100u);
    EXPECT_EQ(c12.at(1, 1), 0x11223300u);
    EXPECT_EQ(c13.at(1, 1), 0x00332211u);
    // Five bits per channel with red on top: 2, 4 and 6 pack to 0x0886. Format 5 has blue on top
    // and six bits of green, which gives 0x3102.
    EXPECT_EQ(c0.at(1, 1), (0x10u >> 3) << 10 | (0x20u >> 3) << 5 | (0x30u >> 3));
    EXPECT_EQ(c5.at(1, 1), (0x30u >> 3) << 11 | (0x20u >> 2) << 5 | (0x10u >> 3));
}

TEST(Gradient, WalkerPadAndReflect) {
    // Positions are 16.16 fixed point, so 32768 is 0.5, and the channels have 16 bits. Padding
    // returns the first colour before the first stop and the last colour from the last stop on.
    GradientStop tab[2] = {{0, 0, 0, 0}, {32768, 0xFFFF, 0xFFFF, 0xFFFF}};
    GradientWalker w;
    w.stops = tab;
    w.count = 2;
    w.repeat = kRepeatPad;
    EXPECT_EQ(WalkerColour32(&w, -1), 0u);
    EXPECT_EQ(WalkerColour32(&w, -100000), 0u);
    EXPECT_EQ(WalkerColour32(&w, 32768), 0xFFFFFFu);
    EXPECT_EQ(WalkerColour32(&w, 40000), 0xFFFFFFu);
    // stepper (16384 + 2^24) / 32768 = 512; t = 16384 gives d = 128.
    EXPECT_EQ(WalkerColour32(&w, 16384), 127u * 0x010101u);
    // The walker remembers the slope of the segment it used last. The value read here therefore
    // belongs to the call just before it; a lookup in between could change it.
    EXPECT_EQ(w.stepper, 512u);
    EXPECT_EQ(WalkerColour16(&w, 40000), 0xFFFFu);

    GradientStop tab3[3] = {{0, 0xFF00, 0, 0}, {32768, 0, 0xFF00, 0}, {65536, 0, 0, 0xFF00}};
    GradientWalker r;
    r.stops = tab3;
    r.count = 3;
    r.repeat = kRepeatReflect;
    // Reflect mirrors every second period: t and 131072 - t look alike (the
    // mirrored pair rounds its weight from the other end: within 1).
    for (int32_t t : {0, 1000, 20000, 32768, 50000, 65535}) {
        const uint32_t a = WalkerColour32(&r, t), b = WalkerColour32(&r, 131072 - t);
        for (int sh : {16, 8, 0}) EXPECT_NEAR(double(Channel(a, sh)), double(Channel(b, sh)), 1.0) << t;
    }
    // Adds four whole periods of 65536. Under reflection the pattern repeats after two periods, so
    // an even number leads back to the same colour.
    EXPECT_EQ(WalkerColour32(&r, 65536 + 65536 * 4), WalkerColour32(&r, 65536));
    EXPECT_EQ(WalkerColour32(&r, 32768), 0x00FF00u);
}

TEST(Gradient, LinearStopsPadBeyondTheLastStop) {
    Canvas c(3, 10);
    GradientSpec s;
    s.stopCount = 2;
    s.stops[0] = {0x000000, 0.0};
    s.stops[1] = {0xFFFFFF, 0.5};
    c.render(s);
    // Angle 0: the axis runs from (0, 0) to (0, 9); t = 65536 (j + 0.5) / 9.
    for (int j = 0; j < 10; ++j) {
        // The pixel is measured at its centre, half a step into the row. Row 3 gives 25486, below
        // the last stop; row 4 gives exactly 32768 and already has the padded colour.
        const int32_t t = int32_t(65536.0 * (j + 0.5) * 9.0 / 81.0);
        uint32_t want;
        if (t >= 32768) {
            want = 0xFFFFFF;
        } else {
            // The weight runs from 0 to 255: row 3 gives 512 * 25486 >> 16 = 199, and the white
            // channel becomes 255 * 199 >> 8 = 198.
            const uint32_t d = uint32_t((512LL * t) >> 16), v = (255 * d) >> 8;
            want = v * 0x010101u;
        }
        EXPECT_EQ(c.at(1, j), want) << j;
    }
}

TEST(Gradient, RadialRadiusBorderAndCentre) {
    Canvas c(100, 100);
    GradientSpec s;
    s.type = GradientSpec::RADIAL;
    s.startColour = 0x000000;
    s.endColour = 0xFFFFFF;
    c.render(s);
    // The default radius is half the diagonal, sqrt(100 * 100 + 100 * 100) / 2, truncated to 16.16
    // fixed point as the renderer is expected to do.
    const double r = double(int32_t(std::sqrt(20000.0) * 0.5 * 65536.0)) / 65536.0;
    EXPECT_NEAR(r, 70.71, 0.01);
    // Pixel centre (85.5, 50.5) lies 35.5 from the centre (50, 50).
    const int32_t t = int32_t(65536.0 * 35.5 / r);
    EXPECT_NEAR(t / 65536.0, 0.502, 0.001);
    // The stops lie a full 65536 apart, so the slope is 256. With t near 32902 the weight is 128
    // and the channel 255 * 128 >> 8 = 127.
    const uint32_t stepper = (32768 + (1u << 24)) / 65536;
    const uint32_t d = (stepper * uint32_t(t)) >> 16, v = (255 * d) >> 8;
    EXPECT_EQ(c.at(85, 50), v * 0x010101u);
    EXPECT_LE(Channel(c.at(50, 50), 16), 2u);        // start colour at the centre
    // The centre of pixel (0, 0) is about 70.0 away against a radius of 70.71, so the ramp is at
    // 0.99 there and not quite finished.
    EXPECT_GE(Channel(c.at(0, 0), 16), 250u);        // end colour towards the rim

    // Border 1.0 is taken as 0.99: the radius never becomes zero.
    Canvas b1(40, 30), b99(40, 30);
    s.border = 1.0;
    b1.render(s);
    s.border = 0.99;
    b99.render(s);
    EXPECT_EQ(b1.data, b99.data);
    // The radius before the border is 25, and 1 percent of it is 0.25. This pixel lies about 5.5
    // from the centre, far into the padded zone.
    EXPECT_EQ(b1.at(25, 15), 0xFFFFFFu);  // beyond 0.01 R: the last colour
}

TEST(Gradient, RadialOffCentreUsesTheFartherEdge) {
    Canvas c(50, 50);
    GradientSpec s;
    s.type = GradientSpec::RADIAL;
    s.startColour = 0xFF0000;
    s.endColour = 0x0000FF;
    s.centreX = 0.0;
    s.centreY = 0.0;
    c.render(s);
    // R = sqrt(50^2 + 50^2) * 1.0: the far corner is just inside the ramp.
    EXPECT_GE(Channel(c.at(0, 0), 16), 250u);
    // The last pixel centre is at (49.5, 49.5), about 70.0 from the corner against a radius of
    // 70.71. Blue is thus high but below 255; a radius taken from half the size would have padded
    // it.
    EXPECT_GE(Channel(c.at(49, 49), 0), 240u);
    EXPECT_LT(Channel(c.at(49, 49), 0), 255u);
}

TEST(Gradient, ConicalIsSeamlessAroundTheDirection) {
    Canvas c(64, 64);
    GradientSpec s;
    s.type = GradientSpec::CONICAL;
    s.startColour = 0x0000FF;
    s.endColour = 0xFF0000;
    c.render(s);
    // Angle 0 points right: the end colour on both sides of it, the start
    // colour (balance 0.5) opposite.
    for (int j : {31, 32}) {
        EXPECT_GE(Channel(c.at(63, j), 16), 250u) << j;
        EXPECT_GE(Channel(c.at(0, j), 0), 250u) << j;
    }
    // The pixel centres 28.5 and 35.5 are both 3.5 away from the axis, so the two colours should
    // mirror each other up to rounding.
    const uint32_t above = c.at(60, 28), below = c.at(60, 35);
    EXPECT_NEAR(double(Channel(above, 16)), double(Channel(below, 16)), 3.0);
    EXPECT_NEAR(double(Channel(above, 0)), double(Channel(below, 0)), 3.0);

    // A quarter turn moves the end colour away from the right side.
    s.angle = 90;
    c.render(s);
    EXPECT_LT(Channel(c.at(63, 32), 16), 200u);
}

TEST(Gradient, TwoByteTargetsMatchFourByteTargets) {
    std::vector<GradientSpec> specs(4);
    specs[0].angle = 37;
    specs[0].startColour = 0x123456;
    specs[0].endColour = 0xFEDCBA;
    specs[1].type = GradientSpec::RADIAL;
    specs[1].stopCount = 3;
    specs[1].stops[0] = {0xFF0000, 0.0};
    specs[1].stops[1] = {0x00FF00, 0.3};
    specs[1].stops[2] = {0x0000FF, 1.0};
    specs[2].type = GradientSpec::CONICAL;
    specs[2].angle = -45;
    specs[2].startColour = 0x00FF80;
    specs[2].endColour = 0x8000FF;
    specs[3].angle = 200;
    specs[3].stopCount = 2;
    // The stops leave a gap before 0.2 and after 0.9, so this spec also takes the padded colours
    // at both ends into the comparison.
    specs[3].stops[0] = {0x808080, 0.2};
    specs[3].stops[1] = {0x10F010, 0.9};
    for (const GradientSpec& s : specs) {
        Canvas c4(23, 17), c2(23, 17, 2, 4);
        c4.render(s);
        c2.render(s);
        for (int j = 0; j < 17; ++j)
            for (int i = 0; i < 23; ++i) ASSERT_EQ(c2.at(i, j), To565(c4.at(i, j))) << s.type << " " << i << "," << j;
    }
}

TEST(Gradient, DrawsOnlyItsRectangle) {
    Canvas c(10, 10);
    GradientSpec s;
    s.type = GradientSpec::RADIAL;
    GradientTarget t;
    t.pixels = c.data.data();
    t.bytesPerPixel = 4;
    t.format = 10;
    t.x = 2;
    t.y = 3;
    t.w = 4;
    t.h = 5;
    // The rectangle is 4 pixels wide, but the rows of the canvas are 10 apart. The modulo must
    // describe the whole canvas, or the rows below would shift.
    t.modulo = 10;
    t.spec = &s;
    RenderGradient(&t);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            // A drawn pixel can't be mistaken for an untouched one: in format 10 its top byte is
            // written as 0, while the fill has 0xAB there.
            EXPECT_EQ(c.at(x, y) == 0xABABABABu, !inside) << x << "," << y;
        }
    t.bytesPerPixel = 3;  // no 3-byte kernel: nothing drawn
    std::vector<uint8_t> before = c.data;
    t.w = 10;
    RenderGradient(&t);
    EXPECT_EQ(before, c.data);
}

}  // namespace
}  // namespace tb::gfx
