/*
 * Builds new brush nodes in three ways: filled planes made from nothing, a copied rectangle of
 * existing planes, or the grown and blurred shape of another brush. Each way makes its planes
 * first and calls AddBrush last, so a half-made brush does not enter the list. Until AddBrush
 * succeeds the new planes belong to the function, which is why its failure branches free them. A
 * hardware request tries a video bitmap first and may fall through to the software planes.
 */
#include "scene/pictures/brush_create.h"

#include <cstdlib>
#include <cstring>

#include "common/checked.h"
#include "scene/records/display.h"
#include "gfx/adapter.h"
#include "gfx/blit.h"
#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "gfx/pixel.h"
#include "scene/pictures/brush.h"
#include "common/error_codes.h"

namespace tb::image {

namespace {

// Callers pass null for a plane the brush does not have, so the three calls must go on accepting
// null.
void FreePlanes(gfx::BitmapHandle* bitmap, gfx::BitmapHandle* mask, gfx::BitmapHandle* alpha) {
    gfx::FreeColorBitmap(bitmap);
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
}

}  // namespace

ErrorCode MakeBrush(ObjectID* id, int32_t width, int32_t height, uint32_t colour, int32_t mask, int32_t alpha,
                    int32_t clear, int32_t noFill, int32_t hardware, display::DisplayRecord* display) {
    ObjectID displayId;
    if (display) displayId = ObjectID{display->header.id, display->header.handle};
    if (hardware && gfx::AdapterHasVideoBitmaps(8)) {
        size_t count = 0;
        // The size is checked before the multiplication by four: a negative width turns into a
        // huge size_t, so -1 x 1 ends here with ERR_MEM and not in a wrapped, too small buffer.
        if (!CheckedMul(size_t(width), size_t(height), &count) || count > SIZE_MAX / sizeof(uint32_t)) return ERR_MEM;
        auto* pixels = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
        if (!pixels) return ERR_MEM;
        // The alpha goes into the top byte of the pixels: 0x336699 becomes 0xFF336699, or
        // 0x00336699 for a clear brush.
        const uint32_t argb = clear ? (colour & 0xFFFFFF) : (colour | 0xFF000000u);
        for (size_t i = 0; i < count; ++i) pixels[i] = argb;
        gfx::VideoBitmapSource source;
        source.source = pixels;
        source.preRead = 1;
        source.width = width;
        source.height = height;
        source.display = display;
        gfx::BitmapHandle* video =
            gfx::AllocColorBitmap(width, height, (mask || alpha) ? gfx::kAllocVideo | 1 : gfx::kAllocVideo, &source);
        std::free(pixels);
        if (video) {
            BrushNode* node = nullptr;
            if (ErrorCode err = AddBrush(id, {.width = width, .height = height, .rowLength = width, .bitmap = video,
                    .displayId = display ? &displayId : nullptr}, &node)) {
                gfx::FreeColorBitmap(video);
                return err;
            }
            node->hardware = 1;
            // The video brush gets no mask or alpha plane of its own; the node only records which
            // were asked for, 3 when both were.
            node->hardwarePlanes = (mask ? 1u : 0u) | (alpha ? 2u : 0u);
            node->hardwareDisplay = display;
            return ERR_NONE;
        }
        // An adapter without software fallback (video feature 4) refuses.
        if (gfx::GetDisplayAdapter() && !(gfx::QueryAdapterFeatures(4) & 4)) return ERR_BITMAP;
    }
    // The software path, also reached when the video bitmap failed but there is no adapter, or the
    // adapter reports feature 4.
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    if (!noFill) gfx::FillBitmapRect(bitmap, 0, 0, width, height, colour);
    gfx::BitmapHandle *maskPlane = nullptr, *alphaPlane = nullptr;
    uint32_t key = kNoKeyColor;
    if (mask) {
        maskPlane = gfx::AllocMask(bitmap, width, height, true, nullptr, 0);
        if (!maskPlane) {
            gfx::FreeColorBitmap(bitmap);
            return ERR_ALLOCMASK;
        }
        // A clear brush keeps the mask as AllocMask delivered it; the alpha channel below follows
        // the same rule.
        if (!clear) gfx::FillMaskRect(maskPlane, 0, 0, width, height, gfx::MASKVISIBLE);
        key = kKeyMaskCreated;
    }
    if (alpha) {
        alphaPlane = gfx::AllocAlphaChannel(width, height, true, nullptr, 0);
        if (!alphaPlane) {
            FreePlanes(bitmap, maskPlane, nullptr);
            return ERR_ALLOCALPHA;
        }
        if (!clear) gfx::FillAlphaRect(alphaPlane, 0, 0, width, height, 255);
    }
    if (ErrorCode err = AddBrush(id, {.width = width, .height = height, .rowLength = width, .bitmap = bitmap,
            .transparentColor = key, .mask = maskPlane, .alpha = alphaPlane,
            .displayId = display ? &displayId : nullptr}, nullptr)) {
        FreePlanes(bitmap, maskPlane, alphaPlane);
        return err;
    }
    return ERR_NONE;
}


// Fresh planes are freed here on each path, so the caller must not touch them afterwards. Planes
// that are not fresh stay with their owner, and the brush gets its own copy.
ErrorCode AddBrushFromPlanes(ObjectID* id, const BrushSourcePlanes& planes, int32_t sx, int32_t sy) {
    auto releaseSource = [&] {
        if (planes.fresh) FreePlanes(planes.bitmap, planes.mask, planes.alpha);
    };
    if (!planes.bitmap || planes.width <= 0 || planes.height <= 0) {
        releaseSource();
        return ERR_BITMAP;
    }
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    const ErrorCode copyErr = gfx::CopyImageRect({.bitmap = planes.bitmap, .mask = planes.mask, .alpha = planes.alpha,
                                            .x = sx, .y = sy, .width = planes.width, .height = planes.height,
                                            .outBitmap = &bitmap, .outMask = &mask, .outAlpha = &alpha});
    // The source is released only after the copy has read it, and before the error check so that a
    // failed copy releases it too.
    releaseSource();
    if (copyErr) return copyErr;
    if (ErrorCode err = AddBrush(id, {.width = planes.width, .height = planes.height, .rowLength = planes.width,
            .bitmap = bitmap, .transparentColor = planes.transparentColor, .mask = mask, .alpha = alpha}, nullptr)) {
        FreePlanes(bitmap, mask, alpha);
        return err;
    }
    return ERR_NONE;
}

ErrorCode MakeBorderBrush(ObjectID* id, const BrushNode& source, uint32_t colour, double size, double sigma,
                          bool shadow) {
    // The fraction is dropped for the margin: size 3.7 adds 3 pixels on each side, so a 100 pixel
    // wide source gives 106. The sum is 64-bit so that a large margin is caught below and does not
    // overflow.
    const int32_t n = int32_t(size);
    int64_t w = int64_t(source.width) + 2 * int64_t(n), h = int64_t(source.height) + 2 * int64_t(n);
    if (w > INT32_MAX || h > INT32_MAX) return ERR_BITMAP;
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(int32_t(w), int32_t(h), 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    gfx::FillBitmapRect(bitmap, 0, 0, int32_t(w), int32_t(h), colour & 0xFFFFFF);
    gfx::BitmapHandle* alpha = nullptr;
    if (shadow || source.mask || source.alpha) {
        // The top byte is turned from transparency into opacity: 0x40 gives 255 - 64 = 191, and 0
        // gives a fully opaque 255.
        alpha = gfx::MakeShadowAlpha(source.alpha, source.mask, 0, 0, source.width, source.height,
                                     uint8_t(255 - (colour >> 24)), !shadow, size >= 4.0, size, sigma);
        if (!alpha) {
            gfx::FreeColorBitmap(bitmap);
            return ERR_MEM;
        }
    }
    if (ErrorCode err = AddBrush(id, {.width = int32_t(w), .height = int32_t(h), .rowLength = int32_t(w),
            .bitmap = bitmap, .alpha = alpha}, nullptr)) {
        FreePlanes(bitmap, nullptr, alpha);
        return err;
    }
    return ERR_NONE;
}

}  // namespace tb::image
