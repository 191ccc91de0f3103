// IFF ANIM reader: anims built by the test's own delta encoders (every
// operation, both buffering modes, XOR), HAM and palette frames made by
// netpbm, ffmpeg's decode as a second oracle, and malformed files.
#include "anim/formats/iff_anim.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "anim_fixtures.h"
#include "support/test_support.h"

namespace tb::test::anim {
namespace {

using tb::anim::CloseIFFAnim;
using tb::anim::GetIFFAnimDeltaCount;
using tb::anim::GetIFFAnimFrame;
using tb::anim::GetIFFAnimFrameDelay;
using tb::anim::IFFAnimReader;
using tb::anim::OpenIFFAnim;

struct Reader {
    IFFAnimReader* r = nullptr;
    int32_t w = 0, h = 0, frames = 0;
    explicit Reader(const std::string& path, bool transparency = false, int32_t deinterlace = 0) {
        r = OpenIFFAnim(OpenRead(path), deinterlace, transparency, &w, &h, &frames);
    }
    ~Reader() { CloseIFFAnim(r); }
    std::vector<uint32_t> frame(int32_t n, int32_t* transparency = nullptr) {
        Pixels p(GetIFFAnimFrame(r, n, transparency));
        if (!p) return {};
        return std::vector<uint32_t>(p.get(), p.get() + size_t(w) * size_t(h));
    }
};

std::vector<uint32_t> Expected(const Chunky& c, const std::vector<uint32_t>& palette) {
    std::vector<uint32_t> out;
    for (uint8_t i : c.px) out.push_back(palette[i]);
    return out;
}

struct OpCase {
    const char* name;
    int op;
    bool longValues, xorMode;
    int interleave;
    int32_t width;
    bool packed;
};

class IffAnimOps : public ::testing::TestWithParam<OpCase> {};

TEST_P(IffAnimOps, EveryFrameMatchesTheEncodedFrames) {
    const OpCase& c = GetParam();
    TempDir dir;
    AnimRecipe s;
    s.op = c.op;
    s.longValues = c.longValues;
    s.xorMode = c.xorMode;
    s.interleave = c.interleave;
    s.packedBody = c.packed;
    s.planes = 5;
    s.dpan = true;
    s.palette = RandomPalette(32, 7);
    s.frames = MovingFrames(c.width, 37, 7, 32, 11);
    const std::string path = dir.file("a.anim");
    WriteFile(path, BuildAnim(s));

    Reader rd(path);
    ASSERT_NE(rd.r, nullptr);
    EXPECT_EQ(rd.w, c.width);
    EXPECT_EQ(rd.h, 37);
    ASSERT_EQ(rd.frames, 7);
    for (int32_t n = 0; n < 7; n++) EXPECT_EQ(rd.frame(n), Expected(s.frames[size_t(n)], s.palette)) << "frame " << n;
    // Random access after the sequential pass (which wrapped around).
    for (int32_t n : {4, 2, 6, 0, 5}) EXPECT_EQ(rd.frame(n), Expected(s.frames[size_t(n)], s.palette)) << "frame " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Ops, IffAnimOps,
    ::testing::Values(OpCase{"op5", 5, false, false, 0, 100, true}, OpCase{"op5xor", 5, false, true, 1, 100, true},
                      OpCase{"op5raw", 5, false, false, 0, 64, false},
                      OpCase{"op7short", 7, false, false, 0, 100, true}, OpCase{"op7long", 7, true, false, 0, 128, true},
                      OpCase{"op7longOddWidth", 7, true, false, 0, 88, true},
                      OpCase{"op7longTail", 7, true, false, 0, 72, true},
                      OpCase{"op8short", 8, false, false, 0, 100, true}, OpCase{"op8long", 8, true, false, 0, 96, false},
                      OpCase{"op8longTail", 8, true, false, 0, 80, true},
                      OpCase{"op100", 100, false, false, 0, 96, true}, OpCase{"op101", 101, false, false, 1, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ffmpeg decodes operations 5, 7 and 8 too; its frames must equal ours, in
// pixels and (for palette frames) in the indices handed out. The sizes take
// the planar conversion through whole pictures in one run (widths of 16s),
// rows with a cut last block, and 8 planes with all colours.
TEST(IffAnim, FfmpegDecodesTheSameFrames) {
    struct Case {
        int op, planes;
        int32_t width, height;
        int frames;
    } cases[] = {
        {5, 4, 64, 24, 5},   {7, 4, 64, 24, 5},  {8, 4, 64, 24, 5},
        {5, 8, 320, 40, 9},  {5, 8, 100, 21, 9}, {5, 6, 200, 13, 6},
        {5, 1, 136, 9, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + ", " + std::to_string(c.planes) + " planes, " +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        TempDir dir;
        AnimRecipe s;
        s.op = c.op;
        s.planes = c.planes;
        const int colours = 1 << c.planes;
        s.palette = RandomPalette(colours, 3);
        s.frames = MovingFrames(c.width, c.height, c.frames, colours, 5 + uint32_t(c.op) + uint32_t(c.width));
        const std::string path = dir.file("a.anim");
        WriteFile(path, BuildAnim(s));
        RunResult rr = RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", dir.file("out.rgb")});
        ASSERT_EQ(rr.exitCode, 0) << rr.err;
        const std::string rgb = ReadFile(dir.file("out.rgb"));
        const size_t pixels = size_t(c.width) * size_t(c.height), frameBytes = pixels * 3;
        ASSERT_GE(rgb.size(), frameBytes * size_t(c.frames));
        Reader rd(path);
        ASSERT_NE(rd.r, nullptr);
        for (int32_t n = 0; n < c.frames; n++) {
            const std::vector<uint32_t> ours = rd.frame(n);
            ASSERT_EQ(ours.size(), pixels);
            size_t diffs = 0;
            for (size_t i = 0; i < ours.size(); i++) {
                const uint32_t theirs = uint32_t(uint8_t(rgb[frameBytes * size_t(n) + 3 * i])) << 16 |
                                        uint32_t(uint8_t(rgb[frameBytes * size_t(n) + 3 * i + 1])) << 8 |
                                        uint8_t(rgb[frameBytes * size_t(n) + 3 * i + 2]);
                diffs += theirs != ours[i];
            }
            EXPECT_EQ(diffs, 0u) << "frame " << n;
        }
        // The indices of a second pass are the frames' own.
        for (int32_t n = 0; n < c.frames; n++) {
            std::vector<uint8_t> indices;
            auto sink = [](void* out, const uint8_t* px, const uint32_t*, int32_t w, int32_t h) {
                static_cast<std::vector<uint8_t>*>(out)->assign(px, px + size_t(w) * size_t(h));
            };
            ASSERT_EQ(tb::anim::GetIFFAnimFrameIndices(rd.r, n, sink, &indices), 0);
            EXPECT_EQ(indices, s.frames[size_t(n)].px) << "frame " << n;
        }
    }
}

TEST(IffAnim, BackwardRequestReplaysFromTheStartAndDelaysAreSixtieths) {
    TempDir dir;
    AnimRecipe s;
    s.palette = RandomPalette(16, 1);
    s.frames = MovingFrames(48, 20, 8, 16, 2);
    s.reltime = 2;  // frame n gets reltime 2 + n; frame 0 gets 2
    const std::string path = dir.file("a.anim");
    WriteFile(path, BuildAnim(s));
    Reader rd(path);
    ASSERT_NE(rd.r, nullptr);
    EXPECT_EQ(rd.frames, 8);  // counted from the FORMs (no DPAN)
    EXPECT_EQ(rd.frame(5), Expected(s.frames[5], s.palette));
    EXPECT_EQ(GetIFFAnimDeltaCount(rd.r), 5u);
    EXPECT_EQ(rd.frame(6), Expected(s.frames[6], s.palette));
    EXPECT_EQ(GetIFFAnimDeltaCount(rd.r), 6u);
    EXPECT_EQ(rd.frame(3), Expected(s.frames[3], s.palette));
    EXPECT_EQ(GetIFFAnimDeltaCount(rd.r), 9u);
    EXPECT_EQ(GetIFFAnimFrameDelay(rd.r, 0), 33);  // 2/60 s
    EXPECT_EQ(GetIFFAnimFrameDelay(rd.r, 1), 50);  // 3/60 s
    EXPECT_EQ(GetIFFAnimFrameDelay(rd.r, 3), 83);
    EXPECT_EQ(GetIFFAnimFrameDelay(rd.r, 7), 0);  // not read yet
    EXPECT_EQ(GetIFFAnimFrameDelay(rd.r, 99), 0);
    EXPECT_EQ(rd.frame(8), std::vector<uint32_t>{});
    EXPECT_EQ(rd.frame(-1), std::vector<uint32_t>{});
}

TEST(IffAnim, PaletteChangesInsideTheAnimAndFrameZeroGetsItsOwnBack) {
    TempDir dir;
    AnimRecipe s;
    s.planes = 3;
    s.palette = RandomPalette(8, 4);
    s.frames = MovingFrames(32, 16, 5, 8, 9);
    const std::vector<uint32_t> second = RandomPalette(8, 99);
    s.extra.push_back({3, IffChunk("CMAP", Cmap(second))});
    const std::string path = dir.file("a.anim");
    WriteFile(path, BuildAnim(s));
    Reader rd(path);
    ASSERT_NE(rd.r, nullptr);
    EXPECT_EQ(rd.frame(2), Expected(s.frames[2], s.palette));
    EXPECT_EQ(rd.frame(4), Expected(s.frames[4], second));
    EXPECT_EQ(rd.frame(0), Expected(s.frames[0], s.palette));
    // Backwards to a frame before the change: the palette is the first again.
    EXPECT_EQ(rd.frame(4), Expected(s.frames[4], second));
    EXPECT_EQ(rd.frame(2), Expected(s.frames[2], s.palette));
}

TEST(IffAnim, ExtraHalfBriteAndTransparentColour) {
    TempDir dir;
    AnimRecipe s;
    s.planes = 6;
    s.camg = 0x80;
    s.masking = 2;
    s.transparent = 5;
    s.palette = RandomPalette(32, 8);
    s.frames = MovingFrames(40, 10, 3, 64, 12);
    const std::string path = dir.file("a.anim");
    WriteFile(path, BuildAnim(s));
    std::vector<uint32_t> full = s.palette;
    for (int i = 0; i < 32; i++) full.push_back((s.palette[size_t(i)] >> 1) & 0x7F7F7F);
    {
        Reader rd(path);
        ASSERT_NE(rd.r, nullptr);
        for (int32_t n = 0; n < 3; n++) EXPECT_EQ(rd.frame(n), Expected(s.frames[size_t(n)], full));
    }
    Reader rd(path, true);
    ASSERT_NE(rd.r, nullptr);
    int32_t flag = 0;
    const std::vector<uint32_t> px = rd.frame(2, &flag);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(px.size(), s.frames[2].px.size());
    for (size_t i = 0; i < px.size(); i++) {
        const uint8_t idx = s.frames[2].px[i];
        EXPECT_EQ(px[i], full[idx] | (idx == 5 ? 0 : 0xFF000000u)) << i;
    }
}

// Operations 100 and 101 without DPAN: two FORMs fewer than the file has.
TEST(IffAnim, FieldOperationsWithoutDpanCountTwoFewerFrames) {
    TempDir dir;
    AnimRecipe s;
    s.op = 100;
    s.palette = RandomPalette(16, 1);
    s.frames = MovingFrames(64, 16, 6, 16, 3);
    WriteFile(dir.file("a.anim"), BuildAnim(s));
    Reader rd(dir.file("a.anim"));
    ASSERT_NE(rd.r, nullptr);
    EXPECT_EQ(rd.frames, 4);
    for (int32_t n = 0; n < 4; n++) EXPECT_EQ(rd.frame(n), Expected(s.frames[size_t(n)], s.palette));

    s.frames.resize(3);  // 3 FORMs - 2 leaves one frame: no anim
    WriteFile(dir.file("b.anim"), BuildAnim(s));
    Reader rb(dir.file("b.anim"));
    EXPECT_EQ(rb.r, nullptr);
}

// Field-based deltas (bit 64): rows are addressed with a doubled step, and
// the missing field is woven from the previous frame or line-doubled.
TEST(IffAnim, FieldBasedDeltasDeinterlace) {
    TempDir dir;
    const int32_t w = 32, h = 8;
    std::vector<uint32_t> palette = RandomPalette(2, 5);
    // One plane; a field delta writes the 4-byte word of column 0 at row
    // offsets 0 (even field) or rowBytes (odd field), with step 2 rows.
    auto fieldDelta = [&](uint32_t startRow, uint32_t value) {
        std::string d(64, '\0');
        d[3] = 64;
        PutBE(d, 1, 4);               // one entry
        PutBE(d, 4, 4);               // n = 4: one value for 4 rows
        PutBE(d, startRow * 4, 4);    // byte offset of the start row
        PutBE(d, value, 4);
        return d;
    };
    std::string first = IffChunk("BMHD", Bmhd(w, h, 1, 0, 0)) + IffChunk("CMAP", Cmap(palette)) +
                        IffChunk("BODY", std::string(RowBytes(w) * h, '\0'));
    std::string all = IffForm("ILBM", first);
    // Frame 1: odd rows become 0xFF..; frame 2: even rows.
    all += IffForm("ILBM", IffChunk("ANHD", Anhd(100, 1, 1, 64)) + IffChunk("DLTA", fieldDelta(1, 0xFFFFFFFF)));
    all += IffForm("ILBM", IffChunk("ANHD", Anhd(100, 1, 1, 64)) + IffChunk("DLTA", fieldDelta(0, 0xFFFFFFFF)));
    all += IffForm("ILBM", IffChunk("ANHD", Anhd(100, 1, 1, 64)) + IffChunk("DLTA", fieldDelta(1, 0)));
    all += IffForm("ILBM", IffChunk("ANHD", Anhd(100, 1, 1, 64)) + IffChunk("DLTA", fieldDelta(0, 0)));
    WriteFile(dir.file("f.anim"), IffForm("ANIM", all));
    for (int32_t mode : {0, 1}) {
        Reader rd(dir.file("f.anim"), false, mode);
        ASSERT_NE(rd.r, nullptr) << mode;
        EXPECT_EQ(rd.frames, 3);
        for (int32_t n = 0; n < 3; n++) {
            const std::vector<uint32_t> px = rd.frame(n);
            ASSERT_EQ(px.size(), size_t(w * h)) << mode << " " << n;
            // Whatever the weave, every row is a whole row of one colour
            // from the anim's palette, and nothing outside it is read.
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    EXPECT_EQ(px[size_t(y * w + x)], px[size_t(y * w)]) << mode << " " << n;
                    EXPECT_TRUE(px[size_t(y * w)] == palette[0] || px[size_t(y * w)] == palette[1]);
                }
        }
    }
}

// Frame 0 from netpbm (palette, HAM6, HAM8; ByteRun1), wrapped into an
// anim whose delta changes nothing: both frames equal ilbmtoppm's decode.
TEST(IffAnim, NetpbmFirstFramesMatchIlbmtoppm) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        uint32_t mask;  // netpbm scales hold-and-modify components to 0..255, ours shift them up
    };
    const Case cases[] = {{"palette", {"-maxplanes", "5"}, 0xFFFFFF},
                          {"ham6", {"-hamforce", "-hamplanes", "6"}, 0xF0F0F0},
                          {"ham8", {"-hamforce", "-hamplanes", "8"}, 0xFCFCFC}};
    for (const Case& c : cases) {
        TempDir dir;
        std::mt19937 rng(17);
        const int32_t w = 45, h = 13;
        std::string ppm = "P6 45 13 255\n";
        std::vector<uint32_t> colours = RandomPalette(20, 21);
        for (int32_t i = 0; i < w * h; i++) PutBE(ppm, colours[rng() % 20], 3);
        WriteFile(dir.file("in.ppm"), ppm);
        std::vector<std::string> argv{"/bin/sh", "-c", ""};
        std::string cmd = "ppmtoilbm -compress";
        for (auto& a : c.args) cmd += " " + a;
        cmd += " " + dir.file("in.ppm") + " > " + dir.file("in.ilbm") + " && ilbmtoppm " + dir.file("in.ilbm") +
               " > " + dir.file("ref.ppm");
        argv[2] = cmd;
        RunResult rr = RunProgram(argv);
        ASSERT_EQ(rr.exitCode, 0) << c.name << rr.err;
        std::string ilbm = ReadFile(dir.file("in.ilbm"));
        const size_t bmhd = ilbm.find("BMHD");
        ASSERT_NE(bmhd, std::string::npos);
        EXPECT_EQ(int(uint8_t(ilbm[bmhd + 16])), c.mask == 0xF0F0F0 ? 6 : c.mask == 0xFCFCFC ? 8 : 5) << c.name;
        EXPECT_EQ(int(uint8_t(ilbm[bmhd + 18])), 1) << c.name;
        std::string delta(64, '\0');
        std::string anim = ilbm;
        if (anim.size() & 1) anim += '\0';
        anim += IffForm("ILBM", IffChunk("ANHD", Anhd(5, 1, 0, 0)) + IffChunk("DLTA", delta));
        WriteFile(dir.file("a.anim"), IffForm("ANIM", anim));

        const std::string ref = ReadFile(dir.file("ref.ppm"));
        ASSERT_GE(ref.size(), size_t(w * h * 3));
        const size_t off = ref.size() - size_t(w * h * 3);  // header ends with maxval 255
        Reader rd(dir.file("a.anim"));
        ASSERT_NE(rd.r, nullptr) << c.name;
        ASSERT_EQ(rd.frames, 2);
        for (int32_t n : {0, 1}) {
            const std::vector<uint32_t> px = rd.frame(n);
            ASSERT_EQ(px.size(), size_t(w * h)) << c.name;
            size_t diffs = 0;
            for (size_t i = 0; i < px.size(); i++) {
                const uint32_t theirs = uint32_t(uint8_t(ref[off + 3 * i])) << 16 |
                                        uint32_t(uint8_t(ref[off + 3 * i + 1])) << 8 | uint8_t(ref[off + 3 * i + 2]);
                diffs += (theirs & c.mask) != (px[i] & c.mask);
            }
            EXPECT_EQ(diffs, 0u) << c.name << " frame " << n;
        }
    }
}

// Malformed files load or fail, but never read or write outside their
// buffers (the sanitizer build checks that part).
// Operation-5 runs are written only when they end inside the plane: a run
// that ends on the last row is decoded, one row more fails the frame (and
// leaves the reader able to start again); skips may lead past the plane as
// long as nothing is written there.
TEST(IffAnim, ByteVerticalRunsEndInsideThePlane) {
    struct Case {
        const char* name;
        std::string ops;  // column 0's op count and ops; column 1 has none
        bool decodes;
        std::vector<int> rows;  // rows whose first 8 pixels become colour 1
    } cases[] = {
        {"literal ending on the last row", std::string("\x02\x03\x81\xFF", 4), true, {3}},
        {"literal one row past", std::string("\x02\x03\x82\xFF\xFF", 5), false, {}},
        {"repeat ending on the last row", std::string("\x02\x02\x00\x02\xFF", 5), true, {2, 3}},
        {"repeat one row past", std::string("\x02\x02\x00\x03\xFF", 5), false, {}},
        {"skip past the plane", std::string("\x01\x09", 2), true, {}},
        {"literal cut by the chunk's end", std::string("\x01\x85\xFF", 3), false, {}},
    };
    const int32_t w = 16, h = 4;
    for (const Case& c : cases) {
        TempDir dir;
        std::string first = IffChunk("BMHD", Bmhd(w, h, 1, 0, 0)) + IffChunk("CMAP", Cmap({0x000000, 0xFFFFFF})) +
                            IffChunk("ANHD", Anhd(0, 1, 0, 0)) + IffChunk("BODY", std::string(size_t(2 * h), '\0'));
        std::string delta(64, '\0');
        delta[3] = 64;  // plane 0's ops follow the pointers
        delta += c.ops + std::string(1, '\0');
        if (std::string(c.name) == "literal cut by the chunk's end") delta.pop_back();
        const std::string second = IffChunk("ANHD", Anhd(5, 1, 0, 0)) + IffChunk("DLTA", delta);
        WriteFile(dir.file("a.anim"), IffForm("ANIM", IffForm("ILBM", first) + IffForm("ILBM", second) +
                                                           IffForm("ILBM", IffChunk("ANHD", Anhd(5, 1, 0, 0)) +
                                                                              IffChunk("DLTA", std::string(64, '\0')))));
        Reader rd(dir.file("a.anim"));
        ASSERT_NE(rd.r, nullptr) << c.name;
        std::vector<uint32_t> want(size_t(w * h), 0);
        for (int row : c.rows)
            for (int x = 0; x < 8; x++) want[size_t(row * w + x)] = 0xFFFFFF;
        EXPECT_EQ(rd.frame(1), c.decodes ? want : std::vector<uint32_t>{}) << c.name;
        EXPECT_EQ(rd.frame(0), std::vector<uint32_t>(size_t(w * h), 0)) << c.name;
    }
}

TEST(IffAnim, MalformedFilesFailCleanly) {
    TempDir dir;
    AnimRecipe s;
    s.palette = RandomPalette(16, 1);
    s.frames = MovingFrames(48, 20, 4, 16, 2);
    const std::string good = BuildAnim(s);

    struct Bad {
        const char* name;
        std::string bytes;
        bool opens;
    };
    std::vector<Bad> bad;
    {  // a single frame: no anim
        AnimRecipe one = s;
        one.frames.resize(1);
        bad.push_back({"one frame", BuildAnim(one), false});
    }
    bad.push_back({"truncated header", good.substr(0, 40), false});
    bad.push_back({"truncated delta", good.substr(0, good.size() - 30), true});
    {  // a 4000-byte CMAP: only 256 entries are taken
        AnimRecipe big = s;
        big.palette = RandomPalette(1333, 2);
        bad.push_back({"oversized CMAP", BuildAnim(big), true});
    }
    {  // DPAN claims 5000 frames
        AnimRecipe d = s;
        d.dpan = true;
        std::string b = BuildAnim(d);
        const size_t at = b.find("DPAN");
        b[at + 10] = char(5000 >> 8);
        b[at + 11] = char(5000 & 0xFF);
        bad.push_back({"DPAN 5000", b, true});
    }
    {  // plane pointers, op counts and runs that point outside
        std::string b = good;
        const size_t at = b.find("DLTA");
        b[at + 8] = 0x7F;  // pointer of plane 0 far outside
        bad.push_back({"pointer outside", b, true});
        // Overwrite the first DLTA's data (behind its pointers) but not
        // the FORMs after it.
        const size_t data = at + 8 + 64;
        const size_t end = at + 8 + ((uint32_t(uint8_t(good[at + 6])) << 8) | uint8_t(good[at + 7]));
        std::string c = good;
        for (size_t i = data; i < end; i++) c[i] = char(0x00);
        bad.push_back({"repeat runs of zero", c, true});
        std::string e = good;
        for (size_t i = data; i < end; i++) e[i] = char(0xFF);
        bad.push_back({"long literal runs", e, true});
    }
    for (int op : {7, 8, 100, 101}) {  // long runs and offsets in the other operations
        AnimRecipe o = s;
        o.op = op;
        o.dpan = true;
        o.frames[0].width = 64;
        o.frames = MovingFrames(64, 20, 4, 16, 2);
        std::string b = BuildAnim(o);
        const size_t at = b.find("DLTA");
        const size_t end = at + 8 + ((uint32_t(uint8_t(b[at + 6])) << 8) | uint8_t(b[at + 7]));
        for (size_t i = at + 8 + 64; i < end; i++) b[i] = char(0x7F);
        bad.push_back({"garbage runs", b, true});
    }
    {
        std::string b = good;
        b[b.find("BMHD") + 16] = 9;  // nine planes
        bad.push_back({"nine planes", b, false});
        std::string z = good;
        z[z.find("BMHD") + 8] = 0;  // width 0
        z[z.find("BMHD") + 9] = 0;
        bad.push_back({"width 0", z, false});
        std::string o = good;
        o[o.rfind("ANHD") + 8] = 42;  // unknown operation in a later delta
        bad.push_back({"operation 42", o, true});
        std::string n = good;
        n.replace(n.find("FORM", 12 + 4), 4, "JUNK");  // frame 1 is no FORM
        bad.push_back({"no frame 1", n, false});
    }
    for (const Bad& b : bad) {
        WriteFile(dir.file("bad.anim"), b.bytes);
        Reader rd(dir.file("bad.anim"));
        EXPECT_EQ(rd.r != nullptr, b.opens) << b.name;
        if (!rd.r) continue;
        for (int32_t n : {0, 1, 2, 3, rd.frames - 1, 1, 0}) (void)rd.frame(n);
        (void)GetIFFAnimFrameDelay(rd.r, rd.frames - 1);
    }
}

}  // namespace
}  // namespace tb::test::anim
