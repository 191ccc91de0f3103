// The engine pump without a script machine: a recording sink and a recording
// EventScripts stand in for the event library, and a display adapter's event
// entries for the window system, so the order of a round, the handle
// plug-ins are given and the way a loop pass ends are seen directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scene/records/display.h"
#include "events/events.h"
#include "events/timed_wait.h"
#include "scene/present/screen.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "kernel/runtime_state.h"
#include "platform/timers.h"

namespace tb::display::test {
namespace {

std::vector<std::string> gLog;

// Fake handles: the engine only passes them on.
int gSinkScript, gLibraryScript;
ScriptHandle* const kSinkScript = reinterpret_cast<ScriptHandle*>(&gSinkScript);
ScriptHandle* const kLibraryScript = reinterpret_cast<ScriptHandle*>(&gLibraryScript);

std::string Who(ScriptHandle* script) {
    return script == kSinkScript ? "sink" : script == kLibraryScript ? "library" : "other";
}

class RecordingSink final : public DisplayWindowEvents {
public:
    ErrorCode hookResult = ERR_NONE;
    ErrorCode RunLineHooks() override {
        gLog.push_back("line hooks");
        return hookResult;
    }
    ScriptHandle* Script() const override { return kSinkScript; }
    void DropPassResults(const EventMessage& m) override { gLog.push_back(std::string("drop ") + m.action); }
};

class RecordingScripts final : public EventScripts {
public:
    bool labels = false;  // whether the script has every label
    int32_t StackTop() override { return 0; }
    void SetStackTop(int32_t) override {}
    ErrorCode CallPushed(int32_t) override { return ERR_NONE; }
    std::function<void()> onCall;  // what the handler does besides being logged
    ErrorCode CallHandler(const EventMessage& m, const MessageTable&, int keep) override {
        gLog.push_back(std::string("callback ") + m.action + " fn=" + std::to_string(m.functionRef) +
                       " keep=" + std::to_string(keep));
        if (onCall) onCall();
        return ERR_NONE;
    }
    void Release(int32_t) override {}
    void FreeObjectData(kernel::ObjectDataItem*) override {}
    bool JumpToLabel(const char* label) override {
        gLog.push_back(std::string("jump ") + label);
        return labels;
    }
    ScriptHandle* PluginHandle() override { return kLibraryScript; }
};

// The adapter's entries: what each round asks of it, and what the next
// HandleEvents does.
ErrorCode gHandleResult = ERR_NONE;
uint32_t gPostOnHandle = 0;  // an event type posted by the next HandleEvents (0: none)

uint32_t HandleEvents(ScriptHandle* script, uint32_t flags, void*) {
    gLog.push_back("adapter pump " + std::to_string(flags) + " for " + Who(script));
    if (gPostOnHandle) display::PostEvent(nullptr, gPostOnHandle, 0, 0, 0, nullptr);
    gPostOnHandle = 0;
    return gHandleResult;
}

uint32_t WaitEvents(ScriptHandle* script, uint32_t mode, uint32_t*) {
    gLog.push_back("adapter wait " + std::to_string(mode) + " for " + Who(script));
    return 0;
}

class PumpEngineTest : public ::testing::Test {
protected:
    RecordingScripts scripts;
    RecordingSink sink;
    static inline DisplayAdapter adapterTag;

    void SetUp() override {
        kernel::CloseRuntimeState(nullptr);
        display::CloseEventQueue();
        display::OpenEventQueue();
        ASSERT_EQ(kernel::InitRuntimeState(), ERR_NONE);
        kernel::Runtime().quitRequest = 0;
        kernel::Runtime().callbackDepth = 0;
        ASSERT_EQ(platform::InitTimerSignals(), ERR_NONE);
        ASSERT_EQ(StartEventLibrary(), ERR_NONE);
        FinishEventLibrary(&scripts);
        Displays().displayAdapter = &adapterTag;
        AdapterEventEntries entries;
        entries.HandleEvents = HandleEvents;
        entries.WaitEvents = WaitEvents;
        SetAdapterEventEntries(entries);
        gHandleResult = ERR_NONE;
        gPostOnHandle = 0;
        gLog.clear();
    }
    void TearDown() override {
        SetAdapterEventEntries(AdapterEventEntries{});
        Displays().displayAdapter = nullptr;
        CloseEventLibrary();
        kernel::CloseRuntimeState(nullptr);
        display::CloseEventQueue();
        display::OpenEventQueue();
        kernel::Runtime().quitRequest = 0;
    }

    // A custom event type with a handler (mode 0) or of the own-code form.
    static uint32_t CustomType(const char* name, uint32_t mode, const void* const* kindData = nullptr) {
        const uint32_t code = RegisterCustomEvent(name, mode, kindData, 0);
        if (CustomEventType* t = FindCustomEventType(code); t && mode == 0) t->handler.functionRef = 7;
        return code;
    }
};

TEST_F(PumpEngineTest, ARoundRunsTheLineHooksOnlyWhenAskedAndBeforeTheWindowSystem) {
    struct Case {
        uint32_t flags;
        ErrorCode hookResult;
        bool stop;
        ErrorCode error;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {2, ERR_NONE, false, ERR_NONE, {"adapter pump 2 for sink"}},
        {1, ERR_NONE, false, ERR_NONE, {"line hooks", "adapter pump 1 for sink"}},
        // A hook's error stops the round before the window system is read.
        {1, ERR_MEM, true, ERR_MEM, {"line hooks"}},
        {2, ERR_MEM, false, ERR_NONE, {"adapter pump 2 for sink"}},
    };
    for (const Case& c : cases) {
        gLog.clear();
        sink.hookResult = c.hookResult;
        ErrorCode error = ERR_USERABORT;
        EXPECT_EQ(PumpEvents(sink, c.flags, &error), c.stop) << c.flags;
        EXPECT_EQ(error, c.error) << c.flags;
        EXPECT_EQ(gLog, c.log) << c.flags;
    }
    // The adapter's error ends the round with that error; its user abort is
    // a stop without one, and the quit flag.
    gHandleResult = ERR_SEEKFILE;
    ErrorCode error = ERR_NONE;
    EXPECT_TRUE(PumpEvents(sink, 2, &error));
    EXPECT_EQ(error, ERR_SEEKFILE);
    gHandleResult = ERR_USERABORT;
    EXPECT_TRUE(PumpEvents(sink, 2, &error));
    EXPECT_EQ(error, ERR_NONE);
    EXPECT_NE(kernel::Runtime().quitRequest.load(), 0);
}

TEST_F(PumpEngineTest, ABlockingPassWaitsAndPumpsUntilOneCallbackRan) {
    const uint32_t code = CustomType("OnPing", 0);
    ASSERT_NE(code, 0u);
    LoopPass idle;
    EXPECT_EQ(RunLoopPass(sink, false, &idle), ERR_NONE);
    EXPECT_EQ(idle.message.kind, MSG_NONE);
    EXPECT_TRUE(gLog.empty());  // without block nothing waits or pumps
    gPostOnHandle = code;  // input arrives while the pass pumps
    LoopPass pass;
    EXPECT_EQ(RunLoopPass(sink, true, &pass), ERR_NONE);
    EXPECT_EQ(pass.message.kind, MSG_CUSTOM);
    EXPECT_FALSE(pass.labelJump);
    EXPECT_FALSE(pass.stopped);
    EXPECT_EQ(gLog, (std::vector<std::string>{"adapter wait 0 for sink", "adapter pump 8 for sink",
                                              "callback OnPing fn=7 keep=0"}));
}

TEST_F(PumpEngineTest, AStopWhileBlockingEndsThePassWithoutErrorOrCallback) {
    gHandleResult = ERR_USERABORT;
    LoopPass pass;
    EXPECT_EQ(RunLoopPass(sink, true, &pass), ERR_NONE);
    EXPECT_TRUE(pass.stopped);
    EXPECT_EQ(pass.message.kind, MSG_NONE);
    // An error of the pump is the pass's error, not a stop.
    gHandleResult = ERR_SEEKFILE;
    kernel::Runtime().quitRequest = 0;
    LoopPass failed;
    EXPECT_EQ(RunLoopPass(sink, true, &failed), ERR_SEEKFILE);
    EXPECT_FALSE(failed.stopped);
}

TEST_F(PumpEngineTest, ALabelJumpEndsThePassWithoutAnError) {
    ASSERT_EQ(AddLegacyEvent(ONKEYDOWN, 3, 0, 0, 0, 0, "a"), ERR_NONE);
    scripts.labels = true;
    display::PostEvent(nullptr, 3, 1, 0, 'a', nullptr);
    LoopPass pass;
    EXPECT_EQ(RunLoopPass(sink, false, &pass), ERR_NONE);
    EXPECT_TRUE(pass.labelJump);
    EXPECT_EQ(pass.message.kind, MSG_LABELJUMP);
    EXPECT_EQ(gLog, std::vector<std::string>{"jump ONKEYDOWN3"});
    // A script without the label: the key goes by, nothing ran.
    scripts.labels = false;
    gLog.clear();
    display::PostEvent(nullptr, 3, 1, 0, 'a', nullptr);
    LoopPass none;
    EXPECT_EQ(RunLoopPass(sink, false, &none), ERR_NONE);
    EXPECT_FALSE(none.labelJump);
    EXPECT_EQ(none.message.kind, MSG_NONE);
    EXPECT_EQ(display::GlobalEventQueue().Size(), 0u);
}

// An own-code custom event runs the plug-in's code (here none: nothing is
// called), and the pass reports no callback; its payload is freed with the
// library's handle.
ScriptHandle* gFreedWith = nullptr;
void FreePayload(ScriptHandle* script, uint32_t, void*) { gFreedWith = script; }

TEST_F(PumpEngineTest, AnOwnCodeCustomEventCountsAsNone) {
    const void* const kindData[3] = {nullptr, nullptr, reinterpret_cast<const void*>(&FreePayload)};
    const uint32_t code = CustomType("OnOwn", 1, kindData);
    ASSERT_NE(code, 0u);
    static int payload;
    display::PostEvent(nullptr, code, 0, 0, 0, &payload);
    gFreedWith = nullptr;
    LoopPass pass;
    EXPECT_EQ(RunLoopPass(sink, false, &pass), ERR_NONE);
    EXPECT_TRUE(gLog.empty());
    EXPECT_EQ(pass.message.kind, MSG_NONE);
    EXPECT_EQ(gFreedWith, kLibraryScript);
}

TEST_F(PumpEngineTest, NoPassInsideACallback) {
    kernel::Runtime().callbackDepth = 1;
    LoopPass pass;
    EXPECT_EQ(RunLoopPass(sink, true, &pass), ERR_WRONGUSAGE);
    EXPECT_TRUE(gLog.empty());
    kernel::Runtime().callbackDepth = 0;
}

}  // namespace
}  // namespace tb::display::test

namespace tb::display::test {
namespace {

// A step decides what becomes of the callback's results: dropped, kept for
// the caller's table, or neither when the pass ended by a stop or a jump.
TEST_F(PumpEngineTest, AStepKeepsOrDropsTheResultsOfItsPass) {
    const uint32_t code = CustomType("OnPing", 0);
    ASSERT_NE(code, 0u);
    struct Case {
        const char* name;
        LoopStepRequest request;
        bool post;                // an OnPing is queued first
        ErrorCode handleResult;   // what the adapter's pump answers
        ErrorCode error;
        bool ran, wantsTable, stopped;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"idle", {}, false, ERR_NONE, ERR_NONE, false, true, false, {}},
        {"kept", {}, true, ERR_NONE, ERR_NONE, true, true, false, {"callback OnPing fn=7 keep=0"}},
        {"dropped", {.noResults = true}, true, ERR_NONE, ERR_NONE, true, false, false,
         {"callback OnPing fn=7 keep=0", "drop OnPing"}},
        {"idle, nothing to drop", {.noResults = true}, false, ERR_NONE, ERR_NONE, false, false, false, {}},
        // The adapter pumps on a check: its round comes before the pass.
        {"pump first", {.pumpFirst = true}, true, ERR_NONE, ERR_NONE, true, true, false,
         {"adapter pump 4 for sink", "callback OnPing fn=7 keep=0"}},
        // A stop of that round ends the step: no callback runs.
        {"quit on the first pump", {.pumpFirst = true}, true, ERR_USERABORT, ERR_NONE, false, false, true,
         {"adapter pump 4 for sink"}},
        {"error of the first pump", {.pumpFirst = true}, true, ERR_SEEKFILE, ERR_SEEKFILE, false, false, false,
         {"adapter pump 4 for sink"}},
    };
    for (const Case& c : cases) {
        display::FlushEvents(kFlushAll, 1);
        kernel::Runtime().quitRequest = 0;
        gHandleResult = c.handleResult;
        if (c.post) display::PostEvent(nullptr, code, 0, 0, 0, nullptr);
        gLog.clear();
        LoopStep step;
        EXPECT_EQ(RunLoopStep(sink, c.request, &step), c.error) << c.name;
        EXPECT_EQ(step.ran, c.ran) << c.name;
        EXPECT_EQ(step.wantsTable, c.wantsTable) << c.name;
        EXPECT_EQ(step.pass.stopped, c.stopped) << c.name;
        EXPECT_EQ(gLog, c.log) << c.name;
    }
}

TEST_F(PumpEngineTest, AStepEndedByALabelJumpWantsNoTable) {
    ASSERT_EQ(AddLegacyEvent(ONKEYDOWN, 3, 0, 0, 0, 0, "a"), ERR_NONE);
    scripts.labels = true;
    display::PostEvent(nullptr, 3, 1, 0, 'a', nullptr);
    LoopStep step;
    EXPECT_EQ(RunLoopStep(sink, {.noResults = true}, &step), ERR_NONE);
    EXPECT_TRUE(step.pass.labelJump);
    EXPECT_FALSE(step.wantsTable);
    EXPECT_EQ(gLog, std::vector<std::string>{"jump ONKEYDOWN3"});
}

// A handler that takes 5 ms and leaves the next event queued: a callback
// is always pending.
void KeepCallbacksComing(RecordingScripts& scripts, uint32_t code) {
    scripts.onCall = [code] {
        display::PostEvent(nullptr, code, 0, 0, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    display::PostEvent(nullptr, code, 0, 0, 0, nullptr);
}

int Count(const std::string& entry) { return int(std::count(gLog.begin(), gLog.end(), entry)); }

TEST_F(PumpEngineTest, ATimedWaitEndsAtItsDeadlineWhileCallbacksKeepComing) {
    KeepCallbacksComing(scripts, CustomType("Busy", 0));
    const auto start = std::chrono::steady_clock::now();
    bool labelJump = false;
    EXPECT_EQ(WaitServingHandlers(sink, 100, &labelJump), ERR_NONE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(labelJump);
    EXPECT_GE(took, std::chrono::milliseconds(100));
    // The deadline plus one callback; far more only on a stalled machine.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    const int callbacks = Count("callback Busy fn=7 keep=0");
    EXPECT_GE(callbacks, 2);
    EXPECT_EQ(Count("drop Busy"), callbacks);
    // The pump runs between callbacks, and nothing waits while one is due.
    EXPECT_GE(Count("adapter pump 2 for sink"), callbacks - 1);
    EXPECT_EQ(Count("adapter wait 1 for sink"), 0);
}

TEST_F(PumpEngineTest, AStopGetsThroughATimedWaitWhileCallbacksKeepComing) {
    struct Case {
        ErrorCode handleResult;  // what the pump's adapter says between two callbacks
        ErrorCode result;
        int32_t quit;
    };
    const Case cases[] = {
        {ERR_USERABORT, ERR_USERABORT, 1},  // a close request: the quit flag and a stop without an error
        {ERR_MEM, ERR_MEM, 0},
    };
    const uint32_t code = CustomType("Busy", 0);
    for (const Case& c : cases) {
        display::FlushEvents(kFlushAll, 1);
        kernel::Runtime().quitRequest = 0;
        gLog.clear();
        KeepCallbacksComing(scripts, code);
        gHandleResult = c.handleResult;
        const auto start = std::chrono::steady_clock::now();
        bool labelJump = false;
        EXPECT_EQ(WaitServingHandlers(sink, 600000, &labelJump), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(Count("callback Busy fn=7 keep=0"), 1);
        EXPECT_EQ(kernel::Runtime().quitRequest.load(), c.quit);
    }
}

TEST_F(PumpEngineTest, APumpingWaitRunsNoHandlersAndNothingForNoTime) {
    KeepCallbacksComing(scripts, CustomType("Busy", 0));
    for (int32_t ms : {0, -5}) {
        EXPECT_EQ(WaitWithEvents(sink, ms), ERR_NONE);
        bool labelJump = false;
        EXPECT_EQ(WaitServingHandlers(sink, ms, &labelJump), ERR_NONE);
    }
    EXPECT_TRUE(gLog.empty());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitWithEvents(sink, 30), ERR_NONE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(Count("callback Busy fn=7 keep=0"), 0);
    ASSERT_GE(gLog.size(), 2u);
    EXPECT_EQ(gLog[0], "adapter wait 1 for sink");
    EXPECT_EQ(gLog[1], "adapter pump 2 for sink");
    // A stop ends it with the pump's error, or ERR_USERABORT without one.
    gHandleResult = ERR_USERABORT;
    EXPECT_EQ(WaitWithEvents(sink, 600000), ERR_USERABORT);
    kernel::Runtime().quitRequest = 0;
    gHandleResult = ERR_MEM;
    EXPECT_EQ(WaitWithEvents(sink, 600000), ERR_MEM);
}

}  // namespace
}  // namespace tb::display::test

