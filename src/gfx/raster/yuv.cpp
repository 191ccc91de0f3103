// Planar YUV 4:2:0 to RGB (limited-range BT.601, integer arithmetic).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "gfx/raster/yuv.h"

#include <algorithm>

#include "gfx/raster/raster_pixel.h"

namespace tb::gfx {

using k2::SaturateInt;

namespace {

// trunc(n / d) limited to 0..255. Negative numerators give 0 whichever way
// the division rounds, so the division can be unsigned (which vectorises).
inline uint32_t DivClamp(int32_t n, int32_t d) {
    // Raising n to 0 must come before the unsigned cast, or a negative value would turn into a
    // huge one. The cap 255 * d stays inside int32_t for the divisors used here: the largest,
    // 3287200, gives 838236000.
    n = std::max(n, 0);
    n = std::min(n, 255 * d);
    return uint32_t(n) / uint32_t(d);
}

// Each offset already contains half the divisor, so truncation rounds to nearest. Black, y 16 with
// u and v 128, gives r = 817600 / 1635200, which is 0; white, y 235, gives 417793600 / 1635200 =
// 255.5, cut to 255. For inputs of 0..255 every sum fits int32_t; the largest, for g, is
// 1423335020, so bigger factors need a new overflow check.
inline void Convert(int32_t y, int32_t u, int32_t v, uint32_t& r, uint32_t& g, uint32_t& b) {
    r = DivClamp(1904000 * y + 2609823 * v - 363703744, 1635200);
    g = DivClamp(3827562 * y - 1287801 * u - 2672387 * v + 447306710, 3287200);
    b = DivClamp(952000 * y + 1649289 * u - 225932192, 817600);
}

// Writes pixel i of a row in format F. The format is a template argument, so the choice is made at
// compile time and the row loops carry no branch for it.
template <int F>
inline void Put(uint8_t* dst, int i, uint32_t r, uint32_t g, uint32_t b) {
    if constexpr (F <= 7) {
        uint32_t v;
        // Clearing bit 1 of F pairs each layout with its byte-swapped twin: 0 with 2, 1 with 3, 4
        // with 6, 5 with 7. The first two cases keep five bits per channel, the others six for
        // green.
        if constexpr ((F & ~2) == 0) v = (r & 0xF8) << 7 | (g & 0xF8) << 2 | b >> 3;
        else if constexpr ((F & ~2) == 1) v = (b & 0xF8) << 7 | (g & 0xF8) << 2 | r >> 3;
        else if constexpr ((F & ~2) == 4) v = (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
        else v = (b & 0xF8) << 8 | (g & 0xFC) << 3 | r >> 3;
        // Bit 1 of F selects swapped bytes: pure red is 0xF800 in format 4 and 0x00F8 in format 6.
        if constexpr ((F & 2) != 0) v = ((v & 0xFF) << 8) | (v >> 8);
        reinterpret_cast<uint16_t*>(dst)[i] = uint16_t(v);
    } else if constexpr (F == 8 || F == 9) {
        dst[3 * i + 0] = uint8_t(F == 8 ? r : b);
        dst[3 * i + 1] = uint8_t(g);
        dst[3 * i + 2] = uint8_t(F == 8 ? b : r);
    } else {
        uint32_t v;
        // The byte that holds no colour is written as 0: the top one for 10 and 13, the bottom one
        // for 11 and 12.
        if constexpr (F == 10) v = r << 16 | g << 8 | b;
        else if constexpr (F == 11) v = b << 24 | g << 16 | r << 8;
        else if constexpr (F == 12) v = r << 24 | g << 16 | b << 8;
        else v = b << 16 | g << 8 | r;
        reinterpret_cast<uint32_t*>(dst)[i] = v;
    }
}

template <int F>
TB_K2_CLONES void RowFull(const uint8_t* __restrict ys, const uint8_t* __restrict us, const uint8_t* __restrict vs,
                          uint8_t* __restrict dst, int w) {
    const int pairs = w / 2;
    // Two neighbouring pixels share one chroma sample, so u and v are loaded once per pair.
    for (int k = 0; k < pairs; ++k) {
        const int32_t u = us[k], v = vs[k];
        uint32_t r, g, b;
        Convert(ys[2 * k], u, v, r, g, b);
        Put<F>(dst, 2 * k, r, g, b);
        Convert(ys[2 * k + 1], u, v, r, g, b);
        Put<F>(dst, 2 * k + 1, r, g, b);
    }
    // An odd width leaves one pixel that has a chroma sample to itself. With w = 5, pairs is 2 and
    // the last pixel reads us[2], so chroma rows need (w + 1) / 2 samples.
    if (w & 1) {
        uint32_t r, g, b;
        Convert(ys[w - 1], us[pairs], vs[pairs], r, g, b);
        Put<F>(dst, w - 1, r, g, b);
    }
}

template <int F>
TB_K2_CLONES void RowScaled(const uint8_t* __restrict ys, const uint8_t* __restrict us, const uint8_t* __restrict vs,
                            uint8_t* __restrict dst, int w, uint32_t step, uint32_t lastCol) {
    // p is a source column in 16.16 fixed point. Enlarging 4 columns to 8 gives step 32768, and
    // the columns read are 0, 0, 1, 1, 2, 2, 3, 3.
    uint32_t p = 0;
    for (int i = 0; i < w; ++i, p += step) {
        // The clamp keeps both the luma index and the chroma index derived from it inside the
        // source row.
        const uint32_t x = std::min(p >> 16, lastCol);
        const uint32_t cx = x >> 1;
        uint32_t r, g, b;
        Convert(ys[x], us[cx], vs[cx], r, g, b);
        Put<F>(dst, i, r, g, b);
    }
}

using RowFullFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int);
using RowScaledFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, uint32_t, uint32_t);

// The position in each array is the format number, so the list in FormatTables must stay in
// ascending order without gaps, and its end must agree with the limit in PlanesOk.
template <int... F>
struct Tables {
    static constexpr RowFullFn full[] = {&RowFull<F>...};
    static constexpr RowScaledFn scaled[] = {&RowScaled<F>...};
};
using FormatTables = Tables<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>;

uint32_t BytesForFormat(uint32_t f) { return f <= 7 ? 2 : f <= 9 ? 3 : 4; }

// The block pointer is tested first and the plane array before its entries. The format limit keeps
// the table lookups of both converters in range; destination sizes are left to the scaled one.
bool PlanesOk(const YUVFrameBlock* b) {
    return b && b->planes && b->pitches && b->dest && b->planes[0] && b->planes[1] && b->planes[2] &&
           b->srcWidth > 0 && b->srcHeight > 0 && b->destFormat <= 13;
}

}  // namespace

void YUVToRGB(const YUVFrameBlock* b) {
    if (!PlanesOk(b)) return;
    const uint32_t bpp = BytesForFormat(b->destFormat);
    if (b->destBytesPerPixel != bpp) return;
    const RowFullFn row = FormatTables::full[b->destFormat];
    // destModulo counts pixels while the source pitches count bytes, hence the multiplication; 64
    // bits keep the row offsets from overflowing.
    const int64_t destPitch = int64_t(b->destModulo) * bpp;
    for (int32_t y = 0; y < b->srcHeight; ++y) {
        // Two luma rows share a chroma row: rows 0 and 1 read chroma row 0, and row 4 of a
        // five-row frame reads row 2.
        row(b->planes[0] + int64_t(y) * b->pitches[0], b->planes[1] + int64_t(y >> 1) * b->pitches[1],
            b->planes[2] + int64_t(y >> 1) * b->pitches[2], b->dest + y * destPitch, b->srcWidth);
    }
}

void YUVToRGBScaled(const YUVFrameBlock* b) {
    if (!PlanesOk(b) || b->destWidth <= 0 || b->destHeight <= 0) return;
    const uint32_t bpp = BytesForFormat(b->destFormat);
    const float fy = float(b->srcHeight) / float(b->destHeight);
    const float fx = float(b->srcWidth) / float(b->destWidth);
    // The fraction is cut off, so the step is never rounded up and the columns do not drift to the
    // right.
    const uint32_t step = uint32_t(fx * 65536.0f);
    const RowScaledFn row = FormatTables::scaled[b->destFormat];
    const int64_t destPitch = int64_t(b->destModulo) * bpp;
    float acc = 0.0f;
    for (int32_t j = 0; j < b->destHeight; ++j) {
        // The single-precision accumulator can creep past the last row on
        // very tall frames; never read beyond it.
        const int32_t sy = std::min(int32_t(acc), b->srcHeight - 1);
        row(b->planes[0] + int64_t(sy) * b->pitches[0], b->planes[1] + int64_t(sy >> 1) * b->pitches[1],
            b->planes[2] + int64_t(sy >> 1) * b->pitches[2], b->dest + j * destPitch, b->destWidth, step,
            uint32_t(b->srcWidth - 1));
        acc += fy;
    }
}

void ExtractAlpha(const uint32_t* argb, int32_t width, int32_t height, int32_t sourceModulo, uint8_t* alpha,
                  int32_t alphaBytesPerRow) {
    if (!argb || !alpha) return;
    for (int32_t y = 0; y < height; ++y) {
        // The source stride is in pixels and the alpha stride in bytes. A width or height of 0 or
        // less copies nothing.
        const uint32_t* s = argb + int64_t(y) * sourceModulo;
        uint8_t* d = alpha + int64_t(y) * alphaBytesPerRow;
        for (int32_t x = 0; x < width; ++x) d[x] = uint8_t(s[x] >> 24);
    }
}

void PixelsToARGBRows(const uint8_t* pixels, uint32_t* out, const PixelRect& rc, int32_t modulo,
                      uint32_t bytesPerPixel, uint32_t format) {
    if (!pixels || !out) return;
    if (format != 4 && (format < 10 || format > 13)) return;
    for (int32_t j = 0; j < rc.h; ++j) {
        // modulo is in pixels, so the rectangle's offset is worked out in pixels first and scaled
        // to bytes once.
        const uint8_t* row = pixels + ((int64_t(rc.y) + j) * modulo + rc.x) * int64_t(bytesPerPixel);
        uint32_t* o = out + int64_t(j) * rc.w;
        if (format == 4) {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(row);
            for (int32_t i = 0; i < rc.w; ++i) {
                const uint32_t p = s[i];
                // Moves each channel to the top of its byte and leaves the low bits 0, so white
                // 0xFFFF becomes 0x00F8FCF8. The alpha byte is 0.
                o[i] = (p & 0x07E0) << 5 | (p & 0xF800) << 8 | ((p << 3) & 0xFF);
            }
            continue;
        }
        const uint32_t* s = reinterpret_cast<const uint32_t*>(row);
        switch (format) {
        // Formats 10 and 11 keep the fourth byte as alpha, while 12 and 13 shift it out and give
        // alpha 0.
        case 10: std::copy(s, s + rc.w, o); break;
        case 11: for (int32_t i = 0; i < rc.w; ++i) o[i] = __builtin_bswap32(s[i]); break;
        case 12: for (int32_t i = 0; i < rc.w; ++i) o[i] = s[i] >> 8; break;
        default: for (int32_t i = 0; i < rc.w; ++i) o[i] = __builtin_bswap32(s[i]) >> 8; break;
        }
    }
}

}  // namespace tb::gfx
