// Saving pictures: the format dispatch, saver plug-ins, bitmaps with an
// alpha channel, and write errors.
#include <sys/stat.h>

#include <cstring>

#include "gfx/blit.h"
#include "gfx/bitmap.h"
#include "image/codecs/codec_fixtures.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/loader_plugins.h"

namespace tb::test {
namespace {

using namespace tb::image;

// stat fails for a path that does not exist, so a true result here means that a save left a file
// behind, even an empty one.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A saver plug-in that records what it was handed.
struct RecordingSaver {
    // The saver entry is a plain function, so what it saw is kept in static members. They outlive
    // a test, and only answer is set back by SetUp. A test must therefore save before it reads
    // them.
    static inline SaveImageBlock block;
    static inline std::vector<uint8_t> data;
    static inline std::vector<uint32_t> palette;
    static inline int32_t hasTransparency = -1;
    static inline int32_t answer = 1;

    static int32_t Save(const char*, const SaveImageBlock* b, int32_t transparency) {
        // This copies the pointers in the block, not what they point to. Pixels and palette are
        // copied separately below, and the tests read those copies.
        block = *b;
        hasTransparency = transparency;
        // For the 6 x 5 picture this gives 24 * 5 = 120 bytes as ARGB and 6 * 5 = 30 bytes as
        // indices.
        const size_t bytes = size_t(b->bytesPerRow) * b->height;
        data.assign(static_cast<const uint8_t*>(b->pixels), static_cast<const uint8_t*>(b->pixels) + bytes);
        // Without a palette both ends of the range are null and the vector becomes empty. With
        // one, 256 entries are read however few colours are used.
        palette.assign(b->palette ? b->palette : nullptr, b->palette ? b->palette + 256 : nullptr);
        return answer;
    }
};

class SaveImage : public ::testing::Test {
protected:
    void SetUp() override {
        saver.moduleName = "rec";
        saver.SaveImage = RecordingSaver::Save;
        // The entry with id 0 ends the list, so 102 behind it must never be found.
        saver.formats = {{kSaverTakesARGB | kSaverStoresAlpha, 100, "ARGB"}, {0, 101, "INDEXED"}, {0, 0, nullptr},
                         {0, 102, "behind the end"}};
        RecordingSaver::answer = 1;
        // The list holds a pointer to a member of the fixture, so TearDown has to clear it before
        // the fixture is destroyed.
        ImageSaverPlugins().push_back(&saver);
    }
    void TearDown() override { ImageSaverPlugins().clear(); }

    TempDir dir;
    ImageSaverPlugin saver;
};

TEST_F(SaveImage, UnknownFormatsMakeNoFile) {
    const auto pic = TestPicture(4, 4, false);
    // 5 is in no list, 102 stands behind the end mark, and the last is the largest 32-bit value.
    for (uint32_t format : {5u, 102u, 0xFFFFFFFFu}) {
        const std::string file = dir.file("x" + std::to_string(format));
        EXPECT_EQ(SaveImageFile(format, pic.data(), 4, 4, file.c_str(), -1, 0, 90, 256, 0),
                  uint32_t(ERR_UNKNOWNIMGOUT));
        EXPECT_FALSE(Exists(file));
    }
    // Format 100 is in the list, so only the disabled flag can make it unknown.
    saver.disabled = 1;
    EXPECT_EQ(SaveImageFile(100, pic.data(), 4, 4, dir.file("d").c_str(), -1, 0, 90, 256, 0),
              uint32_t(ERR_UNKNOWNIMGOUT));
}

TEST_F(SaveImage, PluginsGetPixelsOrIndices) {
    const auto pic = TestPicture(6, 5, true);
    ASSERT_EQ(SaveImageFile(100, pic.data(), 6, 5, "argb", -1, 1, 77, 256, 0), 0u);
    // A reference to the static block, so each later save shows through it without being fetched
    // again.
    const SaveImageBlock& b = RecordingSaver::block;
    EXPECT_EQ(b.indexed, 0u);
    EXPECT_EQ(b.bytesPerRow, 24u);
    EXPECT_EQ(b.flags, uint32_t(kSaveStoreAlpha));
    EXPECT_EQ(b.quality, 77u);
    EXPECT_EQ(b.format, 100u);
    EXPECT_EQ(std::memcmp(RecordingSaver::data.data(), pic.data(), 120), 0);
    EXPECT_EQ(RecordingSaver::hasTransparency, 0);

    // Three colours, one of them transparent, reduced for an indexed saver.
    std::vector<uint32_t> three(30, 0x00FF0000u);
    // With six pixels to a row, 7 and 8 are the second and third pixel of the second row.
    three[7] = 0x0000FF00u;
    three[8] = 0x000000FFu;
    // Storing alpha is asked for here too, but format 101 lacks the alpha flags, so the saver is
    // told only of the transparent index.
    ASSERT_EQ(SaveImageFile(101, three.data(), 6, 5, "idx", 0x0000FF, 1, 90, 16, 0), 0u);
    EXPECT_EQ(b.indexed, 1u);
    EXPECT_EQ(b.bytesPerRow, 6u);
    EXPECT_EQ(b.colourCount, 3u);
    EXPECT_EQ(b.flags, uint32_t(kSaveHasTransparentIndex));
    ASSERT_EQ(RecordingSaver::palette.size(), 256u);
    EXPECT_EQ(RecordingSaver::palette[b.transparentIndex], 0x0000FFu);
    // Rows of indices are 6 bytes wide with no padding, so the byte offset equals the pixel
    // number.
    EXPECT_EQ(RecordingSaver::data[8], b.transparentIndex);
    EXPECT_EQ(RecordingSaver::palette[RecordingSaver::data[0]], 0xFF0000u);
    EXPECT_EQ(RecordingSaver::hasTransparency, 1);

    // Zero from the saver means failure and becomes ERR_SAVEIMAGE.
    RecordingSaver::answer = 0;
    EXPECT_EQ(SaveImageFile(101, three.data(), 6, 5, "idx", -1, 0, 90, 16, 0), ERR_SAVEIMAGE);
    RecordingSaver::answer = 1;
    // The saver would succeed again, so the error can come only from the interface kind.
    saver.interfaceKind = 2;
    EXPECT_EQ(SaveImageFile(100, three.data(), 6, 5, "idx", -1, 0, 90, 16, 0), ERR_SAVEIMAGE);
}

TEST_F(SaveImage, JPEGWriteErrors) {
    const auto pic = TestPicture(64, 64, false);
    // The directory "none" is never created, so the file cannot be opened, and the error argument
    // must name the whole path.
    const std::string noDir = dir.file("none/x.jpg");
    EXPECT_EQ(SaveImageFile(IMGFMT_JPEG, pic.data(), 64, 64, noDir.c_str(), -1, 0, 90, 256, 0),
              uint32_t(ERR_WRITEFILE));
    EXPECT_EQ(std::string(kernel::GetErrorArg()), noDir);
    // This device can be opened but refuses written data. Depending on buffering, the failure
    // shows at a write or only at the close, so either code will do.
    const uint32_t full = SaveImageFile(IMGFMT_JPEG, pic.data(), 64, 64, "/dev/full", -1, 0, 90, 256, 0);
    EXPECT_TRUE(full == ERR_WRITE || full == ERR_CLOSEFILE) << full;
}

TEST_F(SaveImage, BitmapsWithAlphaChannelAndMask) {
    const int32_t w = 9, h = 7;
    const auto pic = TestPicture(w, h, true);
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
    ASSERT_TRUE(bm);
    // The row length is in bytes here, 9 * 4 = 36. The bitmap takes the colours, and the alpha
    // channel is built separately from the same pixels.
    gfx::WriteARGBToBitmap(pic.data(), 0, 0, uint32_t(w) * 4, bm, 0, 0, w, h);
    gfx::BitmapHandle* alpha = gfx::AlphaChannelFromARGB(pic.data(), w, h, uint32_t(w));
    ASSERT_TRUE(alpha);

    const std::string withAlpha = dir.file("a.png"), without = dir.file("b.png");
    ASSERT_EQ(SaveBitmapImage({.format = IMGFMT_PNG, .bitmap = bm, .width = w, .height = h,
            .fileName = withAlpha.c_str(), .alpha = alpha, .quality = 90, .colours = 256}), 0u);
    ASSERT_EQ(SaveBitmapImage({.format = IMGFMT_PNG, .bitmap = bm, .width = w, .height = h, .fileName = without.c_str(),
            .quality = 90, .colours = 256}), 0u);
    Loaded a, b;
    LoadInbuilt(&a, withAlpha);
    LoadInbuilt(&b, without);
    ASSERT_EQ(a.error, 0u);
    ASSERT_EQ(b.error, 0u);
    EXPECT_EQ(a.alpha, 1);
    EXPECT_EQ(b.alpha, 0);
    for (size_t i = 0; i < pic.size(); ++i) {
        // PNG loses nothing, so the pixels must match exactly. Without the alpha channel the top
        // byte reads back as 0.
        ASSERT_EQ(a.pixels()[i], pic[i]) << i;
        ASSERT_EQ(b.pixels()[i], pic[i] & 0xFFFFFF) << i;
    }

    // A mask with the key colour: invisible pixels are saved in that colour.
    gfx::BitmapHandle* mask = gfx::AllocMask(bm, w, h, true, nullptr, 0);
    ASSERT_TRUE(mask);
    const std::string keyed = dir.file("k.png");
    // The new mask was never filled and hides all pixels, so even (3, 3) must come out in the key
    // colour instead of its own.
    ASSERT_EQ(SaveBitmapImage({.format = IMGFMT_PNG, .bitmap = bm, .width = w, .height = h, .fileName = keyed.c_str(),
            .mask = mask, .transparentColor = 0x123456, .quality = 90, .colours = 256}), 0u);
    Loaded k;
    LoadInbuilt(&k, keyed);
    ASSERT_EQ(k.error, 0u);
    EXPECT_EQ(k.at(3, 3), 0x123456u);

    // Read back of a bitmap software can lock.
    const std::string readBack = dir.file("r.png");
    ASSERT_EQ(SaveBitmapImage({.format = IMGFMT_PNG, .bitmap = bm, .width = w, .height = h,
            .fileName = readBack.c_str(), .quality = 90, .colours = 256, .readBack = 1}), 0u);
    Loaded r;
    LoadInbuilt(&r, readBack);
    ASSERT_EQ(r.error, 0u);
    // Row 2, column 4 is element 2 * 9 + 4 = 22 of the source.
    EXPECT_EQ(r.at(4, 2), pic[2 * w + 4] & 0xFFFFFF);

    // The saves only borrowed the bitmap, mask and alpha channel, so they are still the test's to
    // free.
    gfx::FreeMask(mask);
    gfx::FreeAlphaChannel(alpha);
    gfx::FreeColorBitmap(bm);
}

}  // namespace
}  // namespace tb::test
