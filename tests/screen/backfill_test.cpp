// The backfill of a fake full-screen display on the headless back-end: its
// picture is made by the script's own brush and BGPic commands, which the
// screen reaches through the display library's script side; closing the
// display takes the backfill and every object made for it away again.
#include "screen_fixture.h"

#include <cstdio>
#include <string>

#include "libs/bgpic/bgpic_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "platform/headless_backend.h"
#include "platform/window_backend.h"
#include "support/backend_choice.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

class BackfillTest : public ScreenFixture {
protected:
    tb::test::BackendChoice backend_;
    void SetUp() override {
        ASSERT_TRUE(backend_.Select("headless"));
        ScreenFixture::SetUp();
        platform::SetHeadlessScreen(200, 150);
        ASSERT_EQ(Protected([&] {
                      ASSERT_EQ(libs::OpenBrushLibrary(L), 0u);
                      ASSERT_EQ(libs::OpenBGPicLibrary(L), 0u);
                  }),
                  0u);
    }
    void TearDown() override {
        display::Displays().currentDisplay = nullptr;
        ScreenFixture::TearDown();
        platform::ResetHeadless();
        ASSERT_TRUE(backend_.Restore());
    }
    // A 40 x 30 fake full-screen display 1 with the backfill table given.
    uint32_t CreateWithBackfill(const ScreenFields& backfill) {
        return Call(libs::CmdCreateDisplay, [&] {
            vm::PushNumber(L, 1);
            PushScreenTable(L, {{"width", 40.0}, {"height", 30.0}, {"color", 0xFFFFFF * 1.0},
                                {"mode", std::string("fakefullscreen")}});
            vm::PushString(L, "backfill");
            PushScreenTable(L, backfill);
            vm::SetTable(L, -3);
        });
    }
    static uint32_t FramePixel(DisplayRecord* d, int32_t x, int32_t y) {
        return platform::HeadlessPixel(static_cast<platform::PlatformDisplay*>(d->win.window), x, y) & 0xFFFFFF;
    }
};

struct PixelAt {
    int32_t x, y;
    uint32_t colour;
};
struct BackfillCase {
    const char* name;
    ScreenFields backfill;
    std::vector<PixelAt> pixels;  // of the backfill's frame (200 x 150)
};

// Brush 5 is a green 10 x 10 square for the texture and picture cases.
TEST_F(BackfillTest, EachKindShowsItsPictureAndGoesWithTheDisplay) {
    const BackfillCase cases[] = {
        {"colour", {{"type", std::string("color")}, {"color", 0x112233 * 1.0}},
         {{0, 0, 0x112233}, {199, 149, 0x112233}}},
        {"gradient", {{"type", std::string("gradient")}, {"startcolor", 0xFF0000 * 1.0}, {"endcolor", 0x0000FF * 1.0}},
         {{0, 0, 0xFF0000}, {199, 0, 0xFF0000}}},
        {"texture", {{"type", std::string("texture")}, {"brush", 5.0}},
         {{0, 0, 0x00FF00}, {105, 77, 0x00FF00}, {199, 149, 0x00FF00}}},
        {"picture on a colour",
         {{"type", std::string("picture")}, {"brush", 5.0}, {"x", 0.0}, {"y", 0.0}, {"color", 0x000080 * 1.0}},
         {{0, 0, 0x00FF00}, {9, 9, 0x00FF00}, {10, 10, 0x000080}, {199, 149, 0x000080}}},
        {"picture scaled to the monitor",
         {{"type", std::string("picture")}, {"brush", 5.0}, {"scalepicture", true}, {"color", 0x000080 * 1.0}},
         {{0, 0, 0x00FF00}, {199, 149, 0x00FF00}}},
    };
    MakeBrush(Num(5), 0x00FF00, 10, 10);
    // Display 2 stays current, so that display 1 can be freed after each case.
    ASSERT_EQ(Create(2, {{"width", 20.0}, {"height", 20.0}}), 0u);
    ASSERT_EQ(Open(2), 0u);
    const int brushes = CountBrushes(), pictures = CountBGPics();
    for (const BackfillCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CreateWithBackfill(c.backfill), 0u);
        ASSERT_EQ(Open(1, true), 0u);
        DisplayRecord* d = Find(1);
        DisplayRecord* backfill = display::BackfillOf(d);
        ASSERT_NE(backfill, nullptr);
        EXPECT_EQ(backfill->win.isBackfill, 1);
        EXPECT_EQ(backfill->state, display::DISPSTATE_OPEN);
        EXPECT_EQ(backfill->width, 200);
        EXPECT_EQ(backfill->height, 150);
        for (const PixelAt& p : c.pixels)
            EXPECT_EQ(FramePixel(backfill, p.x, p.y), p.colour) << p.x << "," << p.y;
        // The display itself stays in front, centred on the monitor.
        EXPECT_EQ(d->win.x, 80);
        EXPECT_EQ(d->win.y, 60);
        EXPECT_EQ(FramePixel(d, 0, 0), 0xFFFFFFu);

        ASSERT_EQ(Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
        EXPECT_EQ(display::BackfillOf(d), nullptr);
        EXPECT_EQ(d->Next(), nullptr);
        EXPECT_EQ(CountBrushes(), brushes);
        ASSERT_EQ(Call(libs::CmdFreeDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
        EXPECT_EQ(CountBGPics(), pictures);
    }
}

// A command of the backfill that fails hands its own error back through the
// protected call: the display stays closed and nothing made for the
// backfill is left, also when the failing command is not the first.
TEST_F(BackfillTest, AFailingCommandsErrorComesBackAndNothingStays) {
    ASSERT_EQ(CreateWithBackfill({{"type", std::string("texture")}, {"brush", 9.0}}), 0u);
    DisplayRecord* d = Find(1);
    const int brushes = CountBrushes(), pictures = CountBGPics();
    EXPECT_EQ(Open(1), uint32_t{ERR_FINDBRUSH});
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
    EXPECT_EQ(d->Next(), nullptr);
    EXPECT_EQ(CountBrushes(), brushes);
    EXPECT_EQ(CountBGPics(), pictures);

    // The brush is copied, then the picture cannot be made: the copy goes.
    ASSERT_EQ(Call(libs::CmdFreeDisplay, [&] { vm::PushNumber(L, 1); }), 0u);
    ASSERT_EQ(CreateWithBackfill({{"type", std::string("texture")}, {"brush", 5.0}}), 0u);
    d = Find(1);
    MakeBrush(Num(5), 0x00FF00, 10, 10);
    vm::PushString(L, "createtexturedbgpic");
    vm::PushNil(L);
    vm::SetTable(L, vm::GLOBALS_INDEX);
    EXPECT_EQ(Open(1), uint32_t{ERR_UNIMPLCMD});
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(display::BackfillOf(d), nullptr);
    EXPECT_EQ(CountBrushes(), brushes + 1);
    EXPECT_EQ(CountBGPics(), pictures);
}

}  // namespace
}  // namespace tb::test
