// Intervals and timeouts timed by a timer adapter: the adapter's timers are
// registered, replaced and freed with the records, and its expiry reports
// run the callbacks at once.
#include "events/intervals.h"

#include <map>

#include "screen/events/events_fixture.h"
#include "kernel/args.h"
#include "platform/timers.h"

namespace tb::display::test {
namespace {

// A timer adapter that keeps its timers in a table; expiry is reported by
// the test through AdapterTimerFired.
struct TableAdapter {
    static inline std::map<uint32_t, std::pair<uint32_t, uint32_t>> live;  // handle -> {ms, one-shot}
    static inline uint32_t next = 0;
    static inline bool refuse = false;
    static uint32_t Register(ScriptHandle*, uint32_t ms, uint32_t oneShot) {
        if (refuse) return 0;
        live[++next] = {ms, oneShot};
        return next;
    }
    static void Free(uint32_t handle) { live.erase(handle); }
};

class IntervalsTest : public EventsTest {
protected:
    TimerAdapterPlugin plugin;

    void SetUp() override {
        EventsTest::SetUp();
        TableAdapter::live.clear();
        TableAdapter::next = 0;
        TableAdapter::refuse = false;
        AllowTimerAdapter(true);
        plugin.capabilities = kCapTimerAdapter;
        plugin.RegisterTimer = TableAdapter::Register;
        plugin.FreeTimer = TableAdapter::Free;
        ASSERT_EQ(SetTimerAdapter(&plugin, 0), 0u);
    }
    void TearDown() override {
        EventsTest::TearDown();
        EXPECT_TRUE(TableAdapter::live.empty()) << "timers left behind";
        AllowTimerAdapter(true);
    }

    // SetInterval / SetTimeout(id or nil, recorder, ms [, "ud"]).
    uint32_t Set(const char* command, const int32_t* id, double ms, bool userData = false) {
        return Call(command, [&] {
            if (id)
                vm::PushNumber(L, *id);
            else
                vm::PushNil(L);
            vm::PushCClosure(L, Recorder, 0);
            vm::PushNumber(L, ms);
            if (!userData) return 3;
            vm::PushString(L, "ud");
            return 4;
        });
    }
    uint32_t Clear(const char* command, int32_t id) {
        return Call(command, [&] {
            vm::PushNumber(L, id);
            return 1;
        });
    }
};

TEST_F(IntervalsTest, AdapterTimesIntervalsAndRunsThemAtOnce) {
    const int32_t one = 1;
    ASSERT_EQ(Set("setinterval", &one, 250, true), 0u);
    ASSERT_EQ(TableAdapter::live.size(), 1u);
    EXPECT_EQ(TableAdapter::live.begin()->second, std::make_pair(250u, 0u));
    const uint32_t handle = TableAdapter::live.begin()->first;

    EXPECT_EQ(AdapterTimerFired(handle), 0u);
    EXPECT_EQ(AdapterTimerFired(handle), 0u);
    EXPECT_EQ(AdapterTimerFired(999), 0u);  // unknown handles are ignored
    EXPECT_EQ(transcript, (std::vector<std::string>{"action=\"Interval\" id=1 userdata=\"ud\"",
                                                    "action=\"Interval\" id=1 userdata=\"ud\""}));

    // A new period is a new adapter timer; the old one is freed.
    ASSERT_EQ(Call("changeinterval", [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 40);
                  return 2;
              }),
              0u);
    ASSERT_EQ(TableAdapter::live.size(), 1u);
    EXPECT_NE(TableAdapter::live.begin()->first, handle);
    EXPECT_EQ(TableAdapter::live.begin()->second.first, 40u);

    // The same number again replaces the interval and its timer.
    ASSERT_EQ(Set("setinterval", &one, 70), 0u);
    ASSERT_EQ(TableAdapter::live.size(), 1u);
    EXPECT_EQ(TableAdapter::live.begin()->second.first, 70u);
    ASSERT_EQ(Clear("clearinterval", 1), 0u);
    EXPECT_TRUE(TableAdapter::live.empty());
    EXPECT_EQ(Clear("clearinterval", 1), ERR_FINDINTERVAL);
}

TEST_F(IntervalsTest, AdapterTimeoutRunsOnceAndIsGoneInItsCallback) {
    ASSERT_EQ(Set("settimeout", nullptr, 500), 0u);
    ASSERT_EQ(vm::GetValueType(L, -1), vm::TYPE_LIGHTUSERDATA);
    void* handle = vm::GetUserdataAt(L, -1);
    ASSERT_EQ(TableAdapter::live.size(), 1u);
    EXPECT_EQ(TableAdapter::live.begin()->second, std::make_pair(500u, 1u));
    const uint32_t timer = TableAdapter::live.begin()->first;

    uint32_t clearInCallback = 0;
    inHandler = [&](vm::ScriptState*) {
        clearInCallback = CallHere("cleartimeout", [&] {
            vm::PushPointer(L, handle);
            return 1;
        });
        return 0;
    };
    EXPECT_EQ(AdapterTimerFired(timer), 0u);
    EXPECT_EQ(AdapterTimerFired(timer), 0u);
    EXPECT_EQ(transcript, (std::vector<std::string>{"action=\"Timeout\" id=handle"}));
    EXPECT_EQ(clearInCallback, ERR_FINDARRAY);
    EXPECT_TRUE(TableAdapter::live.empty());
}

TEST_F(IntervalsTest, RefusedAdapterTimerLeavesNoRecord) {
    TableAdapter::refuse = true;
    const int32_t two = 2;
    EXPECT_EQ(Set("setinterval", &two, 100), ERR_TIMER);
    EXPECT_EQ(Set("settimeout", &two, 100), ERR_TIMER);
    EventTimer* t = nullptr;
    const kernel::ObjectID id{2, nullptr};
    EXPECT_EQ(FindInterval(&id, &t), ERR_FINDINTERVAL);
    EXPECT_EQ(FindTimeout(&id, &t), ERR_FINDTIMEOUT);
}

TEST_F(IntervalsTest, HeartbeatIsOneInternalIntervalSharedByItsTwoUsers) {
    // A failed start leaves the user clear: the next acquire starts it.
    TableAdapter::refuse = true;
    EXPECT_EQ(AcquireHeartbeat(kHeartbeatSound), ERR_TIMER);
    TableAdapter::refuse = false;
    ASSERT_EQ(AcquireHeartbeat(kHeartbeatSound), ERR_NONE);
    ASSERT_EQ(AcquireHeartbeat(kHeartbeatEvents), ERR_NONE);
    ASSERT_EQ(TableAdapter::live.size(), 1u);
    EXPECT_EQ(TableAdapter::live.begin()->second, std::make_pair(20u, 0u));
    EXPECT_EQ(AdapterTimerFired(TableAdapter::live.begin()->first), 0u);
    EXPECT_TRUE(transcript.empty());
    // It stops with its last user, whichever order they go in.
    ReleaseHeartbeat(kHeartbeatSound);
    ReleaseHeartbeat(kHeartbeatSound);
    EXPECT_EQ(TableAdapter::live.size(), 1u);
    ReleaseHeartbeat(kHeartbeatEvents);
    EXPECT_TRUE(TableAdapter::live.empty());
}

TEST_F(IntervalsTest, SetTimerAdapterRules) {
    TimerAdapterPlugin other;
    other.RegisterTimer = TableAdapter::Register;
    EXPECT_EQ(SetTimerAdapter(&other, 0), ERR_WRONGUSAGE);  // no timer capability
    other.capabilities = kCapTimerAdapter;
    // The installed adapter may not be replaced once it says so.
    ASSERT_EQ(SetTimerAdapter(&plugin, kAdapterNotReplaceable), 0u);
    EXPECT_EQ(plugin.adapterFlags, kAdapterNotReplaceable);
    EXPECT_EQ(SetTimerAdapter(&other, 0), ERR_SETADAPTER);
    plugin.adapterFlags = 0;
    AllowTimerAdapter(false);
    EXPECT_EQ(SetTimerAdapter(&other, 0), ERR_SETADAPTER);
    AllowTimerAdapter(true);
    kernel::SetAppletVersion(1, 5, 5);
    EXPECT_EQ(SetTimerAdapter(&other, 0), ERR_OLDAPPLET);
    kernel::SetAppletVersion(0, 0, 0);
    ASSERT_EQ(SetTimerAdapter(&other, 0), 0u);
    EXPECT_EQ(InstalledTimerAdapter(), &other);
}

}  // namespace
}  // namespace tb::display::test
