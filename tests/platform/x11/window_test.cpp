/*
 * Opens windows with different flags and looks at the result mostly from outside, through window
 * properties, xprop, xwininfo or a second connection, because what counts is what the server
 * holds. Descriptor fields are set between AddDisplay and OpenX11Window when the new window must
 * already reflect them. Tests that need an extension to be absent install a changed function table
 * and remove it again at the end. The shape rectangles and the icon set are also checked as plain
 * data.
 */
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "common/error_codes.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform::test {
namespace {

// A format-32 property of a window as longs (empty when missing).
std::vector<long> Property(Display* dpy, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // The length is counted in 32-bit units and is large enough to fetch the property in one
    // request. A missing property still returns Success, but with format 0, so the result stays
    // empty.
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 0x7FFFFFFF, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        // Xlib delivers format-32 items as an array of long, even where a long has 64 bits.
        const long* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + items);
    }
    // Freed outside the condition, so that data in another format is released as well.
    if (data) XFree(data);
    return out;
}

std::string WindowId(const PlatformDisplay* d) { return std::to_string(d->window->window); }

TEST_F(X11Test, FixedSizeWindowCarriesTitleHintsAndMotifFunctions) {
    StartServer();
    InternWmDelete(server_->name());
    PlatformDisplay* d = AddDisplay(200, 150, 0);
    // Title and position go into the descriptor before the window is opened, which is why
    // OpenDisplay is not used here.
    Desc(d).title = "Hello there";
    Desc(d).x = 30;
    Desc(d).y = 40;
    ASSERT_EQ(OpenX11Window(d, true, nullptr, nullptr), 0u);
    const std::string id = WindowId(d);
    std::string xprop = RunWithDisplay(server_->name(), {"/usr/bin/xprop", "-id", id});
    EXPECT_NE(xprop.find("WM_NAME(STRING) = \"Hello there\""), std::string::npos) << xprop;
    // Equal minimum and maximum sizes are how a window tells the window manager that it cannot be
    // resized.
    EXPECT_NE(xprop.find("program specified minimum size: 200 by 150"), std::string::npos) << xprop;
    EXPECT_NE(xprop.find("program specified maximum size: 200 by 150"), std::string::npos) << xprop;
    EXPECT_NE(xprop.find("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW"), std::string::npos);
    std::string info = RunWithDisplay(server_->name(), {"/usr/bin/xwininfo", "-id", id});
    EXPECT_NE(info.find("Class: InputOutput"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 200"), std::string::npos);
    EXPECT_NE(info.find("Absolute upper-left X:  30"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos);

    Display* dpy = d->window->display;
    // The first value says which fields are valid, here just the functions. In those, bit 1 means
    // all functions except the ones also listed, so 0x13 takes away resize (2) and maximize
    // (0x10).
    EXPECT_EQ(Property(dpy, d->window->window, "_MOTIF_WM_HINTS"),
              (std::vector<long>{1, 0x13, 0, 0, 0}));
    // The property states the supported version of the drag-and-drop protocol.
    EXPECT_EQ(Property(dpy, d->window->window, "XdndAware"), std::vector<long>{5});
    std::vector<long> icons = Property(dpy, d->window->window, "_NET_WM_ICON");
    ASSERT_EQ(icons.size(), kIconSetLength);
    // Each icon is its width, its height and then its pixels. The 16 by 16 icon fills 2 + 256
    // values, so the next one starts at index 258 with 24.
    EXPECT_EQ(icons[0], 16);
    EXPECT_EQ(icons[1], 16);
    EXPECT_EQ(icons[2 + 256], 24);
    // Sent in pieces, the property holds the whole set in order (Xlib hands
    // format-32 items back sign-extended: compare the 32 bits).
    const std::vector<long> set = BuiltInIconSet();
    size_t differ = 0;
    for (size_t i = 0; i < kIconSetLength; ++i)
        differ += static_cast<uint32_t>(icons[i]) != static_cast<uint32_t>(set[i]);
    EXPECT_EQ(differ, 0u);
    EXPECT_TRUE(Property(dpy, d->window->window, "_NET_WM_STATE").empty());
}

TEST_F(X11Test, MotifHintsFollowTheDisplayFlags) {
    StartServer();
    // The expected values are the first two fields of the Motif hints. Flags 3 also makes the
    // decorations field valid, and its 0 removes the frame. Functions 9 excludes minimize (8) from
    // all. The last case excludes close (0x20), move (4), and resize with maximize (0x12).
    struct Case {
        uint32_t flags;
        long motifFlags, functions;
    } cases[] = {
        {kDisplaySizeable, 1, 1},
        {kDisplayBorderless | kDisplaySizeable, 3, 1},
        {kDisplayNoHide | kDisplaySizeable, 1, 9},
        {kDisplayNoClose | kDisplayFixed, 1, 1 + 0x20 + 4 + 0x12},
    };
    for (const Case& c : cases) {
        PlatformDisplay* d = OpenDisplay(100, 80, c.flags);
        EXPECT_EQ(Property(d->window->display, d->window->window, "_MOTIF_WM_HINTS"),
                  (std::vector<long>{c.motifFlags, c.functions, 0, 0, 0}))
            << "flags " << c.flags;
    }
    // A sizeable window states its position only.
    std::string xprop = RunWithDisplay(server_->name(), {"/usr/bin/xprop", "-id",
                                                         WindowId(displays_[0].get())});
    // The first display is the window of the first case, the one with just kDisplaySizeable.
    EXPECT_EQ(xprop.find("minimum size"), std::string::npos) << xprop;
    EXPECT_NE(xprop.find("program specified location"), std::string::npos) << xprop;
}

TEST_F(X11Test, BorderlessMonitorSizedWindowIsMarkedFullScreen) {
    StartServer("640x480x24");
    // Three windows separate the two conditions: the second is one pixel too narrow, and the third
    // has the right size but is not borderless.
    PlatformDisplay* full = OpenDisplay(640, 480, kDisplayBorderless);
    PlatformDisplay* smaller = OpenDisplay(639, 480, kDisplayBorderless);
    PlatformDisplay* framed = OpenDisplay(640, 480, 0);
    Display* dpy = full->window->display;
    // The state property is a list of atoms, so the expected value is the number of this atom on
    // the server.
    const long fullscreen = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
    EXPECT_EQ(Property(dpy, full->window->window, "_NET_WM_STATE"), std::vector<long>{fullscreen});
    EXPECT_TRUE(Property(dpy, smaller->window->window, "_NET_WM_STATE").empty());
    EXPECT_TRUE(Property(dpy, framed->window->window, "_NET_WM_STATE").empty());
}

// Whether another client can take the pointer: AlreadyGrabbed while one of
// our windows holds the full-screen grab.
int GrabFromOutside(const std::string& name) {
    Display* other = XOpenDisplay(name.c_str());
    int r = XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
    // Closing the connection also releases the pointer if the grab succeeded, so the probe leaves
    // nothing behind.
    XCloseDisplay(other);
    return r;
}

TEST_F(X11Test, OneFullScreenDisplayGrabsTwoDoNot) {
    StartServer();
    PlatformDisplay* a = AddDisplay(320, 240, kDisplayBorderless);
    Desc(a).fullScreen = 1;
    ASSERT_EQ(OpenX11Window(a, true, nullptr, nullptr), 0u);
    EXPECT_EQ(a->window->grabbed, 1u);
    EXPECT_EQ(GrabFromOutside(server_->name()), AlreadyGrabbed);

    PlatformDisplay* b = AddDisplay(320, 240, kDisplayBorderless);
    Desc(b).fullScreen = 1;
    ASSERT_EQ(OpenX11Window(b, true, nullptr, nullptr), 0u);
    // Opening the second full-screen window also takes the grab away from the first.
    EXPECT_EQ(a->window->grabbed, 0u);
    EXPECT_EQ(b->window->grabbed, 0u);
    // The ungrab may still wait in the output buffer of this connection. Without the round trip
    // the other client could be refused.
    XSync(a->window->display, False);
    EXPECT_EQ(GrabFromOutside(server_->name()), GrabSuccess);

    // A full-screen display that asks for no grab stays out of it.
    PlatformDisplay* c = AddDisplay(100, 100, 0);
    Desc(c).fullScreen = 1;
    c->noGrab = 1;
    ASSERT_EQ(OpenX11Window(c, true, nullptr, nullptr), 0u);
    EXPECT_EQ(c->window->grabbed, 0u);
}

TEST_F(X11Test, FullScreenGrabEndsWithTheWindow) {
    StartServer();
    PlatformDisplay* a = AddDisplay(320, 240, 0);
    Desc(a).fullScreen = 1;
    ASSERT_EQ(OpenX11Window(a, true, nullptr, nullptr), 0u);
    EXPECT_EQ(GrabFromOutside(server_->name()), AlreadyGrabbed);
    CloseX11Window(a);
    // The window record survives the close, and its null display marks it as closed.
    EXPECT_EQ(a->window->display, nullptr);
    EXPECT_EQ(GrabFromOutside(server_->name()), GrabSuccess);
}

TEST_F(X11Test, TranslucentWindowNeedsAnARGBVisualAndDepth24) {
    std::vector<uint8_t> alpha(64 * 64, 255);
    PlaneView plane{alpha.data(), 64};
    {
        StartServer("320x200x16");
        PlatformDisplay* d = AddDisplay(64, 64, 0);
        // A 16-bit Xvfb still offers a 32-bit visual through Composite.
        EXPECT_EQ(OpenX11Window(d, true, nullptr, &plane), ERR_NEEDCOMPOSITE);
        // Ends the first server and sets the fixture up again, so that one test can use two
        // servers. GoogleTest itself runs the final TearDown.
        TearDown();
        SetUp();
    }
    {
        StartServer("320x200x24", {"-extension", "Composite"});
        PlatformDisplay* d = AddDisplay(64, 64, 0);
        EXPECT_EQ(OpenX11Window(d, true, nullptr, &plane), ERR_NOARGBVISUAL);
        // A refused window must not keep a copy of the alpha plane.
        EXPECT_TRUE(d->window->alphaCopy.empty());
    }
}

TEST_F(X11Test, ShapedWindowWithoutXFixesFails) {
    StartServer();
    X11Ext none;  // nothing loaded
    SetX11ExtensionsForTest(&none);
    std::vector<uint8_t> mask(8 * 8, 0xFF);
    PlaneView plane{mask.data(), 8};
    PlatformDisplay* d = AddDisplay(64, 8, 0);
    EXPECT_EQ(OpenX11Window(d, true, &plane, nullptr), ERR_XFIXES);
    // The table is a local variable, so the installed pointer has to go before it does.
    SetX11ExtensionsForTest(nullptr);
}

TEST(ShapeRectangles, RunsMergeWhenTheirEdgesMatch) {
    // 16x4 mask:   row 0: ....XXXX....XX..
    //              row 1: ....XXXX....XXX.
    //              row 2: ....XXXX........
    //              row 3: XX..............
    const uint8_t mask[] = {0x0F, 0x0C, 0x0F, 0x0E, 0x0F, 0x00, 0xC0, 0x00};
    std::vector<XRectangle> r = ShapeRectangles(PlaneView{mask, 2}, true, 16, 4);
    // Searches the whole list, so the order of the rectangles does not matter here.
    auto has = [&](int x, int y, int w, int h) {
        for (const XRectangle& q : r)
            if (q.x == x && q.y == y && q.width == w && q.height == h) return true;
        return false;
    };
    // The run at column 4 has the same edges in three rows and becomes one 4 by 3 rectangle. The
    // runs at column 12 are 2 and 3 wide, so they stay apart although they touch.
    EXPECT_EQ(r.size(), 4u);
    EXPECT_TRUE(has(4, 0, 4, 3));
    EXPECT_TRUE(has(12, 0, 2, 1));
    EXPECT_TRUE(has(12, 1, 3, 1));
    EXPECT_TRUE(has(0, 3, 2, 1));

    // The same function with one byte per pixel. The last row covers the columns above it too, but
    // its edges differ, so it begins a new rectangle.
    const uint8_t alpha[] = {0, 9, 9, 0, 0, 9, 9, 0, 9, 9, 9, 9};
    std::vector<XRectangle> a = ShapeRectangles(PlaneView{alpha, 4}, false, 4, 3);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_TRUE((a[0].x == 1 && a[0].y == 0 && a[0].width == 2 && a[0].height == 2));
    EXPECT_TRUE((a[1].x == 0 && a[1].y == 2 && a[1].width == 4 && a[1].height == 1));
}

TEST_F(X11Test, MaskedWindowGetsItsShape) {
    StartServer();
    // 16x4: an 8x2 block in the middle rows.
    const uint8_t mask[] = {0x00, 0x00, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00};
    PlaneView plane{mask, 2};
    PlatformDisplay* d = AddDisplay(16, 4, kDisplayBorderless);
    ASSERT_EQ(OpenX11Window(d, true, &plane, nullptr), 0u);
    std::string out = RunWithDisplay(server_->name(),
                                     {"/usr/bin/xwininfo", "-shape", "-id", WindowId(d)});
    // Bits 4 to 11 are set in rows 1 and 2, which gives a width of 8, a height of 2 and an offset
    // of (4, 1).
    EXPECT_NE(out.find("Window shape extents:  8x2+4+1"), std::string::npos) << out;
}

TEST_F(X11Test, WaitUntilViewableGivesUpOnAWindowThatCannotShow) {
    StartServer();
    PlatformDisplay* d = OpenDisplay();
    X11WindowRecord* rec = d->window;
    // A mapped child of an unmapped parent is never viewable.
    Window parent = XCreateSimpleWindow(rec->display, rec->root, 0, 0, 10, 10, 0, 0, 0);
    Window child = XCreateSimpleWindow(rec->display, parent, 0, 0, 5, 5, 0, 0, 0);
    XMapWindow(rec->display, child);
    // The function gets by with the display and window fields, so the rest of the record stays
    // zero.
    X11WindowRecord probe = {};
    probe.display = rec->display;
    probe.window = child;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitUntilViewable(&probe));
    auto s = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start).count();
    // The lower limit shows that it really waited and did not give up at once; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(s, 1900);
    EXPECT_LT(s, 4000);
    // Restoring a window that is already shown returns at once.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(OSSetWindowIconified(d, false), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));  // not the 2 s wait
}

TEST_F(X11Test, MoveResizeAndTitleReachTheServer) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(100, 100, 0);
    // The functions take no values of their own; they pass on what the descriptor holds, so the
    // fields are changed first.
    Desc(d).x = 50;
    Desc(d).y = 60;
    Desc(d).width = 120;
    Desc(d).height = 90;
    OSMoveResizeWindow(d);
    Desc(d).title = "Renamed";
    OSSetWindowTitle(d);
    // The tools below are separate clients, so the changes must have reached the server before
    // they look.
    XSync(d->window->display, False);
    std::string info = RunWithDisplay(server_->name(), {"/usr/bin/xwininfo", "-id", WindowId(d)});
    EXPECT_NE(info.find("Absolute upper-left X:  50"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  60"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 120"), std::string::npos) << info;
    EXPECT_NE(info.find("\"Renamed\""), std::string::npos) << info;
    std::string xprop = RunWithDisplay(server_->name(), {"/usr/bin/xprop", "-id", WindowId(d)});
    // The size hints of a fixed-size window have to follow the new size, or they would contradict
    // it.
    EXPECT_NE(xprop.find("program specified minimum size: 120 by 90"), std::string::npos) << xprop;
}

// The user's screen-saver timeout as another client sees it.
int SaverTimeout(const std::string& name) {
    Display* other = XOpenDisplay(name.c_str());
    int timeout, interval, blanking, exposures;
    XGetScreenSaver(other, &timeout, &interval, &blanking, &exposures);
    XCloseDisplay(other);
    return timeout;
}

// The parameter decides which window closes first: true means the one opened first.
class ScreenSaver : public X11Test, public ::testing::WithParamInterface<bool> {};

// Without the screen-saver extension the settings are saved and set to 0;
// two windows that switch it off and close in either order bring the user's
// setting back.
TEST_P(ScreenSaver, ClosingInAnyOrderRestoresTheUserSetting) {
    StartServer();
    // A copy of the real table without the screen-saver functions, which forces the way through
    // the saved settings.
    X11Ext noSaver = X11Extensions();
    noSaver.saver = {};
    SetX11ExtensionsForTest(&noSaver);
    // Our connection first: Xvfb resets its settings when its last client
    // leaves.
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    {
        Display* other = XOpenDisplay(server_->name().c_str());
        XSetScreenSaver(other, 1234, 30, PreferBlanking, AllowExposures);
        XCloseDisplay(other);
    }
    EXPECT_EQ(SaverTimeout(server_->name()), 1234);
    PlatformDisplay* a = OpenDisplay(50, 50, kDisplayDisableBlanker);
    PlatformDisplay* b = OpenDisplay(50, 50, kDisplayDisableBlanker);
    // A timeout of 0 switches the screen saver off.
    EXPECT_EQ(SaverTimeout(server_->name()), 0);
    CloseX11Window(GetParam() ? a : b);
    // One window still needs the screen saver off, so the first close must not restore the
    // setting, whichever window it was.
    EXPECT_EQ(SaverTimeout(server_->name()), 0);
    CloseX11Window(GetParam() ? b : a);
    EXPECT_EQ(SaverTimeout(server_->name()), 1234);
    SetX11ExtensionsForTest(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Order, ScreenSaver, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FirstClosedFirst" : "LastClosedFirst"; });

TEST_F(X11Test, ScreenSaverSuspensionThroughTheExtensionIsCounted) {
    StartServer();
    PlatformDisplay* a = OpenDisplay(50, 50, kDisplayDisableBlanker);
    PlatformDisplay* b = OpenDisplay(50, 50, kDisplayDisableBlanker);
    // Fetched while the window is open and read after both windows have closed, so the test relies
    // on the connection outliving them.
    DisplayConnection* c = a->window->connection;
    EXPECT_EQ(c->saverUsers, 2u);
    EXPECT_TRUE(c->saverSuspendedByExtension);
    CloseX11Window(a);
    // The suspension belongs to the connection and ends with its last user, not with the window
    // that started it.
    EXPECT_TRUE(c->saverSuspendedByExtension);
    CloseX11Window(b);
    EXPECT_EQ(c->saverUsers, 0u);
    EXPECT_FALSE(c->saverSuspendedByExtension);
}

TEST(IconSet, ReadInPiecesGivesTheWholeSet) {
    const std::vector<long> whole = BuiltInIconSet();
    ASSERT_EQ(whole.size(), kIconSetLength);
    // Every icon starts with its size.
    const size_t starts[] = {0, 2 + 256, 2 + 256 + 2 + 576, 2 + 256 + 2 + 576 + 2 + 1024,
                             2 + 256 + 2 + 576 + 2 + 1024 + 2 + 2304};
    const long sizes[] = {16, 24, 32, 48, 256};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(whole[starts[i]], sizes[i]);
        EXPECT_EQ(whole[starts[i] + 1], sizes[i]);
    }
    // Pieces that start and end anywhere, across icon boundaries too.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{258}, size_t{4096}, size_t{70000}}) {
        std::vector<long> joined, buffer(piece);
        // The number of values read so far is the next offset, and a return of 0 ends the loop.
        // Stopping too early would leave the joined copy short and fail the comparison.
        for (size_t n; (n = ReadIconSet(joined.size(), buffer.data(), piece)) > 0;)
            joined.insert(joined.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        EXPECT_TRUE(joined == whole) << "pieces of " << piece;
    }
    long past = 0;
    // Reading from exactly the end gives nothing.
    EXPECT_EQ(ReadIconSet(kIconSetLength, &past, 1), 0u);
}

TEST_F(X11Test, IconListTakesTheAppletsOwnSizes) {
    // Static, so the lambda can use it without a capture and the pixels stay alive after the test,
    // as the icon holds just a pointer to them.
    static std::vector<uint32_t> own(32 * 32, 0xFF112233);
    DisplayServices s;
    s.AppletIcons = [] { return std::vector<AppletIcon>{AppletIcon{own.data(), 32, 32}}; };
    SetDisplayServices(s);
    std::vector<IconImage> icons = OSGetIconList();
    // The applet supplies one size, yet the list still has all five.
    ASSERT_EQ(icons.size(), 5u);
    const int sizes[] = {16, 24, 32, 48, 256};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(icons[i].width, sizes[i]);
        EXPECT_EQ(icons[i].pixels.size(), static_cast<size_t>(sizes[i] * sizes[i]));
    }
    // The 32-pixel icon is the applet's own. The 24-pixel one is not made by scaling it, as its
    // centre pixel shows.
    EXPECT_EQ(icons[2].pixels[0], 0xFF112233u);
    EXPECT_NE(icons[1].pixels[12 * 24 + 12], 0xFF112233u);
    // Windows opened afterwards show the applet's icon.
    const std::vector<long> set = BuiltInIconSet();
    // The 32-pixel icon starts at 836, and its first pixel follows the two size values.
    EXPECT_EQ(static_cast<uint32_t>(set[2 + 256 + 2 + 576 + 2]), 0xFF112233u);
    long piece[3] = {};
    // Reading three values from 836 gives the width, the height and the first pixel, so the
    // piecewise reader sees the applet's icon too.
    ASSERT_EQ(ReadIconSet(2 + 256 + 2 + 576, piece, 3), 3u);
    EXPECT_EQ(piece[0], 32);
    EXPECT_EQ(static_cast<uint32_t>(piece[2]), 0xFF112233u);
}

}  // namespace
}  // namespace tb::platform::test
