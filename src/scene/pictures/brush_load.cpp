/*
 * Loads a picture as a brush in one of two ways, chosen by the preload attribute. Both decode the
 * file (or, while preloading, may take it from the graphics cache), apply the global alpha, and
 * clip the wanted part to the picture. The preload path then registers the whole image and notes
 * the part on the node. The other path crops, converts to bitmap and mask, and registers those.
 * Until AddBrush succeeds the image and alpha channel belong to one local record, so error exits
 * after loading go through a single release helper.
 */
#include "scene/pictures/brush_load.h"

#include <cstdlib>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "gfx/gfx_cache.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_loaders.h"
#include "scene/pictures/image_handle_services.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"

namespace tb::image {

namespace {

// The graphics cache keeps two words of the loader's report with an image:
// the row length and the kind.
struct LoadedImage {
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    // -1 means the loader reported no key colour; a cache hit leaves it so, and the caller's own
    // key colour then applies.
    int64_t key = -1;
    int32_t width = 0, height = 0, rowLength = 0, kind = 0;
    uintptr_t loader = 0;

    // Clears the pointers after freeing, so a second call cannot free the same image or alpha
    // channel twice.
    void Release() {
        ReleaseImage(image);
        gfx::FreeAlphaChannel(alpha);
        image = nullptr;
        alpha = nullptr;
    }
};

// An attribute that cannot be read counts as not preloading.
bool Preloading() {
    kernel::AttrValue v = 0;
    return kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &v) && v != 0;
}

// Fills out from the cache or from the loaders. The caller returns at once on an error from here
// without calling Release, so a failing path must not leave anything owned in out.
ErrorCode LoadImage(const char* file, const LoadBrushOptions& o, bool preloading, LoadedImage* out) {
    if (preloading && o.cachedLoad[0]) {
        uint32_t w = 0, h = 0;
        uintptr_t rowLength = 0, kind = 0;
        void* image = nullptr;
        if (ErrorCode err = gfx::FindGfxCacheEntry(o.cachedLoad, o.loadAlpha != 0, &w, &h, &rowLength, &image, &out->alpha,
                                             &kind))
            return err;
        // The file itself is not opened on a cache hit; key and loader keep their defaults of -1
        // and 0.
        out->image = static_cast<ImageHandle*>(image);
        out->width = int32_t(w);
        out->height = int32_t(h);
        out->rowLength = int32_t(rowLength);
        out->kind = int32_t(kind);
        return ERR_NONE;
    }
    // The cache entry may want an alpha channel the brush did not ask for; it is decoded here and
    // dropped from the brush once the entry is written.
    const bool forAlpha = o.loadAlpha || (preloading && o.cacheAlpha && o.cache[0]);
    int32_t scalable = 0;
    // A picture whose transparency comes as alpha (a GIF's transparent
    // index) hands its alpha channel over for "loadtransparency" too.
    const bool takeAlpha = forAlpha || o.loadTransparency;
    if (ErrorCode err = LoadImageWithLoaders({.fileName = file, .loaders = o.loader, .adapters = o.adapter,
            .keyColor = o.pen, .loadMode = o.loadMode, .alphaMode = forAlpha ? 1u : 0u,
            .transparencyRequired = o.loadTransparency, .targetWidth = o.scaleWidth, .targetHeight = o.scaleHeight,
            .smooth = o.smooth, .out = &out->image, .alphaOut = takeAlpha ? &out->alpha : nullptr, .keyOut = &out->key,
            .width = &out->width, .height = &out->height, .rowLength = &out->rowLength, .scalable = &scalable,
            .loaderWord = &out->loader}))
        return err;
    out->kind = scalable ? 1 : 0;
    // A scalable picture ignores the key colour the loader reported.
    if (out->kind == 1) out->key = -1;
    return ERR_NONE;
}

}  // namespace

ErrorCode LoadBrushFile(const char* file, const LoadBrushOptions& o, ObjectID* id) {
    const bool preloading = Preloading();

    LoadedImage img;
    if (ErrorCode err = LoadImage(file, o, preloading, &img)) return err;
    auto fail = [&](ErrorCode err) {
        img.Release();
        return err;
    };
    if (preloading && o.cache[0]) {
        if (ErrorCode err = gfx::AddGfxCacheEntry(o.cache, uint32_t(img.width), uint32_t(img.height),
                                            uintptr_t(img.rowLength), img.image, img.alpha, uintptr_t(img.kind)))
            return fail(err);
        // Only after the entry has been added, since that call is given the alpha channel. The
        // pointer is cleared so that the code below sees a brush without alpha.
        if (o.cacheAlpha && !o.loadAlpha) {
            gfx::FreeAlphaChannel(img.alpha);
            img.alpha = nullptr;
        }
    }
    // -1 leaves the alpha as it is; other values are clamped, so 300 becomes 255 and -5 becomes 0.
    // An existing channel is scaled by the level, otherwise a new one is filled with it.
    if (o.globalAlpha != -1) {
        const int32_t level = o.globalAlpha < 0 ? 0 : o.globalAlpha > 255 ? 255 : o.globalAlpha;
        if (img.alpha) {
            gfx::MultiplyAlphaPlane(img.alpha, img.alpha, img.height, uint32_t(level));
        } else {
            img.alpha = gfx::AllocAlphaChannel(img.width, img.height, false, nullptr, 0);
            if (!img.alpha) return fail(ERR_ALLOCALPHA);
            gfx::FillAlphaRect(img.alpha, 0, 0, img.width, img.height, uint8_t(level));
        }
    }

    // The part of the image to keep.
    int32_t width = o.width ? o.width : img.width, height = o.height ? o.height : img.height;
    if (o.x < 0 || o.y < 0) return fail(ERR_NEGCOORDS);
    // A start equal to the size is refused too, so at least one column and row remain for the
    // clipping below.
    if (o.x >= img.width || o.y >= img.height) return fail(ERR_COORDSRANGE);
    // For a picture 100 wide with x = 90, a width of 20, or of 0 (taken as 100), ends up as 10.
    if (width > img.width - o.x) width = img.width - o.x;
    if (height > img.height - o.y) height = img.height - o.y;
    const bool whole = o.x == 0 && o.y == 0 && width == img.width && height == img.height;
    // A vector image has no pixel rectangle to cut out, so only the whole picture is accepted.
    if (!whole && img.kind == 1) return fail(ERR_BRUSHTYPE);
    // The loader's key colour wins over the one from the options; with neither, there is none.
    uint32_t key = img.key >= 0 ? uint32_t(img.key) : o.key >= 0 ? uint32_t(o.key) : kNoKeyColor;

    BrushNode* node = nullptr;
    if (preloading) {
        // The brush gets the full picture size here; the clipped part goes into the source fields
        // below, for when its bitmaps are made.
        if (ErrorCode err = AddBrush(id, {.kind = img.kind, .width = img.width, .height = img.height,
                .rowLength = img.rowLength, .transformedVector = img.kind == 1 && o.scaled, .image = img.image,
                .transparentColor = key, .alpha = img.alpha, .displayId = &o.display}, &node))
            return fail(err);
        node->hardware = o.hardware ? 1 : 0;
        node->loader = reinterpret_cast<void*>(img.loader);
        node->sourceX = o.x;
        node->sourceY = o.y;
        node->sourceWidth = width;
        node->sourceHeight = height;
        return ERR_NONE;
    }

    const uint32_t* pixels = GetImageHandleBitmap(img.image);
    if (!pixels) return fail(ERR_MEM);
    const uint32_t* cropped = nullptr;
    gfx::BitmapHandle* croppedAlpha = nullptr;
    if (ErrorCode err = CropImagePixels(pixels, img.alpha, o.x, o.y, width, height, img.rowLength,
                                       img.height, &cropped, &croppedAlpha))
        return fail(err);
    // The crop may hand back the image's own pixels; only a different pointer is a buffer of ours
    // to free.
    const bool copied = cropped != pixels;
    auto freeCopy = [&] {
        if (copied) std::free(const_cast<uint32_t*>(cropped));
    };
    if (copied && croppedAlpha != img.alpha) {
        gfx::FreeAlphaChannel(img.alpha);
        img.alpha = croppedAlpha;
    }
    // A cropped copy has its rows packed without padding, while the original keeps the loader's
    // row length.
    const int32_t rowLength = copied ? width : img.rowLength;

    int32_t hardware = o.hardware;
    uint32_t planes = 0;
    display::DisplayRecord* display = nullptr;
    if (hardware && gfx::AdapterHasVideoBitmaps(8)) {
        if (ErrorCode err = GetHardwareBitmapDisplay(&o.display, &display)) {
            freeCopy();
            return fail(err);
        }
        // Bit 0 stands for a key colour mask, bit 1 for an alpha channel.
        planes = (key != kNoKeyColor ? 1u : 0u) | (img.alpha ? 2u : 0u);
    } else {
        hardware = 0;
    }
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr;
    // A whole decoded picture without key colour becomes the bitmap's own
    // pixels where their rows are alike: decoded once, never copied.
    uint32_t* taken = nullptr;
    if (!copied && img.kind == 0 && key == kNoKeyColor && !hardware && rowLength == width &&
        gfx::CanAdoptARGBPixels(cropped, width, height))
        taken = TakeImageHandlePixels(img.image);
    if (taken) bitmap = gfx::AdoptARGBPixels(taken, width, height);
    if (!bitmap) {
        // Also reached when adopting failed: cropped still points at the taken pixels then, so
        // they are freed only after this conversion.
        const ErrorCode err = gfx::BitmapFromARGB(cropped, key == kNoKeyColor ? -1 : int64_t(key), width, height,
                                                 uint32_t(rowLength), hardware != 0, 0, 0, &bitmap, &mask, nullptr);
        std::free(taken);
        if (err) {
            freeCopy();
            return fail(err);
        }
    }
    freeCopy();
    // Asking for hardware does not guarantee it, so the finished bitmap is asked what it became.
    const bool video = bitmap && gfx::QueryBitmapAttr(bitmap, gfx::kAttrVideo) != 0;
    int32_t kind = img.kind;
    if (kind == 0 || copied || (hardware && video)) {
        // The bitmap holds all there is; only a software vector brush keeps
        // its image to render it again at other sizes.
        ReleaseImage(img.image);
        // Cleared so that AddBrush gets no image and a later failure does not release it again.
        img.image = nullptr;
        if (hardware && video) kind = 0;
    }
    if (ErrorCode err = AddBrush(id, {.kind = kind, .width = width, .height = height, .rowLength = width,
            .transformedVector = kind == 1 && o.scaled, .image = img.image, .bitmap = bitmap, .transparentColor = key,
            .mask = mask, .alpha = img.alpha, .displayId = &o.display}, &node)) {
        // The bitmap and mask are not part of the loaded record, so they are freed here before
        // fail releases the rest.
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        return fail(err);
    }
    node->loader = reinterpret_cast<void*>(img.loader);
    if (hardware && video) {
        node->hardware = 1;
        node->hardwarePlanes = planes;
        node->hardwareDisplay = display;
    } else {
        node->hardwareDisplayId = ObjectID{};
    }
    return ERR_NONE;
}

}  // namespace tb::image
