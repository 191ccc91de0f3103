// Effect kernels (see effects.h).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "gfx/raster/effects.h"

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
// Set on compiler and platform alone, not on build flags: the AVX2 functions below carry their own
// target attribute, and HasAvx2() decides at run time whether they are called. Each one leaves a
// remainder that baseline code finishes.
#define TB_FX_AVX2 1
#endif

#include "common/checked.h"
#include "common/cpu_features.h"
#include "gfx/raster/raster_pixel.h"
#include "gfx/pixel.h"

namespace tb::gfx {

using k2::MaskBitAt;
using k2::PutMaskBit;
using k2::SaturateInt;

namespace {

// The row length counts elements of T, not bytes, because the cast comes before the addition. With
// y and modulo both 64-bit, the product does not wrap at 32 bits in tall or wide pictures. Nothing
// is checked against the height.
template <typename T>
T* RowOf(uint8_t* base, int64_t y, int64_t modulo) {
    return reinterpret_cast<T*>(base) + y * modulo;
}
template <typename T>
const T* RowOf(const uint8_t* base, int64_t y, int64_t modulo) {
    return reinterpret_cast<const T*>(base) + y * modulo;
}

// Channel access in the two blend spaces.
struct Rgb {
    // Signed, so that a difference of two channels in Towards can be negative.
    int32_t r, g, b;
};

// Has no general definition: using a pixel type other than the two specialised below fails to
// compile.
template <typename T>
struct Space;

template <>
struct Space<uint32_t> {
    // Brings a pixel to 0x00RRGGBB order first, so the blending code needs no knowledge of the
    // format. Whatever the pixel held as alpha is not carried in Rgb.
    static Rgb Get(uint32_t p, uint32_t format) {
        const uint32_t v = DecodePixel32(format, p);
        return {int32_t((v >> 16) & 0xFF), int32_t((v >> 8) & 0xFF), int32_t(v & 0xFF)};
    }
    // The top byte handed to the encoder is 0, so a pixel that passes through Get and Put does not
    // keep its alpha.
    static uint32_t Put(const Rgb& c, uint32_t format) {
        return EncodePixel32(format, uint32_t(c.r & 0xFF) << 16 | uint32_t(c.g & 0xFF) << 8 | uint32_t(c.b & 0xFF));
    }
};

template <>
struct Space<uint16_t> {
    // Fields widen to 8 bits with zero low bits: 0xFFFF gives 248, 252, 248, not 255. Put cuts the
    // same low bits off again, so an unchanged pixel survives the round trip through 5-6-5.
    static Rgb Get(uint16_t p, uint32_t format) {
        const uint32_t v = DecodePixel16(format, p);
        return {int32_t((v & 0xF800) >> 8), int32_t((v & 0x7E0) >> 3), int32_t((v << 3) & 0xFF)};
    }
    // Low bits are dropped, not rounded: a red of 15 is stored as 8. Green keeps six bits, red and
    // blue five.
    static uint16_t Put(const Rgb& c, uint32_t format) {
        const uint32_t v = uint32_t(c.g & 0xFC) << 3 | uint32_t(c.r & 0xF8) << 8 | uint32_t(c.b & 0xFF) >> 3;
        return uint16_t(EncodePixel16(format, v));
    }
};

// a + (level * (b - a) >> 8) per channel, arithmetic shift.
inline Rgb Towards(const Rgb& a, const Rgb& b, int32_t level) {
    // Level 0 gives exactly a, but level 255 is a weight of 255/256. The shift rounds down, so the
    // two directions differ at the end: from 0 towards 255 the step is 65025 >> 8 = 254, while
    // from 255 towards 0 it is -65025 >> 8 = -255, which reaches 0.
    return {a.r + ((level * (b.r - a.r)) >> 8), a.g + ((level * (b.g - a.g)) >> 8), a.b + ((level * (b.b - a.b)) >> 8)};
}

// 4-byte formats whose colour bytes sit where ARGB32 has them: the blend
// space conversions do nothing but clear the top byte.
inline bool PlainARGB(uint32_t format) { return format != BGRA32 && format != RGBA32 && format != ABGR32; }

// The packed form of Towards for pixels already in ARGB order; it must round exactly as Towards
// does, since callers choose between the two by format. The top bytes of both inputs are ignored
// and that of the result is 0.
inline uint32_t TowardsARGB(uint32_t a, uint32_t b, int32_t level) {
    const int32_t ar = int32_t((a >> 16) & 0xFF), ag = int32_t((a >> 8) & 0xFF), ab = int32_t(a & 0xFF);
    const int32_t br = int32_t((b >> 16) & 0xFF), bg = int32_t((b >> 8) & 0xFF), bb = int32_t(b & 0xFF);
    const int32_t r = ar + ((level * (br - ar)) >> 8), g = ag + ((level * (bg - ag)) >> 8),
                  bl = ab + ((level * (bb - ab)) >> 8);
    return uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(bl & 0xFF);
}

// A copy of h rows of `bytesPerRow` bytes, or null when it cannot be made.
std::unique_ptr<uint8_t[]> CopyRows(const uint8_t* data, int64_t bytesPerRow, int64_t rows) {
    size_t size;
    // The sign tests come before the casts to size_t, where a negative length would turn into a
    // huge one. The product is checked too, so an overflowing size ends as null and not as a short
    // buffer.
    if (!data || bytesPerRow <= 0 || rows <= 0 || !CheckedMul(size_t(bytesPerRow), size_t(rows), &size))
        return nullptr;
    // The non-throwing form turns lack of memory into a null result, which the callers test.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
    if (copy) std::memcpy(copy.get(), data, size);
    return copy;
}

}  // namespace

// ---- colour replacement, grey, invert ----

void ReplaceColors32(int32_t width, int32_t height, const ColourPair* pairs, uint32_t* pixels, int32_t modulo,
                     uint32_t compareMask) {
    if (!pairs || !pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + int64_t(y) * modulo;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t p = row[x];
            // The list ends at an entry whose oldColour is 0xFFFFFFFF, so that value cannot itself
            // be replaced. The loop does not stop at a match: with the pairs A to B and B to C in
            // that order, an A ends as C. The mask applies to the pixel alone, so an oldColour
            // with bits outside compareMask matches nothing, and newColour is stored whole, top
            // byte included.
            for (const ColourPair* q = pairs; q->oldColour != 0xFFFFFFFFu; ++q)
                if ((p & compareMask) == q->oldColour) p = q->newColour;
            row[x] = p;
        }
    }
}

void ReplaceColors16(int32_t width, int32_t height, const ColourPair* pairs, uint16_t* pixels, int32_t modulo) {
    if (!pairs || !pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = pixels + int64_t(y) * modulo;
        for (int32_t x = 0; x < width; ++x) {
            uint16_t p = row[x];
            // The end marker is compared at full 32-bit width before the colour is narrowed. White
            // in 5-6-5 can therefore be replaced when given as 0x0000FFFF. As in the 32-bit
            // version, later pairs see the result of earlier ones.
            for (const ColourPair* q = pairs; q->oldColour != 0xFFFFFFFFu; ++q)
                if (p == uint16_t(q->oldColour)) p = uint16_t(q->newColour);
            row[x] = p;
        }
    }
}

namespace {
// Weighs the channels in floating point and cuts off the fraction: pure red, 255 x 0.299 = 76.245,
// becomes 76. Since the result goes through Put, alpha is not kept.
template <typename T>
TB_K2_CLONES void GreyRow(T* row, int32_t width, uint32_t format, int32_t mode) {
    for (int32_t x = 0; x < width; ++x) {
        const Rgb c = Space<T>::Get(row[x], format);
        int32_t g = int32_t(0.587 * c.g + 0.299 * c.r + 0.114 * c.b);
        // Mode 1 gives two tones with the cut between 128 and 129: 128 turns black, 129 white.
        // Other modes keep the grey level.
        if (mode == 1) g = g < 129 ? 0 : 255;
        row[x] = Space<T>::Put({g, g, g}, format);
    }
}
}  // namespace

void GreyPixels32(uint32_t* pixels, int32_t width, int32_t height, uint32_t format, int32_t modulo, int32_t mode) {
    if (!pixels) return;
    for (int32_t y = 0; y < height; ++y) GreyRow(pixels + int64_t(y) * modulo, width, format, mode);
}

// Works out the same grey as GreyRow but packs it itself. The difference shows in the two-tone
// mode and nowhere in the decoding, which still goes through Space.
void GreyPixels16(uint16_t* pixels, int32_t width, int32_t height, uint32_t format, int32_t modulo, int32_t mode) {
    if (!pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = pixels + int64_t(y) * modulo;
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = Space<uint16_t>::Get(row[x], format);
            const int32_t g = int32_t(0.587 * c.g + 0.299 * c.r + 0.114 * c.b);
            uint32_t v;
            // Both branches build a 5-6-5 value for the encoder. A grey of 200 packs as 0xC800 |
            // 0x0640 | 0x0019 = 0xCE59; green keeps one bit more than red and blue, so the stored
            // fields are not equal.
            if (mode == 1)
                v = g < 129 ? 0 : 0xFFFF;
            else
                v = uint32_t(g & 0xF8) << 8 | uint32_t(g & 0xFC) << 3 | uint32_t(g) >> 3;
            row[x] = uint16_t(EncodePixel16(format, v));
        }
    }
}

void InvertPixels32(uint32_t* pixels, int32_t width, int32_t height, int32_t modulo) {
    if (!pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = pixels + int64_t(y) * modulo;
        // The complement turns every 8-bit channel v into 255 - v wherever it sits, which is why
        // no format is needed. It covers the whole word, so an alpha byte is inverted as well.
        for (int32_t x = 0; x < width; ++x) row[x] = ~row[x];
    }
}

void InvertPixels16(uint16_t* pixels, int32_t width, int32_t height, int32_t modulo) {
    if (!pixels) return;
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = pixels + int64_t(y) * modulo;
        // The operand is promoted to int before the complement, hence the cast back to 16 bits. A
        // 5-bit field v becomes 31 - v, a 6-bit field 63 - v.
        for (int32_t x = 0; x < width; ++x) row[x] = uint16_t(~row[x]);
    }
}

void InvertPlane(uint8_t* data, int32_t rows, int32_t bytesPerRow) {
    if (!data || rows <= 0 || bytesPerRow <= 0) return;
    // The plane is treated as one run of bytes, so padding at the end of rows is inverted along
    // with the rest. The cast comes before the product to keep it from overflowing in 32 bits.
    const int64_t n = int64_t(rows) * bytesPerRow;
    for (int64_t i = 0; i < n; ++i) data[i] = uint8_t(~data[i]);
}

// ---- flip ----

void FlipPixels(const FlipRecord* r) {
    // With no positive width or height there is nothing to swap. Pixels, mask and alpha are each
    // optional, and those present are flipped in the same way so that they stay in step.
    if (!r || r->width <= 0 || r->height <= 0) return;
    const int64_t w = r->width, h = r->height, bpp = r->bytesPerPixel;
    // The record gives the row length in pixels; the swaps below work on bytes, so that one
    // routine serves every pixel size.
    const int64_t pitch = int64_t(r->modulo) * bpp;
    if (r->direction == 0) {
        // Row i trades places with row h - 1 - i. Half the rows are enough, and with an odd height
        // the middle row stays: for 5 rows, 0 and 4, then 1 and 3 are swapped.
        for (int64_t i = 0; i < h / 2; ++i) {
            const int64_t k = h - 1 - i;
            // Just the visible w pixels move; bytes between the end of one row and the start of
            // the next stay where they are.
            if (r->pixels) std::swap_ranges(r->pixels + i * pitch, r->pixels + i * pitch + w * bpp, r->pixels + k * pitch);
            // Mask rows are swapped in their full byte length, so here the bits past the width
            // travel with their row. No bit has to be shifted, because the columns do not change.
            if (r->maskData)
                std::swap_ranges(r->maskData + i * r->maskBytesPerRow, r->maskData + (i + 1) * r->maskBytesPerRow,
                                 r->maskData + k * r->maskBytesPerRow);
            if (r->alphaData)
                std::swap_ranges(r->alphaData + i * r->alphaBytesPerRow, r->alphaData + i * r->alphaBytesPerRow + w,
                                 r->alphaData + k * r->alphaBytesPerRow);
        }
        return;
    }
    for (int64_t y = 0; y < h; ++y) {
        if (r->pixels) {
            uint8_t* row = r->pixels + y * pitch;
            // Pixels are swapped as groups of bpp bytes, keeping the byte order inside each. An
            // odd width leaves the middle column alone.
            for (int64_t i = 0; i < w / 2; ++i)
                std::swap_ranges(row + i * bpp, row + (i + 1) * bpp, row + (w - 1 - i) * bpp);
        }
        if (r->alphaData) std::reverse(r->alphaData + y * r->alphaBytesPerRow, r->alphaData + y * r->alphaBytesPerRow + w);
        if (r->maskData) {
            // Bit x becomes bit w - 1 - x; bits past the width stay.
            uint8_t* row = r->maskData + y * r->maskBytesPerRow;
            // Both bits are read before either is written, otherwise the second write would copy
            // the first back. With a width of 10, bit 0 pairs with 9 and bit 4 with 5, across byte
            // borders.
            for (int64_t i = 0; i < w / 2; ++i) {
                const bool a = MaskBitAt(row, i), b = MaskBitAt(row, w - 1 - i);
                PutMaskBit(row, i, b);
                PutMaskBit(row, w - 1 - i, a);
            }
        }
    }
}

// ---- blended fill and mix ----

namespace {

// Whole rows in the plain 4-byte formats, written so that they vectorise.
TB_K2_CLONES void BlendFillRowARGB(uint32_t* row, int32_t n, uint32_t colour, int32_t opacity) {
    for (int32_t i = 0; i < n; ++i) row[i] = TowardsARGB(row[i], colour, opacity);
}
TB_K2_CLONES void MixRowARGB(const uint32_t* s, uint32_t* d, int32_t n, int32_t k) {
    // The blend starts at the source and moves towards the destination, so k is the weight of what
    // is already there.
    for (int32_t i = 0; i < n; ++i) d[i] = TowardsARGB(s[i], d[i], k);
}

// Blends one colour over a rectangle in place. The rectangle is not clipped here: x, y, width and
// height must lie inside the picture. At opacity 0 the colour of a plain 4-byte pixel stays as it
// was, but its top byte is still cleared.
template <typename T>
void BlendFill(const BlendFillRecord* r) {
    if (!r || !r->pixels) return;
    // The colour is read in the blend space, 0x00RRGGBB or 5-6-5, and not in the picture's own
    // format. Put encodes the mixed result afterwards, so the caller must not encode the colour
    // beforehand.
    const Rgb f = std::is_same_v<T, uint32_t>
                      ? Rgb{int32_t((r->colour >> 16) & 0xFF), int32_t((r->colour >> 8) & 0xFF), int32_t(r->colour & 0xFF)}
                      : Rgb{int32_t((r->colour & 0xF800) >> 8), int32_t((r->colour & 0x7E0) >> 3),
                            int32_t((r->colour << 3) & 0xFF)};
    const bool plain = std::is_same_v<T, uint32_t> && PlainARGB(r->format);
    for (int32_t j = 0; j < r->height; ++j) {
        T* row = RowOf<T>(r->pixels, int64_t(r->y) + j, r->modulo) + r->x;
        // The row routine takes uint32_t pointers, so this branch must not even be compiled for
        // 16-bit pixels; a plain if would not do.
        if constexpr (std::is_same_v<T, uint32_t>) {
            if (plain) {
                BlendFillRowARGB(row, r->width, r->colour & 0xFFFFFF, r->opacity);
                continue;
            }
        }
        for (int32_t i = 0; i < r->width; ++i)
            row[i] = Space<T>::Put(Towards(Space<T>::Get(row[i], r->format), f, r->opacity), r->format);
    }
}

// Mixes a source picture into the destination, where level is the source's share. Source and
// destination must share one format, and both must hold width x height pixels; nothing is clipped
// here.
template <typename T>
void Mix(const MixRecord* r, int32_t width, int32_t height, int32_t level, uint32_t format, int32_t srcModulo,
         int32_t destModulo, int32_t maskBytesPerRow) {
    if (!r || !r->src || !r->dest) return;
    // Inverted because the blend runs from source to destination. At level 255, k is 0 and the
    // source is stored exactly. At level 0, k is 255 and the destination falls just short: source
    // 0 and destination 255 give 254.
    const int32_t k = 255 - level;
    // A mask rules out the row routine, which writes each pixel of the row, while pixels outside
    // the mask have to stay untouched.
    const bool plain = std::is_same_v<T, uint32_t> && PlainARGB(format) && !r->srcMask;
    for (int32_t j = 0; j < height; ++j) {
        const T* s = RowOf<T>(r->src, j, srcModulo);
        T* d = RowOf<T>(r->dest, j, destModulo);
        if constexpr (std::is_same_v<T, uint32_t>) {
            if (plain) {
                MixRowARGB(s, d, width, k);
                continue;
            }
        }
        const uint8_t* m = r->srcMask ? r->srcMask + int64_t(j) * maskBytesPerRow : nullptr;
        for (int32_t i = 0; i < width; ++i) {
            // The offset counts bits from the start of the mask row, so the mask need not begin on
            // a byte border with the picture. A clear bit skips the write and the destination
            // pixel keeps even its top byte.
            if (m && !MaskBitAt(m, int64_t(r->maskBitOffset) + i)) continue;
            d[i] = Space<T>::Put(Towards(Space<T>::Get(s[i], format), Space<T>::Get(d[i], format), k), format);
        }
    }
}
}  // namespace

void BlendFillPixels32(const BlendFillRecord* r) { BlendFill<uint32_t>(r); }
void BlendFillPixels16(const BlendFillRecord* r) { BlendFill<uint16_t>(r); }

void MixPixels32(const MixRecord* r, int32_t w, int32_t h, int32_t level, uint32_t format, int32_t sm, int32_t dm,
                 int32_t mbpr) {
    Mix<uint32_t>(r, w, h, level, format, sm, dm, mbpr);
}
void MixPixels16(const MixRecord* r, int32_t w, int32_t h, int32_t level, uint32_t format, int32_t sm, int32_t dm,
                 int32_t mbpr) {
    Mix<uint16_t>(r, w, h, level, format, sm, dm, mbpr);
}

// ---- pixelate ----

namespace {
// Each block takes the pixel, mask bit or alpha of its top left corner. Blocks do not overlap and
// a corner is read before its own block is written, so a picture can be worked on in place when
// both sides have the same row length.
template <typename T>
void Pixelate(const PixelateRecord* r) {
    if (!r || !r->src || !r->dest || r->blockSize < 1) return;
    const int32_t bs = r->blockSize;
    for (int32_t by = 0; by < r->height; by += bs) {
        // Blocks at the bottom and right edge are cut to what is left: with a width of 10 and
        // blocks of 4, the last is 2 wide.
        const int32_t bh = std::min(bs, r->height - by);
        for (int32_t bx = 0; bx < r->width; bx += bs) {
            const int32_t bw = std::min(bs, r->width - bx);
            const T p = RowOf<T>(r->src, by, r->srcModulo)[bx];
            bool fill = true, setMask = false;
            int32_t alpha = -1;
            // A mask takes precedence; the alpha plane is looked at just when there is no mask.
            // With neither, fill stays true and the whole block is painted.
            if (r->srcMask) {
                fill = MaskBitAt(r->srcMask + int64_t(by) * r->srcMaskBytesPerRow, bx);
                setMask = fill;
                if (r->destMask)
                    for (int32_t y = by; y < by + bh; ++y)
                        for (int32_t x = bx; x < bx + bw; ++x)
                            PutMaskBit(r->destMask + int64_t(y) * r->destMaskBytesPerRow, x, setMask);
            } else if (r->srcAlpha) {
                alpha = r->srcAlpha[int64_t(by) * r->srcAlphaBytesPerRow + bx];
                fill = alpha != 0;
                if (r->destAlpha)
                    for (int32_t y = by; y < by + bh; ++y)
                        std::fill_n(r->destAlpha + int64_t(y) * r->destAlphaBytesPerRow + bx, bw, uint8_t(alpha));
            }
            // By now the mask or alpha of the block has been written. A hidden block therefore
            // ends up marked as hidden while the destination's colours under it remain.
            if (!fill) continue;
            for (int32_t y = by; y < by + bh; ++y) std::fill_n(RowOf<T>(r->dest, y, r->destModulo) + bx, bw, p);
        }
    }
}
}  // namespace

void Pixelate32(const PixelateRecord* r) { Pixelate<uint32_t>(r); }
void Pixelate16(const PixelateRecord* r) { Pixelate<uint16_t>(r); }

// ---- dissolve ----

namespace {

// Alpha bytes of one row: the source's (or 255) where shown, else 0.
TB_K2_CLONES void DissolveAlphaRow(const uint8_t* thr, const uint8_t* s, uint8_t* d, int32_t n, int32_t level,
                                   bool reverse) {
    // A pixel shows once the level has passed its threshold: 100 is hidden at level 100 and shown
    // at 101. Level 0 shows nothing and 256 everything; at 255 the threshold 255 is still hidden.
    // With reverse set the outcome is exactly the opposite.
    for (int32_t x = 0; x < n; ++x) {
        const bool shown = (thr[x] < level) != reverse;
        d[x] = shown ? (s ? s[x] : 255) : 0;
    }
}

// Mask bits of one row: whole bytes at once, the bits of a last partial
// byte one by one (the bits past the width stay as they are).
void DissolveMaskRow(const uint8_t* thr, const uint8_t* s, uint8_t* d, int32_t n, int32_t level, bool reverse) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint32_t byte = 0;
        // The first pixel of a group goes to the highest bit. Writing whole bytes replaces all
        // eight old bits, which is why this loop must stop where fewer than eight pixels are left.
        for (int b = 0; b < 8; ++b) byte |= uint32_t((thr[x + b] < level) != reverse) << (7 - b);
        // Works as a whole byte because source and destination rows both begin at bit 0, so equal
        // byte positions mean equal pixels.
        if (s) byte &= s[x >> 3];
        d[x >> 3] = uint8_t(byte);
    }
    for (; x < n; ++x) {
        const bool shown = (thr[x] < level) != reverse;
        PutMaskBit(d, x, shown && (!s || MaskBitAt(s, x)));
    }
}

}  // namespace

// Writes one coverage plane, not colours: alpha bytes or mask bits as planeKind says. Without a
// source plane the shown pixels count as fully covered.
void DissolvePixels(const DissolveRecord* r, int32_t level) {
    if (!r || !r->dest || !r->thresholds) return;
    const bool reverse = r->reverse != 0;
    for (int32_t y = 0; y < r->height; ++y) {
        // Thresholds are stored one byte per pixel with rows r->width apart, unlike the planes,
        // which have their own row lengths in bytes.
        const uint8_t* thr = r->thresholds + int64_t(y) * r->width;
        uint8_t* d = r->dest + int64_t(y) * r->destBytesPerRow;
        const uint8_t* s = r->src ? r->src + int64_t(y) * r->srcBytesPerRow : nullptr;
        if (r->planeKind) DissolveAlphaRow(thr, s, d, r->width, level, reverse);
        else DissolveMaskRow(thr, s, d, r->width, level, reverse);
    }
}

// ---- roll ----

namespace {
// Copies a rectangle between two pictures along with its coverage. There is no clipping, so both
// rectangles must lie inside their pictures. The result is 1 whatever was copied.
template <typename T>
int RollCopy(const RollRecord* r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    for (int32_t j = 0; j < h; ++j) {
        const T* s = RowOf<T>(r->src, int64_t(sy) + j, r->srcModulo) + sx;
        T* d = RowOf<T>(r->dest, int64_t(dy) + j, r->destModulo) + dx;
        if (r->srcMask) {
            const uint8_t* sm = r->srcMask + (int64_t(sy) + j) * r->srcMaskBytesPerRow;
            uint8_t* dmRow = r->destMask ? r->destMask + (int64_t(dy) + j) * r->destMaskBytesPerRow : nullptr;
            for (int32_t i = 0; i < w; ++i) {
                const bool bit = MaskBitAt(sm, int64_t(sx) + i);
                // A clear bit leaves the destination's colour alone, yet the bit itself is carried
                // over, so that the destination mask describes the new content and not the old
                // one. The alpha branch follows the same rule with a value of 0.
                if (bit) d[i] = s[i];
                if (dmRow) PutMaskBit(dmRow, int64_t(dx) + i, bit);
            }
        } else if (r->srcAlpha) {
            const uint8_t* sa = r->srcAlpha + (int64_t(sy) + j) * r->srcAlphaBytesPerRow + sx;
            uint8_t* da = r->destAlpha ? r->destAlpha + (int64_t(dy) + j) * r->destAlphaBytesPerRow + dx : nullptr;
            for (int32_t i = 0; i < w; ++i) {
                if (sa[i]) d[i] = s[i];
                if (da) da[i] = sa[i];
            }
        } else {
            std::copy(s, s + w, d);
        }
    }
    return 1;
}
}  // namespace

int RollCopyRect32(const RollRecord* r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    return RollCopy<uint32_t>(r, sx, sy, w, h, dx, dy);
}
int RollCopyRect16(const RollRecord* r, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    return RollCopy<uint16_t>(r, sx, sy, w, h, dx, dy);
}

namespace {

// The column pairs (from, to) of a roll across, copied a row at a time:
// one column after another would touch a cache line of every row for each
// pixel. The pairs' targets differ, so the order does not change a pixel.
template <typename T>
void RollColumns(const RollRecord* r, const int32_t* pairs, int32_t count) {
    // Same coverage rules as RollCopy, and they have to stay the same: RollPixels uses RollCopy
    // for columns when the pair list could not be allocated.
    for (int32_t j = 0; j < r->height; ++j) {
        const T* s = RowOf<T>(r->src, j, r->srcModulo);
        T* d = RowOf<T>(r->dest, j, r->destModulo);
        if (r->srcMask) {
            const uint8_t* sm = r->srcMask + int64_t(j) * r->srcMaskBytesPerRow;
            uint8_t* dm = r->destMask ? r->destMask + int64_t(j) * r->destMaskBytesPerRow : nullptr;
            for (int32_t k = 0; k < count; ++k) {
                // Pairs are stored flat: source column at 2k, target column at 2k + 1. RollPixels
                // has already dropped columns outside the picture, so no check is made here.
                const int32_t f = pairs[2 * k], t = pairs[2 * k + 1];
                const bool bit = MaskBitAt(sm, f);
                if (bit) d[t] = s[f];
                if (dm) PutMaskBit(dm, t, bit);
            }
        } else if (r->srcAlpha) {
            const uint8_t* sa = r->srcAlpha + int64_t(j) * r->srcAlphaBytesPerRow;
            uint8_t* da = r->destAlpha ? r->destAlpha + int64_t(j) * r->destAlphaBytesPerRow : nullptr;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t f = pairs[2 * k], t = pairs[2 * k + 1];
                if (sa[f]) d[t] = s[f];
                if (da) da[t] = sa[f];
            }
        } else {
            for (int32_t k = 0; k < count; ++k) d[pairs[2 * k + 1]] = s[pairs[2 * k]];
        }
    }
}

}  // namespace

void RollPixels(RollRecord* r) {
    if (!r) return;
    // The outputs are set before any argument is tested, so an early return still reports zero
    // lines. A firstLine of -100000 means that no line was copied.
    r->linesCopied = 0;
    r->firstLine = -100000;
    r->resultPosition = r->position;
    if (!r->src || !r->dest || !r->angles || r->steps <= 0 || r->width <= 0 || r->height <= 0) return;
    if (r->bytesPerPixel != 2 && r->bytesPerPixel != 4) return;
    const int32_t n = r->steps, p = r->position;
    // Direction 0 rolls from row to row, any other value from column to column; positions below
    // count along that axis.
    const int32_t lines = r->direction == 0 ? r->height : r->width;
    // The angle one step covers when a full turn is split into n steps.
    const double unit = 6.283185307179586 / n;
    const bool four = r->bytesPerPixel == 4;
    // Needed for columns alone. If the allocation fails, the loop below copies each column
    // directly, which is slower but gives the same pixels.
    std::unique_ptr<int32_t[]> pairs(r->direction != 0 ? new (std::nothrow) int32_t[size_t(n) * 2] : nullptr);
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t from = int64_t(p) + SaturateInt(r->angles[i] / unit);
        const int64_t to = int64_t(p) - n + i + 1;
        // Near the edges part of the strip lies outside the picture. Such lines are skipped and
        // not counted, and this is the check that RollCopy and RollColumns rely on.
        if (from < 0 || from >= lines || to < 0 || to >= lines) continue;
        const int32_t f = int32_t(from), t = int32_t(to);
        if (r->direction == 0) {
            four ? RollCopyRect32(r, 0, f, r->width, 1, 0, t) : RollCopyRect16(r, 0, f, r->width, 1, 0, t);
        } else if (pairs) {
            pairs[2 * size_t(count)] = f;
            pairs[2 * size_t(count) + 1] = t;
            ++count;
        } else {
            four ? RollCopyRect32(r, f, 0, 1, r->height, t, 0) : RollCopyRect16(r, f, 0, 1, r->height, t, 0);
        }
        // Targets rise with i, so the first one copied is also the lowest. The test must come
        // before the increment.
        if (r->linesCopied == 0) r->firstLine = t;
        ++r->linesCopied;
    }
    // Columns were merely collected so far, though linesCopied already counts them; this pass does
    // the copying.
    if (count > 0) four ? RollColumns<uint32_t>(r, pairs.get(), count) : RollColumns<uint16_t>(r, pairs.get(), count);
}

// ---- water ripple ----

namespace {

// Entry k holds the sine or cosine of about k thousandths of a radian, which is why readers find
// their index by dividing an angle by 0.001. Either table may be left out; one that is given needs
// room for kTrigTableSize entries.
void FillTrig(double* sine, double* cosine) {
    double x = 0.0;
    for (int k = 0; k < kTrigTableSize; ++k) {
        if (sine) sine[k] = std::sin(x);
        if (cosine) cosine[k] = std::cos(x);
        x += 0.001;
    }
}

// The ripple's factor at distance d from the centre: the source of a pixel
// lies at its offset from the centre times (1 + factor).
struct RippleWave {
    double amplitude, phase, wavelength, radius;
    const double* sine;

    RippleWave(const RippleRecord* r, double amp, double ph)
        : amplitude(amp), phase(ph),
          wavelength((std::isfinite(r->wavelength) && r->wavelength > 0) ? r->wavelength : 1.0),
          // A damping radius of 0 (a centre at the origin) would divide by
          // zero: damp over the larger image side instead.
          radius(r->dampingRadius > 0 ? r->dampingRadius : std::max(std::max(r->width, r->height), 1)),
          sine(r->sine) {}

    // A sine wave over the distance, damped linearly towards the radius and by wavelength / d.
    // With amplitude 0.1, wavelength 20, radius 100, phase 0 and d = 5, the angle is a quarter
    // turn, and the factor is about 0.1 x 0.95 x 4 = 0.38: an offset of 5 is read from 6.9. Beyond
    // the radius the damping term turns negative and flips the wave.
    double Factor(int32_t d) const {
        constexpr double kTwoPi = 6.28318530717959;
        // fmod keeps the sign of its first argument, so a phase larger than the distance term
        // gives a negative angle; one full turn is added below to make it usable as a table index.
        double angle = std::fmod(double(d) / wavelength * kTwoPi - phase, kTwoPi);
        if (!std::isfinite(angle)) angle = 0.0;
        if (angle < 0) angle += kTwoPi;
        const int32_t idx = std::clamp(SaturateInt(angle / 0.001), 0, kTrigTableSize - 1);
        double s = amplitude * (sine ? sine[idx] : 0.0) * (radius - d) / radius;
        // Skipped at distance 0, where it would divide by zero.
        if (d != 0) s *= wavelength / d;
        return s;
    }
};

inline int32_t RippleSource(int32_t v, int64_t offset, double s, int32_t size) {
    // Positions outside the picture are pulled to its edge, so reads stay inside and edge pixels
    // repeat. The size must be at least 1, or the bounds of the clamp would cross.
    return std::clamp(SaturateInt(v + offset * s), 0, size - 1);
}

// The distance comes from the cursor and not from x and y. Calls must therefore visit the pixels
// in the order of the distance table, row by row, beginning with the cursor at 0.
void Displace(RippleRecord* r, double amplitude, double phase, int32_t x, int32_t y) {
    const int64_t count = int64_t(r->width) * r->height;
    // A cursor outside the table, or a missing table, counts as distance 0 and does not read out
    // of bounds. The cursor moves on in either case.
    const int32_t d = (r->distances && r->cursor >= 0 && r->cursor < count) ? r->distances[r->cursor] : 0;
    ++r->cursor;
    const double s = RippleWave(r, amplitude, phase).Factor(d);
    r->sourceX = RippleSource(x, int64_t(x) - r->centreX, s, r->width);
    r->sourceY = RippleSource(y, int64_t(y) - r->centreY, s, r->height);
}

// The shared body of the ripple and the swirl: for every row, the source
// positions of its pixels from `where`, then the copy (with mask and alpha)
// or the transition blend.
struct DisplaceJob {
    // Row lengths named Modulo count pixels, those named Bpr count bytes. The job owns none of
    // these buffers; copies made for it live in Copies, which must outlast the run.
    const uint8_t* src;
    int64_t srcModulo;
    // Null when there is nothing to blend. Otherwise it is read at the same displaced positions as
    // src.
    const uint8_t* second;
    int64_t secondModulo;
    uint8_t* dest;
    int64_t destModulo;
    uint32_t format;
    const uint8_t* maskSrc;
    int64_t maskSrcBpr;
    uint8_t* mask;
    int64_t maskBpr;
    const uint8_t* alphaSrc;  // copied output alpha (filter) or the transition's alpha source
    int64_t alphaSrcBpr;
    bool transitionAlpha;
    uint8_t* alpha;
    int64_t alphaBpr;
    // The share of src against the second picture and the scale of the transition's coverage, 0 to
    // 255. PrepareJob does not set it; its callers do.
    int32_t level;
    bool reverse;
};

// The general path, one pixel with mask, alpha and blend as the job asks. The faster row routines
// must give the same result for the cases they take over from it.
template <typename T>
void DisplacePixel(const DisplaceJob& j, T* drow, int32_t x, int32_t y, int32_t sx, int32_t sy) {
    T p = RowOf<T>(j.src, sy, j.srcModulo)[sx];
    if (j.second) {
        const T q = RowOf<T>(j.second, sy, j.secondModulo)[sx];
        // Starts at the second picture and moves towards src, so a rising level brings src in.
        p = Space<T>::Put(Towards(Space<T>::Get(q, j.format), Space<T>::Get(p, j.format), j.level), j.format);
    }
    if (j.mask) {
        uint8_t* mrow = j.mask + int64_t(y) * j.maskBpr;
        // The mask bit is taken from where the colour came from, so the shape bends along with the
        // picture.
        PutMaskBit(mrow, x, j.maskSrc ? MaskBitAt(j.maskSrc + int64_t(sy) * j.maskSrcBpr, sx) : true);
    }
    if (j.transitionAlpha) {
        const int32_t a = j.alphaSrc[int64_t(sy) * j.alphaSrcBpr + sx];
        // An uncovered source pixel leaves the canvas colour alone, but the canvas coverage is
        // still overwritten below, with 0.
        if (a != 0) drow[x] = p;
        // Coverage follows the level, or its opposite in reverse: a = 200 at level 51 gives 200 x
        // 51 / 255 = 40, and reversed 200 x 204 / 255 = 160.
        if (j.alpha)
            j.alpha[int64_t(y) * j.alphaBpr + x] = uint8_t(j.reverse ? a * (255 - j.level) / 255 : a * j.level / 255);
        return;
    }
    drow[x] = p;
    if (j.alpha && j.alphaSrc) j.alpha[int64_t(y) * j.alphaBpr + x] = j.alphaSrc[int64_t(sy) * j.alphaSrcBpr + sx];
}

// One row of the transition blend in the plain 4-byte formats: the pixels
// at the source positions of both pictures, then TowardsARGB four at a time
// in 16-bit lanes, where (level * d) >> 8 is the high half of (d << 7) *
// (level << 1) (|d| <= 255, level <= 255).
void BlendGatheredARGB(const DisplaceJob& j, const int32_t* sx, const int32_t* sy, int32_t width, uint32_t* drow) {
    const int32_t level = j.level;
    int32_t x = 0;
#if defined(__SSE2__)
    // Twice the level is at most 510. Together with the shift by 7 on the difference it makes up
    // the factor 256 that turns the high half of the product into a shift by 8.
    const __m128i zero = _mm_setzero_si128(), weight = _mm_set1_epi16(int16_t(level * 2)),
                  keep = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= width; x += 4) {
        alignas(16) uint32_t pp[4], qq[4];
        for (int k = 0; k < 4; ++k) {
            pp[k] = RowOf<uint32_t>(j.src, sy[x + k], j.srcModulo)[sx[x + k]];
            qq[k] = RowOf<uint32_t>(j.second, sy[x + k], j.secondModulo)[sx[x + k]];
        }
        const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(pp));
        const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(qq));
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i p16 = k ? _mm_unpackhi_epi8(p, zero) : _mm_unpacklo_epi8(p, zero);
            const __m128i q16 = k ? _mm_unpackhi_epi8(q, zero) : _mm_unpacklo_epi8(q, zero);
            // The largest difference, 255 x 128 = 32640, just fits a signed 16-bit lane; a shift
            // by 8 would not. For p = 100, q = 200 and level 128: -12800 x 256 >> 16 = -50, so the
            // result is 150, as TowardsARGB gives.
            const __m128i d = _mm_slli_epi16(_mm_sub_epi16(p16, q16), 7);
            half[k] = _mm_add_epi16(q16, _mm_mulhi_epi16(d, weight));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drow + x),
                         _mm_and_si128(_mm_packus_epi16(half[0], half[1]), keep));
    }
#endif
    // Takes the last one to three pixels, or the whole row where SSE2 is not available. Both loops
    // must round alike, or a seam would show at the right edge.
    for (; x < width; ++x) {
        const uint32_t p = RowOf<uint32_t>(j.src, sy[x], j.srcModulo)[sx[x]];
        const uint32_t q = RowOf<uint32_t>(j.second, sy[x], j.secondModulo)[sx[x]];
        drow[x] = TowardsARGB(q, p, level);
    }
}

#if defined(TB_FX_AVX2)
using common::HasAvx2;

// Four doubles from a table by 32-bit indexes. Plain loads: the gather
// instruction is slower than four loads on some processors.
__attribute__((target("avx2"))) inline __m256d GatherDoubles(const double* table, __m128i index) {
    // The indexes are used as they come; callers have to keep them inside the table.
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    return _mm256_setr_pd(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
}

// BlendGatheredARGB eight pixels at a time, each picture's pixels read by
// their index sy * modulo + sx (the caller checks that every index of both
// pictures fits an int32_t). Returns how many pixels it did.
__attribute__((target("avx2"))) int32_t BlendGatheredWide(const uint32_t* src, int32_t srcModulo,
                                                          const uint32_t* second, int32_t secondModulo,
                                                          const int32_t* sx, const int32_t* sy, int32_t width,
                                                          int32_t level, uint32_t* drow) {
    const __m256i zero = _mm256_setzero_si256(), weight = _mm256_set1_epi16(int16_t(level * 2)),
                  keep = _mm256_set1_epi32(0x00FFFFFF), pm = _mm256_set1_epi32(srcModulo),
                  qm = _mm256_set1_epi32(secondModulo);
    const int* pBase = reinterpret_cast<const int*>(src);
    const int* qBase = reinterpret_cast<const int*>(second);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i cx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sx + x));
        const __m256i cy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sy + x));
        // Plain loads by the computed indexes: they beat the gather
        // instruction on some processors and lose nothing on others.
        alignas(32) int32_t pi[8], qi[8], pv[8], qv[8];
        // Just the low 32 bits of each product are kept, which is why GatherIndexesFit has to hold
        // for both pictures. Row 2 and column 7 with a row length of 100 give index 207.
        _mm256_store_si256(reinterpret_cast<__m256i*>(pi), _mm256_add_epi32(_mm256_mullo_epi32(cy, pm), cx));
        _mm256_store_si256(reinterpret_cast<__m256i*>(qi), _mm256_add_epi32(_mm256_mullo_epi32(cy, qm), cx));
        for (int k = 0; k < 8; ++k) {
            pv[k] = pBase[pi[k]];
            qv[k] = qBase[qi[k]];
        }
        const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(pv));
        const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(qv));
        __m256i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i p16 = k ? _mm256_unpackhi_epi8(p, zero) : _mm256_unpacklo_epi8(p, zero);
            const __m256i q16 = k ? _mm256_unpackhi_epi8(q, zero) : _mm256_unpacklo_epi8(q, zero);
            const __m256i d = _mm256_slli_epi16(_mm256_sub_epi16(p16, q16), 7);
            half[k] = _mm256_add_epi16(q16, _mm256_mulhi_epi16(d, weight));
        }
        // The unpacks and the pack stay within 128-bit lanes: the pixels
        // come back in their order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(drow + x),
                            _mm256_and_si256(_mm256_packus_epi16(half[0], half[1]), keep));
    }
    // A multiple of 8. The caller passes the rest of the row to BlendGatheredARGB.
    return x;
}

// Whether every index sy * modulo + sx of a picture of w x h fits an int32_t.
bool GatherIndexesFit(int64_t modulo, int32_t w, int32_t h) {
    // Tests the index of the last pixel, the largest there is. A row length and width of 65536
    // with 32768 rows ends at exactly 2147483647 and passes; one more row does not. Zero and
    // negative row lengths are refused as well, and those pictures take the narrower path.
    return modulo > 0 && modulo <= INT32_MAX && (int64_t(h) - 1) * modulo + w - 1 <= INT32_MAX;
}
#endif

// A row of a transition into a layer canvas (no second picture, no mask):
// DisplacePixel's copy where the source coverage is not 0, and the canvas
// coverage from `scaled`, the source coverage scaled by the level.
template <typename T>
void TransitionAlphaRow(const DisplaceJob& j, const uint8_t* scaled, T* __restrict drow, int32_t y,
                        const int32_t* sx, const int32_t* sy, int32_t width) {
    // The restrict qualifiers promise that the rows written overlap neither each other nor
    // anything read here. A job that reads from its own destination must work from a copy.
    uint8_t* __restrict arow = j.alpha ? j.alpha + int64_t(y) * j.alphaBpr : nullptr;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t cx = sx[x], cy = sy[x];
        const uint8_t a = j.alphaSrc[int64_t(cy) * j.alphaSrcBpr + cx];
        // Pixels are copied whole, top byte included, and uncovered ones are left alone. The
        // coverage below is written in either case.
        if (a != 0) drow[x] = RowOf<T>(j.src, cy, j.srcModulo)[cx];
        if (arow) arow[x] = scaled[a];
    }
}

// where(y, sx, sy) fills the source columns and rows of row y.
template <typename T, typename Where>
void RunDisplace(const DisplaceJob& j, int32_t width, int32_t height, Where where) {
    // Source columns in the first half, source rows in the second. If the memory is not to be had,
    // the destination stays unchanged.
    std::unique_ptr<int32_t[]> positions(new (std::nothrow) int32_t[size_t(width) * 2]);
    if (!positions) return;
    int32_t* sx = positions.get();
    int32_t* sy = sx + width;
    const bool planes = j.mask || j.transitionAlpha || j.alpha;
    // The commonest layer case gets a row loop of its own. It is tested before planes below,
    // because transitionAlpha makes that true too and would send the row down the slower path.
    const bool canvasRows = j.transitionAlpha && !j.mask && !j.second;
    uint8_t scaled[256];
    if (canvasRows)
        for (int32_t a = 0; a < 256; ++a)
            scaled[a] = uint8_t(j.reverse ? a * (255 - j.level) / 255 : a * j.level / 255);
#if defined(TB_FX_AVX2)
    // Decided once for the run: both pictures have to qualify, as their indexes are computed
    // together.
    const bool wideGather = sizeof(T) == 4 && j.second && HasAvx2() && GatherIndexesFit(j.srcModulo, width, height) &&
                            GatherIndexesFit(j.secondModulo, width, height);
#endif
    for (int32_t y = 0; y < height; ++y) {
        where(y, sx, sy);
        T* drow = RowOf<T>(j.dest, y, j.destModulo);
        if (canvasRows) {
            TransitionAlphaRow<T>(j, scaled, drow, y, sx, sy, width);
        } else if (planes) {
            for (int32_t x = 0; x < width; ++x) DisplacePixel<T>(j, drow, x, y, sx[x], sy[x]);
        } else if (j.second) {
            const int32_t level = j.level;
            const uint32_t format = j.format;
            if constexpr (std::is_same_v<T, uint32_t>) {
                if (PlainARGB(format)) {
#if defined(TB_FX_AVX2)
                    if (wideGather) {
                        const int32_t done = BlendGatheredWide(
                            reinterpret_cast<const uint32_t*>(j.src), int32_t(j.srcModulo),
                            reinterpret_cast<const uint32_t*>(j.second), int32_t(j.secondModulo), sx, sy, width,
                            level, drow);
                        // Finishes the fewer than eight pixels the wide loop leaves. All pointers
                        // move on by the same amount; drow is offset here, as the routine counts
                        // from 0.
                        BlendGatheredARGB(j, sx + done, sy + done, width - done, drow + done);
                        continue;
                    }
#endif
                    BlendGatheredARGB(j, sx, sy, width, drow);
                    continue;
                }
            }
            // Reached by 16-bit pixels and by the 4-byte formats with another channel order, which
            // have to be decoded before blending.
            for (int32_t x = 0; x < width; ++x) {
                const T p = RowOf<T>(j.src, sy[x], j.srcModulo)[sx[x]];
                const T q = RowOf<T>(j.second, sy[x], j.secondModulo)[sx[x]];
                drow[x] = Space<T>::Put(Towards(Space<T>::Get(q, format), Space<T>::Get(p, format), level), format);
            }
        } else {
            // A plain move keeps the pixel as it is, alpha byte included, whereas the blends above
            // clear or re-encode it.
            for (int32_t x = 0; x < width; ++x) drow[x] = RowOf<T>(j.src, sy[x], j.srcModulo)[sx[x]];
        }
    }
}

#if defined(TB_FX_AVX2)
// The ripple's source columns and rows of row y from x on, four pixels at a
// time. Only for factors that are all finite and small enough that no
// source coordinate leaves the int32_t range (the caller checks): plain
// conversions then give what the saturating ones would. Stops at the end or
// before four pixels one of which lies beyond the factor table; returns
// where it stopped.
__attribute__((target("avx2"))) int32_t RippleRowWide(const int32_t* drow, const double* factors, int32_t known,
                                                      int32_t x, int32_t w, int32_t h, int32_t y, int64_t cx,
                                                      int64_t oy, int32_t* sx, int32_t* sy) {
    const __m256d centre = _mm256_set1_pd(double(cx)), row = _mm256_set1_pd(double(y)),
                  rowOffset = _mm256_set1_pd(double(oy));
    const __m128i zero = _mm_setzero_si128(), none = _mm_set1_epi32(-1), limit = _mm_set1_epi32(known),
                  lastX = _mm_set1_epi32(w - 1), lastY = _mm_set1_epi32(h - 1), lanes = _mm_setr_epi32(0, 1, 2, 3);
    for (; x + 4 <= w; x += 4) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(drow + x));
        // A lane passes when 0 <= d < known. If one of the four fails, the whole group is left to
        // the caller's loop, which works out distances beyond the table singly.
        const __m128i inTable = _mm_and_si128(_mm_cmpgt_epi32(d, none), _mm_cmplt_epi32(d, limit));
        if (_mm_movemask_epi8(inTable) != 0xFFFF) break;
        const __m256d s = GatherDoubles(factors, d);
        const __m256d col = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), lanes));
        // The same formula as RippleSource, position plus offset times factor. The conversion
        // below cuts towards zero and the clamp follows, in the same order as there.
        const __m256d fx = _mm256_add_pd(col, _mm256_mul_pd(_mm256_sub_pd(col, centre), s));
        const __m256d fy = _mm256_add_pd(row, _mm256_mul_pd(rowOffset, s));
        const __m128i ix = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(fx), zero), lastX);
        const __m128i iy = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(fy), zero), lastY);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + x), ix);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + x), iy);
    }
    return x;
}
#endif

// Copies made when the record gives no source, so that every read sees the
// unchanged picture. False when a copy could not be made.
struct Copies {
    // Must stay alive until RunDisplace has returned, because the job keeps bare pointers into
    // these buffers.
    std::unique_ptr<uint8_t[]> pixels, mask, alpha;
};

// Fills the job from a ripple or swirl record, all but the level. Where source and destination
// would be the same memory, it works from a copy: a displaced read could otherwise hit a pixel
// already rewritten. On false the destination has not been touched.
template <typename T, typename Rec>
bool PrepareJob(Rec* r, DisplaceJob& j, Copies& c) {
    j.src = r->src;
    j.srcModulo = r->srcModulo;
    if (!j.src) {
        // Takes full rows, gaps included, so the copy keeps the destination's row length and the
        // same positions apply to it.
        c.pixels = CopyRows(r->dest, int64_t(r->destModulo) * int64_t(sizeof(T)), r->height);
        if (!c.pixels) return false;
        j.src = c.pixels.get();
        j.srcModulo = r->destModulo;
    }
    j.second = r->second;
    j.secondModulo = r->secondModulo;
    j.dest = r->dest;
    j.destModulo = r->destModulo;
    j.format = r->format;
    j.mask = r->mask;
    j.maskBpr = r->maskBytesPerRow;
    j.maskSrc = r->srcMask;
    j.maskSrcBpr = r->srcMaskBytesPerRow;
    // A mask without a source of its own is displaced from its earlier state, which has to be
    // saved before bits are written.
    if (j.mask && !j.maskSrc) {
        c.mask = CopyRows(r->mask, r->maskBytesPerRow, r->height);
        if (!c.mask) return false;
        j.maskSrc = c.mask.get();
        j.maskSrcBpr = r->maskBytesPerRow;
    }
    j.alpha = r->alpha;
    j.alphaBpr = r->alphaBytesPerRow;
    // An alpha source switches the meaning of alpha: it is scaled by the level and decides which
    // pixels are drawn. Without it the alpha plane is just moved along with the colours, from a
    // copy.
    j.transitionAlpha = r->alphaSource != nullptr;
    if (j.transitionAlpha) {
        j.alphaSrc = r->alphaSource;
        j.alphaSrcBpr = r->alphaSourceBytesPerRow;
    } else if (j.alpha) {
        c.alpha = CopyRows(r->alpha, r->alphaBytesPerRow, r->height);
        if (!c.alpha) return false;
        j.alphaSrc = c.alpha.get();
        j.alphaSrcBpr = r->alphaBytesPerRow;
    } else {
        j.alphaSrc = nullptr;
        j.alphaSrcBpr = 0;
    }
    j.reverse = r->reverse != 0;
    return true;
}

template <typename T>
void Ripple(RippleRecord* r, int32_t step) {
    if (!r || !r->dest || !r->distances || !r->sine || r->width <= 0 || r->height <= 0) return;
    DisplaceJob j{};
    Copies copies;
    // A negative step means the plain filter with the record's own amplitude and phase; zero and
    // up is a step of a transition.
    const bool transition = step >= 0;
    if (!PrepareJob<T>(r, j, copies)) return;
    double amplitude = r->amplitude, phase = r->phase;
    j.level = 255;
    if (transition) {
        const int32_t twoH = 2 * std::max(r->halfSteps, 0);
        // The wave grows until the middle and then dies down. With halfSteps = 10, steps 5 and 15
        // both have 5 times amplitudePerStep, while the level goes on rising: 5 x 255 / 20 = 63,
        // then 15 x 255 / 20 = 191.
        amplitude = std::min(step, twoH - step) * r->amplitudePerStep;
        phase = step;
        // Without any steps the level goes straight to the full source, which also avoids dividing
        // by zero.
        j.level = twoH > 0 ? std::clamp(step * 255 / twoH, 0, 255) : 255;
    }
    const int32_t w = r->width, h = r->height;
    const RippleWave wave(r, amplitude, phase);
    // The factor depends on the distance alone: one table for the step,
    // over every distance a centre inside the picture can give (others are
    // worked out where they occur).
    const int32_t known = int32_t(std::min(std::ceil(std::hypot(double(w), double(h))) + 2.0, 65536.0));
    std::unique_ptr<double[]> factors(new (std::nothrow) double[size_t(known)]);
    if (!factors) return;
    for (int32_t d = 0; d < known; ++d) factors[d] = wave.Factor(d);
    const int64_t cx = r->centreX, cy = r->centreY;
    const int32_t* distances = r->distances;
#if defined(TB_FX_AVX2)
    // Plain conversions are safe when every factor is finite and the
    // largest offset from the centre times the largest factor keeps every
    // coordinate far inside the int32_t range.
    bool wide = HasAvx2();
    if (wide) {
        double largest = 0;
        for (int32_t d = 0; d < known; ++d) {
            if (!std::isfinite(factors[d])) wide = false;
            else largest = std::max(largest, std::fabs(factors[d]));
        }
        // The distance from the centre to the farthest picture edge on either axis. The centre may
        // lie outside: with a width of 100 and a centre at -50, the last column is 149 away.
        const double offset = double(std::max({std::abs(cx), std::abs(w - 1 - cx), std::abs(cy), std::abs(h - 1 - cy)}));
        wide = wide && largest * offset + double(std::max(w, h)) < 1e9;
    }
#endif
    RunDisplace<T>(j, w, h, [&](int32_t y, int32_t* sx, int32_t* sy) {
        // Distances lie w to a row without gaps, the way WaterRippleTables writes them, whatever
        // the row length of the pixels.
        const int32_t* drow = distances + int64_t(y) * w;
        const int64_t oy = y - cy;
        int32_t x = 0;
        // The wide routine and the single loop take turns: when a group holds a distance beyond
        // the table, four pixels are done singly and the wide one carries on behind them. Each
        // round advances x, so the loop ends.
        while (x < w) {
#if defined(TB_FX_AVX2)
            if (wide) x = RippleRowWide(drow, factors.get(), known, x, w, h, y, cx, oy, sx, sy);
#endif
            // The tail, and four pixels with a distance beyond the table.
            for (const int32_t stop = std::min(w, x + 4); x < stop; ++x) {
                const int32_t d = drow[x];
                // The unsigned comparison also catches negative distances, which turn into large
                // numbers and go to Factor instead of the table.
                const double s = uint32_t(d) < uint32_t(known) ? factors[d] : wave.Factor(d);
                sx[x] = RippleSource(x, x - cx, s, w);
                sy[x] = RippleSource(y, oy, s, h);
            }
        }
    });
    // Leaves the cursor where a pixel-by-pixel walk would have ended, limited to what the field
    // can hold.
    r->cursor = int32_t(std::min<int64_t>(int64_t(w) * h, INT32_MAX));
}

// Floor of the square root of n >= 0.
inline int32_t FloorSqrt(int32_t n) {
    // The floating point root is a first guess, and the two loops correct it by whole steps.
    // 64-bit arithmetic is needed near the top of the range: 46341 squared is already above
    // INT32_MAX.
    int64_t v = int64_t(std::sqrt(double(n)));
    while (v * v > n) v--;
    while ((v + 1) * (v + 1) <= n) v++;
    return int32_t(v);
}

// One row of the swirl as the per-pixel loop works it out.
struct SwirlRow {
    // The centre is in pixels, while dy and limit are in the stretched space where the swirl is a
    // circle. The tables are indexed by whole distance and cover those below the radius.
    int32_t w, h, y;
    double cx, cy, xscale, yscale, dy, limit;
    bool divideX, divideY;
    const double* sines;
    const double* cosines;
};

#if defined(TB_FX_AVX2)
// The swirl's source columns and rows of a row from x on, four pixels at a
// time, for radii below 32768 (square distances and coordinates fit an
// int32_t). The same double operations in the same order as the per-pixel
// loop; the whole distance is the floor of the square root of the square
// distance's whole part, exact in doubles for numbers this small. Returns
// where it stopped.
__attribute__((target("avx2"))) int32_t SwirlRowWide(const SwirlRow& r, int32_t x, int32_t* sx, int32_t* sy) {
    const __m256d cx = _mm256_set1_pd(r.cx), cy = _mm256_set1_pd(r.cy), xscale = _mm256_set1_pd(r.xscale),
                  yscale = _mm256_set1_pd(r.yscale), dy = _mm256_set1_pd(r.dy), dy2 = _mm256_set1_pd(r.dy * r.dy),
                  limit = _mm256_set1_pd(r.limit), bias = _mm256_set1_pd(1e-9);
    const __m128i zero = _mm_setzero_si128(), lastX = _mm_set1_epi32(r.w - 1), lastY = _mm_set1_epi32(r.h - 1),
                  row = _mm_set1_epi32(r.y), lanes = _mm_setr_epi32(0, 1, 2, 3);
    // Picks the lower half of each 64-bit comparison result, so that four wide masks become four
    // 32-bit ones for the final blend.
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (; x + 4 <= r.w; x += 4) {
        const __m128i cols = _mm_add_epi32(_mm_set1_epi32(x), lanes);
        const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtepi32_pd(cols), cx), xscale);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        const __m256d inside = _mm256_cmp_pd(d2, limit, _CMP_LT_OQ);
        // Four pixels all outside the circle map to themselves, which spares the root, the
        // division and the table reads.
        if (_mm256_movemask_pd(inside) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + x), cols);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + x), row);
            continue;
        }
        const __m256d whole = _mm256_round_pd(d2, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d root = _mm256_round_pd(_mm256_sqrt_pd(whole), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        // Pixels outside the circle read ring 0 and are not used.
        const __m128i ring = _mm256_cvttpd_epi32(_mm256_and_pd(root, inside));
        const __m256d sn = GatherDoubles(r.sines, ring), cs = GatherDoubles(r.cosines, ring);
        const __m256d pu = _mm256_sub_pd(_mm256_mul_pd(cs, dx), _mm256_mul_pd(sn, dy));
        const __m256d pv = _mm256_add_pd(_mm256_mul_pd(cs, dy), _mm256_mul_pd(sn, dx));
        const __m256d fx = _mm256_add_pd(_mm256_add_pd(r.divideX ? _mm256_div_pd(pu, xscale) : pu, cx), bias);
        const __m256d fy = _mm256_add_pd(_mm256_add_pd(r.divideY ? _mm256_div_pd(pv, yscale) : pv, cy), bias);
        const __m128i ix = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(fx), zero), lastX);
        const __m128i iy = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(fy), zero), lastY);
        const __m128i in32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), evens));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + x), _mm_blendv_epi8(cols, ix, in32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + x), _mm_blendv_epi8(row, iy, in32));
    }
    return x;
}
#endif

template <typename T>
void Swirl(SwirlRecord* r, int32_t degrees) {
    if (!r || !r->dest || !r->sine || !r->cosine || r->width <= 0 || r->height <= 0) return;
    DisplaceJob j{};
    Copies copies;
    if (!PrepareJob<T>(r, j, copies)) return;
    // Both turns together make up the blend: 360 degrees gives 127 and 720 gives 255. The next
    // line overrides this for the plain filter, which has nothing to fade.
    j.level = std::clamp(degrees * 255 / 720, 0, 255);
    if (!r->second && !r->alphaSource) j.level = 255;
    // The turn winds up to 360 degrees and unwinds again: 540 becomes 180 and 720 becomes 0, so a
    // transition ends on an undistorted picture.
    const int32_t d = degrees > 359 ? 720 - degrees : degrees;
    const double theta = d * 0.017453292519943295;
    const double cx = r->width / 2.0, cy = r->height / 2.0, radius = std::max(cx, cy);
    double xscale = 1.0, yscale = 1.0;
    // Stretches the shorter axis until the picture is square, so the circle becomes an ellipse
    // touching all four edges. At 200 x 100 the radius is 100 and yscale 2: the top row, 50 above
    // the centre, counts as 100 away.
    if (r->width > r->height)
        yscale = double(r->width) / r->height;
    else
        xscale = double(r->height) / r->width;
    const int32_t w = r->width, h = r->height;
    // The turn depends only on the whole distance from the centre, which
    // stays below the radius: its sine and cosine for the step, per distance.
    const int32_t rings = int32_t(radius) + 1;
    std::unique_ptr<double[]> turn(new (std::nothrow) double[size_t(rings) * 2]);
    if (!turn) return;
    double* sines = turn.get();
    double* cosines = sines + rings;
    for (int32_t rr = 0; rr < rings; ++rr) {
        // Falls from 1 at the centre towards 0 at the rim, and its square softens the edge:
        // halfway out, the angle is a quarter of theta.
        const double f = 1.0 - rr / radius;
        const double a = theta * f * f;
        // The caller's tables begin at angle 0, so a negative turn is worked out with the library
        // functions.
        if (d >= 0) {
            const int32_t idx = std::clamp(SaturateInt(a / 0.001), 0, kTrigTableSize - 1);
            sines[rr] = r->sine[idx];
            cosines[rr] = r->cosine[idx];
        } else {
            sines[rr] = std::sin(a);
            cosines[rr] = std::cos(a);
        }
    }
    const double limit = radius * radius;
    // Dividing by a scale of 1 changes nothing: only the stretched axis divides.
    const bool divideX = xscale != 1.0, divideY = yscale != 1.0;
    // Below this radius every square distance inside the circle and every
    // source coordinate fits an int32_t: plain conversions give what the
    // saturating ones would.
    const bool small = radius < 32768.0;
#if defined(TB_FX_AVX2)
    const bool wide = small && HasAvx2();
#endif
    RunDisplace<T>(j, w, h, [&](int32_t y, int32_t* sx, int32_t* sy) {
        const double dy = (y - cy) * yscale;
        int32_t x = 0;
#if defined(TB_FX_AVX2)
        if (wide)
            x = SwirlRowWide({.w = w, .h = h, .y = y, .cx = cx, .cy = cy, .xscale = xscale, .yscale = yscale,
                              .dy = dy, .limit = limit, .divideX = divideX, .divideY = divideY, .sines = sines,
                              .cosines = cosines},
                             0, sx, sy);
#endif
        // The whole distance of the previous pixel: the next one is a step
        // or two away, so the floor of the square root is found from there.
        int64_t rr = -1;
        for (; x < w; ++x) {
            const double dx = (x - cx) * xscale;
            const double d2 = dx * dx + dy * dy;
            // On or beyond the rim a pixel is its own source. This test also keeps the distance
            // below the radius, as the tables require.
            if (!(d2 < limit)) {
                sx[x] = x;
                sy[x] = y;
                continue;
            }
            int32_t ring;
            if (small) {
                const int64_t n = int64_t(d2);
                // The first pixel inside the circle needs a full root. The loops after it correct
                // any gap exactly, so pixels skipped in between do no harm to the result, just to
                // the speed.
                if (rr < 0) rr = FloorSqrt(int32_t(n));
                while (rr * rr > n) rr--;
                while ((rr + 1) * (rr + 1) <= n) rr++;
                ring = int32_t(rr);
            } else {
                // A saturated square distance no longer says how far out the pixel is; the limit
                // to the last ring keeps the index inside the tables.
                ring = std::min(FloorSqrt(SaturateInt(d2)), rings - 1);
            }
            const double sn = sines[ring], cs = cosines[ring];
            // The tiny bias keeps whole-number results whole after the scale
            // and its inverse (an unmoved pixel must map to itself).
            const double pu = cs * dx - sn * dy, pv = cs * dy + sn * dx;
            const double fx = (divideX ? pu / xscale : pu) + cx + 1e-9;
            const double fy = (divideY ? pv / yscale : pv) + cy + 1e-9;
            if (small) {
                sx[x] = std::clamp(int32_t(fx), 0, w - 1);
                sy[x] = std::clamp(int32_t(fy), 0, h - 1);
            } else {
                sx[x] = std::clamp(SaturateInt(fx), 0, w - 1);
                sy[x] = std::clamp(SaturateInt(fy), 0, h - 1);
            }
        }
    });
}

}  // namespace

// Must run before the first ripple, and again when the centre or the size changes, because the
// distances are stored for one centre. The caller provides width x height entries.
void WaterRippleTables(RippleRecord* r) {
    if (!r) return;
    FillTrig(r->sine, nullptr);
    if (!r->distances) return;
    for (int32_t y = 0; y < r->height; ++y)
        for (int32_t x = 0; x < r->width; ++x) {
            const int64_t dy = int64_t(y) - r->centreY, dx = int64_t(x) - r->centreX;
            // Held at INT32_MAX so that the conversion for the root cannot overflow when the
            // centre is far away.
            const int64_t n = std::min<int64_t>(dy * dy + dx * dx, INT32_MAX);
            r->distances[int64_t(y) * r->width + x] = IntSqrt(int32_t(n));
        }
}

void RippleDisplacement(double phase, int32_t x, int32_t y, RippleRecord* r) {
    // Takes the wave's phase from the caller and the amplitude from the record. Width and height
    // must be at least 1, as the result is clamped to the picture.
    if (r) Displace(r, r->amplitude, phase, x, y);
}

void WaterRipple32(RippleRecord* r, int32_t step) { Ripple<uint32_t>(r, step); }
void WaterRipple16(RippleRecord* r, int32_t step) { Ripple<uint16_t>(r, step); }

void SwirlTables(SwirlRecord* r) {
    // Needed before a swirl with degrees of 0 or more, which reads both tables. Unlike the
    // ripple's distances they depend on neither size nor centre, so one filling serves every
    // picture.
    if (r) FillTrig(r->sine, r->cosine);
}

void Swirl32(SwirlRecord* r, int32_t degrees) { Swirl<uint32_t>(r, degrees); }
void Swirl16(SwirlRecord* r, int32_t degrees) { Swirl<uint16_t>(r, degrees); }

}  // namespace tb::gfx
