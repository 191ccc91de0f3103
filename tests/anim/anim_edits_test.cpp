// The anim commands' engine steps without a script library: what each one
// checks before it changes or frees anything, and the objects it makes.
#include <gtest/gtest.h>

#include <vector>

#include "anim/anim_edits.h"
#include "anim/anim_play.h"
#include "image/record_fixture.h"
#include "scene/layers/shown_anims.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/brush.h"

namespace tb::test::anim {
namespace {

using namespace tb::anim;
using kernel::ObjectID;

// Runs the anim editing calls on small solid-colour anims and checks both the error code and what
// is left under the numbers involved. SolidAnim and SolidBrush put objects under a number, a test
// then calls the engine step, and Find or Brush looks the number up again to see whether the
// object survived, changed or vanished. TearDown frees the anims before the base fixture is torn
// down.
class AnimEdits : public tb::test::RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        gfx::SetDefaultPixelFormat(gfx::ARGB32);
    }
    void TearDown() override {
        FreeAllAnims();
        RecordTest::TearDown();
    }
    // A memory anim of 4 x 4 solid frames under a number.
    static void SolidAnim(int32_t number, const std::vector<uint32_t>& colours) {
        AnimFrames frames;
        for (uint32_t c : colours) {
            gfx::BitmapHandle* b = gfx::AllocColorBitmap(4, 4, 0, nullptr);
            // A different colour per frame lets a test tell which frame it got back: 0x220000 in
            // the brush means frame 2.
            gfx::FillBitmapRect(b, 0, 0, 4, 4, c);
            frames.bitmaps.push_back(b);
            frames.masks.push_back(nullptr);
            frames.alphas.push_back(nullptr);
        }
        ObjectID id = Num(number);
        AnimObject* a = nullptr;
        ASSERT_EQ(CreateMemoryAnim(&id, 4, 4, &frames, kNoKeyColour, 0, &a), ERR_NONE);
    }
    void SolidBrush(int32_t number, int32_t w, int32_t h, uint32_t colour) { MakeBrush(Num(number), colour, w, h); }
    // Gives null for an unknown number, so a test can check absence too. Look the anim up again
    // after an edit instead of keeping the pointer.
    static AnimObject* Find(int32_t number) {
        const ObjectID id = Num(number);
        AnimObject* a = nullptr;
        return FindAnim(&id, &a, 0) == ERR_NONE ? a : nullptr;
    }
};

TEST_F(AnimEdits, FrameDelaysCheckTheDelayFirstThenTheFrame) {
    SolidAnim(1, {0x110000, 0x220000});
    struct Case {
        int32_t anim, frame, delay;
        ErrorCode err;
    };
    // Rows with two wrong arguments pin the order of the checks: anim 9 with delay -1 reports the
    // delay, with delay 5 the missing anim. Frames count from 1, so 0 and 3 both lie outside this
    // two-frame anim.
    for (const Case& c : {Case{9, 1, -1, ERR_WRONGUSAGE}, Case{9, 1, 5, ERR_FINDANIM}, Case{1, 0, 5, ERR_ANIMFRAME},
                          Case{1, 3, 5, ERR_ANIMFRAME}, Case{1, 2, 7, ERR_NONE}})
        EXPECT_EQ(SetAnimFrameDelay(Num(c.anim), c.frame, c.delay), c.err) << c.anim << "/" << c.frame;
    // delays counts from 0, so frame 2 is entry 1.
    EXPECT_EQ(Find(1)->delays[1], 7);
}

TEST_F(AnimEdits, AFrameOutsideTheAnimLeavesTheBrushNumberAlone) {
    SolidAnim(1, {0x110000, 0x220000});
    SolidBrush(5, 2, 2, 0x0000FF);
    ObjectID target = Num(5);
    EXPECT_EQ(AnimFrameToBrush({Num(1), 3, {&target, false}}), ERR_ANIMFRAME);
    ASSERT_NE(Brush(Num(5)), nullptr);
    EXPECT_EQ(Brush(Num(5))->width, 2);
    ASSERT_EQ(AnimFrameToBrush({Num(1), 2, {&target, false}}), ERR_NONE);
    image::BrushNode* b = Brush(Num(5));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 4);
    // The mask drops the top byte, so just the colour is compared.
    EXPECT_EQ(gfx::ReadBitmapPixel(b->bitmap, 1, 1, false) & 0xFFFFFF, 0x220000u);
}

TEST_F(AnimEdits, CopiesRefuseTheSourceNumberAndGridsCutABrush) {
    SolidAnim(1, {0x110000});
    ObjectID same = Num(1);
    EXPECT_EQ(CopyAnimObject({Num(1), {&same, false}}), ERR_WRONGUSAGE);
    ASSERT_NE(Find(1), nullptr);
    ObjectID copy = Num(2);
    ASSERT_EQ(CopyAnimObject({Num(1), {&copy, false}}), ERR_NONE);
    ASSERT_NE(Find(2), nullptr);
    // Three 2 x 2 cells of a 6 x 2 brush.
    SolidBrush(7, 6, 2, 0x00FF00);
    ObjectID made = Num(3);
    AnimFromBrushRequest r{{&made, false}, Num(7), {}};
    r.grid.frameWidth = 2;
    r.grid.frameHeight = 2;
    r.grid.frames = 3;
    r.grid.framesPerRow = 3;
    ASSERT_EQ(CreateAnimFromBrush(r), ERR_NONE);
    ASSERT_NE(Find(3), nullptr);
    EXPECT_EQ(Find(3)->frameCount, 3);
    // r still targets number 3, which now holds the anim made above, so the failing call shows
    // what happens to an existing target.
    r.brush = Num(8);
    EXPECT_EQ(CreateAnimFromBrush(r), ERR_FINDBRUSH);
    // The number was released before the lookup failed.
    EXPECT_EQ(Find(3), nullptr);
}

TEST_F(AnimEdits, FrameCountsOfAnAnimChange) {
    SolidAnim(1, {0x110000, 0x220000});
    ASSERT_EQ(ModifyAnimFrames(Num(1), 1, 0), ERR_NONE);
    EXPECT_EQ(Find(1)->frameCount, 3);
    EXPECT_EQ(ModifyAnimFrames(Num(4), 1, 0), ERR_FINDANIM);
}

}  // namespace
}  // namespace tb::test::anim
