// The inbuilt image loader: recognises a file by its first bytes, runs the
// matching decoder and falls back to the platform's native loader.

#include <cstdlib>
#include <new>

#include "scene/codecs/bmp.h"
#include "scene/codecs/gif.h"
#include "scene/codecs/ilbm.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/jpeg.h"
#include "scene/codecs/png.h"
#include "scene/codecs/signatures.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/adapters.h"
#include "platform/files/stream.h"
#include "platform/native_stubs.h"

namespace tb::image {

namespace {

using platform::FileHandle;

// The loader rewinds the file between probing, recognising and decoding, so both opens ask for a
// file that can seek.
constexpr uint32_t kOpenMode = platform::kFileRead | platform::kFileTryAdapters | platform::kFileSeekEmulation;
constexpr size_t kRecogniseBytes = 64;

// What a decoder hands back.
struct Decoded {
    uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    int32_t hasAlpha = 0;
    // Holds kKeyNone until a decoder reports something: ILBM stores the key its reader found, a
    // transparent GIF stores kKeyTransparent, and the native loader writes through keyOut.
    int64_t key = kKeyNone;
    uint32_t* palette = nullptr;  // ILBM only
};

// The load request as the native loader takes it.
struct NativeLoadParams {
    // LoadImageInbuilt fills this struct by position, so the order of the fields must match the
    // initialiser there. The pointer fields lead into its locals, which is how the results come
    // back.
    FileHandle* file;
    const char* fileName;
    const char* adapters;
    const uint32_t* palette;
    int64_t keyColor;
    int32_t mode1;
    void** image;
    uint32_t** paletteOut;
    int64_t* keyOut;
    int32_t* width;
    int32_t* height;
    int32_t* hasAlpha;
};

// Runs the decoder of `kind` on the open file. A decoder that closes the
// file itself (GIF) sets *fh to null. 0 or the decoder's error.
ErrorCode RunDecoder(DecoderKind kind, FileHandle** fh, bool sizeOnly, const uint32_t* palette, int64_t keyColor,
                    uint32_t loadMode, Decoded* d) {
    switch (kind) {
    case DECODER_JPEG:
        return DecodeJPEG(*fh, 0, sizeOnly, &d->width, &d->height, &d->pixels);
    case DECODER_PNG: {
        ErrorCode result = ERR_LOADPICTURE2;
        DecodePNG(*fh, sizeOnly, &d->width, &d->height, &d->pixels, &d->hasAlpha, &result);
        return result;
    }
    case DECODER_ILBM: {
        int32_t key = -1;
        // Any negative key means "no key" and is passed as -1. Otherwise the top byte is dropped,
        // so 0xFF00FF00 becomes 0x00FF00.
        const int32_t keyIn = keyColor < 0 ? -1 : int32_t(keyColor & 0xFFFFFF);
        const ErrorCode result = ReadILBM(*fh, sizeOnly, palette, keyIn, loadMode == 1, loadMode == 2, &key,
                                         &d->width, &d->height, &d->pixels, &d->palette);
        d->key = key;
        return result;
    }
    case DECODER_BMP:
        return ReadBMP(*fh, sizeOnly, &d->width, &d->height, &d->pixels);
    case DECODER_GIF: {
        // The decoder owns the file from here and closes it.
        int32_t w = -1, h = -1, frames = 0;
        GIFDecoder* gif = OpenGIFDecoder(*fh, &w, &h, &frames, sizeOnly, true, loadMode == 2);
        *fh = nullptr;
        // Size-only success is judged by w, which starts at -1 and stays negative if no size was
        // read.
        if (sizeOnly) {
            if (w < 0) return ERR_LOADPICTURE2;
            d->width = w;
            d->height = h;
            return ERR_NONE;
        }
        if (!gif) return ERR_LOADPICTURE2;
        int32_t transparency = 0;
        // Only frame 0 is decoded. The pixels are used after the decoder is closed, and pass to
        // the caller in d.
        d->pixels = DecodeGIFFrame(gif, 0, &transparency);
        CloseGIFDecoder(gif);
        if (!d->pixels) return ERR_LOADPICTURE2;
        d->width = w;
        d->height = h;
        if (transparency) d->key = kKeyTransparent;
        return ERR_NONE;
    }
    default:
        return ERR_LOADPICTURE2;
    }
}

// Stores the file name as the argument of the error message, with an empty string for null, and
// hands the code back so that callers can return it directly.
ErrorCode FailWithName(ErrorCode code, const char* fileName) {
    kernel::SetErrorArg(fileName ? fileName : "");
    return code;
}

}  // namespace

// Tries the inbuilt decoders first and the native loader second, each only if the loader string
// admits it. A file that cannot be opened for the inbuilt step ends the call at once, without a
// native attempt. A null request.out asks for the size and flags only. width and height must not
// be null; the other result pointers may be.
ErrorCode LoadImageInbuilt(const InbuiltLoad& request) {
    const char* fileName = request.fileName;
    const char* loaders = request.loaders;
    const char* adapters = request.adapters;
    const uint32_t* palette = request.palette;
    int64_t keyColor = request.keyColor;
    uint32_t loadMode = request.loadMode;
    InbuiltImage** out = request.out;
    uint32_t** paletteOut = request.paletteOut;
    int64_t* keyOut = request.keyOut;
    int32_t* width = request.width;
    int32_t* height = request.height;
    int32_t* hasAlpha = request.hasAlpha;
    uintptr_t* loaderWord = request.loaderWord;
    const bool probing = out == nullptr;
    InbuiltImage* image = new (std::nothrow) InbuiltImage;
    if (!image) return ERR_MEM;
    FileHandle* fh = nullptr;
    // fh can be null here, after a failed open or once the GIF decoder has taken the file.
    auto cleanup = [&] {
        platform::FileClose(fh);
        fh = nullptr;
        FreeInbuiltImage(image);
        image = nullptr;
    };

    Decoded decoded;
    bool done = false;
    if (platform::LoaderNameMatches(loaders, "inbuilt", 0)) {
        fh = platform::FileOpen(fileName, kOpenMode, adapters);
        if (!fh) {
            cleanup();
            return FailWithName(ERR_READFILE, fileName);
        }
        if (probing) {
            int32_t w, h, a, t;
            // 0 means success. Any other result is not final: the file goes on to recognition and
            // a size-only decoder run.
            if (ProbeImage(fh, &w, &h, &a, &t) == 0) {
                cleanup();
                *width = w;
                *height = h;
                if (hasAlpha) *hasAlpha = a;
                if (keyOut) *keyOut = t ? 1 : 0;
                if (paletteOut) *paletteOut = nullptr;
                if (loaderWord) *loaderWord = kLoaderInbuilt;
                return ERR_NONE;
            }
        }
        // Zero-filled because the file may be shorter than the buffer: with 10 bytes read,
        // head[10] to head[63] stay 0 and RecogniseImage still gets a full block.
        uint8_t head[kRecogniseBytes] = {};
        // The probe may have moved the position. The second seek below undoes the read, so the
        // decoder starts at byte 0.
        platform::FileSeek(fh, 0, platform::kSeekStart);
        platform::FileRead(fh, head, sizeof head);
        platform::FileSeek(fh, 0, platform::kSeekStart);
        const DecoderKind kind = RecogniseImage(head, sizeof head);
        if (kind != DECODER_NONE) {
            // Set before the outcome is known; if the decoder fails and the native loader
            // succeeds, it is overwritten below.
            if (loaderWord) *loaderWord = kLoaderInbuilt;
            if (RunDecoder(kind, &fh, probing, palette, keyColor, loadMode, &decoded) == ERR_NONE) {
                image->kind = kind;
                image->pixels = decoded.pixels;
                done = true;
            } else {
                // Drops whatever the failed decoder left, so that the native loader starts from
                // default size, key and alpha values.
                std::free(decoded.pixels);
                std::free(decoded.palette);
                decoded = Decoded{};
            }
        }
    }

    if (!done) {
        // Reached when the inbuilt loader was not selected, the file was not recognised or its
        // decoder failed.
        if (!platform::LoaderNameMatches(loaders, "native", 0)) {
            cleanup();
            return FailWithName(ERR_LOADPICTURE2, fileName);
        }
        // A file still open is reused from its start. It is opened anew if the inbuilt step was
        // skipped or the GIF decoder closed it.
        if (fh) platform::FileSeek(fh, 0, platform::kSeekStart);
        else fh = platform::FileOpen(fileName, kOpenMode, adapters);
        NativeLoadParams params{fh,          fileName,          adapters,          palette,
                                keyColor,    loadMode == 1,     &image->native,    &decoded.palette,
                                &decoded.key, &decoded.width,   &decoded.height,   &decoded.hasAlpha};
        const ErrorCode err = platform::NativeImageLoad(fileName, &params);
        if (err) {
            cleanup();
            if (err == ERR_LOADPICTURE2) return FailWithName(ERR_LOADPICTURE2, fileName);
            return err;
        }
        // From here the picture belongs to image->native; this kind makes GetInbuiltImagePixels
        // and FreeInbuiltImage use that handle instead of image->pixels.
        image->kind = DECODER_NATIVE;
        if (loaderWord) *loaderWord = kLoaderNative;
    }

    platform::FileClose(fh);
    fh = nullptr;
    *width = decoded.width;
    *height = decoded.height;
    if (hasAlpha) *hasAlpha = decoded.hasAlpha;
    if (probing) {
        // When probing, keyOut receives a 0/1 flag for transparency; a real load stores the key
        // itself there.
        if (keyOut) *keyOut = decoded.key != kKeyNone ? 1 : 0;
        if (paletteOut) *paletteOut = nullptr;
        std::free(decoded.palette);
        FreeInbuiltImage(image);
        return ERR_NONE;
    }
    if (keyOut) *keyOut = decoded.key;
    // The palette passes to the caller, who must free it. Without a taker it is freed here.
    if (paletteOut) *paletteOut = decoded.palette;
    else std::free(decoded.palette);
    *out = image;
    return ERR_NONE;
}

// The pixels stay owned by the image and are valid only until it is freed.
uint32_t* GetInbuiltImagePixels(InbuiltImage* image) {
    if (!image) return nullptr;
    if (image->kind == DECODER_NATIVE)
        return const_cast<uint32_t*>(platform::NativeImagePixels(image->native));
    return image->pixels;
}

// The kind decides which allocator gets the pixels back, so it must be set together with them.
void FreeInbuiltImage(InbuiltImage* image) {
    if (!image) return;
    if (image->kind == DECODER_NATIVE) platform::NativeImageFree(image->native);
    else std::free(image->pixels);
    delete image;
}

}  // namespace tb::image
