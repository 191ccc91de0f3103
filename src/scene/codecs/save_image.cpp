// Saving pictures: the inbuilt writers by format number, then saver
// plug-ins for the numbers they registered.

#include <cstdlib>
#include <memory>
#include <new>

#include "gfx/blit.h"
#include "gfx/image_effects.h"
#include "gfx/raster/geometry.h"
#include "scene/codecs/bmp.h"
#include "scene/codecs/gif.h"
#include "scene/codecs/ilbm.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/jpeg.h"
#include "scene/codecs/loader_plugins.h"
#include "scene/codecs/decode_limits.h"
#include "scene/codecs/png.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/adapters.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::image {

namespace {

// The index buffer below is allocated with malloc, so its owner has to release it with free; the
// default delete would not match.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using IndexBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Colour reduction of 32-bit pixels to at most `colours` palette entries:
// one index byte per pixel. 0 or ERR_MEM.
ErrorCode ReduceColours(const uint32_t* pixels, int32_t width, int32_t height, int32_t colours,
                        int64_t transparentColor, int32_t dither, IndexBuffer* indices, uint32_t palette[256],
                        int32_t* count, int32_t* transparentIndex) {
    size_t n;
    // The sizes are tested before the casts, because a negative size cast to size_t would become a
    // huge one. A product that does not fit in size_t is reported like a failed allocation, as
    // ERR_MEM.
    if (width < 1 || height < 1 || !CheckedMul(size_t(width), size_t(height), &n)) return ERR_MEM;
    indices->reset(static_cast<uint8_t*>(std::malloc(n)));
    if (!*indices) return ERR_MEM;
    *count = colours < 1 ? 1 : colours > 256 ? 256 : colours;
    *transparentIndex = -1;
    // By now *count holds the request clamped to 1..256 (0 gives 1, 300 gives 256), so it cannot
    // exceed the palette's 256 entries. The modulo passed is the width itself, not width * 4. The
    // -1 stored in *transparentIndex lets a caller see afterwards whether an index was set.
    return gfx::QuantizeColors({.pixels = reinterpret_cast<const uint8_t*>(pixels), .format = 10, .bytesPerPixel = 4,
                                .width = width, .height = height, .modulo = uint32_t(width), .indices = indices->get(),
                                .palette = palette, .count = count, .transparentColor = transparentColor,
                                .dither = dither != 0, .transparentIndex = transparentIndex});
}

// The file is opened before the encoder runs, so a name that cannot be opened costs no encoding
// work. Each failure after that ends in FileClose; only a completely written file reaches
// FileCommit.
ErrorCode SaveJPEG(const uint32_t* pixels, int32_t width, int32_t height, const char* fileName, int32_t quality) {
    platform::FileHandle* fh = platform::FileOpen(fileName, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetErrorArg(fileName);
        return ERR_WRITEFILE;
    }
    JPEGEncodeJob job;
    job.pixels = pixels;
    // The width is widened before the multiplication, so the byte count of a row is not computed
    // in 32-bit signed arithmetic.
    job.rowBytes = size_t(width) * 4;
    job.width = width;
    job.height = height;
    job.quality = quality;
    job.byteOrder = 0;
    EncodeJPEG(&job);
    if (job.error) {
        platform::FileClose(fh);
        return job.error;
    }
    // The outcome is kept in a variable so that the encoder's buffer can be freed once, ahead of
    // both the failing and the successful exit. A short write counts as a failure.
    const bool written = platform::FileWrite(fh, job.data, job.size) == job.size;
    FreeJPEGBuffer(job.buffer);
    if (!written) {
        platform::FileClose(fh);
        return ERR_WRITE;
    }
    // All bytes may have been accepted and the save can still fail here, which is reported as
    // ERR_CLOSEFILE rather than ERR_WRITE.
    return platform::FileCommit(fh) ? ERR_NONE : ERR_CLOSEFILE;
}

// One GIF frame of the colour-reduced picture.
ErrorCode SaveGIF(const uint32_t* pixels, int32_t width, int32_t height, const char* fileName,
                  int64_t transparentColor, int32_t colours, int32_t dither) {
    IndexBuffer indices;
    uint32_t palette[256] = {};
    int32_t count = 0, transparentIndex = -1;
    // The colours are reduced before the writer is begun, so a failure here leaves no writer
    // behind that would have to be dropped.
    if (const ErrorCode err = ReduceColours(pixels, width, height, colours, transparentColor, dither, &indices, palette,
                                            &count, &transparentIndex))
        return err;
    GIFWriter* writer = nullptr;
    if (const ErrorCode err = BeginGIFWrite(fileName, width, height, &writer)) return err;
    const ErrorCode written = WriteGIFFrame(writer, indices.get(), width, height, 0, palette, count,
                                           transparentColor != -1 ? transparentIndex : -1, false, false);
    // A writer that was begun ends in exactly one of two calls: DropGIFWrite after a failed frame,
    // EndGIFWrite otherwise. The error of the frame is the one returned.
    if (written) {
        DropGIFWrite(writer);
        return written;
    }
    return EndGIFWrite(writer);
}

// The saver plug-in that writes `format`, and its format entry.
ImageSaverPlugin* FindSaver(uint32_t format, const SaverFormat** entry) {
    // The first enabled plug-in with a matching entry wins, so the order of the list decides
    // between two savers for the same number. *entry is set only on a match.
    for (ImageSaverPlugin* p : ImageSaverPlugins()) {
        if (p->disabled) continue;
        for (const SaverFormat& f : p->formats) {
            // A zero format ends a plug-in's entries: with 5, 0, 7 the 7 is not looked at.
            if (f.format == 0) break;
            if (f.format == format) {
                *entry = &f;
                return p;
            }
        }
    }
    return nullptr;
}

// Hands the picture to the plug-in in one of two shapes, chosen by its format entry: the 32-bit
// pixels as they are, or index bytes with a palette from ReduceColours. For a width of 100 a row
// is 400 bytes in the first shape and 100 in the second.
ErrorCode SaveWithPlugin(uint32_t format, const uint32_t* pixels, int32_t width, int32_t height,
                        const char* fileName, int64_t transparentColor, int32_t hasAlpha, int32_t quality,
                        int32_t colours, int32_t dither) {
    const SaverFormat* entry = nullptr;
    ImageSaverPlugin* saver = FindSaver(format, &entry);
    if (!saver) return ERR_UNKNOWNIMGOUT;
    SaveImageBlock block;
    block.width = uint32_t(width);
    block.height = uint32_t(height);
    block.quality = uint32_t(quality);
    block.format = format;
    // The block only points at these two, so they are declared outside the branch that fills them
    // and stay alive until SaveImage has returned.
    IndexBuffer indices;
    uint32_t palette[256] = {};
    if (entry->flags & kSaverTakesARGB) {
        block.pixels = pixels;
        block.bytesPerRow = uint32_t(width) * 4;
        // Both sides must agree: the picture has alpha and the format can store it. Otherwise the
        // flag stays off, although the pixels passed are the same.
        if (hasAlpha && (entry->flags & kSaverStoresAlpha)) block.flags |= kSaveStoreAlpha;
    } else {
        int32_t count = 0, transparentIndex = -1;
        if (const ErrorCode err = ReduceColours(pixels, width, height, colours, transparentColor, dither, &indices,
                                                palette, &count, &transparentIndex))
            return err;
        block.pixels = indices.get();
        block.palette = palette;
        block.bytesPerRow = uint32_t(width);
        block.indexed = 1;
        block.colourCount = uint32_t(count);
        // An index is announced only if a transparent colour was requested and the reduction set
        // an index for it; -1 must not reach the unsigned field.
        if (transparentColor != -1 && transparentIndex >= 0) {
            block.flags |= kSaveHasTransparentIndex;
            block.transparentIndex = uint32_t(transparentIndex);
        }
    }
    // A saver of the foreign interface kind, or one without a SaveImage entry, ends in the same
    // error as a save that the plug-in itself reports as failed. The tests run left to right, so
    // the pointer is checked before it is called.
    if (saver->interfaceKind == platform::kForeignInterface || !saver->SaveImage ||
        !saver->SaveImage(fileName, &block, transparentColor != -1))
        return ERR_SAVEIMAGE;
    return ERR_NONE;
}

}  // namespace

ErrorCode WritePNGImage(const char* fileName, const uint32_t* pixels, int32_t width, int32_t height,
                        int32_t hasAlpha) {
    PNGWriteJob job;
    job.fileName = fileName;
    job.pixels = pixels;
    // A negative width gives a row length of 0 here instead of a huge size_t. The job still
    // receives the width unchanged.
    job.rowBytes = size_t(width > 0 ? width : 0) * 4;
    job.width = width;
    job.height = height;
    job.hasAlpha = hasAlpha;
    EncodePNG(&job);
    // A null name is replaced before it is passed on as the error argument.
    if (job.result) kernel::SetErrorArg(fileName ? fileName : "");
    return job.result;
}

// Each writer gets only the options it can use: hasAlpha goes to PNG, quality to JPEG, the
// transparent colour, colour count and dithering to GIF, and a plug-in gets them all. BMP and ILBM
// receive just the pixels and the size. A number without a case here is looked up among the
// savers, which yields ERR_UNKNOWNIMGOUT when none has it.
ErrorCode SaveImageFile(uint32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* fileName,
                        int64_t transparentColor, int32_t hasAlpha, int32_t quality, int32_t colours,
                        int32_t dither) {
    switch (format) {
    case IMGFMT_PNG: return WritePNGImage(fileName, pixels, width, height, hasAlpha);
    case IMGFMT_JPEG: return SaveJPEG(pixels, width, height, fileName, quality);
    case IMGFMT_BMP: return WriteBMP(fileName, pixels, width, height);
    case IMGFMT_GIF: return SaveGIF(pixels, width, height, fileName, transparentColor, colours, dither);
    case IMGFMT_ILBM: return WriteILBM(fileName, pixels, width, height);
    default:
        return SaveWithPlugin(format, pixels, width, height, fileName, transparentColor, hasAlpha, quality, colours,
                              dither);
    }
}

// Fetches the bitmap as 32-bit pixels by one of two routes and passes them to SaveImageFile. The
// routes allocate differently, so each frees its own pixels, and each keeps the save's result
// until that is done.
ErrorCode SaveBitmapImage(const BitmapSave& request) {
    const uint32_t format = request.format;
    gfx::BitmapHandle* bitmap = request.bitmap;
    const int32_t width = request.width, height = request.height;
    const char* fileName = request.fileName;
    gfx::BitmapHandle* mask = request.mask;
    const int64_t transparentColor = request.transparentColor;
    gfx::BitmapHandle* alpha = request.alpha;
    const int32_t quality = request.quality, colours = request.colours, dither = request.dither;
    const int32_t readBack = request.readBack;
    const int32_t hasAlpha = alpha ? 1 : 0;
    // On this route the request's mask and alpha bitmaps are not read; whether alpha is saved
    // depends on what the read-back reports.
    if (readBack) {
        // The read-back's extra word says whether the pixels carry alpha.
        uint32_t* pixels = nullptr;
        uint32_t pixelsHaveAlpha = 0;
        if (const ErrorCode err = gfx::ReadVideoBitmapRect(bitmap, 0, 0, width, height, &pixelsHaveAlpha, &pixels))
            return err;
        const ErrorCode r = SaveImageFile(format, pixels, width, height, fileName, transparentColor,
                                         pixelsHaveAlpha ? 1 : 0, quality, colours, dither);
        // Pixels of the read-back are released with delete[], those of BitmapToARGB further down
        // with free; the two must not be swapped.
        delete[] pixels;
        return r;
    }
    uint32_t* pixels = gfx::BitmapToARGB(bitmap, 0, 0, width, height, mask, alpha, transparentColor, false, 0);
    if (!pixels) return ERR_MEM;
    const ErrorCode r =
        SaveImageFile(format, pixels, width, height, fileName, transparentColor, hasAlpha, quality, colours, dither);
    std::free(pixels);
    return r;
}

}  // namespace tb::image
