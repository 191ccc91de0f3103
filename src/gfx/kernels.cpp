/*
 * Runs the inner pixel loops for alpha blits, drawing through alpha planes and bit masks, copies,
 * fills, format conversion, alpha plane arithmetic, flood fill and expansion of indexed pixels. An
 * entry point fixes the pixel type, and where channels matter the format, once, then runs
 * templated row loops in which both are constants. Most kernels take a block of plane pointers,
 * strides, positions and a size. Pixel strides count pixels, while alpha and mask strides count
 * bytes. Rectangles are used as given, without clipping, so the caller must keep them inside every
 * plane. No state survives a call, so the order of colour and alpha updates is up to the caller.
 */
#include "gfx/kernels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/kernel_support.h"
#include "gfx/pixel.h"

namespace tb::gfx {

namespace {

// --- format-specialised helpers: the format is a template argument so that
// the per-pixel conversions compile to straight-line code in the row loops.

template <uint32_t F>
TB_INLINE uint32_t Dec32(uint32_t p) { return DecodePixel32(F, p); }
template <uint32_t F>
TB_INLINE uint32_t Enc32(uint32_t p) { return EncodePixel32(F, p); }
template <uint32_t F>
TB_INLINE uint32_t Dec16(uint32_t p) { return DecodePixel16(F, p); }
template <uint32_t F>
TB_INLINE uint32_t Enc16(uint32_t p) { return EncodePixel16(F, p); }

// Lerp of all three channels of two xRGB words, result alpha 0. Exact for
// the per-channel form d + ((s - d) * a >> 8): red and blue share one
// multiply, their sums stay below 2^16 per lane.
TB_INLINE uint32_t LerpRGB32(uint32_t d, uint32_t s, uint32_t a) {
    // The weights sum to 256 but a stops at 255, so the source is never fully reached: d = 0, s =
    // 255, a = 255 gives 65025 >> 8 = 254. Callers that need an exact copy at 255 must select the
    // raw source themselves.
    const uint32_t na = 256 - a;
    const uint32_t rb = (((d & 0xFF00FF) * na + (s & 0xFF00FF) * a) >> 8) & 0xFF00FF;
    const uint32_t g = (((d & 0xFF00) * na + (s & 0xFF00) * a) >> 8) & 0xFF00;
    return rb | g;
}

// Works on the decoded 16-bit word, blending each channel on its own after unpacking it, instead
// of two lanes in one multiply.
TB_INLINE uint32_t LerpRGB16(uint32_t d, uint32_t s, uint32_t a) {
    return PackRGB16(Lerp8(R16(d), R16(s), a), Lerp8(G16(d), G16(s), a), Lerp8(B16(d), B16(s), a));
}

// Calls fn.template operator()<F>() with the 4-byte format as a constant.
template <typename Fn>
TB_INLINE void With32(uint32_t format, Fn&& fn) {
    // A format that matches no case is handled as ARGB32, so an unknown value still draws instead
    // of failing. The switch runs once per call, outside the row loops.
    switch (format) {
    case BGRA32: fn.template operator()<BGRA32>(); break;
    case RGBA32: fn.template operator()<RGBA32>(); break;
    case ABGR32: fn.template operator()<ABGR32>(); break;
    default: fn.template operator()<ARGB32>(); break;
    }
}

// Same dispatch as With32 for the 2-byte formats, with RGB16 as the fallback for unlisted values.
template <typename Fn>
TB_INLINE void With16(uint32_t format, Fn&& fn) {
    switch (format) {
    case RGB15: fn.template operator()<RGB15>(); break;
    case BGR15: fn.template operator()<BGR15>(); break;
    case RGB15SW: fn.template operator()<RGB15SW>(); break;
    case BGR15SW: fn.template operator()<BGR15SW>(); break;
    case BGR16: fn.template operator()<BGR16>(); break;
    case RGB16SW: fn.template operator()<RGB16SW>(); break;
    case BGR16SW: fn.template operator()<BGR16SW>(); break;
    default: fn.template operator()<RGB16>(); break;
    }
}

template <typename T>
TB_INLINE T* Row(uint8_t* base, uint32_t modulo, int32_t x, int32_t y) {
    // The modulo counts pixels of type T, not bytes, because it is added after the cast. Widening
    // y first keeps the product from overflowing 32 bits on large bitmaps.
    return reinterpret_cast<T*>(base) + (static_cast<ptrdiff_t>(y) * modulo + x);
}
template <typename T>
TB_INLINE const T* Row(const uint8_t* base, uint32_t modulo, int32_t x, int32_t y) {
    return reinterpret_cast<const T*>(base) + (static_cast<ptrdiff_t>(y) * modulo + x);
}
TB_INLINE const uint8_t* PlaneAt(const uint8_t* data, uint32_t bpr, int32_t x, int32_t y) {
    // Here the stride is in bytes, one byte per pixel, unlike the modulo taken by Row.
    return data + static_cast<ptrdiff_t>(y) * bpr + x;
}
TB_INLINE uint8_t* PlaneAt(uint8_t* data, uint32_t bpr, int32_t x, int32_t y) {
    return data + static_cast<ptrdiff_t>(y) * bpr + x;
}

// Walks the bits of one mask row from column x0.
struct BitCursor {
    const uint8_t* byte;
    uint32_t bit;  // 7 .. 0
    // The leftmost pixel is the top bit of a byte. Column 10 starts at byte 1 with bit 7 - 2 = 5.
    TB_INLINE BitCursor(const uint8_t* row, int32_t x0) : byte(row + (x0 >> 3)), bit(7 - (x0 & 7)) {}
    TB_INLINE bool Get() const { return (*byte >> bit) & 1; }
    // Stepping past the last pixel may leave the pointer beyond the row. That does no harm because
    // only Get reads through it.
    TB_INLINE void Next() {
        if (bit == 0) {
            bit = 7;
            byte++;
        } else {
            bit--;
        }
    }
};

// Uses the same bit order as BitCursor: x = 10 touches byte 1 with mask 0x20. The other seven bits
// of the byte are kept, which matters at the edges of a rectangle.
TB_INLINE void PutBit(uint8_t* row, int32_t x, bool on) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= static_cast<uint8_t>(~m);
}

}  // namespace

// ---------------------------------------------------------------- alpha blits

TB_CLONES void BlendAlpha32(const AlphaBlitBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    With32(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint32_t* s = Row<uint32_t>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
            uint32_t* d = Row<uint32_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j);
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t av = a[i], sv = s[i], dv = d[i];
                // The blend is computed for each pixel and then chosen or dropped, so the loop has
                // no branch and can vectorise. Both formats are the same, since one F decodes
                // source and destination.
                const uint32_t blended = Enc32<F>(LerpRGB32(Dec32<F>(dv), Dec32<F>(sv), av));
                // The ends of the range take the raw words. At 255 the lerp would fall short of
                // the source, and at 0 it would still lose the spare byte, which LerpRGB32 clears.
                d[i] = av == 255 ? sv : (av == 0 ? dv : blended);
            }
        }
    });
}

// Follows BlendAlpha32 step by step on 2-byte pixels, including the raw source at alpha 255 and
// the raw destination at 0.
TB_CLONES void BlendAlpha16(const AlphaBlitBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    With16(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint16_t* s = Row<uint16_t>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
            uint16_t* d = Row<uint16_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j);
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t av = a[i], sv = s[i], dv = d[i];
                const uint32_t blended = Enc16<F>(LerpRGB16(Dec16<F>(dv), Dec16<F>(sv), av));
                d[i] = static_cast<uint16_t>(av == 255 ? sv : (av == 0 ? dv : blended));
            }
        }
    });
}

namespace {
template <typename T>
TB_INLINE void CopyWhereAlpha(const AlphaBlitBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    for (int32_t j = 0; j < k.h; j++) {
        const T* s = Row<T>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
        T* d = Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
        const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j);
        // Alpha acts as a plain switch here: a value of 1 copies the source pixel as fully as 255
        // does. No channel is touched, so the format is not needed.
        for (int32_t i = 0; i < k.w; i++) d[i] = a[i] ? s[i] : d[i];
    }
}

// Source over a destination with alpha da, in 8-bit channels. The result
// divides by outA rounding to nearest (outA / 2), so a faint source over a
// transparent destination keeps its own colour.
struct OverResult {
    uint32_t r, g, b;
};
// The caller must skip a = 0, because with da = 0 as well outA would be 0 and the divisions would
// fail.
TB_INLINE OverResult Over(uint32_t dr, uint32_t dg, uint32_t db, uint32_t sr, uint32_t sg, uint32_t sb, uint32_t a,
                          uint32_t da) {
    const uint32_t outA = std::min((255 * a + (255 - a) * da + 127) / 255, 255u);
    // k is the weight left for the destination, and outA equals a + k, so each channel is a true
    // weighted mean. With a = 128 and da = 0, k is 0 and outA 128, giving the source colour
    // unchanged. With da = 255, k is 127 and outA 255.
    const uint32_t k = ((255 - a) * da + 127) / 255;
    const uint32_t half = outA / 2;
    return {std::min((k * dr + a * sr + half) / outA, 255u), std::min((k * dg + a * sg + half) / outA, 255u),
            std::min((k * db + a * sb + half) / outA, 255u)};
}
}  // namespace

void CopyWhereAlpha32(const AlphaBlitBlock* b) { CopyWhereAlpha<uint32_t>(b); }
void CopyWhereAlpha16(const AlphaBlitBlock* b) { CopyWhereAlpha<uint16_t>(b); }

void BlendOverAlpha32(const AlphaBlitBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    // Without a destination alpha plane there is no da to weigh the old colour with, so nothing is
    // drawn.
    if (!k.destAlpha) return;
    With32(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint32_t* s = Row<uint32_t>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
            uint32_t* d = Row<uint32_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j);
            // The destination alpha shares the position of the destination pixels and is only
            // read. It must still hold the values from before the blend, as Over derives the new
            // alpha from them; the caller updates the plane separately.
            const uint8_t* da = PlaneAt(k.destAlpha, k.destAlphaBytesPerRow, k.dx, k.dy + j);
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t av = a[i];
                // Besides saving work, this skip keeps the divisor in Over above zero.
                if (av == 0) continue;
                if (av == 255) {
                    d[i] = s[i];
                    continue;
                }
                const uint32_t sp = Dec32<F>(s[i]), dp = Dec32<F>(d[i]);
                const OverResult o = Over((dp >> 16) & 0xFF, (dp >> 8) & 0xFF, dp & 0xFF, (sp >> 16) & 0xFF,
                                          (sp >> 8) & 0xFF, sp & 0xFF, av, da[i]);
                d[i] = Enc32<F>(o.r << 16 | o.g << 8 | o.b);
            }
        }
    });
}

// The 2-byte form of BlendOverAlpha32, with the same need for a destination alpha plane that has
// not been updated yet.
void BlendOverAlpha16(const AlphaBlitBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    if (!k.destAlpha) return;
    With16(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint16_t* s = Row<uint16_t>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
            uint16_t* d = Row<uint16_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j);
            const uint8_t* da = PlaneAt(k.destAlpha, k.destAlphaBytesPerRow, k.dx, k.dy + j);
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t av = a[i];
                if (av == 0) continue;
                if (av == 255) {
                    d[i] = s[i];
                    continue;
                }
                const uint32_t sp = Dec16<F>(s[i]), dp = Dec16<F>(d[i]);
                const OverResult o = Over(R16(dp), G16(dp), B16(dp), R16(sp), G16(sp), B16(sp), av, da[i]);
                d[i] = static_cast<uint16_t>(Enc16<F>(PackRGB16(o.r, o.g, o.b)));
            }
        }
    });
}

// ------------------------------------------------------ colour through alpha

namespace {

// The destination alpha after a blend of factor a (modes 2 and 3).
TB_INLINE uint8_t MixDestAlpha(uint32_t o, int32_t da, int32_t a) {
    // Moves da towards a by a / 256 and then scales the whole result by the opacity. With o = 255,
    // da = 100 and a = 200 the step is 20000 >> 8 = 78, giving 178. The arithmetic is signed
    // because a may be below da.
    return static_cast<uint8_t>(o * static_cast<uint32_t>(da + (((a - da) * a) >> 8)) / 255);
}

// Draws a pen colour or source pixels through a coverage plane. The mode picks how coverage is
// read and whether the destination alpha is updated too. The codec supplies decode, encode and
// lerp, so one body serves both pixel sizes.
template <typename T, typename Codec>
TB_INLINE void ColorThroughAlpha(const ColorAlphaBlock* b, Codec codec) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    // Mode 3 uses the pen colour even when source pixels are given.
    const bool fromSource = k.srcPixels != nullptr && k.mode != 3;
    const uint32_t penDecoded = codec.dec(k.penColour);
    const uint32_t o = k.opacity;
    uint32_t mode = k.mode;
    // Unknown modes fall back to mode 0, the plain switch on nonzero alpha.
    if (mode > 4) mode = 0;
    if ((mode == 2 || mode == 3) && !k.destAlpha) return;  // those modes need a destination alpha plane
    if (mode == 3 && !k.coverage) return;
    for (int32_t j = 0; j < k.h; j++) {
        T* d = Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
        const uint8_t* a = k.alpha ? PlaneAt(k.alpha, k.alphaBytesPerRow, k.ax, k.ay + j) : nullptr;
        // Source pixels are read at the same position as the alpha plane, ax and ay, so the two
        // must be laid out alike.
        const T* src = fromSource ? Row<T>(k.srcPixels, k.srcModulo, k.ax, k.ay + j) : nullptr;
        uint8_t* da = k.destAlpha ? PlaneAt(k.destAlpha, k.destAlphaBytesPerRow, k.dx, k.dy + j) : nullptr;
        switch (mode) {
        case 0:
            if (src)
                for (int32_t i = 0; i < k.w; i++) d[i] = a[i] ? src[i] : d[i];
            else
                for (int32_t i = 0; i < k.w; i++) d[i] = a[i] ? static_cast<T>(k.penColour) : d[i];
            break;
        case 1:
            if (src) {
                for (int32_t i = 0; i < k.w; i++) {
                    const uint32_t av = a[i], dv = d[i], pv = src[i];
                    const uint32_t blended = codec.enc(codec.lerp(codec.dec(dv), codec.dec(pv), av));
                    d[i] = static_cast<T>(av == 255 ? pv : (av == 0 ? dv : blended));
                }
            } else {
                // The pen colour is already in the destination's format, so it is stored as it is
                // at alpha 255; only the lerp needs its decoded form.
                const uint32_t pv = k.penColour;
                for (int32_t i = 0; i < k.w; i++) {
                    const uint32_t av = a[i], dv = d[i];
                    const uint32_t blended = codec.enc(codec.lerp(codec.dec(dv), penDecoded, av));
                    d[i] = static_cast<T>(av == 255 ? pv : (av == 0 ? dv : blended));
                }
            }
            break;
        case 4:
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t dv = d[i], pv = src ? src[i] : k.penColour;
                const uint32_t pd = src ? codec.dec(pv) : penDecoded;
                // Coverage in this mode runs from 0 to 64 and is scaled by 4, so 32 becomes 128,
                // half way. Full coverage 64 becomes 256, which the mask turns into 0.
                const uint32_t av = (a[i] * 4u) & 0xFF;
                const uint32_t blended = codec.enc(codec.lerp(codec.dec(dv), pd, av));
                // The test for 64 has to come before the test for av == 0, since both hold at full
                // coverage and the pixel would otherwise keep its old value.
                d[i] = static_cast<T>(a[i] == 64 ? pv : (av == 0 ? dv : blended));
            }
            break;
        case 2:
            for (int32_t i = 0; i < k.w; i++) {
                const int32_t av = a[i];
                if (av == 0) continue;
                const uint32_t pv = src ? src[i] : k.penColour;
                // Where the destination is fully transparent its colour means nothing, so the new
                // colour is taken whole and only the alpha carries the coverage. Opacity 128 with
                // coverage 200 gives 25600 / 255 = 100. Mixing here would let the hidden colour
                // bleed into the edge.
                if (da[i] == 0) {
                    da[i] = static_cast<uint8_t>(o * static_cast<uint32_t>(av) / 255);
                    d[i] = static_cast<T>(pv);
                } else {
                    const uint32_t pd = src ? codec.dec(pv) : penDecoded;
                    d[i] = static_cast<T>(codec.enc(codec.lerp(codec.dec(d[i]), pd, static_cast<uint32_t>(av))));
                    da[i] = MixDestAlpha(o, da[i], av);
                }
            }
            break;
        case 3: {
            // Coverage comes from a plane of 16-bit values whose row length counts elements, not
            // bytes. It is read at ax and ay, and k.alpha is not used in this mode.
            const uint16_t* c = k.coverage + static_cast<ptrdiff_t>(k.ay + j) * k.coverageRowLength + k.ax;
            for (int32_t i = 0; i < k.w; i++) {
                const uint32_t cv = c[i];
                if (cv == 0) continue;
                const int32_t av = static_cast<int32_t>(cv & 0xFF);
                if (da[i] == 0) {
                    da[i] = static_cast<uint8_t>(o * cv / 255);
                    d[i] = static_cast<T>(k.penColour);
                } else {
                    d[i] = static_cast<T>(codec.enc(codec.lerp(codec.dec(d[i]), penDecoded, static_cast<uint32_t>(av))));
                    da[i] = MixDestAlpha(o, da[i], av);
                }
            }
            break;
        }
        }
    }
}

// Binds a format to the three operations ColorThroughAlpha needs. It holds no data, so passing it
// by value costs nothing.
template <uint32_t F>
struct Codec32 {
    TB_INLINE uint32_t dec(uint32_t p) const { return Dec32<F>(p); }
    TB_INLINE uint32_t enc(uint32_t p) const { return Enc32<F>(p); }
    TB_INLINE uint32_t lerp(uint32_t d, uint32_t s, uint32_t a) const { return LerpRGB32(d, s, a); }
};
template <uint32_t F>
struct Codec16 {
    TB_INLINE uint32_t dec(uint32_t p) const { return Dec16<F>(p); }
    TB_INLINE uint32_t enc(uint32_t p) const { return Enc16<F>(p); }
    TB_INLINE uint32_t lerp(uint32_t d, uint32_t s, uint32_t a) const { return LerpRGB16(d, s, a); }
};

}  // namespace

TB_CLONES void ColorThroughAlpha32(const ColorAlphaBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    // Modes other than 3 read the alpha plane without a check in their loops, so a missing plane
    // must be caught here. Mode 3 checks its coverage plane itself.
    if (k.mode != 3 && !k.alpha) return;
    With32(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE { ColorThroughAlpha<uint32_t>(b, Codec32<F>{}); });
}

TB_CLONES void ColorThroughAlpha16(const ColorAlphaBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    if (k.mode != 3 && !k.alpha) return;
    With16(k.format, [&]<uint32_t F>() TB_LAMBDA_INLINE { ColorThroughAlpha<uint16_t>(b, Codec16<F>{}); });
}

// ------------------------------------------------------------- mask kernels

namespace {

// Mask bytes expanded to one byte per pixel (0 or 0xFF), so that the select
// loops over a chunk of pixels vectorise like the alpha-plane kernels.
constexpr uint64_t ExpandByte(uint32_t bits) {
    // The top bit, the leftmost pixel, goes to the lowest byte of the word, so 0x80 gives 0xFF in
    // byte 0. On a little-endian machine that byte is first in memory, which puts the pixels in
    // order when ExpandMaskBits copies the word out.
    uint64_t v = 0;
    for (int n = 0; n < 8; n++)
        if (bits & (0x80u >> n)) v |= uint64_t{0xFF} << (8 * n);
    return v;
}
struct ExpandTable {
    uint64_t v[256];
    constexpr ExpandTable() : v() {
        for (uint32_t b = 0; b < 256; b++) v[b] = ExpandByte(b);
    }
};
constexpr ExpandTable kExpand;
// Being a multiple of 8, it gives every chunk of a row the same bit offset into its first mask
// byte.
constexpr int32_t kChunk = 256;

// Bytes for the n pixels of a mask row from column x0; returns where pixel
// x0 lies in `out` (out must hold kChunk + 16 bytes).
TB_INLINE const uint8_t* ExpandMaskBits(const uint8_t* row, int32_t x0, int32_t n, uint8_t* out) {
    const uint8_t* m = row + (x0 >> 3);
    const int32_t skip = x0 & 7;
    // Reads just the mask bytes that hold the n pixels. For x0 = 10 and n = 256, skip is 2 and (2
    // + 256 + 7) >> 3 = 33 bytes are expanded to 264. The worst skip of 7 also needs 33, which
    // fits the kChunk + 16 buffer.
    const int32_t bytes = (skip + n + 7) >> 3;
    for (int32_t q = 0; q < bytes; q++) std::memcpy(out + 8 * q, &kExpand.v[m[q]], 8);
    return out + skip;
}

template <typename T>
TB_INLINE void ColorThroughMask(const MaskColorBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    const T value = static_cast<T>(k.value);
    alignas(32) uint8_t buffer[kChunk + 16];
    for (int32_t j = 0; j < k.h; j++) {
        T* d = Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
        const uint8_t* row = k.mask + static_cast<ptrdiff_t>(k.my + j) * k.maskBytesPerRow;
        for (int32_t c = 0; c < k.w; c += kChunk) {
            const int32_t n = std::min(kChunk, k.w - c);
            const uint8_t* e = ExpandMaskBits(row, k.mx + c, n, buffer);
            T* dc = d + c;
            // Writes each pixel back even when its mask bit is clear, so the loop is a plain
            // select that can vectorise.
            for (int32_t i = 0; i < n; i++) dc[i] = e[i] ? value : dc[i];
        }
    }
}

template <typename T>
TB_INLINE void CopyThroughMask(const MaskCopyBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    alignas(32) uint8_t buffer[kChunk + 16];
    for (int32_t j = 0; j < k.h; j++) {
        const T* s = Row<T>(k.srcPixels, k.srcModulo, k.sx, k.sy + j);
        T* d = Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
        // The mask is addressed with the source position, sx and sy, so it belongs to the source
        // image and not to the destination.
        const uint8_t* row = k.mask + static_cast<ptrdiff_t>(k.sy + j) * k.maskBytesPerRow;
        for (int32_t c = 0; c < k.w; c += kChunk) {
            const int32_t n = std::min(kChunk, k.w - c);
            const uint8_t* e = ExpandMaskBits(row, k.sx + c, n, buffer);
            const T* sc = s + c;
            T* dc = d + c;
            for (int32_t i = 0; i < n; i++) dc[i] = e[i] ? sc[i] : dc[i];
        }
    }
}

template <typename T>
TB_INLINE void CopyPixels(const CopyBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    // A negative width would turn into a huge byte count in the cast below, so empty and negative
    // sizes must leave first.
    if (k.w < 1 || k.h < 1) return;
    const size_t rowBytes = static_cast<size_t>(k.w) * sizeof(T);
    const T* first = Row<T>(k.srcPixels, k.srcModulo, k.sx, k.sy);
    T* dfirst = Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy);
    // Within one buffer a downward move copies the bottom row first.
    const bool backwards = k.srcPixels == k.dstPixels && dfirst > first;
    for (int32_t n = 0; n < k.h; n++) {
        // Moving an area down by one row from the top would overwrite row 1 before it was read as
        // a source. The row order deals with overlap between rows, and memmove deals with overlap
        // inside one row. Overlap is recognised only when both base pointers are equal.
        const int32_t j = backwards ? k.h - 1 - n : n;
        std::memmove(Row<T>(k.dstPixels, k.dstModulo, k.dx, k.dy + j),
                     Row<T>(k.srcPixels, k.srcModulo, k.sx, k.sy + j), rowBytes);
    }
}

template <typename T>
TB_INLINE void FillPixels(uint8_t* pixels, uint32_t modulo, int32_t x, int32_t y, int32_t w, int32_t h,
                          uint32_t value) {
    if (w < 1) return;
    const T v = static_cast<T>(value);
    for (int32_t j = 0; j < h; j++) {
        T* d = Row<T>(pixels, modulo, x, y + j);
        for (int32_t i = 0; i < w; i++) d[i] = v;
    }
}

}  // namespace

TB_CLONES void ColorThroughMask32(const MaskColorBlock* b) { ColorThroughMask<uint32_t>(b); }
void ColorThroughMask16(const MaskColorBlock* b) { ColorThroughMask<uint16_t>(b); }
TB_CLONES void CopyThroughMask32(const MaskCopyBlock* b) { CopyThroughMask<uint32_t>(b); }
void CopyThroughMask16(const MaskCopyBlock* b) { CopyThroughMask<uint16_t>(b); }
void CopyPixels32(const CopyBlock* b) { CopyPixels<uint32_t>(b); }
void CopyPixels16(const CopyBlock* b) { CopyPixels<uint16_t>(b); }

TB_CLONES void FillPixels32(uint8_t* pixels, uint32_t modulo, int32_t x, int32_t y, int32_t w, int32_t h,
                            uint32_t value) {
    FillPixels<uint32_t>(pixels, modulo, x, y, w, h, value);
}

TB_CLONES void FillPixels16(uint8_t* pixels, uint32_t modulo, int32_t x, int32_t y, int32_t w, int32_t h,
                            uint32_t value) {
    FillPixels<uint16_t>(pixels, modulo, x, y, w, h, value);
}

// --------------------------------------------------------- ARGB to pixels

TB_CLONES void ARGBToPixels32(const ARGBConvertBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    // The conversion is passed in as a lambda so that each format gets its own loop, with no
    // format test per pixel.
    auto rows = [&](auto convert) TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint32_t* s = k.argb + static_cast<ptrdiff_t>(k.sy + j) * k.srcModulo + k.sx;
            uint32_t* d = Row<uint32_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            for (int32_t i = 0; i < k.w; i++) d[i] = convert(s[i]);
        }
    };
    // RGBA32 and ABGR32 clear the byte that is not colour: 0xFF112233 becomes 0x11223300 for
    // RGBA32. The default case stores the word unchanged, including its alpha byte.
    switch (k.dstFormat) {
    case BGRA32: rows([](uint32_t v) { return EncodePixel32(BGRA32, v); }); break;
    case RGBA32: rows([](uint32_t v) { return (v << 8) & 0xFFFFFF00u; }); break;
    case ABGR32: rows([](uint32_t v) { return SwapRB32(v) & 0xFFFFFF; }); break;
    default: rows([](uint32_t v) { return v; }); break;
    }
}

TB_CLONES void ComposeKeyedARGB32(const uint32_t* src, uint32_t srcModulo, const uint32_t* back, uint32_t backModulo,
                                  uint32_t* out, uint32_t outModulo, int32_t w, int32_t h, uint32_t keyColour) {
    // The alpha byte takes no part in the comparison, so with key 0xFF00FF the pixel 0x80FF00FF
    // counts as keyed.
    const uint32_t key = keyColour & 0xFFFFFF;
    for (int32_t j = 0; j < h; j++) {
        const uint32_t* s = src + static_cast<ptrdiff_t>(j) * srcModulo;
        const uint32_t* b = back + static_cast<ptrdiff_t>(j) * backModulo;
        uint32_t* d = out + static_cast<ptrdiff_t>(j) * outModulo;
        // Without branches, so that the loop vectorises.
        for (int32_t i = 0; i < w; i++) {
            const uint32_t v = s[i];
            // keep is all ones for a pixel that differs from the key and 0 for a keyed one, so a
            // keyed pixel takes the whole background word, alpha included.
            const uint32_t keep = 0u - static_cast<uint32_t>((v & 0xFFFFFF) != key);
            d[i] = (v & keep) | (b[i] & ~keep);
        }
    }
}

TB_CLONES void ARGBToPixels16(const ARGBConvertBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    auto rows = [&](auto convert) TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint32_t* s = k.argb + static_cast<ptrdiff_t>(k.sy + j) * k.srcModulo + k.sx;
            uint16_t* d = Row<uint16_t>(k.dstPixels, k.dstModulo, k.dx, k.dy + j);
            for (int32_t i = 0; i < k.w; i++) d[i] = static_cast<uint16_t>(convert(s[i]));
        }
    };
    // Each case passes its format as a constant to ARGBToPixel inside its own row loop. Formats
    // not listed are written as RGB16.
    switch (k.dstFormat) {
#define TB_CASE(f) \
    case f: rows([](uint32_t v) { return ARGBToPixel(v, f, false); }); break;
        TB_CASE(RGB15) TB_CASE(BGR15) TB_CASE(RGB15SW) TB_CASE(BGR15SW) TB_CASE(BGR16) TB_CASE(RGB16SW)
        TB_CASE(BGR16SW)
#undef TB_CASE
    default: rows([](uint32_t v) { return ARGBToPixel(v, RGB16, false); }); break;
    }
}

// ---------------------------------------------------------- plane kernels

void SetAlphaWhereMask(const uint8_t* mask, int32_t maskX, int32_t maskY, uint32_t maskBytesPerRow, int32_t dstX,
                       uint8_t* alpha, int32_t dstY, uint32_t alphaBytesPerRow, int32_t w, int32_t h, uint8_t value) {
    for (int32_t j = 0; j < h; j++) {
        uint8_t* d = PlaneAt(alpha, alphaBytesPerRow, dstX, dstY + j);
        // The mask and the alpha plane have separate origins and strides. Alpha bytes under clear
        // bits keep their old value.
        BitCursor m(mask + static_cast<ptrdiff_t>(maskY + j) * maskBytesPerRow, maskX);
        for (int32_t i = 0; i < w; i++, m.Next())
            if (m.Get()) d[i] = value;
    }
}

void FillAlphaBytes(uint8_t* data, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bytesPerRow, uint8_t value) {
    // memset takes an unsigned length, so a negative width would become an enormous one.
    if (w < 1) return;
    for (int32_t j = 0; j < h; j++) std::memset(PlaneAt(data, bytesPerRow, x, y + j), value, static_cast<size_t>(w));
}

TB_CLONES void ScaleAlphaBytes(const uint8_t* src, uint8_t* dst, uint32_t factor, uint32_t bytesPerRow,
                               int32_t height) {
    if (height < 1) return;
    // Covers complete rows, padding included, so both planes must share the same stride. Each byte
    // depends only on the byte at its own index, so src and dst may be the same plane. Factor 255
    // leaves values unchanged, and 128 turns 200 into 100.
    const size_t n = static_cast<size_t>(bytesPerRow) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(factor * src[i] / 255);
}

TB_CLONES void CombineAlphaPlanes(const CombineAlphaBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    const uint32_t value = k.value;
    auto rows = [&](auto op) TB_LAMBDA_INLINE {
        for (int32_t j = 0; j < k.h; j++) {
            const uint8_t* s = PlaneAt(k.src, k.srcBytesPerRow, k.sx, k.sy + j);
            uint8_t* d = PlaneAt(k.dst, k.dstBytesPerRow, k.dx, k.dy + j);
            for (int32_t i = 0; i < k.w; i++) d[i] = static_cast<uint8_t>(op(uint32_t{s[i]}, uint32_t{d[i]}));
        }
    };
    // A source value of 0 leaves the destination as it is in modes 1 to 6, 8 and 9. Mode 7 instead
    // clears every pixel where either plane is 0, and the default copies the source, zeros
    // included.
    switch (k.mode) {
    case 1: rows([](uint32_t s, uint32_t d) { return s ? s : d; }); break;
    case 2: rows([](uint32_t s, uint32_t d) { return s ? 255 - s : d; }); break;
    case 3: rows([](uint32_t s, uint32_t d) { return s ? 255u : d; }); break;
    // Scales the source by value / 255, rounding down, so a faint source pixel can clear the
    // destination: value 1 with s = 100 stores 0.
    case 4: rows([=](uint32_t s, uint32_t d) { return s ? value * s / 255 : d; }); break;
    case 5: rows([](uint32_t s, uint32_t d) { return s && d ? 255 - s : d; }); break;
    case 6: rows([=](uint32_t s, uint32_t d) { return s ? value & 0xFF : d; }); break;
    case 7: rows([](uint32_t s, uint32_t d) { return s && d ? s : 0u; }); break;
    case 8: rows([](uint32_t s, uint32_t d) { return s == 255 ? 255u : d; }); break;
    case 9:
        rows([](uint32_t s, uint32_t d) {
            // The same formula as outA in Over, so this is the alpha that goes with a
            // BlendOverAlpha colour blend. On a shared plane the colour blend must run first, as
            // it needs the old alpha. With s = 128 and d = 128 the result is 49023 / 255 = 192.
            const uint32_t mixed = std::min(((255 - s) * d + 255 * s + 127) / 255, 255u);
            return s == 255 ? 255u : (s == 0 ? d : mixed);
        });
        break;
    default: rows([](uint32_t s, uint32_t) { return s; }); break;
    }
}

void AlphaToMaskBits(const uint8_t* alpha, uint8_t* mask, uint32_t alphaBytesPerRow, uint32_t maskBytesPerRow,
                     uint32_t maskMode, const AlphaMaskRect* rect) {
    // Modes above MASKOR leave the mask untouched.
    if (maskMode > MASKOR) return;
    for (int32_t j = 0; j < rect->h; j++) {
        const uint8_t* a = PlaneAt(alpha, alphaBytesPerRow, rect->ax, rect->ay + j);
        uint8_t* row = mask + static_cast<ptrdiff_t>(rect->my + j) * maskBytesPerRow;
        for (int32_t i = 0; i < rect->w; i++) {
            // Only 255 counts as opaque; 254 is treated like 0. The copying modes write every bit
            // in the rectangle, while XOR, AND and OR change just the bits their operand affects.
            const bool opaque = a[i] == 255;
            const int32_t x = rect->mx + i;
            switch (maskMode) {
            case MASKVISIBLE:
            case MASKVANILLACOPY: PutBit(row, x, opaque); break;
            case MASKINVISIBLE: PutBit(row, x, !opaque); break;
            case MASKXOR:
                if (opaque) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
                break;
            case MASKAND:
                if (!opaque) PutBit(row, x, false);
                break;
            case MASKOR:
                if (opaque) PutBit(row, x, true);
                break;
            }
        }
    }
}

// Limits a blit's alpha plane or bit mask to the set bits of a clip mask and writes the result to
// a separate output, as bytes when alpha is given and as bits otherwise.
void IntersectClipMask(const ClipMaskBlock* b) {
    const auto k = *b;  // locals: the row loops must not reload fields through the pointer
    for (int32_t j = 0; j < k.h; j++) {
        // The clip mask has its own origin, so the destination position is made relative to it:
        // dstX 50 with clipX 42 reads column 8, the top bit of the second byte. The rectangle must
        // not start left of or above that origin, or the index would be negative.
        BitCursor clip(k.clipMask + static_cast<ptrdiff_t>(k.dstY - k.clipY + j) * k.clipMaskBytesPerRow,
                       k.dstX - k.clipX);
        const int32_t oy = k.outY + j;
        if (k.alpha) {
            uint8_t* out = PlaneAt(k.output, k.outBytesPerRowAlpha, k.outX, oy);
            const uint8_t* a = PlaneAt(k.alpha, k.alphaBytesPerRow, k.outX, oy);
            for (int32_t i = 0; i < k.w; i++, clip.Next()) out[i] = clip.Get() ? a[i] : 0;
        } else {
            uint8_t* out = k.output + static_cast<ptrdiff_t>(oy) * k.outBytesPerRowMask;
            // The blit mask is read at the output's own position and stride, so both must have the
            // same layout. Without one, the clip bits alone decide.
            const uint8_t* blit = k.blitMask ? k.blitMask + static_cast<ptrdiff_t>(oy) * k.outBytesPerRowMask : nullptr;
            for (int32_t i = 0; i < k.w; i++, clip.Next()) {
                const int32_t x = k.outX + i;
                PutBit(out, x, clip.Get() && (!blit || MaskBit(blit, static_cast<uint32_t>(x))));
            }
        }
    }
}

// -------------------------------------------------------------- flood fill

namespace {

// One level of the span recursion: the filled span of row y and where the
// scan of the row above (phase 0) or below (phase 1) has got to.
struct FillFrame {
    int32_t y, xl, xr, col;
    uint8_t phase;
    bool flag;
};

template <typename T>
void FloodFill(const FloodFillArea* area, int32_t x, int32_t y, uint32_t compareMask) {
    // Comparisons look only at the bits in compareMask, while fillRaw is written whole. A painted
    // pixel therefore always compares equal to fill.
    const uint32_t border = area->border & compareMask, fill = area->fill & compareMask;
    const T fillRaw = static_cast<T>(area->fill);
    const int32_t left = area->left, right = area->left + area->width;  // right is exclusive
    const int32_t top = area->top, bottom = area->top + area->height - 1;
    auto at = [&](int32_t cx, int32_t cy) -> T& { return *Row<T>(area->pixels, area->modulo, cx, cy); };
    auto isBorder = [&](int32_t cx, int32_t cy) { return (at(cx, cy) & compareMask) == border; };
    auto isFill = [&](int32_t cx, int32_t cy) { return (at(cx, cy) & compareMask) == fill; };

    // Steps 1-3 of one level: fill the span through (sx, sy).
    auto span = [&](int32_t sx, int32_t sy, FillFrame* f) -> bool {
        // Only the left edge is tested here, and before isBorder reads the pixel. The right edge
        // and the rows are checked by the callers.
        if (sx < left || isBorder(sx, sy)) return false;
        at(sx, sy) = fillRaw;
        // Widening stops at the border colour or the edge of the area, not at pixels already in
        // the fill colour, which are simply painted again.
        int32_t xl = sx;
        while (xl - 1 >= left && !isBorder(xl - 1, sy)) at(--xl, sy) = fillRaw;
        int32_t xr = sx;
        while (xr + 1 < right && !isBorder(xr + 1, sy)) at(++xr, sy) = fillRaw;
        *f = FillFrame{sy, xl, xr, xl, 0, true};
        return true;
    };

    // A start outside the area would write outside the bitmap.
    if (x >= right || y < top || y > bottom) return;
    // Pending spans live on the heap instead of the call stack, so a winding area cannot exhaust
    // the thread's stack. The loop ends because a child span starts only on a pixel that is
    // neither border nor fill, and painting it removes it from the candidates.
    std::vector<FillFrame> stack;
    FillFrame first;
    if (!span(x, y, &first)) return;
    try {
        stack.push_back(first);
        while (!stack.empty()) {
            FillFrame& f = stack.back();
            // Each frame scans the row above its span first and then the row below, over the same
            // columns xl to xr.
            const int32_t ny = f.phase == 0 ? f.y - 1 : f.y + 1;
            const bool rowExists = f.phase == 0 ? f.y > top : f.y < bottom;
            if (!rowExists || f.col > f.xr) {
                if (f.phase == 0) {
                    f.phase = 1;
                    f.col = f.xl;
                    f.flag = true;
                } else {
                    stack.pop_back();
                }
                continue;
            }
            // The column is advanced before a child is pushed, because the push may move the
            // vector's storage and leave f dangling. When the child is done, the scan resumes one
            // column further on.
            const int32_t col = f.col++;
            const bool stop = isBorder(col, ny) || isFill(col, ny);
            // The flag means that the next open pixel starts a new span. It is cleared once a
            // child is started and set again at a border or filled pixel, so each open run in the
            // neighbouring row starts one child. The child has painted its run, so the parent sees
            // fill there on its return.
            if (f.flag && !stop) {
                f.flag = false;
                FillFrame child;
                if (span(col, ny, &child)) stack.push_back(child);  // f is not used after this
            } else if (!f.flag && stop) {
                f.flag = true;
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for pending spans: the fill stops where it got to.
    }
}

}  // namespace

// compareMask lets the caller leave bits out of the border and fill tests, such as a spare byte:
// 0x00FFFFFF would compare only the lower three.
void FloodFillSpan32(const FloodFillArea* area, int32_t x, int32_t y, uint32_t compareMask) {
    FloodFill<uint32_t>(area, x, y, compareMask);
}

void FloodFillSpan16(const FloodFillArea* area, int32_t x, int32_t y) { FloodFill<uint16_t>(area, x, y, 0xFFFF); }

// ------------------------------------------------------ indexed row expander

void ExpandIndexedRows(const uint8_t* indices, uint32_t* out, const uint32_t* palette, uint32_t paletteSize,
                       int32_t width, int32_t height, uint32_t sourceBytesPerRow, uint32_t mode) {
    // Indices beyond the palette give 0 instead of reading past its end.
    auto entry = [&](uint32_t i) -> uint32_t { return i < paletteSize ? palette[i] : 0; };
    // Keeps the top four bits of each channel and repeats them below, so 0x123456 becomes
    // 0x113355. Mode 6 thus has palette colours in the same 4-bit steps as its direct values.
    auto reduce = [](uint32_t c) { return (c & 0xF0F0F0) | ((c & 0xF0F0F0) >> 4); };
    for (int32_t j = 0; j < height; j++) {
        const uint8_t* s = indices + static_cast<ptrdiff_t>(j) * sourceBytesPerRow;
        // Output rows are packed, exactly width pixels apart, while source rows have their own
        // stride.
        uint32_t* d = out + static_cast<ptrdiff_t>(j) * width;
        if (mode == 6) {
            // The running colour starts again from entry 0 on each row and then carries from pixel
            // to pixel. A row must therefore be decoded from its left edge, but rows do not depend
            // on each other.
            uint32_t c = reduce(entry(0));
            for (int32_t i = 0; i < width; i++) {
                // The low four bits are the value and the next two select a palette entry or one
                // channel to replace: 1 blue, 2 red, 3 green. Multiplying by 17 spreads 0xA to
                // 0xAA, so 15 reaches 255.
                const uint32_t v = s[i] & 0x0F, v8 = v * 17;
                switch ((s[i] >> 4) & 3) {
                case 0: c = reduce(entry(v)); break;
                case 1: c = (c & 0xFFFF00) | v8; break;
                case 2: c = (c & 0x00FFFF) | v8 << 16; break;
                default: c = (c & 0xFF00FF) | v8 << 8; break;
                }
                d[i] = c;
            }
        } else if (mode == 8) {
            uint32_t c = entry(0);
            for (int32_t i = 0; i < width; i++) {
                const uint32_t v = s[i] & 0x3F;
                switch (s[i] >> 6) {
                case 0: c = entry(v); break;
                // Six new bits replace the top of the channel and its low two bits stay from the
                // previous pixel. With blue at 0x57, v = 0x3F gives 0xFC | 0x03 = 0xFF. The red
                // and green cases do the same in their own bytes.
                case 1: c = (c & 0xFFFF03) | v << 2; break;
                case 2: c = (c & 0x03FFFF) | v << 18; break;
                default: c = (c & 0xFF03FF) | v << 10; break;
                }
                d[i] = c;
            }
        } else {
            // Other modes are a plain palette lookup with the full 8-bit index.
            for (int32_t i = 0; i < width; i++) d[i] = entry(s[i]);
        }
    }
}

}  // namespace tb::gfx
