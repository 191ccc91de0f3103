// A script's global command run from C++ against a real VM: the arguments
// as the command sees them, its first result, and each way it can fail,
// with the stack left as it was.
#include <string>

#include "kernel/script_command.h"
#include "kernel/script_errors.h"
#include "kernel_fixture.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/func.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

std::string gProbeSeen;

// Notes its arguments and answers the number in the table's "n" field,
// doubled.
uint32_t EchoProbe(vm::ScriptState* L) {
    gProbeSeen = std::to_string(vm::GetStackTop(L)) + ":";
    gProbeSeen += vm::GetValueType(L, 1) == vm::TYPE_NIL ? "nil," : "?,";
    gProbeSeen += std::string(vm::GetStringAt(L, 2)) + ",";
    gProbeSeen += vm::GetValueType(L, 3) == vm::TYPE_LIGHTUSERDATA ? "handle," : "?,";
    vm::PushString(L, "n");
    vm::GetTable(L, 4);
    const double n = vm::GetNumberAt(L, -1);
    vm::PushNumber(L, n * 2);
    return 1;
}
uint32_t ReportingProbe(vm::ScriptState*) { return ERR_FINDBRUSH; }
uint32_t RaisingProbe(vm::ScriptState* L) { vm::RaiseError(L, ERR_WRONGUSAGE); }
uint32_t TextProbe(vm::ScriptState* L) {
    vm::PushString(L, "not an object");
    return 1;
}
uint32_t HandleProbe(vm::ScriptState* L) {
    vm::PushPointer(L, reinterpret_cast<void*>(0x40));
    return 1;
}

class ScriptCommandTest : public ScriptKernelTest {
protected:
    void SetUp() override {
        ScriptKernelTest::SetUp();
        if (HasFatalFailure()) return;
        Global("echo", EchoProbe);
        Global("reporting", ReportingProbe);
        Global("raising", RaisingProbe);
        Global("text", TextProbe);
        Global("handle", HandleProbe);
    }
    void Global(const char* name, vm::NativeFunction fn) {
        vm::PushString(L, name);
        vm::NativeClosure* c = vm::NewNativeClosure(L, 0);
        c->fn = fn;
        vm::SetFunction(L->top, c);
        ++L->top;
        vm::SetTable(L, vm::GLOBALS_INDEX);
    }
};

TEST_F(ScriptCommandTest, ArgumentsGoInAndTheFirstResultComesBack) {
    const CommandField fields[] = {{"n", CommandArg::Number(21)}};
    const CommandArg args[] = {CommandArg::Nil(), CommandArg::Text("word"),
                               CommandArg::Object(ObjectID{0, reinterpret_cast<void*>(0x10)}),
                               CommandArg::Table(fields)};
    vm::PushNumber(L, 5);  // something of the caller's on the stack
    ObjectID result;
    // Names are looked up in lower case.
    ASSERT_EQ(RunScriptCommand(L, "Echo", args, &result), ERR_NONE);
    EXPECT_EQ(gProbeSeen, "4:nil,word,handle,");
    EXPECT_EQ(result.id, 42);
    EXPECT_EQ(result.handle, nullptr);
    ASSERT_EQ(RunScriptCommand(L, "handle", {}, &result), ERR_NONE);
    EXPECT_EQ(result.handle, reinterpret_cast<void*>(0x40));
    EXPECT_EQ(vm::GetStackTop(L), 1);
}

TEST_F(ScriptCommandTest, EachFailureComesBackAsItsCode) {
    ObjectID result;
    EXPECT_EQ(RunScriptCommand(L, "reporting", {}, &result), ERR_FINDBRUSH);
    EXPECT_EQ(RunScriptCommand(L, "raising", {}, &result), ERR_WRONGUSAGE);
    // A result that names no object, unless none is asked for.
    EXPECT_EQ(RunScriptCommand(L, "text", {}, &result), ERR_WRONGUSAGE);
    EXPECT_EQ(RunScriptCommand(L, "text", {}, nullptr), ERR_NONE);
    EXPECT_EQ(RunScriptCommand(L, "NoSuchCommand", {}, &result), ERR_UNIMPLCMD);
    EXPECT_STREQ(GetErrorArg(), "NoSuchCommand");
    EXPECT_EQ(vm::GetStackTop(L), 0);
}

}  // namespace
}  // namespace tb::kernel::test
