// Switching an open display between a window and full screen on a real X
// server (one screen mode, so full screen keeps the server's size).
#include "screen/screen_fixture.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

// None of these tests names a display when it switches mode: the command works on the current one.
// With a single display nothing more is needed, while the test with two sets currentDisplay by
// hand before each switch.
class ModeSwitchTest : public ScreenX11Fixture {
protected:

    // Mode 2 asks for full screen and mode 1 for a window. The size is pushed only when w is
    // non-zero, so the default call leaves the size to the command. The result is the command's
    // error code, 0 when the switch worked.
    uint32_t ChangeMode(int32_t mode, int32_t w = 0, int32_t h = 0) {
        return Call(libs::CmdChangeDisplayMode, [&] {
            vm::PushNumber(L, mode);
            if (w) {
                vm::PushNumber(L, w);
                vm::PushNumber(L, h);
            }
        });
    }
    // Walks the global display list, in which a backfill is linked like any other display. A
    // full-screen display therefore counts as two.
    int Count() {
        int n = 0;
        for (DisplayRecord* r = display::Displays().displayList; r; r = r->Next()) ++n;
        return n;
    }
};

TEST_F(ModeSwitchTest, FullScreenAndBackRestoresPlaceAndStyle) {
    // Place, size and the sizeable style are set explicitly because they are what the switch back
    // must restore. The colour is multiplied by 1.0 because the fields hold numbers as doubles.
    ASSERT_EQ(Create(1, {{"x", 10.0}, {"y", 20.0}, {"width", 320.0}, {"height", 200.0}, {"sizeable", true},
                         {"color", 0xFF0000 * 1.0}}),
              0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(ChangeMode(2), 0u);
    EXPECT_EQ(d->win.fullScreen, 1);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    // Full screen swaps the two style flags, borderless on and sizeable off. The switch back
    // further down must reverse both.
    EXPECT_TRUE(d->flags & display::DISPF_BORDERLESS);
    EXPECT_FALSE(d->flags & display::DISPF_SIZEABLE);
    EXPECT_EQ(d->win.savedValid, 1);
    // Centred on the monitor, with a black backfill behind it.
    std::string info = Xwininfo(WindowOf(d));
    // The server's screen is 1024 x 768, so the 320 x 200 window belongs at x = 352 and, on the
    // next line, y = 284.
    EXPECT_EQ(Field(info, "Absolute upper-left X"), (1024 - 320) / 2) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), (768 - 200) / 2) << info;
    DisplayRecord* backfill = display::BackfillOf(d);
    ASSERT_NE(backfill, nullptr);
    EXPECT_EQ(backfill->state, display::DISPSTATE_OPEN);
    EXPECT_EQ(Count(), 2);
    const Window root = DefaultRootWindow(dpy);
    // The window covers 352..671 x 284..483. The point 5,5 lies outside it and shows the backfill,
    // while 512,384 lies inside and shows the display's own colour.
    EXPECT_EQ(Pixel(root, 5, 5), 0u);
    EXPECT_EQ(Pixel(root, 512, 384), 0xFF0000u);
    // A second full screen of the same size changes nothing.
    const Window full = WindowOf(d);
    // 1024 x 768 is the size already in use. The unchanged window id shows that the window was not
    // closed and opened again.
    ASSERT_EQ(ChangeMode(2, 1024, 768), 0u);
    EXPECT_EQ(WindowOf(d), full);
    // Back to the window: its place and style, no backfill.
    ASSERT_EQ(ChangeMode(1), 0u);
    EXPECT_EQ(d->win.fullScreen, 0);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    EXPECT_TRUE(d->flags & display::DISPF_SIZEABLE);
    EXPECT_FALSE(d->flags & display::DISPF_BORDERLESS);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
    EXPECT_EQ(Count(), 1);
    info = Xwininfo(WindowOf(d));
    // These are the coordinates given to Create, not the centred 352 and 284 that full screen
    // used.
    EXPECT_EQ(Field(info, "Absolute upper-left X"), 10) << info;
    EXPECT_EQ(Field(info, "Absolute upper-left Y"), 20) << info;
    EXPECT_EQ(Field(info, "Width"), 320) << info;
    // A window asked to be a window stays as it is.
    const Window window = WindowOf(d);
    ASSERT_EQ(ChangeMode(1), 0u);
    EXPECT_EQ(WindowOf(d), window);
}

TEST_F(ModeSwitchTest, TwoFullScreenDisplaysOnOneMonitor) {
    ASSERT_EQ(Create(1, {{"width", 320.0}, {"height", 200.0}}), 0u);
    ASSERT_EQ(Create(2, {{"width", 200.0}, {"height", 100.0}}), 0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    // ChangeMode takes no id, so the target has to be chosen here.
    display::Displays().currentDisplay = Find(1);
    ASSERT_EQ(ChangeMode(2), 0u);
    display::Displays().currentDisplay = Find(2);
    // The refusal must leave the second display as it was, an open window, which the checks below
    // confirm.
    EXPECT_EQ(ChangeMode(2), ERR_MONITORFULLSCREEN);
    // The number in the message counts monitors from 1, as the script commands do.
    EXPECT_EQ(kernel::ErrorText(ERR_MONITORFULLSCREEN), "Monitor 1 is already in fullscreen mode!");
    EXPECT_EQ(Find(2)->win.fullScreen, 0);
    EXPECT_EQ(Find(2)->state, display::DISPSTATE_OPEN);
    // The first one's monitor is not free for the second's Alt+Return.
    EXPECT_FALSE(display::IsDisplayOnFreeMonitor(Find(2)));
    // A display does not block itself: the monitor counts as free for the one that fills it.
    EXPECT_TRUE(display::IsDisplayOnFreeMonitor(Find(1)));
    display::Displays().currentDisplay = Find(1);
    ASSERT_EQ(ChangeMode(1), 0u);
    // The global must not go on pointing at a record of this test.
    display::Displays().currentDisplay = nullptr;
}

TEST_F(ModeSwitchTest, FullScreenDisplayClosedRemovesItsBackfill) {
    // The mode is part of the creation table here, so opening alone leads to full screen, without
    // the mode command.
    ASSERT_EQ(Create(1, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("fullscreen")}}), 0u);
    ASSERT_EQ(display::OpenAllDisplays(nullptr, nullptr), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.fullScreen, 1);
    ASSERT_NE(display::BackfillOf(d), nullptr);
    ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    // Closing keeps the record, so d stays valid and one entry remains in the list. Only the
    // backfill goes, and the full-screen mark is cleared.
    EXPECT_EQ(d->win.fullScreen, 0);
    EXPECT_EQ(Count(), 1);
    // Opened again with the same mode.
    ASSERT_EQ(Open(1), 0u);
    // The mode from the creation table outlasts the close, although fullScreen itself was reset to
    // 0.
    EXPECT_EQ(d->win.fullScreen, 1);
    EXPECT_EQ(Count(), 2);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

// Each test paints the root window green and opens a picture with a cut-away left half on top of
// it. Green showing in that half proves that the window really has a hole there.
class ShapedWindowTest : public ScreenX11Fixture {
protected:
    // A w x h picture of one colour whose left half is cut away by a mask
    // (or made transparent by an alpha channel).
    void MakeHalfPicture(int32_t id, int32_t w, int32_t h, uint32_t colour, bool alpha) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(w, h, 0, nullptr);
        // The ASSERT macros return only from this helper. After a failure here the calling test
        // still runs on.
        ASSERT_NE(bm, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, w, h, colour);
        // Planes are filled through their locks (a data pointer given at
        // allocation would be adopted by the plane).
        gfx::BitmapHandle* plane = alpha ? gfx::AllocAlphaChannel(w, h, true, nullptr, 0)
                                         : gfx::AllocMask(bm, w, h, true, nullptr, 0);
        ASSERT_NE(plane, nullptr);
        gfx::LockInfo li;
        ASSERT_TRUE(gfx::LockBitmapPixels(plane, 0, &li));
        // Only the right half is written, so the left half relies on the new plane starting out as
        // zeros.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = w / 2; x < w; ++x) {
                // Alpha takes one byte per pixel, the mask one bit with the leftmost pixel in the
                // high bit. For x = 50 the mask sets bit 0x80 >> 2 = 0x20 in byte 6. Rows are
                // modulo bytes apart, which need not equal the width.
                if (alpha) li.pixels[size_t(y) * li.modulo + size_t(x)] = 255;
                else li.pixels[size_t(y) * li.modulo + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            }
        gfx::UnlockBitmapPixels(&li);
        gfx::BitmapHandle* mask = alpha ? nullptr : plane;
        gfx::BitmapHandle* alphaPlane = alpha ? plane : nullptr;
        ObjectID oid{id, nullptr};
        ASSERT_EQ(image::AddBGPic(&oid, {.width = w,
                                         .height = h,
                                         .rowLength = w,
                                         .bitmap = bm,
                                         .mask = mask,
                                         .alpha = alphaPlane}),
                  0u);
    }
    // Setting the background draws nothing by itself, so the clear is needed to paint it. XSync
    // then waits until the server has done so.
    void GreenRoot() {
        const Window root = DefaultRootWindow(dpy);
        XSetWindowBackground(dpy, root, 0x00FF00);
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }
};

TEST_F(ShapedWindowTest, MaskCutsTheWindowAndMakesItBorderless) {
    GreenRoot();
    MakeHalfPicture(7, 100, 60, 0xFF0000, false);
    // No size is given, so the window takes the picture's 100 x 60. At 0,0 its pixels have the
    // same coordinates as the root's.
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"x", 0.0}, {"y", 0.0}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    // The table did not ask for a borderless window; the mask alone brings this about.
    EXPECT_TRUE(d->flags & display::DISPF_BORDERLESS);
    // A mask gives the window a shape region but leaves this flag at 0. The alpha channel in the
    // next test sets it.
    EXPECT_EQ(d->win.shaped, 0);
    auto* p = static_cast<platform::PlatformDisplay*>(d->win.window);
    ASSERT_NE(p->window, nullptr);
    EXPECT_NE(p->window->shapeRegion, 0u);
    const Window root = DefaultRootWindow(dpy);
    // x = 10 lies in the cut half (0..49), where the root shows through, and x = 80 in the kept
    // half (50..99).
    EXPECT_EQ(SettledPixel(root, 10, 30, 0x00FF00u), 0x00FF00u);
    EXPECT_EQ(SettledPixel(root, 80, 30, 0xFF0000u), 0xFF0000u);
}

TEST_F(ShapedWindowTest, AlphaChannelMakesATranslucentShapedWindow) {
    GreenRoot();
    MakeHalfPicture(7, 100, 60, 0x0000FF, true);
    ASSERT_EQ(Create(1, {{"bgpic", 7.0}, {"x", 0.0}, {"y", 0.0}}), 0u);
    ASSERT_EQ(Open(1), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.shaped, 1);
    auto* p = static_cast<platform::PlatformDisplay*>(d->win.window);
    ASSERT_NE(p->window, nullptr);
    EXPECT_NE(p->window->shapeRegion, 0u);
    EXPECT_FALSE(p->window->alphaCopy.empty());
    const Window root = DefaultRootWindow(dpy);
    // The plane holds only 0 and 255, so the expected colours are pure green and pure blue, with
    // no blend.
    EXPECT_EQ(SettledPixel(root, 10, 30, 0x00FF00u), 0x00FF00u);
    EXPECT_EQ(SettledPixel(root, 80, 30, 0x0000FFu), 0x0000FFu);
    // The same point is read from the window as well as from the root.
    EXPECT_EQ(SettledPixel(WindowOf(d), 80, 30, 0x0000FFu), 0x0000FFu);
}

}  // namespace
}  // namespace tb::test
