#include "scene/codecs/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <jpeglib.h>
#include <jerror.h>

#include "common/checked.h"
#include "common/cpu_features.h"
#include "scene/codecs/decode_limits.h"
#include "common/error_codes.h"
#include "platform/files/stream.h"

// libjpeg reports errors by calling error_exit, which must not return: ours
// jumps back to the setjmp of the decode or encode call. Only C frames of
// libjpeg and the callbacks below lie between the two, and every resource of
// the call is held in volatile locals that the error branch releases.

namespace tb::image {

namespace {

// Input is read in portions of this size (and encoder output is gathered
// in them).
constexpr size_t kPortion = 65536;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void ResetErrorManager(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

jpeg_error_mgr* InstallErrorManager(ErrorManager* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = ErrorExit;
    e->pub.emit_message = EmitMessage;
    e->pub.output_message = OutputMessage;
    e->pub.format_message = FormatMessage;
    e->pub.reset_error_mgr = ResetErrorManager;
    return &e->pub;
}

// libjpeg calls this before each row of blocks it takes in from a picture
// of several scans; one past the scan limit ends the decode as corrupt.
void RefuseEndlessScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJPEGScans)
        ERREXIT(cinfo, JERR_BAD_SCAN_SCRIPT);
}

// --- source: a stream-layer file in portions, or a memory block as it lies ---

struct SourceManager {
    jpeg_source_mgr pub;
    platform::FileHandle* file;
    const uint8_t* memory;
    size_t position;
    size_t length;
    JOCTET* buffer;
    bool startOfFile;
};

SourceManager* Source(j_decompress_ptr cinfo) { return reinterpret_cast<SourceManager*>(cinfo->src); }

void InitSource(j_decompress_ptr cinfo) { Source(cinfo)->startOfFile = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    SourceManager* src = Source(cinfo);
    size_t n;
    if (src->file) {
        n = platform::FileRead(src->file, src->buffer, kPortion);
    } else if (src->position < src->length) {
        // A memory block is read where it lies, all at once.
        n = src->length - src->position;
        src->pub.next_input_byte = src->memory + src->position;
        src->pub.bytes_in_buffer = n;
        src->position = src->length;
        src->startOfFile = false;
        return TRUE;
    } else {
        n = 0;
    }
    if (n == 0) {
        if (src->startOfFile) {
            cinfo->err->msg_code = JERR_INPUT_EMPTY;
            cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
        }
        // A truncated picture: libjpeg fills the missing rest once it meets
        // the end of the image.
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        cinfo->err->emit_message(reinterpret_cast<j_common_ptr>(cinfo), -1);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    SourceManager* src = Source(cinfo);
    while (size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void InstallSource(j_decompress_ptr cinfo, const void* source, size_t memoryLength) {
    auto* src = static_cast<SourceManager*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(SourceManager)));
    src->buffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kPortion));
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    if (memoryLength == 0) {
        src->file = static_cast<platform::FileHandle*>(const_cast<void*>(source));
        src->memory = nullptr;
    } else {
        src->file = nullptr;
        src->memory = static_cast<const uint8_t*>(source);
    }
    src->position = 0;
    src->length = memoryLength;
    src->startOfFile = true;
    cinfo->src = &src->pub;
}

// An "Adobe" APP14 marker says that CMYK samples are stored inverted.
bool HasAdobeMarker(j_decompress_ptr cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 14 && m->data_length > 11 && std::memcmp(m->data, "Adobe", 5) == 0)
            return true;
    return false;
}

#if defined(JCS_EXTENSIONS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kDirectBGRX = true;
constexpr J_COLOR_SPACE kBGRX = JCS_EXT_BGRX;
#else
constexpr bool kDirectBGRX = false;
constexpr J_COLOR_SPACE kBGRX = JCS_RGB;
#endif
// Pictures of at least this many bytes (more than a core's nearer caches
// hold) are written past the caches.
constexpr size_t kStreamedPictureBytes = size_t{4} << 20;

// Copies n BGRX words with the X byte cleared. With `stream` the stores go
// past the caches: a big picture is not read again soon, and streaming
// saves reading each destination line in before it is written.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void StreamClearingTopBytesWide(const uint32_t* src, uint32_t* dst, size_t n) {
    for (; n && (reinterpret_cast<uintptr_t>(dst) & 31); --n) *dst++ = *src++ & 0x00FFFFFFu;
    const __m256i mask = _mm256_set1_epi32(0x00FFFFFF);
    for (; n >= 8; n -= 8, src += 8, dst += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), mask));
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] & 0x00FFFFFFu;
}

#endif

void CopyClearingTopBytes(const uint32_t* src, uint32_t* dst, size_t n, bool stream) {
#if defined(__x86_64__)
    if (stream && common::HasAvx2()) return StreamClearingTopBytesWide(src, dst, n);
#endif
#if defined(__SSE2__)
    if (stream) {
        for (; n && (reinterpret_cast<uintptr_t>(dst) & 15); --n) *dst++ = *src++ & 0x00FFFFFFu;
        const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
        for (; n >= 4; n -= 4, src += 4, dst += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst),
                             _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), mask));
    }
#else
    (void)stream;
#endif
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] & 0x00FFFFFFu;
}

void ConvertRGBRow(const JSAMPLE* in, uint32_t* out, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, in += 3) out[x] = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
}

void ConvertCMYKRow(const JSAMPLE* in, uint32_t* out, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x, in += 4) {
        uint32_t c = in[0], m = in[1], y = in[2], b = in[3];
        if (inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            b = 255 - b;
        }
        const uint32_t k = 255 - b;
        const uint32_t r = (255 - c) * k / 255, g = (255 - m) * k / 255, bl = (255 - y) * k / 255;
        out[x] = r << 16 | g << 8 | bl;
    }
}

// --- destination: a growing memory block ---

struct OutputRecord {
    uint8_t* data;
    size_t capacity;
    size_t length;
};

struct DestinationManager {
    jpeg_destination_mgr pub;
    OutputRecord* output;
    JOCTET* buffer;
};

DestinationManager* Destination(j_compress_ptr cinfo) { return reinterpret_cast<DestinationManager*>(cinfo->dest); }

// Appends bytes to the output record; a failure ends the encode.
void Append(j_compress_ptr cinfo, const JOCTET* bytes, size_t n) {
    OutputRecord* out = Destination(cinfo)->output;
    size_t need;
    if (!CheckedAdd(out->length, n, &need)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    if (need > out->capacity) {
        size_t grown = out->capacity > SIZE_MAX / 2 ? need : std::max(need, out->capacity * 2);
        auto* data = static_cast<uint8_t*>(std::realloc(out->data, grown));
        if (!data) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        out->data = data;
        out->capacity = grown;
    }
    std::memcpy(out->data + out->length, bytes, n);
    out->length = need;
}

void InitDestination(j_compress_ptr cinfo) {
    DestinationManager* d = Destination(cinfo);
    d->buffer = static_cast<JOCTET*>(
        cinfo->mem->alloc_small(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kPortion));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kPortion;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    DestinationManager* d = Destination(cinfo);
    Append(cinfo, d->buffer, kPortion);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kPortion;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    DestinationManager* d = Destination(cinfo);
    Append(cinfo, d->buffer, kPortion - d->pub.free_in_buffer);
}

}  // namespace

ErrorCode DecodeJPEG(const void* source, size_t memoryLength, int32_t sizeOnly, int32_t* width, int32_t* height,
                     uint32_t** pixels) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    uint32_t* volatile out = nullptr;
    cinfo.err = InstallErrorManager(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out);
        return ERR_LOADPICTURE2;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = RefuseEndlessScans;
    cinfo.progress = &progress;
    InstallSource(&cinfo, source, memoryLength);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 14, 256);
    jpeg_read_header(&cinfo, TRUE);

    if (sizeOnly) {
        *width = int32_t(cinfo.image_width);
        *height = int32_t(cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return ERR_NONE;
    }

    // Refused before libjpeg sets up its buffers: a progressive picture
    // keeps coefficients for the whole image, several bytes a pixel.
    if (!DecodablePixels(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return ERR_MEM;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // With libjpeg-turbo's extended colour spaces, BGRX rows on a
    // little-endian machine are already the words 0xXXRRGGBB: only the X
    // byte is cleared as they are copied into the pixels (below).
    const bool direct = !cmyk && kDirectBGRX;
    cinfo.out_color_space = cmyk ? JCS_CMYK : direct ? kBGRX : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const bool inverted = cmyk && HasAdobeMarker(&cinfo);
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    // The colour conversion above leaves nothing else; anything else would
    // not match the row converters.
    if (cinfo.output_components != (cmyk || direct ? 4 : 3)) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);

    JSAMPARRAY row = direct ? nullptr
                            : cinfo.mem->alloc_sarray(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                      w * JDIMENSION(cinfo.output_components), 1);
    // BGRX rows are decoded into a few staging rows that stay in the
    // nearest cache, and copied from there with the X byte cleared. Each
    // staging row starts 4 bytes past a 32-byte boundary: libjpeg-turbo's
    // colour converters write aligned rows with streaming stores, which
    // would send the rows to memory only for the copy to read them back.
    // (Fewer rows than libjpeg would hand out at once are legal too.)
    JSAMPROW stage[8];
    const JDIMENSION stageRows =
        direct ? std::clamp<JDIMENSION>(JDIMENSION(cinfo.rec_outbuf_height), 1, sizeof stage / sizeof stage[0]) : 0;
    const size_t stageStride = (size_t(w) * 4 + 31) & ~size_t{31};
    if (direct) {
        auto* block = static_cast<uint8_t*>(cinfo.mem->alloc_large(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                   JPOOL_IMAGE, stageStride * stageRows + 64));
        uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{31}) + 4;
        for (JDIMENSION i = 0; i < stageRows; ++i) stage[i] = first + size_t(i) * stageStride;
    }
    const size_t count = DecodablePixels(w, h);
    if (count) out = AllocPixels(count);
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return ERR_MEM;
    }
    const bool stream = count >= kStreamedPictureBytes / 4;
    while (cinfo.output_scanline < h) {
        const JDIMENSION y = cinfo.output_scanline;
        uint32_t* dst = out + size_t(y) * w;
        if (direct) {
            const JDIMENSION got = jpeg_read_scanlines(&cinfo, stage, std::min<JDIMENSION>(h - y, stageRows));
            if (got == 0) ERREXIT(&cinfo, JERR_BAD_STATE);
            for (JDIMENSION i = 0; i < got; ++i)
                CopyClearingTopBytes(reinterpret_cast<const uint32_t*>(stage[i]), dst + size_t(i) * w, w, stream);
            continue;
        }
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) ERREXIT(&cinfo, JERR_BAD_STATE);
        if (cmyk) ConvertCMYKRow(row[0], dst, w, inverted);
        else ConvertRGBRow(row[0], dst, w);
    }
#if defined(__SSE2__)
    if (stream) _mm_sfence();
#endif
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *width = int32_t(w);
    *height = int32_t(h);
    *pixels = out;
    return ERR_NONE;
}

void FreeJPEGBuffer(JPEGBuffer* buffer) {
    if (!buffer) return;
    std::free(buffer->data);
    delete buffer;
}

void EncodeJPEG(JPEGEncodeJob* job) {
    job->buffer = nullptr;
    job->data = nullptr;
    job->size = 0;
    job->error = ERR_MEM;
    if (job->width < 1 || job->height < 1 || job->width > JPEG_MAX_DIMENSION || job->height > JPEG_MAX_DIMENSION)
        return;
    const uint32_t w = uint32_t(job->width), h = uint32_t(job->height);
    size_t initial;
    if (!CheckedMul3(w, h, 3, &initial)) return;

    // The holder and the output record live on the heap: the error branch
    // reads them after the jump.
    JPEGBuffer* const holder = new (std::nothrow) JPEGBuffer;
    OutputRecord* const record = new (std::nothrow) OutputRecord{nullptr, 0, 0};
    if (holder && record) record->data = static_cast<uint8_t*>(std::malloc(initial));
    if (!holder || !record || !record->data) {
        delete holder;
        delete record;
        return;
    }
    record->capacity = initial;

    jpeg_compress_struct cinfo{};
    ErrorManager err;
    JSAMPLE* volatile rowBuffer = nullptr;
    cinfo.err = InstallErrorManager(&err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(rowBuffer);
        std::free(record->data);
        delete record;
        delete holder;
        return;
    }
    jpeg_create_compress(&cinfo);
    auto* dest = static_cast<DestinationManager*>(
        cinfo.mem->alloc_small(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_PERMANENT, sizeof(DestinationManager)));
    dest->pub.init_destination = InitDestination;
    dest->pub.empty_output_buffer = EmptyOutputBuffer;
    dest->pub.term_destination = TermDestination;
    dest->output = record;
    dest->buffer = nullptr;
    cinfo.dest = &dest->pub;
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(job->quality, 0, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    rowBuffer = static_cast<JSAMPLE*>(std::malloc(size_t(w) * 3));
    if (!rowBuffer) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    const auto* src = static_cast<const uint8_t*>(job->pixels);
    for (uint32_t y = 0; y < h; ++y, src += job->rowBytes) {
        JSAMPLE* o = rowBuffer;
        if (job->byteOrder == 0) {
            const auto* p = reinterpret_cast<const uint32_t*>(src);
            for (uint32_t x = 0; x < w; ++x, o += 3) {
                o[0] = JSAMPLE(p[x] >> 16);
                o[1] = JSAMPLE(p[x] >> 8);
                o[2] = JSAMPLE(p[x]);
            }
        } else {
            for (uint32_t x = 0; x < w; ++x, o += 3) std::memcpy(o, src + size_t(x) * 4 + 1, 3);
        }
        JSAMPROW rows[1] = {rowBuffer};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(rowBuffer);
    holder->data = record->data;
    holder->size = record->length;
    delete record;
    job->buffer = holder;
    job->data = holder->data;
    job->size = holder->size;
    job->error = ERR_NONE;
}

}  // namespace tb::image
