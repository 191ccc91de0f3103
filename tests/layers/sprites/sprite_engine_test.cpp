// Sprites and move queues at the engine level: link frame indexing, frame
// cycling and the rectangles redrawn, the compositor's sprite pass, the free
// cascade over every picture, locking, and the queue limits and area merge.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <variant>
#include <vector>

#include "common/error_arg.h"
#include "gfx/blit.h"
#include "common/error_codes.h"
#include "layers/engine/engine_fixture.h"
#include "scene/moves/move_queue.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/sprites/sprite.h"
#include "scene/sprites/sprite_attributes.h"
#include "scene/records/attribute_numbers.h"

namespace tb::test {
namespace {

using namespace layers;

// Exercises sprites and move queues by calling the engine functions directly on a fixture picture.
// Make and Link add sprites to the global sprite list; ShowSprite then puts a sprite on a picture
// as an entry holding its place and frame, and reports what to redraw through a callback. Recorder
// collects those reports as Rect values, while Compose and RedrawRect do the drawing where pixels
// matter. Freeing a sprite works in the other direction: it removes the links built on the sprite
// and their entries on every picture. The last test repeats this thousands of times against plain
// vectors as a model.
struct Rect {
    image::BGPicNode* bg;
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

class SpriteEngineTest : public EngineTest {
protected:
    // Sprites and move queues live in global lists, so whatever a test leaves would meet the fixed
    // numbers of the next one. Both lists are emptied before the base fixture is torn down.
    void TearDown() override {
        FreeAllSprites();
        FreeAllMoveQueues();
        EngineTest::TearDown();
    }
    // Makes a sprite with one plainly filled frame per colour, so a pixel tells which frame was
    // drawn. The bitmaps are handed over through the vector and are not freed here.
    SpriteNode* Make(int32_t id, std::vector<uint32_t> colours, int32_t w = 4, int32_t h = 4) {
        std::vector<SpriteFrame> frames;
        for (uint32_t c : colours) {
            SpriteFrame f;
            f.bitmap = gfx::AllocColorBitmap(w, h, 0, nullptr);
            gfx::FillBitmapRect(f.bitmap, 0, 0, w, h, c);
            frames.push_back(f);
        }
        ObjectID oid{id, nullptr};
        SpriteNode* node = nullptr;
        // A failure here does not stop the test, and the node returned may then be null.
        EXPECT_EQ(AddSprite(&oid, w, h, &frames, {}, 0xFFFFFFFFu, &node), 0u);
        return node;
    }
    // A link has no frames of its own and takes its size from the first member, so the list must
    // not be empty.
    SpriteNode* Link(int32_t id, std::vector<SpriteNode*> members) {
        ObjectID oid{id, nullptr};
        SpriteNode* node = nullptr;
        EXPECT_EQ(AddSprite(&oid, members[0]->width, members[0]->height, nullptr, members, 0xFFFFFFFFu, &node), 0u);
        return node;
    }
    // Only records and draws nothing, so tests that look at pixels have to compose the picture
    // themselves.
    SpriteRedraw Recorder() {
        return [this](image::BGPicNode* b, int32_t x, int32_t y, int32_t w, int32_t h) {
            redraws.push_back({b, x, y, w, h});
        };
    }
    // Grows over all calls in a test; clear it before the step whose redraws are to be compared.
    std::vector<Rect> redraws;
};

TEST_F(SpriteEngineTest, LinkFramesFollowTheMembers) {
    SpriteNode* a = Make(1, {kRed, kBlue});
    SpriteNode* b = Make(2, {kWhite, kBlack, kGreen});
    SpriteNode* link = Link(3, {a, b});
    EXPECT_EQ(link->frameCount, 5);
    SpriteFrame f;
    // Link frames count from 0 across the members: the first sprite has two, so frame 3 is 3 - 2 =
    // 1 of the second.
    ASSERT_TRUE(GetSpriteFrame(link, 3, &f));
    EXPECT_EQ(f.bitmap, b->frames[1].bitmap);
    ASSERT_TRUE(GetSpriteFrame(link, 1, &f));
    EXPECT_EQ(f.bitmap, a->frames[1].bitmap);
    // Five frames give the indices 0 to 4, so 5 is the first one refused.
    EXPECT_FALSE(GetSpriteFrame(link, 5, &f));
    EXPECT_FALSE(GetSpriteFrame(link, -1, &f));
    // Being a member means being used by a link; the link itself is not one.
    EXPECT_TRUE(IsSpriteMember(a));
    EXPECT_FALSE(IsSpriteMember(link));
}

TEST_F(SpriteEngineTest, FramesCycleAndOnlyChangesRedraw) {
    SpriteNode* s = Make(1, {kRed, kBlue, kWhite});
    // Frame 0 asks for the next frame. For a sprite not yet on the picture that is frame 1, as
    // frames count from 1 here.
    ASSERT_EQ(ShowSprite(bg, s, 2, 2, 0, nullptr, Recorder()), 0u);
    EXPECT_EQ(FindOnScreenEntry(bg, s)->frame, 1);
    EXPECT_EQ(redraws, (std::vector<Rect>{{bg, 2, 2, 4, 4}}));
    redraws.clear();
    // Every further call moves on by one and goes from the last frame, 3, back to 1.
    for (int expected : {2, 3, 1}) {
        ASSERT_EQ(ShowSprite(bg, s, 2, 2, 0, nullptr, Recorder()), 0u);
        EXPECT_EQ(FindOnScreenEntry(bg, s)->frame, expected);
    }
    // The place did not change, so each new frame costs one rectangle and not two.
    EXPECT_EQ(redraws.size(), 3u);
    redraws.clear();
    // The same frame at the same place redraws nothing.
    ASSERT_EQ(ShowSprite(bg, s, 2, 2, 1, nullptr, Recorder()), 0u);
    EXPECT_TRUE(redraws.empty());
    // Overlapping rectangles are redrawn once as their union, others apart.
    ASSERT_EQ(ShowSprite(bg, s, 4, 3, 1, nullptr, Recorder()), 0u);
    // The old place covers x 2 to 5 and y 2 to 5, the new one x 4 to 7 and y 3 to 6; together that
    // is x 2 to 7 and y 2 to 6, or 6 by 5.
    EXPECT_EQ(redraws, (std::vector<Rect>{{bg, 2, 2, 6, 5}}));
    redraws.clear();
    ASSERT_EQ(ShowSprite(bg, s, 10, 6, 1, nullptr, Recorder()), 0u);
    // The old place ends at x 7 and the new one begins at x 10. They share row 6 but no pixel, so
    // both are reported, the old one first.
    EXPECT_EQ(redraws, (std::vector<Rect>{{bg, 4, 3, 4, 4}, {bg, 10, 6, 4, 4}}));
    // The sprite has three frames, so 4 is just past the end. Negative numbers are refused too;
    // only 0 has the meaning of going on.
    EXPECT_EQ(ShowSprite(bg, s, 0, 0, 4, nullptr, Recorder()), ERR_ANIMFRAME);
    EXPECT_EQ(ShowSprite(bg, s, 0, 0, -1, nullptr, Recorder()), ERR_ANIMFRAME);
    // The refused calls leave the existing entry as the only one.
    EXPECT_EQ(CountOnScreenSprites(bg), 1);
}

TEST_F(SpriteEngineTest, CompositorDrawsSpritesInListOrder) {
    SpriteNode* red = Make(1, {kRed, kBlue});
    SpriteNode* white = Make(2, {kWhite});
    // Frame 2 is asked for by number, so this sprite appears in its second colour, blue.
    ASSERT_EQ(ShowSprite(bg, red, 2, 2, 2, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(bg, white, 4, 4, 0, nullptr, Recorder()), 0u);
    // Partly off the picture.
    ASSERT_EQ(ShowSprite(bg, Make(3, {kBlack}), 14, -2, 0, nullptr, Recorder()), 0u);
    Compose();
    EXPECT_EQ(At(2, 2), kBlue);
    // Both sprites cover this pixel, blue up to 5 and white from 4 on; the one shown later lies on
    // top.
    EXPECT_EQ(At(5, 5), kWhite);
    EXPECT_EQ(At(7, 7), kWhite);
    EXPECT_EQ(At(8, 8), kGreen);
    // The black sprite spans x 14 to 17 and y -2 to 1, so row 1 is its last row and most of it is
    // cut off by the picture's edges.
    EXPECT_EQ(At(15, 1), kBlack);
    EXPECT_EQ(At(13, 1), kGreen);
    // Only the redrawn rectangle is touched.
    gfx::FillBitmapRect(d->composeBitmap, 0, 0, W, H, 0x123456);
    RedrawRect(d, bg, d->composeBitmap, 5, 5, 1, 1, 0);
    EXPECT_EQ(At(5, 5), kWhite);
    EXPECT_EQ(At(4, 4), 0x123456u);
}

TEST_F(SpriteEngineTest, FreeingRemovesEveryEntryAndItsLinks) {
    image::BGPicNode* other = BGPic(MakeBGPic(Num(77)));
    ASSERT_NE(other, nullptr);
    SpriteNode* a = Make(1, {kRed});
    SpriteNode* b = Make(2, {kBlue});
    SpriteNode* link = Link(3, {a, b});
    ASSERT_EQ(ShowSprite(bg, a, 0, 0, 0, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(other, a, 5, 5, 0, nullptr, Recorder()), 0u);
    // Freeing the first sprite now concerns three entries: its own on both pictures and the one of
    // the link built on it.
    ASSERT_EQ(ShowSprite(other, link, 9, 1, 0, nullptr, Recorder()), 0u);
    redraws.clear();

    // A locked link keeps its member too.
    ++link->useCount;
    // Freeing a member would take the link along, so a lock on the link is enough to refuse.
    EXPECT_EQ(FreeSprite(a, Recorder()), ERR_LOCKEDOBJ);
    // The refusal comes before anything is removed: both entries are still there.
    EXPECT_EQ(CountOnScreenSprites(other), 2);
    --link->useCount;

    ASSERT_EQ(FreeSprite(a, Recorder()), 0u);
    EXPECT_EQ(CountOnScreenSprites(bg), 0);
    EXPECT_EQ(CountOnScreenSprites(other), 0);
    // One rectangle for each of the three entries that went away.
    EXPECT_EQ(redraws.size(), 3u);
    ObjectID three{3, nullptr}, two{2, nullptr};
    SpriteNode* found = nullptr;
    // The link could not exist without its member and is gone, while the other member stays.
    EXPECT_EQ(FindSprite(&three, &found, 0), ERR_FINDSPRITE);
    EXPECT_EQ(FindSprite(&two, &found, 0), 0u);
    // Freeing a link leaves its members.
    SpriteNode* link2 = Link(4, {b});
    ASSERT_EQ(FreeSprite(link2, Recorder()), 0u);
    EXPECT_EQ(FindSprite(&two, &found, 0), 0u);
    ++b->useCount;
    // A locked sprite can still be looked up; it is refused only when the caller intends to change
    // it.
    EXPECT_EQ(FindSprite(&two, &found, kernel::LOOKUP_MODIFY), ERR_LOCKEDOBJ);
    --b->useCount;
}

// The on-screen lists are found through an index: entries keep their list
// order when others leave from the head, the middle or the tail, new ones
// go to the tail, and a cleared picture leaves nothing behind in the index.
TEST_F(SpriteEngineTest, OnScreenEntriesKeepTheirOrderThroughTheIndex) {
    image::BGPicNode* other = BGPic(MakeBGPic(Num(78)));
    ASSERT_NE(other, nullptr);
    std::vector<SpriteNode*> s;
    // The sprite at index i has number i + 1, so s[2] below is number 3.
    for (int32_t i = 1; i <= 5; ++i) s.push_back(Make(i, {kRed}));
    // Returns the numbers in list order and compares every back pointer with the entry just
    // passed, so a wrong link in either direction shows up.
    auto order = [](image::BGPicNode* b) {
        std::vector<int32_t> ids;
        const image::OnScreenSprite* prev = nullptr;
        for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(b); e; e = e->next) {
            EXPECT_EQ(e->prev, prev);
            prev = e;
            ids.push_back(static_cast<const SpriteNode*>(e->sprite)->header.id);
        }
        return ids;
    };
    for (SpriteNode* n : s) ASSERT_EQ(ShowSprite(bg, n, 0, 0, 0, nullptr, Recorder()), 0u);
    // The same sprite also stands on a second picture, which the hiding below must not touch.
    ASSERT_EQ(ShowSprite(other, s[2], 0, 0, 0, nullptr, Recorder()), 0u);
    // No callback is given, so the entry leaves without a redraw being reported.
    EXPECT_TRUE(HideSprite(bg, s[2], nullptr));  // middle
    EXPECT_TRUE(HideSprite(bg, s[0], nullptr));  // head
    EXPECT_TRUE(HideSprite(bg, s[4], nullptr));  // tail
    // The result tells whether there was an entry to remove, so a second call gives false.
    EXPECT_FALSE(HideSprite(bg, s[4], nullptr));
    EXPECT_EQ(order(bg), (std::vector<int32_t>{2, 4}));
    ASSERT_EQ(ShowSprite(bg, s[0], 3, 3, 0, nullptr, Recorder()), 0u);  // back at the tail
    // Sprite 2 still has an entry, so it keeps its place at the head, while number 1 had been
    // hidden and comes back at the end.
    ASSERT_EQ(ShowSprite(bg, s[1], 1, 1, 0, nullptr, Recorder()), 0u);  // moved in place
    EXPECT_EQ(order(bg), (std::vector<int32_t>{2, 4, 1}));
    EXPECT_EQ(FindOnScreenEntry(bg, s[0])->x, 3);
    EXPECT_EQ(FindOnScreenEntry(bg, s[2]), nullptr);
    EXPECT_EQ(FindOnScreenEntry(other, s[2])->sprite, s[2]);
    // Hidden on the first picture but still shown on the other, and one picture is enough.
    EXPECT_TRUE(IsSpriteOnScreen(s[2]));
    EXPECT_FALSE(IsSpriteOnScreen(s[4]));
    // Freeing a sprite takes it off every picture that shows it.
    ASSERT_EQ(FreeSprite(s[2], Recorder()), 0u);
    EXPECT_EQ(order(other), std::vector<int32_t>{});
    ClearOnScreenSprites(bg);
    // The sprite itself still exists, so a lookup must not come upon the entry that was just
    // cleared.
    EXPECT_EQ(FindOnScreenEntry(bg, s[0]), nullptr);
    EXPECT_FALSE(IsSpriteOnScreen(s[0]));
    // The list starts afresh after clearing, with this sprite as its only entry.
    ASSERT_EQ(ShowSprite(bg, s[3], 0, 0, 0, nullptr, Recorder()), 0u);
    EXPECT_EQ(order(bg), (std::vector<int32_t>{4}));
}

// A sprite on several pictures: each picture keeps an entry of its own
// through hiding and showing in any order, whichever of them the node holds.
TEST_F(SpriteEngineTest, EntriesOnSeveralPicturesStayApart) {
    image::BGPicNode* second = BGPic(MakeBGPic(Num(79)));
    image::BGPicNode* third = BGPic(MakeBGPic(Num(80)));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    SpriteNode* a = Make(1, {kRed});
    SpriteNode* b = Make(2, {kBlue});
    ASSERT_EQ(ShowSprite(bg, a, 1, 1, 0, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(second, a, 2, 2, 0, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(second, b, 7, 7, 0, nullptr, Recorder()), 0u);
    // Hides the entry made first, while the one on the second picture stays; the next two calls
    // then add entries in a new order.
    EXPECT_TRUE(HideSprite(bg, a, nullptr));
    ASSERT_EQ(ShowSprite(third, a, 3, 3, 0, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(bg, a, 4, 4, 0, nullptr, Recorder()), 0u);
    ASSERT_EQ(ShowSprite(second, a, 5, 5, 0, nullptr, Recorder()), 0u);  // moved on one picture only
    struct Place {
        image::BGPicNode* picture;
        int32_t x, count;
    };
    // The x values differ from picture to picture, so an answer taken from the wrong one is
    // noticed. The second picture counts 2 because the other sprite stands there as well.
    for (const Place& p : {Place{bg, 4, 1}, Place{second, 5, 2}, Place{third, 3, 1}}) {
        const image::OnScreenSprite* e = FindOnScreenEntry(p.picture, a);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->x, p.x);
        EXPECT_EQ(e->sprite, a);
        EXPECT_EQ(CountOnScreenSprites(p.picture), p.count);
    }
    // Moving the sprite kept its place in the list, ahead of the one shown after it.
    EXPECT_EQ(image::FirstOnScreenSprite(second)->sprite, a);
    EXPECT_EQ(image::FirstOnScreenSprite(second)->next->sprite, b);
    // Clears both entries of this picture; the first sprite's entries elsewhere must survive.
    ClearOnScreenSprites(second);
    EXPECT_EQ(FindOnScreenEntry(second, b), nullptr);
    EXPECT_EQ(FindOnScreenEntry(third, a)->x, 3);
    // Two entries are left at this point, and freeing the sprite has to find both.
    ASSERT_EQ(FreeSprite(a, Recorder()), 0u);
    EXPECT_EQ(CountOnScreenSprites(bg), 0);
    EXPECT_EQ(CountOnScreenSprites(third), 0);
    ASSERT_EQ(ShowSprite(third, b, 0, 0, 0, nullptr, Recorder()), 0u);
    EXPECT_EQ(CountOnScreenSprites(third), 1);
}

TEST_F(SpriteEngineTest, FlipAndScaleKeepEveryFrame) {
    SpriteNode* s = Make(1, {kRed, kBlue}, 3, 2);
    // One white pixel at the top left makes the direction of each flip visible.
    gfx::FillBitmapRect(s->frames[0].bitmap, 0, 0, 1, 1, kWhite);
    ASSERT_EQ(FlipSpriteFrames(s, 1), 0u);
    // 1 flips from left to right: in a frame 3 wide, column 0 becomes column 2.
    EXPECT_EQ(Pixel(s->frames[0].bitmap, 2, 0), kWhite);
    ASSERT_EQ(FlipSpriteFrames(s, 0), 0u);
    // 0 flips upside down: the pixel goes from row 0 to row 1 and keeps its column from the flip
    // before.
    EXPECT_EQ(Pixel(s->frames[0].bitmap, 2, 1), kWhite);
    ASSERT_EQ(ScaleSpriteFrames(s, 6, 4, 0), 0u);
    EXPECT_EQ(s->width, 6);
    // The far corner of the second frame shows that scaling reaches every frame and fills it to
    // the new edge.
    EXPECT_EQ(Pixel(s->frames[1].bitmap, 5, 3), kBlue);
    EXPECT_EQ(ScaleSpriteFrames(s, 0, 4, 0), ERR_BADDIMENSIONS);
}

// GetAttribute of a sprite: the record's numbers at any time; its place and
// frame only while it is on the current display's picture.
TEST_F(SpriteEngineTest, AttributesAnswerFromTheRecordAndItsPlaceOnThePicture) {
    SpriteNode* s = Make(1, {kRed, kBlue, kWhite}, 5, 3);
    struct Case {
        int32_t attribute;
        ErrorCode error;
        double value;
    };
    // Asks for each attribute in turn; the value in a row counts only if no error is expected.
    auto check = [](const std::vector<Case>& cases, int32_t id) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.attribute);
            display::AttributeAnswer a;
            // Cleared first so that the number seen afterwards must have been set by this very
            // call and not by an earlier row.
            tb::SetErrorNumArg(0);
            ASSERT_EQ(SpriteAttribute({ObjectID{id, nullptr}, c.attribute}, &a), c.error);
            if (c.error == ERR_SPRITEONSCREEN) {
                EXPECT_EQ(tb::GetErrorNumArg(), id);
            }
            if (c.error) continue;
            ASSERT_EQ(a.values.size(), 1u);
            // Every answer is held as a double, even counts and flags; another type would make
            // std::get throw.
            EXPECT_EQ(std::get<double>(a.values[0]), c.value);
        }
    };
    // These rows run both before and after the sprite is shown and must give the same answers each
    // time.
    const std::vector<Case> always = {
        {display::ATTRWIDTH, ERR_NONE, 5},         {display::ATTRHEIGHT, ERR_NONE, 3},
        {display::ATTRNUMFRAMES, ERR_NONE, 3},     {display::ATTRTRANSPARENTCOLOR, ERR_NONE, 0xFFFFFFFFu},
        {display::ATTRHASMASK, ERR_NONE, 0},       {display::ATTRHASALPHA, ERR_NONE, 0},
        {display::ATTRFUNCTION, ERR_UNKNOWNATTR, 0},
    };
    check(always, 1);
    // Whether the sprite is on screen can always be answered, with 0 here; its place and frame
    // have no value yet and give an error instead.
    check({{display::ATTRONSCREEN, ERR_NONE, 0},
           {display::ATTRXPOS, ERR_SPRITEONSCREEN, 0},
           {display::ATTRYPOS, ERR_SPRITEONSCREEN, 0},
           {display::ATTRCURFRAME, ERR_SPRITEONSCREEN, 0}},
          1);
    ASSERT_EQ(ShowSprite(bg, s, 2, 7, 0, nullptr, Recorder()), 0u);
    check(always, 1);
    check({{display::ATTRONSCREEN, ERR_NONE, 1},
           {display::ATTRXPOS, ERR_NONE, 2},
           {display::ATTRYPOS, ERR_NONE, 7},
           {display::ATTRCURFRAME, ERR_NONE, 1}},
          1);
    // The lookup comes first, whatever the attribute.
    check({{display::ATTRFUNCTION, ERR_FINDSPRITE, 0}}, 9);
}

TEST(MoveQueueEngine, EntriesAreLimited) {
    ObjectID id{0, nullptr};
    MoveQueue* q = nullptr;
    ASSERT_EQ(AddMoveQueue(&id, &q), 0u);
    // With the number 0 the queue is known by its handle, which is written back into the id.
    EXPECT_EQ(id.handle, q);
    MoveEntry e;
    for (size_t i = 0; i < kMaxMoveEntries; ++i) ASSERT_EQ(AddMoveEntry(q, e), 0u);
    EXPECT_EQ(AddMoveEntry(q, e), ERR_INTERNAL);
    // The refused entry was not appended, so the queue holds exactly the maximum.
    EXPECT_EQ(q->entries.size(), kMaxMoveEntries);
    // This test does not use the sprite fixture, so no teardown empties the queue list for it.
    FreeAllMoveQueues();
}

TEST(MoveQueueEngine, OverlappingAreasMergeOnce) {
    ObjectID id{5, nullptr};
    MoveQueue* q = nullptr;
    ASSERT_EQ(AddMoveQueue(&id, &q), 0u);
    MoveEntry e;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(AddMoveEntry(q, e), 0u);
    // Areas hold inclusive corners, left, top, right, bottom: the first ends at 9,9 and the second
    // starts there, so they share one pixel and count as overlapping.
    q->entries[0].area = {true, 0, 0, 9, 9};
    q->entries[1].area = {true, 9, 9, 20, 12};   // touches the first at a corner
    q->entries[2].area = {true, 10000, 0, 10009, 9};  // a real area far right
    q->entries[3].area = {};
    MergeMoveAreas(q);
    EXPECT_TRUE(q->entries[0].area.set);
    // The first area grows to the union, 0,0 to 20,12, and the second is marked as unset so that
    // its part is not handled twice.
    EXPECT_EQ(q->entries[0].area.x2, 20);
    EXPECT_EQ(q->entries[0].area.y2, 12);
    EXPECT_FALSE(q->entries[1].area.set);
    EXPECT_TRUE(q->entries[2].area.set);
    EXPECT_EQ(q->entries[2].area.x1, 10000);
    EXPECT_FALSE(q->entries[3].area.set);
    ResetMoveQueueRun(q);
    EXPECT_FALSE(q->entries[0].area.set);
    EXPECT_FALSE(q->entries[0].handled);
    // One id has an unused number, the other the number 0 with a pointer that is no queue; the two
    // give different errors.
    ObjectID missing{6, nullptr}, stale{0, &id};
    MoveQueue* found = nullptr;
    EXPECT_EQ(FindMoveQueue(&missing, &found), ERR_FINDMOVE);
    EXPECT_EQ(FindMoveQueue(&stale, &found), ERR_FINDARRAY);
    EXPECT_EQ(FindMoveQueue(&id, &found), 0u);
    FreeAllMoveQueues();
}

TEST_F(SpriteEngineTest, FramesLoadedBeforeADisplayBecomeBitmapsWhenOneOpens) {
    // The default format is shared by the whole program, so it is kept here and put back at the
    // end.
    const uint32_t format = gfx::GetDefaultPixelFormat();
    gfx::SetDefaultPixelFormat(gfx::kPixelFormatUnset);
    // Two 2 x 1 frames: the first keyed by its transparent colour, the
    // second with its own alpha bytes.
    std::vector<uint32_t*> pixels;
    // The pixel rows come from malloc because AddPendingSprite takes them over and empties the
    // vector.
    for (int i = 0; i < 2; ++i) pixels.push_back(static_cast<uint32_t*>(std::malloc(2 * sizeof(uint32_t))));
    // The first pixel has the transparent colour FF00FF and the second does not. Their top bytes
    // are 0, which must not count as alpha in this frame.
    pixels[0][0] = 0x00FF00FF, pixels[0][1] = 0x00112233;
    pixels[1][0] = 0x80445566, pixels[1][1] = 0xFF778899;
    ObjectID oid{5, nullptr};
    SpriteNode* node = nullptr;
    ASSERT_EQ(AddPendingSprite(&oid, 2, 1, &pixels, {0, 1}, 0xFF00FF, &node), 0u);
    EXPECT_TRUE(pixels.empty());
    // The number of frames is known at once, although no bitmap exists yet.
    EXPECT_EQ(node->frameCount, 2);
    SpriteFrame f;
    EXPECT_FALSE(GetSpriteFrame(node, 0, &f));
    // Work on the frames needs bitmaps and is refused while only pixels are held.
    EXPECT_EQ(FlipSpriteFrames(node, 0), ERR_BITMAP);
    std::vector<SpriteFrame> copies;
    EXPECT_EQ(CopySpriteFrames(node, &copies), ERR_BITMAP);
    // No display: nothing happens yet, and the lookup still finds it.
    EXPECT_EQ(RealizeSpriteFrames(), 0u);
    EXPECT_EQ(node->pendingPixels.size(), 2u);
    gfx::SetDefaultPixelFormat(gfx::ARGB32);
    SpriteNode* found = nullptr;
    // Once a pixel format is set, the lookup itself turns the waiting pixels into bitmaps; no
    // separate call is needed.
    ASSERT_EQ(FindSprite(&oid, &found, 0), 0u);
    EXPECT_EQ(found, node);
    EXPECT_TRUE(node->pendingPixels.empty());
    ASSERT_EQ(node->frames.size(), 2u);
    ASSERT_TRUE(GetSpriteFrame(node, 0, &f));
    // The keyed frame gets a mask and no alpha channel, whereas the second frame gets an alpha
    // channel.
    ASSERT_NE(f.mask, nullptr);
    EXPECT_EQ(f.alpha, nullptr);
    // Read back together with the mask, so a masked pixel shows up with a top byte of 0. The
    // buffer returned belongs to the caller.
    uint32_t* back = gfx::BitmapToARGB(f.bitmap, 0, 0, 2, 1, f.mask, nullptr, -1, true, gfx::kLockRead);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0] >> 24, 0u);  // keyed out
    EXPECT_EQ(back[1] & 0xFFFFFF, 0x112233u);
    std::free(back);
    ASSERT_TRUE(GetSpriteFrame(node, 1, &f));
    EXPECT_NE(f.alpha, nullptr);
    gfx::SetDefaultPixelFormat(format);
}

TEST_F(SpriteEngineTest, AFreedSpriteThatALayerShowsStaysHidden) {
    SpriteNode* node = Make(1, {kRed});
    Make(2, {kBlue});
    layers::tbLayer* layer = AddLayer(bg, kernel::OBJ_SPRITE, ObjectID{1, nullptr});
    // The call succeeds although the layer still shows the sprite: the node is kept and marked as
    // hidden.
    ASSERT_EQ(FreeSprite(node, Recorder()), 0u);
    SpriteNode* found = nullptr;
    const ObjectID one{1, nullptr};
    // The number is given up at once, so not even a lookup that includes hidden sprites finds it
    // by number.
    EXPECT_EQ(FindSprite(&one, &found, kernel::LOOKUP_HIDDEN), ERR_FINDSPRITE);
    // Reading the node after freeing it is allowed only because the layer keeps it alive.
    EXPECT_EQ(node->hidden, 1u);
    // The layer no longer refers to the number but to the node itself, so a new sprite 1 could not
    // appear in its place.
    EXPECT_EQ(layer->source.id, 0);
    EXPECT_EQ(layer->source.handle, node);
    // Number 0 with the node as handle is the way that remains to reach a hidden sprite.
    const ObjectID own{0, node};
    ASSERT_EQ(FindSprite(&own, &found, kernel::LOOKUP_HIDDEN), 0u);
    EXPECT_EQ(found, node);
    // A sprite no layer shows goes at once.
    SpriteNode* two = nullptr;
    const ObjectID second{2, nullptr};
    ASSERT_EQ(FindSprite(&second, &two, 0), 0u);
    ASSERT_EQ(FreeSprite(two, Recorder()), 0u);
    EXPECT_EQ(FindSprite(&second, &two, kernel::LOOKUP_HIDDEN), ERR_FINDSPRITE);
}

// Thousands of sprites (their nodes and frame buffers span many pool chunks)
// shown on a picture, half of them freed in a random order and made again
// under the freed numbers: the sprite list, the lookups, each sprite's own
// frame pixels, the on-screen order and the composed picture all follow a
// plain model.
TEST_F(SpriteEngineTest, ManySpritesFreedInRandomOrderFollowAModel) {
    struct Made {
        int32_t id;
        uint32_t colour;
    };
    std::vector<Made> list, screen;  // the sprite list and the on-screen list, in order
    // A fixed seed gives the same order and colours in every run, so a failure can be repeated.
    std::mt19937 random(65);
    const SpriteRedraw none = [](image::BGPicNode*, int32_t, int32_t, int32_t, int32_t) {};
    auto make = [&](int32_t id) {
        // Cut to 24 bits, the form in which the pixels are compared below.
        const uint32_t colour = random() & 0xFFFFFF;
        SpriteNode* node = Make(id, {colour}, 2, 2);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(ShowSprite(bg, node, id % W, id % H, 0, nullptr, none), 0u);
        // New sprites go to the end of both lists, and so does one made again under a freed
        // number.
        list.push_back({id, colour});
        screen.push_back({id, colour});
    };
    // Compares the engine with the model from the outside in: list order, on-screen order, each
    // sprite by its number, and finally every pixel of the picture.
    auto check = [&] {
        std::vector<int32_t> ids, expected;
        for (const SpriteNode* s = FirstSprite(); s; s = s->Next()) ids.push_back(s->header.id);
        for (const Made& m : list) expected.push_back(m.id);
        ASSERT_EQ(ids, expected);
        ids.clear();
        expected.clear();
        for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(bg); e; e = e->next)
            ids.push_back(static_cast<const SpriteNode*>(e->sprite)->header.id);
        for (const Made& m : screen) expected.push_back(m.id);
        ASSERT_EQ(ids, expected);
        for (const Made& m : list) {
            const ObjectID oid{m.id, nullptr};
            SpriteNode* node = nullptr;
            ASSERT_EQ(FindSprite(&oid, &node, 0), 0u);
            ASSERT_EQ(node->header.id, m.id);
            // The far corner of the 2 x 2 frame is read, so a buffer shared with another sprite or
            // given back too early would show the wrong colour.
            ASSERT_EQ(Pixel(node->frames[0].bitmap, 1, 1), m.colour) << m.id;
            ASSERT_EQ(FindOnScreenEntry(bg, node)->x, m.id % W);
        }
        Compose();
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // Starts from the background and goes through the sprites in the order shown, so
                // the last one covering the pixel decides its colour.
                uint32_t colour = kGreen;
                for (const Made& m : screen)
                    if (x >= m.id % W && x < m.id % W + 2 && y >= m.id % H && y < m.id % H + 2) colour = m.colour;
                ASSERT_EQ(At(x, y), colour) << x << "," << y;
            }
    };
    constexpr int32_t kCount = 4000;
    for (int32_t id = 1; id <= kCount; ++id) make(id);
    check();
    std::vector<int32_t> freed;
    for (int round = 0; round < 2; ++round) {
        // A copy is shuffled, because the model list itself shrinks while its sprites are being
        // freed.
        std::vector<Made> order = list;
        std::shuffle(order.begin(), order.end(), random);
        // Half of them go: 2000 of the 4000 in each round.
        order.resize(order.size() / 2);
        for (const Made& m : order) {
            const ObjectID oid{m.id, nullptr};
            SpriteNode* node = nullptr;
            ASSERT_EQ(FindSprite(&oid, &node, 0), 0u);
            ASSERT_EQ(FreeSprite(node, none), 0u);
            auto gone = [&](const Made& x) { return x.id == m.id; };
            // Erasing keeps the order of the rest, just as the engine's lists must.
            list.erase(std::find_if(list.begin(), list.end(), gone));
            screen.erase(std::find_if(screen.begin(), screen.end(), gone));
            freed.push_back(m.id);
        }
        // Checked once with the gaps and once more after they are filled, since the lists differ
        // in order between the two.
        check();
        for (int32_t id : freed) make(id);
        // Without this the second round would make the first round's sprites again although they
        // still exist.
        freed.clear();
        check();
    }
}

}  // namespace
}  // namespace tb::test
