/*
 * Presents pixel buffers to windows on a test X server, reads the windows back with XGetImage and
 * compares the colours. The parameterised test runs three ways of sending pixels at two screen
 * depths and uses the presentation counters to prove which way was taken, since the picture alone
 * would not show it. The other tests go through bitmap handles, the desktop grab, direct drawing,
 * windows that must stay unpainted, video cut-outs and per-pixel alpha. They share an order: open
 * the window, attach its connection, present, then take a fresh read-back.
 */
#include "x11_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <random>

#include "gfx/bitmap.h"
#include "platform/x11/present.h"
#include "platform/x11/x11_errors.h"

namespace tb::platform::test {
namespace {

// The values index the name table in CaseName, so both must keep the same order.
enum class Path { PutImage, Bounce, SharedMemory };

// The screen string is width, height and depth joined by 'x'. StartServer gets it whole, while
// CaseName reads the depth from its end.
struct PresentCase {
    const char* screen;
    Path path;
};

// A frame buffer in the screen's format, filled with seeded noise.
struct FrameBuffer {
    // Holds the pixels unless shared memory was asked for. In that case it stays empty and shared
    // owns them, which is what the destructor tests.
    std::vector<uint8_t> heap;
    uint8_t* shared = nullptr;
    PixelView view;

    // The modulo counts pixels, not bytes, and is rounded up to a multiple of 4: a width of 60
    // stays 60, a width of 61 would become 64. Pixel and the size calculation both multiply it by
    // the bytes per pixel.
    FrameBuffer(int32_t w, int32_t h, uint32_t format, bool inSharedMemory) {
        const uint32_t bpp = gfx::PixelFormatBytes(format);
        view.bytesPerPixel = bpp;
        view.modulo = (static_cast<uint32_t>(w) + 3) & ~3u;
        view.width = w;
        view.height = h;
        view.format = format;
        const size_t bytes = static_cast<size_t>(view.modulo) * h * bpp;
        if (inSharedMemory) {
            shared = static_cast<uint8_t*>(AllocPresentablePixels(bytes));
            view.pixels = shared;
        } else {
            heap.resize(bytes);
            view.pixels = heap.data();
        }
        // The seed is fixed, so two buffers of the same size and format start out identical. A
        // test that needs two different pictures has to change one of them.
        std::mt19937 rng(1234);
        for (size_t i = 0; i < bytes; ++i) view.pixels[i] = static_cast<uint8_t>(rng());
    }
    ~FrameBuffer() {
        if (shared) FreePresentablePixels(shared);
    }
    // A 4-byte pixel loses its top byte because the noise fills that byte too, and it carries no
    // colour to compare with the window.
    uint32_t Pixel(int32_t x, int32_t y) const {
        const uint8_t* p = view.pixels + (static_cast<size_t>(y) * view.modulo + x) * view.bytesPerPixel;
        return view.bytesPerPixel == 2 ? uint32_t{*reinterpret_cast<const uint16_t*>(p)}
                                       : *reinterpret_cast<const uint32_t*>(p) & 0xFFFFFF;
    }
};

// The window's pixels as the server holds them.
struct ReadBack {
    // A snapshot that later drawing does not change, so the tests take a new one after presenting
    // again. It is null if XGetImage fails; the destructor allows for that, but Pixel needs an
    // image.
    XImage* image;
    ReadBack(PlatformDisplay* d, int32_t w, int32_t h) {
        // Waits until the server has handled the requests already sent on this connection, so that
        // the image shows the finished presentation.
        XSync(d->window->display, False);
        image = XGetImage(d->window->display, d->window->window, 0, 0, w, h, AllPlanes, ZPixmap);
    }
    ~ReadBack() {
        if (image) XDestroyImage(image);
    }
    // Cut to the same colour bits as FrameBuffer::Pixel, so the two results can be compared
    // directly.
    uint32_t Pixel(int32_t x, int32_t y) const {
        return static_cast<uint32_t>(XGetPixel(image, x, y)) & (image->depth == 16 ? 0xFFFF : 0xFFFFFF);
    }
};

// Builds the test name from the text after the last 'x': "320x240x24" with Path::Bounce gives
// "Depth24Bounce". GoogleTest needs these names to be unique within the suite.
std::string CaseName(const PresentCase& c) {
    static const char* names[] = {"PutImage", "Bounce", "SharedMemory"};
    std::string s = c.screen;
    return "Depth" + s.substr(s.rfind('x') + 1) + names[static_cast<int>(c.path)];
}

class PresentPath : public X11Test, public ::testing::WithParamInterface<PresentCase> {};

TEST_P(PresentPath, WindowShowsTheFrameBuffer) {
    StartServer(GetParam().screen);
    const Path path = GetParam().path;
    // PutImage is used below the bounce size, the bounce buffer above it.
    const int32_t w = path == Path::PutImage ? 60 : 200, h = path == Path::PutImage ? 40 : 150;
    PlatformDisplay* d = OpenDisplay(w, h, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    const uint32_t format = gfx::GetDefaultPixelFormat();
    FrameBuffer fb(w, h, format, path == Path::SharedMemory);
    // The checks compare differences, so presentations counted before this point do not matter.
    const PresentCounts before = GetPresentCounts();
    PresentPixels(fb.view, 0, 0, d, 0, 0, w, h, 0);
    const PresentCounts after = GetPresentCounts();
    // Exactly one counter may move. A silent fallback to another path would still draw the right
    // picture, but fails here.
    EXPECT_EQ(after.putImage - before.putImage, path == Path::PutImage ? 1u : 0u);
    EXPECT_EQ(after.bounce - before.bounce, path == Path::Bounce ? 1u : 0u);
    EXPECT_EQ(after.shared - before.shared, path == Path::SharedMemory ? 1u : 0u);
    ReadBack back(d, w, h);
    ASSERT_NE(back.image, nullptr);
    // Mismatches are counted instead of checked one by one, so a broken picture gives one failure
    // rather than up to 30000 for a 200 by 150 window.
    int wrong = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) wrong += back.Pixel(x, y) != fb.Pixel(x, y);
    EXPECT_EQ(wrong, 0);

    // A sub-rectangle at another place, with the drawing offset.
    Desc(d).offsetX = 3;
    Desc(d).offsetY = 2;
    // Starts with the same noise as fb because of the fixed seed. The XOR below changes every
    // byte, so a pixel shows which of the two buffers it came from.
    FrameBuffer other(w, h, format, path == Path::SharedMemory);
    for (size_t i = 0; i < other.view.modulo * other.view.bytesPerPixel * h; ++i)
        other.view.pixels[i] ^= 0x5A;
    PresentPixels(other.view, 10, 5, d, 20, 15, 30, 20, 0);
    ReadBack again(d, w, h);
    wrong = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The offset is added to the target position: 20 + 3 = 23 and 15 + 2 = 17, and the 30
            // by 20 size ends the rectangle before 53 and 37. Window pixel (23, 17) therefore
            // comes from source pixel (10, 5). Outside, the first frame must still be there.
            const bool inside = x >= 23 && x < 53 && y >= 17 && y < 37;
            const uint32_t want = inside ? other.Pixel(x - 23 + 10, y - 17 + 5) : fb.Pixel(x, y);
            wrong += again.Pixel(x, y) != want;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A rectangle reaching past the frame buffer is cut to it.
    const uint64_t errors = LastX11Error().count;
    // Only 10 by 5 of the requested 50 by 50 pixels exist in the source from this corner.
    PresentPixels(fb.view, w - 10, h - 5, d, 0, 0, 50, 50, 0);
    // X errors arrive asynchronously. The XSync in ReadBack brings in those caused by the
    // presentation before the count is compared.
    ReadBack cut(d, w, h);
    EXPECT_EQ(LastX11Error().count, errors);
    // The last source pixel is column 9, row 4 of the part that remains, and the offset of (3, 2)
    // is still set, so it lands at (12, 6).
    EXPECT_EQ(cut.Pixel(9 + 3, 4 + 2), fb.Pixel(w - 1, h - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PresentPath,
    ::testing::Values(PresentCase{"320x240x24", Path::PutImage}, PresentCase{"320x240x24", Path::Bounce},
                      PresentCase{"320x240x24", Path::SharedMemory}, PresentCase{"320x240x16", Path::PutImage},
                      PresentCase{"320x240x16", Path::Bounce}, PresentCase{"320x240x16", Path::SharedMemory}),
    [](const auto& info) { return CaseName(info.param); });

TEST_F(X11Test, PresentBitmapLocksAGfxBitmap) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(40, 30, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(40, 30, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    gfx::LockInfo li;
    ASSERT_NE(gfx::LockBitmapPixels(bm, 0, &li), 0u);
    // Every pixel encodes its own position, red as x * 6 and green as y * 8. The largest values,
    // 234 and 232, still fit in a byte. Pixel (10, 20) becomes red 60, green 160.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
            reinterpret_cast<uint32_t*>(li.pixels)[y * li.modulo + x] = (x * 6) << 16 | (y * 8) << 8 | 0x40;
    gfx::UnlockBitmapPixels(&li);
    PresentBitmap(d, {.source = bm, .width = 40, .height = 30});
    ReadBack back(d, 40, 30);
    EXPECT_EQ(back.Pixel(10, 20), static_cast<uint32_t>(60 << 16 | 160 << 8 | 0x40));
    // The desktop grab reads the same pixels back into a new bitmap; a
    // rectangle reaching past the screen is cut, not an X error.
    gfx::BitmapHandle* grab = OSGrabDesktop(d, 5, 5, 10, 10);
    ASSERT_NE(grab, nullptr);
    ASSERT_NE(gfx::LockBitmapPixels(grab, 0, &li), 0u);
    // Pixel (5, 5) of the grab lies at (10, 10) on the screen, which is also (10, 10) in this
    // window: red 10 * 6 = 60, green 10 * 8 = 80.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(li.pixels)[5 * li.modulo + 5] & 0xFFFFFF,
              static_cast<uint32_t>(60 << 16 | 80 << 8 | 0x40));
    gfx::UnlockBitmapPixels(&li);
    gfx::FreeColorBitmap(grab);
    gfx::BitmapHandle* edge = OSGrabDesktop(d, 630, 470, 20, 20);
    EXPECT_NE(edge, nullptr);
    gfx::FreeColorBitmap(edge);
    gfx::FreeColorBitmap(bm);
}

TEST_F(X11Test, DisplayFrameBitmapsArePresentedFromSharedMemory) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(300, 200, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    gfx::PresentableMemory shared;
    // The hooks must be in place before the presentable bitmap is allocated, because the
    // allocation is what calls on them.
    shared.alloc = AllocPresentablePixels;
    shared.release = FreePresentablePixels;
    gfx::SetPresentableMemory(shared);
    // A display's frame buffer (large enough for a segment) and an ordinary
    // bitmap of the same size.
    gfx::BitmapHandle* frame = gfx::AllocColorBitmap(300, 200, gfx::kAllocPresentable, nullptr);
    gfx::BitmapHandle* plain = gfx::AllocColorBitmap(300, 200, 0, nullptr);
    // Unset before the assertions, which can leave the test early, so that the hooks do not stay
    // behind for other tests.
    gfx::SetPresentableMemory(gfx::PresentableMemory{});
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(plain, nullptr);
    // Both bitmaps get the same position pattern but a different blue value, 0x11 or 0x22, so a
    // window pixel tells which bitmap it came from. Red wraps at column 256; the columns checked
    // below are all smaller.
    for (gfx::BitmapHandle* bm : {frame, plain}) {
        gfx::LockInfo li;
        ASSERT_NE(gfx::LockBitmapPixels(bm, 0, &li), 0u);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x)
                reinterpret_cast<uint32_t*>(li.pixels)[y * li.modulo + x] =
                    uint32_t(x & 0xFF) << 16 | uint32_t(y) << 8 | (bm == frame ? 0x11 : 0x22);
        gfx::UnlockBitmapPixels(&li);
    }
    const PresentCounts before = GetPresentCounts();
    PresentBitmap(d, {.source = frame, .width = 300, .height = 200});
    // A changed rectangle of the frame goes the same way, from its place in
    // the bitmap.
    PresentBitmap(d, {.source = plain, .width = 300, .height = 200});
    // Drawn last, over the plain bitmap that has just covered the window. It fills columns 100 to
    // 219 and rows 50 to 139, so (219, 139) must show the frame while (99, 100) and (220, 140)
    // still show the plain bitmap.
    PresentBitmap(d, {.source = frame, .sx = 100, .sy = 50, .dx = 100, .dy = 50, .width = 120, .height = 90});
    const PresentCounts after = GetPresentCounts();
    // The frame was presented twice from shared memory, and the plain bitmap once through the
    // bounce buffer.
    EXPECT_EQ(after.shared - before.shared, 2u);
    EXPECT_EQ(after.bounce - before.bounce, 1u);
    ReadBack back(d, 300, 200);
    EXPECT_EQ(back.Pixel(150, 100), uint32_t(150 << 16 | 100 << 8 | 0x11));
    EXPECT_EQ(back.Pixel(219, 139), uint32_t(219 << 16 | 139 << 8 | 0x11));
    EXPECT_EQ(back.Pixel(99, 100), uint32_t(99 << 16 | 100 << 8 | 0x22));
    EXPECT_EQ(back.Pixel(220, 140), uint32_t(220 << 16 | 140 << 8 | 0x22));
    // Freed through the hooks they came from, after the hooks were unset.
    gfx::FreeColorBitmap(frame);
    gfx::FreeColorBitmap(plain);
}

TEST_F(X11Test, HiddenOrDraggedWindowsAreNotPainted) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(40, 30, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    // Black is the known background: if either presentation below got through, the noise would
    // replace it.
    X11FillRect(d, 0, 0, 40, 30, 0xFF000000);
    FrameBuffer fb(40, 30, 10, false);
    d->window->dragging = 1;
    PresentPixels(fb.view, 0, 0, d, 0, 0, 40, 30, 0);
    // Cleared before the state is changed, so that each condition has to stop the painting by
    // itself.
    d->window->dragging = 0;
    Desc(d).state = 2;
    PresentPixels(fb.view, 0, 0, d, 0, 0, 40, 30, 0);
    ReadBack back(d, 40, 30);
    EXPECT_EQ(back.Pixel(10, 10), 0u);
}

TEST_F(X11Test, DirectDrawingUsesTheDrawingOffset) {
    StartServer("320x240x16");
    PlatformDisplay* d = OpenDisplay(40, 30, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    // Fills the whole window while no offset has been set yet.
    X11FillRect(d, 0, 0, 40, 30, 0xFF000000);
    Desc(d).offsetX = 2;
    Desc(d).offsetY = 1;
    // With the offset of (2, 1) the rectangle begins at (7, 6), so (6, 6) must stay black. In
    // 5-6-5 the red 0xFF becomes 0xF800 and the green 0x80 becomes 32 << 5 = 0x0400, together
    // 0xFC00.
    X11FillRect(d, 5, 5, 4, 3, 0xFFFF8000);
    X11DrawPoint(d, 20, 20, 0xFF0000FF);
    // Both ends belong to the line. Columns 0 to 9 move to 2 to 11 on row 26, and column 12 stays
    // black.
    X11DrawLine(d, 0, 25, 9, 25, 0xFF00FF00);
    ReadBack back(d, 40, 30);
    EXPECT_EQ(back.Pixel(7, 6), 0xFC00u);  // orange in 5-6-5
    EXPECT_EQ(back.Pixel(6, 6), 0u);
    EXPECT_EQ(back.Pixel(22, 21), 0x001Fu);
    EXPECT_EQ(back.Pixel(2, 26), 0x07E0u);
    EXPECT_EQ(back.Pixel(11, 26), 0x07E0u);
    EXPECT_EQ(back.Pixel(12, 26), 0u);
    // The desktop grab of a 16-bit screen copies its pixels unchanged.
    gfx::BitmapHandle* grab = OSGrabDesktop(d, 6, 6, 3, 1);
    ASSERT_NE(grab, nullptr);
    gfx::LockInfo li;
    ASSERT_NE(gfx::LockBitmapPixels(grab, 0, &li), 0u);
    ASSERT_EQ(li.bytesPerPixel, 2u);
    // The grab starts one column left of the orange rectangle, so its first pixel is black and its
    // second is orange.
    const auto* px = reinterpret_cast<const uint16_t*>(li.pixels);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[1], 0xFC00u);
    gfx::UnlockBitmapPixels(&li);
    gfx::FreeColorBitmap(grab);
}

TEST_F(X11Test, DirectVideosAreCutOutOfPresentation) {
    StartServer();
    PlatformDisplay* d = OpenDisplay(100, 80, 0);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    // Gives the cut-outs a known colour: a pixel that reads 0 afterwards was left alone by the
    // presentation.
    X11FillRect(d, 0, 0, 100, 80, 0xFF000000);
    FrameBuffer fb(100, 80, 10, false);
    // Two overlapping direct videos and one shown as a layer.
    videos_ = {VideoPlacement{1, d, 0, 10, 10, 30, 20}, VideoPlacement{2, d, 0, 30, 20, 30, 20},
               VideoPlacement{3, d, 1, 70, 50, 20, 20}};
    PresentPixels(fb.view, 0, 0, d, 0, 0, 100, 80, 0);
    // The first video covers columns 10 to 39 and rows 10 to 29, the second columns 30 to 59 and
    // rows 20 to 39. They share columns 30 to 39 and rows 20 to 29, where (35, 25) lies.
    ReadBack back(d, 100, 80);
    EXPECT_EQ(back.Pixel(15, 15), 0u);               // first video only
    EXPECT_EQ(back.Pixel(50, 35), 0u);               // second video only
    EXPECT_EQ(back.Pixel(35, 25), fb.Pixel(35, 25));  // their overlap is painted
    EXPECT_EQ(back.Pixel(75, 55), fb.Pixel(75, 55));  // the layered video is painted
    EXPECT_EQ(back.Pixel(5, 5), fb.Pixel(5, 5));
    // Flag 0x20 paints everything.
    PresentPixels(fb.view, 0, 0, d, 0, 0, 100, 80, 0x20);
    ReadBack all(d, 100, 80);
    EXPECT_EQ(all.Pixel(15, 15), fb.Pixel(15, 15));
}

TEST_F(X11Test, TranslucentWindowGetsPremultipliedPixels) {
    StartServer();
    // Left half fully transparent, right half opaque, one column at 128.
    std::vector<uint8_t> alpha(16 * 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) alpha[y * 16 + x] = x == 8 ? 128 : 255;
    // One alpha byte per pixel, 16 bytes to a row. The plane is handed over when the window is
    // opened, so this test calls OpenX11Window itself.
    PlaneView plane{alpha.data(), 16};
    PlatformDisplay* d = AddDisplay(16, 8, kDisplayBorderless);
    ASSERT_EQ(OpenX11Window(d, true, nullptr, &plane), 0u);
    ASSERT_EQ(OSAttachDisplayConnection(d), 0u);
    FrameBuffer fb(16, 8, 10, false);
    // A running index works because a width of 16 is already a multiple of 4 and the rows have no
    // padding.
    for (int i = 0; i < 16 * 8; ++i) reinterpret_cast<uint32_t*>(fb.view.pixels)[i] = 0x00C08040;
    PresentPixels(fb.view, 0, 0, d, 0, 0, 16, 8, 0);
    XSync(d->window->display, False);
    // ReadBack is not used here because its Pixel drops the top byte, which holds the alpha being
    // checked.
    XImage* img = XGetImage(d->window->display, d->window->window, 0, 0, 16, 8, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(XGetPixel(img, 2, 2)), 0u);
    EXPECT_EQ(static_cast<uint32_t>(XGetPixel(img, 12, 2)), 0xFFC08040u);
    // Each colour is scaled by 128 / 255: 0xC0 gives 0x60, 0x80 gives 0x40 and 0x40 gives 0x20,
    // with the alpha 0x80 on top.
    EXPECT_EQ(static_cast<uint32_t>(XGetPixel(img, 8, 2)), 0x80604020u);
    XDestroyImage(img);
}

}  // namespace
}  // namespace tb::platform::test
