#include "x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>

#include "common/error_codes.h"
#include "platform/x11/pointers.h"
#include "platform/x11/window.h"
#include "platform/x11/x11_ext.h"

namespace tb::platform::test {
namespace {

// The cursor the server shows now, read back with XFixes.
struct ShownCursor {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    unsigned long serial = 0;
    std::vector<uint32_t> pixels;
};

ShownCursor ReadCursor(Display* dpy) {
    using GetImage = XFixesCursorImage* (*)(Display*);
    static void* lib = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
    ShownCursor out;
    if (!lib) return out;
    auto get = reinterpret_cast<GetImage>(dlsym(lib, "XFixesGetCursorImage"));
    XSync(dpy, False);
    XFixesCursorImage* img = get ? get(dpy) : nullptr;
    if (!img) return out;
    out.width = img->width;
    out.height = img->height;
    out.xhot = img->xhot;
    out.yhot = img->yhot;
    out.serial = img->cursor_serial;
    for (int i = 0; i < img->width * img->height; ++i)
        out.pixels.push_back(static_cast<uint32_t>(img->pixels[i]));
    XFree(img);
    return out;
}

class PointerTest : public X11Test {
public:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped()) return;
        StartServer();
        SetNoPointerThread(true);
        d_ = OpenDisplay(100, 80, 0);
        // The cursor read back is the one where the pointer is: the window
        // must be on the screen and the pointer in it, however long a loaded
        // server takes.
        ASSERT_TRUE(WaitUntilViewable(d_->window));
        OSMovePointer(d_, 40, 30);
        Display* dpy = d_->window->display;
        const bool inside = PumpUntil(
            [&] {
                Window root, child;
                int rx, ry, wx, wy;
                unsigned int mask;
                if (XQueryPointer(dpy, d_->window->window, &root, &child, &rx, &ry, &wx, &wy, &mask) && wx >= 0 &&
                    wy >= 0 && wx < 100 && wy < 80)
                    return true;
                OSMovePointer(d_, 40, 30);
                return false;
            },
            30000);
        ASSERT_TRUE(inside) << "the pointer never reached the window";
    }

    // The cursor shown once it is the one of `serial`, or the last one read
    // after a generous deadline: a loaded server may answer a read with no
    // current cursor for a moment after a window's cursor changed.
    ShownCursor ReadCursorOnceItIs(unsigned long serial) {
        ShownCursor c;
        PumpUntil(
            [&] {
                c = ReadCursor(d_->window->display);
                return c.serial == serial;
            },
            10000);
        return c;
    }
    PlatformDisplay* d_ = nullptr;
};

TEST_F(PointerTest, ColourPointerIsHandedOverPremultiplied) {
    // Opaque red, half-transparent white, transparent but coloured, and a
    // quarter-opaque blue.
    const uint32_t argb[4] = {0xFFFF0000, 0x80FFFFFF, 0x00FF00FF, 0x400000FF};
    PlatformPointer* p = nullptr;
    uint32_t w = 2, h = 2;
    ASSERT_EQ(OSCreatePointer(argb, 1, 0, &p, &w, &h), 0u);
    OSSetPointer(d_, p, 2);
    ShownCursor c = ReadCursor(d_->window->display);
    ASSERT_EQ(c.width, 2);
    ASSERT_EQ(c.height, 2);
    EXPECT_EQ(c.xhot, 1);
    EXPECT_EQ(c.yhot, 0);
    ASSERT_EQ(c.pixels.size(), 4u);
    EXPECT_EQ(c.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(c.pixels[1], 0x80808080u);
    EXPECT_EQ(c.pixels[2], 0u);
    EXPECT_EQ(c.pixels[3], 0x40000040u);
    OSFreePointer(p);
}

TEST_F(PointerTest, HidingKeepsTheRememberedPointer) {
    DisplayConnection* conn = d_->window->connection;
    OSSetPointer(d_, nullptr, 1);
    EXPECT_EQ(d_->window->cursor, conn->busyCursor);
    ShownCursor busy = ReadCursor(d_->window->display);
    OSHidePointer(d_);
    ShownCursor hidden = ReadCursor(d_->window->display);
    EXPECT_EQ(hidden.width, 1);
    EXPECT_EQ(hidden.pixels, std::vector<uint32_t>{0});
    EXPECT_NE(hidden.serial, busy.serial);
    OSShowPointer(d_);
    EXPECT_EQ(d_->window->cursor, conn->busyCursor);
    // (Xvfb draws font cursors as one pixel; the serial tells them apart.)
    EXPECT_EQ(ReadCursorOnceItIs(busy.serial).serial, busy.serial);
    // Kind 0 gives the parent's (default) cursor; a colour kind without a
    // pointer does nothing.
    OSSetPointer(d_, nullptr, 0);
    EXPECT_EQ(d_->window->cursor, 0u);
    OSSetPointer(d_, nullptr, 2);
    EXPECT_EQ(d_->window->cursor, 0u);
}

TEST_F(PointerTest, OneCursorPerConnectionMadeOnce) {
    // ":N" and ":N.0" are two connections to the same server.
    PlatformDisplay* other = AddDisplay(60, 60, 0);
    Desc(other).server = server_->name() + ".0";
    ASSERT_EQ(OpenX11Window(other, true, nullptr, nullptr), 0u);
    ASSERT_NE(other->window->connection, d_->window->connection);
    const uint32_t argb[1] = {0xFF00FF00};
    PlatformPointer* p = nullptr;
    uint32_t w = 1, h = 1;
    ASSERT_EQ(OSCreatePointer(argb, 0, 0, &p, &w, &h), 0u);
    OSSetPointer(d_, p, 2);
    OSSetPointer(other, p, 2);
    OSSetPointer(d_, p, 2);
    OSSetPointer(other, p, 2);
    int nodes = 0;
    for (PlatformPointer* n = p; n; n = n->next) ++nodes;
    EXPECT_EQ(nodes, 3);
    EXPECT_EQ(p->next->connection, d_->window->connection);
    EXPECT_EQ(p->next->next->connection, other->window->connection);
    EXPECT_EQ(d_->window->cursor, p->next->cursor);
    EXPECT_EQ(other->window->cursor, p->next->next->cursor);
    OSFreePointer(p);
}

TEST_F(PointerTest, NoXcursorLibraryNoColourPointers) {
    X11Ext none = X11Extensions();
    none.cursor = {};
    SetX11ExtensionsForTest(&none);
    const uint32_t argb[1] = {0xFF00FF00};
    PlatformPointer* p = nullptr;
    uint32_t w = 1, h = 1;
    EXPECT_EQ(OSCreatePointer(argb, 0, 0, &p, &w, &h), ERR_XCURSOR);
    EXPECT_EQ(p, nullptr);
    SetX11ExtensionsForTest(nullptr);
    OSFreePointer(nullptr);
}

TEST_F(PointerTest, MovePointerWarpsInWindowCoordinates) {
    Desc(d_).x = 50;
    Desc(d_).y = 70;
    OSMoveWindow(d_);
    OSMovePointer(d_, 5, 6);
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XSync(d_->window->display, False);
    XQueryPointer(d_->window->display, d_->window->root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(rx, 55);
    EXPECT_EQ(ry, 76);
}

}  // namespace
}  // namespace tb::platform::test
