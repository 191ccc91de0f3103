#include "scene/codecs/bmp.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <vector>

#include "common/byteorder.h"
#include "common/checked.h"
#include "scene/codecs/decode_limits.h"
#include "common/error_codes.h"
#include "kernel/files/error_arg.h"
#include "platform/files/stream.h"
#include "platform/files/whole_file.h"

namespace tb::image {

using platform::FileHandle;

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T[], FreeDeleter>;

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kHeaderSize = 54;  // file header and the 40-byte info header

struct BMPHeader {
    uint32_t fileSize;
    uint32_t dataOffset;
    uint32_t infoSize;
    int32_t width;
    int32_t height;
    uint16_t bitsPerPixel;
    uint32_t compression;
    uint32_t colorsUsed;
};

BMPHeader ParseHeader(const uint8_t* h) {
    // h holds the file from offset 2 on.
    BMPHeader r;
    r.fileSize = LoadLE32(h + 0);
    r.dataOffset = LoadLE32(h + 8);
    r.infoSize = LoadLE32(h + 12);
    r.width = int32_t(LoadLE32(h + 16));
    r.height = int32_t(LoadLE32(h + 20));
    r.bitsPerPixel = LoadLE16(h + 26);
    r.compression = LoadLE32(h + 28);
    r.colorsUsed = LoadLE32(h + 44);
    return r;
}

inline uint32_t RGB(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// Stored row length: the depth's bytes rounded up to a multiple of 4.
size_t StoredRowBytes(size_t width, uint32_t bits) {
    size_t bytes = (width * bits + 7) / 8;
    return (bytes + 3) & ~size_t(3);
}

bool SupportedEncoding(uint32_t bits, uint32_t compression) {
    switch (bits) {
    case 1:
    case 4:
    case 24:
        return compression == 0;
    case 8:
        return compression == 0 || compression == 1;
    case 16:
        return compression == 0 || compression == 3;
    default:
        return false;
    }
}

// The palette follows the info header. Entries not in the file stay 0.
bool ReadPalette(FileHandle* fh, const BMPHeader& hdr, uint32_t palette[256]) {
    size_t count = hdr.colorsUsed;
    if (count == 0) count = size_t(1) << hdr.bitsPerPixel;
    if (count > 256) count = 256;
    if (FileSeek(fh, int64_t(kFileHeaderSize) + hdr.infoSize, platform::kSeekStart) < 0) return false;
    uint8_t raw[256 * 4];
    if (FileRead(fh, raw, count * 4) != count * 4) return false;
    for (size_t i = 0; i < count; i++) palette[i] = RGB(raw[i * 4 + 2], raw[i * 4 + 1], raw[i * 4]);
    return true;
}

// One colour channel of a bit-field pixel: where the mask's bits lie and
// how many there are (at most the top 8 are used).
struct MaskChannel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
};

MaskChannel MakeMaskChannel(uint32_t mask) {
    MaskChannel c;
    if (!mask) return c;
    c.shift = uint32_t(__builtin_ctz(mask));
    uint32_t run = mask >> c.shift;
    while (run & 1) {
        c.bits++;
        run >>= 1;
    }
    if (c.bits > 8) {
        c.shift += c.bits - 8;
        c.bits = 8;
    }
    c.mask = ((1u << c.bits) - 1) << c.shift;
    return c;
}

// The channel's value widened to 8 bits by repeating its bits, so that a
// full field gives 255 and 5-bit 5 gives 41, as image tools write them.
inline uint32_t MaskValue(uint32_t v, const MaskChannel& c) {
    if (!c.bits) return 0;
    uint32_t x = (v & c.mask) >> c.shift;
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += int(c.bits)) out = (out << c.bits) | x;
    const uint32_t total = ((8 + c.bits - 1) / c.bits) * c.bits;
    return (out >> (total - 8)) & 0xFF;
}

// The three colour masks of a 16-bit bit-field file. They stand at file
// offset 54 whichever info header the file has: right behind a 40-byte
// header, or as the header's own fields in the longer versions.
struct BitFields {
    MaskChannel red, green, blue;
};

bool ReadBitFields(FileHandle* fh, BitFields* out) {
    if (FileSeek(fh, int64_t(kHeaderSize), platform::kSeekStart) < 0) return false;
    uint8_t raw[12];
    if (FileRead(fh, raw, sizeof raw) != sizeof raw) return false;
    out->red = MakeMaskChannel(LoadLE32(raw) & 0xFFFF);
    out->green = MakeMaskChannel(LoadLE32(raw + 4) & 0xFFFF);
    out->blue = MakeMaskChannel(LoadLE32(raw + 8) & 0xFFFF);
    return true;
}

// One stored row to pixels.
void DecodeRow(const uint8_t* row, uint32_t bits, const uint32_t* palette, const BitFields* fields, uint32_t* out,
               size_t width) {
    switch (bits) {
    case 1:
        for (size_t x = 0; x < width; x++) out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
        break;
    case 4:
        for (size_t x = 0; x < width; x++) out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        break;
    case 8:
        for (size_t x = 0; x < width; x++) out[x] = palette[row[x]];
        break;
    case 16:
        if (fields) {
            for (size_t x = 0; x < width; x++) {
                uint32_t v = LoadLE16(row + 2 * x);
                out[x] = RGB(MaskValue(v, fields->red), MaskValue(v, fields->green), MaskValue(v, fields->blue));
            }
            break;
        }
        for (size_t x = 0; x < width; x++) {
            uint32_t v = LoadLE16(row + 2 * x);
            out[x] = RGB((v & 0xF800) >> 8, (v & 0x07E0) >> 3, (v & 0x1F) << 3);
        }
        break;
    case 24:
        for (size_t x = 0; x < width; x++) out[x] = RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        break;
    }
}

// RLE8 into a zeroed index picture, first decoded line at the bottom. Stops
// after `limit` bytes (the file size field less the data offset), at the
// end-of-bitmap escape or when every row is done; the end of the file
// before that is a truncated body.
bool DecodeRLE8(FileHandle* fh, uint64_t limit, uint8_t* indices, size_t width, size_t height) {
    uint64_t consumed = 0;
    auto next = [&](int& b) {
        b = FileGetC(fh);
        if (b < 0) return false;
        consumed++;
        return true;
    };
    size_t row = 0;
    uint64_t x = 0;
    auto line = [&] { return indices + (height - 1 - row) * width; };
    while (row < height && consumed < limit) {
        int n, v;
        if (!next(n) || !next(v)) return false;
        if (n > 0) {
            uint8_t* p = line();
            const uint64_t end = x + uint64_t(n);
            for (; x < end && x < width; x++) p[x] = uint8_t(v);
            x = end;
            continue;
        }
        switch (v) {
        case 0:  // end of line
            row++;
            x = 0;
            break;
        case 1:  // end of bitmap
            return true;
        case 2: {  // delta
            int dx, dy;
            if (!next(dx) || !next(dy)) return false;
            x += uint64_t(dx);
            for (int k = 0; k < dy && row < height; k++) row++;
            break;
        }
        default: {  // absolute run of v indices, padded to an even count
            uint8_t* p = line();
            for (int k = 0; k < v; k++) {
                int b;
                if (!next(b)) return false;
                if (x < width) p[x] = uint8_t(b);
                x++;
            }
            if (v & 1) {
                int pad;
                if (!next(pad)) return false;
            }
            break;
        }
        }
    }
    return true;
}

}  // namespace

ErrorCode ReadBMP(FileHandle* fh, bool sizeOnly, int32_t* width, int32_t* height, uint32_t** pixels) {
    if (pixels) *pixels = nullptr;
    uint8_t signature[2];
    if (FileRead(fh, signature, 2) != 2) return ERR_READ;
    uint8_t raw[kHeaderSize - 2];
    size_t got = FileRead(fh, raw, sizeof raw);
    if (signature[0] != 'B' || signature[1] != 'M') return ERR_LOADPICTURE2;
    if (got != sizeof raw) return ERR_LOADPICTURE2;
    const BMPHeader hdr = ParseHeader(raw);
    if (sizeOnly) {
        *width = hdr.width;
        *height = hdr.height;
        return ERR_NONE;
    }
    // Smaller (OS/2) info headers lay their fields out differently.
    if (hdr.infoSize < 40) return ERR_LOADPICTURE2;
    if (!SupportedEncoding(hdr.bitsPerPixel, hdr.compression)) return ERR_LOADPICTURE2;
    const size_t count = DecodablePixels(hdr.width, hdr.height);
    if (!count) return ERR_LOADPICTURE2;
    const size_t w = size_t(hdr.width), h = size_t(hdr.height);
    const bool rle = hdr.compression == 1 && hdr.bitsPerPixel == 8;
    const size_t rowBytes = StoredRowBytes(w, hdr.bitsPerPixel);
    if (!rle) {
        // A body shorter than its rows is refused before the picture is made.
        uint64_t size = FileGetSize(fh);
        if (size != platform::kSizeUnknown &&
            (hdr.dataOffset > size || !RangeInside(hdr.dataOffset, rowBytes * h, size)))
            return ERR_LOADPICTURE2;
    }

    MallocPtr<uint32_t> out(AllocPixels(count));
    if (!out) return ERR_MEM;
    uint32_t palette[256] = {};
    if (hdr.bitsPerPixel <= 8 && !ReadPalette(fh, hdr, palette)) return ERR_LOADPICTURE2;
    // 16-bit files with bit fields are read through their masks (5-5-5 and
    // 5-6-5 alike); uncompressed 16-bit files are taken as 5-6-5.
    BitFields fields;
    const bool useFields = hdr.bitsPerPixel == 16 && hdr.compression == 3;
    if (useFields && !ReadBitFields(fh, &fields)) return ERR_LOADPICTURE2;
    if (FileSeek(fh, hdr.dataOffset, platform::kSeekStart) < 0) return ERR_LOADPICTURE2;

    if (rle) {
        MallocPtr<uint8_t> indices(static_cast<uint8_t*>(std::calloc(count, 1)));
        if (!indices) return ERR_MEM;
        uint64_t limit = hdr.fileSize > hdr.dataOffset ? hdr.fileSize - hdr.dataOffset : 0;
        if (!DecodeRLE8(fh, limit, indices.get(), w, h)) return ERR_LOADPICTURE2;
        for (size_t i = 0; i < count; i++) out[i] = palette[indices[i]];
    } else {
        std::vector<uint8_t> row(rowBytes);
        for (size_t i = 0; i < h; i++) {
            if (FileRead(fh, row.data(), rowBytes) != rowBytes) return ERR_LOADPICTURE2;
            DecodeRow(row.data(), hdr.bitsPerPixel, palette, useFields ? &fields : nullptr, out.get() + (h - 1 - i) * w, w);
        }
    }
    *width = hdr.width;
    *height = hdr.height;
    *pixels = out.release();
    return ERR_NONE;
}

ErrorCode WriteBMP(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
    const size_t w = width > 0 ? size_t(width) : 0, h = height > 0 ? size_t(height) : 0;
    const size_t rowBytes = w * 3 + (w & 3);
    size_t fileSize;
    if (!CheckedMul(rowBytes, h, &fileSize) || !CheckedAdd(fileSize, kHeaderSize, &fileSize) ||
        fileSize > UINT32_MAX)
        return ERR_WRITE;  // not representable in the header's 32-bit size
    FileHandle* fh = platform::FileOpen(path, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetFileErrorArg(path);
        return ERR_WRITEFILE;
    }
    auto fail = [&](ErrorCode code) {
        platform::FileClose(fh);
        return code;
    };
    std::vector<uint8_t> row;
    try {
        row.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return fail(ERR_MEM);
    }
    uint8_t header[kHeaderSize] = {'B', 'M'};
    StoreLE32(header + 2, uint32_t(fileSize));
    StoreLE32(header + 10, kHeaderSize);
    StoreLE32(header + 14, 40);
    StoreLE32(header + 18, uint32_t(w));
    StoreLE32(header + 22, uint32_t(h));
    StoreLE16(header + 26, 1);
    StoreLE16(header + 28, 24);
    if (FileWrite(fh, header, kHeaderSize) != kHeaderSize) return fail(ERR_WRITE);
    if (FileSeek(fh, 0, platform::kSeekCurrent) != int64_t(kHeaderSize)) return fail(ERR_WRITE);
    for (size_t y = h; y-- > 0;) {
        const uint32_t* src = pixels + y * w;
        for (size_t x = 0; x < w; x++) {
            uint32_t p = src[x];
            row[3 * x] = uint8_t(p);
            row[3 * x + 1] = uint8_t(p >> 8);
            row[3 * x + 2] = uint8_t(p >> 16);
        }
        if (FileWrite(fh, row.data(), rowBytes) != rowBytes) return fail(ERR_WRITE);
    }
    if (!platform::FileCommit(fh)) return ERR_CLOSEFILE;
    return ERR_NONE;
}

}  // namespace tb::image
