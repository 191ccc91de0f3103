// LoadBrush on files written by the player's own PNG writer: options,
// source rectangles, key colours and alpha, the preload cache; and the
// image handle services the brush records use.
#include "image/record_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/gfx_cache.h"
#include "libs/graphics/graphics_bindings.h"
#include "scene/put/graphics_state.h"
#include "scene/pictures/brush_load.h"
#include "libs/brush/brush_bindings.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/jpeg.h"
#include "scene/pictures/image_handle_services.h"
#include "kernel/args.h"
#include "support/test_support.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using image::BrushNode;

// 20 x 10: left half red, right half blue; alpha = 10 * x.
std::vector<uint32_t> FixturePixels() {
    // The 200 words are 20 x 10 pixels stored row by row, so pixel (x, y) sits at y * 20 + x.
    // Alpha fills the top byte and runs from 0 at x = 0 to 190 at x = 19; column 15, for example,
    // holds 0x960000FF (alpha 150, blue). The alpha expectations in the tests below are worked out
    // from this ramp.
    std::vector<uint32_t> px(200);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) px[size_t(y * 20 + x)] = uint32_t(10 * x) << 24 | (x < 10 ? 0xFF0000u : 0x0000FFu);
    return px;
}

class BrushLoadTest : public RecordTest {
protected:
    // The default pixel format is shared state, so its old value is saved before it is overwritten
    // and TearDown puts it back. A failed write of the PNG is fatal here, which keeps the test
    // bodies from running without their file.
    void SetUp() override {
        RecordTest::SetUp();
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
        image::InstallImageHandleServices();
        const std::vector<uint32_t> px = FixturePixels();
        ASSERT_EQ(image::WritePNGImage(file.c_str(), px.data(), 20, 10, 1), 0u);
    }
    // The graphics cache is emptied here because the preload test stores an image in it under a
    // name. The base class goes last, after the brush library and the cache are closed.
    void TearDown() override {
        image::CloseBrushLibrary();
        gfx::FreeGfxCache();
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    using Option = std::pair<const char*, double>;
    // An id of 0 is passed as nil, which asks for an automatic handle. The options table is pushed
    // only if there is an option, so a plain load reaches the command with just two arguments.
    uint32_t Load(int32_t id, const std::string& name, const std::vector<Option>& options = {},
                  const std::vector<std::pair<const char*, const char*>>& strings = {}) {
        // The result is either an error code or the number of values the command returned: 0 for a
        // load under a number, 1 for an automatic handle.
        return Call(libs::CmdLoadBrush, [&] {
            if (id) vm::PushNumber(L, id);
            else vm::PushNil(L);
            vm::PushString(L, name.c_str());
            if (!options.empty() || !strings.empty()) {
                vm::NewTable(L);
                for (auto& [key, value] : options) {
                    vm::PushString(L, key);
                    vm::PushNumber(L, value);
                    // With the key and value on top, the table is at -3. SetTable takes both off
                    // again, so the same index holds for every option.
                    vm::SetTable(L, -3);
                }
                for (auto& [key, value] : strings) {
                    vm::PushString(L, key);
                    vm::PushString(L, value);
                    vm::SetTable(L, -3);
                }
            }
        });
    }
    // An alpha plane has one byte per pixel, so modulo is used here as a byte count without a
    // factor. The value is copied out before the unlock, after which li.pixels must not be read.
    static uint8_t AlphaAt(gfx::BitmapHandle* alpha, int32_t x, int32_t y) {
        gfx::LockInfo li;
        gfx::LockBitmapPixels(alpha, gfx::kLockRead, &li);
        const uint8_t v = li.pixels[size_t(y) * li.modulo + size_t(x)];
        gfx::UnlockBitmapPixels(&li);
        return v;
    }

    // Must stay declared before file, whose initializer calls dir.file(); members are initialized
    // in order of declaration.
    TempDir dir;
    std::string file = dir.file("fixture.png");
    uint32_t savedFormat = 10;
};

TEST_F(BrushLoadTest, WholeImagePartsAndAutomaticHandles) {
    ASSERT_EQ(Load(1, file), 0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 20);
    EXPECT_EQ(b->height, 10);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0xFF0000u);
    EXPECT_EQ(Pixel(b->bitmap, 19, 9), 0x0000FFu);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(b->image, nullptr);  // a raster brush keeps no image

    // x = 10 with a width past the edge keeps the right half.
    ASSERT_EQ(Load(1, file, {{"x", 10}, {"width", 1000}, {"y", 2}}), 0u);
    // Loading under an id in use replaces the brush, so the pointer is looked up again after each
    // load instead of being kept. The count below stays 1 for the same reason.
    b = Brush(Num(1));
    // The width is cut to 20 - 10 = 10. No height was given, so the part runs to the bottom edge:
    // 10 - 2 = 8.
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(b->height, 8);
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x0000FFu);
    EXPECT_EQ(CountBrushes(), 1);

    // Scaled while loading: a percentage, or a size.
    ASSERT_EQ(Load(1, file, {{"scaleheight", 20}}, {{"scalewidth", "50%"}}), 0u);
    b = Brush(Num(1));
    // 50% of 20 gives 10 columns, and the plain number 20 is taken as the new height. The two
    // pixels checked lie in opposite corners, away from the seam between red and blue.
    EXPECT_EQ(b->width, 10);
    EXPECT_EQ(b->height, 20);
    EXPECT_EQ(Pixel(b->bitmap, 0, 19), 0xFF0000u);
    EXPECT_EQ(Pixel(b->bitmap, 9, 0), 0x0000FFu);

    // The 1 is a count of results, not an error: the new handle is left on the stack, and the new
    // brush stands beside brush 1.
    ASSERT_EQ(Load(0, file), 1u);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_LIGHTUSERDATA);
    EXPECT_EQ(CountBrushes(), 2);
}

// A JPEG brush holds exactly the decoder's words, row for row (the top
// byte included), whether the bitmap takes the decoded picture over (a
// width of whole groups of four) or copies it (other widths, a key colour).
TEST_F(BrushLoadTest, JpegBrushesHoldTheDecodedWordsExactly) {
    struct Case {
        int32_t width, height;
        bool key;
    };
    // 64 and 1920 are whole groups of four, 63 leaves three columns over, and the third case has a
    // good width but a key colour that forces the copy.
    for (const Case c : {Case{64, 37, false}, Case{63, 37, false}, Case{64, 20, true}, Case{1920, 24, false}}) {
        std::vector<uint32_t> px(size_t(c.width) * c.height);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                px[size_t(y) * c.width + x] = uint32_t((x * 7 + y) & 255) << 16 | uint32_t((y * 5) & 255) << 8 |
                                              uint32_t((x ^ y) & 255);
        image::JPEGEncodeJob job;
        job.pixels = px.data();
        job.rowBytes = size_t(c.width) * 4;
        job.width = c.width;
        job.height = c.height;
        image::EncodeJPEG(&job);
        ASSERT_EQ(job.error, 0u);
        const std::string name = dir.file("pic.jpg");
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(job.data, 1, job.size, f), job.size);
        std::fclose(f);
        int32_t w = 0, h = 0;
        uint32_t* decoded = nullptr;
        // JPEG is lossy, so the loaded brush can't be compared with px. The reference is a second
        // decode of the same bytes.
        ASSERT_EQ(image::DecodeJPEG(job.data, job.size, 0, &w, &h, &decoded), 0u);
        image::FreeJPEGBuffer(job.buffer);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);

        const std::vector<Option> options = c.key ? std::vector<Option>{{"transparency", 0x123456}}
                                                  : std::vector<Option>{};
        ASSERT_EQ(Load(3, name, options), 0u) << c.width;
        BrushNode* b = Brush(Num(3));
        ASSERT_NE(b, nullptr);
        gfx::LockInfo li;
        ASSERT_TRUE(gfx::LockBitmapPixels(b->bitmap, gfx::kLockRead, &li));
        // Rows are compared one at a time because the bitmap's rows may be longer than the
        // picture, while decoded is packed with w words per row. Here modulo counts pixels, hence
        // the factor 4.
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(li.pixels + size_t(y) * li.modulo * 4, decoded + size_t(y) * w, size_t(w) * 4), 0)
                << c.width << " x " << c.height << " row " << y;
        // Unlocked before the next case, whose load replaces brush 3.
        gfx::UnlockBitmapPixels(&li);
        std::free(decoded);
    }
}

TEST_F(BrushLoadTest, RefusedOptionsAndFilesLeaveNoBrush) {
    // A key colour of 0 still counts as given, and y = 10 is the first row past the last valid
    // one, 9.
    struct Case {
        std::vector<Option> options;
        uint32_t expected;
    } cases[] = {
        {{{"loadalpha", 1}, {"transparency", 0}}, ERR_MASKNALPHA},
        {{{"globalalpha", 20}, {"transparency", 0xFF0000}}, ERR_MASKNALPHA},
        {{{"loadalpha", 1}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {{{"transparency", 0}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {{{"width", -5}}, ERR_WRONGUSAGE},
        {{{"x", -1}}, ERR_NEGCOORDS},
        {{{"y", 10}}, ERR_COORDSRANGE},
    };
    for (const Case& c : cases) {
        // An old brush 1 is put in place first, so a count of 0 shows that a refused load has
        // removed it as well as made no new one.
        MakeBrush(Num(1));
        EXPECT_EQ(Load(1, file, c.options), c.expected);
        EXPECT_EQ(CountBrushes(), 0);
    }
    EXPECT_NE(Load(1, dir.file("missing.png")), 0u);
    EXPECT_EQ(CountBrushes(), 0);
}

TEST_F(BrushLoadTest, KeyColourAndAlpha) {
    // Three arguments with a number: the key colour.
    ASSERT_EQ(Call(libs::CmdLoadBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushString(L, file.c_str());
                  vm::PushNumber(L, 0xFF0000);
              }),
              0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b->mask, nullptr);
    EXPECT_EQ(b->transparentColor, 0xFF0000u);
    // The mask is 0 where the pixel equals the key (red at x = 0) and 1 where it stays visible
    // (blue at x = 15).
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 0u);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 15, 0, true), 1u);

    ASSERT_EQ(Load(2, file, {{"loadalpha", 1}, {"x", 5}}), 0u);
    b = Brush(Num(2));
    ASSERT_NE(b->alpha, nullptr);
    // Brush column 0 is file column 5, alpha 50; column 14 is file column 19, alpha 190.
    EXPECT_EQ(AlphaAt(b->alpha, 0, 0), 50);
    EXPECT_EQ(AlphaAt(b->alpha, 14, 9), 190);

    // 300 is limited to 255. Without loadalpha the file's own alpha, 70 at x = 7, plays no part.
    ASSERT_EQ(Load(3, file, {{"globalalpha", 300}}), 0u);
    EXPECT_EQ(AlphaAt(Brush(Num(3))->alpha, 7, 3), 255);
    // Both alphas are multiplied, with 127.5 first cut to 127: 100 * 127 / 255 gives 49, while an
    // uncut 127.5 would give 50.
    ASSERT_EQ(Load(4, file, {{"loadalpha", 1}, {"globalalpha", 127.5}}), 0u);
    EXPECT_EQ(AlphaAt(Brush(Num(4))->alpha, 10, 0), 100 * 127 / 255);
}

TEST_F(BrushLoadTest, PreloadsKeepTheImageAndShareItThroughTheCache) {
    // While this attribute is set, loads keep only the image and make no bitmap. It is cleared
    // again before the bitmaps are built.
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, 1));
    ASSERT_EQ(Load(1, file, {{"x", 10}}, {{"cache", "Fixture"}}), 0u);
    // The file does not exist, so this succeeds only if the picture comes from the cache; the name
    // also matches in another letter case. The next load names an existing file but an unknown
    // cache entry, and fails instead of falling back to the file.
    ASSERT_EQ(Load(2, dir.file("not-read.png"), {}, {{"cachedload", "fixture"}}), 0u);
    EXPECT_EQ(Load(3, file, {}, {{"cachedload", "other"}}), ERR_CACHEERROR);
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_PRELOADPHASE, 0));
    BrushNode* part = Brush(Num(1));
    BrushNode* whole = Brush(Num(2));
    ASSERT_NE(part, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(part->bitmap, nullptr);
    EXPECT_NE(part->image, nullptr);
    // Turns the kept images into bitmaps. The cache shares the whole picture, while the source
    // rectangle belongs to each brush: brush 1 gets its 10 columns and brush 2 all 20.
    ASSERT_EQ(image::RebuildBrushBitmaps(0, 0), 0u);
    EXPECT_EQ(part->width, 10);
    EXPECT_EQ(Pixel(part->bitmap, 0, 0), 0x0000FFu);
    EXPECT_EQ(whole->width, 20);
    EXPECT_EQ(Pixel(whole->bitmap, 0, 0), 0xFF0000u);
}

TEST_F(BrushLoadTest, IsPictureAsksTheLoaders) {
    auto probe = [&](const std::string& name) {
        std::vector<double> fields;
        // Two results come back: the answer at -2 and the table of fields at -1. The vector built
        // from them holds the answer first, then the fields in the order of the key list.
        EXPECT_EQ(Call(libs::CmdIsPicture, [&] { vm::PushString(L, name.c_str()); }), 2u);
        fields.push_back(vm::GetNumberAt(L, -2));
        for (const char* key : {"width", "height", "alpha", "vector", "transparency"}) {
            vm::PushString(L, key);
            // The key lies above the table, so the table is at -2. GetTable puts the value in the
            // key's place, and cutting the stack to -2 drops it, leaving the table on top for the
            // next key.
            vm::GetTable(L, -2);
            fields.push_back(vm::GetNumberAt(L, -1));
            vm::SetStackTop(L, -2);
        }
        return fields;
    };
    const std::vector<double> png = probe(file);
    EXPECT_EQ(png[0], 1);
    EXPECT_EQ(png[1], 20);
    EXPECT_EQ(png[2], 10);
    EXPECT_EQ(png[3], 1);
    EXPECT_EQ(png[4], 0);
    WriteFile(dir.file("text.png"), "not a picture at all");
    // The contents decide, not the .png ending. An unreadable or missing file is no error: the
    // command still returns both results, with zeros.
    EXPECT_EQ(probe(dir.file("text.png")), (std::vector<double>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(probe(dir.file("missing.png")), (std::vector<double>{0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tb::test
