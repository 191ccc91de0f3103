// BMP reader and writer: files of every depth from ImageMagick, the writer's
// layout and round trips, hand-made RLE8 escapes, and malformed headers.
#include "scene/codecs/bmp.h"

#include <fstream>

#include "common/error_codes.h"
#include "image/codecs/codec_test_util.h"
#include "kernel/errors.h"

namespace tb::test::codecs {
namespace {

using image::ReadBMP;
using image::WriteBMP;

// Holds the outcome of one ReadBMP call. The pixel buffer is owned here and released through
// FreeDeleter, so a Decoded can be moved but not copied.
struct Decoded {
    uint32_t result = 0;
    int32_t width = 0, height = 0;
    PixelBuffer pixels;
};

Decoded Read(const std::string& path, bool sizeOnly = false) {
    Decoded d;
    Stream s = OpenStream(path);
    EXPECT_TRUE(s) << path;
    // The EXPECT above has already failed the test, so this only keeps a null handle away from
    // ReadBMP.
    if (!s) return d;
    // Starts as null so that a call which stores no buffer leaves pixels empty, which the
    // malformed-file test checks.
    uint32_t* px = nullptr;
    d.result = ReadBMP(s.get(), sizeOnly, &d.width, &d.height, &px);
    d.pixels.reset(px);
    return d;
}

// A hand-made BMP with a 40-byte info header.
struct BMPLayout {
    // The defaults describe an 8-bit uncompressed picture, and each test changes just the fields
    // it is about.
    int32_t width = 4, height = 2;
    uint32_t bits = 8, compression = 0, colorsUsed = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::string body;
    int64_t fileSize = -1;   // -1: the real size
    int64_t dataOffset = -1; // -1: behind the palette
    // Changes only the stored field. MakeBMP writes a 40-byte info header whatever this says.
    uint32_t infoSize = 40;
};

// Writes the 14-byte file header, the 40-byte info header, the palette, zero padding up to the
// data offset and then the body. Nothing is validated, so contradictory headers can be built on
// purpose.
std::string MakeBMP(const BMPLayout& s) {
    // With three palette entries the default offset is 54 + 4 * 3 = 66.
    const uint32_t offset = s.dataOffset >= 0 ? uint32_t(s.dataOffset) : uint32_t(54 + 4 * s.palette.size());
    const uint32_t size = s.fileSize >= 0 ? uint32_t(s.fileSize) : uint32_t(offset + s.body.size());
    Bytes b;
    b.raw("BM").le32(size).le32(0).le32(offset).le32(s.infoSize);
    // Width lands at byte 18, height at 22, depth at 28 and compression at 30, the positions the
    // tests read back or patch.
    b.le32(uint32_t(s.width)).le32(uint32_t(s.height)).le16(1).le16(s.bits).le32(s.compression);
    b.le32(0).le32(0).le32(0).le32(s.colorsUsed).le32(0);
    // Entries are stored blue, green, red, zero: 0x112233 becomes 33 22 11 00.
    for (uint32_t c : s.palette) b.u8(c).u8(c >> 8).u8(c >> 16).u8(0);
    std::string out = b.str();
    // Pads only for offsets below 1 MiB. An offset such as 0x7FFFFFF0 stays in the header without
    // a 2 GB string being allocated.
    if (out.size() < offset && offset < (1u << 20)) out.resize(offset, '\0');
    return out + s.body;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own TempDir and
// file names may repeat between tests.
class BMPTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
};

// Reads a little-endian 32-bit value. The uint8_t casts stop a byte such as 0xFF from being
// sign-extended over the higher bits. The file must hold at least at + 4 bytes.
uint32_t Field32(const std::string& file, size_t at) {
    return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
           uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
}

TEST_F(BMPTest, ImageMagickFilesOfEveryDepth) {
    struct Case {
        const char* name;
        int colours;                  // of the source picture (0: any)
        bool runs;                    // runs of equal pixels
        // The last entry is a format prefix that gets joined to the output path. The entries
        // before it go between the input and the output.
        std::vector<std::string> args;
        uint32_t bits, compression, infoSize;
    } cases[] = {
        {"1bit", 2, false, {"-type", "Palette", "BMP3:"}, 1, 0, 40},
        {"4bit", 12, false, {"-type", "Palette", "BMP3:"}, 4, 0, 40},
        {"8bit", 200, false, {"-type", "Palette", "-compress", "None", "BMP3:"}, 8, 0, 40},
        {"rle8", 200, false, {"-type", "Palette", "-compress", "RLE", "BMP3:"}, 8, 1, 40},
        {"rle8-runs", 3, true, {"-type", "Palette", "-compress", "RLE", "BMP3:"}, 8, 1, 40},
        {"24bit", 0, false, {"BMP3:"}, 24, 0, 40},
        // A 124-byte info header: the palette follows it, not offset 54.
        {"8bit-v5", 200, false, {"-type", "Palette", "-compress", "None", "BMP:"}, 8, 0, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width 29 makes row padding matter at several depths: a 24-bit row has 87 bytes and is
        // stored as 88, an 8-bit row grows from 29 to 32.
        Picture src = c.runs ? StripedPicture(29, 11, 7, c.colours) : RandomPicture(29, 11, 7, c.colours);
        std::vector<uint32_t> want = src.pixels;
        std::string ppm = dir.file(std::string(c.name) + ".ppm"), bmp = dir.file(std::string(c.name) + ".bmp");
        WritePPM(ppm, src);
        std::vector<std::string> args{ppm};
        args.insert(args.end(), c.args.begin(), c.args.end() - 1);
        args.push_back(c.args.back() + bmp);
        ASSERT_TRUE(RunConvert(args));
        std::string file = ReadFile(bmp);
        // Guards the header reads below, which index the string without a bounds check.
        ASSERT_GE(file.size(), 54u);
        // Checks that convert really produced the intended variant. Otherwise a case could pass
        // while exercising a different decoding path.
        ASSERT_EQ(uint8_t(file[28]), c.bits) << "fixture depth";
        ASSERT_EQ(Field32(file, 30), c.compression) << "fixture compression";
        ASSERT_EQ(Field32(file, 14), c.infoSize) << "fixture header";

        Decoded d = Read(bmp);
        ASSERT_EQ(d.result, 0u);
        ASSERT_EQ(d.width, 29);
        ASSERT_EQ(d.height, 11);
        // An exact match is possible because each palette case has no more source colours than its
        // depth can index, for example 12 colours in 4 bits. The top byte must be zero too.
        EXPECT_EQ(std::vector<uint32_t>(d.pixels.get(), d.pixels.get() + want.size()), want);
    }
}

// 16-bit files with bit fields are read through their masks: 5-5-5 and
// 5-6-5 files from ImageMagick decode as ImageMagick itself decodes them.
TEST_F(BMPTest, SixteenBitFilesFollowTheirMasks) {
    Picture src = RandomPicture(29, 11, 9);
    // Gives pixel 0 three equal channels for the grey check at the end of the loop.
    src.pixels[0] = 0x292929;
    std::string ppm = dir.file("src16.ppm");
    WritePPM(ppm, src);
    for (const char* subtype : {"RGB555", "RGB565"}) {
        SCOPED_TRACE(subtype);
        std::string bmp = dir.file(std::string(subtype) + ".bmp"), back = dir.file(std::string(subtype) + ".ppm");
        ASSERT_TRUE(RunConvert({ppm, "-define", std::string("bmp:subtype=") + subtype, "BMP:" + bmp}));
        std::string file = ReadFile(bmp);
        ASSERT_EQ(uint8_t(file[28]), 16) << "fixture depth";
        ASSERT_EQ(Field32(file, 30), 3u) << "fixture compression";
        // Depth 8 makes convert write maxval 255, the only one ReadPPM accepts.
        ASSERT_TRUE(RunConvert({bmp, "-depth", "8", "PPM:" + back}));
        Picture oracle = ReadPPM(back);
        Decoded d = Read(bmp);
        ASSERT_EQ(d.result, 0u);
        ASSERT_EQ(d.width, 29);
        ASSERT_EQ(d.height, 11);
        // The reference is convert's decoding, not src, because 16-bit storage has already lost
        // low colour bits. The top byte is ignored on both sides.
        EXPECT_EQ(Masked(d.pixels.get(), oracle.pixels.size()), Masked(oracle.pixels.data(), oracle.pixels.size()));
        if (std::string(subtype) == "RGB555") {
            // Grey stays grey (read as 5-6-5 it came out green).
            const uint32_t p = d.pixels[0];
            EXPECT_EQ((p >> 16) & 0xFF, p & 0xFF);
            EXPECT_EQ((p >> 8) & 0xFF, p & 0xFF);
        }
    }
}

// Bit fields behind a 40-byte info header, and an uncompressed 16-bit file
// (no masks), which is read as 5-6-5.
TEST_F(BMPTest, SixteenBitMasksAfterShortHeaderAndPlainFiles) {
    // Builds a 1 x 1 file of 54 header bytes, 12 optional mask bytes and one 4-byte row. The
    // string starts zeroed, so only non-zero fields are set.
    auto make = [](uint32_t compression, bool masks, uint16_t pixel) {
        std::string f(54 + (masks ? 12 : 0) + 4, '\0');
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; i++) f[at + i] = char(v >> (8 * i));
        };
        f[0] = 'B';
        f[1] = 'M';
        put32(2, uint32_t(f.size()));
        // Pixel data start at 66 when the masks are present and at 54 when they are not.
        put32(10, 54 + (masks ? 12 : 0));
        put32(14, 40);
        put32(18, 1);
        put32(22, 1);
        f[26] = 1;
        f[28] = 16;
        put32(30, compression);
        if (masks) {
            // The masks follow the 40-byte header in the order red, green, blue, five bits each.
            put32(54, 0x7C00);
            put32(58, 0x03E0);
            put32(62, 0x001F);
        }
        // The single row is the last four bytes: the pixel, low byte first, then two bytes of
        // padding.
        const size_t at = f.size() - 4;
        f[at] = char(pixel & 0xFF);
        f[at + 1] = char(pixel >> 8);
        return f;
    };
    // 5-5-5: red 31, green 0, blue 16.
    Decoded fields = Read(Put("f.bmp", make(3, true, uint16_t(31 << 10 | 16))));
    ASSERT_EQ(fields.result, 0u);
    // Five bits are widened to the full eight: 31 becomes 0xFF and 16 becomes 0x84, where a plain
    // shift would give 0x80.
    EXPECT_EQ(fields.pixels[0] & 0xFFFFFF, 0xFF0084u);
    // The same word without masks: 5-6-5, each field shifted to the top.
    Decoded plain = Read(Put("p.bmp", make(0, false, uint16_t(31 << 10 | 16))));
    ASSERT_EQ(plain.result, 0u);
    // The word 0x7C10 gives red 0x78, green 0x80 and blue 0x80, so 0x788080. The low bits stay
    // zero here, unlike in the masked case.
    EXPECT_EQ(plain.pixels[0] & 0xFFFFFF, uint32_t((0x7C10 & 0xF800) >> 8) << 16 | ((0x7C10 & 0x07E0) >> 3) << 8 |
                                              (0x7C10 & 0x1F) << 3);
}

TEST_F(BMPTest, OtherDepthsAndTopDownFilesAreRefused) {
    Picture src = RandomPicture(5, 3, 1);
    std::string ppm = dir.file("src.ppm");
    WritePPM(ppm, src);
    std::string b32 = dir.file("32.bmp");
    ASSERT_TRUE(RunConvert({ppm, "-alpha", "set", "-define", "bmp:format=bmp4", "BMP:" + b32}));
    // Confirms the fixture depth, so that the refusal below is about 32 bits.
    ASSERT_EQ(uint8_t(ReadFile(b32)[28]), 32);
    EXPECT_EQ(Read(b32).result, ERR_LOADPICTURE2);

    // Top-down: the size reads with its negative height, loading fails.
    std::string b24 = dir.file("24.bmp");
    ASSERT_TRUE(RunConvert({ppm, "BMP3:" + b24}));
    std::string file = ReadFile(b24);
    // Height is the little-endian field at bytes 22 to 25. Storing FD FF FF FF there turns 3 into
    // -3.
    file[22] = char(-3);
    file[23] = file[24] = file[25] = char(0xFF);
    std::string topDown = Put("topdown.bmp", file);
    Decoded size = Read(topDown, true);
    EXPECT_EQ(size.result, 0u);
    EXPECT_EQ(size.width, 5);
    EXPECT_EQ(size.height, -3);
    EXPECT_EQ(Read(topDown).result, ERR_LOADPICTURE2);
}

TEST_F(BMPTest, WriterLayoutAndRoundTrips) {
    // Widths 1 to 7 cover every remainder modulo 4, and so every padding length from 0 to 3.
    for (int32_t w = 1; w <= 7; w++) {
        SCOPED_TRACE(w);
        const int32_t h = 3;
        Picture src = RandomPicture(w, h, uint32_t(w));
        for (auto& p : src.pixels) p |= 0x5A000000;  // alpha is dropped
        std::string path = dir.file("w" + std::to_string(w) + ".bmp");
        ASSERT_EQ(WriteBMP(path.c_str(), src.pixels.data(), w, h), 0u);
        std::string file = ReadFile(path);
        // Padding equals w & 3 because 3w plus w is a multiple of 4. For w = 5 that is 15 + 1 = 16
        // bytes.
        const size_t rowBytes = size_t(w) * 3 + size_t(w & 3);
        EXPECT_EQ(rowBytes % 4, 0u);
        EXPECT_EQ(file.size(), 54 + h * rowBytes);
        EXPECT_EQ(Field32(file, 2), file.size());
        EXPECT_EQ(Field32(file, 10), 54u);
        EXPECT_EQ(Field32(file, 14), 40u);
        EXPECT_EQ(uint8_t(file[28]), 24);
        // First stored row is the bottom row, B G R.
        EXPECT_EQ(uint8_t(file[54]), src.at(0, h - 1) & 0xFF);
        EXPECT_EQ(uint8_t(file[56]), (src.at(0, h - 1) >> 16) & 0xFF);

        Decoded d = Read(path);
        ASSERT_EQ(d.result, 0u);
        // Only the source is masked, so a top byte of 0x5A surviving the round trip would fail the
        // comparison.
        EXPECT_EQ(std::vector<uint32_t>(d.pixels.get(), d.pixels.get() + src.pixels.size()),
                  Masked(src.pixels.data(), src.pixels.size()));
    }
    // Another reader agrees.
    Picture src = RandomPicture(37, 23, 99);
    // Decoding with convert exposes a layout error that the writer and ReadBMP might share and so
    // hide in the round trip.
    std::string path = dir.file("im.bmp"), ppm = dir.file("im.ppm");
    ASSERT_EQ(WriteBMP(path.c_str(), src.pixels.data(), src.width, src.height), 0u);
    ASSERT_TRUE(RunConvert({path, ppm}));
    EXPECT_EQ(ReadPPM(ppm).pixels, src.pixels);
}

TEST_F(BMPTest, WriterReportsAFileThatCannotBeCreated) {
    uint32_t px = 0;
    std::string path = dir.file("missing/dir/x.bmp");
    EXPECT_EQ(WriteBMP(path.c_str(), &px, 1, 1), ERR_WRITEFILE);
    // The failing path must also be left in the kernel's error argument.
    EXPECT_EQ(std::string(kernel::GetErrorArg()), path);
    // A file size the header cannot hold is refused before a file is made.
    std::string huge = dir.file("huge.bmp");
    // Rows take 210000 bytes, so 70000 of them need 14.7 billion, beyond a 32-bit size field. The
    // refusal must also come before pixels are read, since px is a single value.
    EXPECT_EQ(WriteBMP(huge.c_str(), &px, 70000, 70000), ERR_WRITE);
    EXPECT_FALSE(std::ifstream(huge).good());
}

TEST_F(BMPTest, PaletteEntriesBeyondColoursUsedAreBlack) {
    BMPLayout s;
    s.width = 16;
    s.height = 1;
    s.bits = 4;
    s.colorsUsed = 3;
    s.palette = {0x112233, 0x445566, 0x778899};
    // Two indices per byte, high half first, so the sixteen pixels use indices 0 to 15 in order.
    s.body = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
    Decoded d = Read(Put("pal.bmp", MakeBMP(s)));
    ASSERT_EQ(d.result, 0u);
    // Indices 3 to 15 have no stored entry. The pixel data begin right after the third one, so
    // reading on would turn body bytes into colours.
    std::vector<uint32_t> want(16, 0);
    want[0] = 0x112233;
    want[1] = 0x445566;
    want[2] = 0x778899;
    EXPECT_EQ(std::vector<uint32_t>(d.pixels.get(), d.pixels.get() + 16), want);
}

TEST_F(BMPTest, RLE8Escapes) {
    // The colours are all different, so a decoded pixel can be mapped back to exactly one index.
    std::vector<uint32_t> palette{0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    // Decodes an RLE8 body and returns palette indices, which are easier to compare than colours.
    // Bodies are passed with explicit lengths because they contain zero bytes, which would end a
    // plain literal.
    auto decode = [&](int32_t w, int32_t h, const std::string& body) {
        BMPLayout s;
        s.width = w;
        s.height = h;
        s.compression = 1;
        s.palette = palette;
        s.colorsUsed = uint32_t(palette.size());
        s.body = body;
        Decoded d = Read(Put("rle.bmp", MakeBMP(s)));
        EXPECT_EQ(d.result, 0u);
        std::vector<uint32_t> idx;
        // A failed load returns an empty vector, so the comparison fails without a null buffer
        // being read.
        if (d.pixels)
            for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
                auto it = std::find(palette.begin(), palette.end(), d.pixels[i]);
                // A colour outside the palette yields index 5, which no expected picture contains.
                idx.push_back(uint32_t(it - palette.begin()));
            }
        return idx;
    };
    using V = std::vector<uint32_t>;
    // Rows are listed top first; the first line of the data is the bottom row.
    // A run beyond the line is cut; end of line; an absolute run of 3 with
    // its pad byte; end of bitmap leaves the upper rows at index 0.
    EXPECT_EQ(decode(4, 4, std::string("\x06\x01\x00\x00\x00\x03\x02\x03\x04\x00\x00\x00\x00\x01", 14)),
              (V{0, 0, 0, 0,  //
                 0, 0, 0, 0,  //
                 2, 3, 4, 0,  //
                 1, 1, 1, 1}));
    // Delta: right 2 and up 1 from (1, bottom), then a run of 2.
    EXPECT_EQ(decode(4, 3, std::string("\x01\x04\x00\x02\x02\x01\x02\x03\x00\x01", 10)),
              (V{0, 0, 0, 0,  //
                 0, 0, 0, 3,  //
                 4, 0, 0, 0}));
    // The data end at the file size before every row is done.
    EXPECT_EQ(decode(2, 2, std::string("\x02\x01", 2)), (V{0, 0, 1, 1}));
}

TEST_F(BMPTest, MalformedFiles) {
    BMPLayout good;
    good.bits = 24;
    // Two rows of four 3-byte pixels: 12 bytes each, with no padding needed.
    good.body = std::string(2 * 12, '\x40');
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t result;
    };
    // Each change is applied to a fresh copy of the valid layout, so cases do not affect one
    // another.
    auto with = [&](auto change) {
        BMPLayout s = good;
        change(s);
        return MakeBMP(s);
    };
    std::string valid = MakeBMP(good);
    // Several sizes are picked for arithmetic limits: 65536 x 65536 is 2^32 pixels, which wraps to
    // 0 in 32 bits. A lone byte expects ERR_READ, while a header cut at 40 bytes expects
    // ERR_LOADPICTURE2.
    std::vector<Case> cases = {
        {"one byte", "B", ERR_READ},
        {"wrong signature", "BX" + valid.substr(2), ERR_LOADPICTURE2},
        {"short header", valid.substr(0, 40), ERR_LOADPICTURE2},
        {"width 0", with([](BMPLayout& s) { s.width = 0; }), ERR_LOADPICTURE2},
        {"width -1", with([](BMPLayout& s) { s.width = -1; }), ERR_LOADPICTURE2},
        {"width 0x7FFFFFFF", with([](BMPLayout& s) { s.width = 0x7FFFFFFF; }), ERR_LOADPICTURE2},
        {"height 0", with([](BMPLayout& s) { s.height = 0; }), ERR_LOADPICTURE2},
        {"height INT_MIN", with([](BMPLayout& s) { s.height = INT32_MIN; }), ERR_LOADPICTURE2},
        {"65536 x 65536", with([](BMPLayout& s) { s.width = s.height = 65536; }), ERR_LOADPICTURE2},
        {"8-bit 20000 x 20000 RLE in 2 bytes",
         with([](BMPLayout& s) {
             // Claims 400 million pixels in a 56-byte file.
             s.width = s.height = 20000;
             s.bits = 8;
             s.compression = 1;
             s.body = std::string("\x00\x01", 2);
         }),
         ERR_LOADPICTURE2},
        {"depth 32", with([](BMPLayout& s) { s.bits = 32; }), ERR_LOADPICTURE2},
        {"depth 2", with([](BMPLayout& s) { s.bits = 2; }), ERR_LOADPICTURE2},
        {"24-bit with RLE", with([](BMPLayout& s) { s.compression = 1; }), ERR_LOADPICTURE2},
        {"RLE4", with([](BMPLayout& s) { s.bits = 4; s.compression = 2; }), ERR_LOADPICTURE2},
        {"core header", with([](BMPLayout& s) { s.infoSize = 12; }), ERR_LOADPICTURE2},
        {"body cut short", valid.substr(0, valid.size() - 1), ERR_LOADPICTURE2},
        {"data offset beyond the file", with([](BMPLayout& s) { s.dataOffset = 0x7FFFFFF0; }), ERR_LOADPICTURE2},
        {"info size beyond the file",
         with([](BMPLayout& s) {
             s.bits = 8;
             // Eight bytes are the full 4 x 2 picture at 8 bits, so the info size is what makes
             // this file bad.
             s.body = std::string(8, '\0');
             s.infoSize = 0xFFFFFFF0;
         }),
         ERR_LOADPICTURE2},
        {"palette cut short",
         with([](BMPLayout& s) {
             s.bits = 8;
             // 200 entries need 800 bytes from offset 54, but the file is only 68 bytes long.
             s.colorsUsed = 200;
             s.body = std::string(8, '\0');
             s.dataOffset = 60;
         }),
         ERR_LOADPICTURE2},
        {"RLE8 cut inside a run",
         with([](BMPLayout& s) {
             s.bits = 8;
             s.compression = 1;
             // Announces five literal indices and supplies two.
             s.body = std::string("\x00\x05\x01\x02", 4);
             // The header claims 1000 bytes where 58 exist, so the data run out before the
             // declared end. Data that stop at the declared size are accepted, as the RLE8Escapes
             // test shows.
             s.fileSize = 1000;
         }),
         ERR_LOADPICTURE2},
        {"RLE8 huge colours used and absolute runs past the line",
         with([](BMPLayout& s) {
             s.bits = 8;
             s.compression = 1;
             s.colorsUsed = 0xFFFFFFFF;
             // Leaves room for 256 palette entries of 4 bytes, which MakeBMP fills with zeros.
             s.dataOffset = 54 + 1024;
             // A literal run of 255 indices plus its pad byte, a repeat run of 255, then a delta
             // of 255 right and 255 up. All overshoot the 4 x 2 picture, yet the file must load.
             s.body = std::string("\x00\xFF", 2) + std::string(256, '\x07') + std::string("\xFF\x01\x00\x02\xFF\xFF", 6);
         }),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Read(Put("bad.bmp", c.bytes));
        EXPECT_EQ(d.result, c.result);
        // A buffer must be returned exactly when the result is 0.
        EXPECT_EQ(d.pixels != nullptr, c.result == 0);
    }
}

}  // namespace
}  // namespace tb::test::codecs
