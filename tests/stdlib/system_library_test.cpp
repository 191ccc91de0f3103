// The system library's commands called through the machine.
#include <gtest/gtest.h>

#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "kernel/script_errors.h"
#include "libs/system/system_bindings.h"
#include "stdlib/system/system_library.h"
#include "libs/string/string_bindings.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::stdlib {
namespace {

// Gives each test a newly initialised runtime state and its own machine with the system and string
// commands registered as globals. Tests run commands through Call, then look at the returned code,
// the results left on the stack, and the text collected in console.
class SystemLibraryTest : public ::testing::Test {
protected:
    vm::ScriptState* L = nullptr;
    std::string console;
    // The console writer is a lambda without captures, so it finds the running test's console
    // through this pointer. SetUp has to set it before anything is written.
    static SystemLibraryTest* current;

    void SetUp() override {
        // Clears what an earlier user of the process-wide runtime may have left. The fields below
        // are set by hand because tests change them: one of them ends with exitOnError at 0.
        kernel::CloseRuntimeState();
        kernel::Runtime().exitOnError = 1;
        kernel::Runtime().quitRequest = 0;
        kernel::Runtime().callbackDepth = 0;
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        current = this;
        kernel::SetConsoleWriter([](const char* text) { current->console += text; });
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
        kernel::InstallKernelHooks(L);
        // The globals table is on top of the stack while the library is opened; SetStackTop(0) at
        // the end removes it along with anything else left over.
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        ASSERT_EQ(libs::OpenSystemLibrary(L), 0u);
        vm::RegisterCommands(L, nullptr, libs::kStringCommands, 0);
        vm::SetStackTop(L, 0);
    }
    void TearDown() override {
        // The library is closed while the machine still exists. The console writer goes last, so
        // text written during the closing steps still has a place to go.
        libs::CloseSystemLibrary(L);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
        kernel::SetConsoleWriter(nullptr);
    }
    // Calls the global command with the values pushed by `args`; returns the
    // status and leaves `results` results on the stack.
    // A raised error (argument checks) comes back as the protected call's
    // status; a returned code as the unprotected call's result.
    static uint32_t Trampoline(vm::ScriptState* L) {
        // Upvalue 1 is the address of the local variable code in Call, which is still alive
        // because ProtectedCall returns before Call does.
        auto* code = static_cast<uint32_t*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
        // The stack holds the command and then its arguments, so the argument count is one less
        // than the top.
        const int n = vm::GetStackTop(L) - 1;
        *code = vm::Call(L, n, -1);
        // The call has consumed the command and its arguments; what is left on the stack is its
        // results, and all of them are handed on.
        return uint32_t(vm::GetStackTop(L));
    }
    template <typename Args>
    uint32_t Call(const char* name, Args args, int results = 1) {
        vm::SetStackTop(L, 0);
        // Stays 0 when the command raises an error, since the assignment in Trampoline is then
        // never reached; the status reports the error instead.
        uint32_t code = 0;
        vm::PushPointer(L, &code);
        vm::PushCClosure(L, Trampoline, 1);
        vm::PushString(L, name);
        vm::GetTable(L, vm::GLOBALS_INDEX);
        // args must return exactly the number of values it pushed. One more is added for the
        // protected call because the command itself is passed to Trampoline as its first argument.
        const int n = args();
        const uint32_t status = vm::ProtectedCall(L, n + 1, results, 0);
        return status ? status : code;
    }
    // push must leave exactly one value on the stack, as the count handed to Call is fixed at 1.
    std::string ToString(auto push) {
        EXPECT_EQ(Call("tostring", [&] { push(); return 1; }), 0u);
        return vm::GetStringAt(L, -1);
    }
};
SystemLibraryTest* SystemLibraryTest::current = nullptr;

TEST_F(SystemLibraryTest, ToStringForDebugPrint) {
    EXPECT_EQ(ToString([&] { vm::PushNil(L); }), "Nil");
    EXPECT_EQ(ToString([&] { vm::PushNumber(L, 0.1); }), "0.1");
    EXPECT_EQ(ToString([&] { vm::PushNumber(L, 1e20); }), "1e+20");
    EXPECT_EQ(ToString([&] { vm::PushString(L, "%d text"); }), "%d text");
    EXPECT_EQ(ToString([&] { vm::PushBoolean(L, 1); }), "true");
    // rfind with position 0 tests for a prefix; the address after it differs from run to run.
    EXPECT_EQ(ToString([&] { vm::NewTable(L); }).rfind("Table: 0x", 0), 0u);
}

TEST_F(SystemLibraryTest, DebugPrintJoinsWithBlanks) {
    ASSERT_EQ(Call("debugprint", [&] {
        vm::PushString(L, "a%sb");
        vm::PushNumber(L, 3);
        vm::PushString(L, "");
        vm::PushString(L, "end");
        return 4;
    }, 0), 0u);
    // The empty text still gets its blanks, hence two in a row before "end". The "%s" is printed
    // as it stands, not read as a format.
    EXPECT_EQ(console, "a%sb 3  end\n");
    EXPECT_EQ(Call("debugprint", [] { return 0; }, 0), ERR_MISSINGPARAMTR);
}

// The type decides, not the look of the value: the texts "0" and "" pass, the number 0 and nil
// fail. A value that passes is returned.
TEST_F(SystemLibraryTest, AssertKeepsEveryValueButNilAndZero) {
    EXPECT_EQ(Call("assert", [&] { vm::PushString(L, "0"); return 1; }), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "0");
    EXPECT_EQ(Call("assert", [&] { vm::PushString(L, ""); return 1; }), 0u);
    EXPECT_EQ(Call("assert", [&] { vm::PushNumber(L, 0); return 1; }), ERR_ASSERTFAILED);
    EXPECT_EQ(Call("assert", [&] { vm::PushNil(L); return 1; }), ERR_ASSERTFAILED);
}

TEST_F(SystemLibraryTest, ErrorAndGetErrorName) {
    EXPECT_EQ(Call("error", [&] { vm::PushString(L, "my own text"); return 1; }), ERR_ERRORCALLED);
    EXPECT_EQ(kernel::ErrorText(ERR_ERRORCALLED), "my own text");
    ASSERT_EQ(Call("geterrorname", [&] { vm::PushNumber(L, ERR_ASSERTFAILED); return 1; }), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "Assertion failed!");
}

// While a handler is installed, exitonerror(0) is refused, and once exitOnError is 0, a handler is
// refused. The steps depend on each other: the handler has to be removed with nil before the
// second half can run.
TEST_F(SystemLibraryTest, ExitOnErrorAndRaiseOnErrorAreExclusive) {
    auto pushHandler = [&] {
        vm::PushString(L, "debugprint");
        vm::GetTable(L, vm::GLOBALS_INDEX);
        return 1;
    };
    EXPECT_EQ(Call("raiseonerror", pushHandler, 0), 0u);
    EXPECT_TRUE(kernel::HasErrorHandler());
    // ExitOnError(0) is refused with ERR_WRONGUSAGE, which the installed
    // handler (DebugPrint here) receives and absorbs.
    EXPECT_EQ(Call("exitonerror", [&] { vm::PushNumber(L, 0); return 1; }, 0), 0u);
    EXPECT_EQ(console.rfind("1055 Wrong usage", 0), 0u) << console;
    // Call reported 0 because the handler took the error, so the unchanged setting is what proves
    // the refusal.
    EXPECT_EQ(kernel::Runtime().exitOnError, 1);
    EXPECT_EQ(Call("raiseonerror", [&] { vm::PushNil(L); return 1; }, 0), 0u);
    EXPECT_FALSE(kernel::HasErrorHandler());
    EXPECT_EQ(Call("exitonerror", [&] { vm::PushNumber(L, 0); return 1; }, 0), 0u);
    EXPECT_EQ(kernel::Runtime().exitOnError, 0);
    // No handler is installed now, so this refusal does reach the caller as a code.
    EXPECT_EQ(Call("raiseonerror", pushHandler, 0), ERR_WRONGUSAGE);
}

TEST_F(SystemLibraryTest, LegacyControlKeysInAnyCase) {
    EXPECT_EQ(Call("legacycontrol", [&] { vm::PushString(L, "LineBasedShapes"); vm::PushNumber(L, 1); return 2; }, 0), 0u);
    EXPECT_EQ(SystemState().lineBasedShapes, 1);
    EXPECT_EQ(SystemState().singleMusic, 1);  // set by the opener
    EXPECT_EQ(Call("legacycontrol", [&] { vm::PushString(L, "SINGLEMUSIC"); vm::PushNumber(L, 0); return 2; }, 0), 0u);
    EXPECT_EQ(SystemState().singleMusic, 0);
    EXPECT_EQ(Call("legacycontrol", [&] { vm::PushString(L, "other"); vm::PushNumber(L, 0); return 2; }, 0),
              uint32_t(ERR_UNKNOWNTAG));
    // The unknown key is kept as the error's argument, spelled as the script gave it.
    EXPECT_STREQ(kernel::GetErrorArg(), "other");
}

TEST_F(SystemLibraryTest, VersionTableAndConstants) {
    ASSERT_EQ(Call("getversion", [] { return 0; }), 0u);
    // GetTable replaces the pushed key with its value, and SetStackTop(-2) later pops that value,
    // so the version table is on top again for the next key.
    vm::PushString(L, "application");
    vm::GetTable(L, -2);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "TamberlynPlayer");
    vm::SetStackTop(L, -2);
    vm::PushString(L, "plugins");
    vm::GetTable(L, -2);
    ASSERT_EQ(vm::GetValueType(L, -1), vm::TYPE_TABLE);
    // A nil key asks Next for the first entry; 0 means that the table is empty.
    vm::PushNil(L);
    EXPECT_EQ(vm::Next(L, -2), 0);  // no plug-in loaded
    const char* str = nullptr;
    double num = 0;
    ASSERT_EQ(vm::FindConstant(L, "err_notransparency", &str, &num), 1);
    EXPECT_EQ(num, 1574);
    // Adding 1 skips the "#", so the constant is looked up by its bare name.
    ASSERT_EQ(vm::FindConstant(L, "#TAMBERLYN" + 1, &str, &num), 1);
    EXPECT_EQ(std::string(str), std::string(45, 'x'));
    ASSERT_EQ(vm::FindConstant(L, "PRGTYPE_PROGRAM", &str, &num), 1);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(Call("getmemoryinfo", [&] { vm::PushNumber(L, 2); return 1; }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("getmemoryinfo", [&] { vm::PushNumber(L, 1); return 1; }), 0u);
}

TEST_F(SystemLibraryTest, DebugPromptAtEndOfInputGivesEmptyText) {
    // The test runs with no input to read (CTest's standard input).
    if (!std::freopen("/dev/null", "r", stdin)) GTEST_SKIP();
    ASSERT_EQ(Call("debugprompt", [&] { vm::PushString(L, "Name? "); return 1; }), 0u);
    EXPECT_STREQ(vm::GetStringAt(L, -1), "");
    // The prompt is written as given, with no line break added.
    EXPECT_EQ(console, "Name? ");
}

}  // namespace
}  // namespace tb::stdlib
