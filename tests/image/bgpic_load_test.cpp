// LoadBGPic on files written by the player's own PNG writer: options that
// refuse each other, key colours, alpha channels, fills under transparent
// parts, scaling and the palette form.
#include "image/record_fixture.h"

#include <string>
#include <vector>

#include "scene/codecs/image_save.h"
#include "scene/layering/bgpic_free.h"
#include "scene/pictures/image_handle_services.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "support/test_support.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

// 20 x 10: left half red, right half blue; the first five columns are fully
// transparent, the rest opaque.
std::vector<uint32_t> FixturePixels() {
    // Row-major storage of 10 rows of 20 pixels, so the pixel at x, y sits at index y * 20 + x and
    // the size is 200.
    std::vector<uint32_t> px(200);
    // The colour is stored under the transparent pixels as well. Column 2 becomes 0x00FF0000,
    // column 7 0xFFFF0000 and column 12 0xFF0000FF, so a load that ignores the top byte sees red
    // in all of columns 0 to 9.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            px[size_t(y * 20 + x)] = (x < 5 ? 0u : 0xFF000000u) | (x < 10 ? 0xFF0000u : 0x0000FFu);
    return px;
}

// One entry of an options table. PushFields sends the text when it is set and the number
// otherwise, so a text entry still needs a placeholder number, as in {"scalewidth", 0, "50%"}.
struct Field {
    const char* key;
    double number;
    const char* text = nullptr;
};

// Each test starts with a fresh fixture picture and a text file that only has a picture's name.
// Load covers the options form of the command and LoadWithPalette the form with a palette as
// fourth argument.
class BGPicLoadTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // The default pixel format is global, so the old value is kept before it is changed and
        // TearDown can put it back for the tests that follow.
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
        image::InstallImageHandleServices();
        const std::vector<uint32_t> px = FixturePixels();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its picture.
        ASSERT_EQ(image::WritePNGImage(file.c_str(), px.data(), 20, 10, 1), 0u);
        WriteFile(dir.file("text.png"), "this is no picture at all");
    }
    // Both libraries are closed while the test's pixel format is still in force and before the
    // base class takes its own state down.
    void TearDown() override {
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    // Leaves exactly one new value, the table, on the stack. Each round pushes a key and a value,
    // and SetTable at -3 takes both off again, so the table is back on top for the next round.
    void PushFields(const std::vector<Field>& fields) {
        vm::NewTable(L);
        for (const Field& f : fields) {
            vm::PushString(L, f.key);
            if (f.text)
                vm::PushString(L, f.text);
            else
                vm::PushNumber(L, f.number);
            vm::SetTable(L, -3);
        }
    }
    // An id of 0 is sent as nil, which asks for an automatic handle. With no options the third
    // argument is left out altogether, so the command sees two arguments and not an empty table.
    uint32_t Load(int32_t id, const std::string& name, const std::vector<Field>& options = {}) {
        return Call(libs::CmdLoadBGPic, [&] {
            if (id)
                vm::PushNumber(L, id);
            else
                vm::PushNil(L);
            vm::PushString(L, name.c_str());
            if (!options.empty()) PushFields(options);
        });
    }
    // The nil holds the place of the third argument so that whatever the callback pushes arrives
    // as the fourth. The callback has to push exactly one value.
    uint32_t LoadWithPalette(int32_t id, const std::function<void()>& palette) {
        return Call(libs::CmdLoadBGPic, [&] {
            vm::PushNumber(L, id);
            vm::PushString(L, file.c_str());
            vm::PushNil(L);
            palette();
        });
    }
    // Reads one byte per pixel straight from the plane's memory. The row step comes from the
    // bitmap and not from its width, because rows may be padded.
    static uint8_t AlphaAt(gfx::BitmapHandle* alpha, int32_t x, int32_t y) {
        const auto* data = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(alpha, gfx::kAttrAlphaData));
        const auto bpr = size_t(gfx::QueryBitmapAttr(alpha, gfx::kAttrAlphaBytesPerRow));
        return data[size_t(y) * bpr + size_t(x)];
    }

    // Must stay declared before the file name below it: members are initialised in order of
    // declaration, and that name is built from this directory.
    TempDir dir;
    std::string file = dir.file("fixture.png");
    uint32_t savedFormat = 10;
};

TEST_F(BGPicLoadTest, PlainAndWithItsAlphaChannel) {
    ASSERT_EQ(Load(1, file), 0u);
    image::BGPicNode* pic = BGPic(Num(1));
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->ownWidth, 20);
    EXPECT_EQ(pic->ownHeight, 10);
    EXPECT_EQ(pic->kind, 0u);
    EXPECT_EQ(pic->image, nullptr) << "a raster picture keeps no image";
    // The file does carry an alpha channel, but it is only kept when loadalpha asks for it.
    // Without it the picture counts as opaque.
    EXPECT_EQ(pic->loaded.alpha, nullptr);
    EXPECT_EQ(pic->loaded.mask, nullptr);
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 7, 3), 0xFF0000u);
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 12, 3), 0x0000FFu);
    EXPECT_EQ(pic->loaderWord, 0u) << "the inbuilt decoders";

    ASSERT_EQ(Load(1, file, {{"loadalpha", 1}}), 0u) << "replaces picture 1";
    EXPECT_EQ(CountBGPics(), 1);
    // The record has to be looked up again, since the second load replaced the one the old pointer
    // named.
    pic = BGPic(Num(1));
    ASSERT_NE(pic->loaded.alpha, nullptr);
    // Column 2 lies in the transparent first five columns and column 12 in the opaque rest, so
    // both ends of the alpha range are read back.
    EXPECT_EQ(AlphaAt(pic->loaded.alpha, 2, 2), 0);
    EXPECT_EQ(AlphaAt(pic->loaded.alpha, 12, 2), 255);

    void* handle = nullptr;
    // With nil as the id the command returns one value, the new handle, so the expected result is
    // 1 where a numbered load gives 0.
    ASSERT_EQ(Call(libs::CmdLoadBGPic,
                   [&] {
                       vm::PushNil(L);
                       vm::PushString(L, file.c_str());
                   }),
              1u);
    // Picture 1 was made by number, so the walk looks for a record that has a handle. The count of
    // 2 below shows that the automatic picture was added beside it.
    for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next())
        if (b->header.handle) handle = b->header.handle;
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(CountBGPics(), 2);
}

// Each refused load must give its own error and register nothing.
TEST_F(BGPicLoadTest, RefusedOptionsAndFiles) {
    // The first case names a file that does not exist and still expects the error for the options,
    // which pins the order: options are checked first, then the file is read. The texture case
    // names brush 9, which no test step makes.
    struct Case {
        const char* what;
        std::string name;
        std::vector<Field> options;
        uint32_t expected;
    } cases[] = {
        {"alpha and a key colour, before the file is read", dir.file("missing.png"),
         {{"loadalpha", 1}, {"transparency", 0xFF0000}}, ERR_MASKNALPHA},
        {"alpha and the picture's transparency", file, {{"loadalpha", 1}, {"loadtransparency", 1}}, ERR_WRONGUSAGE},
        {"the picture's transparency and a key colour", file, {{"loadtransparency", 1}, {"transparency", 0xFF}},
         ERR_WRONGUSAGE},
        {"no such fill style", file, {{"fillstyle", 4}}, ERR_WRONGUSAGE},
        {"a gradient fill with a bad centre", file, {{"fillstyle", 2}, {"gradientstyle", 3}, {"gradientcenterx", 2}},
         ERR_WRONGUSAGE},
        {"a texture fill without the brush", file, {{"fillstyle", 3}, {"texturebrush", 9}, {"loadalpha", 1}},
         ERR_FINDBRUSH},
        {"a missing file", dir.file("missing.png"), {}, ERR_READFILE},
        {"no picture", dir.file("text.png"), {}, ERR_LOADPICTURE2},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(1, c.name, c.options), c.expected) << c.what;
    EXPECT_EQ(CountBGPics(), 0) << "nothing is left behind";
    // With only an id on the stack the command has no file name, and reports a missing parameter.
    EXPECT_EQ(Call(libs::CmdLoadBGPic, [&] { vm::PushNumber(L, 1); }), ERR_MISSINGPARAMTR);
}

// A key colour turns into a mask with 0 where the pixel has that colour and 1 elsewhere. The same
// key may come from the options table or as a plain number in third place.
TEST_F(BGPicLoadTest, KeyColourMakesAMask) {
    ASSERT_EQ(Load(1, file, {{"transparency", 0xFF0000}}), 0u);
    image::BGPicNode* pic = BGPic(Num(1));
    ASSERT_NE(pic->loaded.mask, nullptr);
    EXPECT_EQ(pic->transparentColor, 0xFF0000u);
    EXPECT_EQ(gfx::ReadBitmapPixel(pic->loaded.mask, 7, 0, true), 0u) << "red is the key";
    EXPECT_EQ(gfx::ReadBitmapPixel(pic->loaded.mask, 12, 0, true), 1u);

    // The transparent colour as the third argument.
    ASSERT_EQ(Call(libs::CmdLoadBGPic,
                   [&] {
                       vm::PushNumber(L, 2);
                       vm::PushString(L, file.c_str());
                       vm::PushNumber(L, 0x0000FF);
                   }),
              0u);
    pic = BGPic(Num(2));
    ASSERT_NE(pic->loaded.mask, nullptr);
    // Blue is the key this time, so column 12, which was 1 in the first mask, must now read 0.
    EXPECT_EQ(gfx::ReadBitmapPixel(pic->loaded.mask, 12, 0, true), 0u);
}

// When a picture has transparent parts and a fill style, loading merges both into one bitmap and
// drops alpha and mask. The fill settings stay in the record even so.
TEST_F(BGPicLoadTest, FillsUnderTransparentParts) {
    // Colour.
    ASSERT_EQ(Load(1, file, {{"loadalpha", 1}, {"fillstyle", 1}, {"fillcolor", 0x00FF00}}), 0u);
    image::BGPicNode* pic = BGPic(Num(1));
    EXPECT_EQ(pic->loaded.alpha, nullptr) << "flattened into one opaque picture";
    EXPECT_EQ(pic->loaded.mask, nullptr);
    // Column 2 has alpha 0 and shows the green fill, while column 7 is opaque and keeps its red.
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 2, 2), 0x00FF00u);
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 7, 2), 0xFF0000u);
    EXPECT_EQ(pic->fill.style, uint32_t(image::FILL_COLOR));

    // A key colour counts as transparency too.
    ASSERT_EQ(Load(1, file, {{"transparency", 0x0000FF}, {"fillstyle", 1}, {"fillcolor", 0xFFFFFF}}), 0u);
    // No alpha is loaded here. Column 15 is blue, which is the key, and so it takes the white
    // fill.
    EXPECT_EQ(Pixel(BGPic(Num(1))->loaded.bitmap, 15, 2), 0xFFFFFFu);

    // Gradient: a red to red gradient shows through.
    ASSERT_EQ(Load(2, file,
                   {{"loadalpha", 1},
                    {"fillstyle", 2},
                    {"gradientstartcolor", 0xFFFF00},
                    {"gradientendcolor", 0xFFFF00}}),
              0u);
    // Both end colours are 0xFFFF00, so the expected value does not depend on how the gradient is
    // interpolated or where the pixel lies.
    EXPECT_EQ(Pixel(BGPic(Num(2))->loaded.bitmap, 0, 9), 0xFFFF00u);

    // Texture from a brush, kept as a private copy.
    MakeBrush(Num(4), 0x123456, 2, 2);
    // The brush has a single colour, so the expected pixel holds wherever the tiles start.
    ASSERT_EQ(Load(3, file, {{"loadalpha", 1}, {"fillstyle", 3}, {"texturebrush", 4}}), 0u);
    pic = BGPic(Num(3));
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 3, 5), 0x123456u);
    ASSERT_NE(pic->fill.textureBitmap, nullptr);

    // An opaque picture stays as decoded.
    ASSERT_EQ(Load(5, file, {{"fillstyle", 1}, {"fillcolor", 0x00FF00}}), 0u);
    // Column 2 is transparent in the file, but without loadalpha or a key colour nothing counts as
    // transparent, so its red stays and the green fill does not show.
    EXPECT_EQ(Pixel(BGPic(Num(5))->loaded.bitmap, 2, 2), 0xFF0000u);
}

TEST_F(BGPicLoadTest, ScaledWhileLoading) {
    // A text value is a share of the picture's size and a number is a size in pixels: 50% of 20
    // gives a width of 10, and the height goes from 10 to 20.
    ASSERT_EQ(Load(1, file, {{"scalewidth", 0, "50%"}, {"scaleheight", 20}}), 0u);
    image::BGPicNode* pic = BGPic(Num(1));
    EXPECT_EQ(pic->ownWidth, 10);
    EXPECT_EQ(pic->ownHeight, 20);
    EXPECT_EQ(pic->loadedWidth, 10) << "loaded at that size";
    // At half width column 8 stands for source column 16, well inside the blue half, so blending
    // at the colour edge near column 5 cannot disturb the check.
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 8, 10), 0x0000FFu);
}

TEST_F(BGPicLoadTest, PaletteForm) {
    // Builds a callback that pushes a table with the values from index 0 upward and, if given, one
    // text entry right after them. The inner lambda copies the values, because the vector passed
    // in is a temporary that may be gone when the callback runs.
    auto list = [&](const std::vector<double>& values, const char* bad = nullptr) {
        return [this, values, bad] {
            vm::NewTable(L);
            int i = 0;
            for (double v : values) {
                vm::PushNumber(L, v);
                vm::RawSetIndex(L, -2, i++);
            }
            if (bad) {
                vm::PushString(L, bad);
                vm::RawSetIndex(L, -2, i);
            }
        };
    };
    EXPECT_EQ(LoadWithPalette(1, [&] { vm::PushNumber(L, 3); }), ERR_TABEXPECTED);
    EXPECT_EQ(LoadWithPalette(1, list({0xFF0000}, "green")), ERR_NUMTABLEARG);
    EXPECT_EQ(kernel::ErrorText(ERR_NUMTABLEARG), "Number expected in table argument \"palette\"!");
    // After the two colours index 2 holds nothing, which is not a number either, so a short list
    // without a closing -1 gives the same error as a text entry.
    EXPECT_EQ(LoadWithPalette(1, list({0xFF0000, 0x00FF00})), ERR_NUMTABLEARG) << "no end marker";
    EXPECT_EQ(LoadWithPalette(1, list({0xFF0000, -1})), 0u);
    // The 300 colours fill indices 0 to 299 and the text sits at 300. Reading ends after index
    // 255, so neither the text nor the absent end marker causes an error.
    std::vector<double> many(300, 0x808080);
    EXPECT_EQ(LoadWithPalette(2, list(many, "past the 256th entry")), 0u) << "only 256 entries are read";
    EXPECT_EQ(CountBGPics(), 2);
}

}  // namespace
}  // namespace tb::test
