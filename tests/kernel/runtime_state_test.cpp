// Runtime attributes, their handler chains, and plug-in hooks.
#include <string>
#include <vector>

#include "kernel/script_hooks.h"
#include "kernel_fixture.h"

namespace tb::kernel::test {
namespace {

using RuntimeStateTest = KernelTest;

// Checks how attribute tags travel through the runtime: some are handled by the kernel itself,
// others are offered to registered setters and getters until one returns nonzero. Hooks are tested
// beside them, run by kind in the order they were added. The callbacks log into the shared gCalls,
// so a test that reads it must clear it first.
struct SoundSettings {
    std::string name;
};
SoundSettings gSettings{"settings record"};
std::vector<std::string> gCalls;

// Takes tag 3 (a pointer to a record) and tag 2.
int FirstSetter(void*, uint32_t tag, AttrValue value) {
    gCalls.push_back("first:" + std::to_string(tag));
    if (tag == RTA_SOUNDTUNING) {
        EXPECT_EQ(reinterpret_cast<SoundSettings*>(value), &gSettings);
        return 1;
    }
    return tag == RTA_NOSOUND;
}
int SecondSetter(void*, uint32_t tag, AttrValue) {
    gCalls.push_back("second:" + std::to_string(tag));
    // Accepts RTA_NOSOUND just as FirstSetter does, so the log shows whether the walk really stops
    // at the first taker.
    return tag == RTA_MASKMODE || tag == RTA_NOSOUND;
}
// Returns the caller's context as the value. For other tags it leaves the output alone, which is
// why unknown keeps its 77 later.
int RecordGetter(void* context, uint32_t tag, AttrValue* value) {
    if (tag != RTA_SOUNDTUNING) return 0;
    *value = reinterpret_cast<AttrValue>(context);
    return 1;
}

TEST_F(RuntimeStateTest, KernelTags) {
    EXPECT_EQ(SetRuntimeAttrs(nullptr, {{RTA_QUIET, 1}, {RTA_PRELOADPHASE, 1}, {RTA_EXITONERROR, 0},
                                        {RTA_SCRIPTRUNNING, 1}}),
              4u);
    // 9 differs from each expected result, so a tag that is counted but never written would show
    // up.
    AttrValue quiet = 9, preload = 9, exitOnError = 9, running = 9, depth = 9;
    EXPECT_EQ(GetRuntimeAttrs(nullptr, {{RTA_QUIET, &quiet}, {RTA_PRELOADPHASE, &preload},
                                        {RTA_EXITONERROR, &exitOnError}, {RTA_SCRIPTRUNNING, &running},
                                        {RTA_CALLBACKDEPTH, &depth}}),
              5u);
    EXPECT_EQ(quiet, 1u);
    EXPECT_EQ(preload, 1u);
    EXPECT_EQ(exitOnError, 0u);
    EXPECT_EQ(running, 1u);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(Runtime().exitOnError, 0);
}

TEST_F(RuntimeStateTest, CallbackDepthCountsUpAndDown) {
    // A value of 1 counts up and 0 counts down, so 1, 1, 0 leaves a depth of 1. The two further
    // zeros take it to -1: the counter does not stop at zero.
    SetRuntimeAttrs(nullptr, {{RTA_CALLBACKDEPTH, 1}, {RTA_CALLBACKDEPTH, 1}, {RTA_CALLBACKDEPTH, 0}});
    EXPECT_EQ(Runtime().callbackDepth, 1);
    SetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, 0);
    SetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, 0);
    AttrValue depth = 0;
    ASSERT_TRUE(GetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, &depth));
    EXPECT_EQ(intptr_t(depth), -1);
}

TEST_F(RuntimeStateTest, HandlerChainsInOrder) {
    gCalls.clear();
    ASSERT_EQ(AddAttrSetter(FirstSetter), 0u);
    ASSERT_EQ(AddAttrSetter(SecondSetter), 0u);
    ASSERT_EQ(AddAttrGetter(RecordGetter), 0u);
    // Untaken tags are ignored and not counted; the first taker ends the walk.
    EXPECT_EQ(SetRuntimeAttrs(nullptr, {{RTA_SOUNDTUNING, reinterpret_cast<AttrValue>(&gSettings)},
                                        {RTA_MASKMODE, 1}, {99, 1}, {RTA_NOSOUND, 1}}),
              3u);
    // Tags 3 and 2 end at the first setter, 4 goes on to the second, and 99 is refused by both.
    // Three of the four tags are thus counted.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"first:3", "first:4", "second:4", "first:99",
                                                "second:99", "first:2"}));
    // A getter hands back a full pointer, not 32 bits of it.
    AttrValue got = 0, unknown = 77;
    EXPECT_EQ(GetRuntimeAttrs(&gSettings, {{RTA_SOUNDTUNING, &got}, {98, &unknown}}), 1u);
    EXPECT_EQ(reinterpret_cast<SoundSettings*>(got)->name, "settings record");
    EXPECT_EQ(unknown, 77u);
    // Closing the runtime drops the chains.
    CloseRuntimeState();
    ASSERT_EQ(InitRuntimeState(), 0u);
    EXPECT_EQ(SetRuntimeAttrs(nullptr, {{RTA_SOUNDTUNING, 0}}), 0u);
}

// Returns its user pointer as a number, so the test chooses the result through userData: first 0,
// later 3.
uint32_t HookA(vm::ScriptState*, void* user, vm::ScriptState*) {
    gCalls.push_back("A");
    return uint32_t(reinterpret_cast<uintptr_t>(user));
}
uint32_t HookB(vm::ScriptState*, void*, vm::ScriptState*) {
    gCalls.push_back("B");
    return 7;
}

TEST_F(RuntimeStateTest, Hooks) {
    gCalls.clear();
    HookEntry* a = AddHook(1, 0, reinterpret_cast<void*>(uintptr_t(0)), nullptr, HookA);
    // The second argument, 1, marks this hook as foreign. It shares HookB with b, so the single
    // "B" in the log shows that it was skipped.
    HookEntry* foreign = AddHook(1, 1, nullptr, nullptr, HookB);
    HookEntry* b = AddHook(1, 0, nullptr, nullptr, HookB);
    AddHook(0, 0, nullptr, nullptr, HookB);  // another kind
    ASSERT_TRUE(a && foreign && b);
    EXPECT_EQ(RunHooks(nullptr, 1), 7u);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"A", "B"}));
    gCalls.clear();
    SetHookDisabled(b, 1);
    SetHookDisabled(reinterpret_cast<HookEntry*>(&gCalls), 1);  // unknown: ignored
    EXPECT_EQ(RunHooks(nullptr, 1), 0u);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"A"}));
    gCalls.clear();
    // Written straight into the linked entry; the result 3 below shows that userData is read when
    // the hooks run.
    a->userData = reinterpret_cast<void*>(uintptr_t(3));
    RemoveHook(b);
    RemoveHook(b);  // already gone: ignored
    EXPECT_EQ(RunHooks(nullptr, 1), 3u);
    RemoveHook(a);
    gCalls.clear();
    EXPECT_EQ(RunHooks(nullptr, 1), 0u);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(RuntimeStateTest, InitialState) {
    EXPECT_STREQ(Runtime().sourceName, "?");
    EXPECT_STREQ(Runtime().currentFunction, "----");
    EXPECT_EQ(Runtime().currentLine, -1);
    EXPECT_GE(Runtime().startDate.year, 2000);
    // The upper bound of 11 fits months counted from zero.
    EXPECT_LE(Runtime().startDate.month, 11);
}

}  // namespace
}  // namespace tb::kernel::test
