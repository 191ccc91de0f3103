// The load engine's walk over LoadBrush's and LoadBGPic's keys, without a
// script library: the named object is freed first, the keys count in their
// table order (a key's read error where it is reached, a check where its
// keys were taken), the file is read last.
#include "image/record_fixture.h"

#include <optional>
#include <string>
#include <vector>

#include "scene/codecs/image_save.h"
#include "scene/pictures/image_handle_services.h"
#include "scene/present/picture_load_keys.h"
#include "support/test_support.h"

namespace tb::test {
namespace {

using display::LoadBGPicKeys;
using display::LoadBrushKeys;

// Fills a key as if the script had given it. It does not clear an error set earlier on the same
// key.
template <class T>
void Give(display::LoadKey<T>* key, T value) {
    key->present = true;
    key->value = value;
}
// Fills a key as if reading its value had failed. The error waits in the key and takes effect only
// if the walk reaches it.
template <class T>
void Break(display::LoadKey<T>* key, ErrorCode code, const char* arg) {
    key->error = {.code = code, .arg = arg, .numArg = 0, .raised = true};
}

// Each test gets a real 8 x 4 PNG file, so a load whose keys are all accepted runs through to a
// finished brush or picture.
class PictureLoadKeys : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // The default pixel format is global, so it is saved here and put back in TearDown.
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
        image::InstallImageHandleServices();
        const std::vector<uint32_t> px(8 * 4, 0xFFFF0000u);
        ASSERT_EQ(image::WritePNGImage(file.c_str(), px.data(), 8, 4, 1), 0u);
    }
    void TearDown() override {
        // The objects a test loaded are dropped here, so the next test does not find them under
        // the same numbers.
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    // The id is a local copy that ends with the call, so the tests look the result up again by its
    // number.
    ErrorCode LoadBrush(int32_t number, const std::string& name, const LoadBrushKeys& keys,
                        layers::TagReadError* readError) {
        ObjectID id = Num(number);
        return display::LoadBrushFromKeys({name.c_str(), &id, false, &keys}, readError);
    }
    ErrorCode LoadBGPic(int32_t number, const std::string& name, const LoadBGPicKeys& keys,
                        layers::TagReadError* readError) {
        ObjectID id = Num(number);
        return display::LoadBGPicFromKeys({name.c_str(), &id, false, &keys}, readError);
    }

    TempDir dir;
    // Members are initialised in the order they are declared, so dir has to stay above file.
    std::string file = dir.file("red.png");
    uint32_t savedFormat = 10;
};

TEST_F(PictureLoadKeys, BrushKeysFailInTableOrderAfterTheOldBrushIsFreed) {
    struct Case {
        const char* what;
        // The rows hold plain function pointers, which only lambdas without captures convert to;
        // they cannot use the fixture's members.
        void (*keys)(LoadBrushKeys*);
        ErrorCode err;
        bool raised;
    } cases[] = {
        {"a check of keys read before a later bad key",
         [](LoadBrushKeys* k) {
             // The cache error wins although both load flags are set. LoadBGPic answers the same
             // pair with ERR_WRONGUSAGE before it reaches a later bad key.
             Give(&k->loadAlpha, 1);
             Give(&k->loadTransparency, 1);
             Break(&k->cache, ERR_STRTABLEARG, "cache");
         },
         ERR_STRTABLEARG, true},
        {"a bad key before the key colour check",
         [](LoadBrushKeys* k) {
             // The key colour was already taken, but the check that uses it comes after
             // globalAlpha, so the read error is the one that counts.
             Give(&k->transparency, 0xFF0000u);
             Break(&k->globalAlpha, ERR_NUMTABLEARG, "globalalpha");
         },
         ERR_NUMTABLEARG, true},
        {"alpha with a key colour",
         [](LoadBrushKeys* k) {
             // Both keys read well and only their combination is refused. Such an error is
             // returned with raised left false.
             Give(&k->transparency, 0xFF0000u);
             Give(&k->loadAlpha, 1);
         },
         ERR_MASKNALPHA, false},
        {"-1 asks for no key colour",
         [](LoadBrushKeys* k) {
             // As an unsigned number -1 is 0xFFFFFFFF. The pair refused in the row above therefore
             // loads here.
             Give(&k->transparency, 0xFFFFFFFFu);
             Give(&k->loadAlpha, 1);
         },
         ERR_NONE, false},
        {"a negative part", [](LoadBrushKeys* k) { Give(&k->height, -2); }, ERR_WRONGUSAGE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old brush is 2 wide and the file 8, so the width checked below tells a new brush
        // from a leftover one.
        MakeBrush(Num(1), 0x00FF00, 2, 2);
        LoadBrushKeys keys;
        keys.form = LoadBrushKeys::kTable;
        c.keys(&keys);
        layers::TagReadError readError;
        EXPECT_EQ(LoadBrush(1, file, keys, &readError), c.err);
        EXPECT_EQ(readError.raised, c.raised);
        if (c.raised) {
            EXPECT_EQ(std::string(GetErrorArg()), readError.arg) << "the key's error argument is set again";
        }
        image::BrushNode* b = Brush(Num(1));
        // Even an error found before the file is read leaves no brush, because the number is freed
        // first.
        if (c.err) {
            EXPECT_EQ(b, nullptr) << "the old brush is gone";
        } else {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->width, 8);
        }
        image::CloseBrushLibrary();
    }
}

TEST_F(PictureLoadKeys, BrushNumberFormsAndMissingFiles) {
    LoadBrushKeys keys;
    keys.form = LoadBrushKeys::kKeyPenMode;
    Give(&keys.keyColour, 0xFF0000u);
    // The file is missing as well, so two errors compete and the order of the steps decides which
    // is returned.
    Break(&keys.pen, ERR_NUMEXPECTED, "");
    layers::TagReadError readError;
    EXPECT_EQ(LoadBrush(1, dir.file("missing.png"), keys, &readError), ERR_NUMEXPECTED)
        << "the pen's error comes before the file is read";
    // Give sets only the presence and the value, so the earlier error has to be wiped first or it
    // would be reported again.
    keys.pen = {};
    Give(&keys.pen, 1);
    EXPECT_EQ(LoadBrush(1, dir.file("missing.png"), keys, &readError), ERR_READFILE);
}

// LoadBGPic checks some keys between the reads, so an early check can win over a bad key further
// on.
TEST_F(PictureLoadKeys, BGPicChecksComeBetweenTheKeys) {
    struct Case {
        const char* what;
        void (*keys)(LoadBGPicKeys*);
        ErrorCode err;
    } cases[] = {
        {"alpha and transparency before a bad fill style",
         [](LoadBGPicKeys* k) {
             Give(&k->loadAlpha, 1);
             Give(&k->loadTransparency, 1);
             Break(&k->fillStyle, ERR_NUMTABLEARG, "fillstyle");
         },
         ERR_WRONGUSAGE},
        {"a fill style out of range before a bad smoothscale",
         [](LoadBGPicKeys* k) {
             // The range of the fill style is checked as soon as it is read: 9 fails before the
             // broken smoothscale key is reached.
             Give(&k->fillStyle, 9);
             Break(&k->smooth, ERR_NUMTABLEARG, "smoothscale");
         },
         ERR_WRONGUSAGE},
        {"a colour fill takes no texture keys",
         [](LoadBGPicKeys* k) {
             Give(&k->fillStyle, 1);
             Give(&k->fillColor, 0x00FF00u);
             // A colour fill skips the texture keys, so this error is never seen and the picture
             // loads.
             Break(&k->textureX, ERR_NUMTABLEARG, "texturex");
         },
         ERR_NONE},
        {"a texture fill reads its keys",
         [](LoadBGPicKeys* k) {
             // Style 3 does read the texture keys, so here a broken one stops the load.
             Give(&k->fillStyle, 3);
             Break(&k->textureBrush, ERR_NUMTABLEARG, "texturebrush");
         },
         ERR_NUMTABLEARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadBGPicKeys keys;
        keys.form = LoadBGPicKeys::kTable;
        c.keys(&keys);
        layers::TagReadError readError;
        EXPECT_EQ(LoadBGPic(1, file, keys, &readError), c.err);
        // A picture exists exactly when the row succeeded. The third row leaves one under number
        // 1, and the fourth, which fails, must find it freed.
        EXPECT_EQ(BGPic(Num(1)) != nullptr, c.err == ERR_NONE);
    }
}

// The palette is checked by the engine: a bad one is reported (not raised)
// with the error arguments of the moment it was read, and no picture is
// made.
TEST_F(PictureLoadKeys, BGPicPaletteErrorIsReported) {
    const struct {
        const char* what;
        bool isTable;
        // An entry without a value stands for a table entry that is not a number.
        std::vector<std::optional<double>> entries;
        ErrorCode err;
        const char* arg;
        int32_t numArg;
    } cases[] = {
        {"no table", false, {}, ERR_TABEXPECTED, "at read", 4},
        {"an entry that is no number", true, {255.0, std::nullopt}, ERR_NUMTABLEARG, "palette", 7},
        {"no -1 at the end", true, {255.0, 0.0}, ERR_NUMTABLEARG, "palette", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadBGPicKeys keys;
        keys.form = LoadBGPicKeys::kPalette;
        keys.palette.isTable = c.isTable;
        keys.palette.entries = c.entries;
        // These are the error arguments kept from the moment of reading. A missing table keeps the
        // text and changes the number to 4; a bad entry changes the text to "palette" and keeps
        // the 7.
        keys.palette.args = {.arg = "at read", .numArg = 7};
        layers::TagReadError readError;
        EXPECT_EQ(LoadBGPic(1, file, keys, &readError), c.err);
        EXPECT_FALSE(readError.raised);
        EXPECT_STREQ(GetErrorArg(), c.arg);
        EXPECT_EQ(GetErrorNumArg(), c.numArg);
        EXPECT_EQ(BGPic(Num(1)), nullptr);
    }
}

}  // namespace
}  // namespace tb::test
