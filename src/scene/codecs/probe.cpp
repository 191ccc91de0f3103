// ProbeImage: the size of a picture, and whether it has alpha or a
// transparent colour, from its header alone.

#include <cstdint>
#include <cstring>

#include "scene/codecs/image_loaders.h"
#include "scene/codecs/signatures.h"
#include "common/error_codes.h"
#include "platform/files/stream.h"

namespace tb::image {

namespace {

constexpr size_t kProbeBytes = 1024;
// Tags are searched up to position 1015; the fields read behind a tag found
// near the end lie in this zero padding instead of past the buffer.
constexpr size_t kProbePadding = 32;
constexpr size_t kTagSearchEnd = 1015;

using platform::FileHandle;

uint32_t BE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t LE16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Position of a four-character tag at 0..kTagSearchEnd, or -1.
int FindTag(const uint8_t* buffer, const char* tag) {
    for (size_t i = 0; i <= kTagSearchEnd; ++i)
        if (std::memcmp(buffer + i, tag, 4) == 0) return int(i);
    return -1;
}

bool ReadExact(FileHandle* fh, void* out, size_t n) { return platform::FileRead(fh, out, n) == n; }

bool SkipForward(FileHandle* fh, uint64_t n) {
    if (n > uint64_t(INT64_MAX)) return false;
    return platform::FileSeek(fh, int64_t(n), platform::kSeekCurrent) >= 0;
}

ErrorCode ProbeILBM(const uint8_t* b, int32_t* width, int32_t* height, int32_t* transparency) {
    const int at = FindTag(b, "BMHD");
    if (at < 0) return ERR_LOADPICTURE2;
    *width = int32_t(BE16(b + at + 8));
    *height = int32_t(BE16(b + at + 10));
    *transparency = b[at + 17] == 2;
    return ERR_NONE;
}

// Walks the segments from the first one behind SOI to the frame header.
ErrorCode ProbeJPEG(FileHandle* fh, int32_t* width, int32_t* height) {
    if (platform::FileSeek(fh, 4, platform::kSeekStart) < 0) return ERR_LOADPICTURE2;
    for (;;) {
        uint8_t len[2];
        if (!ReadExact(fh, len, 2)) return ERR_LOADPICTURE2;
        const uint32_t length = BE16(len);
        // The length counts its own two bytes; a smaller one would make the
        // walk go backwards over the same bytes for ever.
        if (length < 2 || !SkipForward(fh, length - 2)) return ERR_LOADPICTURE2;
        int previous = 0, marker;
        for (;;) {
            const int c = platform::FileGetC(fh);
            if (c < 0) return ERR_LOADPICTURE2;
            if (previous == 0xFF && c != 0 && c != 0xFF) {
                marker = c;
                break;
            }
            previous = c;
        }
        if ((marker >= 0xC0 && marker <= 0xCE && marker != 0xC4 && marker != 0xCC) || marker == 0xDE) break;
    }
    uint8_t frame[7];
    if (!ReadExact(fh, frame, 7)) return ERR_LOADPICTURE2;
    *height = int32_t(BE16(frame + 3));
    *width = int32_t(BE16(frame + 5));
    return ERR_NONE;
}

// A palette picture has alpha when a tRNS chunk comes before IEND.
bool PNGHasTRNS(FileHandle* fh) {
    if (platform::FileSeek(fh, 8, platform::kSeekStart) < 0) return false;
    for (;;) {
        uint8_t head[8];
        if (!ReadExact(fh, head, 8)) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return false;
        if (std::memcmp(head + 4, "tRNS", 4) == 0) return true;
        if (!SkipForward(fh, uint64_t(BE32(head)) + 4)) return false;
    }
}

ErrorCode ProbePNG(FileHandle* fh, const uint8_t* b, int32_t* width, int32_t* height, int32_t* hasAlpha) {
    const int at = FindTag(b, "IHDR");
    if (at < 0) return ERR_LOADPICTURE2;
    const uint32_t w = BE32(b + at + 4), h = BE32(b + at + 8);
    // PNG sizes stop at 2^31 - 1; larger values are no picture.
    if (w > uint32_t(INT32_MAX) || h > uint32_t(INT32_MAX)) return ERR_LOADPICTURE2;
    *width = int32_t(w);
    *height = int32_t(h);
    const uint8_t colourType = b[at + 13];
    if (colourType == 4 || colourType == 6) *hasAlpha = 1;
    else if (colourType == 3) *hasAlpha = PNGHasTRNS(fh);
    return ERR_NONE;
}

ErrorCode ProbeBMP(const uint8_t* b, int32_t* width, int32_t* height) {
    const int32_t h = int32_t(LE32(b + 22));
    // A top-down file stores its height negated; -2^31 has no positive twin.
    if (h == INT32_MIN) return ERR_LOADPICTURE2;
    *width = int32_t(LE32(b + 18));
    *height = h < 0 ? -h : h;
    return ERR_NONE;
}

// Reads the first directory of a TIFF file. Width and height may be stored
// as SHORT or LONG values; the field type tells which.
ErrorCode ProbeTIFF(FileHandle* fh, bool bigEndian, int32_t* width, int32_t* height, int32_t* hasAlpha) {
    auto u16 = [bigEndian](const uint8_t* p) { return bigEndian ? BE16(p) : LE16(p); };
    auto u32 = [bigEndian](const uint8_t* p) { return bigEndian ? BE32(p) : LE32(p); };
    uint8_t word[4];
    if (platform::FileSeek(fh, 4, platform::kSeekStart) < 0 || !ReadExact(fh, word, 4)) return ERR_LOADPICTURE2;
    if (platform::FileSeek(fh, int64_t(u32(word)), platform::kSeekStart) < 0 || !ReadExact(fh, word, 2))
        return ERR_LOADPICTURE2;
    const uint32_t count = u16(word);
    if (count == 0) return ERR_LOADPICTURE2;
    bool haveWidth = false, haveHeight = false;
    uint32_t photometric = 0, samples = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[12];
        if (!ReadExact(fh, entry, 12)) break;
        const uint32_t tag = u16(entry), type = u16(entry + 2);
        // TIFF type 4 is LONG; the others used here are SHORT.
        const uint32_t value = type == 4 ? u32(entry + 8) : u16(entry + 8);
        switch (tag) {
        case 256:
            *width = int32_t(value > uint32_t(INT32_MAX) ? INT32_MAX : value);
            haveWidth = true;
            break;
        case 257:
            *height = int32_t(value > uint32_t(INT32_MAX) ? INT32_MAX : value);
            haveHeight = true;
            break;
        case 262: photometric = value; break;
        case 277: samples = value; break;
        default: break;
        }
    }
    if (!haveWidth || !haveHeight) return ERR_LOADPICTURE2;
    *hasAlpha = samples == 4 && photometric == 2;
    return ERR_NONE;
}

// The graphic control extensions ahead of the first image tell whether the
// picture has a transparent colour; only what the header buffer holds is
// looked at.
void ProbeGIFTransparency(const uint8_t* b, int32_t* transparency) {
    size_t pos = 13;
    if (b[10] & 0x80) pos += size_t(3) << ((b[10] & 7) + 1);
    if (pos >= 800) return;
    while (pos <= 999) {
        if (b[pos] != 0x21) return;
        const uint8_t label = b[pos + 1];
        pos += 2;
        if (label == 0xF9 && b[pos] > 3) *transparency = b[pos + 1] & 1;
        for (;;) {
            if (pos >= kProbeBytes) return;
            const size_t size = b[pos];
            pos += 1 + size;
            if (size == 0) break;
        }
    }
}

}  // namespace

ErrorCode ProbeImage(platform::FileHandle* fh, int32_t* width, int32_t* height, int32_t* hasAlpha,
                     int32_t* transparency) {
    uint8_t b[kProbeBytes + kProbePadding] = {};
    platform::FileSeek(fh, 0, platform::kSeekStart);
    platform::FileRead(fh, b, kProbeBytes);
    *width = 0;
    *height = 0;
    *hasAlpha = 0;
    *transparency = 0;
    switch (RecogniseImage(b, kProbeBytes)) {
    case DECODER_ILBM: return ProbeILBM(b, width, height, transparency);
    case DECODER_JPEG: return ProbeJPEG(fh, width, height);
    case DECODER_PNG: return ProbePNG(fh, b, width, height, hasAlpha);
    case DECODER_BMP: return ProbeBMP(b, width, height);
    case DECODER_GIF:
        *width = int32_t(LE16(b + 6));
        *height = int32_t(LE16(b + 8));
        ProbeGIFTransparency(b, transparency);
        return ERR_NONE;
    default: break;
    }
    if (std::memcmp(b, "MM\0\x2A", 4) == 0) return ProbeTIFF(fh, true, width, height, hasAlpha);
    if (std::memcmp(b, "II\x2A\0", 4) == 0) return ProbeTIFF(fh, false, width, height, hasAlpha);
    return ERR_LOADPICTURE2;
}

}  // namespace tb::image
