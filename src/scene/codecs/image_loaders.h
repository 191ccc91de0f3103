// Loading and probing image files: the inbuilt loader (which recognises a
// file by its first bytes and runs one of the player's own decoders), the
// probe that reads only a file's header, the loader chain that tries image
// loader plug-ins before the inbuilt loader and scales the result, and the
// reference-counted ImageHandle that keeps a loaded image alive.
//
// Pixel buffers handed between the decoders and the loader are width *
// height 32-bit words 0xAARRGGBB, rows packed, allocated with std::malloc and
// released with std::free. Palette buffers (ILBM) are 256 such words, also
// from std::malloc.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {
struct FileHandle;
}
namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::image {

// Which decoder made an InbuiltImage.
enum DecoderKind : uint32_t {
    DECODER_NONE = 0,
    DECODER_ILBM = 1,
    DECODER_JPEG = 2,
    DECODER_PNG = 3,
    DECODER_BMP = 4,
    DECODER_GIF = 5,
    DECODER_NATIVE = 6,
};

// Loader words (the "loader reference" of a loaded object): the inbuilt
// decoders, the platform's decoders, otherwise the address of the plug-in.
inline constexpr uintptr_t kLoaderInbuilt = 0;
inline constexpr uintptr_t kLoaderNative = 1;

// Key colours reported by the loaders besides a real 0xRRGGBB colour.
inline constexpr int64_t kKeyNone = -1;
inline constexpr int64_t kKeyTransparent = -2;  // the picture has transparent pixels (alpha)

// The result of a successful inbuilt load, owned by the caller and released
// with FreeInbuiltImage.
struct InbuiltImage {
    uint32_t kind = DECODER_NONE;
    uint32_t* pixels = nullptr;  // kinds 1..5
    void* native = nullptr;      // kind 6: the native loader's image
};

// Loads (out non-null) or probes (out null) an image file with the inbuilt
// decoders and, failing those, the platform's native loader.
//   loaders   '|'-separated loader names; "inbuilt" and "native" select the
//             two loaders here (null or "" select both)
//   adapters  the file-adapter list the file is opened with
//   palette   256 colours replacing the picture's own (ILBM), or null
//   keyColor  the key colour the caller wants (-1 none)
//   loadMode  1 or 2 are passed on to the decoders (2: the picture's own
//             transparency is wanted)
// Outputs (each may be null except width and height): palette out (a new
// 256-entry copy for ILBM pictures, else null), key out (-1 none, -2 the
// picture has transparent pixels, else a colour; when probing 1 when the
// picture has a transparent colour, else 0), alpha out (1 when the pixels
// carry alpha), loader word (kLoaderInbuilt or kLoaderNative).
// Returns 0, ERR_MEM, ERR_READFILE or ERR_LOADPICTURE2 (the file name is the
// error argument), or an error of a decoder.
struct InbuiltLoad {
    const char* fileName = nullptr;
    const char* loaders = nullptr;
    const char* adapters = nullptr;
    const uint32_t* palette = nullptr;
    int64_t keyColor = kKeyNone;
    uint32_t loadMode = 0;
    InbuiltImage** out = nullptr;
    uint32_t** paletteOut = nullptr;
    int64_t* keyOut = nullptr;
    int32_t* width = nullptr;
    int32_t* height = nullptr;
    int32_t* hasAlpha = nullptr;
    uintptr_t* loaderWord = nullptr;
};
ErrorCode LoadImageInbuilt(const InbuiltLoad& request);

// Reads the first 1024 bytes of an open file and tells, without decoding,
// the size of an ILBM, JPEG, PNG, BMP, TIFF or GIF picture, whether it has
// alpha and whether it has a transparent colour. 0 or ERR_LOADPICTURE2.
ErrorCode ProbeImage(platform::FileHandle* fh, int32_t* width, int32_t* height, int32_t* hasAlpha,
                     int32_t* transparency);

// The ARGB pixels of an inbuilt image (kind 6: the native loader's pixels).
uint32_t* GetInbuiltImagePixels(InbuiltImage* image);
// Frees the image and its pixels; null is allowed.
void FreeInbuiltImage(InbuiltImage* image);

// ---------------------------------------------------------------------------
// Image handles and the loader chain.

struct ImageLoaderPlugin;  // image/codecs/loader_plugins.h

// Entry points of an image owned by an outside loader (WrapImageHandle).
using ForeignGetImage = uint32_t* (*)(void* object, void* info);
using ForeignFreeImage = void (*)(void* object);
using ForeignTransformImage = int32_t (*)(void* object, const double* matrix, int32_t width, int32_t height);

// A loaded image with a reference count; every holder retains and releases.
// The loader's object stays open while the count is above zero, so that a
// scalable image can be rendered again at another size.
struct ImageHandle {
    ImageLoaderPlugin* loader = nullptr;  // null: inbuilt decoders or an outside loader
    void* loaderObject = nullptr;         // plug-in object, InbuiltImage, or outside object
    uint32_t* pixels = nullptr;           // ARGB as loaded (or as last rendered)
    uint32_t* scaledPixels = nullptr;     // scaled copy, or null
    uint32_t refCount = 1;
    uint32_t ownsPixels = 0;              // pixels were allocated by the handle
    uint32_t foreign = 0;                 // an outside loader's image
    uint32_t foreignAbiKind = 0;          // 2: its calls are answered with 0
    ForeignGetImage foreignGetImage = nullptr;
    ForeignFreeImage foreignFreeImage = nullptr;
    ForeignTransformImage foreignTransformImage = nullptr;
    int32_t width = 0, height = 0;        // natural size of a scalable image; 0 for raster images
};

// A handle owning a new width x height ARGB buffer (not cleared), count 1;
// null when the size is invalid or memory runs out.
ImageHandle* NewImageHandle(int32_t width, int32_t height);
// A handle for an image of an outside loader; null when memory runs out.
ImageHandle* WrapImageHandle(void* loaderObject, ForeignGetImage getImage, ForeignFreeImage freeImage,
                             ForeignTransformImage transformImage, uint32_t abiKind);
void RetainImageHandle(ImageHandle* handle);
// Drops one reference; at zero the loader's object is closed and the owned
// buffers are freed. Null is allowed.
void ReleaseImageHandle(ImageHandle* handle);
// The scaled copy when there is one, else the pixels.
uint32_t* GetImageHandleBitmap(ImageHandle* handle);
void GetImageHandleSize(ImageHandle* handle, int32_t* width, int32_t* height);
int32_t IsImageHandleOwner(ImageHandle* handle);
// Hands the pixels of an unscaled picture of the inbuilt decoders (or
// pixels the handle owns) over to the caller, who frees them with free:
// only while the caller holds the one reference, and the handle is then
// only good for release. Null when they cannot be handed over.
uint32_t* TakeImageHandlePixels(ImageHandle* handle);

// Whether any image loader (plug-ins selected by the loader string, then the
// inbuilt loader) recognises the file as an image: 1 with the outputs
// filled (each may be null), else 0.
int32_t ProbeImageLoaders(const char* fileName, const char* loaders, const char* adapters, int32_t* scalable,
                          int32_t* width, int32_t* height, int32_t* hasAlpha, int32_t* transparency);

// Loads an image through the loader chain: the image loader plug-ins that
// the loader string selects, then the inbuilt loader (with palette, keyColor
// and loadMode as LoadImageInbuilt takes them).
//   alphaMode             0 no alpha channel; 1 an alpha channel is
//                         required (ERR_NOALPHA without one); 2 an alpha
//                         channel when the image has alpha
//   transparencyRequired  the image must have alpha or a transparent colour
//                         (ERR_NOTRANSPARENCY), unless alphaMode is 2
//   targetWidth/Height    0: the loaded size; negative: percent of it
// Outputs (all may be null except out): the handle (count 1), the alpha
// channel (made only when alphaOut is given), the ILBM palette (std::free),
// the key colour (-1 none), the size, the row length of
// GetImageHandleBitmap in pixels, the alpha flag, the scalable flag and the
// loader word. Returns 0 or an error code; on error nothing is returned.
struct ImageLoad {
    const char* fileName = nullptr;
    const char* loaders = nullptr;
    const char* adapters = nullptr;
    const uint32_t* palette = nullptr;
    int64_t keyColor = kKeyNone;
    uint32_t loadMode = 0;
    uint32_t alphaMode = 0;
    int32_t transparencyRequired = 0;
    int32_t targetWidth = 0, targetHeight = 0;
    int32_t smooth = 0;
    ImageHandle** out = nullptr;
    gfx::BitmapHandle** alphaOut = nullptr;
    uint32_t** paletteOut = nullptr;
    int64_t* keyOut = nullptr;
    int32_t* width = nullptr;
    int32_t* height = nullptr;
    int32_t* rowLength = nullptr;
    int32_t* hasAlpha = nullptr;
    int32_t* scalable = nullptr;
    uintptr_t* loaderWord = nullptr;
};
ErrorCode LoadImageWithLoaders(const ImageLoad& request);

struct BGPicFill;  // image/bgpic.h

// Renders a scalable image again through its loader: the loader's transform
// entry point gets {matrix[0..3], tx, ty} and the target width x height, then
// its GetImage gives the new pixels, which the handle keeps as its pixels.
// With pixels non-null the loader's buffer (owned by the loader) and its row
// length (rowLength may be null) are returned and the three plane outputs are
// not touched. Otherwise new planes are built from the pixels: the colour
// bitmap laid over the fill description (null: no fill), no mask, and an
// alpha channel when the rendering has alpha and no fill took it in.
// Returns 0, ERR_TFIMAGE (the handle's loader
// cannot transform, e.g. an image of the inbuilt decoders, or the rendering
// failed), ERR_ALLOCALPHA or an error of building the planes; on error
// nothing is stored.
struct ImageTransform {
    const double* matrix = nullptr;  // 2 x 2, row by row
    double tx = 0, ty = 0;
    int32_t width = 0, height = 0;
    const BGPicFill* fill = nullptr;
    uint32_t** pixels = nullptr;
    gfx::BitmapHandle** bitmap = nullptr;
    gfx::BitmapHandle** mask = nullptr;
    gfx::BitmapHandle** alpha = nullptr;
    int32_t* rowLength = nullptr;
};
ErrorCode TransformImageHandle(ImageHandle* handle, const ImageTransform& request);

// "inbuilt", "native" or the plug-in's module name.
const char* GetLoaderName(uintptr_t loaderWord);

}  // namespace tb::image
