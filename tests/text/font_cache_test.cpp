/*
 * Tests which openings share a cached font, how the two font engines are chosen, and how text
 * styles, vector font links, fonts embedded in larger files and font objects behave. Fonts belong
 * to the cache, while font objects only refer to them: closing an object removes its node and the
 * script values attached to it, but the font can still be used. Several tests need the Bitstream
 * Vera fonts installed on the system.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "disk_font_writer.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "support/scoped_script_data.h"
#include "support/test_support.h"
#include "text/font_list.h"
#include "text/fonts.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class FontCacheTest : public TextLibraryTest {};

// Opens one font as a reference and compares pointers: the same pointer means that the cache was
// hit. Case does not matter in the name, but size, engine and cache setting do.
TEST_F(FontCacheTest, OneFontPerNameInAnyCaseSizeEngineAndCacheSetting) {
    PlatformFont* base = nullptr;
    ASSERT_EQ(Open("Bitstream Vera Sans", 12, &base, FONTENGINE_INBUILT), ERR_NONE);
    // One further opening; `shared` says whether it has to return the reference font itself.
    struct Case {
        const char* name;
        int size, engine, cache;
        bool shared;
    } cases[] = {
        {"BITSTREAM VERA SANS", 12, FONTENGINE_INBUILT, 1, true},
        {"bitstream vera sans", 12, FONTENGINE_INBUILT, 1, true},
        {":::default_sans", 12, FONTENGINE_NATIVE, 1, true},  // maps to engine 4
        {"Bitstream Vera Sans", 13, FONTENGINE_INBUILT, 1, false},
        {"Bitstream Vera Sans", 12, FONTENGINE_INBUILT, 0, false},
        {"Bitstream Vera Sans", 12, FONTENGINE_NATIVE, 1, false},
    };
    for (const Case& c : cases) {
        PlatformFont* f = nullptr;
        ASSERT_EQ(Open(c.name, c.size, &f, c.engine, c.cache), ERR_NONE) << c.name;
        EXPECT_EQ(f == base, c.shared) << c.name << " " << c.size << " " << c.engine << " " << c.cache;
    }
    // Size 13 was already opened in the loop, so another spelling of its name must not add an
    // entry.
    size_t cached = FontCacheSize();
    PlatformFont* again = nullptr;
    ASSERT_EQ(Open("bItStReAm VeRa SaNs", 13, &again, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(FontCacheSize(), cached);
    // The spelling of the first opening is kept, although later ones used other cases.
    EXPECT_EQ(base->requestedName, "Bitstream Vera Sans");
}

// The same path is refused with the default engine and accepted with the inbuilt one. The font's
// name is then the family name, not the path.
TEST_F(FontCacheTest, NamesWithADirectoryPartNeedTheInbuiltEngine) {
    PlatformFont* f = nullptr;
    const std::string path = "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraSe.ttf";
    EXPECT_EQ(Open(path, 12, &f), ERR_FONTPATH);
    EXPECT_EQ(Open("fonts/x.font", 12, &f), ERR_FONTPATH);
    ASSERT_EQ(Open(path, 12, &f, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(f->name, "Bitstream Vera Serif");
    EXPECT_EQ(f->kind, FONTKIND_TRUETYPE);
}

// A bitmap disk font asked for with the inbuilt engine still opens, through the native one. If
// both fail, the caller gets the usual open error.
TEST_F(FontCacheTest, AFailedInbuiltOpenIsRetriedWithTheNativeEngine) {
    tb::test::TempDir dir;
    ASSERT_EQ(AddFontPath(dir.path(), nullptr), ERR_NONE);
    tb::test::WriteFile(dir.file("only.font"), BuildContentsFile({{"only8", 8}}));
    tb::test::WriteFile(dir.file("only8"), BuildFontFile(SimpleFont(8)));
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open("only", 8, &f, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(f->kind, FONTKIND_BITMAP);
    PlatformFont* again = nullptr;
    // Asking for the native engine directly finds the same font, so the entry is not filed under
    // the engine first requested.
    ASSERT_EQ(Open("ONLY", 8, &again, FONTENGINE_NATIVE), ERR_NONE);
    EXPECT_EQ(again, f) << "cached under the engine that succeeded";
    EXPECT_EQ(Open("missing", 8, &f, FONTENGINE_INBUILT), ERR_OPENFONT);
    EXPECT_EQ(LastFontErrorArgument(), "Cannot open font missing with size 8!");
}

TEST_F(FontCacheTest, TextStyleDefaultsAndClamping) {
    TextStyle* s = GetTextStyle();
    EXPECT_EQ(s->flags, uint32_t(STYLE_NORMAL));
    EXPECT_EQ(s->colour, 0xFFFFFFu);
    EXPECT_EQ(s->edgeColour, 0x0093DDu);
    EXPECT_EQ(s->shadowSize, 4);
    EXPECT_EQ(s->shadowDirection, 3);
    EXPECT_EQ(s->edgeSize, 2);
    EXPECT_EQ(s->font, TopazFont());
    // Works on a copy, so that clamping does not touch the library's current style.
    TextStyle t = *s;
    t.shadowSize = 0;
    t.edgeSize = 100;
    t.shadowDirection = -1;
    ClampTextStyle(&t);
    // Sizes are pulled to the nearest limit, 0 to 1 and 100 to 64, whereas an invalid direction
    // becomes the default 3.
    EXPECT_EQ(t.shadowSize, 1);
    EXPECT_EQ(t.edgeSize, 64);
    EXPECT_EQ(t.shadowDirection, 3);
    t.shadowDirection = 7;
    ClampTextStyle(&t);
    EXPECT_EQ(t.shadowDirection, 7);
}

TEST_F(FontCacheTest, VectorFontLinksAreReleasedOnce) {
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open(":::default_serif", 10, &f), ERR_NONE);
    // Only the addresses of these variables matter: they stand for vector fonts and are compared,
    // not read.
    int token1 = 0, token2 = 0;
    f->vectorFonts.push_back({1, &token1});
    f->vectorFonts.push_back({2, &token2});
    EXPECT_EQ(FindFontByVectorFont(&token2), f);
    // Static, so that the lambdas can count without capturing anything; it is reset because it
    // would keep its value if the test ran again in the same process.
    static int released;
    released = 0;
    FreeAllVectorFonts([](int, void*) { ++released; });
    // The first call has to drop the links it releases, or this one would raise the count to 4.
    FreeAllVectorFonts([](int, void*) { ++released; });
    EXPECT_EQ(released, 2);
    EXPECT_EQ(FindFontByVectorFont(&token2), nullptr);
}

}  // namespace
}  // namespace tb::text::test

namespace tb::text::test {
namespace {

// A container file holding junk, then a linked font: flags, an optional
// skipped block, and the font data.
std::string LinkedFontName(const tb::test::TempDir& dir, uint32_t flags, const std::string& block,
                           const std::string& font) {
    std::string head(4, '\0');
    StoreBE32(reinterpret_cast<uint8_t*>(head.data()), flags);
    // Bit 4 announces a block to skip: a big-endian length, then that many bytes. With flags 6 and
    // "skip me" the header is 4 + 4 + 7 = 15 bytes; with flags 2 it is 4.
    if (flags & 4) {
        std::string len(4, '\0');
        StoreBE32(reinterpret_cast<uint8_t*>(len.data()), uint32_t(block.size()));
        head += len + block;
    }
    std::string junk(37, 'j');
    std::string all = junk + head + font + "trailing";
    tb::test::WriteFile(dir.file("applet"), all);
    // The chunk starts behind the 37 bytes of junk and ends before "trailing", so a reader that
    // ignores either bound takes in foreign bytes.
    return kernel::MakeFileChunkName("font.ttf", junk.size(), head.size() + font.size(), 0,
                                     dir.file("applet").c_str());
}

TEST_F(FontCacheTest, LinkedTrueTypeFontsOpenBehindTheirHeader) {
    tb::test::TempDir dir;
    std::string vera = tb::test::ReadFile("/usr/share/fonts/truetype/ttf-bitstream-vera/VeraMono.ttf");
    for (auto [flags, block] : {std::pair<uint32_t, std::string>{2, ""}, {6, "skip me"}}) {
        std::string name = LinkedFontName(dir, flags, block, vera);
        PlatformFont* f = nullptr;
        // The size depends on the flags, 16 for 2 and 20 for 6, so each pass asks for a different
        // font and checks its own height.
        ASSERT_EQ(LoadFontByName(name, 14 + int(flags), 0, 1, true, &f), ERR_NONE) << flags;
        EXPECT_EQ(f->kind, FONTKIND_TRUETYPE);
        EXPECT_EQ(f->name, "Bitstream Vera Sans Mono");
        EXPECT_EQ(f->lineHeight, 14 + int(flags));
    }
    // A block longer than the chunk.
    std::string bad = LinkedFontName(dir, 6, "", "");
    std::string tooLong = tb::test::ReadFile(dir.file("applet"));
    // The block length follows the junk and the 4 flag bytes, at offset 41. The chunk is only 8
    // bytes long, so 1000 leads far outside it.
    StoreBE32(reinterpret_cast<uint8_t*>(tooLong.data()) + 37 + 4, 1000);
    tb::test::WriteFile(dir.file("applet"), tooLong);
    PlatformFont* f = nullptr;
    EXPECT_EQ(LoadFontByName(bad, 12, 0, 1, true, &f), ERR_READ);
    // A container that cannot be opened gives a different error from one whose contents are wrong.
    EXPECT_EQ(LoadFontByName(":::chunk5:5*x?" + dir.file("missing"), 12, 0, 1, true, &f), ERR_READFILE);
}

}  // namespace
}  // namespace tb::text::test

namespace tb::text::test {
namespace {

TEST_F(FontCacheTest, FontObjectsBorrowCachedFonts) {
    ASSERT_EQ(RegisterFontObjects(), ERR_NONE);
    PlatformFont* sans = nullptr;
    ASSERT_EQ(Open(":::default_sans", 12, &sans), ERR_NONE);
    FontNode* one = nullptr;
    FontNode* automatic = nullptr;
    ASSERT_EQ(AddFontNode(1, TopazFont(), &one), ERR_NONE);
    ASSERT_EQ(AddFontNode(1, sans, &one), ERR_NONE) << "a second OpenFont 1 replaces the first";
    ASSERT_EQ(AddFontNode(0, sans, &automatic), ERR_NONE);
    // With number 0 the node's own address becomes its handle, and FindFont takes that address as
    // the key.
    EXPECT_EQ(automatic->header.handle, automatic);
    kernel::ObjectID oneId{1, nullptr};
    EXPECT_EQ(kernel::FindObject(kernel::OBJ_FONT, &oneId), &one->header) << "found through the registry";

    FontNode* found = nullptr;
    ASSERT_EQ(FindFont(kernel::ObjectID{1, nullptr}, &found), ERR_NONE);
    EXPECT_EQ(found->font, sans);
    ASSERT_EQ(FindFont(kernel::ObjectID{0, automatic}, &found), ERR_NONE);
    EXPECT_EQ(found, automatic);
    EXPECT_EQ(FindFont(kernel::ObjectID{2, nullptr}, &found), ERR_FINDFONT2);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDFONT2), "Could not find font 2!");
    // An address that belongs to no node serves as an unknown handle; it gives another error than
    // an unknown number does.
    int dummy;
    EXPECT_EQ(FindFont(kernel::ObjectID{0, &dummy}, &found), ERR_FINDARRAY);

    GetTextStyle()->font = sans;  // UseFont 1
    ASSERT_EQ(CloseFontNode(kernel::ObjectID{1, nullptr}), ERR_NONE);
    // A second closing fails, since the first removed the node.
    EXPECT_EQ(CloseFontNode(kernel::ObjectID{1, nullptr}), ERR_FINDFONT2);
    EXPECT_EQ(GetCurrentFont(), sans) << "the font stays cached and current";
    EXPECT_GT(Measure(GetCurrentFont(), "still here").width, 0);
}

// A font object's script values go with it, whether it is closed alone or
// with all the others; without a script-data table they are just dropped.
TEST_F(FontCacheTest, FontObjectDataIsReleasedWithItsNode) {
    ASSERT_EQ(RegisterFontObjects(), ERR_NONE);
    std::vector<kernel::ObjectDataItem*> released;
    // Held in an optional so that the table can be ended halfway through the test. `released` is
    // declared before it and so outlives it.
    std::optional<tb::test::ScopedScriptData> table(std::in_place, tb::test::RecordingRelease(&released));
    // Distinct addresses that stand for script values; they are recorded and compared, never read
    // as items.
    static int markers[3];
    auto marker = [](int i) { return reinterpret_cast<kernel::ObjectDataItem*>(&markers[i]); };
    FontNode* nodes[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(AddFontNode(i + 1, TopazFont(), &nodes[i]), ERR_NONE);
        nodes[i]->header.data = marker(i);
    }
    // Closing an unknown number fails and must not release another node's data.
    EXPECT_EQ(CloseFontNode(kernel::ObjectID{9, nullptr}), ERR_FINDFONT2);
    EXPECT_TRUE(released.empty());
    ASSERT_EQ(CloseFontNode(kernel::ObjectID{2, nullptr}), ERR_NONE);
    EXPECT_EQ(released, (std::vector<kernel::ObjectDataItem*>{marker(1)}));
    FreeFontNodes();
    // One value came from the single closing and two from FreeFontNodes. Their order is left open,
    // so each is counted instead.
    ASSERT_EQ(released.size(), 3u);
    EXPECT_EQ(std::count(released.begin(), released.end(), marker(0)), 1);
    EXPECT_EQ(std::count(released.begin(), released.end(), marker(2)), 1);
    EXPECT_EQ(FindFont(kernel::ObjectID{1, nullptr}, &nodes[0]), ERR_FINDFONT2);

    // From here on there is no table: closing still succeeds, and the record stays at three.
    table.reset();
    ASSERT_EQ(AddFontNode(4, TopazFont(), &nodes[0]), ERR_NONE);
    nodes[0]->header.data = marker(0);
    ASSERT_EQ(CloseFontNode(kernel::ObjectID{4, nullptr}), ERR_NONE);
    EXPECT_EQ(released.size(), 3u);
}

}  // namespace
}  // namespace tb::text::test
