// BMP, GIF and ILBM through the inbuilt loader and the saver: what the
// loader passes to each reader (modes, key colours) and what it reports back.
#include "image/codecs/codec_test_util.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/image_save.h"
#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::test::codecs {
namespace {

using image::InbuiltImage;

// What one inbuilt load reported, held apart from the image so that tests can compare it
// afterwards. The alpha of -1 and the loader word of 99 are start values that a successful load
// must overwrite.
struct Load {
    uint32_t result = 0;
    int32_t width = 0, height = 0, alpha = -1;
    int64_t key = 0;
    uintptr_t loader = 99;
    uint32_t kind = 0;
    std::vector<uint32_t> pixels;
    PixelBuffer palette;
};

// Loads through the inbuilt loader and copies the result out. The default mode 0 and key colour -1
// ask for no transparency.
Load LoadFile(const std::string& path, uint32_t mode = 0, int64_t keyColor = -1) {
    Load l;
    InbuiltImage* image = nullptr;
    uint32_t* palette = nullptr;
    l.result = image::LoadImageInbuilt({.fileName = path.c_str(), .keyColor = keyColor, .loadMode = mode, .out = &image,
            .paletteOut = &palette, .keyOut = &l.key, .width = &l.width, .height = &l.height, .hasAlpha = &l.alpha,
            .loaderWord = &l.loader});
    // Stands outside the test for an image, so a palette handed back is owned even when no image
    // came with it.
    l.palette.reset(palette);
    if (image) {
        l.kind = image->kind;
        const uint32_t* px = image::GetInbuiltImagePixels(image);
        // The pixels are copied before the image is freed, because px points into it. Rows follow
        // each other without padding, so width times height covers the picture.
        l.pixels.assign(px, px + size_t(l.width) * size_t(l.height));
        image::FreeInbuiltImage(image);
    }
    return l;
}

class InbuiltFormatsTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(InbuiltFormatsTest, SavedFilesLoadBack) {
    Picture src = RandomPicture(23, 9, 17, 60);
    // The top byte 0x80 is neither of the values expected after loading (0x00 and 0xFF), so a
    // source byte that slipped through would show.
    for (auto& p : src.pixels) p |= 0x80000000;
    struct Case {
        uint32_t format;
        const char* name;
        uint32_t kind;
        uint32_t alpha;  // the top byte of every loaded pixel
    } cases[] = {
        {image::IMGFMT_BMP, "p.bmp", image::DECODER_BMP, 0x00},
        {image::IMGFMT_GIF, "p.gif", image::DECODER_GIF, 0xFF},
        {image::IMGFMT_ILBM, "p.iff", image::DECODER_ILBM, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        ASSERT_EQ(image::SaveImageFile(c.format, src.pixels.data(), src.width, src.height, path.c_str(), -1, 1, 90,
                                       256, 0),
                  0u);
        Load l = LoadFile(path);
        ASSERT_EQ(l.result, 0u);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(l.loader, image::kLoaderInbuilt);
        EXPECT_EQ(l.width, 23);
        EXPECT_EQ(l.height, 9);
        EXPECT_EQ(l.alpha, 0);
        EXPECT_EQ(l.key, image::kKeyNone);
        EXPECT_FALSE(l.palette) << "true-colour pictures have no palette";
        // The source's top byte is cleared before the format's own is put in: 0x80123456 becomes
        // 0x00123456 for BMP and ILBM, 0xFF123456 for GIF.
        std::vector<uint32_t> want = Masked(src.pixels.data(), src.pixels.size());
        for (auto& p : want) p |= c.alpha << 24;
        EXPECT_EQ(l.pixels, want);
    }
}

TEST_F(InbuiltFormatsTest, GIFTransparencyAndColourCount) {
    Picture src = RandomPicture(12, 8, 3, 5);
    // Taking the key from the picture itself makes sure that at least pixel 0 is transparent.
    const uint32_t clear = src.pixels[0];
    std::string path = dir.file("t.gif");
    ASSERT_EQ(image::SaveImageFile(image::IMGFMT_GIF, src.pixels.data(), 12, 8, path.c_str(), clear, 0, 90, 256, 0),
              0u);
    // Mode 0 ignores the transparent colour stored in the file; mode 2 below honours it and
    // reports a marker as the key, with the transparency itself in the pixels' top byte.
    Load plain = LoadFile(path, 0);
    ASSERT_EQ(plain.result, 0u);
    EXPECT_EQ(plain.key, image::kKeyNone);
    Load own = LoadFile(path, 2);
    ASSERT_EQ(own.result, 0u);
    EXPECT_EQ(own.key, image::kKeyTransparent);
    for (size_t i = 0; i < src.pixels.size(); i++)
        EXPECT_EQ(own.pixels[i] >> 24, src.pixels[i] == clear ? 0u : 0xFFu) << i;

    // Two colours: a local table of two entries.
    Picture two = RandomPicture(12, 8, 4, 2);
    ASSERT_EQ(image::SaveImageFile(image::IMGFMT_GIF, two.pixels.data(), 12, 8, path.c_str(), -1, 0, 90, 2, 0), 0u);
    std::string f = ReadFile(path);
    // The sum is 808. The assertion on the image separator 0x2C confirms this offset before the
    // flags are read from it.
    size_t descriptor = 13 + 768 + 8 + 19;  // header, global table, control and loop extensions
    ASSERT_EQ(uint8_t(f[descriptor]), 0x2C);
    // The flags follow the separator and four 16-bit position and size fields. The top bit
    // announces a local table; the low three bits are 0, which means 2^(0+1) = 2 entries.
    EXPECT_EQ(uint8_t(f[descriptor + 9]), 0x80);
    Load l = LoadFile(path);
    ASSERT_EQ(l.result, 0u);
    EXPECT_EQ(Masked(l.pixels.data(), l.pixels.size()), two.pixels);
}

TEST_F(InbuiltFormatsTest, ILBMKeyColourAndPaletteThroughTheLoader) {
    // A 1-plane picture (colours 0x102030 and 0x405060) made by hand.
    Bytes bmhd;
    // The fields add up to the 20 bytes announced for BMHD below: 8 x 1 pixels, one plane, no
    // compression, transparent colour 0.
    bmhd.be16(8).be16(1).be32(0).u8(1).u8(0).u8(0).u8(0).be16(0).u8(1).u8(1).be16(8).be16(1);
    Bytes body;
    // The FORM length counts the type word and each chunk with its 8-byte header: 4 + 28 + 14 + 10
    // = 56.
    body.raw("FORM").be32(4 + 8 + 20 + 8 + 6 + 8 + 2).raw("ILBM");
    body.raw("BMHD").be32(20).raw(bmhd.str());
    body.raw("CMAP").be32(6).u8(0x10).u8(0x20).u8(0x30).u8(0x40).u8(0x50).u8(0x60);
    // The bits of 0xF0 are 11110000: four pixels of colour 1, then four of colour 0. The second
    // byte pads the row to 16 bits.
    body.raw("BODY").be32(2).u8(0xF0).u8(0);
    std::string path = dir.file("one.iff");
    WriteFile(path, body.str());

    // The colour passed in lands in palette entry 1, so the first four pixels come out as
    // 0x00FF00, while the reported key is the colour of entry 0.
    Load keyed = LoadFile(path, 0, 0x00FF00);
    ASSERT_EQ(keyed.result, 0u);
    EXPECT_EQ(keyed.key, 0x102030);
    EXPECT_EQ(keyed.pixels, (std::vector<uint32_t>{0xFF00, 0xFF00, 0xFF00, 0xFF00, 0x102030, 0x102030, 0x102030,
                                                   0x102030}));
    ASSERT_TRUE(keyed.palette);
    EXPECT_EQ(keyed.palette[1], 0x00FF00u);

    Load own = LoadFile(path, 2);
    ASSERT_EQ(own.result, 0u);
    EXPECT_EQ(own.key, 0xA8A8A8);
}

TEST_F(InbuiltFormatsTest, RefusedFilesAreReportedWithTheirName) {
    Picture src = RandomPicture(3, 2, 1);
    std::string path = dir.file("td.bmp");
    ASSERT_EQ(image::SaveImageFile(image::IMGFMT_BMP, src.pixels.data(), 3, 2, path.c_str(), -1, 0, 90, 256, 0), 0u);
    std::string f = ReadFile(path);
    // Bytes 22 to 25 hold the BMP height in little-endian order. FE FF FF FF is -2, so the row
    // count keeps its size and just the sign differs.
    f[22] = char(-2);
    f[23] = f[24] = f[25] = char(0xFF);
    WriteFile(path, f);
    Load l = LoadFile(path);
    EXPECT_EQ(l.result, ERR_LOADPICTURE2);
    EXPECT_EQ(std::string(kernel::GetErrorArg()), path);

    std::string gif = dir.file("cut.gif");
    ASSERT_EQ(image::SaveImageFile(image::IMGFMT_GIF, src.pixels.data(), 3, 2, gif.c_str(), -1, 0, 90, 256, 0), 0u);
    f = ReadFile(gif);
    // Without its last six bytes the GIF stops before its end. The error argument must now name
    // this file and no longer the BMP.
    WriteFile(gif, f.substr(0, f.size() - 6));
    EXPECT_EQ(LoadFile(gif).result, ERR_LOADPICTURE2);
    EXPECT_EQ(std::string(kernel::GetErrorArg()), gif);
}

}  // namespace
}  // namespace tb::test::codecs
