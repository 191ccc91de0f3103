// The geometry of moving objects: step counts, the bounce and damped
// overshoot sequences, smooth stops, waves and the speed rules.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "common/error_codes.h"
#include "gfx/blit.h"
#include "gfx/bitmap.h"
#include "scene/moves/move.h"

namespace tb::layers {
namespace {

// Runs moves without a display and compares the positions they pass through with known ones. Path
// sets up a MovePath, steps it to its end and collects a Pos after each step, so the length of the
// result is the number of steps and its last element is where the move stopped. Speeds pass
// through ResolveMoveSpeed first where the named ones matter; the other tests give pixels per step
// directly. The last test drives a SnapshotMoveTarget through callbacks over small bitmaps,
// changing the picture's size between two Show calls.
struct Pos {
    int32_t x, y;
    bool operator==(const Pos&) const = default;
};

std::vector<Pos> Path(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t fx, int32_t w = 10,
                     int32_t h = 10) {
    MovePath p;
    std::vector<Pos> out;
    // A move that has nothing to do is refused by InitMovePath and comes back as an empty path.
    // The start itself is not recorded otherwise.
    if (!InitMovePath(&p, x1, y1, x2, y2, speed, fx, w, h, 480)) return out;
    // The bound turns a move that fails to finish into a test failure instead of a hang.
    for (int i = 0; i < 100000; ++i) {
        const bool done = StepMovePath(&p);
        out.push_back({p.x, p.y});
        if (done) return out;
    }
    ADD_FAILURE() << "move never ended";
    return out;
}

TEST(MovePath, StepCountsFollowTheSpeed) {
    int32_t px = 0;
    ASSERT_EQ(ResolveMoveSpeed(kNormalSpeed, &px), 0u);
    EXPECT_EQ(Path(0, 0, 100, 0, px, MOVEFX_NONE).size(), 10u);
    ASSERT_EQ(ResolveMoveSpeed(kSlowSpeed, &px), 0u);
    EXPECT_EQ(Path(0, 0, 100, 0, px, MOVEFX_NONE).size(), 20u);
    ASSERT_EQ(ResolveMoveSpeed(kFastSpeed, &px), 0u);
    EXPECT_EQ(px, 15);
    // 100 is no multiple of 15, so the last step has to be shortened to land on 0 exactly.
    EXPECT_EQ(Path(100, 0, 0, 0, 15, MOVEFX_NONE).back(), (Pos{0, 0}));
    // Start and end coincide, so there is no move at all, not even a bounce.
    EXPECT_TRUE(Path(5, 5, 5, 5, 10, MOVEFX_BOUNCE).empty());
}

TEST(MovePath, SpeedRules) {
    int32_t px = 0;
    EXPECT_EQ(ResolveMoveSpeed(0, &px), ERR_WRONGUSAGE);
    EXPECT_EQ(ResolveMoveSpeed(-5, &px), ERR_WRONGUSAGE);
    // Too large a speed is lowered to the maximum, whereas zero and unknown negative values are
    // refused.
    ASSERT_EQ(ResolveMoveSpeed(INT32_MAX, &px), 0u);
    EXPECT_EQ(px, kMaxMoveSpeed);
    EXPECT_EQ(ResolveAnimSpeed(kNormalSpeed), 60);
    EXPECT_EQ(ResolveAnimSpeed(kSlowSpeed), 160);
    EXPECT_EQ(ResolveAnimSpeed(kFastSpeed), 0);
    // The default speed comes back as -1 and so stays distinct from the 0 of the fast speed, which
    // unknown negative values also get.
    EXPECT_EQ(ResolveAnimSpeed(kDefaultSpeed), -1);
    EXPECT_EQ(ResolveAnimSpeed(-9), 0);
    EXPECT_EQ(ResolveAnimSpeed(2), 40);
}

// The turning points of a path along x.
std::vector<int32_t> Turns(const std::vector<Pos>& path) {
    std::vector<int32_t> turns;
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        // The differences are taken in 64 bits because two 32-bit coordinates can lie further
        // apart than 32 bits hold. With steps of +10 and then -10 around 260, the signs differ and
        // 260 is a turn.
        const int64_t a = int64_t{path[i].x} - path[i - 1].x, b = int64_t{path[i + 1].x} - path[i].x;
        if ((a > 0 && b < 0) || (a < 0 && b > 0)) turns.push_back(path[i].x);
    }
    return turns;
}

TEST(MovePath, BounceOvershootsAndEndsOnTheEnd) {
    const std::vector<Pos> right = Path(0, 0, 100, 0, 10, MOVEFX_BOUNCE);
    // Measured from the end at 100 the turns lie at +160, -80, +40, -20 and +10: each swing is
    // half the one before, on the other side.
    EXPECT_EQ(Turns(right), (std::vector<int32_t>{260, 20, 140, 80, 110}));
    EXPECT_EQ(right.back(), (Pos{100, 0}));
    const std::vector<Pos> left = Path(100, 0, 0, 0, 10, MOVEFX_BOUNCE);
    EXPECT_EQ(Turns(left), (std::vector<int32_t>{-160, 80, -40, 20, -10}));
    EXPECT_EQ(left.back(), (Pos{0, 0}));
    // Vertical moves bounce on their own step.
    const std::vector<Pos> down = Path(0, 0, 0, 50, 10, MOVEFX_BOUNCE);
    int32_t deepest = 0;
    for (const Pos& p : down) deepest = std::max(deepest, p.y);
    // The first overshoot is 160 again although the distance is only 50, so it does not depend on
    // the length of the move.
    EXPECT_EQ(deepest, 50 + 160);
    EXPECT_EQ(down.back(), (Pos{0, 50}));
}

TEST(MovePath, DampedOvershootsOnce) {
    const std::vector<Pos> path = Path(0, 0, 100, 0, 8, MOVEFX_DAMPED);
    // A single turn, 64 pixels past the end, and then straight back.
    EXPECT_EQ(Turns(path), (std::vector<int32_t>{164}));
    EXPECT_EQ(path.back(), (Pos{100, 0}));
}

TEST(MovePath, SmoothOutSlowsDownNearTheEnd) {
    const std::vector<Pos> path = Path(0, 0, 200, 0, 20, MOVEFX_SMOOTHOUT);
    // Checked with a fatal assertion because the code below reads the last two elements.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.back(), (Pos{200, 0}));
    const int32_t lastStep = path[path.size() - 1].x - path[path.size() - 2].x;
    EXPECT_LT(lastStep, 20);
    // An even 20 pixels per step would need 10 steps for 200, so more steps mean that some were
    // shorter.
    EXPECT_GT(path.size(), 10u);
}

TEST(MovePath, DiagonalsSpreadTheRemainder) {
    // Wider than tall: 10 steps along x, 37 pixels of y spread over them.
    const std::vector<Pos> path = Path(0, 0, 100, 37, 10, MOVEFX_NONE, 20, 10);
    ASSERT_EQ(path.size(), 10u);
    EXPECT_EQ(path.back(), (Pos{100, 37}));
    // 37 over 10 steps is 3 each with 7 left over; the first step already takes one of those,
    // giving 4.
    EXPECT_EQ(path[0], (Pos{10, 4}));
    // Taller than wide: the y distance leads.
    EXPECT_EQ(Path(0, 0, 37, 100, 10, MOVEFX_NONE, 10, 20).size(), 10u);
}

TEST(MovePath, WavesAndCurvesOnlyBendHorizontalMoves) {
    const std::vector<Pos> wave = Path(0, 100, 400, 100, 10, MOVEFX_SINE);
    int32_t lo = 100, hi = 100;
    for (const Pos& p : wave) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
    }
    // The wave swings at least 40 pixels to both sides of the line at 100, yet the move still ends
    // on that line.
    EXPECT_GE(hi, 140);
    EXPECT_LE(lo, 60);
    EXPECT_EQ(wave.back(), (Pos{400, 100}));
    EXPECT_EQ(Path(0, 0, 0, 100, 10, MOVEFX_SINE), Path(0, 0, 0, 100, 10, MOVEFX_NONE));
    const std::vector<Pos> arc = Path(0, 200, 100, 200, 10, MOVEFX_LOWERCURVE);
    // Element 4 is the fifth of ten steps, close to the middle where the arc is widest. As y grows
    // downwards, the lower curve has the larger values.
    EXPECT_GT(arc[4].y, 200 + 100);
    EXPECT_EQ(arc.back(), (Pos{100, 200}));
    EXPECT_LT(Path(0, 200, 100, 200, 10, MOVEFX_UPPERCURVE)[4].y, 200 - 100);
}

TEST(MovePath, HugeSpeedsAndDistancesStayInRange) {
    // The distance is 4294967285, more than 32 bits signed can hold, and the speed is passed
    // without the limit of ResolveMoveSpeed.
    const std::vector<Pos> path = Path(INT32_MIN + 5, 0, INT32_MAX - 5, 0, INT32_MAX, MOVEFX_BOUNCE);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.back(), (Pos{INT32_MAX - 5, 0}));
}

}  // namespace
}  // namespace tb::layers

namespace tb::layers {
namespace {

// The top byte is masked off so that colours compare equal whatever alpha the bitmap reports.
uint32_t PixelAt(gfx::BitmapHandle* bm, int32_t x, int32_t y) { return gfx::ReadBitmapPixel(bm, x, y, false) & 0xFFFFFF; }

TEST(SnapshotMoveTarget, RestoresFromANewSnapshotAfterAResize) {
    gfx::BitmapHandle* small = gfx::AllocColorBitmap(8, 8, 0, nullptr);
    gfx::BitmapHandle* large = gfx::AllocColorBitmap(12, 12, 0, nullptr);
    gfx::BitmapHandle* shown = gfx::AllocColorBitmap(12, 12, 0, nullptr);
    gfx::BitmapHandle* object = gfx::AllocColorBitmap(2, 2, 0, nullptr);
    gfx::FillBitmapRect(small, 0, 0, 8, 8, 0x0000FF);
    gfx::FillBitmapRect(large, 0, 0, 12, 12, 0x00FF00);
    gfx::FillBitmapRect(object, 0, 0, 2, 2, 0xFF0000);
    // The picture callback captures this variable by reference, so assigning to it later is all it
    // takes to resize the picture.
    SnapshotMoveTarget::Picture picture{small, 8, 8};
    struct Presented {
        int32_t x, y, w, h;
    };
    std::vector<Presented> presented;
    bool released = false;
    {
        SnapshotMoveTarget target({.width = 2,
                                   .height = 2,
                                   .picture = [&] { return picture; },
                                   .planes = [&](int32_t) { return SnapshotMoveTarget::Planes{object}; },
                                   .present =
                                       [&](gfx::BitmapHandle* work, int32_t x, int32_t y, int32_t w, int32_t h) {
                                           // Stands in for the screen: it notes the rectangle and
                                           // copies just that part of the work bitmap to the same
                                           // place.
                                           presented.push_back({x, y, w, h});
                                           gfx::BlitBitmap(work, x, y, shown, x, y, w, h);
                                       },
                                   .release = [&] { released = true; }});
        ASSERT_EQ(target.Begin(), 0u);
        ASSERT_EQ(target.Show(2, 2, 0), 0u);
        ASSERT_EQ(presented.size(), 1u);
        // The rectangle reaches from x 0 to 3, so it holds the object at 2 and 3 and background
        // beside it, which is why pixel 0,0 turns blue.
        EXPECT_EQ(presented[0].x, 0);
        EXPECT_EQ(presented[0].w, 4);
        EXPECT_EQ(PixelAt(shown, 2, 2), 0xFF0000u);
        EXPECT_EQ(PixelAt(shown, 0, 0), 0x0000FFu);
        // The picture grows: the buffers and the snapshot are taken anew.
        picture = {large, 12, 12};
        // The new size is taken up here, before the next Show, whose place at 9,9 would lie
        // outside the old 8 x 8 picture.
        ASSERT_EQ(target.CheckPictureSize(), 0u);
        ASSERT_EQ(target.Show(9, 9, 0), 0u);
        // The spot the object left is refilled from the new green picture, not from the blue
        // snapshot.
        EXPECT_EQ(PixelAt(shown, 2, 2), 0x00FF00u);
        EXPECT_EQ(PixelAt(shown, 10, 10), 0xFF0000u);
        // Off the picture: nothing to present.
        ASSERT_EQ(target.Show(40, 40, 0), 0u);
        ASSERT_EQ(target.Show(50, 50, 0), 0u);
        // Four calls to Show gave three presentations: going from one place off the picture to
        // another has nothing to wipe and nothing to draw.
        EXPECT_EQ(presented.size(), 3u);
    }
    // The release callback runs when the target is destroyed at the end of the block above.
    EXPECT_TRUE(released);
    // The bitmaps stay the test's own and are freed once the target that used them is gone.
    for (gfx::BitmapHandle* bm : {small, large, shown, object}) gfx::FreeColorBitmap(bm);
}

}  // namespace
}  // namespace tb::layers
