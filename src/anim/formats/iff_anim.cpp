/*
 * Plays IFF ANIM files by keeping the first picture as bit planes and rebuilding later frames from
 * delta chunks in file order. OpenIFFAnim checks the headers, finds the first delta and settles
 * the frame count. Both frame getters then go through DecodeIndices, which moves the reader to the
 * wanted frame, turns planes into palette indices and fills the lines a field-based frame lacks.
 * Deltas build on earlier frames, so going back means starting over from frame 0. A failed delta
 * marks the reader broken until Reset has restored its state.
 */
#include "anim/formats/iff_anim.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim/formats/chunk_io.h"
#include "common/checked.h"
#include "platform/files/stream.h"
#include "scene/codecs/decode_limits.h"
#include "scene/codecs/ilbm.h"

namespace tb::anim {

namespace {

constexpr uint32_t kForm = FourCC("FORM");
constexpr uint32_t kAnim = FourCC("ANIM");
constexpr uint32_t kIlbm = FourCC("ILBM");
constexpr uint32_t kBmhd = FourCC("BMHD");
constexpr uint32_t kAnhd = FourCC("ANHD");
constexpr uint32_t kCmap = FourCC("CMAP");
constexpr uint32_t kDpan = FourCC("DPAN");
constexpr uint32_t kCamg = FourCC("CAMG");
constexpr uint32_t kBody = FourCC("BODY");
constexpr uint32_t kDlta = FourCC("DLTA");

// CAMG mode bits: extra half-brite adds 32 half-bright colours, hold-and-modify lets a pixel
// change one channel of its left neighbour's colour.
constexpr uint32_t kCamgEhb = 0x80;
constexpr uint32_t kCamgHam = 0x800;
// Bits of the delta header. The first chooses 4-byte over 2-byte columns in operations 7 and 8;
// the second, honoured only for operations 100 and 101, says that a delta covers every other row.
constexpr uint32_t kBitsLong = 1;
constexpr uint32_t kBitsFields = 64;
constexpr int32_t kMaskingTransparentColour = 2;

// Largest chunk body read into memory: far above any real delta or
// palette, it only stops a forged size from claiming gigabytes of a
// stream whose size is unknown.
constexpr uint64_t kMaxChunkBody = uint64_t(1) << 28;

// These are the operations ApplyDelta has a case for, so the two must change together. Each delta
// header is tested, because the operation may differ from frame to frame.
bool KnownOperation(int op) { return op == 5 || op == 7 || op == 8 || op == 100 || op == 101; }

}  // namespace

struct IFFAnimReader {
    platform::FileHandle* file = nullptr;
    // basePlanes holds frame 0 and no delta writes to it, so Reset can copy it back. In all these
    // arrays plane p starts at p * planeSize.
    std::vector<uint8_t> basePlanes, buffers[2], previousPlanes;
    std::vector<uint8_t> chunky, previousChunky, delta;
    // savedPalette is the palette of frame 0. Colour maps met later change only palette.
    std::array<uint32_t, 256> palette{}, savedPalette{};
    // nextFrame is the frame the next delta produces, or 0 right after a Reset.
    int32_t frameCount = 0, nextFrame = 0;
    int32_t width = 0, height = 0, planeCount = 0;
    int32_t compression = 0, masking = 0, transparentColour = 0;
    bool ehb = false, ham6 = false, ham8 = false;
    uint64_t firstDeltaOffset = 0;
    int current = 0;  // buffer the next delta goes to
    int shown = 0;    // buffer holding the last decoded frame
    // Frame times in 1/60 second. Entries past frame 0 are filled in while decoding and stay 0
    // until their delta header has been read.
    std::vector<uint32_t> relTimes;
    // fieldOrder is 0 while unknown, 1 when the topmost changed row was odd, 2 when it was even.
    // With fieldParity 1 the odd-numbered frames lack the odd rows, with 0 the even-numbered
    // frames do.
    int32_t fieldOrder = 0, fieldParity = 0, deinterlace = DEINTERLACE_DEFAULT;
    bool fieldBased = false;
    bool loadTransparency = false;
    bool broken = false;  // a delta failed: the buffers must be rebuilt
    size_t rowBytes = 0, planeSize = 0, planesSize = 0;
    uint64_t deltaCount = 0;
};

namespace {

void ApplyEhb(IFFAnimReader* r) {
    if (!r->ehb) return;
    // Halves each channel; the mask clears the bit that the shift carries into the channel below.
    // 0xFF8040 becomes 0x7FC020, then 0x7F4020.
    for (int i = 0; i < 32; i++) r->palette[32 + i] = (r->palette[i] >> 1) & 0x7F7F7F;
}

// CMAP body into the palette, at most 256 entries.
void ReadPalette(IFFAnimReader* r, const std::vector<uint8_t>& body) {
    // A partial colour at the end of the body is dropped, and a short map leaves the higher
    // entries as they were.
    const size_t n = std::min<size_t>(body.size() / 3, 256);
    for (size_t i = 0; i < n; i++)
        r->palette[i] = uint32_t(body[3 * i]) << 16 | uint32_t(body[3 * i + 1]) << 8 | body[3 * i + 2];
    // Colours 32 to 63 derive from the first 32, so a new map has to renew them too.
    ApplyEhb(r);
}

// Puts the reader back before its first delta. Both buffers receive frame 0, because with
// alternating buffers the second delta builds on it as well. The field order, the frame times and
// deltaCount are kept.
void Reset(IFFAnimReader* r) {
    r->buffers[0] = r->basePlanes;
    r->buffers[1] = r->basePlanes;
    if (!r->previousPlanes.empty()) r->previousPlanes = r->basePlanes;
    r->palette = r->savedPalette;
    r->current = 0;
    r->shown = 0;
    r->nextFrame = 0;
    // This also clears an earlier failure, unless the seek itself fails.
    r->broken = !SeekTo(r->file, r->firstDeltaOffset);
}

// Writes `width` bytes of value (big-endian) at pos of a plane, XORed or
// stored. False when the write would leave the plane.
inline bool Put(uint8_t* plane, size_t planeSize, size_t pos, uint32_t value, int width, bool xorMode) {
    // The first test keeps the subtraction from wrapping when pos already lies past the plane.
    if (pos > planeSize || size_t(width) > planeSize - pos) return false;
    uint8_t* d = plane + pos;
    for (int i = 0; i < width; i++) {
        const uint8_t b = uint8_t(value >> (8 * (width - 1 - i)));
        d[i] = xorMode ? uint8_t(d[i] ^ b) : b;
    }
    return true;
}

// Skips `rows` rows; positions beyond the plane stay beyond it.
inline size_t Advance(size_t pos, uint64_t rows, size_t step, size_t planeSize) {
    // planeSize + 1 serves as a fixed mark for "outside": Put refuses it and further skips return
    // it again, so no chain of skips can wrap round into the plane.
    const uint64_t add = rows * uint64_t(step);
    if (rows > planeSize || add > planeSize || pos > planeSize) return planeSize + 1;
    return pos + size_t(add);
}

// True when a run of n rows from pos, `step` bytes apart, stays inside
// the plane (a run of none always does).
inline bool RunFits(uint64_t pos, unsigned n, size_t step, size_t planeSize) {
    // Tests the first byte of the last row. With a step of 40, a plane of 320 bytes and pos 200,
    // three rows end at byte 280 and fit; four would reach byte 320, just outside.
    return n == 0 || (pos < planeSize && uint64_t(n - 1) * step < planeSize - pos);
}

// Operation 5: byte columns, op counts and ops in one list. A run is
// checked once against the plane and the delta, then written row by row;
// positions past the plane (skips may lead there) fail only when written.
template <bool kXor>
bool DeltaByteVertical(ByteCursor& c, uint8_t* plane, size_t planeSize, size_t rowBytes, size_t step) {
    for (size_t col = 0; col < rowBytes; col++) {
        uint64_t pos = col;  // at most 255 ops of 255 rows from here
        const unsigned ops = c.U8();
        for (unsigned i = 0; i < ops; i++) {
            const unsigned op = c.U8();
            // The top bit announces separate bytes, one per row. In column 2 with a step of 40,
            // the ops 0x05 and 0x82 0x11 0x22 skip to 202, then put 0x11 at 202 and 0x22 at 242.
            if (op & 0x80) {
                const unsigned n = op & 0x7F;
                const uint8_t* src = c.Take(n);
                if (!src || !RunFits(pos, n, step, planeSize)) return false;
                uint8_t* d = plane + pos;
                for (unsigned k = 0; k < n; k++, d += step) *d = kXor ? uint8_t(*d ^ src[k]) : src[k];
                pos += uint64_t(n) * step;
            } else if (op) {
                pos += uint64_t(op) * step;
            } else {
                // Op 0 repeats one byte: a row count follows, then the value.
                const unsigned n = c.U8();
                const uint8_t value = c.U8();
                if (c.failed || !RunFits(pos, n, step, planeSize)) return false;
                uint8_t* d = plane + pos;
                for (unsigned k = 0; k < n; k++, d += step) *d = kXor ? uint8_t(*d ^ value) : value;
                pos += uint64_t(n) * step;
            }
        }
        // A missing op count reads as 0 and would pass for an unchanged column; this test catches
        // it.
        if (c.failed) return false;
    }
    return true;
}

// One column of operation 7: ops (bytes) from `ops`, values of `width`
// bytes from `data`.
bool Delta7Column(ByteCursor& ops, ByteCursor& data, uint8_t* plane, size_t planeSize, size_t pos, size_t step,
                  int width) {
    // Both cursors go on where the previous column stopped, so the columns of a plane must be
    // decoded from left to right.
    const unsigned n = ops.U8();
    for (unsigned i = 0; i < n && !ops.failed; i++) {
        const unsigned op = ops.U8();
        if (op & 0x80) {
            for (unsigned k = 0; k < (op & 0x7F); k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, data.Value(width), width, false) || data.failed) return false;
        } else if (op) {
            pos = Advance(pos, op, step, planeSize);
        } else {
            // A repeat takes its count from the op list but its value from the data list.
            const unsigned count = ops.U8();
            const uint32_t value = data.Value(width);
            if (ops.failed || data.failed) return false;
            for (unsigned k = 0; k < count; k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, value, width, false)) return false;
        }
    }
    return !ops.failed;
}

// One column of operation 8: counts and ops of `width` bytes.
bool Delta8Column(ByteCursor& c, uint8_t* plane, size_t planeSize, size_t pos, size_t step, int width) {
    // Counts and ops are as wide as the values, so the flag bit moves with the width: as a 2-byte
    // op, 0x8003 means that three separate values follow.
    const uint32_t top = width == 4 ? 0x80000000u : 0x8000u;
    const uint32_t n = c.Value(width);
    for (uint32_t i = 0; i < n && !c.failed; i++) {
        const uint32_t op = c.Value(width);
        if (c.failed) return false;
        if (op & top) {
            // The count can be huge, but Put fails as soon as pos leaves the plane, which ends the
            // loop after one pass down the column at most.
            for (uint32_t k = 0; k < (op & ~top); k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, c.Value(width), width, false) || c.failed) return false;
        } else if (op) {
            pos = Advance(pos, op, step, planeSize);
        } else {
            const uint32_t count = c.Value(width);
            const uint32_t value = c.Value(width);
            if (c.failed) return false;
            for (uint32_t k = 0; k < count; k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, value, width, false)) return false;
        }
    }
    return !c.failed;
}

// Operations 100 and 101: runs of 4- or 2-byte values at byte offsets.
bool DeltaOffsets(ByteCursor& c, uint8_t* plane, size_t planeSize, size_t step, bool wide) {
    const int width = wide ? 4 : 2;
    const uint32_t entries = wide ? c.U32BE() : c.U16BE();
    for (uint32_t e = 0; e < entries && !c.failed; e++) {
        // 64 bits wide, so that negating the lowest 32-bit value below cannot overflow.
        int64_t n;
        if (wide) {
            n = int32_t(c.U32BE());
        } else {
            // The sign tells the kind of run: 3 repeats one value over three rows, while 0xFFFD,
            // read as -3, is followed by three separate values.
            n = int16_t(c.U16BE());
        }
        // The low 24 bits count bytes from the start of the plane, so an entry can begin in any
        // row and column.
        size_t pos = c.U32BE() & 0xFFFFFF;
        if (c.failed) return false;
        if (n >= 0) {
            const uint32_t value = c.Value(width);
            if (c.failed) return false;
            for (int64_t k = 0; k < n; k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, value, width, false)) return false;
        } else {
            for (int64_t k = 0; k < -n; k++, pos = Advance(pos, 1, step, planeSize))
                if (!Put(plane, planeSize, pos, c.Value(width), width, false) || c.failed) return false;
        }
    }
    return !c.failed;
}

// Changes planes in place, one plane after another. When it returns false some of them may already
// be altered, so the buffers need a Reset before further use.
bool ApplyDelta(IFFAnimReader* r, uint8_t* planes, int op, int interleave, uint32_t bits, bool fields) {
    const std::vector<uint8_t>& d = r->delta;
    // With fields a step passes two rows, so a run touches only rows of the same parity as its
    // first one.
    const size_t step = r->rowBytes * (fields ? 2 : 1);
    const int width = (bits & kBitsLong) ? 4 : 2;
    ByteCursor table(d.data(), d.size());
    for (int p = 0; p < r->planeCount; p++) {
        // The body opens with a 32-bit big-endian pointer per plane, counted from the start of the
        // body. A pointer of 0 leaves the plane unchanged.
        table = ByteCursor(d.data(), d.size(), size_t(p) * 4);
        const uint32_t pointer = table.U32BE();
        if (table.failed) return false;
        if (pointer == 0) continue;
        uint8_t* plane = planes + size_t(p) * r->planeSize;
        ByteCursor c(d.data(), d.size(), pointer);
        if (c.failed) return false;
        switch (op) {
        case 5:
            if (!(interleave == 1 ? DeltaByteVertical<true>(c, plane, r->planeSize, r->rowBytes, step)
                                  : DeltaByteVertical<false>(c, plane, r->planeSize, r->rowBytes, step)))
                return false;
            break;
        case 7: {
            // Operation 7 has a second pointer table for its values, behind room for eight op
            // pointers: plane 2 uses the pointers at bytes 8 and 40.
            ByteCursor dataTable(d.data(), d.size(), size_t(p + 8) * 4);
            ByteCursor data(d.data(), d.size(), dataTable.U32BE());
            if (dataTable.failed || data.failed) return false;
            // Columns of `width` bytes; a remainder narrower than that is a
            // 16-bit column.
            const size_t columns = r->rowBytes / size_t(width);
            for (size_t col = 0; col < columns; col++)
                if (!Delta7Column(c, data, plane, r->planeSize, col * size_t(width), step, width)) return false;
            // For example, rows of 42 bytes in 4-byte columns give ten columns and a 2-byte one at
            // byte 40.
            if (r->rowBytes % size_t(width) &&
                !Delta7Column(c, data, plane, r->planeSize, columns * size_t(width), step, 2))
                return false;
            break;
        }
        case 8: {
            const size_t columns = r->rowBytes / size_t(width);
            for (size_t col = 0; col < columns; col++)
                if (!Delta8Column(c, plane, r->planeSize, col * size_t(width), step, width)) return false;
            // The narrow column has 2-byte counts and ops as well as 2-byte values.
            if (r->rowBytes % size_t(width) && !Delta8Column(c, plane, r->planeSize, columns * size_t(width), step, 2))
                return false;
            break;
        }
        case 100:
        case 101:
            if (!DeltaOffsets(c, plane, r->planeSize, step, op == 100)) return false;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Index of the first row (of any plane) that differs, or -1.
int32_t FirstDifferingRow(const IFFAnimReader* r, const uint8_t* a, const uint8_t* b) {
    // Rows are the outer loop, so the result is the topmost changed row whichever plane it lies
    // in.
    for (int32_t row = 0; row < r->height; row++)
        for (int32_t p = 0; p < r->planeCount; p++) {
            const size_t off = size_t(p) * r->planeSize + size_t(row) * r->rowBytes;
            if (std::memcmp(a + off, b + off, r->rowBytes) != 0) return row;
        }
    return -1;
}

// Reads the chunks of the next delta FORM from the current position and
// applies its DLTA; `frame` is the index of the frame it produces.
bool DecodeNextDelta(IFFAnimReader* r, int32_t frame) {
    platform::FileHandle* fh = r->file;
    bool haveAnhd = false;
    int op = 0, interleave = 0;
    uint32_t bits = 0;
    std::vector<uint8_t> body;
    for (;;) {
        uint32_t tag, size;
        if (!ReadTag(fh, &tag)) return false;
        // A FORM is entered, not skipped. Reading stops right behind the DLTA, so chunks that
        // follow it in the same FORM are taken up by the next call.
        if (tag == kForm) {
            uint32_t type;
            if (!ReadU32BE(fh, &size) || !ReadTag(fh, &type)) return false;
            continue;
        }
        if (!ReadU32BE(fh, &size)) return false;
        const uint64_t padded = uint64_t(size) + (size & 1);
        if (tag == kCmap) {
            if (!ReadBody(fh, size, kMaxChunkBody, &body) || !SkipBytes(fh, size & 1)) return false;
            ReadPalette(r, body);
        } else if (tag == kAnhd) {
            if (!ReadBody(fh, size, kMaxChunkBody, &body) || !SkipBytes(fh, size & 1)) return false;
            // A header shorter than 24 bytes counts as filled up with zeros.
            uint8_t h[24] = {};
            if (!body.empty()) std::memcpy(h, body.data(), std::min<size_t>(body.size(), sizeof h));
            op = h[0];
            if (!KnownOperation(op)) return false;
            const uint32_t reltime = uint32_t(h[14]) << 24 | uint32_t(h[15]) << 16 | uint32_t(h[16]) << 8 | h[17];
            if (frame >= 0 && frame < r->frameCount) r->relTimes[size_t(frame)] = reltime;
            interleave = h[18];
            bits = uint32_t(h[20]) << 24 | uint32_t(h[21]) << 16 | uint32_t(h[22]) << 8 | h[23];
            haveAnhd = true;
        } else if (tag == kDlta) {
            // The operation comes from the ANHD, so a DLTA ahead of it cannot be decoded.
            if (!haveAnhd) return false;
            if (!ReadBody(fh, size, kMaxChunkBody, &r->delta) || !SkipBytes(fh, size & 1)) return false;
            break;
        } else if (!SkipBytes(fh, padded)) {
            return false;
        }
    }

    const bool fields = (op == 100 || op == 101) && (bits & kBitsFields);
    std::vector<uint8_t>& target = r->buffers[r->current];
    // While the order is unknown, a copy made before the delta lets the comparison below show
    // which rows it changed.
    const bool findOrder = fields && r->fieldOrder == 0;
    if (findOrder)
        r->previousPlanes = target;
    else if (fields && r->deinterlace == DEINTERLACE_DEFAULT && !r->previousPlanes.empty())
        r->previousPlanes = r->buffers[r->shown];
    // The copies above must come first: target may be the very buffer that holds the last frame,
    // and the delta overwrites it.
    if (!ApplyDelta(r, target.data(), op, interleave, bits, fields)) return false;
    if (findOrder) {
        const int32_t row = FirstDifferingRow(r, target.data(), r->previousPlanes.data());
        if (row >= 0) r->fieldOrder = (row & 1) ? 1 : 2;
    }
    r->shown = r->current;
    // With interleave 0 the buffers alternate: frame 1 goes to buffer 0, frame 2 to buffer 1, and
    // frame 3 to buffer 0 again, on top of frame 1. Any other value keeps the same buffer, so the
    // next delta builds on this frame.
    if (interleave == 0) r->current ^= 1;
    r->deltaCount++;
    return true;
}

// Reads the header chunks of frame 0 and its BODY.
bool ReadFirstFrame(IFFAnimReader* r, uint64_t* bodyEnd) {
    platform::FileHandle* fh = r->file;
    bool haveBmhd = false;
    uint32_t camg = 0;
    int32_t dpanFrames = -1;
    std::vector<uint8_t> body;
    for (;;) {
        uint32_t tag, size;
        if (!ReadTag(fh, &tag) || !ReadU32BE(fh, &size)) return false;
        if (tag == kBody) {
            // The end is worked out from the chunk size, so frame 1 can be found however far the
            // row decoding below reads.
            const int64_t start = Tell(fh);
            if (start < 0) return false;
            *bodyEnd = uint64_t(start) + size + (size & 1);
            break;
        }
        if (tag == kBmhd || tag == kAnhd || tag == kCmap || tag == kDpan || tag == kCamg) {
            if (!ReadBody(fh, size, kMaxChunkBody, &body) || !SkipBytes(fh, size & 1)) return false;
            ByteCursor c(body.data(), body.size());
            if (tag == kBmhd) {
                r->width = c.U16BE();
                r->height = c.U16BE();
                c.U32BE();  // x, y
                r->planeCount = c.U8();
                r->masking = c.U8();
                r->compression = c.U8();
                c.U8();
                r->transparentColour = c.U16BE();
                if (c.failed) return false;
                haveBmhd = true;
            } else if (tag == kAnhd) {
                // The frame time sits in bytes 14 to 17; a shorter header leaves the 0 set by
                // OpenIFFAnim.
                if (body.size() >= 18) r->relTimes.assign(1, ByteCursor(body.data(), body.size(), 14).U32BE());
            } else if (tag == kCmap) {
                ReadPalette(r, body);
            } else if (tag == kDpan) {
                c.U16BE();
                const uint16_t n = c.U16BE();
                if (!c.failed) dpanFrames = n;
            } else {
                camg = c.U32BE();
            }
        } else if (!SkipBytes(fh, uint64_t(size) + (size & 1))) {
            return false;
        }
    }
    if (!haveBmhd || r->width == 0 || r->height == 0) return false;
    // Eight is a hard limit: chunky holds one byte per pixel, and the pointer tables of operation
    // 7 have eight places each.
    if (r->planeCount < 1 || r->planeCount > 8) return false;
    // Has to precede the allocations below, whose sizes follow from width and height.
    if (!image::DecodablePixels(r->width, r->height)) return false;
    r->ehb = camg & kCamgEhb;
    if (camg & kCamgHam) (r->planeCount < 7 ? r->ham6 : r->ham8) = true;
    // The CMAP may come before the CAMG, when ehb was not yet set and ReadPalette could not derive
    // the upper colours.
    ApplyEhb(r);
    r->savedPalette = r->palette;
    r->frameCount = dpanFrames;  // -1: count the FORMs

    r->rowBytes = image::ILBMRowBytes(size_t(r->width));
    r->planeSize = r->rowBytes * size_t(r->height);
    r->planesSize = r->planeSize * size_t(r->planeCount);
    r->basePlanes.assign(r->planesSize, 0);
    r->chunky.assign(size_t(r->width) * size_t(r->height), 0);
    const int ok = r->compression
                       ? image::ReadILBMRowsByteRun1(fh, r->basePlanes.data(), r->width, r->height, r->planeCount,
                                                     r->masking)
                       : image::ReadILBMRowsRaw(fh, r->basePlanes.data(), r->width, r->height, r->planeCount,
                                                r->masking);
    return ok == 1;
}

// Operation and bits of the first delta's ANHD; op 0 when a DLTA comes
// before any ANHD.
bool PeekFirstDelta(IFFAnimReader* r, int* op, uint32_t* bits) {
    platform::FileHandle* fh = r->file;
    *op = 0;
    *bits = 0;
    if (!SeekTo(fh, r->firstDeltaOffset)) return false;
    // Bounds the search, so a long file with neither ANHD nor DLTA is not walked to its end.
    for (int guard = 0; guard < 4096; guard++) {
        uint32_t tag, size;
        if (!ReadTag(fh, &tag) || !ReadU32BE(fh, &size)) return false;
        if (tag == kForm) {
            uint32_t type;
            if (!ReadTag(fh, &type)) return false;
            continue;
        }
        if (tag == kDlta) return true;
        if (tag == kAnhd) {
            uint8_t h[24] = {};
            if (size < 1 || !ReadExact(fh, h, std::min<size_t>(size, sizeof h))) return false;
            *op = h[0];
            *bits = uint32_t(h[20]) << 24 | uint32_t(h[21]) << 16 | uint32_t(h[22]) << 8 | h[23];
            return true;
        }
        if (!SkipBytes(fh, uint64_t(size) + (size & 1))) return false;
    }
    return false;
}

// Validates the file and fills the reader, leaving it reset at the first delta. On failure the
// caller has to close the reader.
bool Open(IFFAnimReader* r) {
    platform::FileHandle* fh = r->file;
    uint32_t tag, outerSize, type, innerSize, innerType;
    if (!SeekTo(fh, 0) || !ReadTag(fh, &tag) || !ReadU32BE(fh, &outerSize) || !ReadTag(fh, &type)) return false;
    if (tag != kForm || type != kAnim) return false;
    if (!ReadTag(fh, &tag) || !ReadU32BE(fh, &innerSize) || !ReadTag(fh, &innerType)) return false;
    if (tag != kForm || innerType != kIlbm) return false;

    uint64_t bodyEnd = 0;
    if (!ReadFirstFrame(r, &bodyEnd)) return false;

    // Frame 1: behind the first inner FORM, else behind the BODY.
    const uint64_t fileSize = platform::FileGetSize(fh);
    // 20 is the outer header of 12 bytes plus the inner tag and size; the inner size already
    // counts the ILBM type. An inner size of 1001 gives 20 + 1001 + 1 = 1022.
    const uint64_t afterInner = 20 + uint64_t(innerSize) + (innerSize & 1);
    bool found = false;
    if (fileSize != platform::kSizeUnknown && afterInner + 4 <= fileSize && SeekTo(fh, afterInner) &&
        ReadTag(fh, &tag) && tag == kForm) {
        r->firstDeltaOffset = afterInner;
        found = true;
    }
    if (!found) {
        // Reached when the file size is unknown or the inner size does not lead to a FORM.
        if (!SeekTo(fh, bodyEnd) || !ReadTag(fh, &tag) || tag != kForm) return false;
        r->firstDeltaOffset = bodyEnd;
    }

    int op;
    uint32_t bits;
    if (!PeekFirstDelta(r, &op, &bits)) return false;
    // Operation 0 passes, so frame 0 can still be shown; DecodeNextDelta refuses such a delta
    // later.
    if (op != 0 && !KnownOperation(op)) return false;
    const bool fieldOps = op == 100 || op == 101;

    if (r->frameCount < 0) {
        // 1 + the FORMs from frame 1 to the end of the file.
        uint64_t end = fileSize;
        const uint64_t outerEnd = 8 + uint64_t(outerSize);
        // Stops at the outer FORM's end or the file's end, whichever comes first, so data appended
        // behind the anim is not counted.
        if (end == platform::kSizeUnknown || outerEnd < end) end = outerEnd;
        uint64_t pos = r->firstDeltaOffset;
        int64_t count = 1;
        while (pos + 8 <= end) {
            uint32_t size;
            if (!SeekTo(fh, pos) || !ReadTag(fh, &tag) || !ReadU32BE(fh, &size) || tag != kForm) return false;
            count++;
            pos += 8 + uint64_t(size) + (size & 1);
            if (count > INT32_MAX / 2) return false;
        }
        // For these operations the last two FORMs are left out of the count: twelve FORMs, frame 0
        // included, give ten frames.
        if (fieldOps) count -= 2;
        r->frameCount = int32_t(count);
    }
    // An anim needs a frame behind its first picture.
    if (r->frameCount < 2) return false;
    // Keeps the time of frame 0. It must precede the decoding below, which stores times by frame
    // index.
    r->relTimes.resize(size_t(r->frameCount), 0);

    r->fieldBased = fieldOps && (bits & kBitsFields);
    if (r->fieldBased) {
        r->previousPlanes = r->basePlanes;
        Reset(r);
        int32_t count = 0;
        // Decodes ahead until a delta shows which rows it changes. A failure here only ends the
        // search.
        while (r->fieldOrder == 0 && count < r->frameCount - 1 && !r->broken) {
            if (!DecodeNextDelta(r, count + 1)) break;
            count++;
        }
        // count is the frame whose delta revealed the order. If frame 1 changes row 1 first,
        // parity 1 is flipped to 0, and Deinterlace then finds the even rows missing in frame 1
        // and the odd ones in frame 2.
        r->fieldParity = count & 1;
        if (r->fieldOrder == 1) r->fieldParity ^= 1;
        if (r->deinterlace == DEINTERLACE_DEFAULT)
            r->previousChunky.assign(r->chunky.size(), 0);
        else
            r->previousPlanes.clear();
    }
    // Takes back the decoding done while looking for the field order.
    Reset(r);
    return !r->broken;
}

// Fills the rows the current field did not deliver. It works on palette indices, so it has to run
// before colours are made from them.
void Deinterlace(IFFAnimReader* r, int32_t index) {
    const bool missingOdd = r->fieldParity ? (index & 1) : !(index & 1);
    const size_t w = size_t(r->width);
    uint8_t* px = r->chunky.data();
    for (int32_t row = missingOdd ? 1 : 0; row < r->height; row += 2) {
        uint8_t* dst = px + size_t(row) * w;
        // Weaves in the same row of the previous frame, which DecodeIndices has converted
        // beforehand.
        if (r->deinterlace == DEINTERLACE_DEFAULT && !r->previousChunky.empty()) {
            std::memcpy(dst, r->previousChunky.data() + size_t(row) * w, w);
            continue;
        }
        // Line doubling: odd rows from above, even rows from below; a row
        // without that neighbour takes the other one.
        int32_t src = (row & 1) ? row - 1 : row + 1;
        // In a picture of five rows, row 4 would look to row 5 and takes row 3 instead. With a
        // single row neither neighbour exists, and the row stays as it is.
        if (src >= r->height) src = row - 1;
        if (src < 0) continue;
        std::memcpy(dst, px + size_t(src) * w, w);
    }
}

}  // namespace

IFFAnimReader* OpenIFFAnim(platform::FileHandle* file, int32_t deinterlace, bool loadTransparency, int32_t* width,
                           int32_t* height, int32_t* frameCount) {
    if (!file) return nullptr;
    auto* r = new (std::nothrow) IFFAnimReader;
    if (!r) {
        // A file passed in belongs to the reader from here on, so failures close it too: here
        // directly, further down through CloseIFFAnim.
        platform::FileClose(file);
        return nullptr;
    }
    r->file = file;
    r->deinterlace = deinterlace == DEINTERLACE_DOUBLE ? DEINTERLACE_DOUBLE : DEINTERLACE_DEFAULT;
    r->loadTransparency = loadTransparency;
    // Frame 0 needs an entry even when it has no ANHD.
    r->relTimes.assign(1, 0);
    bool ok;
    try {
        ok = Open(r);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        CloseIFFAnim(r);
        return nullptr;
    }
    // The results are written only on success.
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (frameCount) *frameCount = r->frameCount;
    return r;
}

namespace {

// Brings the reader to frame `index` and leaves its palette indices in
// r->chunky. False when the frame cannot be decoded.
bool DecodeIndices(IFFAnimReader* r, int32_t index) {
    // After frame 5, asking for frame 7 applies deltas 6 and 7, but asking for frame 5 again
    // starts over and applies 1 to 5. A broken reader gets a fresh start here as well.
    if (index < r->nextFrame || r->broken) Reset(r);
    if (r->broken) return false;
    const uint8_t* planes = r->basePlanes.data();
    if (index == 0) {
        r->palette = r->savedPalette;
        r->nextFrame = 1;
    } else {
        // Frame 0 comes from the BODY, so the first delta produces frame 1.
        if (r->nextFrame == 0) r->nextFrame = 1;
        while (r->nextFrame <= index) {
            if (!DecodeNextDelta(r, r->nextFrame)) {
                // The buffers may be half changed, so the next request must rebuild them.
                r->broken = true;
                return false;
            }
            r->nextFrame++;
        }
        planes = r->buffers[r->shown].data();
    }

    image::PlanarToChunky(planes, r->width, r->height, r->planeCount, r->rowBytes, r->chunky.data(),
                          size_t(r->width));
    if (r->fieldBased) {
        if (r->deinterlace == DEINTERLACE_DEFAULT && !r->previousChunky.empty()) {
            image::PlanarToChunky(r->previousPlanes.data(), r->width, r->height, r->planeCount, r->rowBytes,
                                  r->previousChunky.data(), size_t(r->width));
        }
        Deinterlace(r, index);
    }
    return true;
}

}  // namespace

// Returns newly allocated pixels that the reader does not keep, or nullptr. transparency is set to
// 1 only when the alpha channel was made from the transparent colour.
uint32_t* GetIFFAnimFrame(IFFAnimReader* r, int32_t index, int32_t* transparency) {
    if (transparency) *transparency = 0;
    if (!r || index < 0 || index >= r->frameCount) return nullptr;
    try {
        if (!DecodeIndices(r, index)) return nullptr;
        const size_t n = r->chunky.size();
        uint32_t* out = image::AllocPixels(n);
        if (!out) return nullptr;
        if (r->ham6)
            image::DecodeHAM6Rows(r->chunky.data(), out, r->palette.data(), r->width, r->height);
        else if (r->ham8)
            image::DecodeHAM8Rows(r->chunky.data(), out, r->palette.data(), r->width, r->height);
        else
            image::PaletteToRGBRows(r->chunky.data(), out, r->palette.data(), r->width, r->height);

        if (r->loadTransparency && r->masking == kMaskingTransparentColour) {
            const uint32_t key = uint32_t(r->transparentColour);
            if (r->ham6 || r->ham8) {
                const uint32_t rgbKey = key | (key << 12);
                for (size_t i = 0; i < n; i++)
                    out[i] = (out[i] & 0xFFFFFF) | ((out[i] & 0xFFFFFF) == rgbKey ? 0 : 0xFF000000u);
            } else {
                // Compares indices, not colours, so another palette entry with the same colour
                // stays opaque.
                for (size_t i = 0; i < n; i++)
                    out[i] = (out[i] & 0xFFFFFF) | (r->chunky[i] == key ? 0 : 0xFF000000u);
            }
            if (transparency) *transparency = 1;
        }
        // Rewinds after the last frame, ready for the next loop. The pixels are finished by then,
        // so restoring the palette cannot affect them.
        if (r->nextFrame >= r->frameCount) Reset(r);
        return out;
    } catch (const std::bad_alloc&) {
        // Memory may have run out in the middle of a step, so the state is treated like that after
        // a failed delta.
        r->broken = true;
        return nullptr;
    }
}

int32_t GetIFFAnimFrameIndices(IFFAnimReader* r, int32_t index, IFFIndexSink sink, void* context) {
    if (!r || !sink || index < 0 || index >= r->frameCount) return -1;
    // Returns 1 when indices and a palette alone cannot express the picture. Nothing has been
    // decoded yet, so the caller can turn to GetIFFAnimFrame for the same frame.
    if (r->ham6 || r->ham8 || (r->loadTransparency && r->masking == kMaskingTransparentColour)) return 1;
    try {
        if (!DecodeIndices(r, index)) return -1;
        // The sink gets pointers into the reader, whose contents change with later decoding. Reset
        // has to wait until it returns, since it replaces the palette.
        sink(context, r->chunky.data(), r->palette.data(), r->width, r->height);
        if (r->nextFrame >= r->frameCount) Reset(r);
        return 0;
    } catch (const std::bad_alloc&) {
        r->broken = true;
        return -1;
    }
}

int32_t GetIFFAnimFrameDelay(const IFFAnimReader* r, int32_t index) {
    if (!r || index < 0 || index >= r->frameCount) return 0;
    // Converts 1/60 second ticks to milliseconds, rounding down: 4 ticks give 66. The product is
    // formed in 64 bits, and results too large for the return type are capped.
    const uint64_t ms = uint64_t(r->relTimes[size_t(index)]) * 1000 / 60;
    return ms > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// Counts every delta applied, including those for finding the field order and those repeated after
// a Reset.
uint64_t GetIFFAnimDeltaCount(const IFFAnimReader* r) { return r ? r->deltaCount : 0; }

// Accepts nullptr, and also serves OpenIFFAnim for a reader that was only partly set up.
void CloseIFFAnim(IFFAnimReader* r) {
    if (!r) return;
    if (r->file) platform::FileClose(r->file);
    delete r;
}

}  // namespace tb::anim
