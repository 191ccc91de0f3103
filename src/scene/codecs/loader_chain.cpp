// The image loader chain: image loader plug-ins selected by the loader
// string, then the inbuilt loader; the result is scaled to the size the
// caller asked for and checked against its alpha and transparency needs.

#include <cmath>
#include <cstdlib>
#include <new>

#include "gfx/bitmap.h"
#include "gfx/raster/scale.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/loader_plugins.h"
#include "scene/codecs/decode_limits.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/adapters.h"

namespace tb::image {

namespace {

// Plug-ins with a foreign interface stay in the list, but their functions are not called from this
// chain.
bool Callable(const ImageLoaderPlugin* p) { return p->interfaceKind != platform::kForeignInterface; }

// Whether the chain may offer a file to this plug-in under the loader string.
bool PluginSelected(const ImageLoaderPlugin* p, const char* loaders) {
    if (p->disabled || !p->moduleName) return false;
    if (!platform::LoaderNameMatches(loaders, p->moduleName, 1)) return false;
    // Such a plug-in needs its own name in the loader string; a match by a more general entry is
    // not enough.
    if (p->explicitlyRequested && !platform::LoaderExplicitlyNamed(loaders, p->moduleName)) return false;
    return true;
}

// One per process: the plug-in host installs the chooser of image loaders once.
SelectImageLoadersFunction gSelectImageLoaders = nullptr;

// The word that identifies a plug-in to callers: the address of its record if it has one,
// otherwise of the plug-in itself. GetLoaderName compares against the same value, so both must use
// this function.
uintptr_t PluginWord(ImageLoaderPlugin* p) {
    return reinterpret_cast<uintptr_t>(p->record ? p->record : static_cast<void*>(p));
}

// A size the caller asked for: negative is percent of the loaded size
// (truncated toward zero), 0 the loaded size.
int32_t TargetSize(int32_t target, int32_t loaded) {
    if (target < 0) {
        // For example, -50 with a loaded size of 301 gives 150.5, cut to 150. The negation is done
        // in 64 bits because INT32_MIN has no positive int32_t counterpart, and results too big
        // for int32_t are held at INT32_MAX.
        const double v = std::trunc(double(-int64_t(target)) / 100.0 * double(loaded));
        target = v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
    }
    // A percentage that truncates to 0 also ends up here: -1 of 50 pixels is 0.5, cut to 0, and so
    // yields the loaded size of 50.
    return target == 0 ? loaded : target;
}

// A scaled copy of an ARGB picture, or null (ERR_MEM).
uint32_t* ScalePixels(const uint32_t* src, int32_t width, int32_t height, int32_t rowLength, int32_t newWidth,
                      int32_t newHeight, int32_t smooth) {
    // The picture first: a size no picture can have grows no step tables.
    const size_t count = DecodablePixels(newWidth, newHeight);
    // A count of 0 means the size was refused, and is treated like a failed allocation.
    uint32_t* dst = count ? AllocPixels(count) : nullptr;
    if (!dst) return nullptr;
    gfx::ScaleTables* tables = gfx::ProcessScaleTables();
    // A nonzero result is a failure. The table pointers are copied into the block only after this
    // call, which prepares the tables for the new size; they are borrowed and not freed here.
    if (gfx::EnsureScaleTables(newWidth, newHeight, tables)) {
        std::free(dst);
        return nullptr;
    }
    gfx::ScaleBlock b;
    b.srcPixels = reinterpret_cast<const uint8_t*>(src);
    b.destPixels = reinterpret_cast<uint8_t*>(dst);
    b.srcWidth = width;
    b.srcHeight = height;
    b.destWidth = newWidth;
    b.destHeight = newHeight;
    // Both row lengths count pixels, not bytes. Source rows may be longer than the picture is
    // wide; destination rows are packed.
    b.srcModulo = rowLength;
    b.destModulo = newWidth;
    b.smooth = smooth ? 1 : 0;
    b.format = 10;
    b.bytesPerPixel = 4;
    b.xFractions = tables->xFractions;
    b.yFractions = tables->yFractions;
    b.xSteps = tables->xSteps;
    b.ySteps = tables->ySteps;
    gfx::ScaleBitmap(&b);
    return dst;
}

ErrorCode FailWithName(ErrorCode code, const char* fileName) {
    kernel::SetErrorArg(fileName ? fileName : "");
    return code;
}

}  // namespace

// There is one slot: a later call replaces the function, and null turns the selection step off.
void SetSelectImageLoaders(SelectImageLoadersFunction function) { gSelectImageLoaders = function; }

// Turns the word reported by a load back into a name. A word that matches neither constant nor a
// listed plug-in gives an empty string.
const char* GetLoaderName(uintptr_t loaderWord) {
    if (loaderWord == kLoaderInbuilt) return "inbuilt";
    if (loaderWord == kLoaderNative) return "native";
    for (ImageLoaderPlugin* p : ImageLoaderPlugins())
        if (PluginWord(p) == loaderWord) return p->moduleName;
    return "";
}

// Asks the selected plug-ins in list order, and the first that accepts the file answers; the
// inbuilt loader is asked last. Returns 1 if the picture was recognised, otherwise 0 with no
// result written. Each result pointer may be null.
int32_t ProbeImageLoaders(const char* fileName, const char* loaders, const char* adapters, int32_t* scalable,
                          int32_t* width, int32_t* height, int32_t* hasAlpha, int32_t* transparency) {
    for (ImageLoaderPlugin* p : ImageLoaderPlugins()) {
        if (!PluginSelected(p, loaders) || !Callable(p) || !p->IsImage) continue;
        ImageInfo info;
        info.adapterList = adapters;
        if (!p->IsImage(fileName, &info)) continue;
        if (width) *width = int32_t(info.width);
        if (height) *height = int32_t(info.height);
        if (hasAlpha) *hasAlpha = info.hasAlpha ? 1 : 0;
        if (scalable) *scalable = info.kind == 1;
        if (transparency) *transparency = (info.flags & kInfoHasTransparentColour) ? 1 : 0;
        return 1;
    }
    // Leaving out unset makes LoadImageInbuilt probe only, so key comes back as 0 or 1. Locals are
    // passed because it writes the size without testing for null.
    int32_t w = 0, h = 0, a = 0;
    int64_t key = 0;
    if (LoadImageInbuilt({.fileName = fileName, .loaders = loaders, .adapters = adapters, .keyOut = &key, .width = &w,
            .height = &h, .hasAlpha = &a}))
        return 0;
    if (width) *width = w;
    if (height) *height = h;
    if (hasAlpha) *hasAlpha = a;
    if (transparency) *transparency = int32_t(key);
    if (scalable) *scalable = 0;
    return 1;
}

// Loads through the first plug-in that takes the file, or else the inbuilt loader, then scales,
// then checks alpha and transparency. The handle owns the picture from the moment it is loaded, so
// each later failure must release it. Results are stored only at the end, after the last check;
// out must not be null, while the other result pointers may be.
ErrorCode LoadImageWithLoaders(const ImageLoad& request) {
    const char* fileName = request.fileName;
    const char* loaders = request.loaders;
    const char* adapters = request.adapters;
    const uint32_t* palette = request.palette;
    int64_t keyColor = request.keyColor;
    uint32_t loadMode = request.loadMode;
    uint32_t alphaMode = request.alphaMode;
    int32_t transparencyRequired = request.transparencyRequired;
    int32_t targetWidth = request.targetWidth, targetHeight = request.targetHeight;
    int32_t smooth = request.smooth;
    ImageHandle** out = request.out;
    gfx::BitmapHandle** alphaOut = request.alphaOut;
    uint32_t** paletteOut = request.paletteOut;
    int64_t* keyOut = request.keyOut;
    int32_t* width = request.width;
    int32_t* height = request.height;
    int32_t* rowLength = request.rowLength;
    int32_t* hasAlpha = request.hasAlpha;
    int32_t* scalable = request.scalable;
    uintptr_t* loaderWord = request.loaderWord;
    ImageHandle* handle = new (std::nothrow) ImageHandle;
    if (!handle) return ERR_MEM;
    // Runs before the plug-in list is walked, so that its choice can take effect in this load.
    if (gSelectImageLoaders) gSelectImageLoaders(loaders);

    int32_t w = 0, h = 0, rowLen = 0, alpha = 0, isScalable = 0;
    int64_t key = kKeyNone;
    uint32_t* pal = nullptr;
    uintptr_t word = kLoaderInbuilt;
    uint32_t* pixels = nullptr;

    ImageInfo info;
    for (ImageLoaderPlugin* p : ImageLoaderPlugins()) {
        if (!PluginSelected(p, loaders) || !Callable(p) || !p->LoadImage) continue;
        // Reset for each plug-in, so that nothing written by one that declined reaches the next.
        info = ImageInfo{};
        info.flags = transparencyRequired ? uint32_t(kInfoNeedTransparency) : 0u;
        // A percentage goes through as its unsigned bit pattern: -50 arrives as 4294967246, and a
        // plug-in has to convert it back to a signed value.
        info.requestedWidth = uint32_t(targetWidth);
        info.requestedHeight = uint32_t(targetHeight);
        info.smooth = uint32_t(smooth);
        info.adapterList = adapters;
        if (void* object = p->LoadImage(fileName, &info)) {
            // A set loader marks the object as the plug-in's; for an inbuilt picture it stays
            // null.
            handle->loader = p;
            handle->loaderObject = object;
            break;
        }
    }

    if (handle->loader) {
        ImageLoaderPlugin* p = handle->loader;
        isScalable = info.kind == 1;
        if (isScalable) {
            // The plug-in has already drawn at the requested size. Its size becomes the target, so
            // the scaling step below finds nothing left to do, while the handle keeps the natural
            // size for later transforms.
            if (info.flags & kInfoRenderedAtSize) {
                handle->width = int32_t(info.naturalWidth);
                handle->height = int32_t(info.naturalHeight);
                targetWidth = int32_t(info.width);
                targetHeight = int32_t(info.height);
            } else {
                handle->width = int32_t(info.width);
                handle->height = int32_t(info.height);
            }
        }
        // This makes alpha compulsory: a picture that then reports none fails with ERR_NOALPHA.
        if (info.wantsAlpha) alphaMode = 1;
        // The plug-in gets info again and may update it, so the size, row length and alpha flag
        // are read only after this call.
        pixels = p->GetImage ? p->GetImage(handle->loaderObject, &info) : nullptr;
        // What a plug-in reports about its buffer is checked before the
        // buffer is read: rows at least as long as the picture is wide, and
        // a size the decoders would accept too.
        if (pixels && (info.rowLength < info.width || !DecodablePixels(info.width, info.height) ||
                       !DecodablePixels(info.rowLength, info.height)))
            pixels = nullptr;
        if (!pixels) {
            ReleaseImageHandle(handle);
            return FailWithName(ERR_LOADPICTURE2, fileName);
        }
        w = int32_t(info.width);
        h = int32_t(info.height);
        rowLen = int32_t(info.rowLength);
        alpha = info.hasAlpha ? 1 : 0;
        word = PluginWord(p);
    } else {
        InbuiltImage* image = nullptr;
        // The picture's own transparency is asked for both when a mask is
        // wanted and when an alpha channel is: a GIF's transparent index
        // becomes alpha 0 either way.
        const uint32_t mode = transparencyRequired || alphaMode == 1 ? 2 : loadMode;
        const ErrorCode err = LoadImageInbuilt({.fileName = fileName, .loaders = loaders, .adapters = adapters,
                .palette = palette, .keyColor = keyColor, .loadMode = mode, .out = &image, .paletteOut = &pal,
                .keyOut = &key, .width = &w, .height = &h, .hasAlpha = &alpha, .loaderWord = &word});
        if (err) {
            // LoadImageInbuilt has already recorded the file name where its error needs one, so
            // the code is passed on unchanged.
            ReleaseImageHandle(handle);
            return err;
        }
        handle->loaderObject = image;
        // This marker is not a colour: the transparency already lies in the pixels' alpha. It is
        // therefore turned into an alpha request, which also meets the transparency requirement,
        // and the key is cleared so that the caller does not take it for a colour.
        if (key == kKeyTransparent) {
            alphaMode = 1;
            key = kKeyNone;
            alpha = 1;
            transparencyRequired = 0;
        }
        rowLen = w;
        pixels = GetInbuiltImagePixels(image);
        if (!pixels) {
            std::free(pal);
            ReleaseImageHandle(handle);
            return FailWithName(ERR_LOADPICTURE2, fileName);
        }
    }
    handle->pixels = pixels;
    // For failures after the pixels were obtained. The palette is null for plug-in pictures, which
    // free accepts.
    auto fail = [&](ErrorCode code) {
        std::free(pal);
        ReleaseImageHandle(handle);
        return code;
    };

    const int32_t tw = TargetSize(targetWidth, w), th = TargetSize(targetHeight, h);
    if (tw != w || th != h) {
        if (tw < 1 || th < 1) return fail(ERR_MEM);
        if (isScalable) {
            // The matrix scales from the natural size, not from the size last rendered: a natural
            // width of 200 and a target of 300 give 1.5. Where no natural size was stored, the
            // loaded size stands in.
            const int32_t natW = handle->width ? handle->width : w, natH = handle->height ? handle->height : h;
            const double matrix[4] = {double(tw) / natW, 0, 0, double(th) / natH};
            uint32_t* rendered = nullptr;
            int32_t renderedRow = 0;
            if (const ErrorCode err = TransformImageHandle(handle, {.matrix = matrix, .tx = 0.0, .ty = 0.0,
                    .width = tw, .height = th, .pixels = &rendered, .rowLength = &renderedRow}))
                return fail(err);
            rowLen = renderedRow;
        } else {
            // The handle keeps the copy beside the original pixels, and its release on failure
            // covers both. The copy's rows are packed, hence the new row length.
            handle->scaledPixels = ScalePixels(pixels, w, h, rowLen, tw, th, smooth);
            if (!handle->scaledPixels) return fail(ERR_MEM);
            rowLen = tw;
        }
        w = tw;
        h = th;
    }

    gfx::BitmapHandle* alphaChannel = nullptr;
    bool alphaMade = false;
    if (alphaMode != 0) {
        // Mode 1 demands alpha, while other nonzero modes take it if present. alphaMade is set
        // even when the caller wants no separate channel, because the transparency check below
        // needs to know.
        if (alpha) {
            if (alphaOut) {
                // Made after scaling, so that the channel matches the final width, height and row
                // length.
                alphaChannel = gfx::AlphaChannelFromARGB(GetImageHandleBitmap(handle), w, h, uint32_t(rowLen));
                if (!alphaChannel) return fail(ERR_MEM);
            }
            alphaMade = true;
        } else if (alphaMode == 1) {
            return fail(FailWithName(ERR_NOALPHA, fileName));
        }
    }
    // Either a colour key or alpha in the picture meets the requirement. Mode 2 skips the check,
    // and a picture with neither is then accepted.
    if (transparencyRequired && alphaMode != 2 && !alphaMade && key == kKeyNone) {
        gfx::FreeAlphaChannel(alphaChannel);
        return fail(FailWithName(ERR_NOTRANSPARENCY, fileName));
    }

    *out = handle;
    if (alphaOut) *alphaOut = alphaChannel;
    // As with the inbuilt loader, the caller takes over the palette or it is freed here.
    if (paletteOut) *paletteOut = pal;
    else std::free(pal);
    if (keyOut) *keyOut = key;
    if (width) *width = w;
    if (height) *height = h;
    if (rowLength) *rowLength = rowLen;
    if (hasAlpha) *hasAlpha = alpha;
    if (scalable) *scalable = isScalable;
    if (loaderWord) *loaderWord = word;
    return ERR_NONE;
}

}  // namespace tb::image
