/*
 * Checks how font files on disk turn into entries of the font list and how names from that list
 * open as fonts. The tests write renamed, assembled or damaged font files into a temporary folder
 * that the fixture adds as a font path, then inspect the entries from that folder or open a font
 * by name or path. The list is shared state that is kept once built, so the fixture frees it after
 * each write, and the next build or lookup scans the folder again. The folder for temporary files
 * is redirected too, which lets tests count the faces extracted there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <variant>
#include <vector>

#include "disk_font_writer.h"
#include "sfnt_writer.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "text/font_file.h"
#include "text/font_list.h"
#include "text/fonts.h"
#include "text/truetype.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

// The slash at the end is needed because file names are appended directly.
const char* kVeraDir = "/usr/share/fonts/truetype/ttf-bitstream-vera/";

class FontListTest : public TextLibraryTest {
protected:
    void SetUp() override {
        TextLibraryTest::SetUp();
        setenv("HOME", home_.path().c_str(), 1);
        platform::SetTempDir(temp_.path().c_str());
        ASSERT_EQ(AddFontPath(fonts_.path(), nullptr), ERR_NONE);
    }
    // Freeing the list makes the next lookup scan again and find the new file. It also ends the
    // life of entries obtained from Ours().
    void Write(const std::string& name, const std::string& bytes) {
        tb::test::WriteFile(fonts_.file(name), bytes);
        FreeFontList();
    }
    // Entries whose path lies in our font folder, by name.
    std::vector<const FontListEntry*> Ours() {
        std::vector<const FontListEntry*> out;
        for (const FontListEntry& e : FontList())
            if (e.path.find(fonts_.path()) != std::string::npos) out.push_back(&e);
        // These pointers lead into the shared list, so they must not be used after FreeFontList or
        // Write. The list is not built here; a caller has to do that first.
        return out;
    }
    // Rebuilds the list from the folder's present content and copies the names before freeing it,
    // so the result stays valid. With noAliases false a plain style also appears under its name
    // without the style word.
    std::vector<std::string> OurNames(bool noAliases) {
        FreeFontList();
        (void)BuildFontList(noAliases);  // the test folder is found; missing standard ones are normal
        std::vector<std::string> names;
        for (const FontListEntry* e : Ours()) names.push_back(e->name);
        FreeFontList();  // as GetAvailableFonts does
        return names;
    }
    // Names starting with a dot are not counted, which leaves out the "." and ".." entries of each
    // folder.
    int TempFiles() {
        int n = 0;
        DIR* d = opendir(temp_.path().c_str());
        while (struct dirent* de = readdir(d)) n += de->d_name[0] != '.';
        closedir(d);
        return n;
    }
    tb::test::TempDir home_, temp_, fonts_;
};

TEST_F(FontListTest, APlainStyleIsListedOnceButOpensByBothNames) {
    // The new word needs nine letters like the "Bitstream" it replaces, since the lengths and
    // offsets in the file are not adjusted.
    Write("tamsans.ttf", RenamedFace(tb::test::ReadFile(std::string(kVeraDir) + "Vera.ttf"), "Tamtester"));
    EXPECT_EQ(OurNames(true), std::vector<std::string>{"Tamtester Vera Sans Roman"});
    EXPECT_EQ(OurNames(false),
              (std::vector<std::string>{"Tamtester Vera Sans Roman", "Tamtester Vera Sans"}));
    for (const char* name : {"Tamtester Vera Sans", "tamtester vera sans roman"}) {
        PlatformFont* f = nullptr;
        ASSERT_EQ(Open(name, 20, &f, FONTENGINE_INBUILT), ERR_NONE) << name;
        EXPECT_EQ(f->name, "Tamtester Vera Sans");
        EXPECT_EQ(f->lineHeight, 20);
        EXPECT_EQ(f->tt->pixelSize, 17) << "same outlines as the built-in Vera Sans";
    }
}

TEST_F(FontListTest, NameRecordsAreChosenByPlatformAndLanguage) {
    struct Case {
        const char* what;
        // Name id 1 is the family and 2 the style. The listed name joins them with a blank, or is
        // the family alone if there is no style.
        std::vector<NameRecord> records;
        const char* listed;  // nullptr: not listed
    } cases[] = {
        {"french microsoft family ignored",
         {{3, 1, 0x040C, 1, Utf16("Francais")}, {0, 3, 0x1234, 1, Utf16("Unicodefam")},
          {3, 1, 0x0409, 2, Utf16("Bold")}},
         "Unicodefam Bold"},
        {"mac needs language 0",
         {{1, 0, 0, 1, "Macfam"}, {1, 0, 5, 1, "Wrong"}, {1, 0, 0, 2, "Italic"}},
         "Macfam Italic"},
        {"uk english accepted", {{3, 1, 0x0809, 1, Utf16("Ukfam")}}, "Ukfam"},
        {"names longer than 511 bytes end the reading",
         {{1, 0, 0, 1, "Longfam"}, {1, 0, 0, 2, std::string(512, 'x')}}, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        Write("case" + std::to_string(n++) + ".ttf", NameOnlySfnt(c.records));
    }
    std::vector<std::string> names = OurNames(true);
    for (const Case& c : cases) {
        if (!c.listed) continue;
        EXPECT_NE(std::find(names.begin(), names.end(), c.listed), names.end()) << c.what;
    }
    // Four files but three names: the loop skips the case with the 512-byte style, and this count
    // is what shows that it was left out.
    EXPECT_EQ(names.size(), 3u);
}

TEST_F(FontListTest, OnlyLongEnoughFontFileNamesOneLevelDeepAreScanned) {
    // "a.ttf" has five characters and is too short; "ab.ttf" with six is the shortest name
    // accepted here.
    Write("a.ttf", NameOnlySfnt(MacNames("Short", "")));
    Write("ab.ttf", NameOnlySfnt(MacNames("Long", "")));
    Write("ab.otf", NameOnlySfnt(MacNames("Open", ""), 0x4F54544F));
    Write("ab.txt", NameOnlySfnt(MacNames("Text", "")));
    Write("bad.ttf", NameOnlySfnt(MacNames("Badversion", ""), 0x00020000));
    mkdir(fonts_.file("sub").c_str(), 0755);
    Write("sub/deep.ttf", NameOnlySfnt(MacNames("Deep", "")));
    // A folder whose name looks like a font file must not become an entry.
    mkdir(fonts_.file("dir.ttf").c_str(), 0755);
    std::vector<std::string> names = OurNames(true);
    // Folder entries come in no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Long", "Open"}));
}

TEST_F(FontListTest, ContentsFilesListTheirDistinctSizes) {
    Write("bitty.font", BuildContentsFile({{"bitty/8", 8}, {"bitty/11", 11}, {"bitty/8b", 8}}));
    Write("outline.font", BuildContentsFile({}, 0x0F03));
    // 0x1234 is not an accepted file id, so this file is left out and two entries remain from
    // three files. The id 0x0F03 above gives an entry without sizes that is not a bitmap font.
    Write("other.font", BuildContentsFile({{"x", 8}}, 0x1234));
    FreeFontList();
    (void)BuildFontList(true);  // the test folder is found; missing standard ones are normal
    std::vector<const FontListEntry*> ours = Ours();
    ASSERT_EQ(ours.size(), 2u);
    for (const FontListEntry* e : ours) {
        if (e->name == "bitty") {
            EXPECT_TRUE(e->isBitmap);
            EXPECT_EQ(e->sizes, (std::vector<uint8_t>{8, 11}));
        } else {
            EXPECT_EQ(e->name, "outline");
            EXPECT_FALSE(e->isBitmap);
            EXPECT_TRUE(e->sizes.empty());
        }
    }
    FoundFont found;
    EXPECT_FALSE(FindTrueTypeFont("bitty", -1, -1, false, &found)) << "bitmap entries never match";
}

// The table GetAvailableFonts answers: one record per font, in list order,
// with the bitmap sizes as a list; the list is freed again afterwards.
TEST_F(FontListTest, AvailableFontsTableDescribesEachFontAndFreesTheList) {
    Write("bitty.font", BuildContentsFile({{"bitty/8", 8}, {"bitty/11", 11}}));
    const kernel::ValueTable table = AvailableFontsTable();
    // The list is already empty while the table is read below, so the table has to hold its own
    // copies of names and sizes.
    EXPECT_TRUE(FontList().empty());
    const kernel::ValueTable* bitty = nullptr;
    int32_t expectedIndex = 0;
    for (const kernel::ValueTable::Entry& e : table.Entries()) {
        EXPECT_EQ(e.index, expectedIndex++);
        const auto& font = std::get<kernel::ValueTable>(e.value);
        ASSERT_FALSE(font.Entries().empty());
        EXPECT_EQ(font.Entries()[0].key, "name");
        if (std::get<std::string>(font.Entries()[0].value) == "bitty") bitty = &font;
    }
    EXPECT_EQ(table.ItemCount(), expectedIndex);
    ASSERT_NE(bitty, nullptr);
    std::vector<std::string> keys;
    for (const kernel::ValueTable::Entry& e : bitty->Entries()) keys.push_back(e.key);
    // The order of the keys matters as well: the checks below take "bitmap" at position 2 and
    // "sizes" at position 5.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "family", "bitmap", "weight", "slant", "sizes"}));
    EXPECT_EQ(std::get<double>(bitty->Entries()[2].value), 1.0);
    const auto& sizes = std::get<kernel::ValueTable>(bitty->Entries()[5].value);
    ASSERT_EQ(sizes.ItemCount(), 2);
    EXPECT_EQ(sizes.Entries()[0].index, 0);
    EXPECT_EQ(std::get<double>(sizes.Entries()[0].value), 8.0);
    EXPECT_EQ(std::get<double>(sizes.Entries()[1].value), 11.0);
}

TEST_F(FontListTest, CollectionFacesAreExtractedToTemporaryFilesDeletedOnClose) {
    std::string vera = tb::test::ReadFile(std::string(kVeraDir) + "Vera.ttf");
    std::string serif = tb::test::ReadFile(std::string(kVeraDir) + "VeraSe.ttf");
    std::string mono = tb::test::ReadFile(std::string(kVeraDir) + "VeraMono.ttf");
    Write("three.ttc", Collection({RenamedFace(vera, "Collected"), RenamedFace(serif, "Collected"),
                                   RenamedFace(mono, "Collected")}));
    EXPECT_EQ(OurNames(true).size(), 3u);
    FoundFont whole;
    // With this flag set, a face inside a collection is not reported, and the lookup extracts
    // nothing.
    EXPECT_FALSE(FindTrueTypeFont("Collected Vera Serif", -1, -1, true, &whole));
    EXPECT_EQ(TempFiles(), 0);

    PlatformFont* f = nullptr;
    ASSERT_EQ(Open("Collected Vera Serif", 16, &f, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(f->name, "Collected Vera Serif");
    EXPECT_TRUE(f->tt->isTemp);
    EXPECT_EQ(TempFiles(), 1);
    EXPECT_GT(Measure(f, "Serif", STYLE_ANTIALIAS).width, 0);
    // Closing the library closes the font, which deletes its extracted file. The library is then
    // started again, so the test ends with it initialised as SetUp left it.
    CloseTextLibrary();
    EXPECT_EQ(TempFiles(), 0);
    ASSERT_EQ(InitTextLibrary(), ERR_NONE);
}

TEST_F(FontListTest, ResourceFileFontsOpenAtTheirOffset) {
    std::string mono = tb::test::ReadFile(std::string(kVeraDir) + "VeraMono.ttf");
    Write("pair.dfont", ResourceFont({NameOnlySfnt(MacNames("Nameonly", "Bold")),
                                      RenamedFace(mono, "Resources")}));
    FreeFontList();
    (void)BuildFontList(true);  // the test folder is found; missing standard ones are normal
    std::vector<const FontListEntry*> ours = Ours();
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(ours[0]->name, "Nameonly Bold");
    // 0x100 header bytes plus the 4-byte length in front of the first face.
    EXPECT_EQ(ours[0]->offset, 0x104u);
    EXPECT_EQ(ours[0]->weight, 200);
    FreeFontList();
    PlatformFont* f = nullptr;
    ASSERT_EQ(Open("Resources Vera Sans Mono", 12, &f, FONTENGINE_INBUILT), ERR_NONE);
    EXPECT_EQ(f->name, "Resources Vera Sans Mono");
    // Unlike a collection face, this one is read in place at its offset, so no temporary file
    // appears.
    EXPECT_EQ(TempFiles(), 0);
}

TEST_F(FontListTest, WeightAndSlantWordsAndLookupByFamily) {
    struct Case {
        const char* style;
        int weight, slant;
    } cases[] = {
        {"", 80, 0},           {"Bold Italic", 200, 100}, {"extra-bold oblique", 205, 110},
        {"Light Bold", 200, 0}, {"Semi", 180, 0},          {"Thin Roman", 0, 0},
        {"Black", 210, 0},     {"Ultra-black", 215, 0},   {"Wide", 80, 0},
    };
    // Bold wins over Light in "Light Bold", while an unknown word such as "Wide" gives the same 80
    // and 0 as an empty style.
    for (const Case& c : cases) {
        int32_t w, s;
        StyleWeightSlant(c.style, &w, &s);
        EXPECT_EQ(w, c.weight) << c.style;
        EXPECT_EQ(s, c.slant) << c.style;
    }
    Write("fam1.ttf", NameOnlySfnt(MacNames("Weighty", "Bold Italic")));
    Write("fam2.ttf", NameOnlySfnt(MacNames("Weighty", "Regular")));
    FoundFont found;
    ASSERT_TRUE(FindTrueTypeFont("weighty", 200, 100, true, &found));
    EXPECT_NE(found.path.find("fam1.ttf"), std::string::npos);
    ASSERT_TRUE(FindTrueTypeFont("Weighty", 80, 0, true, &found));
    EXPECT_NE(found.path.find("fam2.ttf"), std::string::npos);
    // The family has the pairs 200/100 and 80/0. Weight 200 with slant 0 matches neither, and no
    // nearest face is substituted.
    EXPECT_FALSE(FindTrueTypeFont("Weighty", 200, 0, true, &found));
}

TEST_F(FontListTest, AddFontPathRefusesMissingFoldersAndIgnoresRepeats) {
    std::string arg;
    EXPECT_EQ(AddFontPath(fonts_.file("missing"), &arg), ERR_LOCK2);
    EXPECT_EQ(arg, fonts_.file("missing"));
    size_t before = FontPaths().size();
    // The last path is the folder SetUp added. Where file names are case-sensitive its upper-case
    // form does not exist, so ERR_NONE means the repeat is recognised, ignoring case, before the
    // folder is looked for.
    std::string upper = FontPaths().back();
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    EXPECT_EQ(AddFontPath(upper, nullptr), ERR_NONE);
    EXPECT_EQ(FontPaths().size(), before);
}

TEST_F(FontListTest, MalformedSfntFilesAreLeftOut) {
    std::string good = NameOnlySfnt(MacNames("Fine", ""));
    // The header and the single table record take 28 bytes, so 12 bytes of the name table remain
    // and its records are cut off.
    std::string truncated = good.substr(0, 40);
    std::string badOffset = good;
    // Byte 12 starts the table record and its offset field lies 8 bytes in. The name table is 34
    // bytes long, so offset plus length wraps to 18 in 32 bits and would look valid in a plain
    // range check.
    StoreBE32(reinterpret_cast<uint8_t*>(badOffset.data()) + 12 + 8, 0xFFFFFFF0);
    std::string manyTables = good;
    // Byte 4 holds the number of tables: 65535 are claimed but one record is there.
    StoreBE16(reinterpret_cast<uint8_t*>(manyTables.data()) + 4, 0xFFFF);
    std::string hugeCollection = "ttcf";
    Put32(hugeCollection, 0x00010000);
    // The face count. At 4 bytes per face offset, the size of this table does not fit in 32 bits.
    Put32(hugeCollection, 0xFFFFFFFF);
    std::string badFace = "ttcf";
    Put32(badFace, 0x00010000);
    Put32(badFace, 1);
    Put32(badFace, 0x7FFFFFFF);
    std::string dfont(0x100, '\0');
    Put32(dfont, 0xFFFFFFFF);
    Write("trunc.ttf", truncated);
    Write("offset.ttf", badOffset);
    Write("tables.ttf", manyTables);
    Write("huge.ttc", hugeCollection);
    Write("badface.ttc", badFace);
    Write("loop.dfont", dfont);
    Write("empty.ttf", "");
    Write("fine.ttf", good);
    std::vector<std::string> names = OurNames(true);
    EXPECT_EQ(names, std::vector<std::string>{"Fine"});
    PlatformFont* f = nullptr;
    EXPECT_EQ(Open("Fine", 12, &f, FONTENGINE_INBUILT), ERR_OPENFONT) << "a name table is no font";
}

TEST_F(FontListTest, MalformedFontFilesGivenByPathFailWithOpenFont) {
    std::string vera = tb::test::ReadFile(std::string(kVeraDir) + "Vera.ttf");
    // Without its character map (nor glyph names, from which FreeType would
    // make one) no code from 33 to 255 has a glyph.
    std::string noCmap = vera;
    // The table directory stands before the tables, so the first match is the tag in the
    // directory. Changing it to another four-letter tag hides the table without moving a byte.
    noCmap.replace(noCmap.find("cmap"), 4, "xmap");
    noCmap.replace(noCmap.find("post"), 4, "xost");
    // "head.ttf" ends after the 12-byte header, before its first table record. "half.ttf" keeps
    // its directory, but the later tables lie beyond its end.
    const std::pair<const char*, std::string> cases[] = {
        {"nocmap.ttf", noCmap},
        {"empty.ttf", ""},
        {"head.ttf", vera.substr(0, 12)},
        {"half.ttf", vera.substr(0, vera.size() / 2)},
        {"names.ttf", NameOnlySfnt(MacNames("Only", "Names"))},
        {"noise.ttf", std::string(5000, '\x5A')},
    };
    for (const auto& [file, bytes] : cases) {
        Write(file, bytes);
        PlatformFont* f = nullptr;
        EXPECT_EQ(Open(fonts_.file(file), 12, &f, FONTENGINE_INBUILT), ERR_OPENFONT) << file;
    }
}

}  // namespace
}  // namespace tb::text::test
