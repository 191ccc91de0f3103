// Resizing displays: by the script (sizes in percent, kept aspect ratio),
// by the user (auto and layer scaling), with hooks told of new sizes.
#include "screen/screen_fixture.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

class ResizeTest : public ScreenX11Fixture {
protected:
    // A number is pushed as a number, while text such as "50%" stays a string for the command to
    // interpret. The optional table goes last, after width and height.
    uint32_t ChangeSize(const ScreenValue& w, const ScreenValue& h, const ScreenFields* table = nullptr) {
        auto push = [&](const ScreenValue& v) {
            if (auto* n = std::get_if<double>(&v)) vm::PushNumber(L, *n);
            else vm::PushString(L, std::get<std::string>(v).c_str());
        };
        return Call(libs::CmdChangeDisplaySize, [&] {
            push(w);
            push(h);
            if (table) PushScreenTable(L, *table);
        });
    }
};

TEST_F(ResizeTest, PercentSizesAndKeptAspectRatio) {
    ASSERT_EQ(Create(1, {{"width", 640.0}, {"height", 480.0}, {"borderless", true}}), 0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    // The value 100000 asks for a side worked out from the other. 50% of 640 is 320, and the
    // height follows as 480 * 320 / 640 = 240.
    ASSERT_EQ(ChangeSize(std::string("50%"), 100000.0), 0u);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 240);
    // Without scaling, the background picture itself takes on the new size.
    EXPECT_EQ(d->bgpic->ownWidth, 320);
    XSync(dpy, False);
    std::string info = Xwininfo(WindowOf(d));
    EXPECT_EQ(Field(info, "Width"), 320) << info;
    EXPECT_EQ(Field(info, "Height"), 240) << info;
    // Centred again: no "x" in the table.
    EXPECT_EQ(Field(info, "Absolute upper-left X"), (1024 - 320) / 2) << info;
    // Over 100 percent, and the other side kept.
    ASSERT_EQ(ChangeSize(100000.0, std::string("150%")), 0u);
    // Percentages refer to the current size, not the original one: 150% of 240 is 360, and the
    // width follows as 320 * 360 / 240 = 480.
    EXPECT_EQ(d->height, 360);
    EXPECT_EQ(d->width, 480);
    // With both sides to be worked out there is nothing to start from. This call and the zero
    // width below fail and leave the size alone.
    EXPECT_EQ(ChangeSize(100000.0, 100000.0), ERR_WRONGUSAGE);
    EXPECT_EQ(ChangeSize(0.0, 10.0), ERR_BADDIMENSIONS);
    EXPECT_EQ(d->width, 480);
}

TEST_F(ResizeTest, UserResizeOfAnAutoScaledDisplayMovesOnlyTheScaleAndMargins) {
    MakeBGPic(Num(7), 0xFF0000, 320, 200);
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"scalemode", 1.0}, {"scalewidth", 640.0}, {"scaleheight", 400.0},
                         {"keepproportions", true}, {"borderless", true}, {"x", 0.0}, {"y", 0.0}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    int sizes = 0;
    display::DisplayHook hook;
    // Packs width and height into one number, so 800 x 600 arrives as 8000600. Other messages are
    // ignored.
    hook.callback = [](display::DisplayHook*, uint32_t message, const void* data, void* user) {
        if (message != display::kMsgSize) return;
        const auto* wh = static_cast<const int32_t*>(data);
        *static_cast<int*>(user) = wh[0] * 10000 + wh[1];
    };
    hook.userData = &sizes;
    hook.display = d;
    // The hook lives on this test's stack, so it has to be unlinked again before the test returns.
    d->callbacks.hooks = &hook;
    // The window became 800 x 600, as the X11 pump reports it.
    ASSERT_EQ(display::ResizeDisplay(d, 0, 0, 800, 600, 0, 0), 0u);
    EXPECT_EQ(d->width, 800);
    EXPECT_EQ(d->height, 600);
    // The 320 x 200 picture fits 800 x 600 at a factor of 2.5, which gives 800 x 500. The 100 rows
    // left over are split into margins of 50 above and below.
    EXPECT_EQ(d->scale.scaleWidth, 800);
    EXPECT_EQ(d->scale.scaleHeight, 500);
    EXPECT_EQ(d->scale.marginTop, 50);
    EXPECT_EQ(d->scale.marginBottom, 50);
    // Auto scaling leaves the picture at its own size; only the scale values change.
    EXPECT_EQ(d->bgpic->ownWidth, 320);
    EXPECT_EQ(d->bgpic->shownHeight, 200);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 2.5);
    EXPECT_EQ(sizes, 800 * 10000 + 600);
    d->callbacks.hooks = nullptr;
}

TEST_F(ResizeTest, ScriptResizeOfALayerScaledDisplayChangesThePictureNotTheWindow) {
    MakeBGPic(Num(7), 0x00FF00, 320, 200);
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"scalemode", 2.0}, {"scalewidth", 640.0}, {"scaleheight", 400.0},
                         {"borderless", true}, {"x", 0.0}, {"y", 0.0}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(d->scale.layerScale, 1);
    // With layer scaling the shown picture is a scaled one, while its own size stays apart from
    // that.
    EXPECT_EQ(d->bgpic->shownWidth, 640);
    // The size asked for applies to the picture. The window stays 640 wide, so the factor becomes
    // 640 / 160 = 4.
    ASSERT_EQ(ChangeSize(160.0, 100.0), 0u);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->bgpic->ownWidth, 160);
    EXPECT_EQ(d->bgpic->ownHeight, 100);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 4.0);
    XSync(dpy, False);
    const std::string info = Xwininfo(WindowOf(d));
    EXPECT_EQ(Field(info, "Width"), 640) << info;
    // The user makes the window smaller: the picture is shown at its size.
    ASSERT_EQ(display::ResizeDisplay(d, 0, 0, 320, 200, 0, 0), 0u);
    EXPECT_EQ(d->scale.scaleWidth, 320);
    EXPECT_EQ(d->bgpic->shownWidth, 320);
    EXPECT_EQ(d->bgpic->shownHeight, 200);
    // This point is close to the bottom right corner, so the picture must fill the whole 320 x 200
    // window.
    EXPECT_EQ(SettledPixel(WindowOf(d), 300, 190, 0x00FF00u), 0x00FF00u);
    // At the picture's own size its scaling is undone.
    ASSERT_EQ(display::ResizeDisplay(d, 0, 0, 160, 100, 0, 0), 0u);
    // Both members hold the same bitmap, so no scaled copy is in use any more.
    EXPECT_EQ(d->bgpic->shown.bitmap, d->bgpic->own.bitmap);
    EXPECT_EQ(d->bgpic->shownWidth, 160);
    EXPECT_DOUBLE_EQ(d->scale.scaleFactorX, 1.0);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

TEST_F(ResizeTest, FitScaleFillsTheMonitorKeepingProportions) {
    MakeBGPic(Num(7), 0x0000FF, 320, 200);
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"scalemode", 1.0}, {"scalewidth", 640.0}, {"scaleheight", 400.0},
                         {"fitscale", true}, {"keepproportions", true}, {"borderless", true}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    display::DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.x, 0);
    EXPECT_EQ(d->win.y, 0);
    // The fit to the monitor overrides the 640 x 400 asked for in the table.
    EXPECT_EQ(d->width, 1024);
    EXPECT_EQ(d->height, 768);
    EXPECT_EQ(d->scale.scaleWidth, 1024);
    // The width limits the factor: 1024 / 320 = 3.2, so the height is 640. The remaining 128 rows
    // make two margins of 64.
    EXPECT_EQ(d->scale.scaleHeight, 640);
    EXPECT_EQ(d->scale.marginTop, 64);
    EXPECT_EQ(d->scale.marginBottom, 64);
    EXPECT_EQ(d->bgpic->ownWidth, 320);
    XSync(dpy, False);
    const std::string info = Xwininfo(WindowOf(d));
    EXPECT_EQ(Field(info, "Width"), 1024) << info;
    // Row 10 lies in the top margin, which is black; row 400 on the next line lies within the
    // picture.
    EXPECT_EQ(SettledPixel(WindowOf(d), 500, 10, 0u), 0u);
    EXPECT_EQ(SettledPixel(WindowOf(d), 500, 400, 0x0000FFu), 0x0000FFu);
}

}  // namespace
}  // namespace tb::test
