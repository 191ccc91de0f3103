/*
 * Reads a picture file through the image loaders and turns the result into a new background
 * picture. The loaders deliver an image handle, perhaps an alpha channel and a palette;
 * ComposeBGPicImage makes planes from them, and AddBGPic takes everything over. During the preload
 * phase the planes are not made, and the picture enters the list with its image only, for
 * RebuildBGPicBitmaps to finish.
 */
#include "scene/pictures/bgpic_load.h"

#include <cstdlib>

#include "gfx/blit.h"
#include "scene/pictures/brush.h"
#include "scene/codecs/image_loaders.h"
#include "scene/pictures/image_handle_services.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"

namespace tb::image {

namespace {

// An attribute that cannot be read counts as not preloading.
bool Preloading() {
    kernel::AttrValue v = 0;
    return kernel::GetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, &v) && v != 0;
}

}  // namespace

ErrorCode LoadBGPicFile(const BGPicLoadRequest& r, BGPicFill* fill, ObjectID* id) {
    InstallImageHandleServices();
    ImageHandle* image = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    uint32_t* palette = nullptr;
    int64_t key = -1;
    int32_t width = 0, height = 0, rowLength = 0, scalable = 0;
    uintptr_t loaderWord = 0;
    const ErrorCode loadErr = LoadImageWithLoaders({.fileName = r.file, .loaders = r.loader, .adapters = r.adapter,
            .palette = r.palette, .alphaMode = r.loadAlpha ? 1u : 0u, .transparencyRequired = r.loadTransparency,
            .targetWidth = r.scaleWidth, .targetHeight = r.scaleHeight, .smooth = r.smooth, .out = &image,
            .alphaOut = &alpha, .paletteOut = &palette, .keyOut = &key, .width = &width, .height = &height,
            .rowLength = &rowLength, .scalable = &scalable, .loaderWord = &loaderWord});
    if (loadErr) return loadErr;

    const uint32_t kind = scalable ? 1 : 0;
    // The loader reports the picture's own transparent colour; otherwise the
    // one asked for stays. Scalable pictures have none.
    if (key < 0) key = r.key;
    // Applied after the requested colour, so a scalable picture drops that one too.
    if (kind == 1) key = -1;
    gfx::BitmapHandle *bitmap = nullptr, *mask = nullptr;
    // Frees what this call holds at that moment, and the fill's texture copy, which
    // ComposeBGPicImage may have made just before the error.
    auto fail = [&](ErrorCode err) {
        gfx::FreeColorBitmap(bitmap);
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
        gfx::FreeColorBitmap(fill->textureBitmap);
        fill->textureBitmap = nullptr;
        std::free(palette);
        ReleaseImage(image);
        return err;
    };
    // ComposeBGPicImage may consume the alpha channel and null it here, so a later failure does
    // not free it twice.
    if (!Preloading()) {
        const uint32_t* pixels = GetImageHandleBitmap(image);
        if (!pixels) return fail(ERR_MEM);
        if (ErrorCode err = ComposeBGPicImage(pixels, fill, key, width, height, rowLength, &bitmap, &mask, &alpha))
            return fail(err);
        // A raster picture lives on in its planes. Nulling the pointer keeps the node, and fail,
        // from using the released image.
        if (kind != 1) {
            ReleaseImage(image);
            image = nullptr;
        }
    }
    BGPicNode* node = nullptr;
    // Copies the fill by value, so after success the texture bitmap belongs to the node although
    // the caller's fill still points at it.
    if (ErrorCode err = AddBGPic(id,
                                {.kind = kind,
                                 .width = width,
                                 .height = height,
                                 .rowLength = rowLength,
                                 .image = image,
                                 .bitmap = bitmap,
                                 .palette = palette,
                                 .transparentColor = key >= 0 ? uint32_t(key) : kNoKeyColor,
                                 .mask = mask,
                                 .alpha = alpha,
                                 .fill = fill},
                                &node))
        return fail(err);
    node->loaderWord = loaderWord;
    return ERR_NONE;
}

}  // namespace tb::image
