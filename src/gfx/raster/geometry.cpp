// Image geometry on whole images (see geometry.h).
#include "gfx/raster/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "gfx/adapter.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/effects.h"
#include "gfx/raster/raster_pixel.h"
#include "gfx/raster/scale.h"
#include "gfx/pixel.h"
#include "gfx/pixel_format.h"
#include "common/error_codes.h"

namespace tb::gfx {

namespace {

// A bitmap lock whose info carries the handle's size for planes too (a plane
// lock gives data and bytes per row only).
struct Lock : BitmapLock {
    explicit Lock(BitmapHandle* h, uint32_t flags = 0) : BitmapLock(h, flags) {
        // Testing ok() first means h is read only after its lock has succeeded; the size is then
        // taken straight from the handle.
        if (ok() && info().raw) {
            info().width = h->width;
            info().height = h->height;
        }
    }
};

// Frees the planes made so far unless released.
struct NewPlanes {
    // Null means that the plane was not made or has been handed over. Functions declare their
    // NewPlanes before the locks on its planes, so on an early return the locks are destroyed
    // first and the planes freed afterwards.
    BitmapHandle* bitmap = nullptr;
    BitmapHandle* mask = nullptr;
    BitmapHandle* alpha = nullptr;
    ~NewPlanes() {
        if (bitmap) FreeColorBitmap(bitmap);
        if (mask) FreeMask(mask);
        if (alpha) FreeAlphaChannel(alpha);
    }
    // Gives each plane to the caller, or frees it when the caller passed no place for it. A plane
    // that was not made writes null to its output, so callers can test the results. Clearing the
    // three fields at the end stops the destructor from freeing what the caller now owns.
    void Store(BitmapHandle** b, BitmapHandle** m, BitmapHandle** a) {
        if (b) *b = bitmap; else if (bitmap) FreeColorBitmap(bitmap);
        if (m) *m = mask; else if (mask) FreeMask(mask);
        if (a) *a = alpha; else if (alpha) FreeAlphaChannel(alpha);
        bitmap = mask = alpha = nullptr;
    }
};

// An ordinary bitmap passes at once; a video bitmap passes only when its emulated-video attribute
// is non-zero. The operations below use the answer to choose between locking the pixels directly
// and reading them back through the adapter.
bool SoftwareCanDraw(const BitmapHandle* h) { return !h->video || QueryBitmapAttr(h, kAttrEmulatedVideo) != 0; }

// The sums are made in 64 bits because x + w can exceed the 32-bit range: x = 2147483647 with w =
// 1 has to fail here, not wrap to a negative number and pass. Empty rectangles are accepted, even
// at the far edge, such as x = 10, w = 0 in a width of 10.
bool RectInside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && int64_t(x) + w <= width && int64_t(y) + h <= height;
}

// The adapter's answer to a video request that failed: an adapter without
// video-bitmap feature 4 means the operation fails, otherwise software goes on.
bool AdapterRefuses() { return GetDisplayAdapter() && !(QueryAdapterFeatures(4) & 4); }

// Reorders the bytes of a 4-byte pixel so that alpha is on top, followed by red, green and blue.
// For p = 0x11223344, format 11 gives 0x44332211, format 12 gives 0x44112233, and format 13 keeps
// the top byte and swaps red with blue, giving 0x11443322. Other formats return p unchanged, so
// callers check the range 10 to 13 first.
uint32_t ToARGB(uint32_t format, uint32_t p) {
    switch (format) {
    case 11: return __builtin_bswap32(p);
    case 12: return p >> 8 | p << 24;
    case 13: {
        const uint32_t v = __builtin_bswap32(p);
        return v >> 8 | v << 24;
    }
    default: return p;
    }
}

// A video bitmap's pixels lent by the display adapter, handed back when
// done with.
struct AdapterPixels {
    const void* data;
    AdapterPixels(const BitmapHandle* video, uint32_t* hasAlpha, uint32_t* format)
        : data(AdapterReadVideoPixels(video->store, hasAlpha, format)) {}
    // The pixels belong to the adapter, so they go back through its own call and not through
    // delete. Copying is disabled below because two holders would hand the same block back twice.
    ~AdapterPixels() { FreeAdapterVideoPixels(data); }
    AdapterPixels(const AdapterPixels&) = delete;
    AdapterPixels& operator=(const AdapterPixels&) = delete;
};

// Writes one pixel value of bpp bytes (3-byte pixels most significant byte
// first).
void StorePixel(uint8_t* at, uint32_t bpp, uint32_t value) {
    // memcpy is used because the address need not be aligned for a wider type. The 2-byte and
    // 4-byte cases keep the machine's byte order, while the 3-byte case fixes it: 0x00112233 is
    // stored as 11, 22, 33. Any other size writes nothing.
    if (bpp == 4) {
        std::memcpy(at, &value, 4);
    } else if (bpp == 2) {
        const uint16_t v = uint16_t(value);
        std::memcpy(at, &v, 2);
    } else if (bpp == 3) {
        at[0] = uint8_t(value >> 16);
        at[1] = uint8_t(value >> 8);
        at[2] = uint8_t(value);
    }
}

// Runs an operation on the source rectangle of a video bitmap that software
// cannot draw, read back first into software planes: its colour, and as
// the alpha source the alpha the adapter gives (none without keepAlpha).
template <typename Request>
ErrorCode OnReadBack(const Request& req, ErrorCode (*operation)(const Request&), bool keepAlpha) {
    // Owns the temporary planes until the operation has returned, and then frees them on every
    // path. The results reach the caller through the output pointers that fromCopy shares with
    // req.
    NewPlanes source;
    source.bitmap = AllocColorBitmap(req.width, req.height, 0, nullptr);
    if (!source.bitmap) return ERR_BITMAP;
    if (ErrorCode err = ReadVideoBitmapPixels({.video = req.bitmap, .x = req.x, .y = req.y,
                                               .destination = source.bitmap, .width = req.width,
                                               .height = req.height, .alphaOut = &source.alpha}))
        return err;
    // The copy holds just the requested rectangle, so the origin moves to 0,0 while width and
    // height stay. The caller's mask and alpha are dropped, since their coordinates belong to the
    // full bitmap. The copy was allocated without the video flag, so the second call to the
    // operation takes its software path and does not come back here.
    Request fromCopy = req;
    fromCopy.bitmap = source.bitmap;
    fromCopy.mask = nullptr;
    fromCopy.alpha = keepAlpha ? source.alpha : nullptr;
    fromCopy.x = fromCopy.y = 0;
    return operation(fromCopy);
}

}  // namespace

ErrorCode ReadVideoBitmapPixels(const VideoReadBackRequest& req) {
    // Cleared before the first check, so that the caller finds null after any failure and also
    // when the adapter reports no alpha.
    if (req.alphaOut) *req.alphaOut = nullptr;
    if (!req.video || !req.destination) return ERR_READVIDEOPIXELS;
    if (!RectInside(req.x, req.y, req.width, req.height, req.video->width, req.video->height)) return ERR_ARGS;
    Lock dst(req.destination);
    if (!dst.ok()) return ERR_LOCKBMAP;
    const LockInfo& di = dst.info();
    // Pixels are written from the destination's top left corner, so it has to be at least as large
    // as the rectangle; a larger one keeps its remaining pixels.
    if (di.width < req.width || di.height < req.height) return ERR_ARGS;
    uint32_t hasAlpha = 0, format = 0;
    const AdapterPixels pixels(req.video, &hasAlpha, &format);
    if (!pixels.data) return ERR_READVIDEOPIXELS;
    const uint32_t bpp = PixelFormatBytes(format);
    if (bpp != 2 && bpp != 4) return ERR_WRONGUSAGE;
    // The alpha byte: the top one of ARGB32 and ABGR32, the bottom one of
    // BGRA32 and RGBA32.
    const bool alphaOnTop = format == ARGB32 || format == ABGR32;
    // Alpha can be taken out only where its byte position is known, so a 2-byte format that claims
    // to have alpha is refused along with any unlisted 4-byte one.
    if (hasAlpha && !alphaOnTop && format != BGRA32 && format != RGBA32) return ERR_WRONGUSAGE;
    NewPlanes made;
    if (hasAlpha && req.alphaOut) {
        made.alpha = AllocAlphaChannel(req.width, req.height, true, nullptr, 0);
        if (!made.alpha) return ERR_ALLOCALPHA;
    }
    // Declared after made, so that an error return unlocks the plane before it is freed. Without
    // an alpha plane the handle is null, and the lock's state is then ignored.
    Lock alphaLock(made.alpha);
    if (made.alpha && !alphaLock.ok()) return ERR_LOCKBMAP;
    const auto* base = static_cast<const uint8_t*>(pixels.data);
    const uint32_t dbpp = di.bytesPerPixel;
    for (int32_t j = 0; j < req.height; ++j) {
        // The adapter's rows have no padding, so the video bitmap's width serves as the row
        // length. With a width of 100, x = 5, y = 2 and 4 bytes per pixel, the first row starts at
        // byte (2 * 100 + 5) * 4 = 820.
        const uint8_t* row = base + ((int64_t(req.y) + j) * req.video->width + req.x) * bpp;
        // For colour bitmaps modulo counts pixels and has to be multiplied by the pixel size; for
        // the alpha plane on the next line it counts bytes already.
        uint8_t* out = di.pixels + int64_t(j) * di.modulo * dbpp;
        uint8_t* alphaRow = made.alpha ? alphaLock.info().pixels + int64_t(j) * alphaLock.info().modulo : nullptr;
        for (int32_t i = 0; i < req.width; ++i) {
            uint32_t p = 0;
            if (bpp == 4) {
                std::memcpy(&p, row + int64_t(i) * 4, 4);
            } else {
                uint16_t v;
                std::memcpy(&v, row + int64_t(i) * 2, 2);
                p = v;
            }
            // The colour goes through ARGB, so the adapter's format and the destination's may
            // differ, including in pixel size. Alpha is taken separately from the raw pixel p,
            // before any conversion.
            StorePixel(out + int64_t(i) * dbpp, dbpp, ARGBToPixel(PixelToARGB(p, format, false), di.format, false));
            if (alphaRow) alphaRow[i] = uint8_t(alphaOnTop ? p >> 24 : p);
        }
    }
    if (made.alpha) {
        // Unlocks before handing the plane over, so the caller receives it ready for use. Setting
        // made.alpha to null afterwards keeps the destructor from freeing it.
        alphaLock.Unlock();
        *req.alphaOut = made.alpha;
        made.alpha = nullptr;
    }
    return ERR_NONE;
}

void AffineOutputSize(const double m[4], int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight,
                      double* outMinX, double* outMinY) {
    // The bounding box of the result comes from moving the four corners of the picture through the
    // matrix. For a quarter turn, m = {0, 1, -1, 0}, a 4 x 2 picture gives X from -2 to 0 and Y
    // from 0 to 4, so the output is 2 x 4 with a minimum of -2, 0.
    const double cx[4] = {0, double(width), double(width), 0};
    const double cy[4] = {0, 0, double(height), double(height)};
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (int k = 0; k < 4; ++k) {
        const double x = std::trunc(cx[k] + 0.5), y = std::trunc(cy[k] + 0.5);
        const double X = m[0] * x + m[2] * y, Y = m[1] * x + m[3] * y;
        minX = std::min(minX, X);
        maxX = std::max(maxX, X);
        minY = std::min(minY, Y);
        maxY = std::max(maxY, Y);
    }
    // Rounds to the nearest whole size with halves going down: 10.5 gives 10 and 10.6 gives 11. An
    // extent of 0.5 or less gives 0, which AffineTransformImage raises to 1.
    if (outWidth) *outWidth = k2::SaturateInt(std::ceil((maxX - minX) - 0.5));
    if (outHeight) *outHeight = k2::SaturateInt(std::ceil((maxY - minY) - 0.5));
    if (outMinX) *outMinX = minX;
    if (outMinY) *outMinY = minY;
}

ErrorCode ReadVideoBitmapRect(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* outExtra,
                              uint32_t** outBuffer) {
    if (!bitmap || !outBuffer) return ERR_READVIDEOPIXELS;
    size_t count;
    // Negative sizes have to be refused before the casts, which would turn them into huge unsigned
    // values; CheckedMul then catches a product too large for size_t.
    if (width < 0 || height < 0 || !CheckedMul(size_t(width), size_t(height), &count)) return ERR_MEM;
    if (!SoftwareCanDraw(bitmap)) {
        if (!RectInside(x, y, width, height, bitmap->width, bitmap->height)) return ERR_READVIDEOPIXELS;
        uint32_t hasAlpha = 0, format = 0;
        const AdapterPixels pixels(bitmap, &hasAlpha, &format);
        if (!pixels.data) return ERR_READVIDEOPIXELS;
        // The caller owns this array and releases it with delete[], as CopyImageRect does. At
        // least one element is allocated, so an empty rectangle still yields a usable pointer.
        uint32_t* buf = new (std::nothrow) uint32_t[std::max<size_t>(count, 1)]();  // other formats: zeros
        if (!buf) return ERR_MEM;
        // The adapter's rows are as long as the bitmap is wide.
        if (PixelFormatBytes(format) == 4 && format >= 10 && format <= 13) {
            const auto* base = static_cast<const uint8_t*>(pixels.data);
            for (int32_t j = 0; j < height; ++j) {
                const uint8_t* row = base + ((int64_t(y) + j) * bitmap->width + x) * 4;
                uint32_t* out = buf + int64_t(j) * width;
                for (int32_t i = 0; i < width; ++i) {
                    uint32_t p;
                    std::memcpy(&p, row + int64_t(i) * 4, 4);
                    out[i] = ToARGB(format, p);
                }
            }
        }
        // Here the extra value is the adapter's alpha flag, while the software path below reports
        // the bitmap's own extra field. CopyImageRect tests either one for non-zero.
        if (outExtra) *outExtra = hasAlpha;
        *outBuffer = buf;
        return ERR_NONE;
    }
    Lock lock(bitmap, kLockRead);
    if (!lock.ok()) return ERR_READVIDEOPIXELS;
    const LockInfo& li = lock.info();
    if (!RectInside(x, y, width, height, li.width, li.height)) return ERR_READVIDEOPIXELS;
    uint32_t* buf = new (std::nothrow) uint32_t[std::max<size_t>(count, 1)]();  // other formats: zeros
    if (!buf) return ERR_MEM;
    if (li.bytesPerPixel == 4 && li.format >= 10 && li.format <= 13) {
        for (int32_t j = 0; j < height; ++j) {
            // The pointer is typed as uint32_t, so modulo and x are added as pixel counts without
            // multiplying by 4.
            const uint32_t* row = reinterpret_cast<const uint32_t*>(li.pixels) + (int64_t(y) + j) * li.modulo + x;
            uint32_t* out = buf + int64_t(j) * width;
            for (int32_t i = 0; i < width; ++i) out[i] = ToARGB(li.format, row[i]);
        }
    }
    if (outExtra) *outExtra = uint32_t(bitmap->extra);
    *outBuffer = buf;
    return ERR_NONE;
}

// Tries a video copy first when one is asked for and the adapter has video bitmaps. If that
// allocation fails and the adapter does not refuse, it goes on to copy in software. There each
// source plane is optional: a null one is skipped and its output set to null.
ErrorCode CopyImageRect(const CopyImageRectRequest& req) {
    if (req.bitmap && req.videoFlag && AdapterHasCaps(kAdapterVideoBitmaps)) {
        VideoBitmapSource vs;
        uint32_t* readBack = nullptr;
        uint32_t extra = 0;
        // When the source and target displays differ, the pixels go through a memory buffer marked
        // as preRead. Otherwise the new bitmap is made from the source handle together with its
        // mask and alpha.
        if (req.bitmap->video && req.targetDisplay && req.sourceDisplay != req.targetDisplay) {
            const ErrorCode err =
                ReadVideoBitmapRect(req.bitmap, req.x, req.y, req.width, req.height, &extra, &readBack);
            if (err) return err;
            vs.source = readBack;
            vs.preRead = 1;
        } else {
            vs.source = req.bitmap;
            vs.mask = req.mask;
            vs.alpha = req.alpha;
        }
        vs.width = req.width;
        vs.height = req.height;
        vs.display = req.targetDisplay;
        BitmapHandle* v = AllocColorBitmap(req.width, req.height, extra ? kAllocVideo | 1 : kAllocVideo, &vs);
        // vs.source may point into this buffer, so it has to live until AllocColorBitmap has
        // returned. It is released before the result is tested, which covers success and failure
        // alike; delete[] on null does nothing.
        delete[] readBack;
        if (v) {
            if (req.outBitmap) *req.outBitmap = v; else FreeColorBitmap(v);
            if (req.outMask) *req.outMask = nullptr;
            if (req.outAlpha) *req.outAlpha = nullptr;
            return ERR_NONE;
        }
        if (AdapterRefuses()) return ERR_BITMAP;
    }

    NewPlanes made;
    if (req.bitmap) {
        made.bitmap = AllocColorBitmap(req.width, req.height, 0, nullptr);
        if (!made.bitmap) return ERR_BITMAP;
        if (!SoftwareCanDraw(req.bitmap)) {
            // The adapter's pixels stand for all three planes: the alpha it
            // gives is the copy's alpha, the source's own planes are not
            // copied.
            if (ErrorCode err = ReadVideoBitmapPixels({.video = req.bitmap, .x = req.x, .y = req.y,
                                                       .destination = made.bitmap, .width = req.width,
                                                       .height = req.height, .alphaOut = &made.alpha}))
                return err;
            made.Store(req.outBitmap, req.outMask, req.outAlpha);
            return ERR_NONE;
        }
    }
    if (req.mask) {
        made.mask = AllocMask(made.bitmap, req.width, req.height, true, nullptr, 0);
        if (!made.mask) return ERR_ALLOCMASK;
        BlitMaskToMask(req.mask, req.x, req.y, made.mask, 0, 0, req.width, req.height, MASKVANILLACOPY, nullptr, 0);
    }
    if (req.alpha) {
        made.alpha = AllocAlphaChannel(req.width, req.height, true, nullptr, 0);
        if (!made.alpha) return ERR_ALLOCALPHA;
        BlitAlphaPlane(req.alpha, req.x, req.y, made.alpha, 0, 0, req.width, req.height, 0, 0);
    }
    if (req.bitmap) BlitBitmap(req.bitmap, req.x, req.y, made.bitmap, 0, 0, req.width, req.height);
    made.Store(req.outBitmap, req.outMask, req.outAlpha);
    return ERR_NONE;
}

// Scales either into new planes or into the caller's destination. With a destination, just the
// colour is scaled: no mask or alpha is made, the video path is skipped, and the output pointers
// are left alone.
ErrorCode ScaleImage(const ScaleImageRequest& req) {
    if (!req.bitmap) return ERR_BITMAP;
    if (req.bitmap->video && (QueryAdapterFeatures(4) & 4) && AdapterHasCaps(kAdapterVideoBitmaps) &&
        !req.destination) {
        VideoBitmapSource vs;
        vs.source = req.bitmap;
        vs.width = req.width;
        vs.height = req.height;
        vs.smooth = req.smooth;
        vs.scale = 1;
        vs.display = req.display;
        if (BitmapHandle* v = AllocColorBitmap(req.newWidth, req.newHeight, kAllocVideo, &vs)) {
            if (req.outBitmap) *req.outBitmap = v; else FreeColorBitmap(v);
            if (req.outMask) *req.outMask = nullptr;
            if (req.outAlpha) *req.outAlpha = nullptr;
            return ERR_NONE;
        }
        if (AdapterRefuses()) return ERR_BITMAP;
    }
    // An empty target counts as success with nothing to do, and the output pointers are not
    // written. An empty source with a real target is an error instead, since there would be no
    // pixels to sample.
    if (req.newWidth < 1 || req.newHeight < 1) return ERR_NONE;
    if (req.width < 1 || req.height < 1) return ERR_ARGS;
    // The read-back alpha is wanted only when new planes are to be made; scaling into a given
    // destination has nowhere to put it.
    if (!SoftwareCanDraw(req.bitmap)) return OnReadBack(req, &ScaleImage, !req.destination);

    NewPlanes made;
    BitmapHandle* target = req.destination;
    if (!req.destination) {
        made.bitmap = AllocColorBitmap(req.newWidth, req.newHeight, 0, nullptr);
        if (!made.bitmap) return ERR_BITMAP;
        if (req.mask && !(made.mask = AllocMask(made.bitmap, req.newWidth, req.newHeight, true, nullptr, 0)))
            return ERR_ALLOCMASK;
        if (req.alpha && !(made.alpha = AllocAlphaChannel(req.newWidth, req.newHeight, true, nullptr, 0)))
            return ERR_ALLOCALPHA;
        target = made.bitmap;
    }
    Lock src(req.bitmap, kLockRead), dst(target);
    if (!src.ok() || !dst.ok()) return ERR_LOCKBMAP;
    // A rectangle outside the source or a destination smaller than the
    // new size would make the kernel read or write past the pixels.
    if (!RectInside(req.x, req.y, req.width, req.height, src.info().width, src.info().height) ||
        dst.info().width < req.newWidth || dst.info().height < req.newHeight ||
        src.info().bytesPerPixel != dst.info().bytesPerPixel || src.info().format != dst.info().format)
        return ERR_ARGS;
    // The step tables grow with the new size: only once a destination of
    // that size exists, so a size no bitmap can have allocates nothing.
    ScaleTables* tables = ProcessScaleTables();
    // A non-zero result means that the tables could not be made large enough. The block below
    // borrows their arrays, and nothing in this function frees them.
    if (EnsureScaleTables(req.newWidth, req.newHeight, tables)) return ERR_MEM;
    ScaleBlock b;
    const uint32_t bpp = src.info().bytesPerPixel;
    b.srcPixels = src.info().pixels + (int64_t(req.y) * src.info().modulo + req.x) * bpp;
    b.destPixels = dst.info().pixels;
    b.srcX = req.x;
    b.srcY = req.y;
    b.srcWidth = req.width;
    b.srcHeight = req.height;
    b.destWidth = req.newWidth;
    b.destHeight = req.newHeight;
    b.srcModulo = int32_t(src.info().modulo);
    b.destModulo = int32_t(dst.info().modulo);
    b.smooth = req.smooth;
    b.format = src.info().format;
    b.bytesPerPixel = bpp;
    b.xFractions = tables->xFractions;
    b.yFractions = tables->yFractions;
    b.xSteps = tables->xSteps;
    b.ySteps = tables->ySteps;
    // The mask and alpha sources are locked only if a matching target plane was made, so both
    // locks of a pair are needed or neither is.
    Lock sm(made.mask ? req.mask : nullptr, kLockRead), dm(made.mask), sa(made.alpha ? req.alpha : nullptr, kLockRead),
        da(made.alpha);
    if (made.mask) {
        if (!sm.ok() || !dm.ok()) return ERR_LOCKBMAP;
        // A mask's usable width is its row length in bits: 4 bytes per row hold 32 pixels, so x =
        // 30 with a width of 2 fits and a width of 3 is refused.
        if (int64_t(req.y) + req.height > sm.info().height ||
            int64_t(req.x) + req.width > int64_t(sm.info().modulo) * 8)
            return ERR_ARGS;
        // A byte pointer cannot express a bit offset, so it stays at the start of the row and the
        // column is passed in srcX. The alpha plane has one byte per pixel, so its pointer below
        // includes req.x.
        b.srcMask = sm.info().pixels + int64_t(req.y) * sm.info().modulo;
        b.destMask = dm.info().pixels;
        b.srcMaskBytesPerRow = int32_t(sm.info().modulo);
        b.destMaskBytesPerRow = int32_t(dm.info().modulo);
    }
    if (made.alpha) {
        if (!sa.ok() || !da.ok()) return ERR_LOCKBMAP;
        if (!RectInside(req.x, req.y, req.width, req.height, sa.info().width, sa.info().height)) return ERR_ARGS;
        b.srcAlpha = sa.info().pixels + int64_t(req.y) * sa.info().modulo + req.x;
        b.destAlpha = da.info().pixels;
        b.srcAlphaBytesPerRow = int32_t(sa.info().modulo);
        b.destAlphaBytesPerRow = int32_t(da.info().modulo);
    }
    ScaleBitmap(&b);
    if (!req.destination) made.Store(req.outBitmap, req.outMask, req.outAlpha);
    return ERR_NONE;
}

ErrorCode AffineTransformImage(const AffineTransformRequest& req) {
    if (!req.bitmap) return ERR_BITMAP;
    // A singular matrix squashes the picture to a line: it has no inverse to
    // sample through, so it is refused before anything is made.
    if (!AffineMatrixInvertible(req.matrix)) return ERR_ARGS;
    int32_t ow, oh;
    double minX, minY;
    AffineOutputSize(req.matrix, req.width, req.height, &ow, &oh, &minX, &minY);
    // A very thin or strongly reduced picture can round to a size of 0, and the result still needs
    // at least one pixel to be allocated.
    ow = std::max(ow, 1);
    oh = std::max(oh, 1);
    if (req.bitmap->video && (QueryAdapterFeatures(16) & 16) && AdapterHasCaps(kAdapterVideoBitmaps)) {
        VideoBitmapSource vs;
        vs.source = req.bitmap;
        vs.width = req.width;
        vs.height = req.height;
        vs.smooth = req.smooth;
        vs.matrix = req.matrix;
        vs.transform = 1;
        vs.display = req.display;
        if (BitmapHandle* v = AllocColorBitmap(ow, oh, kAllocVideo, &vs)) {
            if (req.outBitmap) *req.outBitmap = v; else FreeColorBitmap(v);
            if (req.outMask) *req.outMask = nullptr;
            if (req.outAlpha) *req.outAlpha = nullptr;
            if (req.outWidth) *req.outWidth = ow;
            if (req.outHeight) *req.outHeight = oh;
            return ERR_NONE;
        }
        if (AdapterRefuses()) return ERR_BITMAP;
    }
    // Any alpha that the adapter gives becomes the source alpha. If it gives none, the repeated
    // call sees a null alpha and makes a mask instead.
    if (!SoftwareCanDraw(req.bitmap)) return OnReadBack(req, &AffineTransformImage, true);
    NewPlanes made;
    made.bitmap = AllocColorBitmap(ow, oh, 0, nullptr);
    if (!made.bitmap) return ERR_BITMAP;
    // Without an alpha channel the result always gets a mask, so that the
    // corners that the picture does not cover are transparent.
    if (req.alpha) {
        if (!(made.alpha = AllocAlphaChannel(ow, oh, true, nullptr, 0))) return ERR_ALLOCALPHA;
    } else if (!(made.mask = AllocMask(made.bitmap, ow, oh, true, nullptr, 0))) {
        return ERR_ALLOCMASK;
    }
    Lock src(req.bitmap, kLockRead), dst(made.bitmap);
    if (!src.ok() || !dst.ok()) return ERR_LOCKBMAP;
    if (!RectInside(req.x, req.y, req.width, req.height, src.info().width, src.info().height) ||
        src.info().format != dst.info().format)
        return ERR_ARGS;
    // The last two entries shift the bounding box so that its top left corner lands on 0,0. In the
    // quarter turn of a 4 x 2 picture minX is -2, so X moves from -2..0 to 0..2. The block keeps a
    // pointer to this local array, which therefore has to outlive AffineResample.
    const double m[6] = {req.matrix[0], req.matrix[1], req.matrix[2], req.matrix[3], -minX, -minY};
    AffineBlock b;
    const uint32_t bpp = src.info().bytesPerPixel;
    b.srcPixels = src.info().pixels + (int64_t(req.y) * src.info().modulo + req.x) * bpp;
    b.destPixels = dst.info().pixels;
    b.srcX = req.x;
    b.srcY = req.y;
    b.srcWidth = req.width;
    b.srcHeight = req.height;
    b.srcModulo = int32_t(src.info().modulo);
    b.destWidth = ow;
    b.destHeight = oh;
    b.destModulo = int32_t(dst.info().modulo);
    b.matrix = m;
    b.smooth = req.smooth;
    b.format = src.info().format;
    b.bytesPerPixel = bpp;
    // One pair of planes is in use: with alpha the request's mask is ignored, and without it the
    // target mask is made even if the source has none. That is why sm may fail to lock when
    // req.mask is null but dm may not.
    Lock sm(req.alpha ? nullptr : req.mask, kLockRead), dm(made.mask), sa(req.alpha, kLockRead), da(made.alpha);
    if (made.mask) {
        if (!dm.ok() || (req.mask && !sm.ok())) return ERR_LOCKBMAP;
        b.destMask = dm.info().pixels;
        b.destMaskBytesPerRow = int32_t(dm.info().modulo);
        if (req.mask) {
            if (int64_t(req.y) + req.height > sm.info().height ||
                int64_t(req.x) + req.width > int64_t(sm.info().modulo) * 8)
                return ERR_ARGS;
            b.srcMask = sm.info().pixels + int64_t(req.y) * sm.info().modulo;
            b.srcMaskBytesPerRow = int32_t(sm.info().modulo);
        }
    } else {
        if (!sa.ok() || !da.ok()) return ERR_LOCKBMAP;
        if (!RectInside(req.x, req.y, req.width, req.height, sa.info().width, sa.info().height)) return ERR_ARGS;
        b.srcAlpha = sa.info().pixels + int64_t(req.y) * sa.info().modulo + req.x;
        b.srcAlphaBytesPerRow = int32_t(sa.info().modulo);
        b.destAlpha = da.info().pixels;
        b.destAlphaBytesPerRow = int32_t(da.info().modulo);
    }
    AffineResample(&b);
    made.Store(req.outBitmap, req.outMask, req.outAlpha);
    if (req.outWidth) *req.outWidth = ow;
    if (req.outHeight) *req.outHeight = oh;
    return ERR_NONE;
}

// Flips the pixels in place, together with the mask and alpha if given, in one kernel call so that
// the planes stay aligned with each other.
ErrorCode FlipImage(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha, int32_t width, int32_t height,
                    uint32_t direction) {
    if (!bitmap) return ERR_BITMAP;
    Lock px(bitmap), m(mask), a(alpha);
    if (!px.ok() || (mask && !m.ok()) || (alpha && !a.ok())) return ERR_LOCKBMAP;
    FlipRecord r;
    r.pixels = px.info().pixels;
    // The planes may differ in size, so the flipped area is cut to what they all hold. A request
    // 100 wide with a mask of 12 bytes per row is reduced to 96 pixels.
    r.width = std::min(width, px.info().width);
    r.height = std::min(height, px.info().height);
    r.modulo = int32_t(px.info().modulo);
    r.bytesPerPixel = px.info().bytesPerPixel;
    r.direction = direction;
    if (m.ok()) {
        r.maskData = m.info().pixels;
        r.maskBytesPerRow = int32_t(m.info().modulo);
        // The bit count is worked out in 64 bits and capped before the cast, since modulo * 8 may
        // not fit in 32 bits.
        r.width = std::min<int32_t>(r.width, int32_t(std::min<int64_t>(int64_t(m.info().modulo) * 8, INT32_MAX)));
        r.height = std::min(r.height, m.info().height);
    }
    if (a.ok()) {
        r.alphaData = a.info().pixels;
        r.alphaBytesPerRow = int32_t(a.info().modulo);
        r.width = std::min(r.width, a.info().width);
        r.height = std::min(r.height, a.info().height);
    }
    FlipPixels(&r);
    return ERR_NONE;
}

BitmapHandle* MakeTransparencyMask(BitmapHandle* bitmap, int32_t width, int32_t height, uint32_t keyColour) {
    if (!bitmap) return nullptr;
    Lock px(bitmap, kLockRead);
    if (!px.ok()) return nullptr;
    // The mask takes the clipped size, so it can be smaller than the caller asked for. The caller
    // owns the returned mask; null means that no mask could be made.
    width = std::min(width, px.info().width);
    height = std::min(height, px.info().height);
    BitmapHandle* mask = AllocMask(bitmap, width, height, true, nullptr, 0);
    if (!mask) return nullptr;
    Lock m(mask);
    if (!m.ok()) {
        FreeMask(mask);
        return nullptr;
    }
    const uint32_t f = px.info().format;
    // The key is converted to the bitmap's own format once, so pixels can be compared as stored
    // without converting each of them.
    const uint32_t key = ARGBToPixel(keyColour, f, false);
    if (px.info().bytesPerPixel == 4) {
        // The compare bits leave out the alpha byte, so that a pixel's transparency does not
        // affect the match. Alpha is the lowest byte in formats 11 and 12 and the highest in the
        // others.
        const uint32_t compare = (f == 11 || f == 12) ? 0xFFFFFF00u : 0x00FFFFFFu;
        KeyColourMask32(reinterpret_cast<const uint32_t*>(px.info().pixels), m.info().pixels, width, height, m.info().modulo, key,
                        px.info().modulo, compare);
    } else if (px.info().bytesPerPixel == 2) {
        KeyColourMask16(reinterpret_cast<const uint16_t*>(px.info().pixels), m.info().pixels, width, height, m.info().modulo, key,
                        px.info().modulo);
    }
    return mask;
}

ErrorCode MixBitmaps(const MixBitmapsRequest& req) {
    if (!req.destination || !req.source) return ERR_BITMAP;
    // With a source alpha plane the level is worked into a temporary copy of that plane, and the
    // blit then blends through the copy. The caller's alpha plane is not changed, and the mask is
    // not used on this path.
    if (req.sourceAlpha) {
        BitmapHandle* scaled = AllocAlphaChannel(req.alphaWidth, req.alphaHeight, false, nullptr, 0);
        if (!scaled) return ERR_ALLOCALPHA;
        // Clamping comes before the cast to unsigned, where a level of -1 would otherwise become
        // 4294967295.
        MultiplyAlphaPlane(req.sourceAlpha, scaled, req.alphaHeight, uint32_t(std::clamp(req.level, 0, 255)));
        BlitBitmapAlpha(req.source, req.sx, req.sy, req.destination, req.dx, req.dy, req.width, req.height, scaled);
        FreeAlphaChannel(scaled);
        return ERR_NONE;
    }
    Lock d(req.destination), s(req.source, kLockRead), m(req.sourceMask, kLockRead);
    if (!d.ok() || !s.ok() || (req.sourceMask && !m.ok())) return ERR_LOCKBMAP;
    // Keep the rectangle inside both bitmaps (and the mask).
    int32_t dx = req.dx, dy = req.dy, sx = req.sx, sy = req.sy, width = req.width, height = req.height;
    // Cutting one side moves the other by the same amount, so the pixels stay paired: dx = -3, sx
    // = 0, width = 10 becomes dx = 0, sx = 3, width = 7. The source is cut after the destination;
    // that step can only move dx to the right, so dx stays at zero or above.
    if (dx < 0) sx -= dx, width += dx, dx = 0;
    if (dy < 0) sy -= dy, height += dy, dy = 0;
    if (sx < 0) dx -= sx, width += sx, sx = 0;
    if (sy < 0) dy -= sy, height += sy, sy = 0;
    // What remains to the right of or below the start may be negative when the rectangle lies
    // wholly outside; the test for an empty size below then returns without drawing.
    width = std::min({width, d.info().width - dx, s.info().width - sx});
    height = std::min({height, d.info().height - dy, s.info().height - sy});
    if (m.ok()) {
        width = int32_t(std::min<int64_t>(width, int64_t(m.info().modulo) * 8 - sx));
        height = std::min(height, m.info().height - sy);
    }
    if (width <= 0 || height <= 0) return ERR_NONE;
    const uint32_t bpp = d.info().bytesPerPixel;
    if (bpp != s.info().bytesPerPixel || (bpp != 2 && bpp != 4)) return ERR_NONE;
    MixRecord r;
    r.src = s.info().pixels + (int64_t(sy) * s.info().modulo + sx) * bpp;
    r.dest = d.info().pixels + (int64_t(dy) * d.info().modulo + dx) * bpp;
    // Points at the start of the mask row, and maskBitOffset carries the column. The colour
    // pointers above already include theirs.
    r.srcMask = m.ok() ? m.info().pixels + int64_t(sy) * m.info().modulo : nullptr;
    r.maskBitOffset = sx;
    const int32_t mbpr = m.ok() ? int32_t(m.info().modulo) : 0;
    if (bpp == 4)
        MixPixels32(&r, width, height, req.level, d.info().format, int32_t(s.info().modulo), int32_t(d.info().modulo),
                    mbpr);
    else
        MixPixels16(&r, width, height, req.level, d.info().format, int32_t(s.info().modulo), int32_t(d.info().modulo),
                    mbpr);
    return ERR_NONE;
}

ErrorCode FillRectBlended(BitmapHandle* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                          uint32_t opacity) {
    Lock px(bitmap);
    if (!px.ok()) return ERR_LOCKBMAP;
    // Clips to the bitmap by edges, not by size, so a negative start shortens the fill: x = -5
    // with width = 20 gives x0 = 0 and x1 = 15. The far edges are added in 64 bits, so a very
    // large width is cut to the bitmap and does not overflow.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + width, px.info().width));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + height, px.info().height));
    // A rectangle that is empty or wholly outside the bitmap counts as success and leaves the
    // pixels unchanged.
    if (x1 <= x0 || y1 <= y0) return ERR_NONE;
    SoftFillRect(px.info().pixels, x0, y0, x1 - x0, y1 - y0, argb, opacity, px.info().modulo, px.info().format);
    return ERR_NONE;
}

}  // namespace tb::gfx
