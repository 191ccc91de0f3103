/*
 * Applies picture effects to bitmap handles: it locks the pixels, clips the requested size to them
 * and passes both to kernels chosen by pixel depth. ImageLock supplies the lock and PlaneOf the
 * raw mask or alpha samples, which together fill the record a kernel takes. In-place effects that
 * accept a lock can be chained under a single one, as sepia and charcoal do. Shadow and distortion
 * instead build new handles that pass to the caller. Where an effect picks its kernel by depth and
 * has none for the bitmap, the picture stays unchanged and the result is still ERR_NONE.
 */
#include "gfx/image_effects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/distort.h"
#include "gfx/filters.h"
#include "gfx/raster/effects.h"
#include "gfx/raster/geometry.h"
#include "gfx/quantize.h"
#include "common/error_codes.h"

namespace tb::gfx {

namespace {

// The caller's lock when one is given, else a lock of our own for the scope.
class ImageLock {
public:
    // A given lock that is not ok counts as no lock, and flags matter only for a lock taken here.
    // Test ok() before calling the size and depth members, which follow li_ without a check.
    ImageLock(BitmapHandle* bitmap, LockInfo* given, uint32_t flags = 0) {
        if (given && given->ok) {
            li_ = given;
        } else if (own_.Lock(bitmap, flags)) {
            li_ = own_.get();
        }
    }
    bool ok() const { return li_ != nullptr; }
    LockInfo* info() { return li_; }
    // The requested size, kept inside the locked bitmap.
    int32_t Width(int32_t w) const { return std::max(0, std::min(w, li_->width)); }
    // Negative sizes become 0 and larger ones stop at the bitmap: on 300 rows, 500 gives 300 and
    // -5 gives 0.
    int32_t Height(int32_t h) const { return std::max(0, std::min(h, li_->height)); }
    uint32_t bpp() const { return li_->bytesPerPixel; }

private:
    BitmapLock own_;  // not copyable, so neither is ImageLock
    // Either the caller's lock, merely borrowed, or the one own_ holds; null when locking failed.
    LockInfo* li_ = nullptr;
};

// Borrowed view of a mask or alpha plane. Null data means there is no plane, and that null is what
// the kernels' records receive for an absent one.
struct PlaneData {
    uint8_t* data = nullptr;
    uint32_t bytesPerRow = 0;
    int32_t width = 0, height = 0;
};

// Gives the empty view for a null handle or a handle of another kind, so callers can pass optional
// planes straight in. The view owns nothing and must not outlive the handle.
PlaneData PlaneOf(BitmapHandle* h) {
    PlaneData p;
    if (!h || (h->kind != kAlphaChannel && h->kind != kMask)) return p;
    const bool alpha = h->kind == kAlphaChannel;
    p.data = reinterpret_cast<uint8_t*>(QueryBitmapAttr(h, alpha ? kAttrAlphaData : kAttrMaskData));
    p.bytesPerRow = static_cast<uint32_t>(QueryBitmapAttr(h, alpha ? kAttrAlphaBytesPerRow : kAttrMaskBytesPerRow));
    p.width = h->width;
    p.height = h->height;
    return p;
}

// Turns a factor into whole percent by dropping the fraction: 1.5 gives 150, 0.456 gives 45.
// Negative factors become 0, and huge ones stop at the int32 maximum because converting a double
// beyond that range is undefined.
int32_t Percent(double v) {
    const double p = std::trunc(std::max(v, 0.0) * 100);
    return p >= 2147483647.0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(p);
}

// Oil paint visits every sample of a k x k window for every pixel; beyond
// this radius the work grows without limit while the picture no longer changes.
constexpr double kMaxOilPaintRadius = 100;

}  // namespace

// Maps each level through 255 * (i / 255) ^ (1 / gamma), so a gamma above 1 brightens the middle
// levels while 0 and 255 stay put. With gamma 2, level 64 gives 127.75 and is stored as 128.
void BuildGammaTable(uint8_t table[256], double gamma) {
    for (int i = 0; i < 256; i++) {
        // The exponent divides by gamma, so 0 is handled apart and yields an all-black table.
        if (gamma == 0) {
            table[i] = 0;
            continue;
        }
        const double v = 255 * std::pow(i / 255.0, 1 / gamma);
        // Limited before the cast, since a double outside the byte range must not be converted;
        // adding 0.5 rounds to nearest.
        table[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v + 0.5);
    }
}

// The mode goes to the kernel unchanged: CharcoalImage passes 0, the undithered MonochromeImage 1.
// With li the call becomes one step of a chain under the caller's lock.
ErrorCode GrayscaleImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t mode, LockInfo* li) {
    ImageLock l(bitmap, li);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    if (l.bpp() == 4)
        GreyPixels32(reinterpret_cast<uint32_t*>(i->pixels), w, h, i->format, static_cast<int32_t>(i->modulo), mode);
    else if (l.bpp() == 2)
        GreyPixels16(reinterpret_cast<uint16_t*>(i->pixels), w, h, i->format, static_cast<int32_t>(i->modulo), mode);
    return ERR_NONE;
}

ErrorCode InvertImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li) {
    ImageLock l(bitmap, li);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    if (l.bpp() == 4)
        InvertPixels32(reinterpret_cast<uint32_t*>(i->pixels), w, h, static_cast<int32_t>(i->modulo));
    else if (l.bpp() == 2)
        InvertPixels16(reinterpret_cast<uint16_t*>(i->pixels), w, h, static_cast<int32_t>(i->modulo));
    return ERR_NONE;
}

ErrorCode SolarizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    // Clamped while still signed, because a negative threshold would wrap to a huge unsigned one:
    // -20 becomes 0 and 300 becomes 255.
    const uint32_t t = static_cast<uint32_t>(std::clamp(threshold, 0, 255));
    if (l.bpp() == 4)
        SolarizePixels32(i->pixels, l.Width(width), l.Height(height), i->modulo, i->format, t);
    else if (l.bpp() == 2)
        SolarizePixels16(i->pixels, l.Width(width), l.Height(height), i->modulo, i->format, t);
    return ERR_NONE;
}

// Builds one lookup table per changed channel and lets the kernel apply them in a single pass.
// Three gammas of exactly 1.0 return before the bitmap is locked.
ErrorCode GammaImage(BitmapHandle* bitmap, int32_t width, int32_t height, double red, double green, double blue) {
    if (red == 1.0 && green == 1.0 && blue == 1.0) return ERR_NONE;
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    GammaBlock g{};
    g.pixels = i->pixels;
    g.width = l.Width(width);
    g.height = l.Height(height);
    g.modulo = i->modulo;
    g.format = i->format;
    // A negative gamma counts as 0, which BuildGammaTable turns into a table of zeros.
    const double gammas[3] = {std::max(red, 0.0), std::max(green, 0.0), std::max(blue, 0.0)};
    uint8_t* tables[3] = {g.red, g.green, g.blue};
    for (int c = 0; c < 3; c++) {
        // A channel at exactly 1.0 gets neither a bit nor a table, and its table stays
        // zero-filled, so the bits must say which tables are valid. Gammas 2, 1, 2 give bits 1 | 4
        // = 5, with blue's table copied from red's.
        if ((c == 0 ? red : c == 1 ? green : blue) == 1.0) continue;
        g.channels |= 1u << c;
        // equal gammas share one table
        int same = -1;
        for (int d = 0; d < c; d++)
            if ((g.channels & (1u << d)) && gammas[d] == gammas[c]) same = d;
        if (same >= 0)
            std::memcpy(tables[c], tables[same], 256);
        else
            BuildGammaTable(tables[c], gammas[c]);
    }
    if (l.bpp() == 4)
        GammaPixels32(&g);
    else if (l.bpp() == 2)
        GammaPixels16(&g);
    return ERR_NONE;
}

// Each round works on the previous round's output, so the change builds up with steps. A count
// below 1 returns before any locking.
ErrorCode ContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool increase, int32_t steps, LockInfo* li) {
    if (steps < 1) return ERR_NONE;
    ImageLock l(bitmap, li);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    // The step converges within a few hundred rounds; more change nothing.
    steps = std::min(steps, 1000);
    for (int32_t s = 0; s < steps; s++) {
        if (l.bpp() == 4)
            ContrastPixels32(i->pixels, w, h, i->modulo, i->format, increase ? 1 : -1);
        else if (l.bpp() == 2)
            ContrastPixels16(i->pixels, w, h, i->modulo, i->format, increase ? 1 : -1);
    }
    return ERR_NONE;
}

// A factor of 1.0 means unchanged, and three of them return without a lock. The kernels take whole
// percent, so finer differences are lost: 1.004 becomes 100, the same as no change.
ErrorCode ModulateImage(BitmapHandle* bitmap, int32_t width, int32_t height, double brightness, double saturation,
                        double hue) {
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return ERR_NONE;
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const ModulateBlock m{i->pixels, l.Width(width), l.Height(height), i->modulo, i->format,
                          Percent(brightness), Percent(saturation), Percent(hue)};
    if (l.bpp() == 4)
        ModulatePixels32(&m);
    else if (l.bpp() == 2)
        ModulatePixels16(&m);
    return ERR_NONE;
}

ErrorCode StretchContrastImage(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t blackCount,
                               uint32_t whiteCount, LockInfo* li) {
    ImageLock l(bitmap, li);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    // Both depths share one kernel that reads the depth from the block, so unsupported depths have
    // to be turned away here.
    if (l.bpp() != 2 && l.bpp() != 4) return ERR_NONE;
    const StretchBlock s{i->pixels, l.Width(width), l.Height(height), i->modulo, blackCount, whiteCount,
                         i->format, l.bpp()};
    StretchLevels(&s);
    return ERR_NONE;
}

// Derives the two counts for the level stretch from the picture's area, 2% for black and 99% for
// white: 100 x 100 pixels give 200 and 9900. The area is computed in double because width * height
// could overflow int32, and a negative area becomes 0 before the unsigned conversion.
ErrorCode NormalizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, LockInfo* li) {
    const double area = static_cast<double>(width) * height;
    return StretchContrastImage(bitmap, width, height, static_cast<uint32_t>(std::max(0.0, area * 0.02)),
                                static_cast<uint32_t>(std::max(0.0, area * 0.99)), li);
}

ErrorCode OilPaintImage(BitmapHandle* bitmap, int32_t width, int32_t height, double radius) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    // NaN compares false with both limits and would pass through std::clamp, so it is replaced by
    // 0 first.
    const double r = std::isnan(radius) ? 0 : std::clamp(radius, 0.0, kMaxOilPaintRadius);
    const OilPaintBlock b{i->pixels, l.Width(width), l.Height(height), i->modulo, i->format, r};
    if (l.bpp() == 4)
        OilPaintPixels32(&b);
    else if (l.bpp() == 2)
        OilPaintPixels16(&b);
    return ERR_NONE;
}

// Tones the pixels, then stretches the levels of the toned result and raises its contrast by one
// step. The order matters because each step reads what the one before it wrote.
ErrorCode SepiaImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t threshold) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const uint32_t t = static_cast<uint32_t>(std::clamp(threshold, 0, 255));
    if (l.bpp() == 4)
        SepiaPixels32(i->pixels, l.Width(width), l.Height(height), i->modulo, i->format, t);
    else if (l.bpp() == 2)
        SepiaPixels16(i->pixels, l.Width(width), l.Height(height), i->modulo, i->format, t);
    // Passing i keeps both follow-up steps on the lock already held instead of locking the bitmap
    // again.
    if (ErrorCode err = NormalizeImage(bitmap, width, height, i)) return err;
    return ContrastImage(bitmap, width, height, true, 1, i);
}

// Runs one convolution over a bitmap, its alpha channel, or both. The effect number goes through
// to ConvolvePixels, whose values are listed in ConvolutionEffect. A null alpha, or a handle that
// is not an alpha channel, means pixels only.
ErrorCode ApplyConvolution(uint32_t effect, BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height,
                           LockInfo* li, double radius, double sigma) {
    if (std::isnan(radius) || radius < 0) radius = 0;
    // At radius 0 the caller's sigma is ignored. CharcoalImage depends on this, since its edge
    // pass hands in sigma 0 and its radius may be 0 too.
    if (radius == 0) sigma = 1.0;
    const PlaneData a = PlaneOf(alpha);
    ConvolutionBlock b{};
    b.radius = radius;
    b.sigma = sigma;
    b.effect = effect;
    // The pixel fields stay zero from the initialiser, so only the alpha samples are filtered. No
    // lock is involved, and without a usable alpha there is nothing to do.
    if (!bitmap) {
        // the alpha channel alone, as 8-bit samples
        if (!a.data) return ERR_NONE;
        b.alpha = a.data;
        b.alphaBytesPerRow = a.bytesPerRow;
        b.width = std::min(width, a.width);
        b.height = std::min(height, a.height);
        ConvolvePixels(&b);
        return ERR_NONE;
    }
    ImageLock l(bitmap, li);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    b.pixels = i->pixels;
    b.width = l.Width(width);
    b.height = l.Height(height);
    // Pixels and alpha share one rectangle, so it shrinks to what both cover: a 300 x 200 bitmap
    // with a 280 x 220 alpha is filtered over 280 x 200.
    if (a.data) {
        b.width = std::min(b.width, a.width);
        b.height = std::min(b.height, a.height);
        b.alpha = a.data;
        b.alphaBytesPerRow = a.bytesPerRow;
    }
    b.modulo = i->modulo;
    b.format = i->format;
    b.bytesPerPixel = i->bytesPerPixel;
    ConvolvePixels(&b);
    return ERR_NONE;
}

// Draws dark strokes on a light ground: grey, find edges, blur them, stretch the levels, invert,
// and grey again. The steps run in place under one lock, each on the last one's result, so they
// cannot be reordered. An error stops the chain and leaves the earlier steps' changes in the
// bitmap.
ErrorCode CharcoalImage(BitmapHandle* bitmap, BitmapHandle* alpha, int32_t width, int32_t height, double radius,
                        double sigma) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    if (ErrorCode err = GrayscaleImage(bitmap, width, height, 0, i)) return err;
    if (ErrorCode err = ApplyConvolution(103, bitmap, alpha, width, height, i, std::max(radius, 0.0), 0)) return err;
    if (ErrorCode err = ApplyConvolution(98, bitmap, alpha, width, height, i, radius, sigma)) return err;
    if (ErrorCode err = NormalizeImage(bitmap, width, height, i)) return err;
    if (ErrorCode err = InvertImage(bitmap, width, height, i)) return err;
    return GrayscaleImage(bitmap, width, height, 0, i);
}

// Fills a SwirlRecord with the trig tables, pixels and optional planes, then lets the kernel for
// the depth turn them together. Mask and alpha must cover the clipped rectangle, because the
// record carries their row lengths but not their sizes.
ErrorCode SwirlImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                     int32_t degrees) {
    // Keeps the angle below one full turn either way: 400 becomes 359, not 40.
    degrees = std::clamp(degrees, -359, 359);
    std::vector<double> sine, cosine;
    // Allocated before the lock is taken, so running out of memory leaves the bitmap untouched.
    // The vectors own the tables and must outlive the kernel call, as the record only points at
    // them.
    try {
        sine.resize(kTrigTableSize);
        cosine.resize(kTrigTableSize);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    SwirlRecord rec;
    rec.sine = sine.data();
    rec.cosine = cosine.data();
    // Fills the tables through the record, so it has to follow the two pointer assignments and
    // precede the kernel.
    SwirlTables(&rec);
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const PlaneData m = PlaneOf(mask), a = PlaneOf(alpha);
    rec.dest = i->pixels;
    rec.destModulo = static_cast<int32_t>(i->modulo);
    rec.width = l.Width(width);
    rec.height = l.Height(height);
    rec.format = i->format;
    rec.alpha = a.data;
    rec.alphaBytesPerRow = static_cast<int32_t>(a.bytesPerRow);
    rec.mask = m.data;
    rec.maskBytesPerRow = static_cast<int32_t>(m.bytesPerRow);
    if (l.bpp() == 4)
        Swirl32(&rec, degrees);
    else if (l.bpp() == 2)
        Swirl16(&rec, degrees);
    return ERR_NONE;
}

// Reads from a temporary copy and writes to the original, so blocks already written cannot feed
// into later ones. Mask and alpha are copied and processed along with the colours. Blocks below 2
// pixels would change nothing and return at once.
ErrorCode PixelateImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                        int32_t blockSize) {
    if (blockSize < 2) return ERR_NONE;
    BitmapHandle *copy = nullptr, *copyMask = nullptr, *copyAlpha = nullptr;
    const ErrorCode err = CopyImageRect({.bitmap = bitmap, .mask = mask, .alpha = alpha, .width = width,
                                         .height = height, .outBitmap = &copy, .outMask = &copyMask,
                                         .outAlpha = &copyAlpha});
    if (err) return err;
    ErrorCode result = ERR_NONE;
    {
        // The locks live in this inner block so that both end before the copies are freed below.
        ImageLock dst(bitmap, nullptr);
        ImageLock src(copy, nullptr, kLockRead);
        if (!dst.ok() || !src.ok()) {
            result = ERR_LOCKBMAP;
        } else {
            const PlaneData m = PlaneOf(mask), a = PlaneOf(alpha), cm = PlaneOf(copyMask), ca = PlaneOf(copyAlpha);
            PixelateRecord rec;
            rec.src = src.info()->pixels;
            rec.dest = dst.info()->pixels;
            rec.srcMask = cm.data;
            rec.destMask = m.data;
            rec.srcAlpha = ca.data;
            rec.destAlpha = a.data;
            rec.srcModulo = static_cast<int32_t>(src.info()->modulo);
            rec.destModulo = static_cast<int32_t>(dst.info()->modulo);
            rec.srcMaskBytesPerRow = static_cast<int32_t>(cm.bytesPerRow);
            rec.destMaskBytesPerRow = static_cast<int32_t>(m.bytesPerRow);
            rec.srcAlphaBytesPerRow = static_cast<int32_t>(ca.bytesPerRow);
            rec.destAlphaBytesPerRow = static_cast<int32_t>(a.bytesPerRow);
            // The copy may be smaller than the request, so the area is limited to what both
            // bitmaps hold.
            rec.width = std::min(dst.Width(width), src.Width(width));
            rec.height = std::min(dst.Height(height), src.Height(height));
            // A block may not exceed the picture in either direction: 50 on a 40 x 30 picture
            // becomes 30.
            rec.blockSize = std::min({blockSize, rec.width, rec.height});
            // A kernel handles one depth for both sides, so source and destination have to agree.
            if (dst.bpp() == 4 && src.bpp() == 4)
                Pixelate32(&rec);
            else if (dst.bpp() == 2 && src.bpp() == 2)
                Pixelate16(&rec);
        }
    }
    FreeColorBitmap(copy);
    FreeMask(copyMask);
    FreeAlphaChannel(copyAlpha);
    return result;
}

// Prepares a distance table and a sine table, then lets the kernel for the depth move pixels, mask
// and alpha. The centre is given as fractions of the picture, clamped to 0..1 with NaN read as 0.
ErrorCode WaterRippleImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                           double wavelength, double amplitude, double phase, double centreX, double centreY) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    const double fx = std::isnan(centreX) ? 0 : std::clamp(centreX, 0.0, 1.0);
    const double fy = std::isnan(centreY) ? 0 : std::clamp(centreY, 0.0, 1.0);
    std::vector<int32_t> distances;
    std::vector<double> sine;
    try {
        // One distance per pixel of the clipped area, which is why the lock comes before this
        // allocation. The size_t casts keep the product from overflowing int32.
        distances.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        sine.resize(kTrigTableSize);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    const PlaneData m = PlaneOf(mask), a = PlaneOf(alpha);
    RippleRecord rec;
    // At least 1, so a zero, negative or NaN wavelength cannot reach the table or kernel code.
    rec.wavelength = std::isnan(wavelength) ? 1 : std::max(wavelength, 1.0);
    rec.amplitude = amplitude;
    rec.phase = phase;
    // Fractions become pixels of the clipped size: 0.5 on a width of 201 gives column 100.
    rec.centreX = static_cast<int32_t>(fx * w);
    rec.centreY = static_cast<int32_t>(fy * h);
    // The larger centre coordinate, in pixels: a centre at 100, 60 gives 100.
    rec.dampingRadius = std::max(rec.centreX, rec.centreY);
    rec.distances = distances.data();
    rec.sine = sine.data();
    rec.dest = i->pixels;
    rec.destModulo = static_cast<int32_t>(i->modulo);
    rec.width = w;
    rec.height = h;
    rec.format = i->format;
    rec.alpha = a.data;
    rec.alphaBytesPerRow = static_cast<int32_t>(a.bytesPerRow);
    rec.mask = m.data;
    rec.maskBytesPerRow = static_cast<int32_t>(m.bytesPerRow);
    // Works from the record alone, so the size, centre, wave values and table pointers must be set
    // before this call, and the kernel must come after it.
    WaterRippleTables(&rec);
    if (l.bpp() == 4)
        WaterRipple32(&rec, -1);
    else if (l.bpp() == 2)
        WaterRipple16(&rec, -1);
    return ERR_NONE;
}

// Builds a new alpha plane holding the blurred shape of a picture, taken from its alpha channel,
// else its mask, else a plain rectangle of the given opacity. The caller owns the result; null
// means a negative size or a failed allocation.
BitmapHandle* MakeShadowAlpha(BitmapHandle* alpha, BitmapHandle* mask, int32_t x, int32_t y, int32_t width,
                              int32_t height, uint8_t opacity, bool solid, bool secondPass, double radius,
                              double sigma) {
    if (width < 0 || height < 0) return nullptr;
    // Whole-pixel margin on each side that gives the blur room to spread. A 100 x 50 shape with
    // radius 4.7 gets a margin of 4 and a plane of 108 x 58, with the shape placed at 4, 4.
    const int32_t r = static_cast<int32_t>(std::clamp(std::isnan(radius) ? 0.0 : radius, 0.0, 10000.0));
    BitmapHandle* out = AllocAlphaChannel(width + 2 * r, height + 2 * r, true, nullptr, 0);
    if (!out) return nullptr;
    if (alpha)
        BlitAlphaPlane(alpha, x, y, out, r, r, width, height, 6, opacity);
    else if (mask)
        MaskToAlphaPlane(mask, x, y, out, r, r, width, height, opacity);
    else
        FillAlphaRect(out, r, r, width, height, opacity);
    const int32_t ow = out->width, oh = out->height;
    // Without a colour bitmap only the alpha plane is blurred: nothing to lock, no error.
    (void)ApplyConvolution(98, nullptr, out, ow, oh, nullptr, radius, sigma);
    // Turns whatever the blur touched into full opacity, so the shape grows outwards and gets a
    // hard edge.
    if (solid) {
        const PlaneData p = PlaneOf(out);
        for (int32_t j = 0; j < oh; j++) {
            uint8_t* row = p.data + static_cast<size_t>(j) * p.bytesPerRow;
            for (int32_t i = 0; i < ow; i++)
                if (row[i]) row[i] = 255;
        }
        // Softens that hard edge again with a smaller blur: radius 12 gives radius 6 and sigma 2.
        // Done only for shapes that came from an alpha channel.
        if (secondPass && alpha) (void)ApplyConvolution(98, nullptr, out, ow, oh, nullptr, radius / 2, radius / 6);
    }
    return out;
}

// Plans the distortion, allocates an output of the planned size, renders into it and hands the new
// handles over. Errors return before any out-pointer is written, so those are valid only after
// ERR_NONE; outBitmap is required, the others may be null.
ErrorCode ApplyDistortion(const DistortionRequest& req) {
    DistortJob job;
    job.method = req.method;
    job.count = req.count;
    job.numbers = req.numbers;
    job.source.width = req.width;
    job.source.height = req.height;
    job.smooth = req.smooth;
    // Has to run before the allocations, because it determines outWidth and outHeight. It sees
    // just the requested source size, as nothing is locked yet.
    SetupDistortion(&job);
    if (job.error) return job.error;

    BitmapHandle* ob = AllocColorBitmap(job.outWidth, job.outHeight, 0, nullptr);
    if (!ob) return ERR_BITMAP;
    BitmapHandle *om = nullptr, *oa = nullptr;
    // Exactly one kind of transparency plane is made. A source mask leads to a mask even if alpha
    // is given as well; without one, alpha or smoothing leads to an alpha channel, and a plain
    // opaque source gets a mask.
    if (!req.mask && (req.alpha || req.smooth)) {
        oa = AllocAlphaChannel(job.outWidth, job.outHeight, true, nullptr, 0);
        if (!oa) {
            FreeColorBitmap(ob);
            return ERR_ALLOCALPHA;
        }
    } else {
        om = AllocMask(ob, job.outWidth, job.outHeight, true, nullptr, 0);
        if (!om) {
            FreeColorBitmap(ob);
            return ERR_ALLOCMASK;
        }
    }
    auto discard = [&] {
        FreeColorBitmap(ob);
        FreeMask(om);
        FreeAlphaChannel(oa);
    };
    {
        ImageLock src(req.bitmap, nullptr, kLockRead);
        ImageLock dst(ob, nullptr);
        // The job has a single depth and format for both sides, so source and output must match.
        if (!src.ok() || !dst.ok() || src.bpp() != dst.bpp() || src.info()->format != dst.info()->format) {
            discard();
            return ERR_LOCKBMAP;
        }
        const PlaneData sm = PlaneOf(req.mask), sa = PlaneOf(req.alpha), dm = PlaneOf(om), da = PlaneOf(oa);
        // Replaces the requested source size used for planning with the locked, clipped one; the
        // two lines below shrink it further to the mask and alpha, so sampling stays inside the
        // planes in use.
        job.source = DistortView{src.Width(req.width), src.Height(req.height), src.info()->pixels, src.info()->modulo};
        if (sm.data) job.source.width = std::min(job.source.width, sm.width), job.source.height = std::min(job.source.height, sm.height);
        if (sa.data) job.source.width = std::min(job.source.width, sa.width), job.source.height = std::min(job.source.height, sa.height);
        job.output = DistortView{dst.Width(job.outWidth), dst.Height(job.outHeight), dst.info()->pixels, dst.info()->modulo};
        job.sourceMask = sm.data;
        job.sourceMaskBytesPerRow = sm.bytesPerRow;
        job.sourceAlpha = sa.data;
        job.sourceAlphaBytesPerRow = sa.bytesPerRow;
        job.outputMask = dm.data;
        job.outputMaskBytesPerRow = dm.bytesPerRow;
        job.outputAlpha = da.data;
        job.outputAlphaBytesPerRow = da.bytesPerRow;
        job.bytesPerPixel = dst.bpp();
        job.format = dst.info()->format;
        DistortImage(&job);
    }
    if (job.error) {
        discard();
        return job.error;
    }
    *req.outBitmap = ob;
    // Ownership passes to the caller for the planes asked for, and an unwanted one is freed here.
    // The kind that was not made is handed out as null, which tells the caller which of the two to
    // use.
    if (req.outMask)
        *req.outMask = om;
    else
        FreeMask(om);
    if (req.outAlpha)
        *req.outAlpha = oa;
    else
        FreeAlphaChannel(oa);
    if (req.outWidth) *req.outWidth = job.outWidth;
    if (req.outHeight) *req.outHeight = job.outHeight;
    return ERR_NONE;
}

// Copies the request into a job and runs the quantizer. Indices and palette are written straight
// into the caller's buffers, and count is a pointer that brings in the wanted number of colours
// and can come back lower.
ErrorCode QuantizeColors(const QuantizeRequest& req) {
    QuantizeJob job;
    job.pixels = req.pixels;
    job.format = req.format;
    job.bytesPerPixel = req.bytesPerPixel;
    job.width = req.width;
    job.height = req.height;
    job.modulo = req.modulo;
    job.indices = req.indices;
    job.palette = req.palette;
    job.count = req.count;
    job.transparentColor = req.transparentColor;
    job.spareEntry = req.spareEntry;
    job.dither = req.dither;
    QuantizePixels(&job);
    // Copied out before the result is checked, so it is written on failure too.
    if (req.transparentIndex) *req.transparentIndex = job.transparentIndex;
    return job.ok ? ERR_NONE : ERR_MEM;
}

// Without dithering this is a grey conversion in mode 1. With it, the picture is reduced to two
// colours, each index is translated to black or white, and the result is written over the pixels.
ErrorCode MonochromeImage(BitmapHandle* bitmap, int32_t width, int32_t height, bool dither) {
    if (!dither) return GrayscaleImage(bitmap, width, height, 1, nullptr);
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    if (l.bpp() != 2 && l.bpp() != 4) return ERR_NONE;
    std::vector<uint8_t> indices;
    try {
        indices.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint32_t palette[256] = {};
    // Asks for two colours; the code below also copes with fewer, as a picture of a single colour
    // may yield.
    int32_t count = 2;
    const ErrorCode err = QuantizeColors({.pixels = i->pixels, .format = i->format, .bytesPerPixel = l.bpp(),
                                          .width = w, .height = h, .modulo = i->modulo, .indices = indices.data(),
                                          .palette = palette, .count = &count, .transparentColor = -1, .dither = true});
    if (err) return err;
    // White goes where the brighter of the two colours was chosen: the
    // palette's order says nothing about brightness (a picture of two colours
    // keeps them in the order they first appear).
    auto brightness = [](uint32_t c) {
        return ((c >> 8) & 0xFF) * 0.587 + ((c >> 16) & 0xFF) * 0.299 + (c & 0xFF) * 0.114;
    };
    // Maps palette index to 1 for white or 0 for black. Of two equally bright colours, entry 1
    // turns white. A lone colour is white from brightness 128 up: pure green at about 150 is, pure
    // red at about 76 is not.
    uint8_t white[256] = {};
    if (count >= 2)
        white[brightness(palette[0]) > brightness(palette[1]) ? 0 : 1] = 1;
    else if (count == 1)
        white[0] = brightness(palette[0]) >= 128 ? 1 : 0;
    // Rewrites the indices in place, because the kernels paint white wherever the byte is non-zero
    // and ignore the palette.
    for (uint8_t& v : indices) v = white[v];
    if (l.bpp() == 4)
        MonochromePixels32(i->pixels, w, h, i->format, i->modulo, indices.data());
    else
        MonochromePixels16(i->pixels, w, h, i->format, i->modulo, indices.data());
    return ERR_NONE;
}

// Reduces the picture to a palette of at most the given number of colours and writes those colours
// back in the bitmap's own format. Unlike the kernel-based effects, it handles 3-byte pixels too.
ErrorCode QuantizeImage(BitmapHandle* bitmap, int32_t width, int32_t height, int32_t colours, bool dither) {
    ImageLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    LockInfo* i = l.info();
    const int32_t w = l.Width(width), h = l.Height(height);
    const uint32_t bpp = l.bpp();
    if (bpp < 2 || bpp > 4) return ERR_NONE;
    std::vector<uint8_t> indices;
    try {
        indices.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint32_t palette[256] = {};
    // An index is one byte and the palette has 256 entries, which bounds the count: 0 becomes 1
    // and 1000 becomes 256.
    int32_t count = std::clamp(colours, 1, 256);
    const ErrorCode err = QuantizeColors({.pixels = i->pixels, .format = i->format, .bytesPerPixel = bpp, .width = w,
                                          .height = h, .modulo = i->modulo, .indices = indices.data(),
                                          .palette = palette, .count = &count, .transparentColor = -1,
                                          .dither = dither});
    if (err) return err;
    uint32_t pixel[256];
    // Converts the palette to native pixel values once, so the loop below needs just a table
    // lookup per pixel.
    for (int k = 0; k < 256; k++) pixel[k] = ARGBToPixel(palette[k], i->format, false);
    for (int32_t y = 0; y < h; y++) {
        // The modulo counts pixels, hence the factor bpp, whereas index rows are w bytes with no
        // gaps. Widening to size_t first keeps large offsets from overflowing.
        uint8_t* row = i->pixels + static_cast<size_t>(y) * i->modulo * bpp;
        const uint8_t* idx = indices.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; x++) {
            const uint32_t v = pixel[idx[x]];
            uint8_t* p = row + static_cast<size_t>(x) * bpp;
            if (bpp == 4) {
                std::memcpy(p, &v, 4);
            } else if (bpp == 2) {
                const uint16_t v16 = static_cast<uint16_t>(v);
                std::memcpy(p, &v16, 2);
            } else {
                // Three-byte pixels are stored highest byte first: 0x112233 becomes 11, 22, 33.
                // Writing single bytes avoids touching the next pixel, which a 4-byte store would
                // do.
                p[0] = static_cast<uint8_t>(v >> 16);
                p[1] = static_cast<uint8_t>(v >> 8);
                p[2] = static_cast<uint8_t>(v);
            }
        }
    }
    return ERR_NONE;
}

}  // namespace tb::gfx
