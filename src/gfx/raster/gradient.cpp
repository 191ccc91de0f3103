// Gradient renderer and the colour-stop walker behind it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "gfx/raster/gradient.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cpu_features.h"
#include "gfx/raster/raster_pixel.h"
#include "gfx/pixel.h"

namespace tb::gfx {

using k2::SaturateInt;

namespace {

// Renders linear, radial and conical gradients into a rectangle of 2- or 4-byte pixels.
// RenderGradient picks the route: a linear gradient without stops is done in integer arithmetic,
// the others first turn each pixel into a position t, where 65536 is the end of the gradient, and
// then t into a colour. The colour comes from a stop table, by a direct formula when there are
// just two padded stops and by the walker otherwise. Rows are handled in chunks that share one
// small buffer of t values. Pixels are built as ARGB or 5-6-5 RGB and encoded to the target format
// last.
constexpr double kPi = 3.14159265358979323846;
constexpr int kChunk = 512;  // pixels per row chunk of t values

// Red and blue share one word with eight free bits above each, so both can be multiplied by a
// weight of up to 256 at once: 255 * 256 = 65280 still fits in 16 bits and blue never carries into
// red.
uint32_t EntryRB(const GradientStop& e) { return uint32_t(e.red >> 8) << 16 | uint32_t(e.blue >> 8); }
uint32_t EntryG(const GradientStop& e) { return uint32_t(e.green >> 8); }

// A row of colours for t values; `out` is ARGB32 (4-byte) or RGB16 (2-byte)
// in blend space, converted to the target format afterwards.
struct FastPair {
    bool ok = false;
    int32_t l = 0, r = 0, stepper = 0;
    uint32_t lRB = 0, lG = 0, rRB = 0, rG = 0;
};

// A two-entry pad table maps t to a colour by one clamped formula, which
// lets the row loop vectorise. It gives exactly what the walker gives.
FastPair MakeFastPair(const GradientWalker& w) {
    FastPair f;
    // Only padding with two stops fits the single clamped formula. When this returns with ok still
    // false, MapChunk asks the walker for each pixel instead.
    if (w.repeat != kRepeatPad || w.count != 2 || !w.stops) return f;
    const GradientStop& a = w.stops[0];
    const GradientStop& b = w.stops[1];
    // Equal positions would make the width below zero and the division fail, so such a table is
    // left to the walker.
    if (a.position >= b.position) return f;
    f.ok = true;
    f.l = a.position;
    f.r = b.position;
    f.lRB = EntryRB(a);
    f.lG = EntryG(a);
    f.rRB = EntryRB(b);
    f.rG = EntryG(b);
    const int64_t width = int64_t(f.r) - f.l;
    // Weight per unit of t in 16.16 fixed point, rounded to nearest, so that the full width comes
    // to about 256. Stops at 0 and 65536 give a stepper of 256, and t = 32768 then gives 256 *
    // 32768 >> 16 = 128, an even mix. With equal colours the weight has no effect and 0 will do.
    f.stepper = (f.lRB != f.rRB || f.lG != f.rG) ? int32_t((width / 2 + (int64_t(1) << 24)) / width) : 0;
    return f;
}

TB_K2_CLONES
void FastRow32(const FastPair& f, const int32_t* t, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i) {
        const int32_t tt = t[i];
        const int32_t tc = std::min(std::max(tt, f.l), f.r);
        int32_t d = int32_t(uint32_t(f.stepper) * uint32_t(tc - f.l)) >> 16;
        // The rounded stepper can fall just short at the right stop: a width of 3 gives 5592405 *
        // 3 >> 16 = 255. Forcing 256 makes t at or past the stop yield exactly the right colour.
        d = tt >= f.r ? 256 : d;
        const uint32_t ud = uint32_t(d);
        // The green sum is masked but not shifted down, because multiplying by 256 has already
        // moved it to bits 8 to 15, its place in ARGB.
        out[i] = (((f.rRB * ud + f.lRB * (256 - ud)) >> 8) & 0xFF00FF) |
                 ((f.rG * ud + f.lG * (256 - ud)) & 0xFF00);
    }
}

TB_K2_CLONES
void FastRow16(const FastPair& f, const int32_t* t, int n, uint16_t* out) {
    for (int i = 0; i < n; ++i) {
        const int32_t tt = t[i];
        const int32_t tc = std::min(std::max(tt, f.l), f.r);
        int32_t d = int32_t(uint32_t(f.stepper) * uint32_t(tc - f.l)) >> 16;
        d = tt >= f.r ? 256 : d;
        const uint32_t ud = uint32_t(d);
        const uint32_t rb = (f.rRB * ud + f.lRB * (256 - ud)) >> 8;
        const uint32_t g = (f.rG * ud + f.lG * (256 - ud)) >> 8;
        // Keeps the top 5 bits of red, 6 of green and 5 of blue. The mask on red also drops the
        // fraction bits that the red product leaves between the two channels of rb.
        out[i] = uint16_t(((rb >> 8) & 0xF800) | ((g & 0xFC) << 3) | ((rb & 0xF8) >> 3));
    }
}

TB_K2_CLONES
void EncodeRow32(uint32_t format, uint32_t* p, int n) {
    // Each case passes its format as a constant, so the choice is made once per row and not per
    // pixel. Other formats keep the ARGB value as it is.
    switch (format) {
    case 11: for (int i = 0; i < n; ++i) p[i] = EncodePixel32(11, p[i]); break;
    case 12: for (int i = 0; i < n; ++i) p[i] = EncodePixel32(12, p[i]); break;
    case 13: for (int i = 0; i < n; ++i) p[i] = EncodePixel32(13, p[i]); break;
    default: break;
    }
}

void EncodeRow16(uint32_t format, uint16_t* p, int n) {
    // For these formats the 5-6-5 value already in the row is left unchanged.
    if (format == 4 || format > 7) return;
    for (int i = 0; i < n; ++i) p[i] = uint16_t(EncodePixel16(format, p[i]));
}

// Maps one chunk of t values to pixels of the target.
void MapChunk(GradientWalker& w, const FastPair& fast, const int32_t* t, int n, uint8_t* dst,
              uint32_t bpp, uint32_t format) {
    // Colours are written straight into the target row and then encoded in place, so no second
    // buffer is needed. The encoding must come last, since it reads what the row functions wrote.
    if (bpp == 4) {
        uint32_t* out = reinterpret_cast<uint32_t*>(dst);
        if (fast.ok) {
            FastRow32(fast, t, n, out);
        } else {
            for (int i = 0; i < n; ++i) out[i] = WalkerColour32(&w, t[i]);
        }
        EncodeRow32(format, out, n);
    } else {
        uint16_t* out = reinterpret_cast<uint16_t*>(dst);
        if (fast.ok) {
            FastRow16(fast, t, n, out);
        } else {
            for (int i = 0; i < n; ++i) out[i] = uint16_t(WalkerColour16(&w, t[i]));
        }
        EncodeRow16(format, out, n);
    }
}

GradientStop MakeEntry(int32_t position, uint32_t argb) {
    // Widens 8 bits to 16 by repeating the byte, so 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
    // The shift by 8 in EntryRB and EntryG gives the same byte back.
    const auto ch = [](uint32_t c) { return uint16_t(c << 8 | c); };
    return GradientStop{position, ch((argb >> 16) & 0xFF), ch((argb >> 8) & 0xFF), ch(argb & 0xFF)};
}

uint32_t BuildTable(const GradientSpec& s, GradientStop* tab) {
    if (s.stopCount > 0) {
        // Stops beyond the limit are dropped, which keeps the writes inside the caller's table.
        // The order of the stops is taken as given; nothing here sorts them.
        const uint32_t n = std::min<uint32_t>(s.stopCount, kMaxGradientStops);
        for (uint32_t i = 0; i < n; ++i)
            tab[i] = MakeEntry(SaturateInt(s.stops[i].position * 65536.0), s.stops[i].colour);
        return n;
    }
    if (s.type == GradientSpec::CONICAL) {
        // The end colour stands at both ends, so the sweep closes without a jump where a full turn
        // meets its beginning. The start colour lies at the balance point; a balance of 0.5 puts
        // it at 32768.
        tab[0] = MakeEntry(0, s.endColour);
        tab[1] = MakeEntry(SaturateInt(s.balance * 65536.0), s.startColour);
        tab[2] = MakeEntry(65536, s.endColour);
        return 3;
    }
    tab[0] = MakeEntry(0, s.startColour);
    tab[1] = MakeEntry(65536, s.endColour);
    return 2;
}

uint8_t* RowStart(const GradientTarget& g, int j) {
    // The modulo counts pixels, not bytes, hence the one multiplication by the pixel size at the
    // end. The 64-bit casts keep large offsets from overflowing int.
    return g.pixels + ((int64_t(g.y) + j) * int64_t(g.modulo) + g.x) * int64_t(g.bytesPerPixel);
}

// ---- two-colour linear gradient (integer arithmetic) ----

struct LinearCoeffs {
    // The position of pixel (i, j) is t = (n0 + j * rowStep + i * step) / d, on a scale where 0 is
    // the start colour and the height h is the end colour.
    int64_t d, step, rowStep, n0;
};

// Gives the integer line equation for an angle in degrees. For w = 100 and h = 50, angle 0 yields
// d = rowStep = 12750 and step = n0 = 0, so t = j and the colour runs downwards. Angle 90 yields d
// = 25500, step = 12750 and rowStep = 0, so t = i / 2 and it runs to the right.
LinearCoeffs TwoColourCoeffs(int32_t angle, int64_t w, int64_t h) {
    const double a = double(angle) * kPi / 180.0;
    // Truncation turns the tiny sine or cosine left by rounding at multiples of 90 degrees into an
    // exact 0. The caller relies on that to recognise gradients along one axis.
    const int64_t ks = int64_t(255.0 * std::sin(a));
    const int64_t kc = int64_t(-255.0 * std::cos(a));
    int64_t ang = angle;
    // Brings a negative angle into range, as % keeps the sign: -90 becomes 270, and -360 becomes
    // 360, which the next line reduces to 0.
    if (ang < 0) ang = 360 - ((-ang) % 360);
    ang %= 360;
    const bool q1 = ang <= 90 || (ang >= 181 && ang <= 270);
    const bool q2 = ang >= 91 && ang <= 270;
    const int64_t hs = q1 ? h : -h;
    const int64_t z = q1 ? 0 : h;
    const int64_t sg = q2 ? -1 : 1;
    LinearCoeffs c;
    c.d = ks * w - hs * kc;
    c.step = sg * hs * ks;
    c.rowStep = -(sg * hs * kc);
    c.n0 = (q2 ? h - z : z) * w * ks - (q2 ? h : 0) * hs * kc;
    return c;
}

template <typename T>
T TwoColourPixel(int64_t t, int64_t h, const int64_t s[3], const int64_t e[3], bool four) {
    // The division truncates towards zero, so rising and falling channels round differently:
    // halfway (t = 25, h = 50), 0 to 255 gives 127 and 255 to 0 gives 128. The terms are signed
    // 64-bit because the colour difference may be negative.
    const int64_t r = s[0] + (t * (e[0] - s[0])) / h;
    const int64_t g = s[1] + (t * (e[1] - s[1])) / h;
    const int64_t b = s[2] + (t * (e[2] - s[2])) / h;
    if (four) return T(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b));
    return T(((g & 0xFC) << 3) | ((r & 0xF8) << 8) | ((b & 0xF8) >> 3));
}

TB_K2_CLONES
void TwoColourRowLut32(double base, double step, double d, int32_t tmin, int32_t tmax,
                       const uint32_t* __restrict lut, uint32_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        // Each position is computed from the row's base and not by repeated adding, so no error
        // builds up along the row. The clamp keeps the index inside the table that the caller
        // filled for tmin to tmax.
        int32_t t = int32_t((base + double(i) * step) / d);
        t = std::min(std::max(t, tmin), tmax);
        out[i] = lut[t - tmin];
    }
}

TB_K2_CLONES
void TwoColourRowLut16(double base, double step, double d, int32_t tmin, int32_t tmax,
                       const uint16_t* __restrict lut, uint16_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        int32_t t = int32_t((base + double(i) * step) / d);
        t = std::min(std::max(t, tmin), tmax);
        out[i] = lut[t - tmin];
    }
}

void RenderLinearTwoColour(const GradientTarget& g) {
    const GradientSpec& s = *g.spec;
    const int64_t w = g.w, h = g.h;
    const LinearCoeffs c = TwoColourCoeffs(s.angle, w, h);
    const int64_t sc[3] = {(s.startColour >> 16) & 0xFF, (s.startColour >> 8) & 0xFF, s.startColour & 0xFF};
    const int64_t ec[3] = {(s.endColour >> 16) & 0xFF, (s.endColour >> 8) & 0xFF, s.endColour & 0xFF};
    const bool four = g.bytesPerPixel == 4;
    const auto tAt = [&](int64_t i, int64_t j) -> int64_t {
        // A zero divisor gives t = 0 everywhere. The two faster routes below both require a
        // non-zero d, so such a picture is filled with the start colour by the last loop.
        return c.d == 0 ? 0 : (c.n0 + j * c.rowStep + i * c.step) / c.d;
    };
    // t is linear in (i, j) before the truncating division, so its extremes
    // over the rectangle lie at the corners.
    int64_t tmin = INT64_MAX, tmax = INT64_MIN;
    for (int64_t j : {int64_t(0), h - 1})
        for (int64_t i : {int64_t(0), w - 1}) {
            tmin = std::min(tmin, tAt(i, j));
            tmax = std::max(tmax, tAt(i, j));
        }
    // Bounds the tables on the stack. As |d| is at most 255 * (w + h), a picture whose width and
    // height add up to 4112 or less always meets the 2^20 limit below.
    constexpr int64_t kLutMax = 8192;
    // Doubles divide exactly here: the quotient of two integers below 2^53
    // rounds to the right side of every integer while |D| < 2^20.
    const bool lutPath = c.d != 0 && tmax - tmin < kLutMax && std::llabs(c.d) < (int64_t(1) << 20) &&
                         std::llabs(c.n0) + h * std::llabs(c.rowStep) + w * std::llabs(c.step) < (int64_t(1) << 52);
    // Gradients along one axis: rows of one colour (vertical) or one row
    // repeated (horizontal).
    if (c.d != 0 && (c.step == 0 || c.rowStep == 0)) {
        const size_t rowBytes = size_t(w) * g.bytesPerPixel;
        for (int64_t j = 0; j < h; ++j) {
            uint8_t* row = RowStart(g, int(j));
            // With no change from row to row, the first row is copied already encoded. It must
            // therefore be complete before any other row is made, which the j > 0 test ensures.
            if (c.rowStep == 0 && j > 0) {
                std::memcpy(row, RowStart(g, 0), rowBytes);
                continue;
            }
            for (int64_t i = 0; i < w; ++i) {
                const int64_t t = tAt(i, j);
                if (four) {
                    const uint32_t v = EncodePixel32(g.format, TwoColourPixel<uint32_t>(t, h, sc, ec, true));
                    if (c.step == 0) {
                        // With no change along the row, the first pixel settles the colour; the
                        // fill covers the row and the break ends the pixel loop.
                        std::fill_n(reinterpret_cast<uint32_t*>(row), w, v);
                        break;
                    }
                    reinterpret_cast<uint32_t*>(row)[i] = v;
                } else {
                    const uint16_t v = uint16_t(EncodePixel16(g.format, TwoColourPixel<uint16_t>(t, h, sc, ec, false)));
                    if (c.step == 0) {
                        std::fill_n(reinterpret_cast<uint16_t*>(row), w, v);
                        break;
                    }
                    reinterpret_cast<uint16_t*>(row)[i] = v;
                }
            }
        }
        return;
    }
    if (lutPath) {
        const int32_t lo = int32_t(tmin), hi = int32_t(tmax);
        const int count = int(hi - lo + 1);
        // Every t that can occur is coloured and encoded once, entry k standing for t = lo + k.
        // The pixel loops then need only a division and a lookup.
        if (four) {
            uint32_t lut[kLutMax];
            for (int k = 0; k < count; ++k) lut[k] = EncodePixel32(g.format, TwoColourPixel<uint32_t>(lo + k, h, sc, ec, true));
            for (int64_t j = 0; j < h; ++j)
                TwoColourRowLut32(double(c.n0 + j * c.rowStep), double(c.step), double(c.d), lo, hi, lut,
                                  reinterpret_cast<uint32_t*>(RowStart(g, int(j))), int(w));
        } else {
            uint16_t lut[kLutMax];
            for (int k = 0; k < count; ++k)
                lut[k] = uint16_t(EncodePixel16(g.format, TwoColourPixel<uint16_t>(lo + k, h, sc, ec, false)));
            for (int64_t j = 0; j < h; ++j)
                TwoColourRowLut16(double(c.n0 + j * c.rowStep), double(c.step), double(c.d), lo, hi, lut,
                                  reinterpret_cast<uint16_t*>(RowStart(g, int(j))), int(w));
        }
        return;
    }
    // Reached when d is zero or the table route's limits are exceeded; each pixel is divided and
    // encoded on its own in 64-bit integers.
    for (int64_t j = 0; j < h; ++j) {
        uint8_t* row = RowStart(g, int(j));
        for (int64_t i = 0; i < w; ++i) {
            const int64_t t = tAt(i, j);
            if (four)
                reinterpret_cast<uint32_t*>(row)[i] = EncodePixel32(g.format, TwoColourPixel<uint32_t>(t, h, sc, ec, true));
            else
                reinterpret_cast<uint16_t*>(row)[i] =
                    uint16_t(EncodePixel16(g.format, TwoColourPixel<uint16_t>(t, h, sc, ec, false)));
        }
    }
}

// ---- t rows of the table-driven kinds ----

TB_K2_CLONES
void LinearTRow(double start, double inc, int32_t* t, int n) {
    for (int i = 0; i < n; ++i) {
        double v = start + double(i) * inc;
        // Converting a double outside the int range is undefined, so v is limited first. Both
        // limits are exact as doubles.
        v = std::min(std::max(v, -2147483648.0), 2147483647.0);
        t[i] = int32_t(v);
    }
}

// The square root is taken with vector intrinsics: with errno-setting sqrt
// the compiler keeps a branch per pixel and does not vectorise the loop.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TB_K2_HAVE_AVX2_RADIAL 1
// May run only after HasAvx2 has confirmed the processor support, as the attribute allows AVX2
// instructions whatever the rest of the file is built for.
__attribute__((target("avx2"))) void RadialTRowAvx2(double px0, double dy2, double scale, int32_t* t, int n) {
    int i = 0;
    const __m256d vdy2 = _mm256_set1_pd(dy2), vscale = _mm256_set1_pd(scale), vmax = _mm256_set1_pd(2147483647.0);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d dx = _mm256_setr_pd(px0, px0 + 1.0, px0 + 2.0, px0 + 3.0);
    for (; i + 4 <= n; i += 4) {
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), vdy2);
        // Only the upper limit is needed, as a root times a scale of zero or more cannot be
        // negative. The conversion truncates like the int32_t cast in the tail loop, so both parts
        // of a row agree.
        const __m256d v = _mm256_min_pd(_mm256_mul_pd(_mm256_sqrt_pd(d2), vscale), vmax);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm256_cvttpd_epi32(v));
        dx = _mm256_add_pd(dx, four);
    }
    for (; i < n; ++i) {
        const double dx1 = px0 + double(i);
        t[i] = int32_t(std::min(std::sqrt(dx1 * dx1 + dy2) * scale, 2147483647.0));
    }
}
#endif

void RadialTRow(double px0, double dy2, double scale, int32_t* t, int n) {
#if defined(TB_K2_HAVE_AVX2_RADIAL)
    if (common::HasAvx2()) {
        RadialTRowAvx2(px0, dy2, scale, t, n);
        return;
    }
#endif
    int i = 0;
#if defined(__SSE2__)
    const __m128d vdy2 = _mm_set1_pd(dy2), vscale = _mm_set1_pd(scale), vmax = _mm_set1_pd(2147483647.0);
    const __m128d two = _mm_set1_pd(2.0);
    __m128d dx = _mm_setr_pd(px0, px0 + 1.0);
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_min_pd(_mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), vdy2)), vscale), vmax);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(t + i), _mm_cvttpd_epi32(v));
        dx = _mm_add_pd(dx, two);
    }
#endif
    // Finishes the pixels left over from the pairs above, or does the whole row where SSE2 is not
    // available.
    for (; i < n; ++i) {
        const double dx1 = px0 + double(i);
        t[i] = int32_t(std::min(std::sqrt(dx1 * dx1 + dy2) * scale, 2147483647.0));
    }
}

void ConicalTRow(double px0, double py, double alpha, int32_t* t, int n) {
    constexpr double kTwoPi = 2.0 * kPi;
    for (int i = 0; i < n; ++i) {
        // atan2 can return as little as minus pi and fmod keeps the sign of its argument, so a
        // full turn is added first. With alpha from 0 up to a full turn, the result stays from 0
        // up to a full turn.
        const double a = std::fmod(alpha + std::atan2(py, px0 + double(i)) + kTwoPi, kTwoPi);
        // The position falls as the angle grows: with alpha 0, a pixel straight below the centre
        // is a quarter turn on and gets t = 0.75 * 65536 = 49152.
        t[i] = SaturateInt((1.0 - a / kTwoPi) * 65536.0);
    }
}

}  // namespace

// Draws the gradient described by the target's spec. A null pointer, a pixel size other than 2 or
// 4, an empty rectangle or an unknown type makes it return without drawing and without any report.
void RenderGradient(const GradientTarget* target) {
    if (!target || !target->spec || !target->pixels) return;
    const GradientTarget& g = *target;
    const GradientSpec& s = *g.spec;
    if ((g.bytesPerPixel != 2 && g.bytesPerPixel != 4) || g.w <= 0 || g.h <= 0) return;
    if (s.type != GradientSpec::LINEAR && s.type != GradientSpec::RADIAL && s.type != GradientSpec::CONICAL) return;

    if (s.type == GradientSpec::LINEAR && s.stopCount == 0) {
        RenderLinearTwoColour(g);
        return;
    }

    GradientStop table[kMaxGradientStops + 1];
    GradientWalker walker;
    // The walker points into the local table, so it must not outlive this call. It is marked stale
    // before the first lookup because no stop interval has been chosen yet.
    walker.stops = table;
    walker.count = BuildTable(s, table);
    walker.repeat = s.type == GradientSpec::CONICAL ? kRepeatReflect : kRepeatPad;
    walker.stale = 1;
    const FastPair fast = MakeFastPair(walker);

    const int w = g.w, h = g.h;
    int32_t t[kChunk];

    if (s.type == GradientSpec::LINEAR) {
        // The gradient line starts as the left edge from top to bottom and is turned about the
        // centre of the picture, so that angle 0 runs downwards.
        int64_t p1x = 0, p1y = 0, p2x = 0, p2y = h - 1;
        const int32_t r = s.angle % 360;
        if (r != 0) {
            const double phi = double(360 - r) * kPi / 180.0;
            const double cs = std::cos(phi), sn = std::sin(phi);
            const int64_t cx = w / 2, cy = h / 2;
            const auto rot = [&](int64_t x, int64_t y, int64_t& ox, int64_t& oy) {
                ox = int64_t(double(x - cx) * cs - double(y - cy) * sn) + cx;
                oy = int64_t(double(x - cx) * sn + double(y - cy) * cs) + cy;
            };
            rot(0, 0, p1x, p1y);
            rot(0, h - 1, p2x, p2y);
        }
        const int64_t dx = p2x - p1x, dy = p2y - p1y;
        // Squared length of the gradient line. It is zero for a picture one pixel high, where both
        // ends coincide; t is then 0 for every pixel instead of dividing by zero.
        const int64_t l2 = dx * dx + dy * dy;
        const double inc = l2 ? 65536.0 * double(dx) / double(l2) : 0.0;
        for (int j = 0; j < h; ++j) {
            // Projects the centre of the row's first pixel onto the line. Unrotated with h = 5, dy
            // is 4 and l2 is 16, so row 2 gets 65536 * 2.5 * 4 / 16 = 40960. Row 4 gets 73728,
            // past the end, and the padding gives it the last stop's colour.
            const double rowStart =
                l2 ? 65536.0 * ((0.5 - double(p1x)) * double(dx) + (double(j) + 0.5 - double(p1y)) * double(dy)) / double(l2)
                   : 0.0;
            uint8_t* row = RowStart(g, j);
            for (int i0 = 0; i0 < w; i0 += kChunk) {
                const int n = std::min(kChunk, w - i0);
                LinearTRow(rowStart + double(i0) * inc, inc, t, n);
                MapChunk(walker, fast, t, n, row + int64_t(i0) * g.bytesPerPixel, g.bytesPerPixel, g.format);
            }
        }
        return;
    }

    // The centre is held in whole steps of 1/65536 pixel. Distances from it are then exact in a
    // double, so the vector loops can add 2 or 4 repeatedly and still match the tail loops.
    const double cx = double(SaturateInt(s.centreX * w * 65536.0)) / 65536.0;
    const double cy = double(SaturateInt(s.centreY * h * 65536.0)) / 65536.0;

    if (s.type == GradientSpec::RADIAL) {
        // The cap keeps 1 - border above zero, so a border of 1 or more still leaves a hundredth
        // of the radius.
        const double border = s.border >= 1.0 ? 0.99 : s.border;
        // The distance at which t reaches 65536. For 300 x 400 with a centred origin and no border
        // it is 500 * 0.5 = 250, just the distance to the corners; moving the centre off the
        // middle enlarges it.
        const double radius = std::sqrt(double(w) * w + double(h) * h) *
                              (std::max(std::fabs(0.5 - s.centreX), std::fabs(0.5 - s.centreY)) + 0.5) * (1.0 - border);
        const double rFixed = double(SaturateInt(radius * 65536.0)) / 65536.0;
        const double scale = rFixed > 0 ? 65536.0 / rFixed : 0.0;
        for (int j = 0; j < h; ++j) {
            const double py = double(j) + 0.5 - cy;
            uint8_t* row = RowStart(g, j);
            for (int i0 = 0; i0 < w; i0 += kChunk) {
                const int n = std::min(kChunk, w - i0);
                RadialTRow(double(i0) + 0.5 - cx, py * py, scale, t, n);
                MapChunk(walker, fast, t, n, row + int64_t(i0) * g.bytesPerPixel, g.bytesPerPixel, g.format);
            }
        }
        return;
    }

    // The double remainder brings negative angles into 0 to 359, so -90 becomes 270. ConicalTRow
    // needs this to keep its sum positive.
    const double alpha = double(((s.angle % 360) + 360) % 360) * kPi / 180.0;
    for (int j = 0; j < h; ++j) {
        const double py = double(j) + 0.5 - cy;
        uint8_t* row = RowStart(g, j);
        for (int i0 = 0; i0 < w; i0 += kChunk) {
            const int n = std::min(kChunk, w - i0);
            ConicalTRow(double(i0) + 0.5 - cx, py, alpha, t, n);
            MapChunk(walker, fast, t, n, row + int64_t(i0) * g.bytesPerPixel, g.bytesPerPixel, g.format);
        }
    }
}

}  // namespace tb::gfx
