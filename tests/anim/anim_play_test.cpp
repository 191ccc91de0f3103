// Playing a disk-based anim with layers off, without a script or a window:
// the frames land on the display's picture and exactly their visible
// rectangle is presented, whether a frame is decoded straight into the
// picture or drawn first and then blitted (here: while the display keeps an
// output mask, which only the blit maintains).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anim/anim_build.h"
#include "scene/layers/shown_objects.h"
#include "scene/records/display_index.h"
#include "scene/layers/shown_anims.h"
#include "anim/anim_play.h"
#include "anim/anim_source.h"
#include "anim_fixtures.h"
#include "scene/records/display.h"
#include "scene/present/display_library.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/pixel_format.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/put/display_image.h"
#include "scene/present/window_ops.h"
#include "scene/window/window_blit.h"
#include "scene/layers/layer.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "scene/layers/display_tags.h"
#include "scene/compositor/safe_blt.h"
#include "support/test_support.h"
#include "vm/state.h"

namespace tb::test::anim {
namespace {

using namespace tb::anim;

// A play is judged by two results: the rectangles that the display hook collects and the pixels
// left in the display's screen bitmap. The expected pixels are worked out from a separately
// decoded last frame, with the picture's colour put in where a keyed frame holds kKey. The anim is
// smaller than the display in both directions, so it fits inside at one position and hangs over an
// edge at others.
constexpr int32_t kDisplayW = 32, kDisplayH = 24, kAnimW = 24, kAnimH = 16, kFrames = 5;
constexpr uint32_t kGrey = 0x404040, kKey = 0x00FF00;

// The source corner is kept beside the destination corner, so a rectangle of the right size taken
// from the wrong place does not compare equal.
struct Presented {
    int32_t sx, sy, dx, dy, w, h;
    bool operator==(const Presented&) const = default;
};
// The callback is a plain function without access to the fixture, so it finds the list through
// this pointer. While the pointer is null, presented rectangles are ignored.
std::vector<Presented>* g_presented = nullptr;

// A display hook: told of every rectangle the display presents.
void RecordPresent(display::DisplayHook*, uint32_t message, const void* data, void*) {
    // The message is checked before data is cast, because the cast is right only for a blit
    // message.
    if (message != display::kMsgBlit || !g_presented) return;
    const auto& info = *static_cast<const display::HookBlitInfo*>(data);
    g_presented->push_back({info.sx, info.sy, info.dx, info.dy, info.width, info.height});
}

// The fixture builds by hand what a play needs: runtime state, script state and one selected
// display with a blank picture. A plain bitmap stands in for the window's contents. The hook's
// callback adds each presented rectangle to the list of the running test, and Screen reads the
// bitmap back.
class AnimPlay : public ::testing::Test {
protected:
    void SetUp() override {
        // The runtime state is set up before everything else and closed last in TearDown, so it is
        // there for as long as the records made below.
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        kernel::InstallKernelHooks(L);
        gfx::SetDefaultPixelFormat(gfx::ARGB32);
        layers::ResetDisplayTagTemplates();
        kernel::ObjectID id{1, nullptr};
        ASSERT_EQ(display::AddDisplayRecord(&id, &d), ERR_NONE);
        kernel::ObjectID pic{0, reinterpret_cast<void*>(1)};
        ASSERT_EQ(image::CreateBlankBGPic(&pic, kDisplayW, kDisplayH, kGrey), ERR_NONE);
        image::BGPicNode* bg = nullptr;
        ASSERT_EQ(image::FindBGPic(&pic, &bg, kernel::LOOKUP_HIDDEN), 0u);
        display::SetDisplayPicture(d, bg);
        d->ownsBGPic = 1;
        EXPECT_EQ(display::SelectDisplayCore(d, 1), ERR_NONE);
        display::Displays().outputBGPic = bg;
        // Presented frames land in this bitmap, which has the size of the display, so the tests
        // can read the screen without opening a window.
        d->screenBitmap = gfx::AllocColorBitmap(kDisplayW, kDisplayH, 0, nullptr);
        hook.callback = RecordPresent;
        d->callbacks.hooks = &hook;
        g_presented = &presented;
    }
    void TearDown() override {
        // The list is detached first, so that nothing presented while the display is being closed
        // is recorded.
        g_presented = nullptr;
        d->callbacks.hooks = nullptr;
        FreeAllAnims();
        // The test that allocates a mask frees it itself, but a failed ASSERT returns before it
        // gets there. In that case the mask is still set and is freed here.
        if (d->output.outputMask) gfx::FreeMask(d->output.outputMask);
        d->output.outputMask = nullptr;
        // These pointers are cleared before the libraries close, so that they do not go on
        // pointing at a display or picture that has been closed.
        display::Displays().currentDisplay = nullptr;
        display::Displays().outputBGPic = nullptr;
        display::CloseDisplayLibrary();
        image::CloseBGPicLibrary();
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
    uint32_t Screen(int32_t x, int32_t y) const { return gfx::ReadBitmapPixel(d->screenBitmap, x, y, false); }

    vm::ScriptState* L = nullptr;
    display::DisplayRecord* d = nullptr;
    display::DisplayHook hook;
    std::vector<Presented> presented;
    TempDir dir;
};

// Plain and keyed loading, direct and blitted output and three positions give twelve plays. Each
// must present the same clipped rectangle once per frame, and afterwards the screen must show the
// last frame there and the filler elsewhere.
TEST_F(AnimPlay, DiskFramesLandOnThePictureAndOnlyTheirRectangleIsPresented) {
    AnimRecipe r;
    r.planes = 4;
    r.palette = RandomPalette(16, 5);
    r.palette[1] = kKey;
    r.frames = MovingFrames(kAnimW, kAnimH, kFrames, 16, 9);
    const std::string path = dir.file("p.anim");
    WriteFile(path, BuildAnim(r));
    AnimHandle* oracle = nullptr;
    ASSERT_EQ(OpenAnimHandle(path.c_str(), {}, &oracle, nullptr), 0u);
    // The last frame is what a finished play leaves on the screen. The buffer outlives its handle,
    // which is closed right below, so it is released with free and not through the handle.
    std::unique_ptr<uint32_t, void (*)(uint32_t*)> last(LoadAnimHandleFrame(oracle, kFrames - 1, false, nullptr),
                                                        [](uint32_t* p) { std::free(p); });
    CloseAnimHandle(oracle);
    ASSERT_TRUE(last);

    struct Position {
        int32_t x, y;
    };
    // Inside, partly off the left and top, partly off the right and bottom.
    const Position positions[] = {{2, 3}, {-3, -2}, {12, 11}};
    kernel::ObjectID id{1, nullptr};
    for (const bool keyed : {false, true}) {
        LoadAnimOptions o;
        o.fromDisk = true;
        if (keyed) o.keyColour = kKey;
        AnimObject* a = nullptr;
        ASSERT_EQ(LoadAnimFile(path.c_str(), o, &id, &a), 0u);
        for (const bool blitted : {false, true}) {
            if (blitted) d->output.outputMask = gfx::AllocMask(d->screenBitmap, kDisplayW, kDisplayH, true, nullptr, 0);
            for (const Position& p : positions) {
                SCOPED_TRACE(std::string(keyed ? "keyed" : "plain") + (blitted ? " blitted" : " direct") + " at " +
                             std::to_string(p.x) + "," + std::to_string(p.y));
                // The filler wipes the result of the play before, and it differs from the grey
                // picture, so untouched pixels can be told from background.
                gfx::FillBitmapRect(d->screenBitmap, 0, 0, kDisplayW, kDisplayH, 0x123456);
                presented.clear();
                PlayRequest req;
                req.id = id;
                req.x = p.x;
                req.y = p.y;
                req.delay = PlaySpeedToDelay(-2);
                // An empty host is enough while layers are off: the play runs to its end without a
                // pump, a wait or a display routine.
                ASSERT_EQ(PlayAnimObject(PlayHost{}, req, nullptr), 0u);
                // The anim's rectangle is cut at the display's edges. At -3,-2 the visible part is
                // 21x14 at 0,0, and at 12,11 it is 20x13 at 12,11.
                const int32_t x0 = std::max(p.x, 0), y0 = std::max(p.y, 0);
                const int32_t x1 = std::min(p.x + kAnimW, kDisplayW), y1 = std::min(p.y + kAnimH, kDisplayH);
                const Presented rect{x0, y0, x0, y0, x1 - x0, y1 - y0};
                ASSERT_EQ(presented.size(), size_t(kFrames));
                for (const Presented& q : presented) EXPECT_EQ(q, rect);
                int wrong = 0;
                for (int32_t y = 0; y < kDisplayH; y++)
                    for (int32_t x = 0; x < kDisplayW; x++) {
                        uint32_t want = 0x123456;
                        if (x >= x0 && x < x1 && y >= y0 && y < y1) {
                            // Subtracting the position turns a display pixel into a frame pixel:
                            // with the anim at x -3, display column 0 shows frame column 3.
                            want = last.get()[size_t(y - p.y) * kAnimW + size_t(x - p.x)] & 0xFFFFFF;
                            // A key pixel must show the grey of the picture and not the filler, so
                            // the background has to come from the picture and not from what the
                            // screen held before.
                            if (keyed && want == kKey) want = kGrey;
                        }
                        if ((Screen(x, y) & 0xFFFFFF) != want) wrong++;
                    }
                EXPECT_EQ(wrong, 0);
            }
            if (d->output.outputMask) gfx::FreeMask(d->output.outputMask);
            d->output.outputMask = nullptr;
        }
        // Gives id 1 free again for the keyed round, which loads the same file under it.
        ASSERT_EQ(ReleaseAnim(&id, true), 0u);
    }
}

// With layers on the anim is shown through the host's display routine, as
// a new anim layer at the asked position; a play that needs it without a
// host fails and leaves the anim unlocked, and the routine's error ends
// the play.
TEST_F(AnimPlay, LayersOnPlaysAreShownThroughTheHost) {
    AnimRecipe r;
    r.planes = 2;
    r.palette = RandomPalette(4, 5);
    r.frames = MovingFrames(kAnimW, kAnimH, 2, 4, 9);
    const std::string path = dir.file("l.anim");
    WriteFile(path, BuildAnim(r));
    kernel::ObjectID id{3, nullptr};
    AnimObject* a = nullptr;
    ASSERT_EQ(LoadAnimFile(path.c_str(), {}, &id, &a), 0u);
    d->output.layersOn = 1;
    PlayRequest req;
    req.id = id;
    req.x = 5;
    req.y = 6;
    EXPECT_EQ(PlayAnimObject(PlayHost{}, req, nullptr), ERR_WRONGUSAGE);
    // The refused play must not keep its lock.
    EXPECT_EQ(a->lockCount, 0u);
    std::vector<display::DisplayImageArgs> shown;
    PlayHost host;
    host.displayImage = [&](const display::DisplayImageArgs& args) {
        shown.push_back(args);
        // The fake routine fails on purpose. Getting this same code back from PlayAnimObject shows
        // that the routine's error is passed on.
        return ERR_NOANMLAYER;
    };
    EXPECT_EQ(PlayAnimObject(host, req, nullptr), ERR_NOANMLAYER);
    // Layers are switched off before the checks, because a failed ASSERT returns at once and
    // TearDown does not reset them.
    d->output.layersOn = 0;
    // The error ends the play after this one call to the routine.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, uint32_t(layers::LAYER_ANIM));
    EXPECT_EQ(shown[0].id.id, 3);
    EXPECT_EQ(shown[0].x, 5);
    EXPECT_EQ(shown[0].y, 6);
    EXPECT_EQ(a->lockCount, 0u);
    EXPECT_EQ(ReleaseAnim(&id, true), 0u);
}

// A keyed anim played again shows the picture as it is at that play, also
// when the bitmap that held an earlier play's background is used again
// (same visible size) or is not (another size), and from another anim.
TEST_F(AnimPlay, EachPlayComposesOverThePictureAsItIsThen) {
    AnimRecipe r;
    r.planes = 4;
    r.palette = RandomPalette(16, 5);
    r.palette[1] = kKey;
    r.frames = MovingFrames(kAnimW, kAnimH, kFrames, 16, 9);
    const std::string path = dir.file("k.anim");
    WriteFile(path, BuildAnim(r));
    AnimHandle* oracle = nullptr;
    ASSERT_EQ(OpenAnimHandle(path.c_str(), {}, &oracle, nullptr), 0u);
    std::unique_ptr<uint32_t, void (*)(uint32_t*)> last(LoadAnimHandleFrame(oracle, kFrames - 1, false, nullptr),
                                                        [](uint32_t* p) { std::free(p); });
    CloseAnimHandle(oracle);
    ASSERT_TRUE(last);
    LoadAnimOptions o;
    o.fromDisk = true;
    o.keyColour = kKey;
    kernel::ObjectID first{1, nullptr}, second{2, nullptr};
    AnimObject* a = nullptr;
    ASSERT_EQ(LoadAnimFile(path.c_str(), o, &first, &a), 0u);
    // Both anims come from the same file, so one decoded frame serves to check either of them. The
    // plays go by id, which is why a may be overwritten.
    ASSERT_EQ(LoadAnimFile(path.c_str(), o, &second, &a), 0u);
    struct Play {
        const kernel::ObjectID* id;
        int32_t x, y;
        uint32_t picture;
    };
    // The first three plays show the full 24x16, the third from the other anim. The fourth is
    // clipped to 21x14, and the last goes back to the full size.
    const Play plays[] = {{&first, 2, 3, 0x202080}, {&first, 2, 3, 0x808020}, {&second, 2, 3, 0x208020},
                          {&first, -3, -2, 0x802020}, {&second, 2, 3, 0x606060}};
    for (const Play& p : plays) {
        SCOPED_TRACE("picture " + std::to_string(p.picture) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
        // Each play gets a picture of another colour, so a background kept from an earlier play
        // would show as wrong pixels.
        gfx::FillBitmapRect(d->bgpic->shown.bitmap, 0, 0, kDisplayW, kDisplayH, p.picture);
        PlayRequest req;
        req.id = *p.id;
        req.x = p.x;
        req.y = p.y;
        req.delay = PlaySpeedToDelay(-2);
        ASSERT_EQ(PlayAnimObject(PlayHost{}, req, nullptr), 0u);
        int wrong = 0, shown = 0;
        for (int32_t y = std::max(p.y, 0); y < std::min(p.y + kAnimH, kDisplayH); y++)
            for (int32_t x = std::max(p.x, 0); x < std::min(p.x + kAnimW, kDisplayW); x++) {
                uint32_t want = last.get()[size_t(y - p.y) * kAnimW + size_t(x - p.x)] & 0xFFFFFF;
                if (want == kKey) {
                    want = p.picture;
                    shown++;
                }
                if ((Screen(x, y) & 0xFFFFFF) != want) wrong++;
            }
        EXPECT_EQ(wrong, 0);
        // The comparison says something about the background only if the visible part of the last
        // frame holds key pixels.
        EXPECT_GT(shown, 0);
    }
}

// A blocking play asks the host's pump before every frame and waits between
// frames through the host: a stop ends the play before the next frame, with
// the pump's error or, for a quit, with none; an error of the wait ends it
// too. Either way the anim is left unlocked for the next play.
TEST_F(AnimPlay, HostStopsAndWaitErrorsEndABlockingPlay) {
    AnimRecipe r;
    r.planes = 2;
    r.palette = RandomPalette(4, 5);
    r.frames = MovingFrames(kAnimW, kAnimH, kFrames, 4, 9);
    const std::string path = dir.file("s.anim");
    WriteFile(path, BuildAnim(r));
    kernel::ObjectID id{1, nullptr};
    AnimObject* a = nullptr;
    ASSERT_EQ(LoadAnimFile(path.c_str(), {}, &id, &a), 0u);
    struct Case {
        const char* what;
        int stopAtPump;  // 0: never
        ErrorCode pumpError, waitError;
        ErrorCode result;
        size_t framesShown;
    };
    // A stop at the third pump call leaves two frames shown, and a stop at the first leaves none.
    // The failing wait comes after the first frame, so one frame is shown there.
    const Case cases[] = {
        {"pump error", 3, ERR_MEM, ERR_NONE, ERR_MEM, 2},
        {"quit", 2, ERR_NONE, ERR_NONE, ERR_NONE, 1},
        {"stop at once", 1, ERR_WRONGUSAGE, ERR_NONE, ERR_WRONGUSAGE, 0},
        {"wait error", 0, ERR_NONE, ERR_USERABORT, ERR_USERABORT, 1},
        {"to the end", 0, ERR_NONE, ERR_NONE, ERR_NONE, size_t(kFrames)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        presented.clear();
        int pumps = 0, waits = 0;
        PlayHost host;
        host.pump = [&](ErrorCode* error) {
            // The calls are counted from 1, so a stopAtPump of 0 does not match and the play runs
            // to its end.
            if (++pumps != c.stopAtPump) return false;
            *error = c.pumpError;
            return true;
        };
        host.waitMs = [&](int32_t ms) {
            EXPECT_GT(ms, 0);
            ++waits;
            return c.waitError;
        };
        PlayRequest req;
        req.id = id;
        req.delay = 1000;  // longer than a frame takes: every frame waits
        EXPECT_EQ(PlayAnimObject(host, req, nullptr), c.result);
        EXPECT_EQ(presented.size(), c.framesShown);
        // Each shown frame is followed by one wait, the last frame included, which makes five
        // waits for a full play. A failing wait ends the play, so it stays the only one.
        EXPECT_EQ(waits, c.waitError ? 1 : int(c.framesShown));
        EXPECT_EQ(a->lockCount, 0u);
    }
    EXPECT_EQ(ReleaseAnim(&id, true), 0u);
}

}  // namespace
}  // namespace tb::test::anim
