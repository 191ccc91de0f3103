// The general blit: clip regions (boxes and shapes) confine it.
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/records/display.h"
#include "gfx/blit.h"
#include "scene/compositor/compositor.h"
#include "scene/compositor/safe_blt.h"
#include "scene/window/window_blit.h"
#include "scene/layers/layer_index.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/onscreen_sprite.h"
#include "output_fixture.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

constexpr int32_t kSize = 32;
constexpr uint32_t kRed = 0xFF0000;

std::string g_console;

class SafeBltTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // The blit is tested without a current display, or with the
        // stand-in record below.
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        g_console.clear();
        kernel::SetConsoleWriter([](const char* text) { g_console += text; });
        src = AllocColorBitmap(kSize, kSize, 0, nullptr);
        dst = AllocColorBitmap(kSize, kSize, 0, nullptr);
        FillBitmapRect(src, 0, 0, kSize, kSize, kRed);
        FillBitmapRect(dst, 0, 0, kSize, kSize, 0);
    }
    void TearDown() override {
        FreeColorBitmap(src);
        FreeColorBitmap(dst);
        if (region.mask) FreeMask(region.mask);
        kernel::SetConsoleWriter(nullptr);
        OutputTest::TearDown();
    }
    void Blit(uint32_t flags, BitmapHandle* mask = nullptr, BitmapHandle* alpha = nullptr, int32_t sx = 0) {
        SafeBlt({.src = src, .sx = sx, .dst = dst, .w = kSize, .h = kSize, .srcW = kSize, .srcH = kSize,
                 .dstW = kSize, .dstH = kSize, .flags = flags, .mask = mask, .alpha = alpha, .clipRegion = &region});
    }
    // The destination as a string of '#' (red) and '.' (black), one row per line.
    std::string Picture() {
        uint32_t* px = ReadBitmapRect(dst, 0, 0, kSize, kSize, 0);
        std::string out;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) out += (px[y * kSize + x] & 0xFFFFFF) == kRed ? '#' : '.';
            out += '\n';
        }
        std::free(px);
        return out;
    }
    // The picture expected when exactly the pixels for which inside() holds are red.
    static std::string Expected(const std::function<bool(int, int)>& inside) {
        std::string out;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) out += inside(x, y) ? '#' : '.';
            out += '\n';
        }
        return out;
    }
    BitmapHandle* src = nullptr;
    BitmapHandle* dst = nullptr;
    ClipRegion region;
};

TEST_F(SafeBltTest, BoxRegionConfinesTheBlit) {
    region.x = 8, region.y = 4, region.width = 10, region.height = 6;
    Blit(SBF_DESTONLY);
    EXPECT_EQ(Picture(), Expected([](int x, int y) { return x >= 8 && x < 18 && y >= 4 && y < 10; }));
    EXPECT_EQ(g_console, "");
}

TEST_F(SafeBltTest, NoClipFlagIgnoresTheRegion) {
    region.x = 8, region.y = 4, region.width = 10, region.height = 6;
    Blit(SBF_DESTONLY | SBF_NOCLIP);
    EXPECT_EQ(Picture(), Expected([](int, int) { return true; }));
}

TEST_F(SafeBltTest, ShapedRegionClipsToItsMask) {
    // A 16 x 16 region at (4, 8) whose mask shows a diagonal half.
    region.x = 4, region.y = 8, region.width = 16, region.height = 16;
    region.mask = AllocMask(nullptr, 16, 16, true, nullptr, 0);
    for (int y = 0; y < 16; ++y) FillMaskRect(region.mask, 0, y, y + 1, 1, MASKVISIBLE);
    region.maskBytesPerRow = static_cast<uint32_t>(QueryBitmapAttr(region.mask, kAttrMaskBytesPerRow));
    auto inside = [](int x, int y) { return y >= 8 && y < 24 && x >= 4 && x - 4 <= y - 8; };

    Blit(SBF_DESTONLY);
    EXPECT_EQ(Picture(), Expected(inside));

    // With a mask of the call: both must be set.
    FillBitmapRect(dst, 0, 0, kSize, kSize, 0);
    BitmapHandle* callMask = AllocMask(src, kSize, kSize, true, nullptr, 0);
    FillMaskRect(callMask, 0, 0, 10, kSize, MASKVISIBLE);
    Blit(SBF_DESTONLY, callMask);
    EXPECT_EQ(Picture(), Expected([&](int x, int y) { return inside(x, y) && x < 10; }));
    FreeMask(callMask);

    // With an alpha channel of the call: opaque where the shape is.
    FillBitmapRect(dst, 0, 0, kSize, kSize, 0);
    BitmapHandle* callAlpha = AllocAlphaChannel(kSize, kSize, false, nullptr, 0);
    FillAlphaRect(callAlpha, 0, 0, kSize, kSize, 255);
    Blit(SBF_DESTONLY, nullptr, callAlpha);
    EXPECT_EQ(Picture(), Expected(inside));
    FreeAlphaChannel(callAlpha);
    EXPECT_GE(BlitWorkPlaneSize(), size_t(16 * 4));
}

// An adapter that keeps alpha channels and masks itself (capability 32).
struct PlaneStore {
    uint32_t kind;
    uint32_t bytesPerRow;
    std::vector<uint8_t> data;
};
struct PlaneAdapter {
    int allocated = 0, freed = 0, kinds = 0;
};
PlaneAdapter* g_planes = nullptr;

TEST_F(SafeBltTest, AdapterKeepsTheClipShapeInAPlaneOfItsOwn) {
    region.x = 4, region.y = 8, region.width = 16, region.height = 16;
    region.mask = AllocMask(nullptr, 16, 16, true, nullptr, 0);
    for (int y = 0; y < 16; ++y) FillMaskRect(region.mask, 0, y, y + 1, 1, MASKVISIBLE);
    region.maskBytesPerRow = static_cast<uint32_t>(QueryBitmapAttr(region.mask, kAttrMaskBytesPerRow));
    BitmapHandle* callAlpha = AllocAlphaChannel(kSize, kSize, false, nullptr, 0);
    FillAlphaRect(callAlpha, 0, 0, kSize, kSize, 255);

    PlaneAdapter planes;
    g_planes = &planes;
    DisplayAdapter adapter;
    adapter.caps = kAdapterOwnsBitmaps;
    adapter.AllocBitMap = [](uint32_t kind, int32_t w, int32_t h, uint32_t, const AdapterTag*) -> void* {
        g_planes->allocated++;
        g_planes->kinds |= 1 << kind;
        const uint32_t bpr = kind == kAlphaChannel ? (uint32_t(w) + 3) & ~3u : ((uint32_t(w) + 15) >> 3) & ~1u;
        return new PlaneStore{kind, bpr, std::vector<uint8_t>(size_t(bpr) * uint32_t(h), 0)};
    };
    adapter.FreeBitMap = [](void* store) {
        g_planes->freed++;
        delete static_cast<PlaneStore*>(store);
    };
    adapter.LockBitMap = [](void* store, uint32_t, AdapterLockRecord* out, const AdapterTag*) -> uintptr_t {
        auto* p = static_cast<PlaneStore*>(store);
        out->pixels = p->data.data();
        out->modulo = p->bytesPerRow;
        return 1;
    };
    adapter.UnLockBitMap = [](uintptr_t) {};
    adapter.GetBitMapAttr = [](void* store, uint32_t attr, const AdapterTag*) -> uintptr_t {
        return attr == 2 ? static_cast<PlaneStore*>(store)->bytesPerRow : 0;
    };
    SetDisplayAdapter(&adapter);
    const size_t workBefore = BlitWorkPlaneSize();
    Blit(SBF_DESTONLY, nullptr, callAlpha);
    SetDisplayAdapter(nullptr);
    g_planes = nullptr;

    EXPECT_EQ(Picture(), Expected([](int x, int y) { return y >= 8 && y < 24 && x >= 4 && x - 4 <= y - 8; }));
    // One alpha channel of the adapter's, freed again; the work buffer untouched.
    EXPECT_EQ(planes.allocated, 1);
    EXPECT_EQ(planes.kinds, 1 << kAlphaChannel);
    EXPECT_EQ(planes.freed, 1);
    EXPECT_EQ(BlitWorkPlaneSize(), workBefore);
    FreeAlphaChannel(callAlpha);
}

TEST_F(SafeBltTest, NegativeSourceOrEmptyRectDrawsNothing) {
    region.x = 0, region.y = 0, region.width = kSize, region.height = kSize;
    Blit(SBF_DESTONLY, nullptr, nullptr, -1);
    EXPECT_EQ(Picture(), Expected([](int, int) { return false; }));
    region.width = 0;
    Blit(SBF_DESTONLY);
    EXPECT_EQ(Picture(), Expected([](int, int) { return false; }));
}

TEST_F(SafeBltTest, WithoutADisplayOnlyDestinationBlitsRun) {
    ASSERT_EQ(display::Displays().currentDisplay, nullptr);
    region.x = 0, region.y = 0, region.width = kSize, region.height = kSize;
    Blit(0);
    EXPECT_EQ(g_console, "ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
    EXPECT_EQ(Picture(), Expected([](int, int) { return false; }));
    Blit(SBF_DESTONLY);
    EXPECT_EQ(Picture(), Expected([](int, int) { return true; }));
    EXPECT_EQ(display::Displays().currentDisplay, nullptr);  // the placeholder is gone again
}

TEST_F(SafeBltTest, OutputPlanesFollowTheDrawing) {
    display::DisplayRecord d;
    d.output.outputType = kOutBrush;
    d.output.outputMask = AllocMask(nullptr, kSize, kSize, true, nullptr, 0);
    d.output.outputAlpha = AllocAlphaChannel(kSize, kSize, true, nullptr, 0);
    display::Displays().currentDisplay = &d;
    Graphics().alphaIntensity = 100;
    region.x = 0, region.y = 0, region.width = 4, region.height = 2;
    // Into a destination bitmap: masks copy, alpha 255.
    Blit(0);
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 3, 1, true), 1u);
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 4, 1, true), 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(QueryBitmapAttr(d.output.outputAlpha, kAttrAlphaData))[0], 255);
    // To the output: the alpha intensity.
    SafeBlt({.src = src, .dy = 4, .w = 2, .h = 2, .srcW = kSize, .srcH = kSize, .dstW = kSize, .dstH = kSize});
    const auto* a = reinterpret_cast<uint8_t*>(QueryBitmapAttr(d.output.outputAlpha, kAttrAlphaData));
    const auto bpr = QueryBitmapAttr(d.output.outputAlpha, kAttrAlphaBytesPerRow);
    EXPECT_EQ(a[4 * bpr], 100);
    Graphics() = GraphicsState{};
    display::Displays().currentDisplay = nullptr;
    FreeMask(d.output.outputMask);
    FreeAlphaChannel(d.output.outputAlpha);
}

// A display whose presentation is recorded. What is recomposed shows in its
// composed bitmap (marked beforehand) and in the compositor's count of
// rectangles composed up to their sprites.
std::vector<std::string>* g_events = nullptr;

class SafeBltDisplayTest : public SafeBltTest {
protected:
    void SetUp() override {
        SafeBltTest::SetUp();
        g_events = &events;
        sprite.width = sprite.height = kSize;
        // A picture of the display's size without planes or layers.
        image::InitBGPicNode(&picture, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, kSize, kSize, 1);
        d.bgpic = &picture;
        // What the window is handed, as the display's hooks hear it.
        hook.userData = &d;
        hook.callback = [](display::DisplayHook*, uint32_t message, const void* data, void* user) {
            if (message != display::kMsgBlit) return;
            const auto& info = *static_cast<const display::HookBlitInfo*>(data);
            const auto* d = static_cast<const display::DisplayRecord*>(user);
            auto is = [&](BitmapHandle* bm) {
                return info.pixels == reinterpret_cast<void*>(QueryBitmapAttr(bm, kAttrPixelPointer));
            };
            g_events->push_back(std::string("present ") +
                                (is(d->composeBitmap) ? "composed" : is(d->screenBitmap) ? "background" : "source") +
                                " " + std::to_string(info.dx) + "," + std::to_string(info.dy) + " " +
                                std::to_string(info.width) + "x" + std::to_string(info.height));
        };
        d.callbacks.hooks = &hook;
        d.screenBitmap = AllocColorBitmap(kSize, kSize, 0, nullptr);
        d.composeBitmap = AllocColorBitmap(kSize, kSize, 0, nullptr);
        FillBitmapRect(d.screenBitmap, 0, 0, kSize, kSize, 0);
        MarkComposed();
        display::Displays().currentDisplay = &d;
        region.x = 0, region.y = 0, region.width = kSize, region.height = kSize;
    }
    void TearDown() override {
        display::Displays().currentDisplay = nullptr;
        d.bgpic = nullptr;
        layers::ForgetLayerIndex(&picture);
        FreeColorBitmap(d.screenBitmap);
        FreeColorBitmap(d.composeBitmap);
        d.callbacks.hooks = nullptr;
        g_events = nullptr;
        SafeBltTest::TearDown();
    }
    // An on-screen sprite over the whole picture, or none.
    void SpriteThere(bool there) { picture.onScreenSprites = there ? &sprite : nullptr; }
    void ToDisplay(uint32_t flags) {
        SafeBlt({.src = src, .dx = 2, .dy = 3, .w = 4, .h = 5, .srcW = kSize, .srcH = kSize, .dstW = kSize,
                 .dstH = kSize, .flags = flags, .clipRegion = &region});
    }
    uint32_t Background(int32_t x, int32_t y) { return ReadBitmapPixel(d.screenBitmap, x, y, false) & 0xFFFFFF; }
    uint32_t Composed(int32_t x, int32_t y) { return ReadBitmapPixel(d.composeBitmap, x, y, false) & 0xFFFFFF; }
    // Fills the composed bitmap with the mark and starts counting the
    // rectangles composed up to their sprites.
    void MarkComposed() {
        FillBitmapRect(d.composeBitmap, 0, 0, kSize, kSize, kMark);
        compositions = layers::CompositionCount();
    }
    uint64_t Compositions() const { return layers::CompositionCount() - compositions; }
    static constexpr uint32_t kMark = 0x123456;
    uint64_t compositions = 0;
    display::DisplayRecord d;
    image::BGPicNode picture;
    image::OnScreenSprite sprite;
    display::DisplayHook hook;
    std::vector<std::string> events;
};

TEST_F(SafeBltDisplayTest, SpritesStayOnTopOfWhatIsDrawnUnderThem) {
    SpriteThere(true);
    // Recompose without sprites (the background as it was before the draw),
    // draw into the background, put the sprites back, then present the
    // composed picture.
    ToDisplay(SBF_BACKGROUND);
    EXPECT_EQ(events, (std::vector<std::string>{"present composed 2,3 4x5"}));
    EXPECT_EQ(Background(2, 3), kRed);
    EXPECT_EQ(Background(6, 3), 0u);
    EXPECT_EQ(Composed(2, 3), 0u);
    EXPECT_EQ(Composed(6, 3), kMark);
    EXPECT_EQ(Compositions(), 1u);
    // The sprite path draws first and recomposes the whole rectangle after.
    events.clear();
    MarkComposed();
    ToDisplay(SBF_SPRITEPATH | SBF_NOPRESENT);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Composed(2, 3), kRed);
    EXPECT_EQ(Composed(6, 3), kMark);
    EXPECT_EQ(Compositions(), 1u);
    // No sprite: the background is drawn into and presented.
    SpriteThere(false);
    events.clear();
    MarkComposed();
    ToDisplay(SBF_BACKGROUND);
    EXPECT_EQ(events, (std::vector<std::string>{"present background 2,3 4x5"}));
    EXPECT_EQ(Composed(2, 3), kMark);
    EXPECT_EQ(Compositions(), 0u);
}

TEST_F(SafeBltDisplayTest, LayersRecomposeInsteadOfDrawing) {
    d.output.layersOn = 1;
    ToDisplay(SBF_RECOMPOSE);
    EXPECT_EQ(events, (std::vector<std::string>{"present composed 2,3 4x5"}));
    EXPECT_EQ(Background(2, 3), 0u);
    EXPECT_EQ(Composed(2, 3), 0u);
    EXPECT_EQ(Composed(6, 3), kMark);
    EXPECT_EQ(Compositions(), 1u);
    // Without the flag the source itself goes to the window.
    events.clear();
    ToDisplay(0);
    EXPECT_EQ(events, (std::vector<std::string>{"present source 2,3 4x5"}));
    // A refresh hold keeps everything from the window.
    d.output.refreshHold = 1;
    events.clear();
    ToDisplay(0);
    EXPECT_TRUE(events.empty());
    d.output.refreshHold = 0;
}

TEST_F(SafeBltDisplayTest, MaskOfTheSelectedTargetFollowsTheMaskMode) {
    d.output.outputType = kOutBrush;
    d.output.outputMask = AllocMask(nullptr, kSize, kSize, true, nullptr, 0);
    FillMaskRect(d.output.outputMask, 0, 0, kSize, kSize, MASKVISIBLE);
    BitmapHandle* callMask = AllocMask(src, kSize, kSize, true, nullptr, 0);
    FillMaskRect(callMask, 0, 0, 2, kSize, MASKVISIBLE);  // columns 0 and 1 set
    Graphics().maskMode = MASKINVISIBLE;
    // Drawing to the output: the current mask mode clears where the call's
    // mask is set.
    SafeBlt({.src = src, .w = 4, .h = 4, .srcW = kSize, .srcH = kSize, .dstW = kSize, .dstH = kSize, .mask = callMask,
             .clipRegion = &region});
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 1, 1, true), 0u);
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 3, 1, true), 1u);
    // Into a destination bitmap: a plain copy of the call's mask.
    SafeBlt({.src = src, .dst = dst, .dx = 8, .w = 4, .h = 4, .srcW = kSize, .srcH = kSize, .dstW = kSize,
             .dstH = kSize, .mask = callMask, .clipRegion = &region});
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 9, 1, true), 1u);
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 11, 1, true), 0u);
    // Flag 16 leaves the output planes alone.
    FillMaskRect(d.output.outputMask, 0, 0, kSize, kSize, MASKVISIBLE);
    SafeBlt({.src = src, .dst = dst, .dx = 8, .w = 4, .h = 4, .srcW = kSize, .srcH = kSize, .dstW = kSize,
             .dstH = kSize, .flags = SBF_DESTONLY, .mask = callMask, .clipRegion = &region});
    EXPECT_EQ(ReadBitmapPixel(d.output.outputMask, 11, 1, true), 1u);
    EXPECT_TRUE(events.empty());
    Graphics() = GraphicsState{};
    FreeMask(callMask);
    FreeMask(d.output.outputMask);
    d.output.outputMask = nullptr;
}

}  // namespace
}  // namespace tb::output::test
