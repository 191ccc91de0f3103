#include "scene/codecs/ilbm.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr uint32_t Tag(const char* t) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint8_t(t[3]);
}

constexpr uint32_t kViewExtraHalfBrite = 0x80;
constexpr uint32_t kViewHoldAndModify = 0x800;

// One ByteRun1 row of n bytes. strict: a count passing the end of the row is
// corrupt; otherwise the run or literal is cut at the end (a literal's extra
// bytes are still consumed).
bool UnpackByteRun1(FileHandle* fh, uint8_t* dst, size_t n, bool strict) {
    size_t pos = 0;
    while (pos < n) {
        int c = platform::FileGetC(fh);
        if (c < 0) return false;
        int8_t code = int8_t(c);
        if (code >= 0) {
            size_t count = size_t(code) + 1;
            if (count > n - pos) {
                if (strict) return false;
                uint8_t spill[128];
                size_t keep = n - pos;
                if (platform::FileRead(fh, spill, count) != count) return false;
                std::memcpy(dst + pos, spill, keep);
                pos = n;
            } else {
                if (platform::FileRead(fh, dst + pos, count) != count) return false;
                pos += count;
            }
        } else if (code != -128) {
            size_t count = size_t(1 - code);
            int b = platform::FileGetC(fh);
            if (b < 0) return false;
            if (count > n - pos) {
                if (strict) return false;
                count = n - pos;
            }
            std::memset(dst + pos, b, count);
            pos += count;
        }
    }
    return true;
}

bool ValidGeometry(int32_t width, int32_t height, int32_t depth) {
    return width > 0 && height > 0 && depth > 0;
}

// The classic ByteRun1 packer: a literal ("dump") state and a run state;
// equal bytes become a run once three long, or two long when no literal is
// pending; no code covers more than 128 bytes.
class ByteRun1Packer {
public:
    // Worst case of Pack for n bytes.
    static size_t Bound(size_t n) { return n + n / 64 + 4; }

    static size_t Pack(const uint8_t* src, size_t n, uint8_t* out) {
        if (n == 0) return 0;
        constexpr size_t kMinRun = 3, kMax = 128;
        uint8_t buf[2 * kMax + 4];
        uint8_t* o = out;
        auto dump = [&](size_t count) {
            *o++ = uint8_t(count - 1);
            std::memcpy(o, buf, count);
            o += count;
        };
        auto outRun = [&](size_t count, uint8_t c) {
            *o++ = uint8_t(int8_t(1 - int(count)));
            *o++ = c;
        };
        size_t nbuf = 0, rstart = 0;
        bool run = false;
        uint8_t last = src[0];
        buf[nbuf++] = last;
        for (size_t i = 1; i < n; i++) {
            const uint8_t c = src[i];
            buf[nbuf++] = c;
            if (!run) {
                if (nbuf > kMax) {
                    dump(nbuf - 1);
                    buf[0] = c;
                    nbuf = 1;
                    rstart = 0;
                } else if (c == last) {
                    if (nbuf - rstart >= kMinRun) {
                        if (rstart > 0) dump(rstart);
                        run = true;
                    } else if (rstart == 0) {
                        run = true;  // nothing pending: two equal bytes cost no more as a run
                    }
                } else {
                    rstart = nbuf - 1;
                }
            } else if (c != last || nbuf - rstart > kMax) {
                outRun(nbuf - 1 - rstart, last);
                buf[0] = c;
                nbuf = 1;
                rstart = 0;
                run = false;
            }
            last = c;
        }
        if (run) outRun(nbuf - rstart, last);
        else dump(nbuf);
        return size_t(o - out);
    }
};

}  // namespace

int FindIFFChunk(FileHandle* fh, const char* tag) {
    const uint32_t want = Tag(tag);
    const uint32_t body = Tag("BODY");
    int events = 0;
    uint32_t window = 0;
    int filled = 0;
    for (;;) {
        int c = platform::FileGetC(fh);
        if (c < 0) {
            if (++events >= 2) return 0;
            if (platform::FileSeek(fh, 12, platform::kSeekStart) < 0) return 0;
            window = 0;
            filled = 0;
            continue;
        }
        window = window << 8 | uint32_t(c);
        if (filled < 4) filled++;
        if (filled < 4) continue;
        if (window == want) return 1;
        if (window == body && ++events >= 2) return 0;
    }
}

int ReadILBMRowsRaw(FileHandle* fh, uint8_t* planes, int32_t width, int32_t height, int32_t depth,
                    int32_t masking) {
    if (!ValidGeometry(width, height, depth)) return 0;
    const size_t rowBytes = ILBMRowBytes(size_t(width));
    const size_t h = size_t(height), d = size_t(depth);
    std::vector<uint8_t> mask(masking == 1 ? rowBytes : 0);
    for (size_t r = 0; r < h; r++) {
        for (size_t p = 0; p < d; p++) {
            uint8_t* dst = d <= 8 ? planes + (p * h + r) * rowBytes : planes + (r * d + p) * rowBytes;
            if (platform::FileRead(fh, dst, rowBytes) != rowBytes) return 0;
        }
        if (masking == 1 && platform::FileRead(fh, mask.data(), rowBytes) != rowBytes) return 0;
    }
    return 1;
}

int ReadILBMRowsByteRun1(FileHandle* fh, uint8_t* planes, int32_t width, int32_t height, int32_t depth,
                         int32_t masking) {
    if (!ValidGeometry(width, height, depth)) return 0;
    const size_t rowBytes = ILBMRowBytes(size_t(width));
    const size_t h = size_t(height), d = size_t(depth);
    std::vector<uint8_t> mask(masking == 1 ? rowBytes : 0);
    for (size_t r = 0; r < h; r++) {
        for (size_t p = 0; p < d; p++)
            if (!UnpackByteRun1(fh, planes + (p * h + r) * rowBytes, rowBytes, true)) return 0;
        if (masking == 1 && !UnpackByteRun1(fh, mask.data(), rowBytes, true)) return 0;
    }
    return 1;
}

namespace {

template <int kValueBits>
void DecodeHAMRows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    constexpr int kShift = kValueBits - 2;  // 4 for HAM6, 6 for HAM8
    constexpr uint32_t kLow = (1u << kShift) - 1;
    constexpr int kScale = 8 - kShift;
    const size_t w = size_t(width), n = w * size_t(height);
    for (size_t rowStart = 0; rowStart < n; rowStart += w) {
        uint32_t colour = 0;
        for (size_t i = rowStart; i < rowStart + w; i++) {
            const uint32_t v = chunky[i] & ((1u << kValueBits) - 1);
            const uint32_t component = (v & kLow) << kScale;
            switch (v >> kShift) {
            case 0: colour = palette[v] & 0xFFFFFF; break;
            case 1: colour = (colour & 0xFFFF00) | component; break;
            case 2: colour = (colour & 0x00FFFF) | component << 16; break;
            default: colour = (colour & 0xFF00FF) | component << 8; break;
            }
            out[i] = colour;
        }
    }
}

}  // namespace

void DecodeHAM6Rows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
    DecodeHAMRows<6>(chunky, out, palette, width, height);
}

void DecodeHAM8Rows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
    DecodeHAMRows<8>(chunky, out, palette, width, height);
}

namespace {

// Byte i of kSpread[b] is bit 7 - i of b: the eight pixels of one plane byte,
// leftmost first, one per byte.
constexpr std::array<uint64_t, 256> MakeSpread() {
    std::array<uint64_t, 256> t{};
    for (int b = 0; b < 256; b++)
        for (int i = 0; i < 8; i++)
            if (b & (0x80 >> i)) t[size_t(b)] |= uint64_t(1) << (8 * i);
    return t;
}
constexpr std::array<uint64_t, 256> kSpread = MakeSpread();

// Eight pixels of n planes whose bytes lie `stride` apart: bit k of each
// pixel's byte from plane k.
inline uint64_t GatherPlanes(const uint8_t* p, size_t stride, int n) {
    uint64_t acc = 0;
    for (int k = 0; k < n; k++) acc |= kSpread[p[size_t(k) * stride]] << k;
    return acc;
}

#if defined(__SSE2__)
// Swaps bit blocks between two registers of plane bytes: the bits of a
// selected by `mask << shift` trade places with the bits of b selected by
// `mask`. The 16-bit shifts carry bits across bytes only into positions the
// mask clears.
template <int kShift>
inline void SwapBitBlocks(__m128i& a, __m128i& b, __m128i mask) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(a, kShift), b), mask);
    b = _mm_xor_si128(b, t);
    a = _mm_xor_si128(a, _mm_slli_epi16(t, kShift));
}

// 16 plane bytes of up to 8 planes (`rows[p]`, planes from `depth` on
// zero) to the 128 palette indices they hold, leftmost pixel first: in each
// byte lane the 8 x 8 bit matrix (plane, bit) is transposed, then the eight
// registers, one per pixel of a byte, are interleaved lane by lane.
inline void ChunkyBlock16(const uint8_t* src, size_t planeStride, int depth, uint8_t* out) {
    __m128i r[8];
    for (int p = 0; p < 8; p++)
        r[p] = p < depth ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(p) * planeStride))
                         : _mm_setzero_si128();
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    SwapBitBlocks<1>(r[0], r[1], m1);
    SwapBitBlocks<1>(r[2], r[3], m1);
    SwapBitBlocks<1>(r[4], r[5], m1);
    SwapBitBlocks<1>(r[6], r[7], m1);
    SwapBitBlocks<2>(r[0], r[2], m2);
    SwapBitBlocks<2>(r[1], r[3], m2);
    SwapBitBlocks<2>(r[4], r[6], m2);
    SwapBitBlocks<2>(r[5], r[7], m2);
    SwapBitBlocks<4>(r[0], r[4], m4);
    SwapBitBlocks<4>(r[1], r[5], m4);
    SwapBitBlocks<4>(r[2], r[6], m4);
    SwapBitBlocks<4>(r[3], r[7], m4);
    // r[j] now holds bit j of every plane byte gathered into one index
    // byte: pixel i of a byte is r[7 - i].
    const __m128i a0 = _mm_unpacklo_epi8(r[7], r[6]), a1 = _mm_unpackhi_epi8(r[7], r[6]);
    const __m128i b0 = _mm_unpacklo_epi8(r[5], r[4]), b1 = _mm_unpackhi_epi8(r[5], r[4]);
    const __m128i c0 = _mm_unpacklo_epi8(r[3], r[2]), c1 = _mm_unpackhi_epi8(r[3], r[2]);
    const __m128i d0 = _mm_unpacklo_epi8(r[1], r[0]), d1 = _mm_unpackhi_epi8(r[1], r[0]);
    const __m128i ab0 = _mm_unpacklo_epi16(a0, b0), ab1 = _mm_unpackhi_epi16(a0, b0);
    const __m128i ab2 = _mm_unpacklo_epi16(a1, b1), ab3 = _mm_unpackhi_epi16(a1, b1);
    const __m128i cd0 = _mm_unpacklo_epi16(c0, d0), cd1 = _mm_unpackhi_epi16(c0, d0);
    const __m128i cd2 = _mm_unpacklo_epi16(c1, d1), cd3 = _mm_unpackhi_epi16(c1, d1);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi32(ab0, cd0));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(ab0, cd0));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(ab1, cd1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(ab1, cd1));
    _mm_storeu_si128(o + 4, _mm_unpacklo_epi32(ab2, cd2));
    _mm_storeu_si128(o + 5, _mm_unpackhi_epi32(ab2, cd2));
    _mm_storeu_si128(o + 6, _mm_unpacklo_epi32(ab3, cd3));
    _mm_storeu_si128(o + 7, _mm_unpackhi_epi32(ab3, cd3));
}
#endif

// `columns` plane bytes from `src` (planes planeStride apart) into the
// 8 * columns indices at out, of which only the first `pixels` are written.
void ChunkyRun(const uint8_t* src, size_t planeStride, int depth, size_t columns, size_t pixels, uint8_t* out) {
    size_t col = 0;
#if defined(__SSE2__)
    for (; col + 16 <= columns && 8 * (col + 16) <= pixels; col += 16)
        ChunkyBlock16(src + col, planeStride, depth, out + 8 * col);
    if (col < columns) {
        // The last bytes of the run go through a padded copy, so that
        // nothing is read or written outside the run.
        alignas(16) uint8_t planes[8][16] = {};
        alignas(16) uint8_t block[128];
        const size_t n = std::min<size_t>(16, columns - col);
        for (int p = 0; p < depth; p++) std::memcpy(planes[p], src + size_t(p) * planeStride + col, n);
        ChunkyBlock16(planes[0], 16, depth, block);
        std::memcpy(out + 8 * col, block, std::min<size_t>(128, pixels - 8 * col));
        col = columns;
    }
#endif
    for (; col < columns; col++) {
        const uint64_t acc = GatherPlanes(src + col, planeStride, depth);
        const size_t n = std::min<size_t>(8, pixels - 8 * col);
        for (size_t i = 0; i < n; i++) out[8 * col + i] = uint8_t(acc >> (8 * i));
    }
}

}  // namespace

void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t depth, size_t rowBytes,
                    uint8_t* out, size_t outStride) {
    if (width <= 0 || height <= 0) return;
    const size_t w = size_t(width), h = size_t(height);
    // Eight pixels at a time: one byte of every plane.
    if (depth >= 1 && depth <= 8) {
        const size_t planeStride = h * rowBytes;
        const size_t columns = (w + 7) >> 3;
        if (columns == rowBytes && w == 8 * columns) {
            // Rows without padding, in the planes or the output: the picture
            // is one run.
            ChunkyRun(planes, planeStride, depth, columns * h, w * h, out);
        } else {
            for (size_t r = 0; r < h; r++)
                ChunkyRun(planes + r * rowBytes, planeStride, depth, columns, w, out + r * w);
        }
    } else if (depth == 24) {
        for (size_t r = 0; r < h; r++) {
            const uint8_t* row = planes + r * 24 * rowBytes;
            uint8_t* dst = out + r * outStride;
            for (size_t x = 0; x < w; x += 8) {
                const uint8_t* src = row + (x >> 3);
                const uint64_t red = GatherPlanes(src, rowBytes, 8);
                const uint64_t green = GatherPlanes(src + 8 * rowBytes, rowBytes, 8);
                const uint64_t blue = GatherPlanes(src + 16 * rowBytes, rowBytes, 8);
                const size_t n = std::min<size_t>(8, w - x);
                for (size_t i = 0; i < n; i++) {
                    uint8_t* px = dst + 4 * (x + i);
                    px[0] = 0;
                    px[1] = uint8_t(red >> (8 * i));
                    px[2] = uint8_t(green >> (8 * i));
                    px[3] = uint8_t(blue >> (8 * i));
                }
            }
        }
    }
}

void PaletteToRGBRows(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    const size_t n = size_t(width) * size_t(height);
    size_t i = 0;
    // Eight at a time: the loop's own count and branch once per eight.
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; k++) out[i + k] = palette[chunky[i + k]];
    for (; i < n; i++) out[i] = palette[chunky[i]];
}

ErrorCode ReadILBM(FileHandle* fh, bool sizeOnly, const uint32_t* paletteIn, int32_t keyIn, bool mode1, bool mode2,
                   int32_t* keyOut, int32_t* width, int32_t* height, uint32_t** pixels, uint32_t** paletteOut) {
    if (pixels) *pixels = nullptr;
    if (paletteOut) *paletteOut = nullptr;
    if (keyOut) *keyOut = -1;
    if (!FindIFFChunk(fh, "BMHD")) return ERR_LOADPICTURE2;
    uint8_t bmhd[4 + 20];  // the chunk size, then the header fields
    if (platform::FileRead(fh, bmhd, 8) != 8) return ERR_LOADPICTURE2;
    const int32_t w = LoadBE16(bmhd + 4), h = LoadBE16(bmhd + 6);
    if (sizeOnly) {
        *width = w;
        *height = h;
        return ERR_NONE;
    }
    if (platform::FileRead(fh, bmhd + 8, 10) != 10) return ERR_LOADPICTURE2;
    const int32_t depth = bmhd[12];
    const int32_t masking = bmhd[13];
    const int32_t compression = bmhd[14];
    const uint32_t transparentIndex = LoadBE16(bmhd + 16);
    // Only 1 to 8 planes (palette pictures) and 24 planes (true colour) are
    // decoded; the picture must fit the decode limit.
    if (!((depth >= 1 && depth <= 8) || depth == 24)) return ERR_LOADPICTURE2;
    const size_t count = DecodablePixels(w, h);
    if (!count) return ERR_LOADPICTURE2;

    bool halfBrite = false, ham = false;
    if (depth < 24 && FindIFFChunk(fh, "CAMG")) {
        uint8_t camg[8];
        if (platform::FileRead(fh, camg, 8) == 8) {
            const uint32_t viewMode = LoadBE32(camg + 4);
            halfBrite = viewMode & kViewExtraHalfBrite;
            ham = viewMode & kViewHoldAndModify;
        }
    }

    MallocPtr<uint32_t> out(AllocPixels(count));
    if (!out) return ERR_MEM;
    if (!FindIFFChunk(fh, "BODY")) return ERR_LOADPICTURE2;
    if (platform::FileSeek(fh, 4, platform::kSeekCurrent) < 0) return ERR_LOADPICTURE2;
    const size_t rowBytes = ILBMRowBytes(size_t(w));
    size_t planeBytes;
    if (!CheckedMul3(size_t(depth), size_t(h), rowBytes, &planeBytes)) return ERR_LOADPICTURE2;
    MallocPtr<uint8_t> planes(static_cast<uint8_t*>(std::malloc(planeBytes)));
    MallocPtr<uint8_t> chunky(static_cast<uint8_t*>(std::calloc(count, 1)));
    if (!planes || !chunky) return ERR_MEM;

    bool ok;
    if (compression == 0) {
        ok = ReadILBMRowsRaw(fh, planes.get(), w, h, depth, masking);
    } else if (depth == 24) {
        // True-colour rows are unpacked as one stream of 24 plane rows in
        // file order; a mask row (masking 1) is unpacked and dropped.
        const size_t fileRow = 24 * rowBytes;
        std::vector<uint8_t> mask(masking == 1 ? rowBytes : 0);
        ok = true;
        for (size_t r = 0; ok && r < size_t(h); r++) {
            ok = UnpackByteRun1(fh, planes.get() + r * fileRow, fileRow, false);
            if (ok && masking == 1) ok = UnpackByteRun1(fh, mask.data(), rowBytes, false);
        }
    } else {
        ok = ReadILBMRowsByteRun1(fh, planes.get(), w, h, depth, masking);
    }
    if (!ok) return ERR_LOADPICTURE2;

    int32_t key = -1;
    if (depth == 24) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(out.get());
        PlanarToChunky(planes.get(), w, h, 24, rowBytes, bytes, size_t(w) * 4);
        for (size_t i = 0; i < count; i++) out[i] = LoadBE32(bytes + 4 * i);
    } else {
        PlanarToChunky(planes.get(), w, h, depth, rowBytes, chunky.get(), size_t(w));
        if (!FindIFFChunk(fh, "CMAP")) return ERR_LOADPICTURE2;
        uint8_t sizeBytes[4];
        if (platform::FileRead(fh, sizeBytes, 4) != 4) return ERR_LOADPICTURE2;
        size_t colours = LoadBE32(sizeBytes) / 3;
        if (colours > 256) colours = 256;
        uint8_t cmap[256 * 3];
        if (platform::FileRead(fh, cmap, colours * 3) != colours * 3) return ERR_LOADPICTURE2;
        uint32_t palette[256] = {};
        for (size_t i = 0; i < colours; i++)
            palette[i] = uint32_t(cmap[3 * i]) << 16 | uint32_t(cmap[3 * i + 1]) << 8 | cmap[3 * i + 2];
        if (halfBrite)
            for (size_t i = 0; i < 32; i++) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;

        if (ham) {
            if (depth > 6) DecodeHAM8Rows(chunky.get(), out.get(), palette, w, h);
            else DecodeHAM6Rows(chunky.get(), out.get(), palette, w, h);
        } else {
            if (paletteIn) {
                for (size_t i = 0; i < 256 && paletteIn[i] != 0xFFFFFFFFu; i++) palette[i] = paletteIn[i];
            } else if (keyIn == -1 && !mode1 && !mode2) {
                // no key
            } else if (depth == 1 || masking == 2) {
                if (depth == 1 && !mode2) {
                    palette[1] = uint32_t(keyIn) & 0xFFFFFF;
                    key = int32_t(palette[0]);
                } else if ((mode1 || mode2) && transparentIndex < 256) {
                    // A colour that no entry has stands for the transparent
                    // index. (An index beyond the palette names no colour.)
                    uint32_t c = 0xA8A8A8;
                    for (bool used = true; used;) {
                        used = false;
                        for (uint32_t e : palette)
                            if (e == c) used = true;
                        if (used) c += 15;
                    }
                    palette[transparentIndex] = c;
                    key = int32_t(c);
                }
            }
            PaletteToRGBRows(chunky.get(), out.get(), palette, w, h);
            if (paletteOut) {
                MallocPtr<uint32_t> copy(static_cast<uint32_t*>(std::malloc(sizeof palette)));
                if (!copy) return ERR_MEM;
                std::memcpy(copy.get(), palette, sizeof palette);
                *paletteOut = copy.release();
            }
        }
    }
    if (keyOut) *keyOut = key;
    *width = w;
    *height = h;
    *pixels = out.release();
    return ERR_NONE;
}

ErrorCode WriteILBM(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
    // The header keeps sizes in 16 bits.
    if (width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return ERR_WRITE;
    const size_t w = size_t(width), h = size_t(height);
    const size_t rowBytes = ILBMRowBytes(w);
    FileHandle* fh = platform::FileOpen(path, platform::kFileWrite | platform::kFileReplace | platform::kFileTryAdapters, nullptr);
    if (!fh) {
        kernel::SetFileErrorArg(path);
        return ERR_WRITEFILE;
    }
    auto fail = [&](ErrorCode code) {
        platform::FileClose(fh);
        return code;
    };
    uint8_t header[48] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D'};
    StoreBE32(header + 16, 20);
    StoreBE16(header + 20, uint16_t(w));
    StoreBE16(header + 22, uint16_t(h));
    header[28] = 24;  // planes
    header[29] = 0;   // no masking
    header[30] = 1;   // ByteRun1
    header[34] = 1;   // aspect 1:1
    header[35] = 1;
    StoreBE16(header + 36, uint16_t(w));
    StoreBE16(header + 38, uint16_t(h));
    std::memcpy(header + 40, "BODY", 4);
    if (platform::FileWrite(fh, header, sizeof header) != sizeof header) return fail(ERR_WRITE);

    std::vector<uint8_t> planes, packed;
    try {
        planes.resize(24 * rowBytes);
        packed.resize(ByteRun1Packer::Bound(rowBytes));
    } catch (const std::bad_alloc&) {
        return fail(ERR_MEM);
    }
    uint64_t bodyLength = 0;
    for (size_t y = 0; y < h; y++) {
        std::fill(planes.begin(), planes.end(), 0);
        const uint32_t* row = pixels + y * w;
        // Eight pixels at a time: their red, green and blue bytes side by
        // side in a word, bit k of each gathered into the byte of plane k.
        for (size_t x = 0; x < w; x += 8) {
            uint64_t channel[3] = {};
            const size_t n = std::min<size_t>(8, w - x);
            for (size_t i = 0; i < n; i++) {
                const uint32_t p = row[x + i];
                channel[0] |= uint64_t((p >> 16) & 0xFF) << (8 * i);
                channel[1] |= uint64_t((p >> 8) & 0xFF) << (8 * i);
                channel[2] |= uint64_t(p & 0xFF) << (8 * i);
            }
            for (size_t c = 0; c < 3; c++)
                for (size_t k = 0; k < 8; k++)
                    planes[(8 * c + k) * rowBytes + (x >> 3)] =
                        uint8_t((((channel[c] >> k) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
        }
        for (size_t p = 0; p < 24; p++) {
            size_t n = ByteRun1Packer::Pack(planes.data() + p * rowBytes, rowBytes, packed.data());
            if (platform::FileWrite(fh, packed.data(), n) != n) return fail(ERR_WRITE);
            bodyLength += n;
        }
    }
    if (bodyLength > 0xFFFFFFFFull - 41) return fail(ERR_WRITE);
    const bool pad = bodyLength & 1;
    if (pad && platform::FilePutC(fh, 0) != 1) return fail(ERR_WRITE);
    uint8_t size[4];
    StoreBE32(size, uint32_t(bodyLength));
    if (platform::FileSeek(fh, 44, platform::kSeekStart) < 0 || platform::FileWrite(fh, size, 4) != 4)
        return fail(ERR_WRITE);
    StoreBE32(size, uint32_t(bodyLength + 40 + (pad ? 1 : 0)));
    if (platform::FileSeek(fh, 4, platform::kSeekStart) < 0 || platform::FileWrite(fh, size, 4) != 4)
        return fail(ERR_WRITE);
    if (!platform::FileCommit(fh)) return ERR_CLOSEFILE;
    return ERR_NONE;
}

}  // namespace tb::image
