// IFF ILBM reader and writer: netpbm files (palette, 24 planes, HAM), the
// writer's bytes and round trips, the key colour rules, and malformed files.
#include "scene/codecs/ilbm.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "common/error_codes.h"
#include "image/codecs/codec_test_util.h"

namespace tb::test::codecs {
namespace {

using image::ReadILBM;
using image::WriteILBM;

struct Loaded {
    uint32_t result = 0;
    int32_t width = 0, height = 0, key = 0;
    PixelBuffer pixels;
    PixelBuffer palette;
    // A failed load has no pixels and gives an empty vector, so comparing it with a real picture
    // fails without touching a null pointer.
    std::vector<uint32_t> px() const {
        return pixels ? std::vector<uint32_t>(pixels.get(), pixels.get() + size_t(width) * size_t(height))
                      : std::vector<uint32_t>{};
    }
};

// The defaults ask for a plain load: no palette from the caller, a key of -1 for none, both modes
// off and the pixels wanted.
struct LoadArgs {
    const uint32_t* paletteIn = nullptr;
    int32_t keyIn = -1;
    bool mode1 = false, mode2 = false, wantPalette = false, sizeOnly = false;
};

Loaded Load(const std::string& path, const LoadArgs& a = {}) {
    Loaded l;
    Stream s = OpenStream(path);
    EXPECT_TRUE(s);
    if (!s) return l;
    uint32_t* px = nullptr;
    uint32_t* pal = nullptr;
    // The reader hands back raw buffers, which the two resets below take over. pal stays null
    // unless the palette was asked for, so l.palette then tests false.
    l.result = ReadILBM(s.get(), a.sizeOnly, a.paletteIn, a.keyIn, a.mode1, a.mode2, &l.key, &l.width, &l.height, &px,
                        a.wantPalette ? &pal : nullptr);
    l.pixels.reset(px);
    l.palette.reset(pal);
    return l;
}

// Interleaved body rows of a chunky picture, one plane row after the other.
std::string RawBody(int32_t w, int32_t h, int planes, const std::vector<uint8_t>& chunky, bool maskRows = false) {
    // Rows are padded to an even number of bytes, so a width of 17 takes 4 bytes for each plane.
    const size_t rowBytes = image::ILBMRowBytes(size_t(w));
    std::string body;
    for (int32_t y = 0; y < h; y++) {
        for (int p = 0; p < planes + (maskRows ? 1 : 0); p++) {
            std::string row(rowBytes, '\0');
            // Bit p of the index goes to plane p, and the leftmost pixel is the top bit of its
            // byte. Index 5 in column 1 sets 0x40 in planes 0 and 2. With maskRows the extra row
            // after the planes has a 1 for each pixel.
            for (int32_t x = 0; x < w; x++)
                if (p == planes || (chunky[size_t(y * w + x)] >> p) & 1) row[size_t(x) >> 3] |= char(0x80 >> (x & 7));
            body += row;
        }
    }
    return body;
}

// The defaults describe a valid uncompressed 4 x 2 picture with one plane and two colours. A test
// changes only what it is about, but has to supply a body that fits.
struct ILBMLayout {
    int32_t width = 4, height = 2;
    int planes = 1, masking = 0, compression = 0;
    uint32_t transparentIndex = 0;
    std::vector<uint32_t> cmap{0x000000, 0xFFFFFF};
    // -1 leaves the CAMG chunk out.
    int64_t camg = -1;
    std::string body;
    bool cmapAfterBody = false;
    // -1 lets the BODY chunk state the real length of its data.
    int64_t bodySize = -1;
};

std::string Chunk(const std::string& tag, const std::string& data) {
    Bytes b;
    b.raw(tag).be32(uint32_t(data.size())).raw(data);
    // Chunks start at even offsets, so odd data gets a zero byte that the chunk's own size does
    // not count.
    if (data.size() & 1) b.u8(0);
    return b.str();
}

std::string MakeILBM(const ILBMLayout& s) {
    Bytes bmhd;
    // The header comes to 20 bytes: size and position, four single bytes for planes, masking,
    // compression and padding, then the transparent index, the pixel aspect and the page size.
    bmhd.be16(uint32_t(s.width)).be16(uint32_t(s.height)).be16(0).be16(0);
    bmhd.u8(uint32_t(s.planes)).u8(uint32_t(s.masking)).u8(uint32_t(s.compression)).u8(0);
    bmhd.be16(s.transparentIndex).u8(1).u8(1).be16(uint32_t(s.width)).be16(uint32_t(s.height));
    std::string cmap;
    for (uint32_t c : s.cmap) cmap += std::string{char(c >> 16), char(c >> 8), char(c)};
    std::string inner = "ILBM" + Chunk("BMHD", bmhd.str());
    if (s.camg >= 0) inner += Chunk("CAMG", Bytes().be32(uint32_t(s.camg)).str());
    if (!s.cmapAfterBody) inner += Chunk("CMAP", cmap);
    std::string body = Chunk("BODY", s.body);
    // States the given size whatever the data holds, and adds no pad byte.
    if (s.bodySize >= 0) body = Bytes().raw("BODY").be32(uint32_t(s.bodySize)).raw(s.body).str();
    inner += body;
    if (s.cmapAfterBody) inner += Chunk("CMAP", cmap);
    // The FORM size counts the ILBM tag and all chunks with their pad bytes, but not the 8 bytes
    // of tag and size in front.
    return Bytes().raw("FORM").be32(uint32_t(inner.size())).raw(inner).str();
}

class ILBMTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
    bool Netpbm(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                const std::string& out) {
        // The shell is needed for the redirections. It receives the program as $0 and the
        // arguments as $@, and the two paths through the environment, so nothing has to be quoted
        // into the script.
        std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\" < \"$IN\" > \"$OUT\"", "/usr/bin/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, {"IN=" + in, "OUT=" + out});
        if (r.exitCode != 0) ADD_FAILURE() << program << " failed: " << r.err;
        return r.exitCode == 0;
    }
};

TEST_F(ILBMTest, NetpbmFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int colours;
        int planes, compression;
        int exactBits;  // the reference agrees in the top bits of each channel
    } cases[] = {
        {"palette", {}, 12, 4, 1, 8},
        {"palette raw", {"-nocompress"}, 12, 4, 0, 8},
        {"256 colours", {"-maxplanes", "8"}, 200, 8, 1, 8},
        {"24 planes", {"-24force"}, 0, 24, 1, 8},
        {"24 planes raw", {"-24force", "-nocompress"}, 0, 24, 0, 8},
        // netpbm scales hold-and-modify components to 0..255; ours are the
        // 4 or 6 bits shifted up.
        {"HAM6", {"-ham6"}, 0, 6, 1, 4},
        {"HAM8", {"-ham8"}, 0, 8, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width of 37 is no multiple of 16, so each plane row ends in padding bits that must
        // not turn into pixels.
        Picture src = RandomPicture(37, 23, 5, c.colours);
        std::string ppm = dir.file("src.ppm"), ilbm = dir.file("pic.ilbm"), back = dir.file("back.ppm");
        WritePPM(ppm, src);
        ASSERT_TRUE(Netpbm("ppmtoilbm", c.args, ppm, ilbm));
        std::string file = ReadFile(ilbm);
        size_t bmhd = file.find("BMHD");
        ASSERT_NE(bmhd, std::string::npos);
        // Tag and size take 8 bytes and the plane count is byte 8 of the header data, hence 16;
        // the compression byte is two further on. Checking them makes sure that the options gave
        // the kind of file the case is named after.
        ASSERT_EQ(int(uint8_t(file[bmhd + 16])), c.planes) << "fixture planes";
        ASSERT_EQ(int(uint8_t(file[bmhd + 18])), c.compression) << "fixture compression";
        ASSERT_TRUE(Netpbm("ilbmtoppm", {}, ilbm, back));
        Picture ref = ReadPPM(back);
        ASSERT_EQ(ref.pixels.size(), src.pixels.size());
        // Hold-and-modify loses colour detail, so for those files only the reference decoder's
        // picture, not the source, says what is right.
        if (c.exactBits == 8) {
            EXPECT_EQ(ref.pixels, src.pixels) << "reference decode";
        }

        Loaded l = Load(ilbm);
        ASSERT_EQ(l.result, 0u);
        EXPECT_EQ(l.width, 37);
        EXPECT_EQ(l.height, 23);
        EXPECT_EQ(l.key, -1);
        // For 4 exact bits keep is 0xF0 and the mask 0xF0F0F0; for 6 bits they are 0xFC and
        // 0xFCFCFC; for 8 the whole channel counts.
        const uint32_t keep = (0xFFu << (8 - c.exactBits)) & 0xFF;
        const uint32_t mask = keep << 16 | keep << 8 | keep;
        EXPECT_EQ(Masked(l.pixels.get(), src.pixels.size(), mask), Masked(ref.pixels.data(), ref.pixels.size(), mask));
    }
}

TEST_F(ILBMTest, WriterRoundTrips) {
    // The widths lie on and around the 16-pixel row unit: 16 fills one exactly, 17 begins another,
    // and 1 is nearly all padding.
    for (auto [w, h] : {std::pair{37, 23}, {1, 1}, {16, 2}, {17, 3}, {300, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Picture src = w == 300 ? StripedPicture(w, h, 3, 4) : RandomPicture(w, h, uint32_t(w));
        for (auto& p : src.pixels) p |= 0xA5000000;  // alpha is not written
        std::string path = dir.file("out.ilbm"), back = dir.file("back.ppm");
        ASSERT_EQ(WriteILBM(path.c_str(), src.pixels.data(), w, h), 0u);
        Loaded l = Load(path);
        ASSERT_EQ(l.result, 0u);
        EXPECT_EQ(l.px(), Masked(src.pixels.data(), src.pixels.size()));
        // netpbm reads the file as well, so an error that our reader and writer share cannot pass
        // unnoticed.
        ASSERT_TRUE(Netpbm("ilbmtoppm", {}, path, back));
        EXPECT_EQ(ReadPPM(back).pixels, Masked(src.pixels.data(), src.pixels.size()));
    }
}

TEST_F(ILBMTest, WriterBytes) {
    // One red pixel: planes 0-7 hold 0x80 0x00 (a literal), planes 8-23
    // 0x00 0x00 (a run of two at the start of the row).
    uint32_t red = 0xFFFF0000;
    std::string path = dir.file("red.ilbm");
    ASSERT_EQ(WriteILBM(path.c_str(), &red, 1, 1), 0u);
    // The FORM size adds up as 4 for the tag, 8 + 20 for BMHD and 8 + 56 for BODY, which is 96.
    // The body is 8 literals of 3 bytes and 16 runs of 2.
    std::string want = Bytes().raw("FORM").be32(96).raw("ILBMBMHD").be32(20).be16(1).be16(1).be32(0)
                           .u8(24).u8(0).u8(1).u8(0).be16(0).u8(1).u8(1).be16(1).be16(1)
                           .raw("BODY").be32(56).str();
    // A code n from 0 up is followed by n + 1 literal bytes, so 01 introduces two. A negative code
    // repeats the next byte 1 - n times, so FF, which is -1, gives two.
    for (int p = 0; p < 8; p++) want += std::string("\x01\x80\x00", 3);
    for (int p = 0; p < 16; p++) want += std::string("\xFF\x00", 2);
    EXPECT_EQ(ReadFile(path), want);

    // One set bit: one literal (3 bytes) and 23 runs give an odd body of 49
    // bytes; the pad byte counts in FORM but not in BODY.
    uint32_t blue1 = 0x000001;
    ASSERT_EQ(WriteILBM(path.c_str(), &blue1, 1, 1), 0u);
    std::string file = ReadFile(path);
    // The body starts at 48: 12 bytes of FORM header, 28 of BMHD chunk and 8 of BODY header. The
    // FORM size is then 98 - 8 = 90.
    ASSERT_EQ(file.size(), 48u + 49 + 1);
    EXPECT_EQ(file.substr(4, 4), Bytes().be32(90).str());
    EXPECT_EQ(file.substr(44, 4), Bytes().be32(49).str());
    EXPECT_EQ(file.back(), '\0');

    // Width 17: rows of 4 bytes per plane, the padding bits 0.
    std::vector<uint32_t> white(17, 0xFFFFFF);
    ASSERT_EQ(WriteILBM(path.c_str(), white.data(), 17, 1), 0u);
    file = ReadFile(path);
    // Each plane row FF FF 80 00: a run of two 0xFF, then a literal of 2.
    std::string row("\xFF\xFF\x01\x80\x00", 5);
    std::string body;
    for (int p = 0; p < 24; p++) body += row;
    EXPECT_EQ(file.substr(48), body);

    EXPECT_EQ(WriteILBM(dir.file("no/such/dir.ilbm").c_str(), &red, 1, 1), ERR_WRITEFILE);
    // Sizes the header cannot hold are refused before a file is made.
    std::string wide = dir.file("wide.ilbm");
    EXPECT_EQ(WriteILBM(wide.c_str(), &red, 70000, 1), ERR_WRITE);
    EXPECT_FALSE(std::ifstream(wide).good());
}

TEST_F(ILBMTest, LongRowsPackIntoCodesOfAtMost128Bytes) {
    // Literals longer than 128 bytes, runs longer than 128, and runs of two
    // after a literal.
    const int32_t w = 8 * 700;
    std::vector<uint32_t> px(size_t(w), 0);
    std::mt19937 rng(3);
    // The first 300 bytes of each plane row are noise, which gives long literals. The next 200 are
    // left zero and give a long run.
    for (int32_t x = 0; x < 8 * 300; x++) px[size_t(x)] = rng() & 0xFFFFFF;
    // One pixel in 16 has the lowest bit of each channel set, so planes 0, 8 and 16 alternate
    // between 80 and 00 here, while the other planes stay zero and lengthen the run.
    for (int32_t x = 8 * 500; x < w; x += 16) px[size_t(x)] = 0x010101;
    std::string path = dir.file("long.ilbm");
    ASSERT_EQ(WriteILBM(path.c_str(), px.data(), w, 1), 0u);
    Loaded l = Load(path);
    ASSERT_EQ(l.result, 0u);
    EXPECT_EQ(l.px(), px);
    std::string file = ReadFile(path);
    for (size_t i = 48; i < file.size();) {  // walk the codes of the body
        int8_t code = int8_t(file[i]);
        // -128 is a no-operation that yields no bytes, and the writer must not emit it.
        ASSERT_NE(code, -128);
        // A literal code n is followed by n + 1 bytes, so the next code is n + 2 further on; a run
        // is always two bytes.
        i += code >= 0 ? size_t(code) + 2 : 2;
        // A code needs at least two bytes, so a single byte left at the end can only be the
        // padding.
        if (i + 1 == file.size()) break;  // pad byte
    }
}

TEST_F(ILBMTest, KeyColourRules) {
    // A 1-plane 4 x 2 picture, colours 0x102030 and 0x405060.
    ILBMLayout one;
    one.cmap = {0x102030, 0x405060};
    std::vector<uint8_t> chunky{0, 1, 1, 0, 1, 0, 0, 1};
    one.body = RawBody(4, 2, 1, chunky);
    std::string path = Put("one.ilbm", MakeILBM(one));
    auto expect = [&](const Loaded& l, uint32_t c0, uint32_t c1) {
        std::vector<uint32_t> want;
        for (uint8_t v : chunky) want.push_back(v ? c1 : c0);
        EXPECT_EQ(l.px(), want);
    };

    Loaded plain = Load(path);
    ASSERT_EQ(plain.result, 0u);
    EXPECT_EQ(plain.key, -1);
    expect(plain, 0x102030, 0x405060);

    LoadArgs keyed;
    keyed.keyIn = 0x00FF00;
    Loaded k = Load(path, keyed);
    // In a 1-plane picture the caller's key replaces colour 1, and the key reported back is colour
    // 0.
    EXPECT_EQ(k.key, 0x102030);
    expect(k, 0x102030, 0x00FF00);

    // With mode 2 the 1-plane rule gives way to the transparent index rule.
    LoadArgs own;
    own.mode2 = true;
    own.wantPalette = true;
    Loaded m2 = Load(path, own);
    // The header's transparent index is 0 here, so the chosen key colour lands in entry 0 of both
    // the pixels and the returned palette.
    EXPECT_EQ(m2.key, 0xA8A8A8);
    expect(m2, 0xA8A8A8, 0x405060);
    ASSERT_TRUE(m2.palette);
    EXPECT_EQ(m2.palette[0], 0xA8A8A8u);
    EXPECT_EQ(m2.palette[1], 0x405060u);

    // Masking 2: the key is a colour the palette lacks, put at the index.
    ILBMLayout masked;
    masked.planes = 2;
    masked.masking = 2;
    masked.transparentIndex = 3;
    // The first two entries occupy 0xA8A8A8 and 0xA8A8B7, so the key has to move on to 0xA8A8C6,
    // again 0x0F further in blue.
    masked.cmap = {0xA8A8A8, 0xA8A8B7, 0x000000, 0x123456};
    std::vector<uint8_t> four{0, 1, 2, 3, 3, 2, 1, 0};
    masked.body = RawBody(4, 2, 2, four);
    path = Put("masked.ilbm", MakeILBM(masked));
    LoadArgs m1;
    m1.mode1 = true;
    Loaded mk = Load(path, m1);
    ASSERT_EQ(mk.result, 0u);
    EXPECT_EQ(mk.key, 0xA8A8C6);
    EXPECT_EQ(mk.px()[3], 0xA8A8C6u);
    // The same file without either mode gives no key, so masking in the header alone is not
    // enough.
    EXPECT_EQ(Load(path).key, -1);

    // A transparent index beyond the palette names no colour.
    masked.transparentIndex = 300;
    Loaded far = Load(Put("far.ilbm", MakeILBM(masked)), m1);
    ASSERT_EQ(far.result, 0u);
    EXPECT_EQ(far.key, -1);
    EXPECT_EQ(far.px()[3], 0x123456u);

    // A palette given by the caller replaces the first colours up to -1.
    uint32_t given[256];
    // -1 ends the caller's colours, so only entries 0 and 1 are taken from here and the rest come
    // from the file.
    std::fill(std::begin(given), std::end(given), 0xFFFFFFFFu);
    given[0] = 0x111111;
    given[1] = 0x222222;
    LoadArgs withPalette;
    withPalette.paletteIn = given;
    withPalette.mode2 = true;
    withPalette.wantPalette = true;
    // path still names masked.ilbm, with transparent index 3. With a palette from the caller no
    // key is chosen even in mode 2, so index 3 keeps 0x123456.
    Loaded gp = Load(path, withPalette);
    EXPECT_EQ(gp.key, -1);
    EXPECT_EQ(gp.px(), (std::vector<uint32_t>{0x111111, 0x222222, 0, 0x123456, 0x123456, 0, 0x222222, 0x111111}));
    ASSERT_TRUE(gp.palette);
    EXPECT_EQ(gp.palette[2], 0u);
    // The -1 filler must not leak into the result: entries that neither the caller nor the file
    // sets are 0.
    EXPECT_EQ(gp.palette[255], 0u);
}

TEST_F(ILBMTest, ExtraHalfBriteAndHoldAndModify) {
    ILBMLayout ehb;
    ehb.width = 2;
    ehb.height = 1;
    ehb.planes = 6;
    ehb.camg = 0x80;
    ehb.cmap.clear();
    // Green and blue differ in each entry, so a mix-up of entries or channels shows. Entry 5 is
    // 0xFF2829.
    for (uint32_t i = 0; i < 32; i++) ehb.cmap.push_back(0xFF0000 | (i * 8) << 8 | (i * 8 + 1));
    // With six planes, indices from 32 up mean the colour 32 places lower at half brightness: 37
    // is entry 5 halved, 0x7F1414, with each channel rounded down.
    ehb.body = RawBody(2, 1, 6, {5, 37});
    Loaded e = Load(Put("ehb.ilbm", MakeILBM(ehb)));
    ASSERT_EQ(e.result, 0u);
    EXPECT_EQ(e.px(), (std::vector<uint32_t>{0xFF2829, 0x7F1414}));

    // HAM6: palette colour, then 0x2F sets red to 0xF0 keeping green and
    // blue; 0x1A sets blue; 0x33 sets green; each row starts from black.
    ILBMLayout ham;
    ham.width = 5;
    ham.height = 2;
    ham.planes = 6;
    ham.camg = 0x800;
    ham.cmap = {0, 0x123456, 0, 0};
    ham.body = RawBody(5, 2, 6, {0x01, 0x2F, 0x1A, 0x33, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x00});
    Loaded h6 = Load(Put("ham6.ilbm", MakeILBM(ham)));
    ASSERT_EQ(h6.result, 0u);
    EXPECT_EQ(h6.px(), (std::vector<uint32_t>{0x123456, 0xF03456, 0xF034A0, 0xF030A0, 0, 0xF00000, 0x123456, 0, 0, 0}));

    ham.planes = 8;
    // With 8 planes the top two bits choose the channel and the other six are shifted up by 2.
    // 0xBF sets red to 0x3F << 2 = 0xFC, 0x5A sets blue to 0x68, and 0xC3 sets green to 0x0C.
    ham.body = RawBody(5, 2, 8, {0x01, 0xBF, 0x5A, 0xC3, 0x00, 0xBF, 0x01, 0x00, 0x00, 0x00});
    Loaded h8 = Load(Put("ham8.ilbm", MakeILBM(ham)));
    ASSERT_EQ(h8.result, 0u);
    EXPECT_EQ(h8.px(), (std::vector<uint32_t>{0x123456, 0xFC3456, 0xFC3468, 0xFC0C68, 0, 0xFC0000, 0x123456, 0, 0, 0}));
}

TEST_F(ILBMTest, ChunksAreFoundWhereverTheyAre) {
    ILBMLayout late;
    // The pixels cannot be coloured before the palette is known, so the reader has to look beyond
    // BODY for it.
    late.cmapAfterBody = true;
    late.body = RawBody(4, 2, 1, {1, 0, 0, 0, 0, 0, 0, 1});
    Loaded l = Load(Put("late.ilbm", MakeILBM(late)));
    ASSERT_EQ(l.result, 0u);
    EXPECT_EQ(l.px()[0], 0xFFFFFFu);

    Stream s = OpenStream(dir.file("late.ilbm"));
    EXPECT_EQ(image::FindIFFChunk(s.get(), "CMAP"), 1);
    EXPECT_EQ(image::FindIFFChunk(s.get(), "ANNO"), 0);
}

// Planes to palette indices against a pixel-by-pixel reading of the bits,
// for every depth of a palette picture and widths around the 8- and
// 128-pixel blocks: every pixel is written whatever the buffer held, and
// nothing past the picture.
TEST(PlanarToChunky, EveryDepthAndWidthMatchesTheBits) {
    std::mt19937 rng(41);
    for (int32_t depth = 1; depth <= 8; depth++)
        for (int32_t w : {1, 7, 8, 9, 15, 16, 17, 120, 127, 128, 129, 136, 255, 256, 320, 333})
            for (int32_t h : {1, 3}) {
                const size_t rowBytes = image::ILBMRowBytes(size_t(w));
                // Here the planes lie one after another, not interleaved by row as in a file:
                // plane p starts at p * h * rowBytes.
                std::vector<uint8_t> planes(rowBytes * size_t(h) * size_t(depth));
                // The padding bits at the row ends are random too, so a conversion that reads past
                // the width gives itself away.
                for (uint8_t& b : planes) b = uint8_t(rng());
                const size_t n = size_t(w) * size_t(h);
                // The buffer starts out as 0xA5 throughout, which exposes pixels left unwritten,
                // and the 64 bytes behind the picture serve as a guard area.
                std::vector<uint8_t> out(n + 64, 0xA5);
                image::PlanarToChunky(planes.data(), w, h, depth, rowBytes, out.data(), size_t(w));
                size_t wrong = 0;
                for (int32_t y = 0; y < h; y++)
                    for (int32_t x = 0; x < w; x++) {
                        uint8_t want = 0;
                        for (int32_t p = 0; p < depth; p++) {
                            // For plane 2, height 3, row 1 and 4-byte rows, the row starts at (2 *
                            // 3 + 1) * 4 = 28.
                            const uint8_t byte = planes[(size_t(p) * size_t(h) + size_t(y)) * rowBytes + size_t(x >> 3)];
                            want |= uint8_t(((byte >> (7 - (x & 7))) & 1) << p);
                        }
                        // Mismatches are counted, so a failing size reports once and not for each
                        // pixel.
                        wrong += out[size_t(y) * size_t(w) + size_t(x)] != want;
                    }
                EXPECT_EQ(wrong, 0u) << "depth " << depth << " width " << w << " height " << h;
                EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(n), out.end(), 0xA5), 64)
                    << "written past the picture: depth " << depth << " width " << w << " height " << h;
            }
}

TEST_F(ILBMTest, MalformedFiles) {
    ILBMLayout good;
    good.body = RawBody(4, 2, 1, {1, 0, 0, 0, 0, 0, 0, 1});
    // Each change works on a fresh copy of the good layout, so the cases cannot affect one
    // another.
    auto with = [&](auto change) {
        ILBMLayout s = good;
        change(s);
        return MakeILBM(s);
    };
    std::string valid = MakeILBM(good);
    ASSERT_EQ(Load(Put("valid.ilbm", valid)).result, 0u);
    std::string noBmhd = valid;
    // Renaming the tag leaves all sizes as they were, so the chunks can still be walked and only
    // the one sought is absent.
    noBmhd.replace(noBmhd.find("BMHD"), 4, "XXXX");
    std::string noBody = valid;
    noBody.replace(noBody.find("BODY"), 4, "XXXX");
    std::string noCmap = valid;
    noCmap.replace(noCmap.find("CMAP"), 4, "XXXX");
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t result;
    } cases[] = {
        {"empty", "", ERR_LOADPICTURE2},
        {"no BMHD", noBmhd, ERR_LOADPICTURE2},
        {"BMHD cut short", valid.substr(0, valid.find("BMHD") + 12), ERR_LOADPICTURE2},
        {"no BODY", noBody, ERR_LOADPICTURE2},
        {"no CMAP", noCmap, ERR_LOADPICTURE2},
        {"body cut short", valid.substr(0, valid.size() - 1), ERR_LOADPICTURE2},
        {"width 0", with([](ILBMLayout& s) { s.width = 0; }), ERR_LOADPICTURE2},
        {"65535 x 65535", with([](ILBMLayout& s) { s.width = s.height = 65535; }), ERR_LOADPICTURE2},
        {"0 planes", with([](ILBMLayout& s) { s.planes = 0; }), ERR_LOADPICTURE2},
        {"12 planes", with([](ILBMLayout& s) { s.planes = 12; }), ERR_LOADPICTURE2},
        {"32 planes", with([](ILBMLayout& s) { s.planes = 32; }), ERR_LOADPICTURE2},
        {"CMAP longer than the file",
         with([](ILBMLayout& s) {
             // With two colours and CMAP at the end, the file is as long as the valid one. Cutting
             // two bytes leaves 4 of the 6 that CMAP declares.
             s.cmapAfterBody = true;
             s.cmap.assign(2, 0);
         }).substr(0, valid.size() - 2),
         ERR_LOADPICTURE2},
        {"ByteRun1 literal past the row",
         with([](ILBMLayout& s) {
             s.compression = 1;
             // A row of 4 pixels takes 2 bytes, while code 05 announces 6 literals.
             s.body = std::string("\x05\x01\x02\x03\x04\x05\x06\x01\x00\x00", 10);
         }),
         ERR_LOADPICTURE2},
        {"ByteRun1 run past the row",
         with([](ILBMLayout& s) {
             s.compression = 1;
             // FC is -4 and asks for 5 copies, again more than the 2 bytes of a row.
             s.body = std::string("\xFC\x01\x01\x00\x00", 5);
         }),
         ERR_LOADPICTURE2},
        {"ByteRun1 of no-operations to the end",
         with([](ILBMLayout& s) {
             s.compression = 1;
             // Each 80 is skipped without producing a byte, so the reader must notice the end of
             // the data and not wait for a full row.
             s.body = std::string(100, '\x80');
         }),
         ERR_LOADPICTURE2},
        {"ByteRun1 with no-operations",
         with([](ILBMLayout& s) {
             s.compression = 1;
             // The no-operations stand before each row's code: AA BB is the first row, and FF 00
             // makes the second from two zeros.
             s.body = std::string("\x80\x01\xAA\xBB\x80\xFF\x00", 7);
         }),
         0},
        {"24 planes, ByteRun1 runs cut at the row end",
         with([](ILBMLayout& s) {
             s.planes = 24;
             s.compression = 1;
             s.height = 1;
             // 81 is -127 and asks for 128 copies, but one line of 24 planes holds only 24 * 2 =
             // 48 bytes. Unlike in the palette case above, the load must succeed.
             s.body = std::string("\x81\x11\x81\x22", 4);
         }),
         0},
        {"24 planes cut short",
         with([](ILBMLayout& s) {
             s.planes = 24;
             s.compression = 1;
             // The height is 2 here, so 96 bytes are needed. The single run would cover them by
             // count, yet the load must fail: what exceeds the first line does not carry over.
             s.body = std::string("\x81\x11", 2);
         }),
         ERR_LOADPICTURE2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(Put("bad.ilbm", c.bytes));
        EXPECT_EQ(l.result, c.result);
        // Pixels come back exactly when the result is 0; an error must not leave a picture behind.
        EXPECT_EQ(l.pixels != nullptr, c.result == 0);
    }
}

}  // namespace
}  // namespace tb::test::codecs
