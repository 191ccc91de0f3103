// gtest first: Xlib defines None, Bool and Status as macros.
#include "x11_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <set>
#include <thread>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "platform/x11/connection.h"
#include "platform/x11/wake.h"
#include "platform/x11/x11_errors.h"

namespace tb::platform::test {
namespace {

// The order of the masks matters as well as their widths. The last two rows are the accepted
// layouts 10 and 4 with red and blue swapped, and both give -1. The row starting with 0x7c00 has
// five bits for each colour and is refused, while five, six and five bits give 4.
TEST(PixelFormatMasks, FourLayoutsAndNothingElse) {
    struct Case {
        unsigned long r, g, b;
        int32_t format;
    } cases[] = {
        {0xff0000, 0xff00, 0xff, 10},          {0xff00, 0xff0000, 0xff000000, 11},
        {0xff000000, 0xff0000, 0xff00, 12},    {0xf800, 0x7e0, 0x1f, 4},
        {0x7c00, 0x3e0, 0x1f, -1},             {0xff, 0xff00, 0xff0000, -1},
        {0x1f, 0x7e0, 0xf800, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PixelFormatFromMasks(c.r, c.g, c.b), c.format);
}

// The screen is written as width x height x depth. The error is what every attempt to open or use
// the connection must return, and the format is -1 where no pixel layout fits.
struct DepthCase {
    const char* screen;
    uint32_t error;
    int32_t format;
};

class ConnectionDepth : public X11Test, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ConnectionDepth, PixelFormatOfScreen) {
    const DepthCase& c = GetParam();
    StartServer(c.screen);
    SetNoPointerThread(true);
    DisplayConnection* conn = nullptr;
    EXPECT_EQ(OpenDisplayConnection(server_->name().c_str(), &conn), c.error);
    // A refused screen still hands back a connection, so the returned code, not the pointer, tells
    // whether it can be used.
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->pixelFormat, c.format);
    // A connection that failed keeps failing instead of passing as open.
    DisplayConnection* again = nullptr;
    EXPECT_EQ(OpenDisplayConnection(server_->name().c_str(), &again), c.error);
    EXPECT_EQ(again, conn);
    // Nor does a window open on it.
    PlatformDisplay* d = AddDisplay(32, 32, 0);
    EXPECT_EQ(OpenX11Window(d, true, nullptr, nullptr), c.error);
    EXPECT_EQ(OSAttachDisplayConnection(d), c.error);
}

INSTANTIATE_TEST_SUITE_P(Screens, ConnectionDepth,
                         ::testing::Values(DepthCase{"320x200x24", 0, 10},
                                           DepthCase{"320x200x16", 0, 4},
                                           DepthCase{"320x200x15", ERR_PIXELFORMAT, -1},
                                           DepthCase{"320x200x8", ERR_PIXELFORMAT, -1}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // part after the last x is taken: "320x200x24" becomes Depth24.
                             std::string s = info.param.screen;
                             return "Depth" + s.substr(s.rfind('x') + 1);
                         });

TEST_F(X11Test, SameNameSharesOneConnectionAndNullMeansDefault) {
    StartServer();
    // Null and the empty name are resolved through DISPLAY, so it must point at the test's server
    // before they are opened.
    setenv("DISPLAY", server_->name().c_str(), 1);
    DisplayConnection *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &a), 0u);
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &b), 0u);
    EXPECT_EQ(a, b);
    ASSERT_EQ(OpenDisplayConnection(nullptr, &c), 0u);
    ASSERT_EQ(OpenDisplayConnection("", &d), 0u);
    EXPECT_EQ(c, d);
    // Connections are told apart by the name given, not by the server reached: a and c talk to the
    // same server, yet they are two connections.
    EXPECT_NE(a, c);
    EXPECT_EQ(FirstDisplayConnection(), a);
    EXPECT_EQ(a->next, c);
    // Programs started by later tests take DISPLAY from us.
    unsetenv("DISPLAY");
}

TEST_F(X11Test, UnreachableServerIsNotKept) {
    DisplayConnection* c = nullptr;
    // Unlike a screen with an unsuitable format, a server that cannot be reached leaves no
    // connection in the list, so a later attempt starts afresh.
    EXPECT_EQ(OpenDisplayConnection(":4095", &c), ERR_XDISPLAY);
    EXPECT_EQ(FirstDisplayConnection(), nullptr);
}

TEST_F(X11Test, DifferentFormatFromDefaultIsRefused) {
    StartServer("320x200x16");
    // A depth of 16 gives format 4, which is accepted on its own. It is refused here because the
    // default is already 10 and the two differ.
    gfx::SetDefaultPixelFormat(10);
    SetNoPointerThread(true);
    DisplayConnection* c = nullptr;
    EXPECT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), ERR_PIXELFORMAT);
}

TEST_F(X11Test, NoWindowManagerLeavesFrameExtentsZeroWithoutAProbe) {
    StartServer();
    SetNoPointerThread(true);
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    EXPECT_EQ(WindowManagerFrameAnswer(c->display, c->screen), FrameRequestAnswer::Never);
    EXPECT_EQ(c->frameLeft | c->frameTop | c->frameWidth | c->frameHeight, 0);
    // The 32-bit visual of the Composite extension and its colormap are
    // made; the cursors wait until they are first asked for, and each is
    // made once, distinct from the others.
    EXPECT_EQ(c->busyCursor | c->moveCursor | c->invisibleCursor, 0u);
    for (Cursor e : c->edgeCursors) EXPECT_EQ(e, 0u);
    std::set<Cursor> made;
    for (Cursor (*get)(DisplayConnection*) : {BusyCursor, MoveCursor, InvisibleCursor}) {
        const Cursor first = get(c);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(get(c), first);
        made.insert(first);
    }
    for (int zone = 0; zone < 8; ++zone) {
        const Cursor first = EdgeCursor(c, zone);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(EdgeCursor(c, zone), first);
        EXPECT_EQ(c->edgeCursors[zone], first);
        made.insert(first);
    }
    // Three single cursors and eight edge cursors make 11. The set would be smaller if two getters
    // shared one handle.
    EXPECT_EQ(made.size(), 11u);
    // Valid zones run from 0 to 7. The values just outside must give None instead of indexing
    // beyond edgeCursors.
    EXPECT_EQ(EdgeCursor(c, 8), Cursor{None});
    EXPECT_EQ(EdgeCursor(c, -1), Cursor{None});
    EXPECT_EQ(c->busyCursor, BusyCursor(c));
    EXPECT_NE(c->visual32, nullptr);
    EXPECT_NE(c->colormap, 0u);
    EXPECT_GE(c->fixesMajor, 2);
    EXPECT_GT(c->fixesEventBase, 0);
}

// The signs a window manager leaves on the root, set up on a connection of
// its own; with `answer` it answers frame-extents requests on a thread.
class FakeWindowManager {
public:
    // Bits that can be combined. kListsRequest has an effect only together with one of the two
    // check window signs, because the list of supported atoms is written in their branch.
    enum Sign { kCheckWindow = 1, kStaleCheck = 2, kSelection = 4, kListsRequest = 8 };

    FakeWindowManager(const std::string& name, unsigned signs, bool answer) {
        dpy_ = XOpenDisplay(name.c_str());
        // A constructor cannot return a failure, so dpy_ stays null; callers ask ok() and the
        // destructor skips its cleanup.
        if (!dpy_) return;
        Window root = DefaultRootWindow(dpy_);
        Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
        if (signs & (kCheckWindow | kStaleCheck)) {
            Window w = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
            XChangeProperty(dpy_, root, check, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&w), 1);
            // A live manager's check window carries the same property naming itself. With
            // kStaleCheck the root goes on naming a window that no longer exists, as after a
            // manager that ended without tidying up.
            if (signs & kStaleCheck) {
                XDestroyWindow(dpy_, w);
            } else {
                XChangeProperty(dpy_, w, check, XA_WINDOW, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&w), 1);
            }
            Atom supported[2] = {XInternAtom(dpy_, "_NET_WM_NAME", False),
                                 XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False)};
            // Both atoms are in the array, but the count decides how many are published: with 1,
            // only _NET_WM_NAME is listed and the frame request is left out.
            XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(supported),
                            (signs & kListsRequest) ? 2 : 1);
        }
        if (signs & kSelection) {
            Window owner = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
            // Owning WM_S0 marks the manager of screen 0 without any check window, and it says
            // nothing about which requests are supported.
            XSetSelectionOwner(dpy_, XInternAtom(dpy_, "WM_S0", False), owner, CurrentTime);
        }
        // Frame requests are sent to the root window as client messages, and the server passes
        // them only to clients that selected a matching event mask there. Without this Answer
        // would never see one.
        XSelectInput(dpy_, root, SubstructureNotifyMask);
        // Requests on different connections have no fixed order. Waiting for the server here makes
        // sure the signs are in place before the code under test looks for them on its own
        // connection.
        XSync(dpy_, False);
        // Started last, so that the setup above and the thread never use dpy_ at the same time.
        if (answer) thread_ = std::thread([this] { Answer(); });
    }
    ~FakeWindowManager() {
        // The thread has to be joined before dpy_ is used again below, since it reads events from
        // the same connection until it sees stop_.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (!dpy_) return;
        // Its windows go with the connection; the root's properties stay.
        Window root = DefaultRootWindow(dpy_);
        // Left in place, these would be read as signs of a manager by the next case run on the
        // same server.
        XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False));
        XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

private:
    void Answer() {
        Atom request = XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False);
        Atom extents = XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False);
        while (!stop_) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type != ClientMessage || e.xclient.message_type != request) continue;
                // Xlib takes property data of format 32 as an array of long, even where long has
                // 64 bits, so int32_t would not do here.
                long v[4] = {3, 5, 20, 7};  // left, right, top, bottom
                XChangeProperty(dpy_, e.xclient.window, extents, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(v), 4);
                XFlush(dpy_);
            }
            // Polling with a short pause lets the loop notice stop_. Blocking in XNextEvent could
            // keep the destructor's join waiting forever.
            usleep(1000);
        }
    }

    Display* dpy_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// A live check window is judged by its list of supported atoms, so one that omits the request
// gives Never. Without a live one, an owner of WM_S0 is enough for Maybe.
TEST_F(X11Test, WindowManagerSignsDecideWhetherFrameRequestsAreAnswered) {
    using W = FakeWindowManager;
    struct Case {
        const char* what;
        unsigned signs;
        FrameRequestAnswer expected;
    } cases[] = {
        {"no manager", 0, FrameRequestAnswer::Never},
        {"check window listing the request", W::kCheckWindow | W::kListsRequest, FrameRequestAnswer::Maybe},
        {"check window not listing it", W::kCheckWindow, FrameRequestAnswer::Never},
        {"stale check window", W::kStaleCheck | W::kListsRequest, FrameRequestAnswer::Never},
        {"only the WM_S0 selection", W::kSelection, FrameRequestAnswer::Maybe},
        {"stale check window and the selection", W::kStaleCheck | W::kSelection, FrameRequestAnswer::Maybe},
    };
    StartServer();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Made anew in each round, so its destructor removes the signs before the next case. It
        // has no answering thread: the verdict must come from the signs alone.
        FakeWindowManager wm(server_->name(), k.signs, false);
        ASSERT_TRUE(wm.ok());
        Display* dpy = XOpenDisplay(server_->name().c_str());
        ASSERT_NE(dpy, nullptr);
        EXPECT_EQ(WindowManagerFrameAnswer(dpy, DefaultScreen(dpy)), k.expected);
        XCloseDisplay(dpy);
    }
}

TEST_F(X11Test, AnsweringWindowManagerGivesTheFrameExtents) {
    StartServer();
    SetNoPointerThread(true);
    // Must be running before the connection is opened, because the extents are asked for during
    // the opening.
    FakeWindowManager wm(server_->name(), FakeWindowManager::kCheckWindow | FakeWindowManager::kListsRequest, true);
    ASSERT_TRUE(wm.ok());
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    // The manager answers left 3, right 5, top 20, bottom 7. The connection keeps left and top as
    // they are and stores sums for the rest: width 3 + 5 = 8 and height 20 + 7 = 27.
    EXPECT_EQ(std::vector<int32_t>({c->frameLeft, c->frameTop, c->frameWidth, c->frameHeight}),
              (std::vector<int32_t>{3, 20, 8, 27}));
}

TEST_F(X11Test, FrameExtentsOfDecoratedAndBorderlessDisplays) {
    StartServer();
    SetNoPointerThread(true);
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    // No manager runs here, so the values are filled in by hand. All four differ, which would show
    // up any mix-up in the copying.
    c->frameLeft = 4;
    c->frameTop = 20;
    c->frameWidth = 8;
    c->frameHeight = 24;
    PlatformDisplay* framed = AddDisplay(10, 10, 0);
    PlatformDisplay* bare = AddDisplay(10, 10, kDisplayBorderless);
    // A value other than 0 beforehand shows that a borderless display has its extents cleared, not
    // just left alone.
    bare->frame[0] = 9;
    ASSERT_EQ(OSGetDisplayFrameExtents(framed), 0u);
    ASSERT_EQ(OSGetDisplayFrameExtents(bare), 0u);
    EXPECT_EQ(std::vector<int32_t>(framed->frame, framed->frame + 4), (std::vector<int32_t>{4, 20, 8, 24}));
    EXPECT_EQ(std::vector<int32_t>(bare->frame, bare->frame + 4), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(X11Test, ProtocolErrorsAreRecordedNotFatal) {
    StartServer();
    SetNoPointerThread(true);
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    X11ErrorTrap trap(c->display);
    // Xlib's default handler would end the process on this error. The request has no reply, so the
    // error becomes known only after a round trip to the server, which Check has to include.
    XMapWindow(c->display, 0x1234567);  // no such window
    EXPECT_FALSE(trap.Check());
    EXPECT_EQ(LastX11Error().errorCode, BadWindow);
    // Set up after the failed request: the earlier error must not count against the new trap.
    X11ErrorTrap clean(c->display);
    XNoOp(c->display);
    EXPECT_TRUE(clean.Check());
}

// Drains the wake pipe; returns the messages.
std::vector<WakeMessage> Drain() {
    // Reads up to 16 messages at a time until a read brings none, so an empty pipe gives an empty
    // vector at once.
    std::vector<WakeMessage> all;
    WakeMessage m[16];
    size_t n;
    while ((n = ReadX11WakeMessages(m, 16)) > 0) all.insert(all.end(), m, m + n);
    return all;
}

TEST_F(X11Test, PointerThreadWakesOnMotion) {
    StartServer();
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    // Gives the pointer thread time to take its first readings. What it posted by then is thrown
    // away, so that a message seen later comes from the move below.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Drain();
    xdo({"mousemove", "123", "77"});
    bool seen = false;
    // Waits at most about a second, 100 rounds of 10 ms, and stops at the first match. The
    // argument must be this connection's address, so a message about another one would not count.
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const WakeMessage& m : Drain())
            if (m.code == 2 && m.argument == reinterpret_cast<uintptr_t>(c)) seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(c->lastX, 123);
    EXPECT_EQ(c->lastY, 77);
}

TEST_F(X11Test, NoPointerThreadWritesNoMotionMessages) {
    StartServer();
    SetNoPointerThread(true);
    DisplayConnection* c = nullptr;
    ASSERT_EQ(OpenDisplayConnection(server_->name().c_str(), &c), 0u);
    // A thread that was never started is not joinable, so this holds whatever the timing.
    EXPECT_FALSE(c->pollThread.joinable());
    Drain();
    xdo({"mousemove", "10", "20"});
    // A message that must not come cannot be waited for, so the test allows a fixed time in which
    // a running pointer thread could have noticed the move.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (const WakeMessage& m : Drain()) EXPECT_NE(m.code, 2u);
}

}  // namespace
}  // namespace tb::platform::test
