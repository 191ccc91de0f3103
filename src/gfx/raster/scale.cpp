// Nearest and bilinear scaling, affine resampling and the scaler's tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "gfx/raster/scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TB_SCALE_AVX2 1
#endif

#include "common/cpu_features.h"
#include "common/error_codes.h"
#include "gfx/raster/raster_pixel.h"

namespace tb::gfx {

using k2::MaskBitAt;
using k2::PutMaskBit;
using k2::SaturateInt;
using k2::SetMaskBit;

// ---- tables ----

namespace {

bool GrowAxis(int32_t need, int32_t& capacity, int32_t*& steps, int32_t*& fractions) {
    if (need <= capacity && steps && fractions) return true;
    delete[] steps;
    delete[] fractions;
    steps = fractions = nullptr;
    capacity = 0;
    steps = new (std::nothrow) int32_t[size_t(need) + 1];
    fractions = new (std::nothrow) int32_t[size_t(need) + 1];
    if (!steps || !fractions) {
        delete[] steps;
        delete[] fractions;
        steps = fractions = nullptr;
        return false;
    }
    capacity = need;
    return true;
}

// One per process: the main thread's scaling reuses one set of tables.
ScaleTables gProcessTables;

}  // namespace

ErrorCode EnsureScaleTables(int32_t newWidth, int32_t newHeight, ScaleTables* t) {
    if (!t) return ERR_MEM;
    newWidth = std::max(newWidth, 0);
    newHeight = std::max(newHeight, 0);
    if (!GrowAxis(newWidth, t->widthCapacity, t->xSteps, t->xFractions)) return ERR_MEM;
    if (!GrowAxis(newHeight, t->heightCapacity, t->ySteps, t->yFractions)) return ERR_MEM;
    return ERR_NONE;
}

void FreeScaleTableSet(ScaleTables* t) {
    if (!t) return;
    delete[] t->xSteps;
    delete[] t->xFractions;
    delete[] t->ySteps;
    delete[] t->yFractions;
    *t = ScaleTables{};
}

ScaleTables* ProcessScaleTables() { return &gProcessTables; }
void FreeScaleTables() { FreeScaleTableSet(&gProcessTables); }

// ---- plane row scalers ----

void ScaleMaskRows(const ScaleBlock* b, float fx, float fy) {
    if (!b->srcMask || !b->destMask) return;
    const uint32_t step = uint32_t(fx * 65536.0f);
    const uint32_t last = uint32_t(b->srcWidth - 1);
    float acc = 0.0f;
    for (int32_t j = 0; j < b->destHeight; ++j, acc += fy) {
        const int32_t sy = std::min(int32_t(acc), b->srcHeight - 1);
        const uint8_t* src = b->srcMask + int64_t(sy) * b->srcMaskBytesPerRow;
        uint8_t* dst = b->destMask + int64_t(j) * b->destMaskBytesPerRow;
        uint32_t p = 0;
        for (int32_t i = 0; i < b->destWidth; ++i, p += step)
            PutMaskBit(dst, i, MaskBitAt(src, int64_t(b->srcX) + std::min(p >> 16, last)));
    }
}

void ScaleAlphaRows(const ScaleBlock* b, float fx, float fy) {
    if (!b->srcAlpha || !b->destAlpha) return;
    const uint32_t step = uint32_t(fx * 65536.0f);
    const uint32_t last = uint32_t(b->srcWidth - 1);
    float acc = 0.0f;
    for (int32_t j = 0; j < b->destHeight; ++j, acc += fy) {
        const int32_t sy = std::min(int32_t(acc), b->srcHeight - 1);
        const uint8_t* src = b->srcAlpha + int64_t(sy) * b->srcAlphaBytesPerRow;
        uint8_t* dst = b->destAlpha + int64_t(j) * b->destAlphaBytesPerRow;
        uint32_t p = 0;
        for (int32_t i = 0; i < b->destWidth; ++i, p += step) dst[i] = src[std::min(p >> 16, last)];
    }
}

// ---- ScaleBitmap ----

namespace {

constexpr int kChunk = 1024;

template <typename T>
void NearestRow(const T* __restrict src, T* __restrict dst, int32_t n, uint32_t step, uint32_t last) {
    uint32_t p = 0;
    for (int32_t i = 0; i < n; ++i, p += step) dst[i] = src[std::min(p >> 16, last)];
}

inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return a + ((f * (b - a)) >> 16); }

void FillAxis(int64_t step, int32_t n, int32_t* steps, int32_t* fractions) {
    int64_t v = 0;
    for (int32_t i = 0; i <= n; ++i) {
        fractions[i] = int32_t(v & 0xFFFF);
        steps[i] = int32_t(v >> 16);
        v = (v & 0xFFFF) + step;
    }
}

// ---- bilinear on 4-byte pixels in two passes ----
//
// Each destination pixel is top + ((fy * (bottom - top)) >> 16) per colour
// byte, where top and bottom are the horizontal mixes a + ((f * (b - a)) >>
// 16) of two source rows. A horizontal mix lies between its two bytes, so a
// whole mixed row fits in the pixel layout again: it is made once per
// source row and shared by every destination row that reads that row.
//
// In 16-bit lanes (f * d) >> 16 with f in 0..65535 and d in -255..255 is
// the signed high half of f * d when f < 32768; otherwise of (f - 65536) *
// d, plus d.

// A horizontal blend weight as the 16-bit lanes take it.
struct LaneWeight {
    int16_t low;      // f, or f - 65536 from 32768 on
    int16_t carry;    // -1 (all bits) when f >= 32768: d is added back
};

inline LaneWeight WeightOf(int32_t f) {
    return {int16_t(f >= 32768 ? f - 65536 : f), int16_t(f >= 32768 ? -1 : 0)};
}

// The weights of a chunk's columns, four 16-bit lanes (one per byte of a
// pixel) per column: the low halves (the carry mask of a lane is its sign).
// And per group of four columns, where the group's eight source pixels (a0
// a1 a2 a3 b0 b1 b2 b3) lie within the eight pixels from its first source
// column: that column and their places there, for one load and one
// permutation instead of four pair loads; first -1 when they do not fit.
struct ColumnLanes {
    int16_t low[kChunk * 4];
    int32_t first[kChunk / 4];
    int32_t places[kChunk / 4][8];

    void Set(int k, int32_t f) {
        const LaneWeight w = WeightOf(f);
        for (int c = 0; c < 4; ++c) low[k * 4 + c] = w.low;
    }

    // After Set for every column: the windows of the n columns from cols,
    // in rows of sw pixels.
    void SetWindows(const int32_t* cols, int32_t n, int32_t sw) {
        for (int32_t g = 0; g * 4 < n; ++g) {
            first[g] = -1;
            if (g * 4 + 4 > n) continue;
            const int32_t base = cols[g * 4];
            if (int64_t(base) + 8 > sw || cols[g * 4 + 3] + 1 - base > 7) continue;
            first[g] = base;
            for (int k = 0; k < 4; ++k) {
                places[g][k] = cols[g * 4 + k] - base;
                places[g][k + 4] = cols[g * 4 + k] + 1 - base;
            }
        }
    }
};

#if defined(TB_SCALE_AVX2)
// MixRowAcross eight columns at a time in 256-bit lanes, where the
// processor has them. The pixels of a group of four columns come from one
// load and a permutation where they lie close together (see ColumnLanes),
// else from four pair loads; both give a0 a1 | a2 a3 and b0 b1 | b2 b3 in
// 16-bit lanes.
__attribute__((target("avx2"))) int32_t MixRowAcrossWide(const uint32_t* __restrict row,
                                                         const int32_t* __restrict cols,
                                                         const ColumnLanes* __restrict lanes, int32_t n,
                                                         uint32_t keep, const uint32_t* ahead,
                                                         uint32_t* __restrict out) {
    const __m256i zero = _mm256_setzero_si256(), keepMask = _mm256_set1_epi32(int32_t(keep));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The same columns of the row likely mixed next, on their way into
        // the cache while this one is worked on.
        if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + cols[i]), _MM_HINT_T0);
        __m256i mixed[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t k = i + 4 * half;
            __m256i a, b;
            const int32_t first = lanes->first[k / 4];
            if (first >= 0) {
                const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
                const __m256i sel = _mm256_permutevar8x32_epi32(
                    px, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes->places[k / 4])));
                a = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(sel));
                b = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(sel, 1));
            } else {
                const __m128i p01 =
                    _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k])),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k + 1])));
                const __m128i p23 =
                    _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k + 2])),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k + 3])));
                const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(p01), p23, 1);
                a = _mm256_unpacklo_epi8(_mm256_shuffle_epi32(pairs, 0x08), zero);
                b = _mm256_unpacklo_epi8(_mm256_shuffle_epi32(pairs, 0x0D), zero);
            }
            const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes->low + k * 4));
            const __m256i d = _mm256_sub_epi16(b, a);
            mixed[half] = _mm256_add_epi16(
                a, _mm256_add_epi16(_mm256_mulhi_epi16(d, f), _mm256_and_si256(d, _mm256_srai_epi16(f, 15))));
        }
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(mixed[0], mixed[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_and_si256(packed, keepMask));
    }
    return i;
}

using common::HasAvx2;
#endif

// The mixed row: per colour byte a + ((f * (b - a)) >> 16); the fourth byte 0.
// `ahead`, when not null, is the row likely mixed next (prefetched only).
void MixRowAcross(const uint32_t* __restrict row, const int32_t* __restrict cols, const int32_t* __restrict fracs,
                  const ColumnLanes* __restrict lanes, int32_t n, uint32_t keep, const uint32_t* ahead,
                  uint32_t* __restrict out) {
    int32_t i = 0;
#if defined(TB_SCALE_AVX2)
    if (HasAvx2()) i = MixRowAcrossWide(row, cols, lanes, n, keep, ahead, out);
#else
    (void)ahead;
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), keepMask = _mm_set1_epi32(int32_t(keep));
    for (; i + 4 <= n; i += 4) {
        __m128i mixed[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t k = i + 2 * half;
            const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k]));
            const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols[k + 1]));
            const __m128i pairs = _mm_unpacklo_epi64(p0, p1);  // a0 b0 a1 b1
            const __m128i a = _mm_unpacklo_epi8(_mm_shuffle_epi32(pairs, 0x08), zero);  // a0 a1
            const __m128i b = _mm_unpacklo_epi8(_mm_shuffle_epi32(pairs, 0x0D), zero);  // b0 b1
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes->low + k * 4));
            const __m128i c = _mm_srai_epi16(f, 15);
            const __m128i d = _mm_sub_epi16(b, a);
            mixed[half] = _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, f), _mm_and_si128(d, c)));
        }
        const __m128i packed = _mm_and_si128(_mm_packus_epi16(mixed[0], mixed[1]), keepMask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#else
    (void)lanes;
#endif
    for (; i < n; ++i) {
        const int32_t x = cols[i], f = fracs[i];
        const uint32_t a = row[x], b = row[x + 1];
        uint32_t res = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const int32_t ca = int32_t((a >> sh) & 0xFF), cb = int32_t((b >> sh) & 0xFF);
            res |= uint32_t((ca + ((f * (cb - ca)) >> 16)) & 0xFF) << sh;
        }
        out[i] = res & keep;
    }
}


#if defined(TB_SCALE_AVX2)
// MixRowsDown eight pixels at a time in 256-bit lanes; returns how many it did.
__attribute__((target("avx2"))) int32_t MixRowsDownWide(const uint32_t* __restrict top,
                                                        const uint32_t* __restrict bottom, LaneWeight w, int32_t n,
                                                        uint32_t* __restrict out) {
    const __m256i zero = _mm256_setzero_si256(), f = _mm256_set1_epi16(w.low), c = _mm256_set1_epi16(w.carry);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
        __m256i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i t16 = k ? _mm256_unpackhi_epi8(t, zero) : _mm256_unpacklo_epi8(t, zero);
            const __m256i u16 = k ? _mm256_unpackhi_epi8(u, zero) : _mm256_unpacklo_epi8(u, zero);
            const __m256i d = _mm256_sub_epi16(u16, t16);
            half[k] = _mm256_add_epi16(t16, _mm256_add_epi16(_mm256_mulhi_epi16(d, f), _mm256_and_si256(d, c)));
        }
        // unpacklo/unpackhi and packus work within 128-bit lanes alike: the
        // pixels come back in their order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(half[0], half[1]));
    }
    return i;
}
#endif

// A destination row from two mixed rows: per byte t + ((fy * (u - t)) >> 16).
// The AVX2 path is chosen inside, so the function needs no clones of its own.
void MixRowsDown(const uint32_t* __restrict top, const uint32_t* __restrict bottom, int32_t fy, int32_t n,
                 uint32_t* __restrict out) {
    if (fy == 0) {
        std::memcpy(out, top, size_t(n) * 4);
        return;
    }
    int32_t i = 0;
    const LaneWeight w = WeightOf(fy);
#if defined(TB_SCALE_AVX2)
    if (HasAvx2()) i = MixRowsDownWide(top, bottom, w, n, out);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), f = _mm_set1_epi16(w.low), c = _mm_set1_epi16(w.carry);
    for (; i + 4 <= n; i += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i t16 = k ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            const __m128i u16 = k ? _mm_unpackhi_epi8(u, zero) : _mm_unpacklo_epi8(u, zero);
            const __m128i d = _mm_sub_epi16(u16, t16);
            half[k] = _mm_add_epi16(t16, _mm_add_epi16(_mm_mulhi_epi16(d, f), _mm_and_si128(d, c)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(half[0], half[1]));
    }
#endif
    for (; i < n; ++i) {
        const uint32_t t = top[i], u = bottom[i];
        uint32_t res = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const int32_t ct = int32_t((t >> sh) & 0xFF), cu = int32_t((u >> sh) & 0xFF);
            res |= uint32_t((ct + ((fy * (cu - ct)) >> 16)) & 0xFF) << sh;
        }
        out[i] = res;
    }
}

// The 4-byte colour path of the bilinear scaler, in column chunks: the
// chunk's column table once, every source row mixed across once, and the
// destination rows mixed down from two mixed rows.
void ScaleBilinear32(const ScaleBlock* b, int64_t xstep, int64_t ystep, bool tables) {
    const int32_t sw = b->srcWidth, sh = b->srcHeight, dw = b->destWidth, dh = b->destHeight;
    const uint32_t fmt = b->format;
    const uint32_t keep = (fmt == 10 || fmt == 13) ? 0x00FFFFFFu : 0xFFFFFF00u;
    const int64_t srcPitch = int64_t(b->srcModulo) * 4, dstPitch = int64_t(b->destModulo) * 4;
    int32_t cols[kChunk], fracs[kChunk];
    ColumnLanes lanes;
    uint32_t mixed[2][kChunk];
    int64_t colSum = 0;
    for (int32_t i0 = 0; i0 < dw; i0 += kChunk) {
        const int n = std::min(kChunk, dw - i0);
        for (int k = 0; k < n; ++k) {
            const int32_t i = i0 + k;
            if (tables) {
                colSum += b->xSteps[i];
                cols[k] = int32_t(std::min<int64_t>(colSum, sw - 1));
                fracs[k] = b->xFractions[i];
            } else {
                const int64_t p = int64_t(i) * xstep;
                cols[k] = int32_t(std::min<int64_t>(p >> 16, sw - 1));
                fracs[k] = int32_t(p & 0xFFFF);
            }
            lanes.Set(k, fracs[k]);
        }
        lanes.SetWindows(cols, n, sw);
        int32_t slotRow[2] = {-1, -1};
        // The mixed row of source row y, made in the slot `other` does not use.
        auto mixedRow = [&](int32_t y, const uint32_t* other) -> const uint32_t* {
            const int k = other == mixed[0] ? 1 : 0;
            const uint32_t* ahead =
                y + 1 < sh ? reinterpret_cast<const uint32_t*>(b->srcPixels + (y + 1) * srcPitch) : nullptr;
            MixRowAcross(reinterpret_cast<const uint32_t*>(b->srcPixels + y * srcPitch), cols, fracs, &lanes, n, keep,
                         ahead, mixed[k]);
            slotRow[k] = y;
            return mixed[k];
        };
        int64_t rowSum = 0;
        for (int32_t j = 0; j < dh; ++j) {
            int32_t y, fy;
            if (tables) {
                rowSum += b->ySteps[j];
                y = int32_t(std::min<int64_t>(rowSum, sh - 1));
                fy = b->yFractions[j];
            } else {
                const int64_t p = int64_t(j) * ystep;
                y = int32_t(std::min<int64_t>(p >> 16, sh - 1));
                fy = int32_t(p & 0xFFFF);
            }
            const int32_t y1 = std::min(y + 1, sh - 1);  // a one-row source reads its only row
            // Both rows are looked up before either is made, so that making
            // one never evicts the other.
            const uint32_t* top = nullptr;
            const uint32_t* bottom = nullptr;
            for (int k = 0; k < 2; ++k) {
                if (slotRow[k] == y) top = mixed[k];
                if (slotRow[k] == y1) bottom = mixed[k];
            }
            if (!top) top = mixedRow(y, bottom);
            if (!bottom) bottom = mixedRow(y1, top);
            MixRowsDown(top, bottom, fy, n, reinterpret_cast<uint32_t*>(b->destPixels + j * dstPitch) + i0);
        }
    }
}

void ScaleBilinear(const ScaleBlock* b) {
    const int32_t sw = b->srcWidth, sh = b->srcHeight, dw = b->destWidth, dh = b->destHeight;
    const int64_t xstep = int64_t(double(int64_t(sw - 1) << 16) / double(dw));
    const int64_t ystep = int64_t(double(int64_t(sh - 1) << 16) / double(dh));
    const bool tables = b->xSteps && b->xFractions && b->ySteps && b->yFractions;
    if (tables) {
        FillAxis(xstep, dw, b->xSteps, b->xFractions);
        FillAxis(ystep, dh, b->ySteps, b->yFractions);
    }
    const uint32_t bpp = b->bytesPerPixel, fmt = b->format;
    const bool useMask = b->srcMask && b->destMask;
    const bool useAlpha = !b->srcMask && b->srcAlpha && b->destAlpha;
    const bool fast32 = b->srcPixels && bpp == 4 && fmt >= 10 && fmt <= 13 && sw >= 2;
    // The 4-byte colours have a path of their own: the loop below then
    // makes only the planes.
    if (fast32) {
        ScaleBilinear32(b, xstep, ystep, tables);
        if (!useMask && !useAlpha) return;
    }
    const int64_t srcPitch = int64_t(b->srcModulo) * bpp, dstPitch = int64_t(b->destModulo) * bpp;

    int32_t cols[kChunk], fracs[kChunk];
    int64_t colSum = 0;
    for (int32_t i0 = 0; i0 < dw; i0 += kChunk) {
        const int n = std::min(kChunk, dw - i0);
        for (int k = 0; k < n; ++k) {
            const int32_t i = i0 + k;
            if (tables) {
                colSum += b->xSteps[i];
                cols[k] = int32_t(std::min<int64_t>(colSum, sw - 1));
                fracs[k] = b->xFractions[i];
            } else {
                const int64_t p = int64_t(i) * xstep;
                cols[k] = int32_t(std::min<int64_t>(p >> 16, sw - 1));
                fracs[k] = int32_t(p & 0xFFFF);
            }
        }
        int64_t rowSum = 0;
        for (int32_t j = 0; j < dh; ++j) {
            int32_t y, fy;
            if (tables) {
                rowSum += b->ySteps[j];
                y = int32_t(std::min<int64_t>(rowSum, sh - 1));
                fy = b->yFractions[j];
            } else {
                const int64_t p = int64_t(j) * ystep;
                y = int32_t(std::min<int64_t>(p >> 16, sh - 1));
                fy = int32_t(p & 0xFFFF);
            }
            const int32_t y1 = std::min(y + 1, sh - 1);  // a one-row source reads its only row
            if (!fast32 && b->srcPixels) {
                const uint8_t* r0 = b->srcPixels + y * srcPitch;
                const uint8_t* r1 = b->srcPixels + y1 * srcPitch;
                uint8_t* out = b->destPixels + j * dstPitch + int64_t(i0) * bpp;
                for (int k = 0; k < n; ++k) {
                    const int32_t x = cols[k], x1 = std::min(x + 1, sw - 1), f = fracs[k];
                    uint8_t p00[3], p10[3], p01[3], p11[3], res[3];
                    k2::UnpackAnyRGB(r0 + int64_t(x) * bpp, fmt, p00);
                    k2::UnpackAnyRGB(r0 + int64_t(x1) * bpp, fmt, p10);
                    k2::UnpackAnyRGB(r1 + int64_t(x) * bpp, fmt, p01);
                    k2::UnpackAnyRGB(r1 + int64_t(x1) * bpp, fmt, p11);
                    for (int c = 0; c < 3; ++c) {
                        const int32_t top = Lerp16(p00[c], p10[c], f), bot = Lerp16(p01[c], p11[c], f);
                        res[c] = uint8_t(Lerp16(top, bot, fy));
                    }
                    k2::PackAnyRGB(out + int64_t(k) * bpp, fmt, res);
                }
            }
            if (useMask) {
                const uint8_t* src = b->srcMask + int64_t(y) * b->srcMaskBytesPerRow;
                uint8_t* dst = b->destMask + int64_t(j) * b->destMaskBytesPerRow;
                for (int k = 0; k < n; ++k) PutMaskBit(dst, i0 + k, MaskBitAt(src, int64_t(b->srcX) + cols[k]));
            } else if (useAlpha) {
                const uint8_t* a0 = b->srcAlpha + int64_t(y) * b->srcAlphaBytesPerRow;
                const uint8_t* a1 = b->srcAlpha + int64_t(y1) * b->srcAlphaBytesPerRow;
                uint8_t* dst = b->destAlpha + int64_t(j) * b->destAlphaBytesPerRow + i0;
                for (int k = 0; k < n; ++k) {
                    const int32_t x = cols[k], x1 = std::min(x + 1, sw - 1), f = fracs[k];
                    const int32_t top = Lerp16(a0[x], a0[x1], f) & 0xFF, bot = Lerp16(a1[x], a1[x1], f) & 0xFF;
                    dst[k] = uint8_t(Lerp16(top, bot, fy));
                }
            }
        }
    }
}

}  // namespace

void ScaleBitmap(const ScaleBlock* b) {
    if (!b || b->srcWidth <= 0 || b->srcHeight <= 0 || b->destWidth <= 0 || b->destHeight <= 0) return;
    const float fx = float(b->srcWidth) / float(b->destWidth);
    const float fy = float(b->srcHeight) / float(b->destHeight);
    if (!b->srcPixels) {
        ScaleMaskRows(b, fx, fy);
        return;
    }
    if (!b->destPixels) return;
    if (b->smooth) {
        ScaleBilinear(b);
        return;
    }
    const uint32_t bpp = b->bytesPerPixel;
    if (bpp != 2 && bpp != 4) return;
    ScaleMaskRows(b, fx, fy);
    ScaleAlphaRows(b, fx, fy);
    const uint32_t step = uint32_t(fx * 65536.0f);
    const uint32_t last = uint32_t(b->srcWidth - 1);
    const int64_t srcPitch = int64_t(b->srcModulo) * bpp, dstPitch = int64_t(b->destModulo) * bpp;
    float acc = 0.0f;
    for (int32_t j = 0; j < b->destHeight; ++j, acc += fy) {
        const int32_t sy = std::min(int32_t(acc), b->srcHeight - 1);
        if (bpp == 4)
            NearestRow(reinterpret_cast<const uint32_t*>(b->srcPixels + sy * srcPitch),
                       reinterpret_cast<uint32_t*>(b->destPixels + j * dstPitch), b->destWidth, step, last);
        else
            NearestRow(reinterpret_cast<const uint16_t*>(b->srcPixels + sy * srcPitch),
                       reinterpret_cast<uint16_t*>(b->destPixels + j * dstPitch), b->destWidth, step, last);
    }
}

// ---- AffineResample ----

bool AffineMatrixInvertible(const double* m) {
    if (!m) return false;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(m[i])) return false;
    const double det = m[0] * m[3] - m[2] * m[1];
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    return std::isfinite(m[3] / det) && std::isfinite(m[2] / det) && std::isfinite(m[1] / det) &&
           std::isfinite(m[0] / det);
}

namespace {

struct Inverse {
    double i00, i01, i10, i11, ox, oy;
};

// Source sample positions of a row run: the pixel centre mapped back, in the
// source's pixel-centre coordinates for the bilinear path.
template <int S0>
TB_K2_CLONES void AffineBilinearRow32(const uint32_t* __restrict src, int32_t mod, int32_t sw, int32_t sh, double sx0,
                                      double sy0, double dsx, double dsy, int n, uint32_t* __restrict out) {
    const double maxX = double(sw), maxY = double(sh);
    for (int i = 0; i < n; ++i) {
        const double sx = std::min(std::max(sx0 + double(i) * dsx, -1.0), maxX);
        const double sy = std::min(std::max(sy0 + double(i) * dsy, -1.0), maxY);
        // sx, sy >= -1: truncating them plus one is floor (and vectorises).
        const int32_t xl = int32_t(sx + 1.0) - 1, yl = int32_t(sy + 1.0) - 1;
        const double fx = sx - double(xl), fy = sy - double(yl);
        const int32_t x0 = std::min(std::max(xl, 0), sw - 1), x1 = std::min(std::max(xl + 1, 0), sw - 1);
        const int32_t y0 = std::min(std::max(yl, 0), sh - 1), y1 = std::min(std::max(yl + 1, 0), sh - 1);
        const uint32_t a = src[y0 * mod + x0], b = src[y0 * mod + x1], c = src[y1 * mod + x0], d = src[y1 * mod + x1];
        uint32_t res = 0;
        for (int k = 0; k < 3; ++k) {
            const int sh8 = S0 + 8 * k;
            const double top = (1.0 - fx) * double(int32_t((a >> sh8) & 0xFF)) + fx * double(int32_t((b >> sh8) & 0xFF));
            const double bot = (1.0 - fx) * double(int32_t((c >> sh8) & 0xFF)) + fx * double(int32_t((d >> sh8) & 0xFF));
            const int32_t v = int32_t((1.0 - fy) * top + fy * bot + 0.5);
            res |= uint32_t(v & 0xFF) << sh8;
        }
        out[i] = res;
    }
}

TB_K2_CLONES void AffineNearestRow32(const uint32_t* __restrict src, int32_t mod, int32_t sw, int32_t sh, double sx0,
                                     double sy0, double dsx, double dsy, int n, uint32_t* __restrict out) {
    const double maxX = double(sw), maxY = double(sh);
    for (int i = 0; i < n; ++i) {
        const double sx = std::min(std::max(sx0 + double(i) * dsx, 0.0), maxX);
        const double sy = std::min(std::max(sy0 + double(i) * dsy, 0.0), maxY);
        const int32_t xi = std::min(int32_t(sx), sw - 1), yi = std::min(int32_t(sy), sh - 1);
        out[i] = src[yi * mod + xi];
    }
}

void SetMaskRun(uint8_t* row, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x <= x1; ++x) SetMaskBit(row, x);
}

// The general per-pixel path: masks, alpha channels and any pixel size.
void AffineGeneralPixel(const AffineBlock* b, double sxc, double syc, int32_t X, int32_t Y) {
    const int32_t sw = b->srcWidth, sh = b->srcHeight;
    const uint32_t bpp = b->bytesPerPixel, fmt = b->format;
    uint8_t* dmask = b->destMask ? b->destMask + int64_t(Y) * b->destMaskBytesPerRow : nullptr;
    uint8_t* dalpha = b->destAlpha ? b->destAlpha + int64_t(Y) * b->destAlphaBytesPerRow + X : nullptr;
    uint8_t* dpix = b->destPixels ? b->destPixels + (int64_t(Y) * b->destModulo + X) * bpp : nullptr;
    const auto srcPix = [&](int32_t x, int32_t y) { return b->srcPixels + (int64_t(y) * b->srcModulo + x) * bpp; };
    const auto srcMaskBit = [&](int32_t x, int32_t y) {
        return MaskBitAt(b->srcMask + int64_t(y) * b->srcMaskBytesPerRow, int64_t(b->srcX) + x);
    };
    const auto srcAlpha = [&](int32_t x, int32_t y) { return b->srcAlpha[int64_t(y) * b->srcAlphaBytesPerRow + x]; };

    if (!b->smooth) {
        const int32_t xi = std::clamp(SaturateInt(sxc), 0, sw - 1), yi = std::clamp(SaturateInt(syc), 0, sh - 1);
        if (b->srcMask) {
            if (dmask) PutMaskBit(dmask, X, srcMaskBit(xi, yi));
        } else if (b->srcAlpha) {
            if (dalpha) *dalpha = srcAlpha(xi, yi);
        } else if (dmask) {
            SetMaskBit(dmask, X);
        }
        if (b->srcPixels && dpix) {
            if (bpp == 4) k2::Store32(dpix, k2::Load32(srcPix(xi, yi)));
            else if (bpp == 2) k2::Store16(dpix, k2::Load16(srcPix(xi, yi)));
        }
        return;
    }

    const double sx = std::clamp(sxc - 0.5, -1.0, double(sw)), sy = std::clamp(syc - 0.5, -1.0, double(sh));
    const double flx = std::floor(sx), fly = std::floor(sy);
    const double fx = sx - flx, fy = sy - fly;
    int32_t nx[4], ny[4];
    for (int k = 0; k < 4; ++k) {
        nx[k] = std::clamp(int32_t(flx) + (k & 1), 0, sw - 1);
        ny[k] = std::clamp(int32_t(fly) + (k >> 1), 0, sh - 1);
    }
    uint8_t col[4][3] = {};
    bool visible[4] = {true, true, true, true};
    uint8_t alpha[4] = {};
    if (b->srcAlpha && !b->srcMask) {
        for (int k = 0; k < 4; ++k) alpha[k] = srcAlpha(nx[k], ny[k]);
    } else if (b->srcMask) {
        for (int k = 0; k < 4; ++k) visible[k] = srcMaskBit(nx[k], ny[k]);
    }
    int first = -1;
    for (int k = 0; k < 4; ++k)
        if (visible[k]) {
            if (first < 0) first = k;
            if (b->srcPixels) k2::UnpackAnyRGB(srcPix(nx[k], ny[k]), fmt, col[k]);
        }
    const bool hasAlpha = b->srcAlpha && !b->srcMask;
    if (!hasAlpha && first < 0) {
        if (dmask) PutMaskBit(dmask, X, false);
        return;
    }
    for (int k = 0; k < 4; ++k)
        if (!visible[k]) std::copy(col[first], col[first] + 3, col[k]);
    const auto interp = [&](double c00, double c10, double c01, double c11) {
        const double top = (1.0 - fx) * c00 + fx * c10, bot = (1.0 - fx) * c01 + fx * c11;
        return uint8_t(int32_t((1.0 - fy) * top + fy * bot + 0.5) & 0xFF);
    };
    if (b->srcPixels && dpix) {
        uint8_t res[3];
        for (int c = 0; c < 3; ++c) res[c] = interp(col[0][c], col[1][c], col[2][c], col[3][c]);
        k2::PackAnyRGB(dpix, fmt, res);
    }
    const int32_t xi = std::clamp(SaturateInt(sxc), 0, sw - 1), yi = std::clamp(SaturateInt(syc), 0, sh - 1);
    if (b->srcMask) {
        if (dmask) PutMaskBit(dmask, X, srcMaskBit(xi, yi));
    } else if (hasAlpha) {
        if (dalpha) *dalpha = interp(alpha[0], alpha[1], alpha[2], alpha[3]);
    } else if (dmask) {
        SetMaskBit(dmask, X);
    }
}

}  // namespace

void AffineResample(const AffineBlock* b) {
    if (!b || !b->matrix) return;
    const int32_t sw = b->srcWidth, sh = b->srcHeight, dw = b->destWidth, dh = b->destHeight;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    const double* m = b->matrix;
    // A singular matrix has no inverse: nothing can be sampled, so nothing
    // is drawn (never a division by a zero determinant).
    if (!AffineMatrixInvertible(m) || !std::isfinite(m[4]) || !std::isfinite(m[5])) return;
    const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], tx = m[4], ty = m[5];

    double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
    const double cx[4] = {0, double(sw), double(sw), 0}, cy[4] = {0, 0, double(sh), double(sh)};
    for (int k = 0; k < 4; ++k) {
        const double X = m0 * cx[k] + m2 * cy[k] + tx, Y = m1 * cx[k] + m3 * cy[k] + ty;
        xmin = std::min(xmin, X);
        xmax = std::max(xmax, X);
        ymin = std::min(ymin, Y);
        ymax = std::max(ymax, Y);
    }
    const double det = m0 * m3 - m2 * m1;
    Inverse inv;
    inv.i00 = m3 / det;
    inv.i01 = -m2 / det;
    inv.i10 = -m1 / det;
    inv.i11 = m0 / det;
    inv.ox = -(inv.i00 * tx + inv.i01 * ty);
    inv.oy = -(inv.i10 * tx + inv.i11 * ty);

    const int32_t firstRow = ymin < 0 ? 0 : SaturateInt(std::ceil(ymin - 0.5));
    const int32_t lastRow = std::min(SaturateInt(std::floor(std::min(ymax, double(dh - 1)) + 0.5)), dh - 1);
    if (lastRow < firstRow) return;

    const uint32_t bpp = b->bytesPerPixel, fmt = b->format;
    // The row loops index the source with 32-bit offsets (gathers).
    const bool fast32 = b->srcPixels && b->destPixels && bpp == 4 && fmt >= 10 && fmt <= 13 && !b->srcMask &&
                        !b->srcAlpha && b->srcModulo >= sw && int64_t(b->srcModulo) * sh < (int64_t(1) << 31);
    constexpr double eps = 1e-10;
    for (int32_t Y = firstRow; Y <= lastRow; ++Y) {
        const double yc = Y + 0.5;
        double xs, xe;
        const double u = inv.ox + inv.i01 * yc;
        if (inv.i00 > eps) {
            xs = std::max(std::ceil(-u / inv.i00 + eps - 0.5), xmin);
            xe = std::min(std::ceil((sw - u) / inv.i00 - eps - 0.5), xmax);
        } else if (inv.i00 < -eps) {
            xs = std::max(std::ceil((sw - u) / inv.i00 + eps - 0.5), xmin);
            xe = std::min(std::ceil(-u / inv.i00 - eps - 0.5), xmax);
        } else if (u >= 0 && u < sw) {
            xs = xmin;
            xe = xmax;
        } else {
            continue;  // the row's source column lies outside the source
        }
        const double v = inv.oy + inv.i11 * yc;
        if (inv.i10 > eps) {
            xs = std::max(std::ceil(-v / inv.i10 + eps - 0.5), xs);
            xe = std::min(std::ceil((sh - v) / inv.i10 - eps - 0.5), xe);
        } else if (inv.i10 < -eps) {
            xs = std::max(std::ceil((sh - v) / inv.i10 + eps - 0.5), xs);
            xe = std::min(std::ceil(-v / inv.i10 - eps - 0.5), xe);
        } else if (v < 0 || v >= sh) {
            continue;  // the row's source row lies outside the source
        }
        if (xe < xs) continue;
        const int32_t X0s = xs < 0 ? 0 : SaturateInt(std::ceil(xs - 0.5));
        const int32_t X1s = std::min(SaturateInt(std::floor(std::min(xe, double(dw - 1)) + 0.5)), dw - 1);
        // The span may reach one pixel past the source at either end: a
        // pixel is drawn exactly when its centre maps inside the source.
        const auto inside = [&](int32_t X) {
            const double sx = inv.i00 * (X + 0.5) + inv.i01 * yc + inv.ox;
            const double sy = inv.i10 * (X + 0.5) + inv.i11 * yc + inv.oy;
            return sx >= 0 && sx < sw && sy >= 0 && sy < sh;
        };
        int32_t X0 = X0s, X1 = X1s;
        while (X0 <= X1 && !inside(X0)) ++X0;
        while (X1 >= X0 && !inside(X1)) --X1;
        if (X1 < X0) continue;

        // Pixel centres map to the source; sample there (nearest) or at the
        // four pixels around it (bilinear).
        const double sxc0 = inv.i00 * (X0 + 0.5) + inv.i01 * yc + inv.ox;
        const double syc0 = inv.i10 * (X0 + 0.5) + inv.i11 * yc + inv.oy;
        if (fast32) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(b->srcPixels);
            uint32_t* out = reinterpret_cast<uint32_t*>(b->destPixels + (int64_t(Y) * b->destModulo + X0) * 4);
            const int n = X1 - X0 + 1;
            if (!b->smooth)
                AffineNearestRow32(src, b->srcModulo, sw, sh, sxc0, syc0, inv.i00, inv.i10, n, out);
            else if (fmt == 10 || fmt == 13)
                AffineBilinearRow32<0>(src, b->srcModulo, sw, sh, sxc0 - 0.5, syc0 - 0.5, inv.i00, inv.i10, n, out);
            else
                AffineBilinearRow32<8>(src, b->srcModulo, sw, sh, sxc0 - 0.5, syc0 - 0.5, inv.i00, inv.i10, n, out);
            if (b->destMask) SetMaskRun(b->destMask + int64_t(Y) * b->destMaskBytesPerRow, X0, X1);
            continue;
        }
        for (int32_t X = X0; X <= X1; ++X) {
            const double k = double(X - X0);
            AffineGeneralPixel(b, sxc0 + k * inv.i00, syc0 + k * inv.i10, X, Y);
        }
    }
}

}  // namespace tb::gfx
