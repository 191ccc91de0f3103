// The display adapter as one window back-end among others, over the
// headless back-end as the window system: its windows come and go with
// opening and closing, full screen is its own affair, and what it does not
// offer (monitors, modes, screen grabs) the window system answers.
#include "screen_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/headless_backend.h"
#include "platform/window_backend.h"
#include "support/backend_choice.h"

namespace tb::test {
namespace {

using display::DisplayRecord;

struct AdapterLog {
    std::vector<std::string> calls;
    std::vector<std::vector<uintptr_t>> openTags;  // tag, value pairs of each opening (out words left out)
    std::vector<uintptr_t> scripts;                 // the script handle (tag 5) of each opening
    uint32_t closeError = 0;
    uint32_t sizeMoveError = 0;  // what SizeMoveDisplay and RectFill answer
    uint32_t fillError = 0;
};
AdapterLog gLog;
int gWindowToken;

display::DisplayAdapter WindowAdapter(uint32_t flags) {
    display::DisplayAdapter a;
    a.flags = flags;
    a.OpenDisplay = [](const char*, int32_t, int32_t, int32_t, int32_t, uint32_t,
                       const gfx::AdapterTag* tags) -> void* {
        gLog.calls.push_back("open");
        std::vector<uintptr_t> list;
        for (const gfx::AdapterTag* t = tags; t->tag; ++t) {
            list.push_back(t->tag);
            if (t->tag == 5) gLog.scripts.push_back(t->value);
            if (t->tag != 2 && t->tag != 4 && t->tag != 5) list.push_back(t->value);
        }
        gLog.openTags.push_back(list);
        return &gWindowToken;
    };
    a.CloseDisplay = [](void* window) -> uint32_t {
        gLog.calls.push_back(window == &gWindowToken ? "close" : "close ?");
        return gLog.closeError;
    };
    a.SizeMoveDisplay = [](void*, int32_t x, int32_t y, int32_t w, int32_t h) -> uint32_t {
        gLog.calls.push_back("sizemove " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) +
                             "x" + std::to_string(h));
        return gLog.sizeMoveError;
    };
    a.RectFill = [](void*, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t) -> uint32_t {
        gLog.calls.push_back("fill " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                             std::to_string(h));
        return gLog.fillError;
    };
    a.SizeChanged = [](void*, int32_t w, int32_t h, int32_t, int32_t) -> uint32_t {
        gLog.calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    };
    return a;
}

class AdapterBackendTest : public ScreenFixture {
protected:
    tb::test::BackendChoice backend_;
    display::DisplayAdapter adapter;
    void SetUp() override {
        ASSERT_TRUE(backend_.Select("headless"));
        ScreenFixture::SetUp();
        gLog = AdapterLog{};
        platform::SetHeadlessScreen(640, 480);
    }
    void TearDown() override {
        display::Displays().currentDisplay = nullptr;
        ScreenFixture::TearDown();
        platform::ResetHeadless();
        ASSERT_TRUE(backend_.Restore());
    }
    void Install(uint32_t flags = 0) {
        adapter = WindowAdapter(flags);
        display::Displays().displayAdapter = &adapter;
    }
    uint32_t Close(int32_t id) {
        return Call(libs::CmdCloseDisplay, [&] { vm::PushNumber(L, id); });
    }
};

// The adapter's handle exists while the window is open; the system's
// handle is the display's record of the window system all the time.
TEST_F(AdapterBackendTest, AdapterHandlesComeWithTheWindowAndGoWithIt) {
    Install();
    ASSERT_EQ(Create(1, {{"width", 64.0}, {"height", 48.0}}), 0u);
    DisplayRecord* d = Find(1);
    EXPECT_EQ(d->win.window, nullptr);
    ASSERT_EQ(Open(1), 0u);
    EXPECT_EQ(d->win.window, &gWindowToken);
    EXPECT_EQ(display::PlatformOf(d), nullptr);
    // Closing fails: the window stays open and keeps its handle.
    gLog.closeError = ERR_WINDOW;
    EXPECT_EQ(Close(1), uint32_t{ERR_WINDOW});
    EXPECT_EQ(d->win.window, &gWindowToken);
    EXPECT_EQ(d->state, display::DISPSTATE_OPEN);
    gLog.closeError = 0;
    ASSERT_EQ(Close(1), 0u);
    EXPECT_EQ(d->win.window, nullptr);
    EXPECT_EQ(d->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(gLog.calls, (std::vector<std::string>{"open", "close", "close"}));
    // The adapter was handed the script the display library opened in.
    EXPECT_EQ(gLog.scripts, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(L)});

    display::Displays().displayAdapter = nullptr;
    ASSERT_EQ(Create(2, {{"width", 64.0}, {"height", 48.0}}), 0u);
    DisplayRecord* system = Find(2);
    ASSERT_NE(system->win.window, nullptr);
    EXPECT_EQ(display::PlatformOf(system), system->win.window);
    ASSERT_EQ(Open(2), 0u);
    EXPECT_TRUE(platform::HeadlessWindowOpen(display::PlatformOf(system)));
    ASSERT_EQ(Close(2), 0u);
    EXPECT_EQ(display::PlatformOf(system), system->win.window);
}

// Full screen on a 640 x 480 screen: the window system refuses a larger
// mode and a second full-screen display on the monitor; the adapter is
// told the screen size and does as it likes, twice.
TEST_F(AdapterBackendTest, FullScreenIsTheAdaptersOwnAffair) {
    const ScreenFields full{{"width", 320.0}, {"height", 200.0}, {"mode", std::string("fullscreen")},
                            {"scrwidth", 1024.0}, {"scrheight", 768.0}, {"scrdepth", 24.0}};
    ASSERT_EQ(Create(1, full), 0u);
    EXPECT_EQ(Open(1), uint32_t{ERR_NODISPMODES});
    EXPECT_EQ(Find(1)->state, display::DISPSTATE_CLOSED);

    Install();
    ASSERT_EQ(Create(2, full), 0u);
    ASSERT_EQ(Create(3, full), 0u);
    ASSERT_EQ(Open(2), 0u);
    ASSERT_EQ(Open(3), 0u);
    EXPECT_EQ(Find(2)->win.fullScreen, 1);
    EXPECT_EQ(Find(3)->win.fullScreen, 1);
    ASSERT_EQ(gLog.openTags.size(), 2u);
    const std::vector<uintptr_t> tags = gLog.openTags[0];
    const std::vector<uintptr_t> screen{7, 1024, 8, 768, 9, 24};
    EXPECT_NE(std::search(tags.begin(), tags.end(), screen.begin(), screen.end()), tags.end());
    // No backfill window for the adapter.
    EXPECT_EQ(display::BackfillOf(Find(2)), nullptr);
    ASSERT_EQ(Close(2), 0u);
    ASSERT_EQ(Close(3), 0u);

    // Two on the same monitor through the window system are refused.
    display::Displays().displayAdapter = nullptr;
    ASSERT_EQ(Create(4, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("fullscreen")}}), 0u);
    ASSERT_EQ(Create(5, {{"width", 320.0}, {"height", 200.0}, {"mode", std::string("fullscreen")}}), 0u);
    ASSERT_EQ(Open(4), 0u);
    EXPECT_EQ(Open(5), uint32_t{ERR_MONITORFULLSCREEN});
}

TEST_F(AdapterBackendTest, NoDesktopDisplayThroughTheAdapter) {
    Install();
    ASSERT_EQ(Create(1, {{"width", 64.0}, {"height", 48.0}, {"desktop", true}}), 0u);
    EXPECT_EQ(Open(1), uint32_t{ERR_DISPLAYADAPTERSUPPORT});
    EXPECT_TRUE(gLog.calls.empty());
}

// What the adapter answers to a resize of the window reaches the script;
// a plain move answers nothing. The error of a fill reaches the caller,
// and the hooks hear of the fill all the same.
TEST_F(AdapterBackendTest, AdapterErrorsOfResizesAndFillsReachTheCaller) {
    Install();
    ASSERT_EQ(Create(1, {{"width", 64.0}, {"height", 48.0}}), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(Open(1), 0u);
    gLog.calls.clear();
    const auto changeSize = [&](int32_t w, int32_t h) {
        return Call(libs::CmdChangeDisplaySize, [&] {
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
        });
    };
    gLog.sizeMoveError = ERR_WINDOW;
    EXPECT_EQ(changeSize(80, 60), uint32_t{ERR_WINDOW});
    ASSERT_FALSE(gLog.calls.empty());
    EXPECT_TRUE(gLog.calls.front().starts_with("sizemove ") && gLog.calls.front().ends_with(" 80x60"))
        << gLog.calls.front();
    EXPECT_EQ(display::ApplyWindowGeometry(d, 0), ERR_WINDOW);
    // Without the resize there is no adapter call to fail: the default
    // regions follow the new size.
    gLog.calls.clear();
    EXPECT_EQ(display::ApplyWindowGeometry(d, 1), ERR_NONE);
    EXPECT_TRUE(gLog.calls.empty());
    EXPECT_EQ(d->RegionsOrNone().size[0].x, 80 - 10);
    EXPECT_EQ(Call(libs::CmdMoveDisplay, [&] {
                  vm::PushNumber(L, 5);
                  vm::PushNumber(L, 6);
              }),
              0u);
    gLog.sizeMoveError = 0;
    EXPECT_EQ(changeSize(72, 50), 0u);

    std::vector<std::string> heard;
    display::DisplayHook hook;
    hook.callback = [](display::DisplayHook*, uint32_t message, const void*, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back("message " + std::to_string(message));
    };
    hook.userData = &heard;
    d->callbacks.hooks = &hook;
    gLog.calls.clear();
    gLog.fillError = ERR_MEM;
    EXPECT_EQ(display::FillDisplayRect(d, 1, 2, 3, 4, 0), ERR_MEM);
    EXPECT_EQ(gLog.calls, std::vector<std::string>{"fill 1,2 3x4"});
    EXPECT_EQ(heard, std::vector<std::string>{"message 1"});
    gLog.fillError = 0;
    EXPECT_EQ(display::FillDisplayRect(d, 1, 2, 3, 4, 0), ERR_NONE);
    d->callbacks.hooks = nullptr;

    // A closed display's fill does not reach the adapter.
    ASSERT_EQ(Close(1), 0u);
    gLog.calls.clear();
    gLog.fillError = ERR_MEM;
    EXPECT_EQ(display::FillDisplayRect(d, 1, 2, 3, 4, 0), ERR_NONE);
    EXPECT_TRUE(gLog.calls.empty());
}

// The display's picture changes size (a script resize remakes the working
// bitmaps): the adapter, not the window system, is told, with the new size.
TEST_F(AdapterBackendTest, TheAdapterHearsThePictureSize) {
    Install();
    ASSERT_EQ(Create(1, {{"width", 64.0}, {"height", 48.0}}), 0u);
    DisplayRecord* d = Find(1);
    ASSERT_EQ(Open(1), 0u);
    gLog.calls.clear();
    EXPECT_EQ(Call(libs::CmdChangeDisplaySize, [&] {
                  vm::PushNumber(L, 72);
                  vm::PushNumber(L, 50);
              }),
              0u);
    EXPECT_NE(std::find(gLog.calls.begin(), gLog.calls.end(), "size 72x50"), gLog.calls.end())
        << testing::PrintToString(gLog.calls);
    ASSERT_NE(d->screenBitmap, nullptr);
    ASSERT_NE(d->composeBitmap, nullptr);
    EXPECT_EQ(gfx::QueryBitmapAttr(d->screenBitmap, gfx::kAttrWidth), 72u);
    EXPECT_EQ(gfx::QueryBitmapAttr(d->composeBitmap, gfx::kAttrHeight), 50u);
}

// An adapter without monitor information or screen grabs: the window
// system's monitors and modes, and its grab (which the headless screen
// cannot give).
TEST_F(AdapterBackendTest, WhatTheAdapterLacksTheWindowSystemAnswers) {
    Install();
    ASSERT_EQ(Create(1, {{"width", 64.0}, {"height", 48.0}}), 0u);
    DisplayRecord* d = Find(1);
    const std::vector<display::MonitorRect> monitors = display::ListMonitors(d);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 640);
    EXPECT_EQ(monitors[0].height, 480);
    std::vector<platform::ModeEntry> modes;
    ASSERT_EQ(display::ListDisplayModes(d, 0, &modes), ERR_NONE);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 640);
    EXPECT_EQ(display::ListDisplayModes(d, 1, &modes), ERR_NODISPMODES);
    // The window system's desktop: nothing is open on it yet, so it is black.
    gfx::BitmapHandle* grab = nullptr;
    ASSERT_EQ(display::GrabDisplayPixels(d, 0, 0, 8, 8, 0, 0, &grab), ERR_NONE);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(gfx::QueryBitmapAttr(grab, gfx::kAttrWidth), 8u);
    gfx::FreeColorBitmap(grab);
    // Opened centred on the window system's monitor.
    ASSERT_EQ(Open(1), 0u);
    EXPECT_EQ(d->win.x, (640 - 64) / 2);
    EXPECT_EQ(d->win.y, (480 - 48) / 2);
    ASSERT_EQ(Close(1), 0u);
}

}  // namespace
}  // namespace tb::test
