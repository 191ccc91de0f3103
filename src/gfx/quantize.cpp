/*
 * Turns a picture in one of the 16-, 24- or 32-bit layouts into one palette index byte per pixel
 * plus a palette of at most 256 colours. QuantizePixels checks the job and first tries ExactRoad,
 * which keeps the colours as they are when there are few enough distinct values. Otherwise
 * Quantise counts the pixels in a coarse colour histogram, splits the occupied space into boxes
 * and averages each box to a palette colour. The histogram is then cleared and reused as a lazily
 * filled nearest-colour table, while pixels are mapped directly or with error diffusion. Inputs
 * and results travel in the QuantizeJob, whose ok field tells success.
 */
#include "gfx/quantize.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gfx/pixel_format.h"

namespace tb::gfx {

// Gives 16-bit fields in the top bits of each byte with zero low bits, the same widening as
// PixelToARGB. A format above ABGR32 leaves out untouched, so callers must have ruled it out
// beforehand.
void ReadPixelRGB(const uint8_t* p, uint32_t format, uint8_t out[3]) {
    uint32_t r, g, b;
    if (format <= BGR16SW) {
        uint16_t v16;
        std::memcpy(&v16, p, 2);
        uint32_t v = v16;
        if (format == RGB15SW || format == BGR15SW || format == RGB16SW || format == BGR16SW) v = Swap16(v);
        // The bytes are in order by now, and a byte-swapped code is its plain partner plus 2, so
        // clearing that bit maps 7 to 5 and 2 to 0.
        const uint32_t base = format & ~2u;  // 0, 1, 4 or 5
        if (base == RGB15 || base == BGR15) {
            r = (v & 0x7C00) >> 7;
            g = (v & 0x3E0) >> 2;
            b = v << 3;
        } else {
            r = (v & 0xF800) >> 8;
            g = (v & 0x7E0) >> 3;
            b = v << 3;
        }
        if (base == BGR15 || base == BGR16) std::swap(r, b);
    } else if (format == RGB24) {
        r = p[0], g = p[1], b = p[2];
    } else if (format == BGR24) {
        r = p[2], g = p[1], b = p[0];
    } else if (format <= ABGR32) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        switch (format) {
        case ARGB32: r = v >> 16, g = v >> 8, b = v; break;
        case BGRA32: r = v >> 8, g = v >> 16, b = v >> 24; break;
        case RGBA32: r = v >> 24, g = v >> 16, b = v >> 8; break;
        default: r = v, g = v >> 8, b = v >> 16; break;
        }
    } else {
        return;
    }
    // The casts drop whatever the shifts left above bit 7. For RGB16 0xF81F, b is 0x7C0F8 here and
    // is stored as 0xF8.
    out[0] = static_cast<uint8_t>(r);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(b);
}

namespace {

constexpr int kCellsR = 32, kCellsG = 64, kCellsB = 32;

// 32 x 64 x 32 u16 cells, (R >> 3, G >> 2, B >> 3): counts, later the
// inverse-map cache (0 unknown, else palette index + 1).
struct Histogram {
    std::vector<uint16_t> cells;
    Histogram() : cells(size_t{kCellsR} * kCellsG * kCellsB, 0) {}
    // Red varies slowest and blue fastest, so one red step moves 2048 cells. Indices are cell
    // numbers, not 8-bit channel values, and are not range-checked.
    uint16_t& at(int r, int g, int b) { return cells[(static_cast<size_t>(r) * kCellsG + g) * kCellsB + b]; }
    void Clear() { std::fill(cells.begin(), cells.end(), 0); }
};

// Bounds are inclusive cell numbers. ShrinkBox sets the last two fields; volume is the squared
// length of the weighted diagonal and is 0 exactly when the box is a single cell, which cannot be
// split.
struct Box {
    int r0, r1, g0, g1, b0, b1;
    int64_t volume;
    int64_t cellCount;
};

// count covers the box colours alone. The slot at index count takes the key colour or stays black
// as the spare entry, and since the nearest-colour search stops at count, LookUp cannot return it.
struct ColourMap {
    int count = 0;
    int red[257] = {}, green[257] = {}, blue[257] = {};
};

// modulo is counted in pixels, not bytes. The widening to size_t comes before the multiplication,
// so large pictures do not overflow 32-bit arithmetic on 64-bit builds.
const uint8_t* PixelAt(const QuantizeJob* j, int32_t x, int32_t y) {
    return j->pixels + (static_cast<size_t>(y) * j->modulo + static_cast<size_t>(x)) * j->bytesPerPixel;
}

// Three-byte pixels are joined with the first byte on top, which is the order PixelToARGB expects
// for both RGB24 and BGR24.
uint32_t RawValue(const uint8_t* p, uint32_t bpp) {
    switch (bpp) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3: return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// The exact road: true when the picture has at most `wanted` distinct values.
bool ExactRoad(QuantizeJob* j, int wanted) {
    // Raw pixel values are compared, not colours, so two ARGB32 pixels that differ only in alpha
    // count as two. The array suffices because the caller clamps wanted to 256.
    uint32_t values[256];
    int n = 0, last = -1;
    // The previous hit is tried first, which spares the linear search in runs of equal pixels.
    auto find = [&](uint32_t v) {
        if (last >= 0 && values[last] == v) return last;
        for (int i = 0; i < n; i++)
            if (values[i] == v) return last = i;
        return -1;
    };
    // The first pass only collects values. Nothing in the job has been written when it gives up,
    // so Quantise can start afresh.
    for (int32_t y = 0; y < j->height; y++)
        for (int32_t x = 0; x < j->width; x++) {
            const uint32_t v = RawValue(PixelAt(j, x, y), j->bytesPerPixel);
            if (find(v) >= 0) continue;
            if (n >= wanted) return false;
            values[n] = v;
            last = n++;
        }
    // Every value is known to be in the table now, so find cannot return -1. Index rows are width
    // bytes long without padding.
    for (int32_t y = 0; y < j->height; y++) {
        uint8_t* out = j->indices + static_cast<size_t>(y) * j->width;
        for (int32_t x = 0; x < j->width; x++)
            out[x] = static_cast<uint8_t>(find(RawValue(PixelAt(j, x, y), j->bytesPerPixel)));
    }
    // Entries follow the order of first appearance. The key colour gets no entry of its own here:
    // if no pixel has it, transparentIndex stays -1. An empty picture ends with a count of 0 and
    // still succeeds.
    for (int i = 0; i < n; i++) {
        j->palette[i] = PixelToARGB(values[i], j->format, false) & 0xFFFFFF;
        if (j->transparentColor >= 0 && j->palette[i] == static_cast<uint32_t>(j->transparentColor))
            j->transparentIndex = i;
    }
    *j->count = n;
    j->ok = 1;
    return true;
}

// Shrinks a box to its non-empty slices, then measures it.
void ShrinkBox(Histogram& h, Box& b) {
    auto sliceR = [&](int r) {
        for (int g = b.g0; g <= b.g1; g++)
            for (int bb = b.b0; bb <= b.b1; bb++)
                if (h.at(r, g, bb)) return true;
        return false;
    };
    auto sliceG = [&](int g) {
        for (int r = b.r0; r <= b.r1; r++)
            for (int bb = b.b0; bb <= b.b1; bb++)
                if (h.at(r, g, bb)) return true;
        return false;
    };
    auto sliceB = [&](int bb) {
        for (int r = b.r0; r <= b.r1; r++)
            for (int g = b.g0; g <= b.g1; g++)
                if (h.at(r, g, bb)) return true;
        return false;
    };
    // Moves both ends inward to the first slice that holds a count. If no slice does, the range
    // stays as it was, so an empty box keeps its bounds.
    auto shrinkAxis = [](int& lo, int& hi, auto has) {
        if (hi <= lo) return;
        for (int v = lo; v <= hi; v++)
            if (has(v)) {
                lo = v;
                break;
            }
        for (int v = hi; v >= lo; v--)
            if (has(v)) {
                hi = v;
                break;
            }
    };
    shrinkAxis(b.r0, b.r1, sliceR);
    shrinkAxis(b.g0, b.g1, sliceG);
    shrinkAxis(b.b0, b.b1, sliceB);
    // Each weight is the cell width in channel levels times the channel's weight in the distance
    // of FillInverseMapBlock: 8 * 2 for red, 4 * 3 for green, 8 * 1 for blue.
    const int64_t dr = (b.r1 - b.r0) * 16, dg = (b.g1 - b.g0) * 12, db = (b.b1 - b.b0) * 8;
    b.volume = dr * dr + dg * dg + db * db;
    int64_t cells = 0;
    for (int r = b.r0; r <= b.r1; r++)
        for (int g = b.g0; g <= b.g1; g++)
            for (int bb = b.b0; bb <= b.b1; bb++) cells += h.at(r, g, bb) != 0;
    b.cellCount = cells;
}

// Returns fewer than wanted boxes when nothing splittable is left. Because boxes are shrunk first,
// both outer slices of the split axis are occupied, so each half of a split holds at least one
// count.
int SplitBoxes(Histogram& h, std::vector<Box>& boxes, int wanted) {
    while (static_cast<int>(boxes.size()) < wanted) {
        // Early splits go to the box with the most occupied cells, later ones to the longest
        // diagonal. With wanted = 16 the change comes once there are 9 boxes.
        const bool byCells = 2 * static_cast<int>(boxes.size()) <= wanted;
        int pick = -1;
        int64_t best = 0;
        for (size_t i = 0; i < boxes.size(); i++) {
            const Box& b = boxes[i];
            if (byCells) {
                if (b.volume > 0 && b.cellCount > best) best = b.cellCount, pick = static_cast<int>(i);
            } else if (b.volume > best) {
                best = b.volume, pick = static_cast<int>(i);
            }
        }
        if (pick < 0) break;
        Box& b = boxes[static_cast<size_t>(pick)];
        const int wr = (b.r1 - b.r0) * 16, wg = (b.g1 - b.g0) * 12, wb = (b.b1 - b.b0) * 8;
        Box fresh = b;
        // Blue must be strictly longest to be split, and green wins a tie with red.
        if (wb > wr && wb > wg) {
            const int mid = (b.b0 + b.b1) / 2;
            b.b1 = mid;
            fresh.b0 = mid + 1;
        } else if (wg >= wr) {
            const int mid = (b.g0 + b.g1) / 2;
            b.g1 = mid;
            fresh.g0 = mid + 1;
        } else {
            const int mid = (b.r0 + b.r1) / 2;
            b.r1 = mid;
            fresh.r0 = mid + 1;
        }
        ShrinkBox(h, b);
        ShrinkBox(h, fresh);
        // b refers into the vector, so it must not be used after this call.
        boxes.push_back(fresh);
    }
    return static_cast<int>(boxes.size());
}

// The count-weighted mean of the cell centres, rounded to nearest. A red cell 10 stands for 84, so
// a box with 3 pixels there and 1 in cell 11 (92) gives (344 + 2) / 4 = 86. A box without counts
// becomes white.
void BoxColour(Histogram& h, const Box& b, int* r, int* g, int* bl) {
    int64_t total = 0, sr = 0, sg = 0, sb = 0;
    for (int ri = b.r0; ri <= b.r1; ri++)
        for (int gi = b.g0; gi <= b.g1; gi++)
            for (int bi = b.b0; bi <= b.b1; bi++) {
                const int64_t c = h.at(ri, gi, bi);
                if (!c) continue;
                total += c;
                sr += c * (8 * ri + 4);
                sg += c * (4 * gi + 2);
                sb += c * (8 * bi + 4);
            }
    if (total == 0) {
        *r = *g = *bl = 255;
        return;
    }
    *r = static_cast<int>((sr + total / 2) / total);
    *g = static_cast<int>((sg + total / 2) / total);
    *bl = static_cast<int>((sb + total / 2) / total);
}

// Fills the 4 x 8 x 4 block of cells around (cr, cg, cb) with the nearest
// box colour of each cell (ties to the lower index).
void FillInverseMapBlock(const ColourMap& map, Histogram& h, int cr, int cg, int cb) {
    // Finds the block that contains the cell. minR to maxR and the like are the centres of its
    // outermost cells: red cell 10 lies in block 2, whose centres run from 68 to 92.
    const int br = cr >> 2, bg = cg >> 3, bb = cb >> 2;
    const int minR = br * 32 + 4, maxR = minR + 24, minG = bg * 32 + 2, maxG = minG + 28, minB = bb * 32 + 4,
              maxB = minB + 24;
    const int cenR = (minR + maxR) >> 1, cenG = (minG + maxG) >> 1, cenB = (minB + maxB) >> 1;
    // For one channel, gives the squared weighted distance from x to the nearest and to the
    // farthest point of the range lo to hi. Inside the range the nearest is 0 and the farthest is
    // the end on the other side of the centre.
    auto parts = [](int x, int lo, int hi, int centre, int w, int64_t* nearP, int64_t* farP) {
        auto sq = [](int64_t v) { return v * v; };
        if (x < lo) {
            *nearP = sq(int64_t{x - lo} * w);
            *farP = sq(int64_t{x - hi} * w);
        } else if (x > hi) {
            *nearP = sq(int64_t{x - hi} * w);
            *farP = sq(int64_t{x - lo} * w);
        } else {
            *nearP = 0;
            *farP = x <= centre ? sq(int64_t{x - hi} * w) : sq(int64_t{x - lo} * w);
        }
    };
    int64_t nearest[256], bound = INT64_MAX;
    for (int i = 0; i < map.count; i++) {
        int64_t n1, f1, n2, f2, n3, f3;
        parts(map.red[i], minR, maxR, cenR, 2, &n1, &f1);
        parts(map.green[i], minG, maxG, cenG, 3, &n2, &f2);
        parts(map.blue[i], minB, maxB, cenB, 1, &n3, &f3);
        nearest[i] = n1 + n2 + n3;
        bound = std::min(bound, f1 + f2 + f3);
    }
    // Some colour lies within bound of every point in the block, so one whose nearest distance is
    // larger cannot win any cell. Equality is kept, which preserves ties for the lower index.
    int candidates[256], nc = 0;
    for (int i = 0; i < map.count; i++)
        if (nearest[i] <= bound) candidates[nc++] = i;
    for (int i = 0; i < 4; i++)
        for (int jj = 0; jj < 8; jj++)
            for (int k = 0; k < 4; k++) {
                const int r = minR + 8 * i, g = minG + 4 * jj, b = minB + 8 * k;
                int64_t best = 0x7FFFFFFF;
                int bestIndex = 0;
                for (int c = 0; c < nc; c++) {
                    const int x = candidates[c];
                    const int64_t dr = 2 * (r - map.red[x]), dg = 3 * (g - map.green[x]), db = b - map.blue[x];
                    const int64_t d = dr * dr + dg * dg + db * db;
                    if (d < best) best = d, bestIndex = x;
                }
                h.at(br * 4 + i, bg * 8 + jj, bb * 4 + k) = static_cast<uint16_t>(bestIndex + 1);
            }
}

// Pixels sharing a cell get the same index, judged from the cell's centre. The reference stays
// valid across the fill because the table is not resized, so it then reads the new entry.
int LookUp(const ColourMap& map, Histogram& h, int r, int g, int b) {
    uint16_t& cell = h.at(r >> 3, g >> 2, b >> 3);
    if (!cell) FillInverseMapBlock(map, h, r >> 3, g >> 2, b >> 3);
    return cell - 1;
}

// Damps large errors: up to 16 they pass whole, from there to 48 at half slope, and beyond that
// they stay at 32. So 30 becomes 23 and -100 becomes -32.
int LimitError(int t) {
    const int a = t < 0 ? -t : t;
    const int m = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
    return t < 0 ? -m : m;
}

void Quantise(QuantizeJob* j, int wanted) {
    Histogram h;
    const bool hasKey = j->transparentColor >= 0;
    const int keyR = hasKey ? static_cast<int>((j->transparentColor >> 16) & 0xFF) : -1;
    const int keyG = hasKey ? static_cast<int>((j->transparentColor >> 8) & 0xFF) : -1;
    const int keyB = hasKey ? static_cast<int>(j->transparentColor & 0xFF) : -1;
    auto isKey = [&](const uint8_t* c) { return hasKey && c[0] == keyR && c[1] == keyG && c[2] == keyB; };

    for (int32_t y = 0; y < j->height; y++)
        for (int32_t x = 0; x < j->width; x++) {
            uint8_t c[3];
            ReadPixelRGB(PixelAt(j, x, y), j->format, c);
            // Key pixels are left out of the counts, so they neither claim a box nor tint an
            // average.
            if (isKey(c)) continue;
            uint16_t& cell = h.at(c[0] >> 3, c[1] >> 2, c[2] >> 3);
            // Counts stop at 65535 instead of wrapping to 0, which would make a crowded cell look
            // empty.
            if (cell < 65535) cell++;
        }

    std::vector<Box> boxes;
    boxes.reserve(static_cast<size_t>(wanted));
    boxes.push_back(Box{0, kCellsR - 1, 0, kCellsG - 1, 0, kCellsB - 1, 0, 0});
    ShrinkBox(h, boxes[0]);
    const int n = SplitBoxes(h, boxes, wanted);

    ColourMap map;
    map.count = n;
    for (int i = 0; i < n; i++) BoxColour(h, boxes[static_cast<size_t>(i)], &map.red[i], &map.green[i], &map.blue[i]);
    if (hasKey) {
        map.red[n] = keyR;
        map.green[n] = keyG;
        map.blue[n] = keyB;
    }
    // The box colours must be computed before this, as it wipes the counts. It must precede the
    // first LookUp, which would take a leftover count for a cached index.
    h.Clear();

    if (!j->dither) {
        for (int32_t y = 0; y < j->height; y++) {
            uint8_t* out = j->indices + static_cast<size_t>(y) * j->width;
            for (int32_t x = 0; x < j->width; x++) {
                uint8_t c[3];
                ReadPixelRGB(PixelAt(j, x, y), j->format, c);
                out[x] = static_cast<uint8_t>(isKey(c) ? n : LookUp(map, h, c[0], c[1], c[2]));
            }
        }
    } else {
        // Floyd-Steinberg in sixteenths: 7 right, 3 below-left, 5 below, 1 below-right.
        std::vector<int32_t> errors(static_cast<size_t>(j->width + 2) * 3, 0);
        for (int32_t y = 0; y < j->height; y++) {
            uint8_t* out = j->indices + static_cast<size_t>(y) * j->width;
            int cur[3] = {}, be[3] = {}, bpe[3] = {};
            size_t e = 0;
            for (int32_t x = 0; x < j->width; x++, e++) {
                uint8_t c[3];
                ReadPixelRGB(PixelAt(j, x, y), j->format, c);
                int32_t* entry = &errors[e * 3];
                if (isKey(c)) {
                    out[x] = static_cast<uint8_t>(n);
                    entry[0] = entry[1] = entry[2] = 0;
                    continue;
                }
                // Slot e + 1 still holds what the row above left for this pixel, while slot e is
                // already free for the row below. This shift by one lets a single buffer serve
                // both rows.
                const int32_t* next = &errors[(e + 1) * 3];
                int v[3];
                for (int ch = 0; ch < 3; ch++) {
                    const int t = LimitError((cur[ch] + next[ch] + 8) >> 4);
                    v[ch] = std::clamp(c[ch] + t, 0, 255);
                }
                const int index = LookUp(map, h, v[0], v[1], v[2]);
                out[x] = static_cast<uint8_t>(index);
                const int pal[3] = {map.red[index], map.green[index], map.blue[index]};
                for (int ch = 0; ch < 3; ch++) {
                    const int err = v[ch] - pal[ch];
                    // The slot written now is complete for the pixel below-left: it has 1 part
                    // from two pixels back, 5 from the previous pixel and 3 from this one. An
                    // error of 16 sets cur to 112, which adds 7 to the next pixel.
                    entry[ch] = bpe[ch] + 3 * err;
                    bpe[ch] = be[ch] + 5 * err;
                    be[ch] = err;
                    cur[ch] = 7 * err;
                }
            }
            // The pixel below the last column gets no share from further right, so its sum is
            // stored after the loop.
            for (int ch = 0; ch < 3; ch++) errors[e * 3 + ch] = bpe[ch];
        }
    }

    // The key or spare entry comes on top of the n box colours, so the reported count can be one
    // above the number asked for.
    int entries = n;
    if (hasKey) {
        j->transparentIndex = n;
        entries++;
    } else if (j->spareEntry) {
        entries++;  // black: the map's spare slot stays 0
    }
    for (int i = 0; i < entries; i++)
        j->palette[i] = static_cast<uint32_t>(map.red[i]) << 16 | static_cast<uint32_t>(map.green[i]) << 8 |
                        static_cast<uint32_t>(map.blue[i]);
    *j->count = entries;
    j->ok = 1;
}

}  // namespace

void QuantizePixels(QuantizeJob* j) {
    // Set before any check, so each early return reports failure with no transparent index.
    j->transparentIndex = -1;
    j->ok = 0;
    if (!j->count || !j->palette || j->width < 0 || j->height < 0) return;
    if (!j->indices && j->width > 0 && j->height > 0) return;
    const uint32_t bpp = PixelFormatBytes(j->format);
    if (bpp == 0 || bpp != j->bytesPerPixel) return;
    const int wanted = std::clamp(*j->count, 1, 256);
    if (ExactRoad(j, wanted)) return;
    // A key or spare entry takes one of the 256 values an index byte can hold, leaving 255 for box
    // colours.
    const int limit = (j->transparentColor < 0 && !j->spareEntry) ? 256 : 255;
    *j->count = std::min(wanted, limit);
    try {
        // Quantise makes its allocations before it writes the first index, so running out of
        // memory leaves indices and palette untouched, though count has already been limited.
        Quantise(j, *j->count);
    } catch (const std::bad_alloc&) {
        j->ok = 0;
    }
}

}  // namespace tb::gfx
