// Probing picture headers and the inbuilt loader's recognition, fallbacks
// and errors.
#include <cstring>

#include "image/codecs/codec_fixtures.h"
#include "scene/codecs/image_save.h"

namespace tb::test {
namespace {

using namespace tb::image;

// Opens the file, runs only the header probe on it and closes it again. A file that cannot be
// opened is recorded with ADD_FAILURE, which, unlike an ASSERT, is allowed in a function that
// returns a value; the caller then gets p as constructed.
Probed Probe(const std::string& file) {
    Probed p;
    platform::FileHandle* fh = platform::FileOpen(file.c_str(), platform::kFileRead, nullptr);
    if (!fh) {
        ADD_FAILURE() << "cannot open " << file;
        return p;
    }
    p.error = ProbeImage(fh, &p.width, &p.height, &p.alpha, &p.transparency);
    platform::FileClose(fh);
    return p;
}

// Each helper builds its string from a list of chars, so zero bytes are kept. BE16(320) gives 01
// 40 and LE16(320) gives 40 01; bits that do not fit are dropped.
std::string BE16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string BE32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string LE16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string LE32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A header without any pixel data. The FORM length of 32 counts what follows it: 4 bytes of
// "ILBM", 8 of chunk name and length, 20 of BMHD data.
std::string ILBMHeader(uint32_t w, uint32_t h, uint8_t masking) {
    // Must come to the 20 bytes announced below: four 16-bit words, the depth byte, the masking
    // byte and ten zeros.
    std::string bmhd = BE16(w) + BE16(h) + BE16(0) + BE16(0) + "\x08" + char(masking) + std::string(10, '\0');
    return "FORM" + BE32(4 + 8 + 20) + "ILBM" + "BMHD" + BE32(20) + bmhd;
}

// Exactly 54 bytes, a 14-byte file header and a 40-byte info header, with no pixels behind them. A
// negative height is stored in two's complement: -5 becomes FB FF FF FF.
std::string BMPHeader(int32_t w, int32_t h) {
    return "BM" + LE32(54) + LE32(0) + LE32(54) + LE32(40) + LE32(uint32_t(w)) + LE32(uint32_t(h)) + LE16(1) +
           LE16(24) + std::string(24, '\0');
}

// A big-endian TIFF whose width and height are LONG values.
std::string BigEndianTIFF(uint32_t w, uint32_t h, uint32_t samples) {
    // One 12-byte directory entry with a count of 1. A LONG (type 4) fills the value field; a
    // SHORT sits in its first two bytes, so in big-endian order the padding goes after it.
    auto entry = [](uint32_t tag, uint32_t type, uint32_t value) {
        return BE16(tag) + BE16(type) + BE32(1) + (type == 4 ? BE32(value) : BE16(value) + BE16(0));
    };
    // The explicit length keeps the zero byte inside the literal. The directory starts at offset
    // 8, directly after this header, and its 4 entries must stay in ascending tag order, as TIFF
    // requires.
    return std::string("MM\0\x2A", 4) + BE32(8) + BE16(4) + entry(256, 4, w) + entry(257, 4, h) +
           entry(262, 3, 2) + entry(277, 3, samples) + BE32(0);
}

TEST(ProbeImage, FormatTable) {
    TempDir dir;
    const auto pic = TestPicture(21, 13, false);
    ASSERT_EQ(WritePNGImage(dir.file("rgb.png").c_str(), pic.data(), 21, 13, 0), 0u);
    ASSERT_EQ(WritePNGImage(dir.file("rgba.png").c_str(), pic.data(), 21, 13, 1), 0u);
    ASSERT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 21, 13, dir.file("a.jpg").c_str(), -1, 0, 90, 256, 0), 0u);
    ASSERT_TRUE(Convert({"-size", "5x4", "xc:red", "PNG8:" + dir.file("pal.png")}));
    ASSERT_TRUE(Convert({"-size", "5x4", "xc:none", "-fill", "red", "-draw", "point 1,1", "PNG8:" + dir.file("paltrns.png")}));
    ASSERT_TRUE(Convert({"-size", "6x7", "xc:red", dir.file("plain.gif")}));
    ASSERT_TRUE(Convert({"-size", "6x7", "xc:none", "-fill", "red", "-draw", "point 1,1", dir.file("trans.gif")}));
    ASSERT_TRUE(Convert({"-size", "9x8", "xc:blue", dir.file("rgb.tif")}));
    ASSERT_TRUE(Convert({"-size", "9x8", "xc:none", "-fill", "blue", "-draw", "point 1,1", dir.file("rgba.tif")}));
    ASSERT_TRUE(Convert({"-size", "9x8", "xc:blue", "-endian", "MSB", dir.file("msb.tif")}));
    ASSERT_TRUE(Convert({"-size", "11x3", "xc:blue", dir.file("im.bmp")}));
    // From here on the files are bare headers or plain text, so the expected sizes can only come
    // from header fields.
    WriteFile(dir.file("mask.ilbm"), ILBMHeader(320, 200, 2));
    WriteFile(dir.file("plain.ilbm"), ILBMHeader(64, 48, 0));
    WriteFile(dir.file("topdown.bmp"), BMPHeader(7, -5));
    // 70000 does not fit in 16 bits: a probe that kept only the low half of the LONG would report
    // 4464.
    WriteFile(dir.file("long.tif"), BigEndianTIFF(70000, 3, 4));
    WriteFile(dir.file("text.txt"), "hello");

    // Alpha and transparency are separate results: a palette PNG with a transparent entry counts
    // as alpha, while a transparent GIF colour or ILBM masking 2 counts as transparency. The
    // top-down BMP of height -5 is reported as 5 high.
    struct Case {
        const char* file;
        uint32_t error;
        int32_t width, height, alpha, transparency;
    } cases[] = {
        {"rgb.png", 0, 21, 13, 0, 0},       {"rgba.png", 0, 21, 13, 1, 0},
        {"pal.png", 0, 5, 4, 0, 0},         {"paltrns.png", 0, 5, 4, 1, 0},
        {"a.jpg", 0, 21, 13, 0, 0},         {"plain.gif", 0, 6, 7, 0, 0},
        {"trans.gif", 0, 6, 7, 0, 1},       {"rgb.tif", 0, 9, 8, 0, 0},
        {"rgba.tif", 0, 9, 8, 1, 0},        {"msb.tif", 0, 9, 8, 0, 0},
        {"im.bmp", 0, 11, 3, 0, 0},         {"topdown.bmp", 0, 7, 5, 0, 0},
        {"mask.ilbm", 0, 320, 200, 0, 1},   {"plain.ilbm", 0, 64, 48, 0, 0},
        {"long.tif", 0, 70000, 3, 1, 0},    {"text.txt", ERR_LOADPICTURE2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Probed p = Probe(dir.file(c.file));
        EXPECT_EQ(p.error, c.error) << c.file;
        // After an expected failure the outputs are not compared.
        if (c.error) continue;
        EXPECT_EQ(p.width, c.width) << c.file;
        EXPECT_EQ(p.height, c.height) << c.file;
        EXPECT_EQ(p.alpha, c.alpha) << c.file;
        EXPECT_EQ(p.transparency, c.transparency) << c.file;
    }
}

// Headers forged to make the probe read past its buffer, walk backwards or
// run for ever.
TEST(ProbeImage, ForgedHeadersEndCleanly) {
    TempDir dir;
    // The chunk name ends at 1016, so width and height fill the last 8 bytes of the 1024 and the
    // fields after them, such as the colour type, lie beyond the end.
    std::string ihdrAtEnd(1024, '\0');
    ihdrAtEnd.replace(0, 4, "\x89PNG");
    ihdrAtEnd.replace(1012, 4, "IHDR");
    // With the name at 1015 and the chunk length at 1019, only byte 1023 is left for the BMHD
    // data, not even a whole width.
    std::string bmhdAtEnd(1024, '\0');
    bmhdAtEnd.replace(0, 12, std::string("FORM\0\0\0\0ILBM", 12));
    bmhdAtEnd.replace(1015, 4, "BMHD");
    // A JPEG segment length includes its own two bytes, so 0 and 1 are impossible values; a walk
    // that trusted them would not get past the length field.
    const std::string zeroLengthJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x00JFIF\0", 11) + std::string(100, '\0');
    const std::string oneLengthJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x01JFIF\0", 11);
    // The loop below adds 258 bytes a turn to these 13 and stops at 1303. No sub-block of length
    // zero ends the comment, so following the chain leads past the first 1024 bytes.
    std::string gifChain = "GIF89a" + LE16(3) + LE16(3) + std::string("\x00\x00\x00", 3);
    while (gifChain.size() < 1100) gifChain += std::string("\x21\xFE\xFF", 3) + std::string(255, 'x');
    const std::string tiffNoEntries = std::string("II\x2A\0", 4) + LE32(8) + LE16(0);
    // Adding 16 or more to this offset overflows a signed 32-bit integer, so a bounds check done
    // by such a sum could wrap.
    const std::string tiffFarDirectory = std::string("MM\0\x2A", 4) + BE32(0x7FFFFFF0);
    // INT32_MIN has no positive counterpart in 32 bits, so the usual negation of a top-down height
    // cannot work.
    const std::string bmpMinHeight = BMPHeader(3, INT32_MIN);
    // As a signed 32-bit number this width is negative; PNG itself allows at most 2^31 - 1.
    const std::string pngHugeWidth = std::string("\x89PNG\r\n\x1a\n", 8) + BE32(13) + "IHDR" + BE32(0x90000000) +
                                     BE32(1) + std::string("\x08\x06\0\0\0", 5);
    struct Case {
        const char* name;
        std::string data;
        uint32_t error;
    } cases[] = {
        {"IHDR at 1012", ihdrAtEnd, 0},
        {"BMHD at 1015", bmhdAtEnd, 0},
        {"JPEG segment length 0", zeroLengthJpeg, ERR_LOADPICTURE2},
        {"JPEG segment length 1", oneLengthJpeg, ERR_LOADPICTURE2},
        {"GIF extensions past the buffer", gifChain, 0},
        {"TIFF without entries", tiffNoEntries, ERR_LOADPICTURE2},
        {"TIFF directory past the end", tiffFarDirectory, ERR_LOADPICTURE2},
        {"BMP height -2^31", bmpMinHeight, ERR_LOADPICTURE2},
        {"PNG width above 2^31", pngHugeWidth, ERR_LOADPICTURE2},
    };
    for (const Case& c : cases) {
        WriteFile(dir.file("forged"), c.data);
        EXPECT_EQ(Probe(dir.file("forged")).error, c.error) << c.name;
    }
}

TEST(InbuiltLoader, RecognitionFallbacksAndErrors) {
    TempDir dir;
    const auto pic = TestPicture(8, 8, false);
    ASSERT_EQ(WritePNGImage(dir.file("a.png").c_str(), pic.data(), 8, 8, 0), 0u);
    ASSERT_TRUE(Convert({"-size", "9x8", "xc:blue", dir.file("a.tif")}));

    // The loaders string is a list separated by bars. An unknown word such as "nat" does not spoil
    // a later "inbuilt", but "native" alone leaves the inbuilt loader out.
    struct Case {
        const char* file;
        const char* loaders;
        uint32_t error;
    } cases[] = {
        {"a.png", nullptr, 0},
        {"a.png", "", 0},
        {"a.png", "default", 0},
        {"a.png", "inbuilt", 0},
        {"a.png", "INBUILT|native", 0},
        {"a.png", "native", ERR_LOADPICTURE2},
        {"a.png", "nat|inbuilt", 0},
        {"a.png", "inbuil", ERR_LOADPICTURE2},  // keywords match as whole words only
        {"a.tif", nullptr, ERR_LOADPICTURE2},   // probed, never decoded
        {"missing.png", nullptr, ERR_READFILE},
    };
    for (const Case& c : cases) {
        Loaded l;
        LoadInbuilt(&l, dir.file(c.file), c.loaders);
        EXPECT_EQ(l.error, c.error) << c.file << " " << (c.loaders ? c.loaders : "null");
        if (c.error) {
            EXPECT_EQ(l.image, nullptr);
            // The error argument is the full path, whether the file was missing or merely not
            // recognised.
            EXPECT_EQ(std::string(kernel::GetErrorArg()), dir.file(c.file));
        }
    }
}

// When the header probe cannot tell (the ILBM header lies beyond the first
// 1024 bytes), the decoders are asked for the size.
TEST(InbuiltLoader, ProbeFallsBackToTheDecoders) {
    TempDir dir;
    // Puts the BMHD chunk at offset 12 + 8 + 1200 = 1220, beyond the probed 1024 bytes. The even
    // length needs no pad byte.
    const std::string anno = "ANNO" + BE32(1200) + std::string(1200, 'a');
    const std::string bmhd = "BMHD" + BE32(20) + BE16(40) + BE16(30) + BE32(0) + "\x01\x00\x00\x00" + BE16(0) +
                             "\x01\x01" + BE16(40) + BE16(30);
    // One bit plane of 40 pixels takes 5 bytes a row, rounded up to 6 because ILBM rows have an
    // even length; 30 rows make 180 bytes.
    const std::string body = "BODY" + BE32(6 * 30) + std::string(6 * 30, '\0');
    const std::string cmap = "CMAP" + BE32(6) + "\x10\x20\x30\x40\x50\x60";
    const std::string form = "ILBM" + anno + bmhd + cmap + body;
    WriteFile(dir.file("far.iff"), "FORM" + BE32(uint32_t(form.size())) + form);
    EXPECT_EQ(Probe(dir.file("far.iff")).error, ERR_LOADPICTURE2);
    // The starting values differ from the expected ones, so an output left unwritten fails the
    // checks below.
    int32_t w = 0, h = 0, a = -1;
    int64_t key = -5;
    // No place for an image is passed, so the call reports only size, alpha and key.
    ASSERT_EQ(LoadImageInbuilt({.fileName = dir.file("far.iff").c_str(), .keyOut = &key, .width = &w, .height = &h,
            .hasAlpha = &a}),
              0u);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(key, 0);
    int32_t scalable = -1, t = -1;
    EXPECT_EQ(ProbeImageLoaders(dir.file("far.iff").c_str(), nullptr, nullptr, &scalable, &w, &h, &a, &t), 1);
    Loaded l;
    LoadInbuilt(&l, dir.file("far.iff"));
    ASSERT_EQ(l.error, 0u);
    EXPECT_EQ(l.image->kind, DECODER_ILBM);
    EXPECT_EQ(l.width, 40);
}

TEST(InbuiltLoader, ProbeModeAndErrorArgumentLength) {
    TempDir dir;
    ASSERT_TRUE(Convert({"-size", "9x8", "xc:none", "-fill", "blue", "-draw", "point 1,1", dir.file("a.tif")}));
    ASSERT_TRUE(Convert({"-size", "6x7", "xc:none", "-fill", "red", "-draw", "point 1,1", dir.file("t.gif")}));
    int32_t w = 0, h = 0, a = 0;
    int64_t key = -5;
    uintptr_t word = 7;
    // The size of a TIFF can be asked for although the inbuilt loader fails to load one, as the
    // table in RecognitionFallbacksAndErrors shows.
    ASSERT_EQ(LoadImageInbuilt({.fileName = dir.file("a.tif").c_str(), .keyOut = &key, .width = &w, .height = &h,
            .hasAlpha = &a, .loaderWord = &word}),
              0u);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(word, kLoaderInbuilt);
    ASSERT_EQ(LoadImageInbuilt({.fileName = dir.file("t.gif").c_str(), .keyOut = &key, .width = &w, .height = &h,
            .hasAlpha = &a}),
              0u);
    // The transparent GIF gives key 1 where the TIFF with alpha gave 0, in line with the
    // transparency column of FormatTable.
    EXPECT_EQ(key, 1);
    // Probing with only the native loader recognises nothing here.
    EXPECT_EQ(LoadImageInbuilt({.fileName = dir.file("a.tif").c_str(), .loaders = "native", .keyOut = &key, .width = &w,
            .height = &h, .hasAlpha = &a}),
              uint32_t(ERR_LOADPICTURE2));

    // Each part stays under the usual limit of 255 bytes a name, yet together they exceed 1023:
    // four parts of 200, one of 250 and four slashes are 1054 before the directory is counted.
    const std::string longName = dir.file(std::string(200, 'n')) + "/" + std::string(200, 'm') + "/" +
                                 std::string(200, 'o') + "/" + std::string(200, 'p') + "/" + std::string(250, 'q');
    Loaded l;
    LoadInbuilt(&l, longName);
    EXPECT_EQ(l.error, ERR_READFILE);
    // The error argument is cut to its first 1023 characters; the beginning of the path is what
    // survives.
    EXPECT_EQ(std::string(kernel::GetErrorArg()), longName.substr(0, 1023));
}

}  // namespace
}  // namespace tb::test
