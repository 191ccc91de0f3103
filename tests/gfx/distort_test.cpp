/*
 * Runs picture distortions in their two steps. SetupDistortion turns a method and its list of
 * numbers into coefficients and the size and offset of the output; the caller then allocates that
 * output and attaches an alpha plane or mask, and DistortImage fills them by sampling the source.
 * A job only borrows its numbers and pixels, so both must stay alive until the second step is
 * done. Many sources store each pixel's own coordinates as its colour, so a result shows where it
 * was sampled.
 */
#include "gfx/distort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/error_codes.h"

using namespace tb::gfx;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Picture {
    int32_t w, h;
    std::vector<uint32_t> px;
    Picture(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_) {}
    // The view points into px and goes stale when the picture is replaced. Its last field is the
    // row length in pixels, not bytes.
    DistortView View() { return DistortView{w, h, reinterpret_cast<uint8_t*>(px.data()), static_cast<uint32_t>(w)}; }
};

DistortJob Job(int32_t method, const std::vector<double>& numbers, Picture& src) {
    DistortJob j;
    j.method = method;
    j.count = static_cast<int32_t>(numbers.size());
    j.numbers = numbers.data();
    j.source = src.View();
    return j;
}

// Runs the set-up and the resampling into a fresh output with an alpha plane.
struct Output {
    Picture pic{1, 1};
    std::vector<uint8_t> alpha;
    int error = 0;
    DistortJob job;
    // Both steps run in here because job.numbers points into the caller's list, and a list written
    // in braces at the call is gone once the constructor's statement ends. Afterwards job is good
    // for reading results such as outX, not for another run.
    Output(int32_t method, const std::vector<double>& numbers, Picture& src, int smooth) {
        job = Job(method, numbers, src);
        SetupDistortion(&job);
        error = job.error;
        // After a refused set-up there is no usable size, so pic stays 1 x 1 and alpha stays
        // empty.
        if (error) return;
        pic = Picture(job.outWidth, job.outHeight);
        // A recognisable fill exposes pixels that the resampling leaves unwritten, and proves that
        // a 0 found later was really stored.
        for (uint32_t& v : pic.px) v = 0xDEADBEEF;
        alpha.assign(pic.px.size(), 0);
        job.output = pic.View();
        job.outputAlpha = alpha.data();
        job.outputAlphaBytesPerRow = static_cast<uint32_t>(pic.w);
        job.smooth = smooth;
        DistortImage(&job);
        error = job.error;
    }
    uint32_t at(int x, int y) const { return pic.px[static_cast<size_t>(y) * pic.w + x]; }
    uint8_t alphaAt(int x, int y) const { return alpha[static_cast<size_t>(y) * pic.w + x]; }
};

// Column goes into the low byte and row into the next one, so each may run to 255 before it spills
// into its neighbour.
Picture Coordinates(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p.px[static_cast<size_t>(y) * w + x] = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
    return p;
}

}  // namespace

TEST(DistortSetup, PerspectiveIdentity) {
    Picture src(8, 6);
    // Each group of four is a source x and y followed by the destination x and y. The output gets
    // a margin of one pixel on every side, so 8 x 6 grows to 10 x 8 starting at (-1, -1).
    const std::vector<double> n = {0, 0, 0, 0, 8, 0, 8, 0, 0, 6, 0, 6, 8, 6, 8, 6};
    DistortJob j = Job(kDistortPerspective, n, src);
    SetupDistortion(&j);
    ASSERT_EQ(j.error, 0);
    ASSERT_EQ(j.coefficients.size(), 9u);
    const double expect[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(j.coefficients[static_cast<size_t>(i)], expect[i], 1e-9) << i;
    EXPECT_EQ(j.outX, -1);
    EXPECT_EQ(j.outY, -1);
    EXPECT_EQ(j.outWidth, 10);
    EXPECT_EQ(j.outHeight, 8);
}

TEST(DistortSetup, RefusedAndDegenerateArguments) {
    Picture src(8, 6);
    // Perspective needs four full point pairs. Polar takes the outer radius first, so {5, 6} has
    // its inner edge outside the outer one. Barrel refuses 3, 5, 7 and 9 numbers, and 7 is not a
    // known method. Each refusal must also leave the coefficients empty.
    struct Case {
        int32_t method;
        std::vector<double> numbers;
    } refused[] = {
        {kDistortPerspective, {0, 0, 0, 0, 8, 0, 8, 0, 0, 6, 0, 6}},                  // three points
        {kDistortPerspective, {0, 0, 5, 5, 8, 0, 5, 5, 0, 6, 5, 5, 8, 6, 5, 5}},      // all onto one point
        {kDistortPerspective, {0, 0, 0, 0, 8, 0, 1e7, 0, 0, 6, 0, 6, 8, 6, 1e7, 6}},  // output far too large
        {kDistortArc, {0}},
        {kDistortArc, {90, 0, 0}},
        {kDistortArc, {90, 0, 10, 10}},  // no radial extent
        {kDistortPolar, {1, 2, 3}},
        {kDistortPolar, {1, 2, 3, 4, 5, 6, 7}},
        {kDistortPolar, {5, 6}},  // inner radius beyond the outer one
        {kDistortBarrel, {1, 2, 3}},
        {kDistortBarrel, {1, 2, 3, 4, 5}},
        {kDistortBarrel, {1, 2, 3, 4, 5, 6, 7}},
        {kDistortBarrel, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {7, {}},
    };
    for (const Case& c : refused) {
        DistortJob j = Job(c.method, c.numbers, src);  // c.numbers outlives j
        SetupDistortion(&j);
        EXPECT_EQ(j.error, tb::ERR_WRONGUSAGE) << c.method << " with " << c.numbers.size();
        EXPECT_TRUE(j.coefficients.empty());
    }
    Picture one(1, 1);
    const std::vector<double> noNumbers;
    DistortJob arc = Job(kDistortArc, noNumbers, one);  // a one-row picture has no radial extent either
    SetupDistortion(&arc);
    EXPECT_EQ(arc.error, tb::ERR_WRONGUSAGE);
}

TEST(DistortSetup, ArcAndPolarCoefficients) {
    Picture src(40, 10);
    const std::vector<double> none = {90};
    const std::vector<double> turned = {90, 360};
    DistortJob a = Job(kDistortArc, none, src), b = Job(kDistortArc, turned, src);
    SetupDistortion(&a);
    SetupDistortion(&b);
    ASSERT_EQ(a.error, 0);
    ASSERT_EQ(b.error, 0);
    EXPECT_NEAR(a.coefficients[0], b.coefficients[0], 1e-12);
    EXPECT_NEAR(a.coefficients[0], -kPi / 2, 1e-12);
    // 40 columns spread over a quarter turn make 160 over a full one.
    EXPECT_NEAR(a.coefficients[1], 2 * kPi * 40 / (kPi / 2), 1e-9);  // columns per full turn
    EXPECT_NEAR(a.coefficients[4], 19.5, 1e-12);

    const std::vector<double> nearest = {0};
    DistortJob p = Job(kDistortPolar, nearest, src);
    SetupDistortion(&p);
    ASSERT_EQ(p.error, 0);
    EXPECT_DOUBLE_EQ(p.coefficients[0], 5);  // centre (20, 5): the nearest edge is 5 away
    EXPECT_NEAR(p.coefficients[5] - p.coefficients[4], 2 * kPi, 1e-12);
    EXPECT_EQ(p.coefficients[2], 0);  // fewer than two numbers: centred on the origin
    // Radius 5 spans -5 to 5, and the margin of one pixel on each side makes it 12 wide from -6.
    EXPECT_EQ(p.outX, -6);
    EXPECT_EQ(p.outWidth, 12);
    const std::vector<double> farthest = {-1, 0};
    DistortJob f = Job(kDistortPolar, farthest, src);
    SetupDistortion(&f);
    ASSERT_EQ(f.error, 0);
    EXPECT_NEAR(f.coefficients[0], std::sqrt(20.0 * 20 + 5 * 5), 1e-12);
    // Equal start and end angles mean a full turn, not an empty slice.
    const std::vector<double> sameAngles = {5, 0, 20, 5, 30, 30};
    DistortJob s = Job(kDistortPolar, sameAngles, src);
    SetupDistortion(&s);
    ASSERT_EQ(s.error, 0);
    EXPECT_NEAR(s.coefficients[5] - s.coefficients[4], 2 * kPi, 1e-12);
}

TEST(DistortImage, BarrelIdentityCopiesThePicture) {
    Picture src = Coordinates(6, 4);
    Output nearest(kDistortBarrel, {0, 0, 0, 1}, src, 0);
    ASSERT_EQ(nearest.error, 0);
    ASSERT_EQ(nearest.pic.w, 6);
    EXPECT_EQ(nearest.pic.px, src.px);
    for (uint8_t a : nearest.alpha) EXPECT_EQ(a, 255);
    EXPECT_TRUE(nearest.job.coefficients.empty());

    Output smooth(kDistortBarrel, {0, 0, 0, 1}, src, 1);
    ASSERT_EQ(smooth.error, 0);
    // Smooth sampling clears the top byte and reports opacity in the alpha plane alone, whereas
    // the nearest mode above copies whole pixels, top byte included.
    for (size_t i = 0; i < src.px.size(); i++) EXPECT_EQ(smooth.pic.px[i], src.px[i] & 0xFFFFFF) << i;
    for (uint8_t a : smooth.alpha) EXPECT_EQ(a, 255);
}

// A perspective that is a plain scale by 2 and a shift: every destination
// control point samples exactly its source point.
TEST(DistortImage, ControlPointsLandExactly) {
    Picture src = Coordinates(16, 16);
    const std::vector<double> n = {0, 0, 10, 20, 16, 0, 42, 20, 0, 16, 10, 52, 16, 16, 42, 52};
    Output out(kDistortPerspective, n, src, 0);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(out.job.outX, 9);
    EXPECT_EQ(out.job.outY, 19);
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) {
            // source pixel u spans destination 10 + 2u .. 12 + 2u; the destination
            // pixel centred at 11.5 + 2u maps back to u + 0.75, inside pixel u
            const int ox = 11 + 2 * u - out.job.outX, oy = 21 + 2 * v - out.job.outY;
            ASSERT_EQ(out.at(ox, oy), src.px[static_cast<size_t>(v) * 16 + u]) << u << "," << v;
        }
    // half a pixel beyond the first centre still takes pixel 0 (truncation towards zero)
    EXPECT_EQ(out.at(0, 0), src.px[0]);

    // the corner of a polar wrap lies beyond the outer radius: cleared, alpha 0
    Picture band = Coordinates(24, 8);
    Output polar(kDistortPolar, {}, band, 0);
    ASSERT_EQ(polar.error, 0);
    EXPECT_EQ(polar.at(0, 0), 0u);
    EXPECT_EQ(polar.alphaAt(0, 0), 0);
    const int cx = polar.pic.w / 2, cy = polar.pic.h / 2;
    EXPECT_EQ(polar.alphaAt(cx, cy + 2), 255);  // below the centre: the source's middle column
    EXPECT_EQ(polar.at(cx, cy + 2) & 0xFF, 12u);
}

TEST(DistortImage, ShrinkingAveragesAndKeepsFlatColour) {
    Picture src(32, 32);
    for (uint32_t& v : src.px) v = 0x00406080;
    // shrink to half size: footprints cover about four source pixels
    const std::vector<double> n = {0, 0, 0, 0, 32, 0, 16, 0, 0, 32, 0, 16, 32, 32, 16, 16};
    Output out(kDistortPerspective, n, src, 1);
    ASSERT_EQ(out.error, 0);
    // The shrunk picture fills output pixels 1 to 16 because of the margin. The loop stays clear
    // of the rim, where footprints could reach past the source.
    for (int y = 3; y < 14; y++)
        for (int x = 3; x < 14; x++) {
            EXPECT_EQ(out.at(x, y), 0x00406080u) << x << "," << y;
            EXPECT_EQ(out.alphaAt(x, y), 255);
        }
}

TEST(DistortImage, PolarAndArcStayInsideTheOutput) {
    Picture src = Coordinates(24, 8);
    for (int32_t method : {kDistortArc, kDistortPolar})
        for (int smooth : {0, 1}) {
            Output out(method, {}, src, smooth);
            ASSERT_EQ(out.error, 0) << method;
            int opaque = 0;
            for (uint8_t a : out.alpha) opaque += a != 0;
            // This is a loose bound: it catches a result left almost wholly transparent, not a
            // wrong shape.
            EXPECT_GT(opaque, 20) << method << " " << smooth;
        }
    // output masks take a bit per written pixel
    const std::vector<double> identity = {0, 0, 0, 1};
    DistortJob j = Job(kDistortBarrel, identity, src);
    SetupDistortion(&j);
    Picture pic(j.outWidth, j.outHeight);
    // 24 pixels fill three bytes per row. The fourth byte is padding and must keep its initial 0,
    // as checked at the end.
    std::vector<uint8_t> mask(static_cast<size_t>(4 * j.outHeight), 0);
    j.output = pic.View();
    j.outputMask = mask.data();
    j.outputMaskBytesPerRow = 4;
    DistortImage(&j);
    EXPECT_EQ(mask[0], 0xFF);
    EXPECT_EQ(mask[2], 0xFF);
    EXPECT_EQ(mask[3], 0);
}
