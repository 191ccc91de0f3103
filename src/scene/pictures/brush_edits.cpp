/*
 * Changes an existing brush node: its size, its colours, its transparency planes and single
 * pixels. Edits that make new geometry (scale, crop, trim, distort) build a complete new set of
 * planes and then swap it in through ReplaceBrushPlanes, so a failure before the swap leaves the
 * old planes in place. The other edits lock a plane and write into it, or add and drop the mask
 * and alpha channel. Mask, alpha channel and transparentColor describe one state together and must
 * be kept in step, and where a brush has both planes the mask mostly takes precedence.
 */
#include "scene/pictures/brush_edits.h"

#include <algorithm>
#include <new>

#include "scene/records/display.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "gfx/distort.h"
#include "gfx/image_effects.h"
#include "gfx/kernels.h"
#include "gfx/pixel.h"
#include "gfx/pixel_format.h"
#include "gfx/raster/effects.h"
#include "gfx/raster/geometry.h"
#include "scene/pictures/bgpic.h"
#include "common/error_arg.h"
#include "common/numbers.h"
#include "common/error_codes.h"

namespace tb::image {

namespace {

using gfx::BitmapHandle;

void FreePlanes(BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

// 32-bit pixels compare without their unused byte.
uint32_t CompareMask(uint32_t format) { return (format == 10 || format == 13) ? 0xFFFFFFu : 0xFFFFFF00u; }

// The bounding box of the set mask bits or non-zero alpha bytes: 0, 1 for
// an empty plane, -1 when it cannot be read.
int VisibleBox(BitmapHandle* plane, bool isMask, int32_t width, int32_t height, int32_t box[4]) {
    // Works on both plane types because their row length is in bytes; only the test of a single
    // pixel differs.
    gfx::BitmapLock lock(plane, gfx::kLockRead);
    if (!lock) return -1;
    const gfx::LockInfo& li = lock.info();
    // The limits start inverted, so the first visible pixel sets them all, and right stays -1 when
    // there is none. With pixels at (2, 3) and (5, 3) the box becomes x 2, y 3, width 4, height 1.
    int32_t left = width, top = height, right = -1, bottom = -1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = li.pixels + size_t(y) * li.modulo;
        for (int32_t x = 0; x < width; ++x) {
            const bool on = isMask ? gfx::MaskBit(row, uint32_t(x)) != 0 : row[x] != 0;
            if (!on) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            // Rows are visited from top to bottom, so the latest hit is the lowest one and needs
            // no comparison.
            bottom = y;
        }
    }
    if (right < 0) return 1;
    box[0] = left;
    box[1] = top;
    box[2] = right - left + 1;
    box[3] = bottom - top + 1;
    return 0;
}

}  // namespace

// The node takes over the new planes, null for those it no longer has. They must not be planes the
// node already holds, since the old ones are freed here. There is no way to fail, so callers do
// everything that can go wrong before this call.
void ReplaceBrushPlanes(BrushNode* node, BitmapHandle* bitmap, BitmapHandle* mask, BitmapHandle* alpha,
                        int32_t width, int32_t height) {
    // Runs while the old planes are still attached to the node, and is told of the bitmap that
    // will replace them.
    ClearBrushHardwareState(node, bitmap);
    FreePlanes(node->bitmap, node->mask, node->alpha);
    node->bitmap = bitmap;
    node->mask = mask;
    node->alpha = alpha;
    node->width = width;
    node->height = height;
    node->rowLength = width;
}

namespace {

// Keeps only the rectangle (inside the brush) of every plane.
ErrorCode KeepBrushRect(BrushNode* node, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The copy is complete before the node is touched; an error returns with the brush as it was.
    BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    if (ErrorCode err = gfx::CopyImageRect({.bitmap = node->bitmap,
                                            .mask = node->mask,
                                            .alpha = node->alpha,
                                            .x = x,
                                            .y = y,
                                            .width = width,
                                            .height = height,
                                            .outBitmap = &bitmap,
                                            .outMask = &mask,
                                            .outAlpha = &alpha}))
        return err;
    ReplaceBrushPlanes(node, bitmap, mask, alpha, width, height);
    return ERR_NONE;
}

}  // namespace

// ------------------------------------------------------------------ geometry

ErrorCode ScaleBrushPlanes(BrushNode* node, int32_t width, int32_t height, int32_t smooth) {
    // This may rewrite both sizes, so the test for an unchanged size has to follow it. An
    // unchanged size returns early and spares a raster brush a needless resampling.
    if (ErrorCode err = gfx::ApplyAspectRatio(node->width, node->height, &width, &height)) return err;
    if (width == node->width && height == node->height) return ERR_NONE;
    BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // A vector brush is drawn anew from its kept image and not from its present pixels, so
    // repeated scaling does not add up losses.
    if (node->kind == 1 && node->image) {
        int32_t nativeWidth = node->width, nativeHeight = node->height;
        // The factors must refer to the image's own size, not the current one. An image 100 wide
        // that was scaled to 200 and now goes to 50 needs 50 / 100 = 0.5. The node's size serves
        // only when the image offers no size function.
        if (GetImageHandleOps().size) GetImageHandleOps().size(node->image, &nativeWidth, &nativeHeight);
        // Guards the divisions in the matrix below, which holds the horizontal factor first and
        // the vertical one last.
        if (nativeWidth <= 0 || nativeHeight <= 0) return ERR_BADDIMENSIONS;
        const double m[4] = {double(width) / nativeWidth, 0.0, 0.0, double(height) / nativeHeight};
        const ImageHandleOps& ops = GetImageHandleOps();
        if (!ops.transform) return ERR_TFIMAGE;
        if (const ErrorCode err = ops.transform(node->image, m, 0.0, 0.0, width, height, &bitmap, &mask, &alpha))
            return err;
        node->transformedVector = 1;
    } else {
        // A raster brush, or a vector one without its image, can only be resampled from its
        // current planes.
        if (ErrorCode err = gfx::ScaleImage({.bitmap = node->bitmap,
                                             .mask = node->mask,
                                             .alpha = node->alpha,
                                             .width = node->width,
                                             .height = node->height,
                                             .newWidth = width,
                                             .newHeight = height,
                                             .smooth = uint32_t(smooth),
                                             .display = node->hardwareDisplay,
                                             .outBitmap = &bitmap,
                                             .outMask = &mask,
                                             .outAlpha = &alpha}))
            return err;
    }
    ReplaceBrushPlanes(node, bitmap, mask, alpha, width, height);
    return ERR_NONE;
}

ErrorCode CropBrushPlanes(BrushNode* node, int32_t rawX, int32_t rawY, int32_t width, int32_t height) {
    // A crop to nothing would make a brush without pixels.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Raw coordinates are resolved first, with the crop size and the brush size, and only the
    // results are checked against the brush.
    const int32_t x = gfx::ResolveX(rawX, width, node->width, 0.0);
    const int32_t y = gfx::ResolveY(rawY, height, node->height, 0.0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= node->width || y >= node->height) return ERR_COORDSRANGE;
    // A rectangle that sticks out is cut off: at x 80 in a brush 100 wide, a width of 50 becomes
    // 20. The range check above guarantees at least one pixel, and subtracting avoids the overflow
    // that x + width could cause.
    width = std::min(width, node->width - x);
    height = std::min(height, node->height - y);
    return KeepBrushRect(node, x, y, width, height);
}

// Cuts away invisible margins and reports how far the top left corner moved. A 100 x 80 brush
// whose visible box is 60 x 40 at (10, 5) becomes 60 x 40, with *x = 10 and *y = 5. Without a mask
// or alpha channel nothing is cut and both are 0. On an error they are not written.
ErrorCode TrimBrushPlanes(BrushNode* node, int32_t* x, int32_t* y) {
    int32_t box[4] = {0, 0, node->width, node->height};
    if (node->mask || node->alpha) {
        const bool isMask = node->mask != nullptr;
        const int found = VisibleBox(isMask ? node->mask : node->alpha, isMask, node->width, node->height, box);
        if (found) return found < 0 ? ERR_LOCKBMAP : ERR_TRANSBRUSH;
        // Comparing the sizes is enough: a box as wide and as high as the brush can only start at
        // (0, 0).
        if (box[2] < node->width || box[3] < node->height) {
            if (ErrorCode err = KeepBrushRect(node, box[0], box[1], box[2], box[3])) return err;
        }
    }
    *x = box[0];
    *y = box[1];
    return ERR_NONE;
}

ErrorCode DistortBrushPlanes(BrushNode* node, int32_t method, const double* coefficients, int32_t count,
                             int32_t smooth) {
    // A local copy with room for 16 numbers, because the perspective case grows its 8 inputs to
    // 16. The count is checked before the copy so that it cannot run past the array.
    double numbers[16] = {};
    if (count < 0 || count > 16) return ERR_WRONGUSAGE;
    std::copy(coefficients, coefficients + count, numbers);
    // The caller gives just the four target corners, clockwise from the top left. Each is paired
    // here with the matching brush corner as source x, source y, target x, target y. For a brush
    // 100 wide the second group is 100, 0, numbers[2], numbers[3].
    if (method == gfx::kDistortPerspective) {
        if (count != 8) return ERR_WRONGUSAGE;
        const double w = node->width, h = node->height;
        const double corners[8] = {0, 0, w, 0, w, h, 0, h};
        double points[16];
        for (int i = 0; i < 4; ++i) {
            points[4 * i] = corners[2 * i];
            points[4 * i + 1] = corners[2 * i + 1];
            points[4 * i + 2] = numbers[2 * i];
            points[4 * i + 3] = numbers[2 * i + 1];
        }
        std::copy(points, points + 16, numbers);
        count = 16;
    }
    BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // The distortion decides the size of the result, which then becomes the size of the brush.
    int32_t width = 0, height = 0;
    if (ErrorCode err = gfx::ApplyDistortion({.bitmap = node->bitmap,
                                              .mask = node->mask,
                                              .alpha = node->alpha,
                                              .width = node->width,
                                              .height = node->height,
                                              .method = method,
                                              .count = count,
                                              .numbers = numbers,
                                              .smooth = smooth,
                                              .outBitmap = &bitmap,
                                              .outMask = &mask,
                                              .outAlpha = &alpha,
                                              .outWidth = &width,
                                              .outHeight = &height}))
        return err;
    ReplaceBrushPlanes(node, bitmap, mask, alpha, width, height);
    return ERR_NONE;
}

// ----------------------------------------------------------- colour changes

ErrorCode ColourPairsFromList(const std::vector<std::optional<double>>& list, std::vector<gfx::ColourPair>* pairs) {
    // An entry as a colour: ERR_MISSINGPARAMTR past the end.
    auto entry = [&](size_t index, uint32_t* out) -> ErrorCode {
        // Running past the end and holding something that is no number are told apart, since the
        // caller maps them to different errors.
        if (index >= list.size()) return ERR_MISSINGPARAMTR;
        if (!list[index]) {
            SetErrorArg("colortable");
            return ERR_NUMTABLEARG;
        }
        // Negative numbers go through the signed conversion so that -1 becomes 0xFFFFFFFF, the end
        // mark tested below.
        const double value = *list[index];
        *out = value < 0 ? uint32_t(tb::ToInt32Saturating(value)) : tb::ToUInt32Saturating(value);
        return ERR_NONE;
    };
    // The list is read two entries at a time: {0xFF0000, 0x00FF00, -1} yields one pair. An empty
    // list fails, as the end mark is required, and whatever follows the mark is ignored. Pairs
    // read before an error stay in the output.
    for (size_t index = 0;; index += 2) {
        uint32_t oldColour = 0, newColour = 0;
        if (ErrorCode err = entry(index, &oldColour)) {
            // The list must end with -1.
            if (err == ERR_MISSINGPARAMTR) SetErrorArg("colortable");
            return ERR_NUMTABLEARG;
        }
        if (oldColour == 0xFFFFFFFFu) return ERR_NONE;
        // An old colour without its new one is a usage error, unlike a list that merely lacks its
        // end mark.
        if (ErrorCode err = entry(index + 1, &newColour)) return err == ERR_MISSINGPARAMTR ? ERR_WRONGUSAGE : err;
        pairs->push_back({oldColour, newColour});
    }
}

// The pairs are taken by value because they are converted in place to the pixel format of the
// locked bitmap.
ErrorCode ReplaceBrushColours(BrushNode* node, std::vector<gfx::ColourPair> pairs) {
    gfx::BitmapLock lock(node->bitmap, 0);
    if (!lock) return ERR_LOCKBMAP;
    const gfx::LockInfo& li = lock.info();
    for (gfx::ColourPair& p : pairs) {
        p.oldColour = gfx::ARGBToPixel(p.oldColour & 0xFFFFFF, li.format, false);
        p.newColour = gfx::ARGBToPixel(p.newColour & 0xFFFFFF, li.format, false);
    }
    // The kernels get no count and need this end entry. It is added after the conversion so that
    // its value reaches them unchanged.
    pairs.push_back({0xFFFFFFFFu, 0});
    if (li.bytesPerPixel == 4)
        gfx::ReplaceColors32(node->width, node->height, pairs.data(), reinterpret_cast<uint32_t*>(li.pixels),
                             int32_t(li.modulo), CompareMask(li.format));
    else if (li.bytesPerPixel == 2)
        gfx::ReplaceColors16(node->width, node->height, pairs.data(), reinterpret_cast<uint16_t*>(li.pixels),
                             int32_t(li.modulo));
    else
        return ERR_PIXELFORMAT;  // no kernel for 3-byte pixels
    return ERR_NONE;
}

ErrorCode FloodFillBrush(BrushNode* node, int32_t rawX, int32_t rawY, uint32_t border, uint32_t fill) {
    // The size passed for the object is 0, since this is a single point. The start must lie inside
    // the brush because the fill begins at that pixel.
    const int32_t x = gfx::ResolveX(rawX, 0, node->width, 0.0), y = gfx::ResolveY(rawY, 0, node->height, 0.0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= node->width || y >= node->height) return ERR_COORDSRANGE;
    gfx::BitmapLock lock(node->bitmap, 0);
    if (!lock) return ERR_LOCKBMAP;
    const gfx::LockInfo& li = lock.info();
    // Border and fill are converted to the bitmap's own format, as the fill works on raw pixels;
    // the top byte of both colours is dropped.
    gfx::FloodFillArea area{li.pixels,
                            node->width,
                            node->height,
                            li.modulo,
                            gfx::ARGBToPixel(border & 0xFFFFFF, li.format, false),
                            gfx::ARGBToPixel(fill & 0xFFFFFF, li.format, false),
                            0,
                            0};
    if (li.bytesPerPixel == 4)
        gfx::FloodFillSpan32(&area, x, y, CompareMask(li.format));
    else if (li.bytesPerPixel == 2)
        gfx::FloodFillSpan16(&area, x, y);
    else
        return ERR_PIXELFORMAT;  // no kernel for 3-byte pixels
    return ERR_NONE;
}

// -------------------------------------------------------- masks and alpha

ErrorCode SetBrushKeyColour(BrushNode* node, uint32_t key) {
    // The new mask is made before anything is freed, so running out of memory leaves the old
    // transparency intact. With kNoKeyColor no mask is made and the brush ends up with neither a
    // mask nor an alpha channel.
    BitmapHandle* mask = nullptr;
    if (key != kNoKeyColor) {
        mask = gfx::MakeTransparencyMask(node->bitmap, node->width, node->height, key);
        if (!mask) return ERR_MEM;
    }
    gfx::FreeMask(node->mask);
    gfx::FreeAlphaChannel(node->alpha);
    node->mask = mask;
    node->alpha = nullptr;
    node->transparentColor = key;
    return ERR_NONE;
}

// The key colour is reset along with the mask, otherwise the node would still name a key for a
// mask that is gone.
void DeleteBrushMask(BrushNode* node) {
    gfx::FreeMask(node->mask);
    node->mask = nullptr;
    node->transparentColor = kNoKeyColor;
}

void DeleteBrushAlpha(BrushNode* node) {
    gfx::FreeAlphaChannel(node->alpha);
    node->alpha = nullptr;
}

ErrorCode InvertBrushPlane(BrushNode* node, bool mask) {
    BitmapHandle* plane = mask ? node->mask : node->alpha;
    if (!plane) return ERR_WRONGUSAGE;
    gfx::BitmapLock lock(plane, 0);
    if (!lock) return ERR_LOCKBMAP;
    const gfx::LockInfo& li = lock.info();
    // The row length is passed and no width, which lets one call serve both the bits of a mask and
    // the bytes of an alpha channel.
    gfx::InvertPlane(li.pixels, node->height, int32_t(li.modulo));
    return ERR_NONE;
}

// Leaves the brush with a mask only, an alpha channel only, or, for -1, neither. The wanted plane
// is derived from the other one before that one is freed, and a failed allocation returns before
// the node has changed.
ErrorCode ChangeBrushTransparency(BrushNode* node, int32_t kind) {
    if (kind != kBrushMaskKind && kind != kBrushAlphaKind && kind != -1) return ERR_WRONGUSAGE;
    const int32_t w = node->width, h = node->height;
    if (kind == kBrushMaskKind) {
        // A mask that already exists is kept with its key colour; only a newly made one gets
        // kKeyMaskCreated.
        if (!node->mask) {
            BitmapHandle* mask = gfx::AllocMask(node->bitmap, w, h, true, nullptr, 0);
            if (!mask) return ERR_ALLOCMASK;
            if (node->alpha)
                gfx::AlphaToMask(node->alpha, 0, 0, mask, 0, 0, w, h, gfx::MASKVANILLACOPY);
            else
                gfx::FillMaskRect(mask, 0, 0, w, h, gfx::MASKVISIBLE);
            node->mask = mask;
            node->transparentColor = kKeyMaskCreated;
        }
        gfx::FreeAlphaChannel(node->alpha);
        node->alpha = nullptr;
    } else if (kind == kBrushAlphaKind) {
        if (!node->alpha) {
            BitmapHandle* alpha = gfx::AllocAlphaChannel(w, h, true, nullptr, 0);
            if (!alpha) return ERR_ALLOCALPHA;
            // Without a mask to take the shape from, the brush was fully visible, so the new
            // channel starts at 255 throughout.
            if (node->mask)
                gfx::MaskToAlphaPlane(node->mask, 0, 0, alpha, 0, 0, w, h, 255);
            else
                gfx::FillAlphaRect(alpha, 0, 0, w, h, 255);
            node->alpha = alpha;
        }
        gfx::FreeMask(node->mask);
        node->mask = nullptr;
        node->transparentColor = kNoKeyColor;
    } else {
        gfx::FreeMask(node->mask);
        gfx::FreeAlphaChannel(node->alpha);
        node->mask = node->alpha = nullptr;
        node->transparentColor = kNoKeyColor;
    }
    return ERR_NONE;
}

ErrorCode ReduceBrushAlpha(BrushNode* node, double level) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // fraction of the level is dropped below: 127.9 counts as 127.
    if (!(level >= 0 && level <= 255) || !node->alpha) return ERR_WRONGUSAGE;
    gfx::MultiplyAlphaPlane(node->alpha, node->alpha, node->height, uint32_t(level));
    return ERR_NONE;
}

// ------------------------------------------------------------ pixel arrays

ErrorCode WriteBrushARGB(BrushNode* node, const std::vector<uint32_t>& argb, bool invert) {
    const int32_t width = node->width, height = node->height;
    // The array must hold exactly one value per pixel, row by row, because the loop below reads it
    // without further checks.
    if (argb.size() != size_t(width) * size_t(height)) return ERR_WRONGUSAGE;
    gfx::BitmapLock pixels(node->bitmap), maskLock, alphaLock;
    // A plane is locked only if the brush has it, and all locks are taken before the first write,
    // so a failed lock changes no pixel.
    if (!pixels || (node->mask && !maskLock.Lock(node->mask)) || (node->alpha && !alphaLock.Lock(node->alpha)))
        return ERR_LOCKBMAP;
    const gfx::LockInfo& px = pixels.info();
    size_t index = 0;
    for (int32_t y = 0; y < height; ++y) {
        // The row length of a colour bitmap counts pixels and is multiplied up to bytes, unlike
        // that of the mask and alpha planes below.
        uint8_t* row = px.pixels + size_t(y) * px.modulo * px.bytesPerPixel;
        for (int32_t x = 0; x < width; ++x, ++index) {
            const uint32_t c = argb[index];
            const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            gfx::PackRGB(row + size_t(x) * px.bytesPerPixel, px.format, rgb);
            uint8_t a = uint8_t(c >> 24);
            // With invert the top byte is read as transparency: 0x40 is stored as 255 - 64 = 191.
            if (invert) a = uint8_t(255 - a);
            if (node->mask) {
                uint8_t* bits = maskLock.pixels() + size_t(y) * maskLock.rowLength();
                // Mask pixels run from the highest bit down: x = 10 lies in byte 1 under bit 0x20.
                // Any non-zero alpha makes the pixel visible, as a mask knows no levels in
                // between.
                const uint8_t bit = uint8_t(0x80 >> (x & 7));
                bits[x >> 3] = a ? uint8_t(bits[x >> 3] | bit) : uint8_t(bits[x >> 3] & ~bit);
            }
            if (node->alpha) alphaLock.pixels()[size_t(y) * alphaLock.rowLength() + size_t(x)] = a;
        }
    }
    return ERR_NONE;
}

ErrorCode ReadBrushARGB(BrushNode* node, bool invert, std::vector<uint32_t>* out) {
    out->clear();
    if (!node->bitmap) return ERR_LOCKBMAP;
    gfx::BitmapLock pixels(node->bitmap, gfx::kLockRead);
    if (!pixels) return ERR_LOCKBMAP;
    gfx::BitmapLock maskLock, alphaLock;
    // The mask wins over the alpha channel when it can be read. With neither in use, pixels count
    // as opaque, 255 before a possible inversion.
    const bool haveMask = node->mask && maskLock.Lock(node->mask, gfx::kLockRead);
    const bool haveAlpha = !haveMask && node->alpha && alphaLock.Lock(node->alpha, gfx::kLockRead);
    try {
        // Reserving the full size up front turns a lack of memory into ERR_MEM; the push_back
        // calls below then stay within that room.
        out->reserve(size_t(node->width) * size_t(node->height));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (int32_t y = 0; y < node->height; ++y) {
        for (int32_t x = 0; x < node->width; ++x) {
            const uint32_t rgb = gfx::ReadLockedPixel(pixels.get(), x, y) & 0xFFFFFF;
            uint32_t a = 255;
            if (haveMask)
                a = gfx::MaskBit(maskLock.pixels() + size_t(y) * maskLock.rowLength(), uint32_t(x)) ? 255 : 0;
            else if (haveAlpha)
                a = alphaLock.pixels()[size_t(y) * alphaLock.rowLength() + size_t(x)];
            if (invert) a = 255 - a;
            out->push_back(a << 24 | rgb);
        }
    }
    return ERR_NONE;
}

// ------------------------------------------------------------ single pixels

ErrorCode ReadBrushPixel(BrushNode* node, int32_t rawX, int32_t rawY, double* colour, double* second) {
    *colour = *second = -1;
    // A position outside the brush is no error: both results keep the -1 set above.
    const int32_t x = gfx::ResolveX(rawX, 0, node->width, 0.0), y = gfx::ResolveY(rawY, 0, node->height, 0.0);
    if (x < 0 || y < 0 || x >= node->width || y >= node->height || !node->bitmap) return ERR_NONE;
    *colour = gfx::ReadBitmapPixel(node->bitmap, x, y, false) & 0xFFFFFF;
    // The second result depends on the plane: 0 or 1 for a mask, 0 to 255 for an alpha channel,
    // and -1 when the brush has neither.
    if (node->mask) {
        *second = gfx::ReadBitmapPixel(node->mask, x, y, true) ? 1 : 0;
    } else if (node->alpha) {
        gfx::BitmapLock lock(node->alpha, gfx::kLockRead);
        if (!lock) return ERR_LOCKBMAP;
        const gfx::LockInfo& li = lock.info();
        *second = li.pixels[size_t(y) * li.modulo + size_t(x)];
    }
    return ERR_NONE;
}

ErrorCode WriteBrushPixel(BrushNode* node, int32_t rawX, int32_t rawY, uint32_t colour, int32_t alpha) {
    const int32_t x = gfx::ResolveX(rawX, 0, node->width, 0.0), y = gfx::ResolveY(rawY, 0, node->height, 0.0);
    // Writing outside the brush is quietly ignored, matching the read above.
    if (x < 0 || y < 0 || x >= node->width || y >= node->height) return ERR_NONE;
    gfx::SetBitmapPixel(node->bitmap, x, y, colour & 0xFFFFFF, false);
    // An alpha of -1 means that only the colour changes. Otherwise a mask takes any non-zero value
    // as visible, and the alpha channel is written only when there is no mask.
    if (alpha == -1) return ERR_NONE;
    if (node->mask) {
        gfx::SetBitmapPixel(node->mask, x, y, alpha ? gfx::MASKVISIBLE : gfx::MASKINVISIBLE, true);
    } else if (node->alpha) {
        gfx::BitmapLock lock(node->alpha, 0);
        if (!lock) return ERR_LOCKBMAP;
        const gfx::LockInfo& li = lock.info();
        li.pixels[size_t(y) * li.modulo + size_t(x)] = uint8_t(alpha);
    }
    return ERR_NONE;
}

}  // namespace tb::image
