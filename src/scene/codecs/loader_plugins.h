// What the image loader chain and the image saver need of image loader and
// saver plug-ins: the records handed to them and the two plug-in lists, in
// the order they are tried. The plug-in host owns the plug-ins and fills
// these lists from the plug-ins it loads; while it loads none, both lists
// are empty and only the inbuilt loaders and writers work.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::image {

// The record handed to a loader plug-in's IsImage, LoadImage and GetImage.
// The host zeroes it and fills the input fields before each call.
struct ImageInfo {
    uint32_t width = 0;            // out (of the rendering, for scalable images)
    uint32_t height = 0;           // out
    uint32_t rowLength = 0;        // out: pixels per row of GetImage's buffer
    uint32_t hasAlpha = 0;         // out
    uint32_t wantsAlpha = 0;       // out: the image must get an alpha channel
    uint32_t kind = 0;             // out: 1 scalable (vector) image
    uint32_t flags = 0;            // in: kInfoNeedTransparency; out: kInfo* bits
    uint32_t requestedWidth = 0;   // in
    uint32_t requestedHeight = 0;  // in
    uint32_t naturalWidth = 0;     // out, with kInfoRenderedAtSize
    uint32_t naturalHeight = 0;    // out
    uint32_t smooth = 0;           // in
    const char* adapterList = nullptr;  // in
};
enum : uint32_t {
    kInfoRenderedAtSize = 1,     // out: the rendering already has the requested size
    kInfoNeedTransparency = 2,   // in: the caller requires transparency
    kInfoHasTransparentColour = 2,  // out: the image has a transparent colour
};

// An image loader plug-in as the chain sees it.
struct ImageLoaderPlugin {
    const char* moduleName = nullptr;
    void* record = nullptr;          // the plug-in's PluginRecord (the loader word)
    uint32_t interfaceKind = 0;      // 2: every call is answered with 0
    uint32_t disabled = 0;
    uint32_t explicitlyRequested = 0;  // on the list only because a loader string named it
    int32_t (*IsImage)(const char* file, ImageInfo* info) = nullptr;
    void* (*LoadImage)(const char* file, ImageInfo* info) = nullptr;
    uint32_t* (*GetImage)(void* object, ImageInfo* info) = nullptr;
    void (*FreeImage)(void* object) = nullptr;
    int32_t (*TransformImage)(void* object, const double* matrix, int32_t width, int32_t height) = nullptr;
};
std::vector<ImageLoaderPlugin*>& ImageLoaderPlugins();
// Set by the plug-in host: puts the plug-ins that a loader string names on
// the image loader list before the chain walks it. Null: nothing to select.
using SelectImageLoadersFunction = void (*)(const char* loaders);
void SetSelectImageLoaders(SelectImageLoadersFunction function);

// Format table entry of a saver plug-in.
struct SaverFormat {
    uint32_t flags = 0;   // kSaverTakesARGB, kSaverStoresAlpha
    uint32_t format = 0;  // the image format number it writes
    const char* name = nullptr;
};
enum : uint32_t { kSaverTakesARGB = 1, kSaverStoresAlpha = 4 };

// The parameter block handed to a saver plug-in.
struct SaveImageBlock {
    const void* pixels = nullptr;     // 32-bit pixels or 8-bit indices
    const uint32_t* palette = nullptr;  // 256 entries 0x00RRGGBB, or null
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerRow = 0;
    uint32_t indexed = 0;
    uint32_t quality = 0;
    uint32_t colourCount = 0;         // indices only
    uint32_t transparentIndex = 0;    // valid with kSaveHasTransparentIndex
    uint32_t flags = 0;
    uint32_t format = 0;
};
enum : uint32_t { kSaveStoreAlpha = 1, kSaveHasTransparentIndex = 2 };

// An image saver plug-in (capability SAVEIMAGE).
struct ImageSaverPlugin {
    const char* moduleName = nullptr;
    uint32_t interfaceKind = 0;  // 2: cannot be called
    uint32_t disabled = 0;
    std::vector<SaverFormat> formats;
    int32_t (*SaveImage)(const char* file, const SaveImageBlock* block, int32_t hasTransparency) = nullptr;
};
std::vector<ImageSaverPlugin*>& ImageSaverPlugins();

}  // namespace tb::image
