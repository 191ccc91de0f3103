/*
 * Changes the colours of a locked pixel rectangle in place: blur, edge, emboss and sharpen
 * kernels, tone and colour changes, two-colour output and an oil-paint effect. Pixels hides the 2
 * and 4 byte formats behind 8-bit channels, so most of the 16-bit entry points share their code
 * with the 32-bit ones. Filters that look at a single pixel go through ForEachPixel. Those that
 * need neighbours first copy the picture into work buffers, because results written back too early
 * would feed into later pixels.
 */
#include "gfx/filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/kernel_support.h"
#include "gfx/pixel.h"

namespace tb::gfx {

namespace {

constexpr double kSqrt2Pi = 2.5066282746310002;
constexpr double kTwoPi = 6.283185307179586;
// Odd, as GaussianKernel needs, so that a width cut down to it still has a middle weight.
constexpr int32_t kMaxBlurWidth = 1025;

// 0 below 0, 255 above 255, else truncated.
TB_INLINE int ClampD(double s) {
    // Also covers sums that negative kernel weights push out of the byte range.
    if (s < 0) return 0;
    if (s > 255) return 255;
    return static_cast<int>(s);
}

// A convolution sum: the kernel's weights add up to 1 only up to rounding,
// so a flat area would come out a level darker after truncation; sums within
// a hair below a whole number are taken as that number.
TB_INLINE int ClampSum(double s) { return ClampD(s + 1e-9); }

// Perceived brightness from 0 to 255. The three weights add up to 1, so a grey keeps its own
// value.
TB_INLINE double Intensity(uint32_t r, uint32_t g, uint32_t b) { return g * 0.587 + r * 0.299 + b * 0.114; }

// Channel access in the blend spaces for one locked rectangle.
struct Pixels {
    uint8_t* base;
    // Row length in pixels, not bytes; it may be larger than the width.
    uint32_t modulo;
    uint32_t format;
    bool wide;  // 4-byte pixels

    // Stores the pointer without using it, so a null base is fine as long as no pixel is read or
    // written.
    Pixels(uint8_t* p, uint32_t m, uint32_t f) : base(p), modulo(m), format(f), wide(PixelFormatBytes(f) == 4) {}

    // Must be checked before any access, because Raw and SetRaw treat every format that is not 4
    // bytes wide as 2 bytes wide.
    bool Drawable() const {
        const uint32_t bpp = PixelFormatBytes(format);
        return bpp == 2 || bpp == 4;
    }
    size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * modulo + static_cast<size_t>(x); }
    uint32_t Raw(int32_t x, int32_t y) const {
        return wide ? reinterpret_cast<const uint32_t*>(base)[Index(x, y)]
                    : reinterpret_cast<const uint16_t*>(base)[Index(x, y)];
    }
    void SetRaw(int32_t x, int32_t y, uint32_t v) {
        if (wide)
            reinterpret_cast<uint32_t*>(base)[Index(x, y)] = v;
        else
            reinterpret_cast<uint16_t*>(base)[Index(x, y)] = static_cast<uint16_t>(v);
    }
    void Decode(uint32_t raw, uint32_t* r, uint32_t* g, uint32_t* b) const {
        if (wide) {
            const uint32_t c = DecodePixel32(format, raw);
            *r = (c >> 16) & 0xFF;
            *g = (c >> 8) & 0xFF;
            *b = c & 0xFF;
        } else {
            const uint32_t c = DecodePixel16(format, raw);
            *r = R16(c);
            *g = G16(c);
            *b = B16(c);
        }
    }
    void Read(int32_t x, int32_t y, uint32_t* r, uint32_t* g, uint32_t* b) const { Decode(Raw(x, y), r, g, b); }
    // The channels must already lie in 0..255: they are packed by shifting, and a larger value
    // would spill into its neighbour.
    void Write(int32_t x, int32_t y, uint32_t r, uint32_t g, uint32_t b) {
        if (wide)
            SetRaw(x, y, EncodePixel32(format, r << 16 | g << 8 | b));
        else
            SetRaw(x, y, EncodePixel16(format, PackRGB16(r, g, b)));
    }
};

// Applies fn(r, g, b) (by reference) to every pixel of the rectangle.
template <typename Fn>
void ForEachPixel(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format, Fn fn) {
    Pixels px(pixels, modulo, format);
    // An unsupported format or an empty rectangle leaves the picture untouched, and callers are
    // not told.
    if (!px.Drawable() || width < 1 || height < 1) return;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t r, g, b;
            px.Read(x, y, &r, &g, &b);
            // fn gets plain 32-bit integers and must leave each of them within 0..255 for Write.
            fn(r, g, b);
            px.Write(x, y, r, g, b);
        }
}

// One 8-bit plane of the image (or of its alpha channel).
using Plane = std::vector<uint8_t>;

// Separable pass of a 1-D kernel along rows, samples edge-extended.
TB_CLONES void HorizontalPass(const Plane& in, Plane& out, int32_t w, int32_t h, const std::vector<double>& kern,
                    uint8_t keepMask) {
    const int32_t k = static_cast<int32_t>(kern.size()), half = k / 2;
    // row is one source line with its end pixels repeated on both sides, so the sum below needs no
    // clamping.
    std::vector<double> row(static_cast<size_t>(w + k)), acc(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* src = in.data() + static_cast<size_t>(y) * w;
        // With a kernel of 5, half is 2: row[0] to row[2] all hold the first pixel, and row[j + x]
        // is the source at x + j - 2.
        for (int32_t c = 0; c < w + k; c++) row[c] = src[std::clamp(c - half, 0, w - 1)];
        std::fill(acc.begin(), acc.end(), 0.0);
        // The kernel runs in the outer loop and the pixels in the inner one. Each inner loop is
        // then a plain walk over two arrays, which the compiler can vectorise.
        for (int32_t j = 0; j < k; j++) {
            const double kj = kern[j];
            const double* r = row.data() + j;
            for (int32_t x = 0; x < w; x++) acc[x] += kj * r[x];
        }
        uint8_t* dst = out.data() + static_cast<size_t>(y) * w;
        // keepMask drops low bits that the pixel format could not hold; 0xF8 turns 203 into 200.
        for (int32_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(ClampSum(acc[x]) & keepMask);
    }
}

// The same sum down the columns, adding whole rows at a time. Output row y needs input rows above
// and below it, so in and out must be different planes.
TB_CLONES void VerticalPass(const Plane& in, Plane& out, int32_t w, int32_t h, const std::vector<double>& kern,
                  uint8_t keepMask) {
    const int32_t k = static_cast<int32_t>(kern.size()), half = k / 2;
    std::vector<double> acc(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; y++) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int32_t j = 0; j < k; j++) {
            const double kj = kern[j];
            // Rows beyond the top or bottom repeat the edge row.
            const uint8_t* r = in.data() + static_cast<size_t>(std::clamp(y + j - half, 0, h - 1)) * w;
            for (int32_t x = 0; x < w; x++) acc[x] += kj * r[x];
        }
        uint8_t* dst = out.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(ClampSum(acc[x]) & keepMask);
    }
}

// One pass of a k x k kernel (v by rows, u by columns), samples edge-extended.
TB_CLONES void SquarePass(const Plane& in, Plane& out, int32_t w, int32_t h, const std::vector<double>& kern, int32_t k) {
    // Each pixel costs k * k multiplications, against 2 * k for the two separable passes. The
    // kernels used here cannot all be split into a row and a column part.
    const int32_t half = k / 2;
    // rows padded left and right once, so the column walk needs no clamping
    std::vector<double> padded(static_cast<size_t>(w + k) * h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t c = 0; c < w + k; c++)
            padded[static_cast<size_t>(y) * (w + k) + c] = in[static_cast<size_t>(y) * w + std::clamp(c - half, 0, w - 1)];
    std::vector<double> acc(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; y++) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int32_t v = 0; v < k; v++) {
            const double* row = padded.data() + static_cast<size_t>(std::clamp(y + v - half, 0, h - 1)) * (w + k);
            for (int32_t u = 0; u < k; u++) {
                const double kv = kern[static_cast<size_t>(v) * k + u];
                const double* r = row + u;
                for (int32_t x = 0; x < w; x++) acc[x] += kv * r[x];
            }
        }
        uint8_t* dst = out.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(ClampSum(acc[x]));
    }
}

// Each weight is the sum of three samples of the bell curve, a third of a pixel apart, which
// follows a narrow curve better than one sample would. Needs an odd k and a sigma that is not
// zero.
std::vector<double> GaussianKernel(int32_t k, double sigma) {
    std::vector<double> kern(static_cast<size_t>(k), 0.0);
    const int32_t half3 = 3 * k / 2;
    // With k = 5, half3 is 7 and i runs from -7 to 7. These 15 samples fall three by three into
    // weights 0 to 4.
    for (int32_t i = -half3; i <= half3; i++)
        kern[static_cast<size_t>((i + half3) / 3)] += std::exp(-double(i) * i / (18.0 * sigma * sigma)) / (sigma * kSqrt2Pi);
    double sum = 0;
    for (double v : kern) sum += v;
    // Dividing by the sum makes the weights add up to 1, so overall brightness is kept. The
    // constant factor of the curve cancels out here.
    for (double& v : kern) v /= sum;
    return kern;
}

std::vector<double> SquareKernel(uint32_t effect, int32_t k, double sigma) {
    std::vector<double> kern(static_cast<size_t>(k) * k, 0.0);
    const int32_t half = k / 2;
    // A sigma of practically zero would divide by zero, so 1 is used instead.
    const double s = std::fabs(sigma) <= 1e-10 ? 1.0 : sigma;
    auto g = [&](int32_t u, int32_t v) { return std::exp(-(double(u) * u + double(v) * v) / (2 * s * s)) / (kTwoPi * s * s); };
    auto at = [&](int32_t u, int32_t v) -> double& { return kern[static_cast<size_t>(v + half) * k + (u + half)]; };
    if (effect == kEffectEdge) {
        std::fill(kern.begin(), kern.end(), -1.0);
        // The weights add up to zero, so flat areas turn black and only differences remain. For k
        // = 3 the middle is 8, surrounded by eight times -1.
        at(0, 0) = double(k) * k - 1;
    } else if (effect == kEffectSharpen) {
        double sum = 0;
        for (int32_t v = -half; v <= half; v++)
            for (int32_t u = -half; u <= half; u++) sum += (at(u, v) = -g(u, v));
        // The sum is negative, so the middle becomes positive and outweighs the negative
        // surroundings. After the scaling below the total is 1, and flat areas keep their level.
        at(0, 0) = -2 * sum;
    } else {  // emboss
        for (int32_t v = -half; v <= half; v++)
            for (int32_t u = -half; u <= half; u++)
                if (u == -v) at(u, v) = ((u < 0 || v < 0) ? -8.0 : 8.0) * g(u, v);
    }
    double sum = 0;
    for (double v : kern) sum += v;
    // A kernel that sums to zero, such as the edge kernel, cannot be normalised and keeps its
    // weights.
    const double factor = std::fabs(sum) <= 1e-10 ? 1.0 : 1.0 / sum;
    for (double& v : kern) v *= factor;
    return kern;
}

}  // namespace

// Splits the picture into one byte plane per channel, filters each plane on its own and packs them
// again. The effect decides how the kernel width is found and whether the two separable passes or
// the single square pass is used.
void ConvolvePixels(const ConvolutionBlock* b) {
    const int32_t w = b->width, h = b->height;
    Pixels px(b->pixels, b->modulo, b->format);
    // Without pixels only the alpha channel is filtered.
    const bool colour = b->pixels != nullptr;
    if (w < 1 || h < 1 || (colour && !px.Drawable()) || (!colour && !b->alpha)) return;
    const bool blur = b->effect == kEffectGaussianBlur;
    int32_t k;
    if (blur) {
        if (std::fabs(b->sigma) <= 1e-10) return;
        k = GaussianWidth1D(b->radius, b->sigma);
    } else if (b->effect == kEffectEdge) {
        k = GaussianWidth1D(b->radius, 0.5);
    } else if (b->effect == kEffectEmboss || b->effect == kEffectSharpen) {
        k = GaussianWidth2D(b->radius, b->sigma);
    } else {
        return;
    }
    if (k < 1) return;
    // A square kernel needs a middle weight and must fit inside the picture. The blur is exempt
    // from the size limit, since its passes repeat edge pixels as far as needed.
    if (!blur && (k % 2 == 0 || k > w || k > h)) return;
    // The blur's work grows with its width; wider kernels than this add
    // nothing a picture can show and would take minutes.
    if (blur) k = std::min(k, kMaxBlurWidth);
    try {
        // All work buffers are allocated before the first pixel is written back. Keep that order,
        // as the handler below relies on the picture being unchanged when memory runs out.
        const size_t n = static_cast<size_t>(w) * h;
        // planes 0..2 red, green, blue; plane 3 alpha
        Plane ch[4];
        // Planes first to last - 1 are in use: 0..2 for colour alone, 3 for alpha alone, 0..3 for
        // both.
        const int first = colour ? 0 : 3, last = b->alpha ? 4 : 3;
        for (int c = first; c < last; c++) ch[c].resize(n);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (colour) {
                    uint32_t r, g, bb;
                    px.Read(x, y, &r, &g, &bb);
                    ch[0][i] = static_cast<uint8_t>(r);
                    ch[1][i] = static_cast<uint8_t>(g);
                    ch[2][i] = static_cast<uint8_t>(bb);
                }
                if (b->alpha) ch[3][i] = b->alpha[static_cast<size_t>(y) * b->alphaBytesPerRow + x];
            }
        // 2-byte pixels keep only their field bits between the two passes
        const bool narrow = colour && !px.wide;
        // 0xF8 keeps the 5 bits of red and blue, 0xFC the 6 bits of green. The alpha plane has
        // full bytes and is not cut.
        const uint8_t keep[4] = {static_cast<uint8_t>(narrow ? 0xF8 : 0xFF), static_cast<uint8_t>(narrow ? 0xFC : 0xFF),
                                 static_cast<uint8_t>(narrow ? 0xF8 : 0xFF), 0xFF};
        Plane tmp(n);
        if (blur) {
            const std::vector<double> kern = GaussianKernel(k, b->sigma);
            for (int c = first; c < last; c++) {
                // The first pass writes to tmp and the second back into the plane, so one scratch
                // plane serves all channels.
                HorizontalPass(ch[c], tmp, w, h, kern, keep[c]);
                VerticalPass(tmp, ch[c], w, h, kern, 0xFF);
            }
        } else {
            const std::vector<double> kern = SquareKernel(b->effect, k, b->sigma);
            for (int c = first; c < last; c++) {
                SquarePass(ch[c], tmp, w, h, kern, k);
                // Swapping hands the result over without a copy, and the old plane becomes scratch
                // space for the next channel.
                ch[c].swap(tmp);
            }
        }
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const size_t i = static_cast<size_t>(y) * w + x;
                if (colour) px.Write(x, y, ch[0][i], ch[1][i], ch[2][i]);
                if (b->alpha) b->alpha[static_cast<size_t>(y) * b->alphaBytesPerRow + x] = ch[3][i];
            }
    } catch (const std::bad_alloc&) {
        // no work buffers: the picture stays as it was
    }
}

void SolarizePixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                      uint32_t threshold) {
    // Each channel is judged on its own. With a threshold of 127, a value of 200 becomes 55 and
    // 100 stays as it is; a threshold of 255 changes nothing.
    ForEachPixel(pixels, width, height, modulo, format, [=](uint32_t& r, uint32_t& g, uint32_t& b) {
        if (r > threshold) r = 255 - r;
        if (g > threshold) g = 255 - g;
        if (b > threshold) b = 255 - b;
    });
}

// In 2-byte pixels the inverted 8-bit channel keeps the inverted field.
void SolarizePixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                      uint32_t threshold) {
    SolarizePixels32(pixels, width, height, modulo, format, threshold);
}

namespace {
// Bits 1, 2 and 4 of channels select red, green and blue. A selected channel's table is indexed
// with the 8-bit value, so it needs 256 entries; the others are not read.
void Gamma(const GammaBlock* b) {
    ForEachPixel(b->pixels, b->width, b->height, b->modulo, b->format, [=](uint32_t& r, uint32_t& g, uint32_t& bb) {
        if (b->channels & 1) r = b->red[r];
        if (b->channels & 2) g = b->green[g];
        if (b->channels & 4) bb = b->blue[bb];
    });
}
}  // namespace

void GammaPixels32(const GammaBlock* b) { Gamma(b); }
void GammaPixels16(const GammaBlock* b) { Gamma(b); }

void ContrastPixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format, int sign) {
    ForEachPixel(pixels, width, height, modulo, format, [=](uint32_t& r, uint32_t& g, uint32_t& b) {
        uint8_t r8 = static_cast<uint8_t>(r), g8 = static_cast<uint8_t>(g), b8 = static_cast<uint8_t>(b);
        // The step takes pointers to bytes, so the channels are copied to bytes and back. The
        // 2-byte version runs the same step on its expanded channels.
        ContrastStep(sign, &r8, &g8, &b8);
        r = r8;
        g = g8;
        b = b8;
    });
}

void ContrastPixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format, int sign) {
    ContrastPixels32(pixels, width, height, modulo, format, sign);
}

// All three results are fractions from 0 to 1, hue being a part of a full turn. Pure blue gives
// hue 2/3, saturation 1 and lightness 0.5.
void RGBToHSL(uint8_t r8, uint8_t g8, uint8_t b8, double* hue, double* saturation, double* lightness) {
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    *lightness = l;
    // Greys have no hue, and the divisions by delta below would divide by zero.
    if (mx == mn) {
        *hue = 0;
        *saturation = 0;
        return;
    }
    const double delta = mx - mn;
    *saturation = l < 0.5 ? delta / (mx + mn) : delta / (2 - mx - mn);
    // Hue is placed by which channel is largest: near 0 for red, 1/3 for green and 2/3 for blue.
    // The difference of the other two shifts it by up to 1/6 either way.
    const double dR = (mx - r) / 6, dG = (mx - g) / 6, dB = (mx - b) / 6, h2 = delta / 2;
    double h;
    if (mx == r)
        h = (dB + h2 - (h2 + dG)) / delta;
    else if (mx == g)
        h = (dR + h2 - (h2 + dB)) / delta + 1.0 / 3;
    else
        h = (dG + h2 - (h2 + dR)) / delta + 2.0 / 3;
    // Reds that lean towards blue come out below zero: (255, 0, 128) gives about -0.084, which
    // wraps to 0.916.
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    *hue = h;
}

// The three settings are percentages, and 100 leaves that property unchanged. The pixel goes to
// hue, saturation and lightness, is adjusted there and converted back.
void ModulatePixel(uint8_t* r, uint8_t* g, uint8_t* b, double hue, double saturation, double brightness) {
    double h, s, l;
    RGBToHSL(*r, *g, *b, &h, &s, &l);
    // Hue settings from 0 to 200 turn the colour circle by half a turn back to half a turn
    // forward; 150 adds a quarter turn.
    h += (hue * 0.01 - 1) * 0.5;
    // bounded: a huge percentage would otherwise take that many steps
    if (h < -1e6 || h > 1e6 || std::isnan(h)) h = 0;
    while (h < 0) h += 1;
    while (h > 1) h -= 1;
    const double l2 = brightness * 0.01 * l, s2 = saturation * 0.01 * s;
    // Without saturation all channels equal the lightness, and hue plays no part.
    if (s2 == 0) {
        *r = *g = *b = static_cast<uint8_t>(ClampD(l2 * 255));
        return;
    }
    // m2 and m1 are the highest and lowest channel levels for this lightness and saturation. With
    // both l2 = 0.5 and s2 = 1 they are 1 and 0.
    const double m2 = l2 <= 0.5 ? l2 * (s2 + 1) : s2 + l2 - s2 * l2;
    const double m1 = 2 * l2 - m2;
    // Gives one channel's level from its place on the colour circle: rising over the first sixth,
    // high until a half, falling until two thirds, then low. Red, green and blue read the same
    // curve a third of a turn apart.
    auto f = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (6 * t < 1) return m1 + t * ((m2 - m1) * 6);
        if (2 * t < 1) return m2;
        if (3 * t < 2) return m1 + ((m2 - m1) * 6) * (2.0 / 3 - t);
        return m1;
    };
    *r = static_cast<uint8_t>(ClampD(f(h + 1.0 / 3) * 255));
    *g = static_cast<uint8_t>(ClampD(f(h) * 255));
    *b = static_cast<uint8_t>(ClampD(f(h - 1.0 / 3) * 255));
}

namespace {
void Modulate(const ModulateBlock* b) {
    const double hue = b->hue, sat = b->saturation, bright = b->brightness;
    ForEachPixel(b->pixels, b->width, b->height, b->modulo, b->format, [=](uint32_t& r, uint32_t& g, uint32_t& bb) {
        uint8_t r8 = static_cast<uint8_t>(r), g8 = static_cast<uint8_t>(g), b8 = static_cast<uint8_t>(bb);
        ModulatePixel(&r8, &g8, &b8, hue, sat, bright);
        r = r8;
        g = g8;
        bb = b8;
    });
}
}  // namespace

void ModulatePixels32(const ModulateBlock* b) { Modulate(b); }
void ModulatePixels16(const ModulateBlock* b) { Modulate(b); }

// Builds all three channels from the pixel's brightness alone. Red is raised most and blue
// lowered, which gives the brown tone; a lower threshold makes the result brighter.
void SepiaPixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                   uint32_t threshold) {
    const double t = threshold;
    ForEachPixel(pixels, width, height, modulo, format, [=](uint32_t& r, uint32_t& g, uint32_t& b) {
        const double i = Intensity(r, g, b);
        // With a threshold of 204 and a brightness of 100, red is 100 + 255 - 204 = 151, green 100
        // + 255 - 238 = 117 and blue 100 - 34 = 66.
        r = i > t ? 255 : ClampD(i + 255 - t);
        g = i > 7 * t / 6 ? 255 : ClampD(i + 255 - 7 * t / 6);
        b = i < t / 6 ? 0 : ClampD(i - t / 6);
        // A floor for green and blue keeps dark areas from turning pure red. At threshold 204 it
        // is 29, so black becomes (51, 29, 29).
        const double tone = t / 7;
        if (tone > g) g = ClampD(tone);
        if (tone > b) b = ClampD(tone);
    });
}

void SepiaPixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t modulo, uint32_t format,
                   uint32_t threshold) {
    SepiaPixels32(pixels, width, height, modulo, format, threshold);
}

// Works in two passes: the first counts brightness levels, the second spreads the range between
// the black and white levels found by FindLevels over 0..255.
void StretchLevels(const StretchBlock* b) {
    Pixels px(b->pixels, b->modulo, b->format);
    if (!px.Drawable() || b->width < 1 || b->height < 1) return;
    uint32_t histogram[256] = {};
    for (int32_t y = 0; y < b->height; y++)
        for (int32_t x = 0; x < b->width; x++) {
            uint32_t r, g, bb;
            px.Read(x, y, &r, &g, &bb);
            histogram[static_cast<int>(Intensity(r, g, bb)) & 0xFF]++;
        }
    uint8_t black, white;
    FindLevels(histogram, b->blackCount, b->whiteCount, static_cast<uint32_t>(b->width),
               static_cast<uint32_t>(b->height), &black, &white);
    // A single level leaves no range to spread, and the scale below would divide by zero.
    if (black == white) return;
    uint8_t map[256];
    for (int l = 0; l < 256; l++) {
        if (l < black)
            map[l] = 0;
        else if (l > white)
            map[l] = 255;
        else
            map[l] = static_cast<uint8_t>(ClampD((l - black) * 255.0 / (white - black)));
    }
    // The levels come from brightness, but the map is applied to each channel, so a strong colour
    // may have single channels clipped at either end.
    ForEachPixel(b->pixels, b->width, b->height, b->modulo, b->format, [&](uint32_t& r, uint32_t& g, uint32_t& bb) {
        r = map[r];
        g = map[g];
        bb = map[bb];
    });
}

// Writes white where the index is not zero and 0 elsewhere. The format comes before modulo here,
// the other way round from the other filters; both are uint32_t, so the compiler does not catch a
// swap.
void MonochromePixels32(uint8_t* pixels, int32_t width, int32_t height, uint32_t format, uint32_t modulo,
                        const uint8_t* indices) {
    uint32_t white = 0;
    // The two constants cover the colour bytes and leave the alpha byte at zero, which sits at the
    // top in the first pair and at the bottom in the second.
    if (format == ARGB32 || format == ABGR32) white = 0x00FFFFFF;
    if (format == BGRA32 || format == RGBA32) white = 0xFFFFFF00;
    for (int32_t y = 0; y < height; y++) {
        uint32_t* d = reinterpret_cast<uint32_t*>(pixels) + static_cast<size_t>(y) * modulo;
        // The index rows lie one after another without padding, while the picture's rows are
        // modulo pixels apart.
        const uint8_t* s = indices + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; x++) d[x] = s[x] ? white : 0;
    }
}

// The format is not needed, since all bits set is white in any order of the colour fields.
void MonochromePixels16(uint8_t* pixels, int32_t width, int32_t height, uint32_t, uint32_t modulo,
                        const uint8_t* indices) {
    for (int32_t y = 0; y < height; y++) {
        uint16_t* d = reinterpret_cast<uint16_t*>(pixels) + static_cast<size_t>(y) * modulo;
        const uint8_t* s = indices + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; x++) d[x] = s[x] ? 0xFFFF : 0;
    }
}

namespace {
// Gives each pixel the colour of the most common brightness level in the k x k window around it,
// which melts small details into patches.
void OilPaint(const OilPaintBlock* b) {
    Pixels px(b->pixels, b->modulo, b->format);
    const int32_t w = b->width, h = b->height;
    if (!px.Drawable() || w < 1 || h < 1) return;
    const int32_t k = GaussianWidth2D(b->radius, 0.5), half = k / 2;
    try {
        // the padded copy: raw values and their histogram bins
        const size_t pw = static_cast<size_t>(w) + k, ph = static_cast<size_t>(h) + k;
        std::vector<uint32_t> raw(pw * ph);
        std::vector<uint8_t> bin(pw * ph);
        for (size_t r = 0; r < ph; r++)
            for (size_t c = 0; c < pw; c++) {
                // The copy is shifted by half, with edge pixels repeated, so the window for (x, y)
                // starts at (x, y) in the copy and is centred on that pixel.
                const int32_t sx = std::clamp(static_cast<int32_t>(c) - half, 0, w - 1);
                const int32_t sy = std::clamp(static_cast<int32_t>(r) - half, 0, h - 1);
                uint32_t rr, gg, bb;
                const uint32_t v = px.Raw(sx, sy);
                px.Decode(v, &rr, &gg, &bb);
                raw[r * pw + c] = v;
                bin[r * pw + c] = static_cast<uint8_t>(static_cast<int>(Intensity(rr, gg, bb)) & 0xFF);
            }
        uint32_t histogram[256];
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                // The counts are cleared for every pixel, as each window is counted from scratch.
                std::memset(histogram, 0, sizeof histogram);
                uint32_t largest = 0, chosen = 0;
                for (int32_t r = 0; r < k; r++) {
                    const size_t row = (static_cast<size_t>(y) + r) * pw + x;
                    for (int32_t c = 0; c < k; c++) {
                        const uint32_t count = ++histogram[bin[row + c]];
                        // Only a strictly higher count changes the choice, so in a tie the level
                        // that got there first wins. For levels 10, 20, 20, 10 the third pixel is
                        // chosen.
                        if (count > largest) {
                            largest = count;
                            chosen = raw[row + c];
                        }
                    }
                }
                // The raw value is written back as it was read, so nothing is lost by converting
                // the colour. Reading from the padded copy keeps pixels already painted out of
                // later windows.
                px.SetRaw(x, y, chosen);
            }
    } catch (const std::bad_alloc&) {
        // no padded copy: the picture stays as it was
    }
}
}  // namespace

void OilPaintPixels32(const OilPaintBlock* b) { OilPaint(b); }
void OilPaintPixels16(const OilPaintBlock* b) { OilPaint(b); }

}  // namespace tb::gfx
