// Reference-counted image handles.

#include <cstdlib>
#include <new>

#include "scene/codecs/image_loaders.h"
#include "scene/codecs/loader_plugins.h"
#include "scene/codecs/decode_limits.h"
#include "platform/files/adapters.h"

namespace tb::image {

// The list is built on the first call, so code running during static initialisation can already
// use it; callers get the one shared list by reference.
std::vector<ImageLoaderPlugin*>& ImageLoaderPlugins() {
    static std::vector<ImageLoaderPlugin*> list;
    return list;
}

std::vector<ImageSaverPlugin*>& ImageSaverPlugins() {
    static std::vector<ImageSaverPlugin*> list;
    return list;
}

// A size for which DecodablePixels gives 0 allocates nothing and yields null. The handle's width
// and height stay 0, as for other raster images.
ImageHandle* NewImageHandle(int32_t width, int32_t height) {
    const size_t n = DecodablePixels(width, height);
    uint32_t* pixels = n ? AllocPixels(n) : nullptr;
    if (!pixels) return nullptr;
    ImageHandle* h = new (std::nothrow) ImageHandle;
    if (!h) {
        std::free(pixels);
        return nullptr;
    }
    h->pixels = pixels;
    h->ownsPixels = 1;
    return h;
}

// On failure the loader's object is not released here and stays with the caller. Setting foreign
// while loader stays null is what later leads ReleaseImageHandle to freeImage.
ImageHandle* WrapImageHandle(void* loaderObject, ForeignGetImage getImage, ForeignFreeImage freeImage,
                             ForeignTransformImage transformImage, uint32_t abiKind) {
    ImageHandle* h = new (std::nothrow) ImageHandle;
    if (!h) return nullptr;
    h->loaderObject = loaderObject;
    h->foreign = 1;
    h->foreignAbiKind = abiKind;
    h->foreignGetImage = getImage;
    h->foreignFreeImage = freeImage;
    h->foreignTransformImage = transformImage;
    return h;
}

void RetainImageHandle(ImageHandle* handle) {
    if (handle) ++handle->refCount;
}

void ReleaseImageHandle(ImageHandle* handle) {
    // With a count of 2 this leaves 1 and returns; with 1 it reaches 0 and the teardown runs.
    if (!handle || --handle->refCount > 0) return;
    if (handle->loaderObject) {
        if (handle->loader) {
            ImageLoaderPlugin* p = handle->loader;
            if (p->interfaceKind != platform::kForeignInterface && p->FreeImage) p->FreeImage(handle->loaderObject);
        } else if (handle->foreign) {
            if (handle->foreignAbiKind != platform::kForeignInterface && handle->foreignFreeImage)
                handle->foreignFreeImage(handle->loaderObject);
        } else {
            FreeInbuiltImage(static_cast<InbuiltImage*>(handle->loaderObject));
        }
    }
    // Pixels not owned by the handle belong to the loader's object, dealt with above, so freeing
    // them here would release them twice.
    if (handle->ownsPixels) std::free(handle->pixels);
    std::free(handle->scaledPixels);
    delete handle;
}

uint32_t* GetImageHandleBitmap(ImageHandle* handle) {
    if (!handle) return nullptr;
    return handle->scaledPixels ? handle->scaledPixels : handle->pixels;
}

void GetImageHandleSize(ImageHandle* handle, int32_t* width, int32_t* height) {
    if (width) *width = handle ? handle->width : 0;
    if (height) *height = handle ? handle->height : 0;
}

int32_t IsImageHandleOwner(ImageHandle* handle) { return handle && handle->ownsPixels ? 1 : 0; }

uint32_t* TakeImageHandlePixels(ImageHandle* handle) {
    // A second holder would lose its pixels, so the count must be exactly 1.
    if (!handle || handle->refCount != 1 || handle->scaledPixels || !handle->pixels || handle->loader ||
        handle->foreign)
        return nullptr;
    uint32_t* pixels = handle->pixels;
    if (handle->ownsPixels) {
        handle->ownsPixels = 0;
    } else {
        auto* image = static_cast<InbuiltImage*>(handle->loaderObject);
        if (!image || image->kind == DECODER_NATIVE || image->pixels != pixels) return nullptr;
        // Detached so that the later FreeInbuiltImage does not free the buffer the caller now
        // owns.
        image->pixels = nullptr;
    }
    // A second call now returns null.
    handle->pixels = nullptr;
    return pixels;
}

}  // namespace tb::image
