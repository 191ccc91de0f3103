// TextOut and DisplayTextObject with their display tags as values, without
// a script library: what the drawn engine judges before the tags, and a
// tag's read error coming back where resolving reaches it.
#include <gtest/gtest.h>

#include "common/error_arg.h"
#include "drawn/text_object_display.h"
#include "drawn/text_out_tags.h"
#include "layers/engine/engine_fixture.h"
#include "text/fonts.h"
#include "scene/layers/text_objects.h"

namespace tb::test {
namespace {

// Checks the order in which TextOut and DisplayTextObject judge their input, by giving both a tag
// table whose rotate tag already holds a read error. Whichever error a call returns shows how far
// it got, and tags.reported turns raised only once the tags are resolved. SetUp readies the font
// backend and the faulty tags afresh for each test.
class TextTagsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        text::PlatformFont* topaz = nullptr;
        ASSERT_EQ(text::InitFontBackend(&topaz), ERR_NONE);
        text::GetTextStyle()->font = topaz;
        tags.isTable = true;
        tags.argIndex = 4;
        tags.rotate.error = {.code = ERR_NUMTABLEARG, .arg = "rotate", .numArg = 0, .raised = true};
    }
    void TearDown() override {
        text::DestroyAllTextObjects();
        // The font came from the backend, so the style lets go of it before the shutdown.
        text::GetTextStyle()->font = nullptr;
        text::ShutdownFontBackend();
        EngineTest::TearDown();
    }
    layers::DisplayTags tags;
};

TEST_F(TextTagsTest, TextOutJudgesItsWrapTableBeforeItsTags) {
    const text::ConstantLookup constants = [](const std::string&, uint32_t*) { return ERR_FINDCST; };
    drawn::TextOutTagsRequest r;
    r.constants = &constants;
    r.frame.text = "ab";
    r.table = true;
    r.tags = &tags;
    r.wrapTableError = {.code = ERR_NUMTABLEARG, .arg = "wordwraptable", .numArg = 0, .raised = false};
    EXPECT_EQ(drawn::TextOutWithTags(r), ERR_NUMTABLEARG);
    // Both errors carry ERR_NUMTABLEARG, so only the argument name tells which one came back.
    EXPECT_STREQ(GetErrorArg(), "wordwraptable");
    EXPECT_FALSE(tags.reported.raised);

    r.wrapTableError = {};
    EXPECT_EQ(drawn::TextOutWithTags(r), ERR_NUMTABLEARG);
    EXPECT_TRUE(tags.reported.raised) << "the tag's own read error, for the binding to raise";
    EXPECT_STREQ(GetErrorArg(), "rotate");

    // The rotate error is still in tags, so the ERR_NONE at the end shows that they are not read
    // here.
    r.table = false;  // numbers instead of a table: no tags
    r.frame.wrapWidth = -1;
    EXPECT_EQ(drawn::TextOutWithTags(r), ERR_WRONGUSAGE);
    r.frame.wrapWidth.reset();
    EXPECT_EQ(drawn::TextOutWithTags(r), ERR_NONE);
}

TEST_F(TextTagsTest, TextObjectIsFoundBeforeItsTags) {
    EXPECT_EQ(drawn::ShowTextObject({Num(9), 0, 0, &tags}), ERR_FINDTEXTOBJECT);
    EXPECT_FALSE(tags.reported.raised);
    // Not deleted here: once appended, it is left to DestroyAllTextObjects in TearDown.
    auto* o = new text::TextObject;
    kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, 1);
    o->width = o->height = 4;
    text::AppendTextObject(o);
    EXPECT_EQ(drawn::ShowTextObject({Num(1), 0, 0, &tags}), ERR_NUMTABLEARG);
    EXPECT_TRUE(tags.reported.raised);
    display::DisplayRecord* saved = display::Displays().currentDisplay;
    // tags.reported is still raised from the call before, so only the return code can show the
    // order here.
    display::Displays().currentDisplay = nullptr;
    EXPECT_EQ(drawn::ShowTextObject({Num(1), 0, 0, &tags}), ERR_WRONGUSAGE) << "a display comes first";
    display::Displays().currentDisplay = saved;
}

}  // namespace
}  // namespace tb::test
