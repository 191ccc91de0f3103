/*
 * Decides whether two shapes share an opaque pixel where their rectangles overlap.
 * TestPixelCollision settles what it can from the rectangles, then locks up to six planes and
 * places each in picture coordinates. AlignedMaskPair answers directly for two byte-aligned masks;
 * otherwise each picture row starts as all ones, AndPlaneRow clears what a plane leaves
 * transparent, and a bit that survives is a hit. The order of the plane array matters, since
 * AlignedMaskPair takes the two masks from places 0 and 2.
 */
#include "scene/layers/collision.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/bitmap_lock.h"
#include "scene/records/clip_region_record.h"

namespace tb::layers {

namespace {

// One plane of one object, locked for reading, with where its pixel (0, 0)
// lies on the picture.
struct PlaneView {
    // Points into the locked bitmap, so it is valid only while the lock held beside it in
    // LockedPlane lasts.
    const uint8_t* data = nullptr;
    size_t bytesPerRow = 0;
    int32_t width = 0, height = 0;  // pixels that may be read
    // Kept in 64 bits because a corner minus a source offset can leave the 32-bit range.
    int64_t originX = 0, originY = 0;
    bool isMask = false;
};

// Keeps a lock together with the view into it. A plane that was not given has no view and
// restricts nothing, while one that was given but cannot be locked reports failed(), which
// TestPixelCollision takes as no collision.
class LockedPlane {
public:
    LockedPlane(gfx::BitmapHandle* plane, bool isMask, int64_t originX, int64_t originY) {
        if (!plane) return;
        if (!lock_.Lock(plane, gfx::kLockRead)) return;
        const gfx::LockInfo& li = lock_.info();
        view_.data = li.pixels;
        view_.bytesPerRow = li.modulo;
        view_.height = li.height > 0 ? li.height : plane->height;
        view_.width = li.width > 0 ? li.width : plane->width;
        if (isMask) {
            const int64_t bits = int64_t(view_.bytesPerRow) * 8;
            // A row cannot hold more mask pixels than it has bits, and this limit keeps the reads
            // inside the row: with 4 bytes per row a width of 40 becomes 32.
            if (view_.width <= 0 || view_.width > bits) view_.width = int32_t(std::min<int64_t>(bits, INT32_MAX));
        } else if (view_.width <= 0 || size_t(view_.width) > view_.bytesPerRow) {
            view_.width = int32_t(std::min<size_t>(view_.bytesPerRow, INT32_MAX));
        }
        view_.originX = originX;
        view_.originY = originY;
        view_.isMask = isMask;
    }
    // Present but unreadable: nothing of the object can be seen.
    bool failed(gfx::BitmapHandle* plane) const { return plane && !lock_.ok(); }
    const PlaneView* view() const { return lock_.ok() && view_.data ? &view_ : nullptr; }

private:
    gfx::BitmapLock lock_;
    PlaneView view_;
};

// Eight bytes as a word whose most significant byte is the first.
inline uint64_t Load64(const uint8_t* p) {
    // memcpy allows any address, and the swap turns a little-endian load into first byte highest,
    // so that pixel order runs from the top bit down.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// ANDs one row of a plane into bits (bit i of the row, most significant bit
// of word i / 64 first, is picture pixel x0 + i). Pixels outside the plane
// count as transparent.
void AndPlaneRow(const PlaneView& p, int64_t pictureY, int64_t x0, int32_t count, uint64_t* bits, size_t words,
                 std::vector<uint64_t>& scratch) {
    const int64_t row = pictureY - p.originY;
    if (row < 0 || row >= p.height) {
        std::fill(bits, bits + words, 0);
        return;
    }
    const uint8_t* line = p.data + size_t(row) * p.bytesPerRow;
    // The part of the span the plane covers, in span offsets.
    const int64_t first = std::max<int64_t>(0, p.originX - x0);
    // With the plane at x 10, 20 wide, and a span of 100 pixels from x 5, first is 5 and last is
    // 25. If last is not above first, the plane misses the span.
    const int64_t last = std::min<int64_t>(count, p.originX + p.width - x0);  // exclusive
    if (p.isMask && first == 0 && last == count) {
        // The plane covers the whole span: its bits go straight into the
        // words, 64 at a time from two loads.
        const int64_t start = x0 - p.originX;
        const size_t rowBytes = p.bytesPerRow;
        // The span can begin inside a byte, so 64 pixels may touch nine bytes: start 13 means byte
        // 1 with a shift of 5.
        const unsigned shift = unsigned(start & 7);
        const uint8_t* base = line + size_t(start >> 3);
        const size_t available = rowBytes - size_t(start >> 3);
        size_t w = 0;
        // Word w reads up to byte 8w + 8. With 25 bytes available, (25 - 9) / 8 + 1 gives 3 words,
        // the last ending at byte 24. Below 9 the unsigned subtraction would wrap, hence the test.
        if (available >= 9) {
            const size_t fast = std::min(words, (available - 9) / 8 + 1);
            if (shift == 0) {
                for (; w < fast; ++w) bits[w] &= Load64(base + 8 * w);
            } else {
                for (; w < fast; ++w)
                    bits[w] &= (Load64(base + 8 * w) << shift) | (base[8 * w + 8] >> (8 - shift));
            }
        }
        // The words near the row's end are put together byte by byte, with zeros for bytes past
        // the row. Those zeros fall beyond the span, where the caller's tail mask has already
        // cleared the bits.
        for (; w < words; ++w) {
            uint64_t v = 0;
            for (size_t k = 0; k < 9; ++k) {
                const size_t at = 8 * w + k;
                const uint64_t b = at < available ? base[at] : 0;
                if (k < 8)
                    v = (v << 8) | b;
                else if (shift)
                    v = (v << shift) | (b >> (8 - shift));
            }
            bits[w] &= v;
        }
        return;
    }
    // An alpha plane or a partly covered span is first drawn into scratch, which starts out
    // transparent, so pixels outside the plane stay 0.
    scratch.assign(words, 0);
    if (first < last) {
        uint64_t* out = scratch.data();
        if (p.isMask) {
            // Bit offset in the plane row of span pixel `first`.
            const int64_t start = x0 + first - p.originX;
            const size_t rowBytes = p.bytesPerRow;
            for (int64_t i = first; i < last;) {
                const int64_t bit = start + (i - first);
                const size_t byte = size_t(bit >> 3);
                const unsigned shift = unsigned(bit & 7);
                uint64_t v = 0;
                if (byte + 9 <= rowBytes) {
                    for (int k = 0; k < 8; ++k) v = (v << 8) | line[byte + size_t(k)];
                    if (shift) v = (v << shift) | (line[byte + 8] >> (8 - shift));
                } else {
                    for (int k = 0; k < 9; ++k) {
                        const uint64_t b = byte + size_t(k) < rowBytes ? line[byte + size_t(k)] : 0;
                        if (k < 8)
                            v = (v << 8) | b;
                        else if (shift)
                            v = (v << shift) | (b >> (8 - shift));
                    }
                }
                const int64_t take = std::min<int64_t>(64, last - i);
                // Drops the bits after the plane's part, which may be set in the row's padding:
                // with take 10 only the top 10 bits stay.
                if (take < 64) v &= ~uint64_t(0) << (64 - take);
                // Place the 64 bits at span offset i (may straddle two words).
                const size_t w = size_t(i >> 6);
                // At i = 70 the word is 1 and o is 6, so 58 bits go into word 1 and 6 into word 2.
                // The second store is skipped for o = 0, as shifting by 64 is undefined.
                const unsigned o = unsigned(i & 63);
                out[w] |= v >> o;
                if (o && w + 1 < words) out[w + 1] |= v << (64 - o);
                i += take;
            }
        } else {
            const uint8_t* a = line + (x0 + first - p.originX);
            for (int64_t i = first; i < last; ++i, ++a)
                if (*a) out[size_t(i >> 6)] |= uint64_t(1) << (63 - (i & 63));
        }
    }
    for (size_t w = 0; w < words; ++w) bits[w] &= scratch[w];
}

// Two masks and nothing else, both covering the whole overlap from a byte
// boundary: the rows are compared as bytes, eight at a time. false when the
// planes are not so (the general scan runs then).
bool AlignedMaskPair(const LockedPlane (&planes)[6], int64_t x0, int64_t y0, int64_t y1, int32_t count,
                     uint32_t* hit) {
    const PlaneView* a = planes[0].view();
    const PlaneView* b = planes[2].view();
    for (int i : {1, 3, 4, 5})
        if (planes[i].view()) return false;
    if (!a || !b) return false;
    const int64_t sa = x0 - a->originX, sb = x0 - b->originX;
    // The two masks may start at different bytes, but both must start on a byte boundary for their
    // bytes to line up.
    if ((sa & 7) || (sb & 7) || sa < 0 || sb < 0) return false;
    if (sa + count > a->width || sb + count > b->width) return false;
    if (y0 - a->originY < 0 || y1 - a->originY > a->height || y0 - b->originY < 0 || y1 - b->originY > b->height)
        return false;
    const size_t whole = size_t(count) >> 3;
    const unsigned rest = unsigned(count & 7);
    if ((size_t(sa) >> 3) + whole + (rest ? 1 : 0) > a->bytesPerRow ||
        (size_t(sb) >> 3) + whole + (rest ? 1 : 0) > b->bytesPerRow)
        return false;
    // Selects the leftover pixels in the last byte: rest 3 gives 0xFF00 >> 3 = 0x1FE0, cut to
    // 0xE0, the top three bits.
    const uint8_t restMask = uint8_t(0xFF00u >> rest);
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* ra = a->data + size_t(y - a->originY) * a->bytesPerRow + (size_t(sa) >> 3);
        const uint8_t* rb = b->data + size_t(y - b->originY) * b->bytesPerRow + (size_t(sb) >> 3);
        size_t i = 0;
        // Only the presence of a common bit counts, so the byte order of these loads does not
        // matter.
        for (; i + 32 <= whole; i += 32) {
            uint64_t any = 0;
            for (size_t k = 0; k < 32; k += 8) {
                uint64_t va, vb;
                std::memcpy(&va, ra + i + k, 8);
                std::memcpy(&vb, rb + i + k, 8);
                any |= va & vb;
            }
            if (any) {
                *hit = 1;
                return true;
            }
        }
        for (; i < whole; ++i)
            if (ra[i] & rb[i]) {
                *hit = 1;
                return true;
            }
        if (rest && (ra[whole] & rb[whole] & restMask)) {
            *hit = 1;
            return true;
        }
    }
    *hit = 0;
    return true;
}

}  // namespace

bool CollisionRectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                           int32_t h2) {
    // Sums are formed in 64 bits so that a corner plus a size cannot overflow. Rows 0 to 9 and a
    // rectangle starting at y 10 only touch, which is no overlap.
    if (int64_t{y2} >= int64_t{y1} + h1 || int64_t{y1} >= int64_t{y2} + h2) return false;
    if (int64_t{x2} >= int64_t{x1} + w1 || int64_t{x1} >= int64_t{x2} + w2) return false;
    return true;
}

int32_t TestPixelCollision(const CollisionShape& a, const CollisionShape& b) {
    if (!CollisionRectsOverlap(a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height)) return 0;
    // A clip region without a mask is dropped here and has no influence on the result.
    const display::ClipRegion* clipA = a.clip && a.clip->mask ? a.clip : nullptr;
    const display::ClipRegion* clipB = b.clip && b.clip->mask ? b.clip : nullptr;
    // With no plane at all both shapes are solid, so overlapping rectangles are enough.
    if (!a.mask && !a.alpha && !b.mask && !b.alpha && !clipA && !clipB) return 1;

    const int64_t ix0 = std::max<int64_t>(a.x, b.x), iy0 = std::max<int64_t>(a.y, b.y);
    const int64_t ix1 = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t iy1 = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    // Shapes at x 0, 100 wide, and x 90, 50 wide, overlap from 90 to 100, a count of 10.
    const int32_t count = int32_t(ix1 - ix0);
    const size_t words = (size_t(count) + 63) / 64;

    // Each plane's pixel (0, 0) on the picture: the object's corner minus
    // its source offset; a clip region's at the region's corner.
    const int64_t aox = int64_t{a.x} - a.srcX, aoy = int64_t{a.y} - a.srcY;
    const int64_t box = int64_t{b.x} - b.srcX, boy = int64_t{b.y} - b.srcY;
    LockedPlane planes[6] = {
        {a.mask, true, aox, aoy},
        {a.alpha, false, aox, aoy},
        {b.mask, true, box, boy},
        {b.alpha, false, box, boy},
        {clipA ? clipA->mask : nullptr, true, clipA ? clipA->x : 0, clipA ? clipA->y : 0},
        {clipB ? clipB->mask : nullptr, true, clipB ? clipB->x : 0, clipB ? clipB->y : 0},
    };
    gfx::BitmapHandle* given[6] = {a.mask, a.alpha, b.mask, b.alpha, clipA ? clipA->mask : nullptr,
                                   clipB ? clipB->mask : nullptr};
    for (int i = 0; i < 6; ++i)
        if (planes[i].failed(given[i])) return 0;

    std::vector<uint64_t> bits(words), scratch(words);
    if (uint32_t hit = 0; AlignedMaskPair(planes, ix0, iy0, iy1, count, &hit)) return int32_t(hit);
    // Keeps bits past the overlap from counting as hits: a count of 70 uses two words and the tail
    // keeps the top 6 bits of the second. A multiple of 64 is handled apart to avoid a shift by
    // 64.
    const uint64_t tail = (count & 63) ? ~uint64_t(0) << (64 - (count & 63)) : ~uint64_t(0);
    for (int64_t y = iy0; y < iy1; ++y) {
        std::fill(bits.begin(), bits.end(), ~uint64_t(0));
        bits[words - 1] = tail;
        for (const LockedPlane& plane : planes)
            if (const PlaneView* v = plane.view()) AndPlaneRow(*v, y, ix0, count, bits.data(), words, scratch);
        uint64_t any = 0;
        for (uint64_t w : bits) any |= w;
        if (any) return 1;
    }
    return 0;
}

}  // namespace tb::layers
