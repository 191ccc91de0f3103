/*
 * Turns PNG files into 32-bit pixel words and back. Decoding has libpng normalise every colour
 * type to 8-bit RGB or RGBA rows, then packs those rows into words; encoding unpacks words into
 * rows of the same two layouts. Both directions reach the file through callbacks that find a
 * PNGStream in libpng's I/O pointer. Any failure inside libpng or a callback, and those raised
 * here with png_error, lands in the setjmp branch, so that branch has to know about every resource
 * acquired after it.
 */
#include "scene/codecs/png.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include <png.h>

#include "common/checked.h"
#include "scene/codecs/decode_limits.h"
#include "common/error_codes.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

// libpng reports errors through our error callback, which must not return:
// it jumps back to the setjmp of DecodePNG or EncodePNG. Everything those
// calls allocate is held in volatile locals that the error branch releases.

namespace tb::image {

namespace {

// The most memory libpng may take at once (a chunk's data, its row
// buffers): 16 MiB. libpng allocates and clears a text chunk's buffer at the
// length the chunk claims, so a few forged bytes could otherwise cost
// gigabytes; the picture's own pixels are allocated by us, within the
// decoders' limits.
constexpr png_alloc_size_t kMaxPNGChunkBytes = png_alloc_size_t(16) << 20;

// A request of exactly 16 MiB still passes; one byte more gets null, which libpng handles as a
// failed allocation.
png_voidp LimitedMalloc(png_structp, png_alloc_size_t size) {
    return size <= kMaxPNGChunkBytes ? std::malloc(size) : nullptr;
}

void LimitedFree(png_structp, png_voidp p) { std::free(p); }

// The I/O pointer of libpng: the file and whether a write came up short.
struct PNGStream {
    platform::FileHandle* file = nullptr;
    // Set just before the jump, so EncodePNG's error branch can tell a failed write from other
    // errors.
    bool writeFailed = false;
};

// Gets the jmp_buf from the error pointer given when the png struct was created. The value 1 makes
// setjmp return nonzero and so enter the error branch.
[[noreturn]] void ErrorCallback(png_structp png, png_const_charp) {
    auto* jump = static_cast<jmp_buf*>(png_get_error_ptr(png));
    longjmp(*jump, 1);
}
// Warnings are dropped and work goes on; without a callback libpng would print them to stderr.
void WarningCallback(png_structp, png_const_charp) {}

void ReadCallback(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<PNGStream*>(png_get_io_ptr(png));
    // A file that ends early must not go on with a partly filled buffer, so a short read ends the
    // decode.
    if (platform::FileRead(s->file, data, length) != length) png_error(png, "Read error!");
}

// A short write (a full disk) ends the encode instead of leaving a
// truncated file that looks written.
void WriteCallback(png_structp png, png_bytep data, size_t length) {
    auto* s = static_cast<PNGStream*>(png_get_io_ptr(png));
    if (platform::FileWrite(s->file, data, length) != length) {
        s->writeFailed = true;
        png_error(png, "Write error!");
    }
}

void FlushCallback(png_structp png) {
    auto* s = static_cast<PNGStream*>(png_get_io_ptr(png));
    platform::FileFlush(s->file);
}

}  // namespace

void DecodePNG(platform::FileHandle* fh, int32_t sizeOnly, int32_t* width, int32_t* height, uint32_t** pixels,
               int32_t* hasAlpha, ErrorCode* result) {
    jmp_buf jump;
    PNGStream stream;
    stream.file = fh;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &jump, ErrorCallback, WarningCallback,
                                               nullptr, LimitedMalloc, LimitedFree);
    if (!png) {
        *result = ERR_MEM;
        return;
    }
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
    if (!info || !endInfo) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        *result = ERR_MEM;
        return;
    }
    // These change after setjmp. Without volatile on the pointers themselves, their values would
    // be indeterminate after the longjmp, and the frees could miss or corrupt memory.
    uint32_t* volatile out = nullptr;
    png_bytep volatile row = nullptr;
    png_bytep volatile whole = nullptr;
    volatile ErrorCode failure = ERR_LOADPICTURE2;
    if (setjmp(jump)) {
        png_destroy_read_struct(&png, &info, &endInfo);
        std::free(out);
        std::free(row);
        std::free(whole);
        *result = failure;
        return;
    }
    png_set_read_fn(png, &stream, ReadCallback);
    png_set_chunk_malloc_max(png, kMaxPNGChunkBytes);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colourType, &interlace, nullptr, nullptr);

    // After these steps each pixel is 3 or 4 whole bytes. A 10-pixel row of 1-bit grey goes from 2
    // bytes to 10 when expanded and to 30 as RGB; a palette picture with tRNS ends as RGBA.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Gives 7 for an interlaced picture and 1 otherwise. It must come before png_read_update_info,
    // which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Read again because the values from the header describe the stored pixels, not the
    // transformed rows that the loops below walk.
    colourType = png_get_color_type(png, info);
    bitDepth = png_get_bit_depth(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA;

    if (sizeOnly) {
        png_destroy_read_struct(&png, &info, &endInfo);
        *width = int32_t(w);
        *height = int32_t(h);
        if (hasAlpha) *hasAlpha = alpha;
        *result = ERR_NONE;
        return;
    }

    // The packing loops step 3 or 4 bytes per pixel without further checks, so this guarantees
    // that a row holds that many.
    if ((colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA) || bitDepth != 8 ||
        rowBytes < size_t(w) * (alpha ? 4 : 3))
        png_error(png, "unsupported");
    // From here to the reset below, a jump means an allocation failed or a size was refused, and
    // is reported as ERR_MEM. A pixel count of 0 leaves out null and ends the same way.
    failure = ERR_MEM;
    if (const size_t count = DecodablePixels(w, h)) out = AllocPixels(count);
    if (!out) png_error(png, "out of memory");
    row = static_cast<png_bytep>(std::malloc(rowBytes));
    if (!row) png_error(png, "out of memory");
    // Each interlace pass supplies only some of the pixels, so the rows of the whole picture must
    // be kept until the last pass has filled them in.
    if (passes >= 2) {
        size_t total;
        if (!CheckedMul(rowBytes, h, &total)) png_error(png, "out of memory");
        whole = static_cast<png_bytep>(std::malloc(total));
        if (!whole) png_error(png, "out of memory");
    }
    failure = ERR_LOADPICTURE2;
    if (whole) {
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, whole + size_t(y) * rowBytes, nullptr);
    }
    for (png_uint_32 y = 0; y < h; ++y) {
        png_bytep src = row;
        if (whole) src = whole + size_t(y) * rowBytes;
        else png_read_row(png, row, nullptr);
        uint32_t* dst = out + size_t(y) * w;
        // Bytes 12 34 56 80 (hex, in R, G, B, A order) become 0x80123456; without alpha the top
        // byte stays 0.
        if (alpha) {
            for (png_uint_32 x = 0; x < w; ++x, src += 4)
                dst[x] = uint32_t(src[3]) << 24 | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        } else {
            for (png_uint_32 x = 0; x < w; ++x, src += 3)
                dst[x] = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
        }
    }
    // What follows the pixels (text, time stamps) is not needed: it is not
    // read, so a broken or forged tail cannot cost a picture that decoded.
    png_destroy_read_struct(&png, &info, &endInfo);
    // Only the work buffers are freed; out passes to the caller.
    std::free(row);
    std::free(whole);
    *width = int32_t(w);
    *height = int32_t(h);
    *pixels = out;
    if (hasAlpha) *hasAlpha = alpha;
    *result = ERR_NONE;
}

void EncodePNG(PNGWriteJob* job) {
    if (job->width < 1 || job->height < 1 || !job->pixels) {
        job->result = ERR_MEM;
        return;
    }
    const int colourType = job->hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    jmp_buf jump;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &jump, ErrorCallback, WarningCallback);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        job->result = ERR_MEM;
        return;
    }
    // Kept on the heap behind a pointer that is set before setjmp and never changed, so the file
    // handle and writeFailed can be relied on after a jump.
    PNGStream* const stream = new (std::nothrow) PNGStream;
    if (!stream) {
        png_destroy_write_struct(&png, &info);
        job->result = ERR_MEM;
        return;
    }
    png_bytep volatile row = nullptr;
    if (setjmp(jump)) {
        png_destroy_write_struct(&png, &info);
        platform::FileClose(stream->file);
        std::free(row);
        job->result = stream->writeFailed ? ERR_WRITE : ERR_MEM;
        delete stream;
        return;
    }
    // Opened after setjmp, so later errors close it in the error branch; a failed open is cleaned
    // up here, as there is nothing to close.
    stream->file = platform::FileOpen(job->fileName, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!stream->file) {
        png_destroy_write_struct(&png, &info);
        delete stream;
        job->result = ERR_WRITEFILE;
        return;
    }
    png_set_write_fn(png, stream, WriteCallback, FlushCallback);
    png_set_IHDR(png, info, png_uint_32(job->width), png_uint_32(job->height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Four bytes per pixel is enough for both layouts; RGB rows use three of them.
    row = static_cast<png_bytep>(std::malloc(size_t(job->width) * 4));
    if (!row) png_error(png, "out of memory");
    const auto* src = reinterpret_cast<const uint8_t*>(job->pixels);
    // The source advances by rowBytes, not width * 4, so rows may have padding behind them.
    for (int32_t y = 0; y < job->height; ++y, src += job->rowBytes) {
        const auto* p = reinterpret_cast<const uint32_t*>(src);
        png_bytep o = row;
        for (int32_t x = 0; x < job->width; ++x) {
            *o++ = png_byte(p[x] >> 16);
            *o++ = png_byte(p[x] >> 8);
            *o++ = png_byte(p[x]);
            if (job->hasAlpha) *o++ = png_byte(p[x] >> 24);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::free(row);
    // Must follow png_write_end, which still writes through the stream. A result of 0 becomes
    // ERR_CLOSEFILE even though every write succeeded.
    const int closed = platform::FileCommit(stream->file);
    delete stream;
    job->result = closed ? ERR_NONE : ERR_CLOSEFILE;
}

}  // namespace tb::image
