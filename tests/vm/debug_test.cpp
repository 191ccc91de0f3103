/*
 * Checks what the debug interface reports about functions: their names, kinds, sources and lines,
 * the events sent to hooks, and the variable named in a call error. Most tests assemble a small
 * script and run it through the fixture; the script calls a probe command, which walks the stack
 * and appends a snapshot to gSeen for the test to read afterwards. The hook tests collect events
 * in the static members of HookLog instead. Both stores outlive a test, so they must be cleared
 * before they are used again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "chunk_test_util.h"
#include "vm/api.h"
#include "vm/debug.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// Holds copies of the strings, so a snapshot stays readable after the frames are gone. The default
// line is -2 because -1 is a real answer, given for commands and lost tail calls. Probe fills the
// members by position, so their order matters.
struct FrameSeen {
    std::string name, nameWhat, what, source, shortSource;
    int line = -2;
};

std::string Str(const char* s) { return s ? s : "<null>"; }

// One entry per probe call, in call order, and in it one frame per stack level: gSeen[1][2] is
// level 2 as seen by the second call.
std::vector<std::vector<FrameSeen>> gSeen;

// A command that records what the debug interface says about levels 0..3.
uint32_t Probe(ScriptState* L) {
    std::vector<FrameSeen> frames;
    for (int level = 0; level < 4; ++level) {
        ScriptDebugInfo info{};
        // Running out of levels ends the walk, so the number of frames tells how deep the stack
        // was, up to four.
        if (!GetStackLevel(L, level, &info)) break;
        EXPECT_EQ(GetDebugInfo(L, "Slnu", &info), 1);
        frames.push_back({Str(info.name), Str(info.nameWhat), Str(info.what), Str(info.source), info.shortSource,
                          info.currentLine});
    }
    gSeen.push_back(frames);
    return 0;
}

class Debug : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    // Snapshots left by an earlier test would shift the indexes the tests use, so the list is
    // emptied before probe is made a global.
    void SetUp() override {
        gSeen.clear();
        PushString(L, "probe");
        PushCClosure(L, Probe, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    // Returns the load status if loading fails, without calling anything, and otherwise the status
    // of the call; 0 means that both worked.
    uint32_t Run(const std::string& source) {
        std::vector<uint8_t> bytes = test::Assemble(L, source);
        uint32_t status = test::Load(L, bytes);
        if (status) return status;
        return ProtectedCall(L, 0, 0, 0);
    }
};

// The script calls probe five times, each reached in a different way: as a global, from inside the
// local function fn, as a string field, under a number key, and through SELF. The snapshots 0 to 4
// follow that order.
TEST_F(Debug, NamesOfCommandsAndFunctions) {
    PushString(L, "lib");
    NewTable(L);
    PushString(L, "probe");
    PushCClosure(L, Probe, 0);
    SetTable(L, -3);
    PushNumber(L, 1);
    PushCClosure(L, Probe, 0);
    SetTable(L, -3);
    SetTable(L, GLOBALS_INDEX);

    ASSERT_EQ(Run(R"(
.function test maxstack=6
  .local fn 1 20
  .function f line=5 maxstack=3
  @6
    GETGLOBAL 0 "probe"
    CALL 0 1 1
    RETURN 0 1 0
  .end
@1
  CLOSURE 0 f
@2
  GETGLOBAL 1 "probe"
  CALL 1 1 1
@3
  MOVE 1 0
  CALL 1 1 1
@4
  GETGLOBAL 1 "lib"
  GETTABLE 2 1 "probe"
  CALL 2 1 1
  GETTABLE 2 1 #1
  CALL 2 1 1
  SELF 2 1 "probe"
  CALL 2 2 1
  RETURN 0 1 0
.end
)"), 0u);
    ASSERT_EQ(gSeen.size(), 5u);
    // Level 0 is the command itself, named as the script called it.
    const FrameSeen& cmd = gSeen[0][0];
    EXPECT_EQ(cmd.name, "probe");
    EXPECT_EQ(cmd.nameWhat, "global");
    EXPECT_EQ(cmd.what, "C");
    EXPECT_EQ(cmd.source, "=[C]");
    EXPECT_EQ(cmd.shortSource, "[C]");
    EXPECT_EQ(cmd.line, -1);
    // Level 1 is the chunk's main function, at the line of the call.
    const FrameSeen& main = gSeen[0][1];
    EXPECT_EQ(main.what, "main");
    EXPECT_EQ(main.source, "=test");
    EXPECT_EQ(main.shortSource, "test");
    EXPECT_EQ(main.line, 2);
    EXPECT_EQ(main.nameWhat, "");

    EXPECT_EQ(gSeen[1][1].what, "Tamberlyn");
    // The call uses register 1, which MOVE filled from register 0. The expected name is that of
    // the local behind the copy, fn, which is active from instruction 1, just after CLOSURE.
    EXPECT_EQ(gSeen[1][1].name, "fn");
    EXPECT_EQ(gSeen[1][1].nameWhat, "local");
    EXPECT_EQ(gSeen[1][1].line, 6);
    EXPECT_EQ(gSeen[1][2].line, 3);

    EXPECT_EQ(gSeen[2][0].name, "probe");
    EXPECT_EQ(gSeen[2][0].nameWhat, "field");
    EXPECT_EQ(gSeen[3][0].name, "?") << "a non-string key";
    EXPECT_EQ(gSeen[3][0].nameWhat, "field");
    EXPECT_EQ(gSeen[4][0].name, "probe");
    EXPECT_EQ(gSeen[4][0].nameWhat, "method");
}

// No script instruction made this call, so there is none to take a name from, yet the command must
// still be reported under its global name.
TEST_F(Debug, CommandCalledFromNativeCodeGetsItsGlobalName) {
    PushString(L, "probe");
    GetTable(L, GLOBALS_INDEX);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0][0].name, "probe");
    EXPECT_EQ(gSeen[0][0].nameWhat, "global");
    EXPECT_EQ(gSeen[0].size(), 1u) << "nothing below the command";

    ScriptDebugInfo info{};
    EXPECT_EQ(GetStackLevel(L, 0, &info), 0) << "no function runs";
}

// f ends in a tail call to g, so its own frame is gone when probe runs. The levels are probe, g, a
// "tail" entry in place of f, and main, which just fits the four that Probe records.
TEST_F(Debug, LostTailCalls) {
    ASSERT_EQ(Run(R"(
.function t maxstack=2
  .function g line=2 maxstack=2
    GETGLOBAL 0 "probe"
    CALL 0 1 1
    RETURN 0 1 0
  .end
  .function f line=3 maxstack=2
    GETGLOBAL 0 "g"
    TAILCALL 0 1 0
    RETURN 0 0 0
  .end
  CLOSURE 0 g
  SETGLOBAL 0 "g"
  CLOSURE 0 f
  CALL 0 1 1
  RETURN 0 1 0
.end
)"), 0u);
    ASSERT_EQ(gSeen.size(), 1u);
    ASSERT_EQ(gSeen[0].size(), 4u);
    EXPECT_EQ(gSeen[0][1].what, "Tamberlyn");
    EXPECT_EQ(gSeen[0][1].nameWhat, "global") << "g is found among the globals";
    EXPECT_EQ(gSeen[0][2].what, "tail");
    EXPECT_EQ(gSeen[0][2].source, "=(tail call)");
    EXPECT_EQ(gSeen[0][2].name, "");
    EXPECT_EQ(gSeen[0][2].line, -1);
    EXPECT_EQ(gSeen[0][3].what, "main");
}

TEST_F(Debug, FunctionFromTheStackTop) {
    ASSERT_EQ(test::Load(L, test::Assemble(L, ".function m maxstack=2\n.function n line=7\nRETURN 0 1 0\n.end\n"
                                              "RETURN 0 1 0\n.end\n")),
              0u);
    ScriptDebugInfo info{};
    int top = GetStackTop(L);
    // With ">" the function is taken from the stack top and popped, instead of coming from a stack
    // level.
    EXPECT_EQ(GetDebugInfo(L, ">Su", &info), 1);
    EXPECT_EQ(GetStackTop(L), top - 1);
    EXPECT_STREQ(info.what, "main");
    EXPECT_EQ(info.lineDefined, 0);
    EXPECT_EQ(info.upvalueCount, 0);
    PushCClosure(L, Probe, 0);
    // The unknown letter makes the result 0, but the S before it is still answered, as the next
    // two checks show.
    EXPECT_EQ(GetDebugInfo(L, ">Sx", &info), 0) << "unknown letter";
    EXPECT_STREQ(info.what, "C");
    EXPECT_EQ(info.lineDefined, -1);
    PushNumber(L, 1);
    EXPECT_EQ(test::Protect(L, [&] { GetDebugInfo(L, ">S", &info); }), ERR_FUNCEXPECTED);
}

// The members are static because the hook is a plain function without an object to store into. A
// test that uses them has to reset them first.
struct HookLog {
    static inline std::vector<int> lines;
    static inline int counts = 0;
    static void Hook(ScriptState*, ScriptDebugInfo* info, int32_t* error) {
        if (info->event == EVENT_LINE) lines.push_back(info->currentLine);
        if (info->event == EVENT_COUNT) ++counts;
        *error = 0;
    }
};

const char* kLoop = R"(
.function loop maxstack=4
@1
  LOADK 0 #1
  LOADK 1 #10000
  LOADK 2 #1
  SUB 0 0 2
  JMP +1
@2
  LOADNIL 3 3
@3
  FORLOOP 0 -2
@4
  RETURN 0 1 0
.end
)";

TEST_F(Debug, LineAndCountHooks) {
    HookLog::lines.clear();
    SetHook(L, HookLog::Hook, HOOK_LINE, 0);
    ASSERT_EQ(Run(kLoop), 0u);
    ASSERT_GE(HookLog::lines.size(), 20000u);
    EXPECT_LE(HookLog::lines.size(), 20004u);
    EXPECT_EQ(HookLog::lines.back(), 4);
    for (size_t i = 1; i + 1 < HookLog::lines.size(); ++i)
        ASSERT_NE(HookLog::lines[i], HookLog::lines[i - 1]) << "a line event for every new line only";

    HookLog::lines.clear();
    HookLog::counts = 0;
    SetHook(L, HookLog::Hook, HOOK_COUNT, 100);
    ASSERT_EQ(Run(kLoop), 0u);
    // 6 instructions before the loop, 2 per iteration, the RETURN.
    EXPECT_EQ(HookLog::counts, (6 + 2 * 10000 + 1) / 100);
    EXPECT_TRUE(HookLog::lines.empty());

    // A null hook must clear the mask too, even though HOOK_LINE is asked for.
    SetHook(L, nullptr, HOOK_LINE, 0);
    EXPECT_EQ(L->hookMask, 0);
    EXPECT_EQ(L->hook, nullptr);
}

// A command turning the line hook on takes effect in the function that
// called it, from the next line on (the first event after the hook was set
// only starts the tracking); turning it off stops the events at once, also
// in a loop that runs on after it.
TEST_F(Debug, LineHookSwitchedByCommandsWhileAFunctionRuns) {
    HookLog::lines.clear();
    // The first element spells out the pair type, from which the type of the whole list is
    // deduced; the second element relies on it.
    for (auto [name, fn] : {std::pair<const char*, NativeFunction>{"hookon", [](ScriptState* L) -> uint32_t {
                                SetHook(L, HookLog::Hook, HOOK_LINE, 0);
                                return 0;
                            }},
                            {"hookoff", [](ScriptState* L) -> uint32_t {
                                 SetHook(L, nullptr, 0, 0);
                                 return 0;
                             }}}) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    ASSERT_EQ(Run(R"(
.function m maxstack=4
@1
  GETGLOBAL 0 "hookon"
  CALL 0 1 1
@2
  LOADNIL 0 0
@3
  LOADNIL 0 0
@4
  GETGLOBAL 0 "hookoff"
  CALL 0 1 1
@5
  LOADK 0 #1
  LOADK 1 #1000
  LOADK 2 #1
  SUB 0 0 2
  JMP +1
@6
  LOADNIL 3 3
@7
  FORLOOP 0 -2
@8
  RETURN 0 1 0
.end
)"),
              0u);
    EXPECT_EQ(HookLog::lines, (std::vector<int>{3, 4}));
    EXPECT_EQ(L->hookMask, 0);
}

TEST_F(Debug, ErrorTextsNameTheVariable) {
    EXPECT_NE(Run(R"(
.function m maxstack=2
  GETGLOBAL 0 "nosuchfunction"
  CALL 0 1 1
  RETURN 0 1 0
.end
)"), 0u);
    // rfind with position 0 tests for a prefix: the argument must begin with the variable's name,
    // and other text may follow.
    EXPECT_EQ(std::string(L->global->errorArg).rfind("nosuchfunction", 0), 0u) << L->global->errorArg;
}

}  // namespace
}  // namespace tb::vm
