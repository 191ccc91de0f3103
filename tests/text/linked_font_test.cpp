// A ".font" contents file linked into an applet whose entries name font
// files linked into the same container.
#include <gtest/gtest.h>

#include "disk_font_writer.h"
#include "kernel/files/chunk_name.h"
#include "support/test_support.h"
#include "text/fonts.h"
#include "text_test_support.h"

namespace tb::text::test {
namespace {

class LinkedFontTest : public TextLibraryTest {
protected:
    // container: padding, the linked-font header (flags 0: a disk font), the
    // contents file, the font file. Returns the chunk name of the linked font.
    std::string Container(const std::string& entryName, const std::string& font, size_t* fontOffset) {
        std::string padding(64, 'p');
        std::string header(4, '\0');
        std::string contents = BuildContentsFile({{"::incomplete", 8}, {"placeholder", 8}});
        const size_t contentsOffset = padding.size();
        *fontOffset = contentsOffset + header.size() + contents.size();
        contents = BuildContentsFile({{"::incomplete", 8}, {entryName, 8}});
        std::string all = padding + header + contents + font;
        tb::test::WriteFile(dir_.file("applet.bin"), all);
        return kernel::MakeFileChunkName("fix.font", contentsOffset, header.size() + contents.size(), 0,
                                         dir_.file("applet.bin").c_str());
    }
    tb::test::TempDir dir_;
};

TEST_F(LinkedFontTest, ContentsEntriesNamingLinkedFilesOpen) {
    const std::string font = BuildFontFile(SimpleFont(8));
    for (const char* prefix : {":::chunk", "::linkedfont"}) {
        size_t off = 0;
        // The offset is only known after a first layout; both have the same
        // size because the entry name field is fixed.
        Container("x", font, &off);
        const std::string entry = std::string(prefix) + std::to_string(off) + ":" + std::to_string(font.size()) +
                                  "?x*fix.font/8";
        const std::string name = Container(entry, font, &off);
        PlatformFont* f = nullptr;
        ASSERT_EQ(LoadFontByName(name, 8, 0, 1, true, &f), ERR_NONE) << prefix;
        EXPECT_EQ(f->lineHeight, 8);
        EXPECT_EQ(Measure(f, "AB").width, 16);
    }
}

TEST_F(LinkedFontTest, BrokenLinkedEntriesFail) {
    const std::string font = BuildFontFile(SimpleFont(8));
    for (const char* entry : {":::chunk", ":::chunk12", ":::chunkx:3*a", ":::chunk1:2", "::linkedfont99999999999999999999:1*a",
                              ":::chunk64:999999*fix.font"}) {
        size_t off = 0;
        const std::string name = Container(entry, font, &off);
        PlatformFont* f = nullptr;
        EXPECT_EQ(LoadFontByName(name, 8, 0, 1, true, &f), ERR_OPENFONT) << entry;
    }
}

}  // namespace
}  // namespace tb::text::test
