/*
 * Turns ARGB pixels into a PNG held in a vector and back, with libpng reading and writing through
 * callbacks instead of files. Errors in libpng come back by longjmp to the setjmp in the encoder
 * or decoder, which destroys the libpng structures and returns false. Decoding brings palette,
 * grey and 16-bit images to 8-bit RGBA rows before packing them, under limits on image sides and
 * single allocations.
 */
#include "platform/x11/clipboard_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace tb::platform {

namespace {

// Applied by libpng as it reads the header, before the pixel vector is sized; the largest image
// taken is then 16384 * 16384 pixels of 4 bytes, 1 GiB.
constexpr uint32_t kMaxSide = 16384;
// The most memory libpng may take at once: a text chunk's buffer is
// allocated (and cleared) at the length the chunk claims.
constexpr png_alloc_size_t kMaxPngAlloc = png_alloc_size_t(16) << 20;

png_voidp LimitedMalloc(png_structp, png_alloc_size_t size) {
    return size <= kMaxPngAlloc ? std::malloc(size) : nullptr;
}

void LimitedFree(png_structp, png_voidp p) { std::free(p); }

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction cannot wrap: with 100 bytes and pos 90, a request
    // for 20 fails. png_error does not return, so nothing is copied then.
    if (length > r->size - r->pos) png_error(png, "truncated");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + length);
}

void NoFlush(png_structp) {}

void Silent(png_structp, png_const_charp) {}

}  // namespace

bool EncodeClipboardPng(const uint32_t* argb, int32_t width, int32_t height, bool withAlpha,
                        std::vector<uint8_t>* out) {
    if (width <= 0 || height <= 0) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const size_t channels = withAlpha ? 4 : 3;
    // Built before setjmp, so a longjmp from libpng does not skip its destructor.
    std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
    out->clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteToVector, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* src = argb + static_cast<size_t>(y) * static_cast<size_t>(width);
        uint8_t* d = row.data();
        for (int32_t x = 0; x < width; ++x) {
            // Shifting gives PNG's byte order on any machine: 0x80FF2010 becomes FF 20 10,
            // followed by 80 if alpha is kept.
            const uint32_t p = src[x];
            *d++ = static_cast<uint8_t>(p >> 16);
            *d++ = static_cast<uint8_t>(p >> 8);
            *d++ = static_cast<uint8_t>(p);
            if (withAlpha) *d++ = static_cast<uint8_t>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool DecodeClipboardPng(const uint8_t* data, size_t size, std::vector<uint32_t>* argb, int32_t* width,
                        int32_t* height, bool* hasAlpha) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, Silent, nullptr,
                                               LimitedMalloc, LimitedFree);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    Reader reader{data, size, 0};
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    // Asked before the transformations below, which give every image an alpha channel;
    // transparency stored in a tRNS chunk counts as well.
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!alpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes as many bytes as libpng computes for a row, so that figure must match
    // the 4 bytes per pixel the row buffer provides.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "layout");
    argb->assign(static_cast<size_t>(w) * h, 0);
    row.resize(static_cast<size_t>(w) * 4);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            uint32_t* dst = argb->data() + static_cast<size_t>(y) * w;
            // Interlaced images are read over the rows already filled.
            if (passes > 1) {
                // One row buffer serves all rows, and a pass fills in only its own pixels. Without
                // loading the stored row first, pixels of earlier passes would be overwritten with
                // those of the row before.
                for (png_uint_32 x = 0; x < w; ++x) {
                    const uint32_t p = dst[x];
                    row[x * 4] = static_cast<uint8_t>(p >> 16);
                    row[x * 4 + 1] = static_cast<uint8_t>(p >> 8);
                    row[x * 4 + 2] = static_cast<uint8_t>(p);
                    row[x * 4 + 3] = static_cast<uint8_t>(p >> 24);
                }
            }
            png_read_row(png, row.data(), nullptr);
            for (png_uint_32 x = 0; x < w; ++x) {
                const uint8_t* s = &row[x * 4];
                dst[x] = (uint32_t{s[3]} << 24) | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
            }
        }
    }
    // Chunks after the pixels are not read. The size and *hasAlpha are set only on success, while
    // *argb may already be changed when decoding fails.
    png_destroy_read_struct(&png, &info, nullptr);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *hasAlpha = alpha;
    return true;
}

}  // namespace tb::platform
