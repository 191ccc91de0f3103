// 1920x1080 ARGB: bilinear scaling to 1280x720 and rotation against pixman,
// YUV 4:2:0 to ARGB against libswscale, gradients against a plain fill.
#include <benchmark/benchmark.h>
#include <pixman.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gfx/raster/geometry.h"
#include "gfx/raster/gradient.h"
#include "gfx/raster/scale.h"
#include "gfx/raster/yuv.h"

namespace {

using namespace tb::gfx;

// Times this library's scaler, affine resampler, YUV converter and gradient renderer, each beside
// a library or a plain fill doing comparable work. Each benchmark does its setup before the timed
// loop, repeats a single call inside it, then reports throughput through Pixels in destination
// pixels. The scaling and rotation pairs read one shared picture from Source, and the YUV pair
// fills equal planes from a fixed seed, so both sides of a pair see the same input. Row steps go
// to the library's own blocks in pixels but to pixman and swscale in bytes, hence the factor of 4
// on one side only.
constexpr int kW = 1920, kH = 1080, kDW = 1280, kDH = 720;
constexpr double kAngle = 30.0;

// Built once on first use and then shared, so callers must treat it as read-only. Callers fetch it
// before their timed loop, which keeps the cost of filling it out of the results.
const std::vector<uint32_t>& Source() {
    static std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t(kW) * kH);
        // A fixed seed gives the same blue noise on every run. Red and green are ramps: at x = 960
        // red is 960 * 255 / 1920 = 127, and the last column reaches 254. The top byte stays 0.
        srand(1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                v[size_t(y) * kW + x] = uint32_t((x * 255 / kW) << 16 | (y * 255 / kH) << 8 | (rand() & 0xFF));
        return v;
    }();
    return px;
}

// The rate counts destination pixels, so the two scaling directions differ per iteration: 921,600
// for arg 0 and 2,073,600 for arg 1.
void Pixels(benchmark::State& st, int64_t pixels) { st.SetItemsProcessed(int64_t(st.iterations()) * pixels); }

// ---- bilinear scale ----
//
// Arg 0 scales the 1920 x 1080 picture down to 1280 x 720; arg 1 scales its
// top-left 1280 x 720 up to 1920 x 1080. Both sides read rows of the same
// stride and sample the same pixel centres' neighbours bilinearly.

struct ScaleCase {
    int sw, sh, dw, dh;
};
// Both directions have the same ratio on each axis: 1.5 source pixels per destination pixel for
// arg 0, and 2/3 for arg 1.
ScaleCase CaseOf(int64_t arg) { return arg ? ScaleCase{kDW, kDH, kW, kH} : ScaleCase{kW, kH, kDW, kDH}; }

void BM_ScaleBilinear_Ours(benchmark::State& st) {
    const ScaleCase c = CaseOf(st.range(0));
    const auto& src = Source();
    std::vector<uint32_t> dst(size_t(c.dw) * c.dh);
    ScaleTables t;
    // The tables are requested for the destination size only and are filled before timing, so the
    // loop measures resampling and not table setup. On failure the function returns before the
    // loop.
    if (EnsureScaleTables(c.dw, c.dh, &t) != tb::ERR_NONE) {
        st.SkipWithError("no memory for the scale tables");
        return;
    }
    ScaleBlock b;
    b.srcPixels = reinterpret_cast<const uint8_t*>(src.data());
    b.destPixels = reinterpret_cast<uint8_t*>(dst.data());
    b.srcWidth = c.sw;
    b.srcHeight = c.sh;
    b.destWidth = c.dw;
    b.destHeight = c.dh;
    // The row step stays kW even when srcWidth is 1280. That is what makes arg 1 read the top-left
    // part of the wide picture instead of treating it as tightly packed rows.
    b.srcModulo = kW;
    b.destModulo = c.dw;
    b.smooth = 1;
    b.xFractions = t.xFractions;
    b.xSteps = t.xSteps;
    b.yFractions = t.yFractions;
    b.ySteps = t.ySteps;
    for (auto _ : st) {
        ScaleBitmap(&b);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(c.dw) * c.dh);
    // The block borrows the table pointers, so the set may be freed only after the last
    // ScaleBitmap call.
    FreeScaleTableSet(&t);
}

pixman_image_t* SourceImage(int w = kW, int h = kH) {
    // The image wraps the shared pixels without copying them, and the const_cast is there only
    // because pixman takes a non-const pointer. Use the result purely as a source, since drawing
    // into it would change the input of the other benchmarks. The stride is always that of the
    // full picture, so a smaller w and h select its top-left corner.
    return pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, const_cast<uint32_t*>(Source().data()), kW * 4);
}

void BM_ScaleBilinear_Pixman(benchmark::State& st) {
    const ScaleCase c = CaseOf(st.range(0));
    std::vector<uint32_t> dst(size_t(c.dw) * c.dh);
    pixman_image_t* s = SourceImage(c.sw, c.sh);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, c.dw, c.dh, dst.data(), c.dw * 4);
    pixman_transform_t tr;
    // pixman's transform leads from destination to source, so the factor is source size over
    // destination size. It is stored in 16.16 fixed point: 1.5 is exact, while 1280 / 1920 becomes
    // 43690 / 65536, slightly under 2/3.
    pixman_transform_init_scale(&tr, pixman_double_to_fixed(double(c.sw) / c.dw), pixman_double_to_fixed(double(c.sh) / c.dh));
    pixman_image_set_transform(s, &tr);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Bilinear samples at the border reach outside the picture. Padding repeats the edge pixels
    // there, where no repeat would blend in transparent black.
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, c.dw, c.dh);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(c.dw) * c.dh);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

// ---- rotation ----

struct Rotation {
    // Forward transform, as the inverse in BM_Rotate_Pixman reads it: x' = m[0] * x + m[2] * y +
    // m[4] and y' = m[1] * x + m[3] * y + m[5].
    double m[6];
    int32_t w, h;
    Rotation() {
        const double a = kAngle * M_PI / 180.0;
        const double m4[4] = {std::cos(a), -std::sin(a), std::sin(a), std::cos(a)};
        double minX, minY;
        // The rotated picture needs a larger canvas. At 30 degrees its bounding box is about 1920
        // * 0.866 + 1080 * 0.5 = 2203 wide and 1920 * 0.5 + 1080 * 0.866 = 1895 high.
        AffineOutputSize(m4, kW, kH, &w, &h, &minX, &minY);
        m[0] = m4[0];
        m[1] = m4[1];
        m[2] = m4[2];
        m[3] = m4[3];
        // Shifts the bounding box so that it starts at the origin. The top-right corner (1920, 0)
        // would otherwise land at y = -960, so m[5] comes to about 960.
        m[4] = -minX;
        m[5] = -minY;
    }
};

void BM_Rotate_Ours(benchmark::State& st) {
    const bool smooth = st.range(0) != 0;
    const Rotation r;
    const auto& src = Source();
    std::vector<uint32_t> dst(size_t(r.w) * r.h);
    // One bit per destination pixel, with rows rounded up to whole 16-bit words: a width of 2203
    // gives (2203 + 15) / 16 * 2 = 276 bytes.
    const int32_t maskBpr = (r.w + 15) / 16 * 2;
    std::vector<uint8_t> mask(size_t(maskBpr) * r.h);
    AffineBlock b;
    b.srcPixels = reinterpret_cast<const uint8_t*>(src.data());
    b.destPixels = reinterpret_cast<uint8_t*>(dst.data());
    b.destMask = mask.data();
    b.destMaskBytesPerRow = maskBpr;
    b.srcWidth = kW;
    b.srcHeight = kH;
    b.srcModulo = kW;
    b.destWidth = r.w;
    b.destHeight = r.h;
    b.destModulo = r.w;
    b.matrix = r.m;
    b.smooth = smooth;
    for (auto _ : st) {
        AffineResample(&b);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(r.w) * r.h);
}

void BM_Rotate_Pixman(benchmark::State& st) {
    const bool smooth = st.range(0) != 0;
    const Rotation r;
    std::vector<uint32_t> dst(size_t(r.w) * r.h);
    pixman_image_t* s = SourceImage();
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, r.w, r.h, dst.data(), r.w * 4);
    // pixman maps destination points to the source: the inverse transform.
    const double det = r.m[0] * r.m[3] - r.m[2] * r.m[1];
    // The 2 x 2 part is inverted by swapping the diagonal, negating the rest and dividing by det,
    // which is 1 for a pure rotation up to rounding.
    const double i00 = r.m[3] / det, i01 = -r.m[2] / det, i10 = -r.m[1] / det, i11 = r.m[0] / det;
    pixman_f_transform_t f;
    f.m[0][0] = i00;
    f.m[0][1] = i01;
    // The inverse translation is the negated shift passed through the inverse matrix, so
    // destination point (m[4], m[5]) leads back to source (0, 0). With a shift of (0, 960) this
    // entry is about 480 and f.m[1][2] about -831.
    f.m[0][2] = -(i00 * r.m[4] + i01 * r.m[5]);
    f.m[1][0] = i10;
    f.m[1][1] = i11;
    f.m[1][2] = -(i10 * r.m[4] + i11 * r.m[5]);
    f.m[2][0] = 0;
    f.m[2][1] = 0;
    f.m[2][2] = 1;
    pixman_transform_t tr;
    pixman_transform_from_pixman_f_transform(&tr, &f);
    pixman_image_set_transform(s, &tr);
    pixman_image_set_filter(s, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Destination pixels outside the rotated picture become transparent black. The destination
    // format has an alpha channel to hold that, where the other benchmark hands over a separate
    // mask.
    pixman_image_set_repeat(s, PIXMAN_REPEAT_NONE);
    for (auto _ : st) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, r.w, r.h);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(r.w) * r.h);
    pixman_image_unref(s);
    pixman_image_unref(d);
}

// ---- YUV 4:2:0 -> ARGB ----

struct Yuv {
    std::vector<uint8_t> y, u, v;
    // v takes its size from u, so u must stay declared before v. The fixed seed gives both
    // converters identical planes. Luma stays within 16 to 235 and chroma within 16 to 240, the
    // limited video range.
    Yuv() : y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(u.size()) {
        srand(2);
        for (auto& b : y) b = uint8_t(16 + rand() % 220);
        for (auto& b : u) b = uint8_t(16 + rand() % 225);
        for (auto& b : v) b = uint8_t(16 + rand() % 225);
    }
};

void BM_YUV420ToARGB_Ours(benchmark::State& st) {
    const Yuv f;
    std::vector<uint32_t> dst(size_t(kW) * kH);
    const uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int32_t pitches[3] = {kW, kW / 2, kW / 2};
    YUVFrameBlock b;
    b.planes = planes;
    b.pitches = pitches;
    b.dest = reinterpret_cast<uint8_t*>(dst.data());
    b.srcWidth = kW;
    b.srcHeight = kH;
    b.destModulo = kW;
    b.destFormat = 10;
    b.destBytesPerPixel = 4;
    for (auto _ : st) {
        YUVToRGB(&b);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(kW) * kH);
}

void BM_YUV420ToARGB_Swscale(benchmark::State& st) {
    const Yuv f;
    std::vector<uint32_t> dst(size_t(kW) * kH);
    // Source and destination sizes are equal, so only the format changes, apart from the chroma
    // upsampling. The benchmark argument is passed as the scaler flags. BGRA names the byte order
    // in memory, which on a little-endian machine is a 0xAARRGGBB word.
    SwsContext* ctx = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_BGRA, int(st.range(0)), nullptr,
                                     nullptr, nullptr);
    const uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int pitches[3] = {kW, kW / 2, kW / 2};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(dst.data())};
    const int outPitch[1] = {kW * 4};
    for (auto _ : st) {
        sws_scale(ctx, planes, pitches, 0, kH, out, outPitch);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(kW) * kH);
    sws_freeContext(ctx);
}

// ---- gradients ----

void RunGradient(benchmark::State& st, const GradientSpec& spec) {
    std::vector<uint32_t> dst(size_t(kW) * kH);
    GradientTarget t;
    t.pixels = reinterpret_cast<uint8_t*>(dst.data());
    t.bytesPerPixel = 4;
    t.format = 10;
    t.w = kW;
    t.h = kH;
    t.modulo = kW;
    // The target keeps a pointer to the caller's spec, which must stay alive until the loop ends.
    t.spec = &spec;
    for (auto _ : st) {
        RenderGradient(&t);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(kW) * kH);
}

void BM_GradientLinear(benchmark::State& st) {
    GradientSpec s;
    // The type is left at the spec's default here; only the angle varies with the benchmark
    // argument.
    s.angle = int32_t(st.range(0));
    s.startColour = 0x204080;
    s.endColour = 0xF0C010;
    RunGradient(st, s);
}

void BM_GradientRadial(benchmark::State& st) {
    GradientSpec s;
    s.type = GradientSpec::RADIAL;
    s.startColour = 0x204080;
    s.endColour = 0xF0C010;
    RunGradient(st, s);
}

void BM_PlainFill(benchmark::State& st) {
    std::vector<uint32_t> dst(size_t(kW) * kH);
    for (auto _ : st) {
        for (int y = 0; y < kH; ++y) std::fill_n(dst.data() + size_t(y) * kW, kW, 0x204080u);
        benchmark::DoNotOptimize(dst.data());
    }
    Pixels(st, int64_t(kW) * kH);
}

}  // namespace

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// for interleaved rounds; the min is reported beside the median.
double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_ScaleBilinear_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_ScaleBilinear_Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", MinOf);
BENCHMARK(BM_Rotate_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate_Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YUV420ToARGB_Ours)->Unit(benchmark::kMillisecond);
// The two flag sets bracket swscale's work: nearest chroma samples, then bilinear ones with
// accurate rounding.
BENCHMARK(BM_YUV420ToARGB_Swscale)->Arg(SWS_POINT)->Arg(SWS_BILINEAR | SWS_ACCURATE_RND)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientLinear)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GradientRadial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond);
