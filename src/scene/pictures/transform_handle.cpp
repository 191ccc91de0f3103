// Rendering a scalable image again through the loader that keeps it open.

#include "gfx/bitmap.h"
#include "scene/pictures/bgpic.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/loader_plugins.h"
#include "common/error_codes.h"
#include "platform/files/adapters.h"

namespace tb::image {

namespace {

// The loader asked to transform and then to hand out its new rendering;
// null when the handle's loader cannot do it.
uint32_t* RenderThroughLoader(ImageHandle* handle, const double m[6], int32_t width, int32_t height,
                              ImageInfo* info) {
    if (ImageLoaderPlugin* p = handle->loader) {
        if (p->interfaceKind == platform::kForeignInterface || !p->TransformImage || !p->GetImage) return nullptr;
        if (!p->TransformImage(handle->loaderObject, m, width, height)) return nullptr;
        return p->GetImage(handle->loaderObject, info);
    }
    if (!handle->foreign || handle->foreignAbiKind == platform::kForeignInterface || !handle->foreignTransformImage ||
        !handle->foreignGetImage)
        return nullptr;
    if (!handle->foreignTransformImage(handle->loaderObject, m, width, height)) return nullptr;
    return handle->foreignGetImage(handle->loaderObject, info);
}

}  // namespace

ErrorCode TransformImageHandle(ImageHandle* handle, const ImageTransform& request) {
    const double* matrix = request.matrix;
    const double tx = request.tx, ty = request.ty;
    const int32_t width = request.width, height = request.height;
    const BGPicFill* fill = request.fill;
    uint32_t** pixels = request.pixels;
    gfx::BitmapHandle** bitmap = request.bitmap;
    gfx::BitmapHandle** mask = request.mask;
    gfx::BitmapHandle** alpha = request.alpha;
    int32_t* rowLength = request.rowLength;
    if (!handle || width < 1 || height < 1) return ERR_TFIMAGE;
    const double m[6] = {matrix[0], matrix[1], matrix[2], matrix[3], tx, ty};
    ImageInfo info;
    uint32_t* rendered = RenderThroughLoader(handle, m, width, height, &info);
    if (!rendered) return ERR_TFIMAGE;
    // The loader may have replaced the buffer the handle pointed at.
    if (!handle->ownsPixels) handle->pixels = rendered;
    const int32_t rowLen = info.rowLength ? int32_t(info.rowLength) : width;

    if (pixels) {
        *pixels = rendered;
        if (rowLength) *rowLength = rowLen;
        return ERR_NONE;
    }
    // A rendering narrower than asked for would be read past its rows.
    if (rowLen < width || (info.width && int32_t(info.width) < width) || (info.height && int32_t(info.height) < height))
        return ERR_TFIMAGE;

    gfx::BitmapHandle* alphaChannel = nullptr;
    if (info.hasAlpha) {
        alphaChannel = gfx::AlphaChannelFromARGB(rendered, width, height, uint32_t(rowLen));
        if (!alphaChannel) return ERR_ALLOCALPHA;
    }
    // A texture fill caches a copy of its brush in the description; the
    // caller's description stays as it is, so that copy is dropped here.
    BGPicFill localFill;
    if (fill) localFill = *fill;
    gfx::BitmapHandle *nb = nullptr, *nm = nullptr;
    const ErrorCode err = ComposeBGPicImage(rendered, fill ? &localFill : nullptr, kKeyNone, width, height, rowLen,
                                           &nb, &nm, &alphaChannel);
    if (fill && localFill.textureBitmap != fill->textureBitmap) gfx::FreeColorBitmap(localFill.textureBitmap);
    if (err) {
        gfx::FreeAlphaChannel(alphaChannel);
        return err;
    }
    if (bitmap) *bitmap = nb;
    else gfx::FreeColorBitmap(nb);
    if (mask) *mask = nm;
    else gfx::FreeMask(nm);
    if (alpha) *alpha = alphaChannel;
    else gfx::FreeAlphaChannel(alphaChannel);
    if (rowLength) *rowLength = width;
    return ERR_NONE;
}

}  // namespace tb::image
