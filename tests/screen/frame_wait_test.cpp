// Waiting for a display's next frame: the adapter's VWait when it offers
// one, else the frame-rate limiter; frame messages to the hooks that want
// them.
#include "image/record_fixture.h"

#include <chrono>
#include <vector>

#include "scene/present/screen.h"
#include "scene/put/graphics_state.h"

namespace tb::test {
namespace {

using Clock = std::chrono::steady_clock;

// Checks how a display waits for its next frame and who hears of it. The hooks note their calls in
// two global vectors, and the display's lastFrameTime tells which path ran: the limiter stamps it,
// while the adapter's VWait leaves it at zero. Tests therefore clear the stamp before each case
// that must prove one or the other. The frame-rate limit and the adapter are global, so the
// fixture restores them.
std::vector<uintptr_t> g_vwaitValues;
std::vector<int> g_frameCalls;

uint32_t RecordVWait(void*, const gfx::AdapterTag* tags) {
    for (; tags && tags->tag; ++tags)
        if (tags->tag == 1) g_vwaitValues.push_back(tags->value);
    return 0;
}

// The hook's user pointer carries a small number instead of an address, so the vector shows which
// hooks were called and in what order.
void RecordFrame(display::DisplayHook*, uint32_t message, const void* data, void* user) {
    if (message == display::kMsgFrame && data == nullptr) g_frameCalls.push_back(int(reinterpret_cast<intptr_t>(user)));
}

class FrameWaitTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        g_vwaitValues.clear();
        g_frameCalls.clear();
        savedLimit = display::Graphics().fpsLimit;
        d = MakeDisplay(Num(1), true);
    }
    void TearDown() override {
        // Hooks and adapter are locals of the tests and already gone here, so the links to them
        // must be cut before the base class touches the display.
        d->callbacks.hooks = nullptr;
        d->callbacks.hookTarget = nullptr;
        display::Displays().displayAdapter = nullptr;
        display::Graphics().fpsLimit = savedLimit;
        RecordTest::TearDown();
    }
    static long Millis(Clock::time_point since) {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }

    display::DisplayRecord* d = nullptr;
    int32_t savedLimit = 60;
};

TEST_F(FrameWaitTest, LimiterPacesAnOpenDisplayOnly) {
    // Ten frames a second make 100 ms a frame, so four calls take about 300 ms; the bound of 250
    // leaves room for timer error.
    display::Graphics().fpsLimit = 10;
    d->state = display::DISPSTATE_OPEN;
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i) output::WaitVBlank(0);
    // The first frame passes at once; three more wait about 100 ms each.
    EXPECT_GE(Millis(start), 250);
    EXPECT_NE(d->output.lastFrameTime.seconds, 0u);

    d->state = display::DISPSTATE_CLOSED;
    // Cleared so that a zero afterwards proves the limiter did not stamp a closed display.
    d->output.lastFrameTime = {};
    const auto closedStart = Clock::now();
    for (int i = 0; i < 4; ++i) output::WaitVBlank(0);
    EXPECT_LT(Millis(closedStart), 250);
    EXPECT_EQ(d->output.lastFrameTime.seconds, 0u);

    // Forced, a closed display is paced too.
    display::LimitFrameRate(d, 1);
    EXPECT_NE(d->output.lastFrameTime.seconds, 0u);
}

TEST_F(FrameWaitTest, AdapterVWaitOnlyWhenOffered) {
    display::DisplayAdapter adapter;
    // The function alone is not enough: until the flag is set below, the adapter counts as not
    // offering VWait.
    adapter.VWait = RecordVWait;
    display::Displays().displayAdapter = &adapter;
    d->state = display::DISPSTATE_OPEN;
    display::WaitDisplayFrame(d, 7);
    EXPECT_TRUE(g_vwaitValues.empty());
    EXPECT_NE(d->output.lastFrameTime.seconds, 0u);  // the limiter ran instead

    adapter.flags = display::kAdapterOffersVWait;
    d->output.lastFrameTime = {};
    display::WaitDisplayFrame(d, 7);
    output::WaitVBlank(0);
    // The wait's argument reaches the adapter as the value of tag 1: 7 from the direct call, then
    // 0 from WaitVBlank.
    EXPECT_EQ(g_vwaitValues, (std::vector<uintptr_t>{7, 0}));
    EXPECT_EQ(d->output.lastFrameTime.seconds, 0u);
}

TEST_F(FrameWaitTest, FrameMessagesGoToHooksThatAskedForThem) {
    display::DisplayHook wants1, ignores, wants2;
    wants1.callback = ignores.callback = wants2.callback = RecordFrame;
    wants1.userData = reinterpret_cast<void*>(1);
    ignores.userData = reinterpret_cast<void*>(2);
    wants2.userData = reinterpret_cast<void*>(3);
    wants1.wantsFrames = wants2.wantsFrames = 1;
    // The uninterested hook sits in the middle, so reaching the third shows that the walk goes
    // past it.
    wants1.next = &ignores;
    ignores.next = &wants2;
    d->callbacks.hooks = &wants1;
    display::WaitDisplayFrame(d, 0);
    EXPECT_EQ(g_frameCalls, (std::vector<int>{1, 3}));
    // A hook that ignores frames paces a closed display by force.
    EXPECT_NE(d->output.lastFrameTime.seconds, 0u);

    g_frameCalls.clear();
    // With a target set, only that hook gets the message, although the whole chain is still
    // linked.
    d->callbacks.hookTarget = &wants2;
    display::WaitDisplayFrame(d, 0);
    EXPECT_EQ(g_frameCalls, (std::vector<int>{3}));
}

}  // namespace
}  // namespace tb::test
