// The pump and the waiting commands, with a display adapter whose input
// comes from another thread, and the line hook.
#include <atomic>
#include <chrono>
#include <thread>

#include "events_fixture.h"
#include "scene/layers/shown_objects.h"
#include "events/event_queue.h"
#include "platform/window_backend.h"
#include "platform/display_link.h"
#include "platform/startup.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "stdlib/system/system_library.h"

namespace tb::display::test {
namespace {

// Drives the event pump with a display adapter made of test hooks. The fixture installs the hooks,
// input goes in through PostAdapterEvent as arrays of words that start with the window's address,
// and the tests read the result from the display record, the global queue and the transcript of
// handler calls. Commands that wait run on the test thread while a second thread posts what ends
// them. The later tests skip the adapter and post to the queue or call the loop step directly.
// Adapter hooks, hook interval, clock and published state outlive a test, so what a test changes
// there is put back.
std::atomic<int> gHandleCalls{0};

class PumpTest : public EventsTest {
protected:
    // Only the address matters: it is the display's window and the first word of every message
    // posted by the fixture, so both must name the same object.
    int windowHandle = 0;
    // Shared by all tests of the class, so a hook set on it stays until the test that set it
    // clears it.
    static inline DisplayAdapter adapterTag;
    void SetUp() override {
        EventsTest::SetUp();
        Displays().displayAdapter = &adapterTag;
        display->win.window = &windowHandle;
        AdapterEventEntries entries;
        entries.HandleEvents = [](ScriptHandle*, uint32_t, void*) -> uint32_t {
            ++gHandleCalls;
            return 0;
        };
        // Returns after a millisecond whether or not input came, so a wait that calls it in a loop
        // looks again soon without spinning.
        entries.WaitEvents = [](ScriptHandle*, uint32_t, uint32_t*) -> uint32_t {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        };
        SetAdapterEventEntries(entries);
        gHandleCalls = 0;
    }
    void TearDown() override {
        SetAdapterEventEntries(AdapterEventEntries{});
        // The pointer leads into this fixture, so it goes before the base class takes the display
        // down.
        display->win.window = nullptr;
        EventsTest::TearDown();
    }
    void Click(bool pressed) {
        uintptr_t words[5] = {reinterpret_cast<uintptr_t>(&windowHandle), 7, 8, 1, pressed ? 1u : 0u};
        EXPECT_EQ(PostAdapterEvent(3, words), ERR_NONE);
    }
    // The last word is zero here; the mode switch test builds the same message by hand because it
    // needs that word set.
    void Key(uint32_t code, bool pressed) {
        uintptr_t words[4] = {reinterpret_cast<uintptr_t>(&windowHandle), code, pressed ? 1u : 0u, 0};
        EXPECT_EQ(PostAdapterEvent(4, words), ERR_NONE);
    }
};

TEST_F(PumpTest, WaitLeftMouseEndsAfterAClickWithAnEmptyQueue) {
    // With a handler installed, a click left in the queue would show in the transcript, which
    // gives the empty transcript below its meaning.
    ASSERT_EQ(Install({"onmousedown"}), 0u);
    std::atomic<int> posted{0};
    std::thread user([&] {
        for (bool pressed : {true, false}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++posted;  // counted before it can end the wait
            Click(pressed);
        }
    });
    EXPECT_EQ(Call("waitleftmouse", [] { return 0; }, 0), 0u);
    // The press raises the count to 1 and the release to 2, so 2 means the wait outlasted the
    // press. It is read before the join, since afterwards it would be 2 even if the command had
    // returned early.
    EXPECT_EQ(posted, 2);
    user.join();
    EXPECT_EQ(display->input.mouseButtons[0], 0);
    // The click that ended the wait reaches no handler later.
    EXPECT_EQ(DrainEvents(), 0);
    EXPECT_TRUE(transcript.empty());
}

TEST_F(PumpTest, WaitKeyDownWaitsForAHeldKeyToBeReleasedFirst) {
    Key(276, true);  // Space already held
    ErrorCode error = ERR_NONE;
    (void)libs::CheckEvents(L, 2, &error);
    // The key must be down in the record before the wait starts. From an up state the same three
    // posts would also end at 3, and the test would prove nothing about held keys.
    ASSERT_EQ(display->input.keyStates[276], 1);
    std::atomic<int> posted{0};
    std::thread user([&] {
        for (bool pressed : {false, true, false}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++posted;
            Key(276, pressed);
        }
    });
    EXPECT_EQ(Call("waitkeydown", [&] {
        vm::PushString(L, "space");
        return 1;
    }, 0), 0u);
    // A wait that took the first release for the end of a key press would return with the count at
    // 1.
    EXPECT_EQ(posted, 3);  // release, press, release
    user.join();
    EXPECT_EQ(display->input.keyStates[276], 0);
    EXPECT_EQ(display::GlobalEventQueue().Size(), 0u);
    // No thread posts keys any more, so a name that was accepted would leave the command waiting
    // instead of failing.
    for (const char* bad : {"LSHIFT", "nokey", ""})
        EXPECT_EQ(Call("waitkeydown", [&] {
            vm::PushString(L, bad);
            return 1;
        }, 0), uint32_t(ERR_WRONGUSAGE)) << bad;
}

TEST_F(PumpTest, WaitEventBlocksUntilAnotherThreadPostsInput) {
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    std::thread user([&] {
        // The pause lets the command find an empty queue and block before the key arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Key('z', true);
    });
    EXPECT_EQ(Call("waitevent", [] { return 0; }), 0u);
    user.join();
    EXPECT_EQ(Field("action"), "OnKeyDown");
    EXPECT_EQ(transcript, std::vector<std::string>{"action=\"OnKeyDown\" id=1 key=\"z\""});
}

TEST_F(PumpTest, AdapterUserAbortBecomesTheQuitFlag) {
    AdapterEventEntries entries;
    entries.HandleEvents = [](ScriptHandle*, uint32_t, void*) -> uint32_t { return ERR_USERABORT; };
    SetAdapterEventEntries(entries);
    // Starts as an error, so that ERR_NONE below shows CheckEvents wrote it: an abort is reported
    // by the return value and the quit flag, not as a failure.
    ErrorCode error = ERR_MEM;
    EXPECT_TRUE(libs::CheckEvents(L, 2, &error));
    EXPECT_EQ(error, ERR_NONE);
    EXPECT_NE(kernel::Runtime().quitRequest.load(), 0);
}

// The adapter's window took a new size: the display's buffers and picture
// follow, and the script hears SizeWindow.
TEST_F(PumpTest, AdapterSizeChangeResizesTheDisplaysPicture) {
    kernel::ObjectID pictureId{7, nullptr};
    ASSERT_EQ(image::CreateBlankBGPic(&pictureId, 16, 12, 0x00FF00), 0u);
    image::BGPicNode* picture = nullptr;
    ASSERT_EQ(image::FindBGPic(&pictureId, &picture, 0), 0u);
    display->bgpic = picture;
    display->width = 16;
    display->height = 12;
    ASSERT_EQ(Install({"sizewindow"}), 0u);
    uintptr_t words[3] = {reinterpret_cast<uintptr_t>(&windowHandle), 40, 30};
    EXPECT_EQ(PostAdapterEvent(6, words), ERR_NONE);
    // Checked before the queue is drained: the record and the picture change while the message is
    // posted, and the dispatcher only has the script's event left to deliver.
    EXPECT_EQ(display->width, 40);
    EXPECT_EQ(display->height, 30);
    EXPECT_EQ(picture->ownWidth, 40);
    EXPECT_EQ(picture->ownHeight, 30);
    EXPECT_EQ(DrainEvents(), 1);
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_NE(transcript[0].find("action=\"SizeWindow\""), std::string::npos) << transcript[0];
    // The display must let go of the picture before the node is removed, or it would keep a
    // pointer to a removed node.
    display->bgpic = nullptr;
    EXPECT_EQ(image::RemoveBGPicNode(&pictureId), 0u);
}

// What the adapter's OpenDisplay was last asked for.
struct AdapterOpen {
    int calls = 0;
    int32_t width = 0, height = 0;
    bool fullScreen = false;
    uintptr_t screenWidth = 0, screenHeight = 0;
};
AdapterOpen gAdapterOpen;

// Alt+Return on an adapter's window: when the dispatcher takes the mode
// switch, the window opens again full screen at the display's size.
TEST_F(PumpTest, AdapterModeSwitchReopensTheWindowInTheOtherMode) {
    gAdapterOpen = AdapterOpen{};
    // Its address serves as the new window; being static, it can be used by the hook without a
    // capture.
    static int reopened = 0;
    adapterTag.OpenDisplay = [](const char*, int32_t, int32_t, int32_t w, int32_t h, uint32_t,
                                const gfx::AdapterTag* tags) -> void* {
        ++gAdapterOpen.calls;
        gAdapterOpen.width = w;
        gAdapterOpen.height = h;
        // The list may be null and ends at a zero tag; the sizes stay 0 if tags 7 and 8 are not in
        // it.
        for (const gfx::AdapterTag* t = tags; t && t->tag; ++t) {
            if (t->tag == 7) gAdapterOpen.fullScreen = true, gAdapterOpen.screenWidth = t->value;
            if (t->tag == 8) gAdapterOpen.screenHeight = t->value;
        }
        return &reopened;
    };
    display->width = 64;
    display->height = 48;
    ASSERT_EQ(Install({"modeswitch"}), 0u);
    const uintptr_t alt = 0x80040000u;
    // The third word is 0, which Key sends for a release, so here the release asks for the switch.
    uintptr_t words[4] = {reinterpret_cast<uintptr_t>(&windowHandle), 274, 0, alt};
    EXPECT_EQ(PostAdapterEvent(4, words), ERR_NONE);
    EXPECT_EQ(DrainEvents(), 1);
    // The adapter is shared with the other tests, which must not open windows through this hook.
    adapterTag.OpenDisplay = nullptr;
    EXPECT_EQ(display->win.screen.mode, 2);
    EXPECT_EQ(gAdapterOpen.calls, 1);
    EXPECT_TRUE(gAdapterOpen.fullScreen);
    EXPECT_EQ(gAdapterOpen.screenWidth, 64u);
    EXPECT_EQ(gAdapterOpen.screenHeight, 48u);
    EXPECT_EQ(display->win.window, static_cast<void*>(&reopened));
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_NE(transcript[0].find("action=\"ModeSwitch\""), std::string::npos) << transcript[0];
}

TEST_F(PumpTest, ServiceHookPumpsOnlyWhileEnabledAndAtMostPerInterval) {
    SetLineHookInterval(0);
    int32_t error = 0;
    for (int i = 0; i < 10; ++i) libs::EventServiceHook(L, &error);
    EXPECT_EQ(error, 0);
    const int pumped = gHandleCalls;
    // How many of the ten calls pump is left open; the count is only the baseline for the checks
    // below.
    EXPECT_GE(pumped, 1);
    stdlib::SystemState().lineHookDisabled = 1;
    for (int i = 0; i < 10; ++i) libs::EventServiceHook(L, &error);
    EXPECT_EQ(gHandleCalls, pumped);
    stdlib::SystemState().lineHookDisabled = 0;
    SetLineHookInterval(60000);
    for (int i = 0; i < 10; ++i) libs::EventServiceHook(L, &error);
    // One more pump is allowed because the interval may already have run out at the first call;
    // the other nine fall inside it.
    EXPECT_LE(gHandleCalls, pumped + 1);
    // The interval is not part of the fixture, so it must not stay at a minute for later tests.
    SetLineHookInterval(2);
}

// While the main chunk runs, a requester's wait pumps into the installed
// sink: the script's, so the records follow and redraws run for the script.
TEST_F(EventsTest, PublishingTheMainChunkStateInstallsItsSinkForRequesterWaits) {
    libs::PublishScriptState(L);
    EXPECT_TRUE(platform::MainChunkRunning());
    auto* sink = dynamic_cast<libs::ScriptWindowEvents*>(&platform::InstalledWindowEvents());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->State(), L);
    EXPECT_EQ(sink->Script(), reinterpret_cast<ScriptHandle*>(L));
    // The sink gets a platform window and finds the display through its record link, so no real
    // window is needed.
    platform::PlatformDisplay p;
    p.record = display;
    sink->KeyChanged(&p, 'q', true);
    EXPECT_EQ(display->input.keyStates['q'], 1);
    libs::PublishScriptState(nullptr);
    EXPECT_FALSE(platform::MainChunkRunning());
    // The sink object outlives the script's state: withdrawing the state only clears its pointer,
    // so it can still be asked.
    EXPECT_EQ(sink->State(), nullptr);
}

// Expiry runs in the dispatcher, right before queued events are taken.
display::EventTime gNow{1000, 0};
TEST_F(EventsTest, EventsOlderThanTheTimeoutAreDroppedBeforeDelivery) {
    display::GlobalEventQueue().SetClock([] { return gNow; });
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    display::PostEvent(display, 3, 1, 0, 'o', nullptr);
    // The first event is stamped 1000 and the second 1061, so at delivery they are 61 seconds and
    // 0 seconds old, and only the first has expired.
    gNow.seconds += 61;
    display::PostEvent(display, 3, 1, 0, 'n', nullptr);
    EXPECT_EQ(DrainEvents(), 1);
    EXPECT_EQ(transcript, std::vector<std::string>{"action=\"OnKeyDown\" id=1 key=\"n\""});
    // Otherwise later tests would run on the frozen time in gNow.
    display::GlobalEventQueue().SetClock(nullptr);
}

}  // namespace
}  // namespace tb::display::test

namespace tb::display::test {
namespace {

TEST_F(EventsTest, RunEventLoopStepReportsIdleOnEveryPath) {
    vm::SetStackTop(L, 0);
    libs::EventLoopStep step;
    // Both fields start with values the step must overwrite, so a path that forgets to set them is
    // caught.
    step.idle = false;
    step.pushed = 7;
    EXPECT_EQ(libs::RunEventLoopStep(L, {.noResults = true}, &step), ERR_NONE);
    EXPECT_TRUE(step.idle);
    EXPECT_EQ(step.pushed, 0u);
    ASSERT_EQ(Install({"onkeydown"}), 0u);
    // Emptied so that the stack check after the step counts only what the step left.
    vm::SetStackTop(L, 0);
    display::PostEvent(display, 3, 1, 0, 'a', nullptr);
    EXPECT_EQ(libs::RunEventLoopStep(L, {.noResults = true}, &step), ERR_NONE);
    EXPECT_FALSE(step.idle);
    EXPECT_EQ(vm::GetStackTop(L), 0);  // no table pushed, nothing left
    // A failing callback ran: not idle, and its error comes back.
    inHandler = [](vm::ScriptState* L) -> int { vm::RaiseError(L, ERR_MEM); };
    display::PostEvent(display, 3, 1, 0, 'b', nullptr);
    step.idle = true;
    // Results are wanted this time, yet none are counted as pushed when the callback fails.
    EXPECT_EQ(libs::RunEventLoopStep(L, {}, &step), ERR_MEM);
    EXPECT_FALSE(step.idle);
    EXPECT_EQ(step.pushed, 0u);
    // The error path has to undo the callback depth too, or the runtime would go on believing a
    // callback is active.
    EXPECT_EQ(kernel::Runtime().callbackDepth, 0);
}

}  // namespace
}  // namespace tb::display::test
