// The callback runner's decisions without a script machine: which message
// table a handler gets, and how a plug-in's own-code event is checked and
// called. A recording EventScripts keeps a pretend stack top.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <variant>
#include <vector>

#include "common/error_codes.h"
#include "events/events.h"
#include "kernel/runtime_state.h"

namespace tb::display::test {
namespace {

// Answers the callback runner without a script machine. Calls that move the stack or run something
// are written to log in order, callResult is the answer to the calls, and top is a plain number
// starting at 10 in place of a real stack.
class StackScripts final : public EventScripts {
public:
    std::vector<std::string> log;
    int32_t top = 10;
    ErrorCode callResult = ERR_NONE;
    MessageTable lastTable;

    int32_t StackTop() override { return top; }
    void SetStackTop(int32_t t) override {
        log.push_back("top " + std::to_string(t));
        top = t;
    }
    // Takes nothing off the pretend stack, so the "top 10" that follows in the logs is the
    // runner's own restoring.
    ErrorCode CallPushed(int32_t args) override {
        log.push_back("call " + std::to_string(args));
        return callResult;
    }
    // Keeps a copy of the message table, since the tests look at it after the runner has returned.
    ErrorCode CallHandler(const EventMessage& m, const MessageTable& table, int keep) override {
        log.push_back("handler fn=" + std::to_string(m.functionRef) + " saved=" + std::to_string(m.savedTop) +
                      " keep=" + std::to_string(keep));
        lastTable = table;
        return callResult;
    }
    void Release(int32_t) override {}
    void FreeObjectData(kernel::ObjectDataItem*) override {}
    bool JumpToLabel(const char*) override { return false; }
    // The handle is this object itself; OwnCall and OwnAfter cast it back to StackScripts, so both
    // sides must agree on the type.
    ScriptHandle* PluginHandle() override { return reinterpret_cast<ScriptHandle*>(this); }
};

// What the plug-in's own code does: push `pushes` values and answer `count`.
int32_t gPushes = 0;
int32_t gCount = 0;

// The answer is the number of arguments above the pushed function. -1 means there is nothing to
// call, and another negative number is an error code with its sign turned.
int32_t OwnCall(ScriptHandle* script, uint32_t code, void*) {
    auto* scripts = reinterpret_cast<StackScripts*>(script);
    scripts->log.push_back("plugin call " + std::to_string(code));
    scripts->top += gPushes;
    return gCount;
}

// Logs the top it finds, which shows that the stack was put back before this call.
void OwnAfter(ScriptHandle* script, uint32_t, void*) {
    auto* scripts = reinterpret_cast<StackScripts*>(script);
    scripts->log.push_back("after, top " + std::to_string(scripts->top));
}

// Does nothing, because the tests only compare its address with the one in the message table.
void PushFields(ScriptHandle*, uint32_t, void*) {}

// Expects a string under the key: std::get throws for a value of another type.
std::string Text(const kernel::ValueTable& t, const std::string& key) {
    for (const kernel::ValueTable::Entry& e : t.Entries())
        if (e.key == key) return std::get<std::string>(e.value);
    return "<none>";
}

class CustomEventCallbackTest : public ::testing::Test {
protected:
    StackScripts scripts;
    CustomEventType type;
    EventMessage m;

    void SetUp() override {
        // Closed first, so that the test begins with fresh runtime state even if an earlier one
        // left some open.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), ERR_NONE);
        SetEventScripts(&scripts);
        type.code = 30;
        m.kind = MSG_CUSTOM;
        m.custom = &type;
        m.functionRef = 4;
        SetMessageAction(&m, "OnPing");
    }
    void TearDown() override {
        // The runner must not keep a pointer to scripts, which is destroyed with the fixture.
        SetEventScripts(nullptr);
        kernel::Runtime().quitRequest = 0;
        kernel::CloseRuntimeState();
    }
};

TEST_F(CustomEventCallbackTest, OwnCodeEventsCallWhatThePluginPushedOrItsError) {
    struct Case {
        const char* what;
        int32_t pushes, count;
        uint32_t foreign;
        ErrorCode expected;
        std::vector<std::string> log;
    };
    // A count of n needs n + 1 pushed values, the function and its arguments: 3 values with count
    // 2 pass, 2 values with count 2 are refused. INT32_MAX covers a count for which n + 1 does not
    // fit in an int32_t. In all cases the stack goes back to 10.
    const Case cases[] = {
        {"a function and two arguments", 3, 2, 0, ERR_NONE,
         {"plugin call 30", "call 2", "top 10", "after, top 10"}},
        {"nothing to call", 0, -1, 0, ERR_NONE, {"plugin call 30", "top 10", "after, top 10"}},
        {"fewer values than it counts", 2, 2, 0, ERR_WRONGUSAGE, {"plugin call 30", "top 10", "after, top 10"}},
        {"a count past every stack", 3, INT32_MAX, 0, ERR_WRONGUSAGE,
         {"plugin call 30", "top 10", "after, top 10"}},
        {"its own error", 1, -int32_t(ERR_FINDFILE), 0, ERR_FINDFILE, {"plugin call 30", "top 10", "after, top 10"}},
        {"the second interface is never called", 3, 2, 1, ERR_NONE, {"top 10"}},
    };
    type.mode = 1;
    type.call = &OwnCall;
    type.afterCall = &OwnAfter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripts.log.clear();
        scripts.top = 10;
        gPushes = c.pushes;
        gCount = c.count;
        type.foreign = c.foreign;
        EXPECT_EQ(RunEventCallback(&m, 0), c.expected);
        EXPECT_EQ(scripts.log, c.log);
        // The runner stores the top it started from in the message itself.
        EXPECT_EQ(m.savedTop, 10);
    }
}

TEST_F(CustomEventCallbackTest, AnOwnCodeCallsErrorWinsOverQuittingAndSuccessBecomesAnAbort) {
    type.mode = 1;
    type.call = &OwnCall;
    gPushes = 1;
    gCount = 0;
    // The request stays set for both calls below: the first succeeds and is turned into an abort,
    // the second fails and keeps its own error.
    kernel::Runtime().quitRequest = 1;
    EXPECT_EQ(RunEventCallback(&m, 1), ERR_USERABORT);
    scripts.callResult = ERR_FINDFILE;
    EXPECT_EQ(RunEventCallback(&m, 1), ERR_FINDFILE);
}

TEST_F(CustomEventCallbackTest, PushFormTablesHoldThePluginsFieldsThenTheAction) {
    type.mode = 0;
    type.push = &PushFields;
    int payload = 0;
    m.customPayload = &payload;
    m.userDataRef = 8;
    ASSERT_EQ(RunEventCallback(&m, 0), ERR_NONE);
    EXPECT_EQ(scripts.log, std::vector<std::string>{"handler fn=4 saved=10 keep=0"});
    EXPECT_EQ(scripts.lastTable.pluginFields, &PushFields);
    EXPECT_EQ(scripts.lastTable.code, 30u);
    EXPECT_EQ(scripts.lastTable.payload, &payload);
    // The message carries user data reference 8, yet the fields hold one entry: the user data is
    // not among them.
    ASSERT_EQ(scripts.lastTable.fields.Entries().size(), 1u);
    EXPECT_EQ(Text(scripts.lastTable.fields, "action"), "OnPing");

    // A type of the second interface keeps its fields to itself.
    type.foreign = 1;
    ASSERT_EQ(RunEventCallback(&m, 0), ERR_NONE);
    EXPECT_EQ(scripts.lastTable.pluginFields, nullptr);
    EXPECT_EQ(Text(scripts.lastTable.fields, "action"), "OnPing");
}

TEST_F(CustomEventCallbackTest, OtherMessagesGetTheirKindsFieldsAndNoPluginFields) {
    // The kind decides, not the pointers: custom and push are both set here and still must not
    // reach the table.
    m.kind = MSG_INTERVAL;
    m.custom = &type;  // left over: only a custom message reads it
    type.push = &PushFields;
    SetMessageAction(&m, "Interval");
    ASSERT_EQ(RunEventCallback(&m, 1), ERR_NONE);
    EXPECT_EQ(scripts.log, std::vector<std::string>{"handler fn=4 saved=10 keep=1"});
    EXPECT_EQ(scripts.lastTable.pluginFields, nullptr);
    EXPECT_EQ(Text(scripts.lastTable.fields, "action"), "Interval");

    // A handler's error comes back; quitting turns only a success into an abort.
    kernel::Runtime().quitRequest = 1;
    EXPECT_EQ(RunEventCallback(&m, 1), ERR_USERABORT);
    scripts.callResult = ERR_MEM;
    EXPECT_EQ(RunEventCallback(&m, 1), ERR_MEM);
}

}  // namespace
}  // namespace tb::display::test
