// Fixture builders of the anim reader tests and benchmarks: IFF ANIM files
// made from chunky frames with small delta encoders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/files/stream.h"

namespace tb::test::anim {

// Builds complete IFF ANIM files in memory from frames whose pixels are known. BuildAnim takes a
// recipe of palette-index frames, turns them into bit planes with ToPlanes, and writes the first
// as a BODY and the later ones as DLTA chunks that EncodeDelta computes against an earlier frame.
// ColumnRuns splits columns into runs for ops 5, 7 and 8, while ops 100 and 101 find their runs in
// EncodeDelta itself. The last helpers make input frames and palettes and release file handles and
// pixel buffers.
inline void PutBE(std::string& s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
}
inline void PutLE(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += char(uint8_t(v >> (8 * i)));
}
// The size field holds the body length without the pad byte: a 9-byte body is written as size 9
// followed by 10 bytes. The padding keeps the next chunk on an even offset.
inline std::string IffChunk(const std::string& id, const std::string& body) {
    std::string s = id;
    PutBE(s, uint32_t(body.size()), 4);
    s += body;
    if (body.size() & 1) s += '\0';
    return s;
}
inline std::string IffForm(const std::string& type, const std::string& chunks) {
    return IffChunk("FORM", type + chunks);
}

// A frame of palette indices.
struct Chunky {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// Rows are padded to whole 16-bit words: 16 pixels take 2 bytes, 17 take 4.
inline size_t RowBytes(int32_t w) { return size_t((w + 15) >> 4) * 2; }

// Plane-major planes (plane p at p * height * rowBytes).
inline std::vector<uint8_t> ToPlanes(const Chunky& c, int planes) {
    const size_t rb = RowBytes(c.width);
    std::vector<uint8_t> out(rb * size_t(c.height) * size_t(planes), 0);
    // The leftmost pixel goes to the top bit of its byte: x = 10 lands in byte 1 with mask 0x20.
    // Index bits at or above `planes` are dropped, so frames should use indices below 1 << planes.
    for (int p = 0; p < planes; p++)
        for (int32_t y = 0; y < c.height; y++)
            for (int32_t x = 0; x < c.width; x++)
                if ((c.px[size_t(y) * size_t(c.width) + size_t(x)] >> p) & 1)
                    out[(size_t(p) * size_t(c.height) + size_t(y)) * rb + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    return out;
}

// Body rows in file order (row by row, plane by plane), raw.
inline std::string RawBody(const std::vector<uint8_t>& planes, int32_t w, int32_t h, int depth) {
    const size_t rb = RowBytes(w);
    std::string s;
    for (int32_t y = 0; y < h; y++)
        for (int p = 0; p < depth; p++)
            s.append(reinterpret_cast<const char*>(&planes[(size_t(p) * size_t(h) + size_t(y)) * rb]), rb);
    return s;
}

// ByteRun1 of one row: literal runs only where needed, repeats of 3 or more.
inline std::string PackRow(const uint8_t* row, size_t n) {
    std::string s;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) run++;
        if (run >= 3) {
            // The control byte is 1 - run: 3 repeats give -2 and the cap of 128 gives -127, so
            // -128 is not produced.
            s += char(int8_t(1 - int(run)));
            s += char(row[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            // Stops the literal where three equal bytes begin, leaving them to the repeat branch.
            // At lit = 0 this cannot hold, since a run of 3 was ruled out above, so at least one
            // byte is taken and the outer loop moves on.
            if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]) break;
            lit++;
        }
        s += char(lit - 1);
        s.append(reinterpret_cast<const char*>(row + i), lit);
        i += lit;
    }
    return s;
}
inline std::string PackedBody(const std::vector<uint8_t>& planes, int32_t w, int32_t h, int depth) {
    const size_t rb = RowBytes(w);
    std::string s;
    for (int32_t y = 0; y < h; y++)
        for (int p = 0; p < depth; p++) s += PackRow(&planes[(size_t(p) * size_t(h) + size_t(y)) * rb], rb);
    return s;
}

inline std::string Bmhd(int32_t w, int32_t h, int planes, int masking, int compression, int transparent = 0) {
    std::string s;
    PutBE(s, uint32_t(w), 2);
    PutBE(s, uint32_t(h), 2);
    PutBE(s, 0, 4);
    s += char(planes);
    s += char(masking);
    s += char(compression);
    s += '\0';
    PutBE(s, uint32_t(transparent), 2);
    s += char(10);
    s += char(11);
    PutBE(s, uint32_t(w), 2);
    PutBE(s, uint32_t(h), 2);
    return s;
}

inline std::string Cmap(const std::vector<uint32_t>& pal) {
    std::string s;
    for (uint32_t c : pal) PutBE(s, c, 3);
    return s;
}

// Fills a zeroed 40-byte header in place: op at 0, reltime at 14 to 17, interleave at 18 and bits
// at 20 to 23, the two longer ones big-endian. Bytes not set here stay 0.
inline std::string Anhd(int op, uint32_t reltime, int interleave, uint32_t bits) {
    std::string s(40, '\0');
    s[0] = char(op);
    for (int i = 0; i < 4; i++) s[size_t(14 + i)] = char(uint8_t(reltime >> (24 - 8 * i)));
    s[18] = char(interleave);
    for (int i = 0; i < 4; i++) s[size_t(20 + i)] = char(uint8_t(bits >> (24 - 8 * i)));
    return s;
}

// Byte at (plane, row, column) of plane-major planes.
struct PlaneView {
    const std::vector<uint8_t>* p;
    int32_t height;
    size_t rb;
    uint32_t value(int plane, int32_t row, size_t col, int width) const {
        uint32_t v = 0;
        for (int i = 0; i < width; i++) v = v << 8 | (*p)[(size_t(plane) * size_t(height) + size_t(row)) * rb + col + size_t(i)];
        return v;
    }
};

// One vertical column of values as (skip, literal, repeat) runs. The op
// writer gets each run: kind 0 skip n, 1 literal values, 2 repeat value n.
struct Run {
    int kind;
    uint32_t count;
    std::vector<uint32_t> values;
};
// Cuts a column from top to bottom into runs of at most maxRun values, so that a count fits the
// field the op writes it in. With prev 0 0 0 0 0 0 and target 0 5 5 5 0 0 the result is skip 1,
// repeat 3 of 5, and nothing for the tail. Both vectors must have the same length.
inline std::vector<Run> ColumnRuns(const std::vector<uint32_t>& target, const std::vector<uint32_t>& prev,
                                   bool xorMode, uint32_t maxRun) {
    std::vector<Run> runs;
    const size_t n = target.size();
    size_t i = 0;
    while (i < n) {
        auto want = [&](size_t k) { return xorMode ? target[k] ^ prev[k] : target[k]; };
        if (target[i] == prev[i]) {
            size_t k = i;
            while (k < n && target[k] == prev[k] && k - i < maxRun) k++;
            if (k == n) break;  // the rest stays: nothing more to say
            runs.push_back({0, uint32_t(k - i), {}});
            i = k;
            continue;
        }
        size_t k = i;
        while (k < n && want(k) == want(i) && target[k] != prev[k] && k - i < maxRun) k++;
        if (k - i >= 3) {
            runs.push_back({2, uint32_t(k - i), {want(i)}});
            i = k;
            continue;
        }
        // A literal goes on to the next unchanged value or to maxRun, also across equal values:
        // changes 1 2 2 2 make one literal of 4, because a repeat is looked for just at the start
        // of a run.
        Run lit{1, 0, {}};
        while (i < n && target[i] != prev[i] && lit.values.size() < maxRun) lit.values.push_back(want(i++));
        lit.count = uint32_t(lit.values.size());
        runs.push_back(lit);
    }
    return runs;
}

// Delta of `op` turning planes `prev` into `target`. bits: 1 long values
// (ops 7, 8). xorMode for op 5.
inline std::string EncodeDelta(int op, const std::vector<uint8_t>& target, const std::vector<uint8_t>& prev,
                               int32_t w, int32_t h, int planes, bool longValues, bool xorMode) {
    const size_t rb = RowBytes(w);
    PlaneView tv{&target, h, rb}, pv{&prev, h, rb};
    // Sixteen 4-byte big-endian offsets come first and count from the start of the table itself,
    // hence the 64 added to them. Op 7 uses entry p for its opcodes and p + 8 for its values,
    // which limits it to 8 planes.
    std::string pointers(64, '\0');
    std::string data;
    auto setPointer = [&](int i, size_t off) {
        for (int k = 0; k < 4; k++) pointers[size_t(4 * i + k)] = char(uint8_t(off >> (24 - 8 * k)));
    };
    auto column = [&](int p, size_t col, int width) {
        std::vector<uint32_t> t, q;
        for (int32_t y = 0; y < h; y++) {
            t.push_back(tv.value(p, y, col, width));
            q.push_back(pv.value(p, y, col, width));
        }
        return std::make_pair(t, q);
    };
    for (int p = 0; p < planes; p++) {
        if (op == 5) {
            setPointer(p, 64 + data.size());
            for (size_t col = 0; col < rb; col++) {
                auto [t, q] = column(p, col, 1);
                auto runs = ColumnRuns(t, q, xorMode, 127);
                // A column is its run count followed by the runs. The top bit tells a literal from
                // a skip, and a zero byte opens a repeat; skips are at least 1 long, so they
                // cannot be mistaken for it. The limit of 127 keeps counts out of the top bit.
                data += char(runs.size());
                for (auto& r : runs) {
                    if (r.kind == 0) data += char(r.count);
                    if (r.kind == 1) {
                        data += char(0x80 | r.count);
                        for (uint32_t v : r.values) data += char(v);
                    }
                    if (r.kind == 2) {
                        data += '\0';
                        data += char(r.count);
                        data += char(r.values[0]);
                    }
                }
            }
        } else if (op == 7 || op == 8) {
            const int width = longValues ? 4 : 2;
            std::vector<std::pair<size_t, int>> cols;
            for (size_t c = 0; c + size_t(width) <= rb; c += size_t(width)) cols.push_back({c, width});
            // Rows have an even number of bytes, so with 4-byte values what can be left over is
            // one 2-byte column: 6 bytes a row give columns at 0 (4 bytes) and 4 (2 bytes).
            if (rb % size_t(width)) cols.push_back({rb / size_t(width) * size_t(width), 2});
            std::string ops, vals;
            for (auto [col, wd] : cols) {
                auto [t, q] = column(p, col, wd);
                if (op == 7) {
                    auto runs = ColumnRuns(t, q, false, 127);
                    ops += char(runs.size());
                    for (auto& r : runs) {
                        if (r.kind == 0) ops += char(r.count);
                        if (r.kind == 1) {
                            ops += char(0x80 | r.count);
                            for (uint32_t v : r.values) PutBE(vals, v, wd);
                        }
                        if (r.kind == 2) {
                            ops += '\0';
                            ops += char(r.count);
                            PutBE(vals, r.values[0], wd);
                        }
                    }
                } else {
                    auto runs = ColumnRuns(t, q, false, 1000);
                    // Op 8 marks a literal in the top bit of a word as wide as the values; runs of
                    // up to 1000 stay well below 0x8000.
                    const uint32_t top = wd == 4 ? 0x80000000u : 0x8000u;
                    PutBE(ops, uint32_t(runs.size()), wd);
                    for (auto& r : runs) {
                        if (r.kind == 0) PutBE(ops, r.count, wd);
                        if (r.kind == 1) {
                            PutBE(ops, top | r.count, wd);
                            for (uint32_t v : r.values) PutBE(ops, v, wd);
                        }
                        if (r.kind == 2) {
                            PutBE(ops, 0, wd);
                            PutBE(ops, r.count, wd);
                            PutBE(ops, r.values[0], wd);
                        }
                    }
                }
            }
            setPointer(p, 64 + data.size());
            data += ops;
            if (op == 7) {
                setPointer(p + 8, 64 + data.size());
                data += vals;
            }
        } else {  // 100 (4-byte values) and 101 (2-byte values): literal runs per column
            const int width = op == 100 ? 4 : 2;
            std::string entries;
            uint32_t count = 0;
            for (size_t col = 0; col + size_t(width) <= rb; col += size_t(width)) {
                auto [t, q] = column(p, col, width);
                for (int32_t y = 0; y < h;) {
                    if (t[size_t(y)] == q[size_t(y)]) {
                        y++;
                        continue;
                    }
                    int32_t k = y;
                    while (k < h && t[size_t(k)] != q[size_t(k)]) k++;
                    const bool same = std::all_of(t.begin() + y, t.begin() + k, [&](uint32_t v) { return v == t[size_t(y)]; });
                    const uint32_t n = uint32_t(k - y);
                    // A repeat has a positive count and a literal a negative one: three equal
                    // values write 3, three different ones 0xFFFD with 2-byte values. A lone
                    // change is written as a literal with count -1.
                    if (same && n > 1)
                        PutBE(entries, n, width);
                    else
                        PutBE(entries, uint32_t(-int32_t(n)), width);
                    // The offset is within the plane and takes 4 bytes for both ops: row 2, column
                    // 2 with 4-byte rows gives 10.
                    PutBE(entries, uint32_t(size_t(y) * rb + col), 4);
                    if (same && n > 1)
                        PutBE(entries, t[size_t(y)], width);
                    else
                        for (int32_t r = y; r < k; r++) PutBE(entries, t[size_t(r)], width);
                    count++;
                    y = k;
                }
            }
            setPointer(p, 64 + data.size());
            PutBE(data, count, width);
            data += entries;
        }
    }
    return pointers + data;
}

// What a test anim is made of.
struct AnimRecipe {
    int op = 5;
    int planes = 4;
    bool longValues = false;
    bool xorMode = false;        // op 5 with interleave 1
    int interleave = 0;          // 0: double buffering (delta against frame n - 2)
    bool packedBody = true;
    uint32_t camg = 0;
    int masking = 0;
    int transparent = 0;
    bool dpan = false;
    uint32_t reltime = 3;
    std::vector<uint32_t> palette;
    std::vector<Chunky> frames;
    // Extra chunks put before the DLTA of frame k (k >= 1).
    std::vector<std::pair<int, std::string>> extra;
};

// Needs at least one frame, and frames of one size, since the first one's width and height are
// used for the rest. Later FORMs hold ANHD, then the extra chunks, then DLTA.
inline std::string BuildAnim(const AnimRecipe& s) {
    const int32_t w = s.frames[0].width, h = s.frames[0].height;
    std::vector<std::vector<uint8_t>> planes;
    for (const Chunky& c : s.frames) planes.push_back(ToPlanes(c, s.planes));
    std::string first = IffChunk("BMHD", Bmhd(w, h, s.planes, s.masking, s.packedBody ? 1 : 0, s.transparent));
    if (s.camg) {
        std::string c;
        PutBE(c, s.camg, 4);
        first += IffChunk("CAMG", c);
    }
    first += IffChunk("CMAP", Cmap(s.palette));
    if (s.dpan) {
        std::string d;
        PutBE(d, 1, 2);
        PutBE(d, uint32_t(s.frames.size()), 2);
        PutBE(d, 0, 4);
        first += IffChunk("DPAN", d);
    }
    first += IffChunk("ANHD", Anhd(0, s.reltime, 0, 0));
    first += IffChunk("BODY", s.packedBody ? PackedBody(planes[0], w, h, s.planes) : RawBody(planes[0], w, h, s.planes));
    std::string all = IffForm("ILBM", first);
    const uint32_t bits = s.longValues ? 1 : 0;
    for (size_t n = 1; n < s.frames.size(); n++) {
        // With double buffering the delta is against the frame two back: frame 3 builds on frame
        // 1, frame 2 on frame 0, and frame 1, having none that far back, on frame 0 as well.
        const size_t back = s.interleave == 1 ? 1 : 2;
        const std::vector<uint8_t>& prev = planes[n >= back ? n - back : 0];
        std::string chunks = IffChunk("ANHD", Anhd(s.op, s.reltime + uint32_t(n), s.interleave, bits));
        for (auto& [k, c] : s.extra)
            if (size_t(k) == n) chunks += c;
        chunks += IffChunk("DLTA", EncodeDelta(s.op, planes[n], prev, w, h, s.planes, s.longValues, s.xorMode));
        all += IffForm("ILBM", chunks);
    }
    return IffForm("ANIM", all);
}

// Frames that change a little each time (moving blocks over a noisy
// background), indices below `colours`.
inline std::vector<Chunky> MovingFrames(int32_t w, int32_t h, int count, int colours, uint32_t seed) {
    // Seeding from the argument makes the frames repeatable. colours must be 1 to 256, as a pixel
    // is one byte.
    std::mt19937 rng(seed);
    Chunky base{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    for (auto& p : base.px) p = uint8_t(rng() % unsigned(colours));
    std::vector<Chunky> out{base};
    for (int f = 1; f < count; f++) {
        // Changes build on the previous frame: three blocks of 1 to 20 by 1 to 12 pixels, clipped
        // at the right and bottom edges, then ten single pixels. Pixels outside them stay equal,
        // which gives the delta encoders unchanged stretches to skip.
        Chunky c = out.back();
        for (int k = 0; k < 3; k++) {
            const int32_t bx = int32_t(rng() % unsigned(w)), by = int32_t(rng() % unsigned(h));
            const int32_t bw = 1 + int32_t(rng() % 20), bh = 1 + int32_t(rng() % 12);
            const uint8_t v = uint8_t(rng() % unsigned(colours));
            for (int32_t y = by; y < std::min(h, by + bh); y++)
                for (int32_t x = bx; x < std::min(w, bx + bw); x++) c.at(x, y) = v;
        }
        for (int k = 0; k < 10; k++) c.at(int32_t(rng() % unsigned(w)), int32_t(rng() % unsigned(h))) = uint8_t(rng() % unsigned(colours));
        out.push_back(c);
    }
    return out;
}

inline std::vector<uint32_t> RandomPalette(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p;
    for (int i = 0; i < n; i++) p.push_back(rng() & 0xFFFFFF);
    return p;
}

// Deleter for a smart pointer that owns a FileHandle, such as the raw one OpenRead returns.
struct FileCloser {
    void operator()(platform::FileHandle* f) const { platform::FileClose(f); }
};
inline platform::FileHandle* OpenRead(const std::string& path) {
    return platform::FileOpen(path.c_str(), platform::kFileRead, nullptr);
}

// Pairs with memory from malloc; the default delete[] of a unique_ptr array must not be used on
// it.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Pixels = std::unique_ptr<uint32_t[], FreeDeleter>;

}  // namespace tb::test::anim
