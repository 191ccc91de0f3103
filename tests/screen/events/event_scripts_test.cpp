// The timer records of the event engine without a script machine: a
// recording EventScripts stands in for it, so what the engine asks of the
// script side (callbacks, released references) is seen directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "events/events.h"
#include "events/handler_attributes.h"
#include "events/handler_install.h"
#include "events/intervals.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"
#include "scene/records/attribute_answer.h"
#include "scene/records/attribute_numbers.h"

namespace tb::display::test {
namespace {

// An answer as text: the values in order, enough to compare answers.
std::string Described(const AttributeAnswer& a) {
    std::string out;
    for (const AttributeValue& v : a.values) {
        if (const double* n = std::get_if<double>(&v)) out += "number " + std::to_string(*n) + ";";
        else if (const auto* r = std::get_if<ScriptReference>(&v)) out += "ref " + std::to_string(r->ref) + ";";
        else out += "other;";
    }
    return out;
}

class RecordingScripts final : public EventScripts {
public:
    std::vector<std::string> log;

    int32_t StackTop() override { return 0; }
    void SetStackTop(int32_t) override {}
    ErrorCode CallPushed(int32_t) override { return ERR_NONE; }
    ErrorCode CallHandler(const EventMessage& m, const MessageTable&, int keep) override {
        // The engine's view while the handler would run.
        EventTimer* self = nullptr;
        const bool listed = FindTimer(m.kind == MSG_TIMEOUT ? kernel::OBJ_TIMEOUT : kernel::OBJ_INTERVAL,
                                      m.object, &self) == ERR_NONE;
        log.push_back(std::string(m.action) + " fn=" + std::to_string(m.functionRef) +
                      " ud=" + std::to_string(m.userDataRef) + " keep=" + std::to_string(keep) +
                      (listed ? " listed" : " gone"));
        return result;
    }
    void Release(int32_t ref) override { log.push_back("release " + std::to_string(ref)); }
    void FreeObjectData(kernel::ObjectDataItem* list) override {
        if (list) log.push_back("object data");
    }
    bool JumpToLabel(const char*) override { return false; }
    ScriptHandle* PluginHandle() override { return nullptr; }

    ErrorCode result = ERR_NONE;
};

class EventScriptsTest : public ::testing::Test {
protected:
    RecordingScripts scripts;

    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), ERR_NONE);
        ASSERT_EQ(platform::InitTimerSignals(), ERR_NONE);
        ASSERT_EQ(OpenIntervals(), ERR_NONE);
        SetEventScripts(&scripts);
    }
    void TearDown() override {
        CloseIntervals();
        SetEventScripts(nullptr);
        kernel::CloseRuntimeState();
    }

    // A timer far in the future: it never fires by itself here.
    EventTimer* Start(uint32_t type, int32_t number, int32_t functionRef, int32_t userDataRef) {
        EventTimer* t = nullptr;
        EXPECT_EQ(StartTimer(type, number, false, 100000, functionRef, userDataRef, &t), ERR_NONE);
        return t;
    }
};

TEST_F(EventScriptsTest, ATimeoutIsGoneWhileItsFunctionRunsAndItsReferencesGoAfter) {
    EventTimer* t = Start(kernel::OBJ_TIMEOUT, 5, 11, 12);
    ASSERT_NE(t, nullptr);
    scripts.result = ERR_USERABORT;
    EventMessage m;
    EXPECT_EQ(RunTimeout(&m, t, 1), ERR_USERABORT);  // the callback's status comes back
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"Timeout fn=11 ud=12 keep=1 gone", "release 11", "release 12"}));
    const kernel::ObjectID five{5, nullptr};
    EventTimer* found = nullptr;
    EXPECT_EQ(FindTimeout(&five, &found), ERR_FINDTIMEOUT);
}

TEST_F(EventScriptsTest, TimersHandTheirReferencesBackOnceWhenDeletedOrClosed) {
    EventTimer* deleted = Start(kernel::OBJ_INTERVAL, 1, 21, -1);
    ASSERT_NE(deleted, nullptr);
    ASSERT_NE(Start(kernel::OBJ_INTERVAL, 2, 31, 32), nullptr);
    ASSERT_NE(Start(kernel::OBJ_TIMEOUT, 3, 41, -1), nullptr);
    DeleteTimer(deleted);
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"release 21"}));
    scripts.log.clear();
    CloseIntervals();
    std::sort(scripts.log.begin(), scripts.log.end());
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"release 31", "release 32", "release 41"}));
    scripts.log.clear();
    CloseIntervals();  // nothing is released twice
    EXPECT_TRUE(scripts.log.empty());
}

// GetAttribute of timers: the lookup first, then the attribute; the
// function and user data are answered as references, no user data as 0.
TEST_F(EventScriptsTest, TimersAnswerTheirFunctionUserDataAndPeriod) {
    ASSERT_NE(Start(kernel::OBJ_INTERVAL, 1, 21, 22), nullptr);
    ASSERT_NE(Start(kernel::OBJ_TIMEOUT, 2, 31, -1), nullptr);
    const kernel::ObjectID one{1, nullptr}, two{2, nullptr};
    struct Case {
        uint32_t type;
        kernel::ObjectID id;
        int32_t attribute;
        ErrorCode error;
        std::vector<AttributeValue> values;
    };
    const Case cases[] = {
        {kernel::OBJ_INTERVAL, one, ATTRFUNCTION, ERR_NONE, {ScriptReference{21}}},
        {kernel::OBJ_INTERVAL, one, ATTRUSERDATA, ERR_NONE, {ScriptReference{22}}},
        {kernel::OBJ_INTERVAL, one, ATTRDURATION, ERR_NONE, {100000.0}},
        {kernel::OBJ_TIMEOUT, two, ATTRUSERDATA, ERR_NONE, {0.0}},
        {kernel::OBJ_TIMEOUT, two, ATTRWIDTH, ERR_UNKNOWNATTR, {}},
        {kernel::OBJ_TIMEOUT, one, ATTRWIDTH, ERR_FINDTIMEOUT, {}},
        {kernel::OBJ_INTERVAL, two, ATTRFUNCTION, ERR_FINDINTERVAL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " id " << c.id.id << " attribute " << c.attribute);
        AttributeAnswer a;
        EXPECT_EQ(TimerAttribute({c.type, c.id, c.attribute}, &a), c.error);
        EXPECT_EQ(Described(a), Described(AttributeAnswer{c.values}));
    }
}

// GetAttribute of an event handler by its name: a stored function or user
// data is answered as its reference, nothing stored as 0; unknown names and
// attributes fail.
TEST_F(EventScriptsTest, HandlersAnswerTheirStoredReferencesByName) {
    const int slot = 0;
    GlobalHandlers()[slot].functionRef = 61;
    GlobalHandlers()[slot].userDataRef = -1;
    const char* name = kGlobalHandlerNames[slot];
    struct Case {
        const char* name;
        int32_t attribute;
        ErrorCode error;
        std::vector<AttributeValue> values;
    };
    const Case cases[] = {
        {name, ATTRFUNCTION, ERR_NONE, {ScriptReference{61}}},
        {name, ATTRUSERDATA, ERR_NONE, {0.0}},
        {name, ATTRDURATION, ERR_UNKNOWNATTR, {}},
        // A per-display handler without a current display stores nothing.
        {"OnKeyDown", ATTRFUNCTION, ERR_NONE, {0.0}},
        {"NoSuchEvent", ATTRFUNCTION, ERR_UNKNOWNTAG, {}},
        {nullptr, ATTRFUNCTION, ERR_UNKNOWNTAG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        AttributeAnswer a;
        EXPECT_EQ(HandlerAttribute({c.name, c.attribute}, &a), c.error);
        EXPECT_EQ(Described(a), Described(AttributeAnswer{c.values}));
    }
    EXPECT_STREQ(tb::GetErrorArg(), "");  // the last case names no event
    GlobalHandlers()[slot] = HandlerSlot{};
}

// A new timer of a number deletes the old one of that number and type only;
// ChangeInterval refuses a period below 1 ms and keeps the record.
TEST_F(EventScriptsTest, NumberedTimersAreReplacedAndPeriodsChecked) {
    ASSERT_NE(Start(kernel::OBJ_INTERVAL, 3, 41, -1), nullptr);
    ASSERT_NE(Start(kernel::OBJ_TIMEOUT, 3, 51, -1), nullptr);
    DropNumberedTimer(kernel::OBJ_INTERVAL, 3);
    DropNumberedTimer(kernel::OBJ_INTERVAL, 4);  // none: nothing
    EXPECT_EQ(scripts.log, std::vector<std::string>{"release 41"});
    const kernel::ObjectID three{3, nullptr};
    EventTimer* t = nullptr;
    EXPECT_EQ(FindInterval(&three, &t), ERR_FINDINTERVAL);
    ASSERT_EQ(FindTimeout(&three, &t), ERR_NONE);
    EXPECT_EQ(DeleteTimerById(kernel::OBJ_INTERVAL, three), ERR_FINDINTERVAL);
    EXPECT_EQ(DeleteTimerById(kernel::OBJ_TIMEOUT, three), ERR_NONE);
    EXPECT_EQ(FindTimeout(&three, &t), ERR_FINDTIMEOUT);

    EventTimer* interval = Start(kernel::OBJ_INTERVAL, 5, 61, -1);
    ASSERT_NE(interval, nullptr);
    for (int32_t ms : {0, -1, INT32_MIN}) EXPECT_EQ(ChangeIntervalPeriod(interval, ms), ERR_WRONGUSAGE) << ms;
    EXPECT_EQ(ChangeIntervalPeriod(interval, 200000), ERR_NONE);
    EXPECT_EQ(interval->milliseconds, 100000);  // queries report the first period
}

// A handler table's key fills its slot: user data given with the table
// replaces the slot's, else only a removed handler drops it.
TEST_F(EventScriptsTest, HandlerSlotsTakeNewReferencesAndGiveUpTheOld) {
    struct Case {
        HandlerSlot before;
        int32_t function;
        bool withUserData;
        int32_t userData;
        HandlerSlot after;
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {{1, 2}, 3, false, -1, {3, 2}, {"release 1"}},
        {{1, 2}, -1, false, -1, {-1, -1}, {"release 1", "release 2"}},
        {{1, 2}, 3, true, 4, {3, 4}, {"release 1", "release 2"}},
        {{1, 2}, -1, true, 4, {-1, 4}, {"release 1", "release 2"}},
        {{-1, -1}, 5, false, -1, {5, -1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "function " << c.function << " user data " << c.withUserData);
        scripts.log.clear();
        HandlerSlot slot = c.before;
        SetHandlerSlot(&slot, c.function, c.withUserData, c.userData);
        EXPECT_EQ(slot.functionRef, c.after.functionRef);
        EXPECT_EQ(slot.userDataRef, c.after.userDataRef);
        EXPECT_EQ(scripts.log, c.released);
    }
}

TEST_F(EventScriptsTest, WithoutScriptsNoCallbackRuns) {
    SetEventScripts(nullptr);
    EventMessage m;
    m.kind = MSG_INTERVAL;
    m.functionRef = 3;
    EXPECT_EQ(RunEventCallback(&m, 0), ERR_NONE);
    EXPECT_EQ(m.kind, uint32_t(MSG_NONE));  // callers see that nothing ran
    EventTimer* t = Start(kernel::OBJ_INTERVAL, 7, 51, -1);
    ASSERT_NE(t, nullptr);
    DeleteTimer(t);
    EXPECT_TRUE(scripts.log.empty());
}

// Fired platform timers reach their own records through the dispatcher's
// walk, in list order, one callback per call.
TEST_F(EventScriptsTest, FiredTimersReachTheirRecordsInListOrder) {
    int readEnd = -1;
    ASSERT_EQ(platform::CreateWakePipe(&readEnd, nullptr), 1);
    EventTimer *t = nullptr, *interval = nullptr, *timeout = nullptr;
    ASSERT_EQ(StartTimer(kernel::OBJ_INTERVAL, 1, false, 5, 61, -1, &interval), ERR_NONE);
    ASSERT_EQ(StartTimer(kernel::OBJ_TIMEOUT, 2, false, 5, 62, -1, &timeout), ERR_NONE);
    ASSERT_EQ(StartTimer(kernel::OBJ_INTERVAL, 3, false, 100000, 63, -1, &t), ERR_NONE);
    ASSERT_EQ(StartTimer(kernel::OBJ_INTERVAL, 4, false, 5, 64, -1, &t), ERR_NONE);
    DeleteTimer(t);  // gone before it fires
    // Until both 5 ms timers have fired, however long a loaded machine takes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(interval->timer.fired && timeout->timer.fired) && std::chrono::steady_clock::now() < until) {
        platform::WakeMessage msg;
        while (platform::ReadWakeMessage(readEnd, msg))
            if (msg.code == platform::kWakeTimerFired) platform::MarkTimerFiredMsg(msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(interval->timer.fired && timeout->timer.fired);
    scripts.log.clear();
    void* cursor = nullptr;
    for (int call = 0; call < 4; ++call) {
        EventMessage m;
        ASSERT_EQ(DeliverFiredTimers(&cursor, &m), ERR_NONE);
    }
    EXPECT_EQ(scripts.log, (std::vector<std::string>{"Interval fn=61 ud=-1 keep=0 listed",
                                                     "Timeout fn=62 ud=-1 keep=0 gone", "release 62"}));
    const kernel::ObjectID two{2, nullptr};
    EXPECT_EQ(FindTimeout(&two, &t), ERR_FINDTIMEOUT);
}

// A timer adapter installed after records were made: deleting such a record
// stops the platform's timer it still has.
TEST_F(EventScriptsTest, RecordsMadeBeforeAnAdapterStopTheirPlatformTimer) {
    EventTimer* a = Start(kernel::OBJ_INTERVAL, 1, 71, -1);
    EventTimer* b = Start(kernel::OBJ_TIMEOUT, 2, 72, -1);
    EventTimer* c = Start(kernel::OBJ_INTERVAL, 3, 73, -1);
    ASSERT_TRUE(a && b && c);
    TimerAdapterPlugin adapter;
    adapter.capabilities = kCapTimerAdapter;
    adapter.RegisterTimer = [](ScriptHandle*, uint32_t, uint32_t) { return 1u; };
    adapter.FreeTimer = [](uint32_t) {};
    ASSERT_EQ(SetTimerAdapter(&adapter, 0), ERR_NONE);
    EXPECT_EQ(platform::NextListedTimer(&a->timer), &b->timer);
    DeleteTimer(b);
    EXPECT_EQ(platform::NextListedTimer(&a->timer), &c->timer);
    CloseIntervals();  // stops the others and forgets the adapter
    EXPECT_EQ(InstalledTimerAdapter(), nullptr);
}

}  // namespace
}  // namespace tb::display::test
