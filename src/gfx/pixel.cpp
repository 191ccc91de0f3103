/*
 * Holds the pixel-level arithmetic behind drawing: channel conversion, pen plotting, key-colour
 * masks, gradient colour lookup, contrast and level analysis, Gaussian kernel sizing and
 * edge-padded copies. The functions keep no global state; what persists between calls lives in the
 * caller's Pen or GradientWalker. For gradients, the colour functions go through WalkerSums, which
 * calls FindStopPair only when the cached pair of stops no longer covers the position. The
 * remaining helpers are independent of each other and work on buffers or values supplied by the
 * caller.
 */
#include "gfx/pixel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/checked.h"

namespace tb::gfx {

// --- channel unpacking ---

void UnpackRGB(const void* pixel, uint32_t format, uint8_t out[3]) {
    // Formats up to BGR16SW read two bytes, and everything else reads four, so the pixel must have
    // that many readable bytes. Copying with memcpy lets it sit at an unaligned address.
    if (format <= BGR16SW) {
        uint16_t v;
        std::memcpy(&v, pixel, 2);
        const uint32_t p = DecodePixel16(format, v);
        out[0] = static_cast<uint8_t>(R16(p));
        out[1] = static_cast<uint8_t>(G16(p));
        out[2] = static_cast<uint8_t>(B16(p));
        return;
    }
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    // Only the reordered 32-bit formats need decoding; ARGB32 and format numbers outside the range
    // are taken as ARGB words.
    const uint32_t argb = (format >= BGRA32 && format <= ABGR32) ? DecodePixel32(format, v) : v;
    out[0] = static_cast<uint8_t>(argb >> 16);
    out[1] = static_cast<uint8_t>(argb >> 8);
    out[2] = static_cast<uint8_t>(argb);
}

void PackRGB(void* pixel, uint32_t format, const uint8_t in[3]) {
    // The 32-bit word is built with a zero alpha byte. A format that fits neither branch writes
    // nothing.
    if (format <= BGR16SW) {
        const uint16_t v = static_cast<uint16_t>(EncodePixel16(format, PackRGB16(in[0], in[1], in[2])));
        std::memcpy(pixel, &v, 2);
    } else if (format >= ARGB32 && format <= ABGR32) {
        const uint32_t v = EncodePixel32(format, uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2]);
        std::memcpy(pixel, &v, 4);
    }
}

// --- the pen ---

void PlotPenPixel(Pen* pen, int32_t x, int32_t y) {
    // Without clipping there is no bounds check at all, so x and y must already lie inside the
    // buffer. With clipping, the rectangle itself must lie inside it.
    if (pen->clip) {
        if (x < pen->clipX || y < pen->clipY || x >= pen->clipX + pen->clipWidth || y >= pen->clipY + pen->clipHeight)
            return;
        if (pen->clipMask) {
            // The clip mask starts at the rectangle's corner, not the buffer's: with clipX = 10,
            // pixel x = 13 tests bit 3 of its row. A clear bit blocks the pixel.
            const uint8_t* row = pen->clipMask + static_cast<size_t>(y - pen->clipY) * pen->clipMaskBytesPerRow;
            if (!MaskBit(row, static_cast<uint32_t>(x - pen->clipX))) return;
        }
    }
    const size_t index = static_cast<size_t>(y) * pen->modulo + static_cast<size_t>(x);
    // With an alpha channel the opacity is stored there further down, so the colour goes in
    // unblended; blending here as well would apply the opacity twice.
    const bool plain = pen->opacity == 255 || pen->alphaData != nullptr;
    const uint32_t o = static_cast<uint32_t>(pen->opacity);
    if (pen->bytesPerPixel == 2) {
        uint16_t* dst = reinterpret_cast<uint16_t*>(pen->pixels) + index;
        const uint16_t* tex = pen->texture ? reinterpret_cast<const uint16_t*>(pen->texture) : nullptr;
        // The texture is read at the destination's own coordinates without wrapping, so it must
        // cover them. Texels and penPixel are already in the target format, since the plain path
        // stores them unconverted.
        const uint32_t colour = tex ? tex[static_cast<size_t>(y) * pen->textureModulo + x] : pen->penPixel;
        if (plain) {
            *dst = static_cast<uint16_t>(colour);
        } else {
            // Blending an untextured pen uses these channels, while the plain path stores
            // penPixel, so both must describe the same colour.
            int32_t pr = pen->red, pg = pen->green, pb = pen->blue;
            if (tex) {
                const uint32_t t = DecodePixel16(pen->format, colour);
                pr = static_cast<int32_t>(R16(t));
                pg = static_cast<int32_t>(G16(t));
                pb = static_cast<int32_t>(B16(t));
            }
            const uint32_t d = DecodePixel16(pen->format, *dst);
            const int32_t dr = static_cast<int32_t>(R16(d)), dg = static_cast<int32_t>(G16(d)),
                          db = static_cast<int32_t>(B16(d));
            // Moves the old channel towards the pen by opacity / 256: from 0 to 255 at opacity 128
            // gives 32640 >> 8 = 127. The differences are signed, so darkening works by the same
            // formula.
            const int32_t r = dr + ((static_cast<int32_t>(o) * (pr - dr)) >> 8);
            const int32_t g = dg + ((static_cast<int32_t>(o) * (pg - dg)) >> 8);
            const int32_t b = db + ((static_cast<int32_t>(o) * (pb - db)) >> 8);
            const uint32_t packed = PackRGB16(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
            *dst = static_cast<uint16_t>(EncodePixel16(pen->format, packed));
        }
    } else {
        uint32_t* dst = reinterpret_cast<uint32_t*>(pen->pixels) + index;
        const uint32_t* tex = pen->texture ? reinterpret_cast<const uint32_t*>(pen->texture) : nullptr;
        const uint32_t colour = tex ? tex[static_cast<size_t>(y) * pen->textureModulo + x] : pen->penPixel;
        if (plain) {
            *dst = colour;
        } else {
            int32_t pr = pen->red, pg = pen->green, pb = pen->blue;
            if (tex) {
                const uint32_t t = DecodePixel32(pen->format, colour);
                pr = static_cast<int32_t>((t >> 16) & 0xFF);
                pg = static_cast<int32_t>((t >> 8) & 0xFF);
                pb = static_cast<int32_t>(t & 0xFF);
            }
            // Same blend as in the 16-bit branch, but on full bytes. The word handed to the
            // encoder has a zero top byte, so the old pixel's alpha byte plays no part in the
            // result.
            const uint32_t d = DecodePixel32(pen->format, *dst);
            const int32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
            const int32_t r = dr + ((static_cast<int32_t>(o) * (pr - dr)) >> 8);
            const int32_t g = dg + ((static_cast<int32_t>(o) * (pg - dg)) >> 8);
            const int32_t b = db + ((static_cast<int32_t>(o) * (pb - db)) >> 8);
            *dst = EncodePixel32(pen->format, static_cast<uint32_t>(r << 16 | g << 8 | b));
        }
    }
    // Clipped pixels have already returned, so mask and alpha change only where a colour was
    // written.
    if (pen->maskData)
        ApplyMaskMode(pen->maskData + static_cast<size_t>(y) * pen->maskBytesPerRow, static_cast<uint32_t>(x),
                      pen->maskMode);
    // The opacity replaces the old alpha value; repeated strokes over one pixel do not add up.
    if (pen->alphaData)
        pen->alphaData[static_cast<size_t>(y) * pen->alphaBytesPerRow + x] = static_cast<uint8_t>(pen->opacity);
}

// --- key colour ---

namespace {
// Clears the mask bit where a pixel matches and sets it elsewhere, so the mask needs no
// preparation; padding bits beyond width keep their value. Bits run from the top of each byte: x =
// 10 is bit 0x20 of byte 1. rowLength counts pixels, maskBytesPerRow bytes.
template <typename Pixel, typename Match>
void KeyMask(const Pixel* pixels, uint8_t* mask, int32_t width, int32_t height, uint32_t maskBytesPerRow,
             uint32_t rowLength, Match match) {
    for (int32_t y = 0; y < height; y++) {
        const Pixel* src = pixels + static_cast<size_t>(y) * rowLength;
        uint8_t* row = mask + static_cast<size_t>(y) * maskBytesPerRow;
        for (int32_t x = 0; x < width; x++) {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            if (match(src[x]))
                row[x >> 3] &= static_cast<uint8_t>(~bit);
            else
                row[x >> 3] |= bit;
        }
    }
}
}  // namespace

// Only the pixel is masked, not the key, so the key must have no bits outside compareMask. With
// 0xFFFFFF as mask, a key of 0xFF112233 matches nothing.
void KeyColourMask32(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, uint32_t maskBytesPerRow,
                     uint32_t key, uint32_t rowLength, uint32_t compareMask) {
    KeyMask(pixels, mask, width, height, maskBytesPerRow, rowLength,
            [=](uint32_t p) { return (p & compareMask) == key; });
}

// The key must be in the pixels' own 16-bit format; one with bits above the low 16 matches
// nothing.
void KeyColourMask16(const uint16_t* pixels, uint8_t* mask, int32_t width, int32_t height, uint32_t maskBytesPerRow,
                     uint32_t key, uint32_t rowLength) {
    KeyMask(pixels, mask, width, height, maskBytesPerRow, rowLength, [=](uint16_t p) { return p == key; });
}

// --- gradient stop walker ---

namespace {

// Keeps the high byte of each 16-bit channel. Red and blue share a word with eight free bits above
// each, so WalkerSums can weight both with one multiplication.
void SetLeft(GradientWalker* w, const GradientStop& s) {
    w->leftG = s.green >> 8;
    w->leftRB = uint32_t{static_cast<uint32_t>(s.red >> 8)} << 16 | (s.blue >> 8);
}
void SetRight(GradientWalker* w, const GradientStop& s) {
    w->rightG = s.green >> 8;
    w->rightRB = uint32_t{static_cast<uint32_t>(s.red >> 8)} << 16 | (s.blue >> 8);
}

// The pad lookup of u; below the first entry the pair starts at lowFirst,
// beyond the last it ends at highLast.
void LookUp(GradientWalker* w, int64_t u, int64_t lowFirst, int64_t highLast, int64_t* left, int64_t* right) {
    // Finds the first stop beyond u, which needs stops in ascending order. A stop exactly at u
    // counts as passed, so equal positions give a hard edge: with 0, 32768, 32768 and 65536, u =
    // 32768 yields the third and fourth stops.
    const GradientStop* s = w->stops;
    const uint32_t n = w->count;
    uint32_t i = 0;
    while (i < n && s[i].position <= u) i++;
    if (i == 0) {
        // Outside the stops both sides get the same colour, which makes FindStopPair choose a
        // stepper of 0 and a flat run.
        SetLeft(w, s[0]);
        SetRight(w, s[0]);
        *left = lowFirst;
        *right = s[0].position;
    } else if (i == n) {
        SetLeft(w, s[n - 1]);
        SetRight(w, s[n - 1]);
        *left = s[n - 1].position;
        *right = highLast;
    } else {
        SetLeft(w, s[i - 1]);
        SetRight(w, s[i]);
        *left = s[i - 1].position;
        *right = s[i].position;
    }
}

// Positions are worked out in 64 bits because adding the period base near the ends of the int
// range can leave 32 bits; here they are limited to it.
int32_t ClampPos(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Refills the cached pair around t: both colours, their positions and the stepper that turns a
// distance into a weight. Code that changes the stops or the repeat mode must set stale, or a
// lookup inside the old range keeps using the old colours.
void FindStopPair(GradientWalker* w, int32_t t) {
    int64_t left = 0, right = 0;
    // Without stops the pair is black and spans the int range, which also avoids indexing an empty
    // table.
    if (w->count == 0 || !w->stops) {
        w->leftG = w->rightG = w->leftRB = w->rightRB = 0;
        w->leftPos = std::numeric_limits<int32_t>::min();
        w->rightPos = std::numeric_limits<int32_t>::max();
        w->stepper = 0;
        w->stale = 0;
        return;
    }
    if (w->repeat == kRepeatReflect) {
        // Bit 16 is set in every second period, where the gradient runs backwards. For t = 0x14000
        // the fraction is 16384 and u becomes 65536 - 16384 = 49152. Negative positions work too:
        // t = -16384 also has the bit set and gives u = 16384.
        const bool mirrored = (t & 0x10000) != 0;
        int64_t u = t & 0xFFFF;
        if (mirrored) u = 65536 - u;
        const int64_t first = w->stops[0].position, last = w->stops[w->count - 1].position;
        // Beyond the outer stops the flat run reaches to that stop's mirror image: -first on the
        // low side, and 131072 - last on the high side, so a last stop at 60000 extends to 71072.
        LookUp(w, u, -first, 131072 - last, &left, &right);
        // In a mirrored period the later stop comes first, so the colours change sides and each
        // position p becomes 65536 - p. Doing only one of the two would reverse the blend.
        if (mirrored) {
            std::swap(w->leftG, w->rightG);
            std::swap(w->leftRB, w->rightRB);
            const int64_t l = 65536 - right, r = 65536 - left;
            left = l;
            right = r;
        }
        // The start of t's period is t with its fraction cleared, reread as signed: -16384 gives
        // -65536. Adding it moves the pair from its local 0..65536 frame back to the caller's
        // positions.
        const int64_t period = static_cast<int64_t>(static_cast<uint32_t>(t) & 0xFFFF0000u);
        const int64_t base = static_cast<int32_t>(static_cast<uint32_t>(period));
        left += base;
        right += base;
    } else {
        LookUp(w, t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &left, &right);
    }
    w->leftPos = ClampPos(left);
    w->rightPos = ClampPos(right);
    // The subtraction is done in 64 bits because a pad pair can span more than an int32_t holds.
    const int64_t width = static_cast<int64_t>(w->rightPos) - w->leftPos;
    // The stepper is 2^24 / width, rounded, so a width of 65536 gives 256. The width test prevents
    // a division by zero, which reflection can reach: with the last stop at 65536, t = 65536 puts
    // both ends on 65536.
    if (width != 0 && (w->leftG != w->rightG || w->leftRB != w->rightRB))
        w->stepper = static_cast<uint32_t>((width / 2 + (int64_t{1} << 24)) / width);
    else
        w->stepper = 0;
    w->stale = 0;
}

namespace {
// Blends the cached pair at t. The pair covers leftPos up to but not including rightPos, so a run
// of positions inside it costs no search.
inline void WalkerSums(GradientWalker* w, int32_t t, uint32_t* rb, uint32_t* g) {
    if (w->stale || t < w->leftPos || t >= w->rightPos) FindStopPair(w, t);
    // The weight of the right colour, 0..256: with a stepper of 256 and a distance of 32768 it is
    // 128. The product needs 64 bits, and the limits keep both d and 256 - d from going negative.
    // Red and blue are then shifted back to their bytes, while green is left in bits 8..15,
    // exactly where RGB wants it.
    const int64_t d64 = (static_cast<int64_t>(w->stepper) * (static_cast<int64_t>(t) - w->leftPos)) >> 16;
    const uint32_t d = static_cast<uint32_t>(std::clamp<int64_t>(d64, 0, 256));
    *rb = ((w->rightRB * d + w->leftRB * (256 - d)) >> 8) & 0xFF00FF;
    *g = (w->rightG * d + w->leftG * (256 - d)) & 0xFF00;
}
}  // namespace

uint32_t WalkerColour32(GradientWalker* w, int32_t t) {
    uint32_t rb, g;
    WalkerSums(w, t, &rb, &g);
    return rb | g;
}

uint32_t WalkerColour16(GradientWalker* w, int32_t t) {
    uint32_t rb, g;
    WalkerSums(w, t, &rb, &g);
    // Green arrives in bits 8..15 and is moved down before the channels are cut to 5-6-5: 255,
    // 128, 0 gives 0xFC00.
    const uint32_t r = rb >> 16, b = rb & 0xFF, gg = g >> 8;
    return (r >> 3) << 11 | (gg >> 2) << 5 | b >> 3;
}

// --- numeric helpers ---

void ContrastStep(int sign, uint8_t* red, uint8_t* green, uint8_t* blue) {
    // Converts to hue, saturation and brightness, bends only the brightness along a sine curve,
    // and converts back, so the hue is kept apart from rounding.
    const int r = *red, g = *green, b = *blue;
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double bright = mx / 255.0;
    // Black has no maximum to divide by and is given saturation 0, which sends it down the grey
    // path.
    const double sat = mx ? static_cast<double>(mx - mn) / mx : 0.0;
    double hue = 0.0;
    if (sat != 0.0) {
        const double span = mx - mn;
        const double rc = (mx - r) / span, gc = (mx - g) / span, bc = (mx - b) / span;
        // The channel holding the maximum picks the base of the hue: red 0, green 2, blue 4. Hues
        // on the magenta side of red come out negative and are wrapped into 0..1 below.
        if (r == mx)
            hue = bc - gc;
        else if (g == mx)
            hue = 2.0 + rc - bc;
        else
            hue = 4.0 + gc - rc;
        hue /= 6.0;
        if (hue < 0) hue += 1.0;
    }
    // A positive sign pushes brightness away from the middle, a negative one towards it; 0, 0.5
    // and 1 stay put. For 0.25 and sign 1 the curve gives 0.146, and going half the way there
    // leaves 0.198.
    bright += 0.5 * sign * (0.5 * (std::sin(M_PI * (bright - 0.5)) + 1.0) - bright);
    bright = std::clamp(bright, 0.0, 1.0);
    auto to8 = [](double v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v * 255.0), 0, 255)); };
    if (sat == 0.0) {
        *red = *green = *blue = to8(bright);
        return;
    }
    const double h6 = (hue - std::floor(hue)) * 6.0;
    const double f = h6 - std::floor(h6);
    const double p = bright * (1.0 - sat), q = bright * (1.0 - sat * f), t = bright * (1.0 - sat * (1.0 - f));
    double rr, gg, bb;
    // The whole part of h6 names the sixth of the colour circle, which decides the channel that
    // carries the full brightness, the one at the minimum and the one in between.
    switch (static_cast<int>(h6)) {
    case 0: rr = bright, gg = t, bb = p; break;
    case 1: rr = q, gg = bright, bb = p; break;
    case 2: rr = p, gg = bright, bb = t; break;
    case 3: rr = p, gg = q, bb = bright; break;
    case 4: rr = t, gg = p, bb = bright; break;
    default: rr = bright, gg = p, bb = q; break;
    }
    *red = to8(rr);
    *green = to8(gg);
    *blue = to8(bb);
}

void FindLevels(const uint32_t histogram[256], uint32_t blackCount, uint32_t whiteCount, uint32_t width,
                uint32_t height, uint8_t* blackPoint, uint8_t* whitePoint) {
    *blackPoint = 0;
    *whitePoint = 0;
    // The black point is the lowest level at which the running count exceeds blackCount; if none
    // does, it stays 0.
    uint64_t sum = 0;
    for (int level = 0; level < 256; level++) {
        sum += histogram[level];
        if (sum > blackCount) {
            *blackPoint = static_cast<uint8_t>(level);
            break;
        }
    }
    // The white point is searched from the top until more than width * height - whiteCount pixels
    // are passed, so whiteCount is counted from the dark end: with 100 pixels and 95, the sixth
    // brightest decides. The limit is signed because whiteCount may exceed the pixel count, in
    // which case 255 is chosen at once.
    const int64_t limit = static_cast<int64_t>(uint64_t{width} * height) - static_cast<int64_t>(whiteCount);
    int64_t top = 0;
    for (int level = 255; level >= 1; level--) {
        top += histogram[level];
        if (top > limit) {
            *whitePoint = static_cast<uint8_t>(level);
            break;
        }
    }
}

namespace {
constexpr double kSqrt2Pi = 2.5066282746310002;
// Radii beyond this would overflow the width; no picture needs wider kernels.
constexpr double kMaxRadius = 10000;
// The width is odd, with the rounded-up radius on each side of a centre pixel: 2.3 gives 7. The
// cap holds it to 20001.
int32_t WidthOfRadius(double radius) { return 2 * static_cast<int32_t>(std::ceil(std::min(radius, kMaxRadius))) + 1; }
}

// The window sums are formed term by term as the rule states while the
// window is small; wider windows (large sigmas) extend the previous sum by
// the new edge terms instead, so that finding the width stays linear.
constexpr int32_t kDirectSumWidth = 65;

// A positive radius fixes the width, and a sigma near 0 gives 1. Otherwise the window grows from 5
// until its edge weight, scaled to 255, falls below 1, and the previous width is returned. For
// sigma 1 the edge is about 1.13 at width 7 and 0.03 at 9, so the result is 7.
int32_t GaussianWidth1D(double radius, double sigma) {
    if (radius > 0) return WidthOfRadius(radius);
    if (std::fabs(sigma) <= 1e-10) return 1;
    const double twoSigma2 = 2.0 * sigma * sigma;
    auto term = [&](int32_t u) { return std::exp(-(double(u) * u) / twoSigma2) / (sigma * kSqrt2Pi); };
    double n = 0.0;
    for (int32_t w = 5;; w += 2) {
        const int32_t half = w / 2;
        if (w <= kDirectSumWidth) {
            n = 0.0;
            for (int32_t u = -half; u <= half; u++) n += term(u);
        } else {
            // The window gained one term on each side and the curve is symmetric, so twice the
            // edge term brings the previous sum up to date; n must therefore survive between
            // rounds.
            n += 2 * term(half);
        }
        const double edge = 255.0 * term(half) / n;
        // The upper bound on w ends the loop for very large sigmas.
        if (std::trunc(edge) < 1.0 || w >= (1 << 20)) return w - 2;
    }
}

// Works like GaussianWidth1D but divides the edge weight by the sum over a square window and stops
// below 1/255.
int32_t GaussianWidth2D(double radius, double sigma) {
    if (radius > 0) return WidthOfRadius(radius);
    if (std::fabs(sigma) <= 1e-10) return 1;
    const double twoSigma2 = 2.0 * sigma * sigma;
    const double twoPiSigma2 = 6.283185307179586 * sigma * sigma;
    double line = 0.0;  // the one-dimensional sum; the window's sum is line^2 / (2 pi sigma^2)
    for (int32_t w = 5;; w += 2) {
        const int32_t half = w / 2;
        double n = 0.0;
        if (w <= kDirectSumWidth) {
            for (int32_t v = -half; v <= half; v++)
                for (int32_t u = -half; u <= half; u++)
                    n += std::exp(-(double(u) * u + double(v) * v) / twoSigma2) / twoPiSigma2;
            // Kept current in the small-window rounds as well, because the first window wider than
            // kDirectSumWidth extends this sum instead of starting afresh.
            line = 0.0;
            for (int32_t u = -half; u <= half; u++) line += std::exp(-(double(u) * u) / twoSigma2);
        } else {
            line += 2 * std::exp(-(double(half) * half) / twoSigma2);
            n = line * line / twoPiSigma2;
        }
        const double edge = std::exp(-(double(half) * half) / twoSigma2) / (sigma * kSqrt2Pi) / n;
        if (edge < 0.00392156862745098 || w >= (1 << 20)) return w - 2;
    }
}

namespace {
// Copies a picture into one larger by border in each direction, repeating the edge pixels. Half
// the border goes left and above, and an odd one puts its extra pixel right and below. Returns
// null for an empty size, a negative border or failed memory, and then leaves outRowLength
// untouched.
template <typename T>
T* PadCopy(const T* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border, T* buffer,
           uint32_t* outRowLength, bool byteRows) {
    if (width < 1 || height < 1 || border < 0) return nullptr;
    const size_t cols = static_cast<size_t>(width) + static_cast<size_t>(border);
    const size_t rows = static_cast<size_t>(height) + static_cast<size_t>(border);
    // Byte rows are rounded up to a multiple of 4, while wider pixels get at least one spare
    // element: 8 columns give a stride of 8 for bytes but 12 otherwise. Spare elements are not
    // written.
    const size_t stride = byteRows ? (cols + 3) & ~size_t{3} : (cols + 4) & ~size_t{3};
    if (stride > std::numeric_limits<uint32_t>::max()) return nullptr;
    // A buffer passed in must hold stride * rows elements, not just the visible columns. One
    // allocated here comes from malloc, and the caller has to free it.
    if (!buffer) {
        size_t total;
        if (!CheckedMul3(stride, rows, sizeof(T), &total)) return nullptr;
        buffer = static_cast<T*>(std::malloc(total ? total : 1));
        if (!buffer) return nullptr;
    }
    const int64_t half = border / 2;
    for (size_t r = 0; r < rows; r++) {
        const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(r) - half, 0, height - 1);
        const T* src = pixels + static_cast<size_t>(sy) * rowLength;
        T* dst = buffer + r * stride;
        // Limiting the source column repeats the edges: width 4 with border 2 reads columns 0, 0,
        // 1, 2, 3, 3.
        for (size_t c = 0; c < cols; c++) dst[c] = src[std::clamp<int64_t>(static_cast<int64_t>(c) - half, 0, width - 1)];
    }
    if (outRowLength) *outRowLength = static_cast<uint32_t>(stride);
    return buffer;
}
}  // namespace

uint16_t* PadCopy16(const uint16_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                    uint16_t* buffer, uint32_t* outRowLength) {
    return PadCopy(pixels, width, height, rowLength, border, buffer, outRowLength, false);
}
uint32_t* PadCopy32(const uint32_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                    uint32_t* buffer, uint32_t* outRowLength) {
    return PadCopy(pixels, width, height, rowLength, border, buffer, outRowLength, false);
}
uint8_t* PadCopy8(const uint8_t* pixels, int32_t width, int32_t height, uint32_t rowLength, int32_t border,
                  uint8_t* buffer, uint32_t* outRowLength) {
    return PadCopy(pixels, width, height, rowLength, border, buffer, outRowLength, true);
}

// Gives the square root rounded down, or -1 for a negative n. The loops correct the floating-point
// estimate in either direction, and r is 64-bit because (r + 1) squared can pass the int32_t
// limit: 46341 squared is 2147488281.
int32_t IntSqrt(int32_t n) {
    if (n < 0) return -1;
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) r--;
    while ((r + 1) * (r + 1) <= n) r++;
    return static_cast<int32_t>(r);
}

}  // namespace tb::gfx
