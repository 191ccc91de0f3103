// The brush edits and the ARGB-array brushes as engine steps, without a
// script library: what each edit checks before the brush is looked up, what
// it changes, and a brush made from ARGB words whose table error is raised
// only after the brush was made (and removes it again).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/error_arg.h"
#include "image/record_fixture.h"
#include "scene/layers/brush_argb_arrays.h"
#include "scene/pictures/brush_edits.h"
#include "scene/steps/brush_plane_edits.h"

namespace tb::test {
namespace {

using image::BrushEdit;
using image::BrushEditRequest;

class BrushPlaneEditsTest : public RecordTest {
protected:
    static BrushEditRequest Edit(int32_t id, BrushEdit edit) {
        BrushEditRequest r;
        r.id = Num(id);
        r.edit = edit;
        return r;
    }
};

TEST_F(BrushPlaneEditsTest, ArgumentChecksComeBeforeTheLookup) {
    // Brush 9 does not exist: each of these fails on its arguments first.
    BrushEditRequest crop = Edit(9, BrushEdit::kCrop);
    crop.width = 0, crop.height = 4;
    EXPECT_EQ(image::EditBrush(crop), ERR_BADDIMENSIONS);
    BrushEditRequest transparency = Edit(9, BrushEdit::kTransparency);
    transparency.whole = 5;
    EXPECT_EQ(image::EditBrush(transparency), ERR_WRONGUSAGE);
    BrushEditRequest transform = Edit(9, BrushEdit::kTransform);
    transform.matrix[3] = 0.0;
    EXPECT_EQ(image::EditBrush(transform), ERR_WRONGUSAGE);
    BrushEditRequest rotate = Edit(9, BrushEdit::kRotate);
    rotate.scaleY = 0.0;
    EXPECT_EQ(image::EditBrush(rotate), ERR_WRONGUSAGE);
    // No colour pairs: nothing to do, not even the lookup.
    EXPECT_EQ(image::EditBrush(Edit(9, BrushEdit::kReplaceColours)), ERR_NONE);
    // With good arguments the lookup reports the missing brush.
    EXPECT_EQ(image::EditBrush(Edit(9, BrushEdit::kFlip)), ERR_FINDBRUSH);
    crop.width = 4;
    EXPECT_EQ(image::EditBrush(crop), ERR_FINDBRUSH);
}

TEST_F(BrushPlaneEditsTest, EditsChangeThePlanesOfTheBrush) {
    image::BrushNode* node = nullptr;
    MakeBrush(Num(1), 0xFF0000, 8, 6, &node);
    BrushEditRequest crop = Edit(1, BrushEdit::kCrop);
    crop.x = 1, crop.y = 1, crop.width = 4, crop.height = 3;
    ASSERT_EQ(image::EditBrush(crop), ERR_NONE);
    node = Brush(Num(1));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->width, 4);
    EXPECT_EQ(node->height, 3);
    // A quarter turn swaps the sides.
    BrushEditRequest rotate = Edit(1, BrushEdit::kRotate);
    rotate.level = 90.0;
    ASSERT_EQ(image::EditBrush(rotate), ERR_NONE);
    node = Brush(Num(1));
    EXPECT_EQ(node->width, 3);
    EXPECT_EQ(node->height, 4);
    // Only a vector brush can be made a raster one.
    EXPECT_EQ(image::EditBrush(Edit(1, BrushEdit::kRasterize)), ERR_WRONGUSAGE);
}

TEST_F(BrushPlaneEditsTest, ArgbBrushRaisesItsTableErrorAfterMakingTheBrush) {
    MakeBrush(Num(3));
    ObjectID id = Num(3);
    image::ArgbBrushRequest r;
    r.id = &id;
    r.width = 2, r.height = 2;
    r.table.words = {0xFF112233u};
    r.table.error = ERR_NOTENOUGHPIXELS;
    // The old brush 3 went as the new one was made; the table error then
    // removed the new one.
    EXPECT_EQ(image::MakeBrushFromArgb(r), ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(Brush(Num(3)), nullptr);
    EXPECT_EQ(CountBrushes(), 0);

    // Bad dimensions come first and change nothing.
    MakeBrush(Num(3));
    r.width = 0;
    EXPECT_EQ(image::MakeBrushFromArgb(r), ERR_BADDIMENSIONS);
    EXPECT_NE(Brush(Num(3)), nullptr);
}

TEST_F(BrushPlaneEditsTest, ArgbWordsGoInAndComeBackOut) {
    ObjectID id = Num(4);
    image::ArgbBrushRequest r;
    r.id = &id;
    r.width = 2, r.height = 1;
    r.table.words = {0xFF112233u, 0xFF445566u};
    ASSERT_EQ(image::MakeBrushFromArgb(r), ERR_NONE);
    std::vector<uint32_t> words;
    ASSERT_EQ(image::ReadBrushArgbById(Num(4), false, &words), ERR_NONE);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0] & 0xFFFFFFu, 0x112233u);
    EXPECT_EQ(words[1] & 0xFFFFFFu, 0x445566u);
    EXPECT_EQ(image::ReadBrushArgbById(Num(5), false, &words), ERR_FINDBRUSH);
}

// ReplaceColors' table: pairs up to an old colour of -1, entries after it
// ignored; "colortable" names the table in the errors that say what is wrong
// with it.
TEST(ColourPairsFromListTest, PairsEndAtMinusOneAndBadTablesSayWhy) {
    using Entry = std::optional<double>;
    const struct {
        const char* what;
        std::vector<Entry> list;
        ErrorCode code;
        size_t pairs;
        bool namesTheTable;
    } cases[] = {
        {"two pairs", {1.0, 2.0, 3.0, 4.0, -1.0}, ERR_NONE, 2, false},
        {"entries after the end ignored", {1.0, 2.0, -1.0, std::nullopt}, ERR_NONE, 1, false},
        {"-1 written unsigned", {4294967295.0}, ERR_NONE, 0, false},
        {"an empty table", {}, ERR_NUMTABLEARG, 0, true},
        {"no -1 at the end", {1.0, 2.0}, ERR_NUMTABLEARG, 0, true},
        {"an old colour that is no number", {std::nullopt, 2.0, -1.0}, ERR_NUMTABLEARG, 0, true},
        {"a new colour that is no number", {1.0, std::nullopt, -1.0}, ERR_NUMTABLEARG, 0, true},
        {"an old colour without its new one", {1.0}, ERR_WRONGUSAGE, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetErrorArg("before");
        std::vector<gfx::ColourPair> pairs;
        EXPECT_EQ(image::ColourPairsFromList(c.list, &pairs), c.code);
        if (!c.code) {
            EXPECT_EQ(pairs.size(), c.pairs);
        }
        EXPECT_STREQ(GetErrorArg(), c.namesTheTable ? "colortable" : "before");
    }
    std::vector<gfx::ColourPair> pairs;
    ASSERT_EQ(image::ColourPairsFromList({double(0xFF0000), -2.0, -1.0}, &pairs), ERR_NONE);
    EXPECT_EQ(pairs[0].oldColour, 0xFF0000u);
    EXPECT_EQ(pairs[0].newColour, 0xFFFFFFFEu);
}

}  // namespace
}  // namespace tb::test
