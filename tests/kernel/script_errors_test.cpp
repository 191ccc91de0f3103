// Command errors against a real VM: ExitOnError, the last error, the quit
// request, error positions and the requester text.
#include <cstdio>
#include <functional>

#include "kernel/script_errors.h"
#include "kernel_fixture.h"
#include "vm/call.h"
#include "kernel/object_registry.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/func.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace tb::kernel::test {
namespace {

uint32_t Protect(vm::ScriptState* L, const std::function<void()>& fn) {
    auto body = [](vm::ScriptState*, void* data) { (*static_cast<const std::function<void()>*>(data))(); };
    return vm::RunProtected(L, body, const_cast<std::function<void()>*>(&fn), vm::SaveStack(L, L->top), 0);
}

uint32_t gSeenLastError = 0;
uint32_t FailingCommand(vm::ScriptState*) {
    return ERR_FINDBRUSH;
}
uint32_t GoodCommand(vm::ScriptState*) {
    return 0;
}
uint32_t GetLastErrorCommand(vm::ScriptState*) {
    gSeenLastError = Runtime().lastError;
    return 0;
}
uint32_t RaisingCommand(vm::ScriptState* L) {
    vm::RaiseError(L, ERR_WRONGUSAGE);
}

class ScriptErrorsTest : public ScriptKernelTest {
protected:
    void SetUp() override {
        ScriptKernelTest::SetUp();
        if (HasFatalFailure()) return;
        L->global->host.getLastErrorCommand = GetLastErrorCommand;
        SetScriptSource(":none:", 0, nullptr);
    }
    void TearDown() override {
        SetScriptSource(":none:", 0, nullptr);
        ScriptKernelTest::TearDown();
    }
    // Calls a native function the way a script's CALL does, handing an error
    // result to the kernel as the interpreter does.
    uint32_t CallCommand(vm::NativeFunction fn) {
        vm::NativeClosure* c = vm::NewNativeClosure(L, 0);
        c->fn = fn;
        vm::SetFunction(L->top, c);
        ++L->top;
        uint32_t status = vm::Call(L, 0, 0);
        if (status >= 1000) HandleCommandError(L, status);
        return status;
    }
};

TEST_F(ScriptErrorsTest, ExitOnErrorRaisesAndRequestsQuit) {
    const uint32_t status = Protect(L, [&] { CallCommand(FailingCommand); });
    EXPECT_EQ(status, ERR_FINDBRUSH);
    EXPECT_EQ(Runtime().lastError, ERR_FINDBRUSH);
    EXPECT_EQ(Runtime().quitRequest.load(), 1);
}

TEST_F(ScriptErrorsTest, ExitOnErrorInsideACallbackLeavesQuitAlone) {
    SetRuntimeAttr(nullptr, RTA_CALLBACKDEPTH, 1);
    const uint32_t status = Protect(L, [&] { CallCommand(FailingCommand); });
    EXPECT_EQ(status, ERR_FINDBRUSH);
    EXPECT_EQ(Runtime().quitRequest.load(), 0);
}

TEST_F(ScriptErrorsTest, WithoutExitOnErrorTheScriptReadsTheCode) {
    SetRuntimeAttr(nullptr, RTA_EXITONERROR, 0);
    SetCurrentFunctionName("StaleFunction");
    Runtime().currentLine = 12;
    gSeenLastError = 0;
    const uint32_t status = Protect(L, [&] {
        EXPECT_EQ(CallCommand(FailingCommand), ERR_FINDBRUSH);
        // The last-error command is the one call that does not clear it...
        CallCommand(GetLastErrorCommand);
        EXPECT_EQ(gSeenLastError, ERR_FINDBRUSH);
        // ...every other command does.
        CallCommand(GoodCommand);
        CallCommand(GetLastErrorCommand);
        EXPECT_EQ(gSeenLastError, 0u);
    });
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Runtime().quitRequest.load(), 0);
    // No stale position is left for the next report.
    EXPECT_STREQ(CurrentFunctionName(), "----");
    EXPECT_EQ(Runtime().currentLine, -1);
}

TEST_F(ScriptErrorsTest, WithoutExitOnErrorInsideACallbackKeepsThePosition) {
    SetRuntimeAttrs(nullptr, {{RTA_EXITONERROR, 0}, {RTA_CALLBACKDEPTH, 1}});
    SetCurrentFunctionName("Handler");
    Runtime().currentLine = 7;
    EXPECT_EQ(Protect(L, [&] { CallCommand(FailingCommand); }), 0u);
    EXPECT_EQ(Runtime().lastError, ERR_FINDBRUSH);
    EXPECT_STREQ(CurrentFunctionName(), "Handler");
    EXPECT_EQ(Runtime().currentLine, 7);
}

TEST_F(ScriptErrorsTest, RaisedErrorsRecordThePosition) {
    Runtime().currentLine = 99;
    EXPECT_EQ(Protect(L, [&] { CallCommand(RaisingCommand); }), ERR_WRONGUSAGE);
    // A native function has no line of its own.
    EXPECT_EQ(Runtime().currentLine, -1);
}

// A script function from "game.tbs" that calls the global command
// "failing" on line 5 and "getlasterror" on line 6, run through the
// interpreter, which hands the command's error to the kernel.
class InterpreterErrorsTest : public ScriptErrorsTest {
protected:
    uint32_t RunScript() {
        vm::PushCClosure(L, FailingCommand, 0);
        SetGlobal("failing");
        vm::PushCClosure(L, GetLastErrorCommand, 0);
        SetGlobal("getlasterror");
        vm::ProtoBuilder b(L);
        b.Source("@game.tbs").MaxStack(2);
        b.Line(5);
        b.ABx(vm::OP_GETGLOBAL, 0, b.K("failing"));
        b.ABC(vm::OP_CALL, 0, 1, 1);
        b.Line(6);
        b.ABx(vm::OP_GETGLOBAL, 0, b.K("getlasterror"));
        b.ABC(vm::OP_CALL, 0, 1, 1);
        b.ABC(vm::OP_RETURN, 0, 1, 0);
        vm::PushScriptFunction(L, b.Build());
        return vm::ProtectedCall(L, 0, 0, 0);
    }
    void SetGlobal(const char* name) {
        vm::PushString(L, name);
        vm::InsertSlot(L, -2);
        vm::SetTable(L, vm::GLOBALS_INDEX);
    }
};

TEST_F(InterpreterErrorsTest, ExitOnErrorEndsTheScript) {
    gSeenLastError = 0;
    EXPECT_EQ(RunScript(), ERR_FINDBRUSH);
    EXPECT_EQ(gSeenLastError, 0u);  // line 6 never ran
    EXPECT_EQ(Runtime().quitRequest.load(), 1);
    EXPECT_EQ(Runtime().lastError, ERR_FINDBRUSH);
    EXPECT_STREQ(Runtime().sourceName, "@game.tbs");
}

TEST_F(InterpreterErrorsTest, WithoutExitOnErrorTheScriptGoesOn) {
    SetRuntimeAttr(nullptr, RTA_EXITONERROR, 0);
    gSeenLastError = 0;
    EXPECT_EQ(RunScript(), 0u);
    EXPECT_EQ(gSeenLastError, ERR_FINDBRUSH);
    EXPECT_EQ(Runtime().quitRequest.load(), 0);
}

// The name a command is reported under is the spelling of its command
// table, whatever the script called it.
TEST_F(InterpreterErrorsTest, FunctionNamesInErrorReports) {
    static const vm::CommandEntry table[] = {{"DrawThing", FailingCommand}, {nullptr, nullptr}};
    ASSERT_EQ(RegisterLibraryName(table, "graphics"), 0u);
    vm::PushCClosure(L, RaisingCommand, 0);
    SetGlobal("drawthing");
    vm::ProtoBuilder b(L);
    b.Source("@game.tbs").MaxStack(2);
    b.Line(3);
    b.ABx(vm::OP_GETGLOBAL, 0, b.K("drawthing"));
    b.ABC(vm::OP_CALL, 0, 1, 1);
    b.ABC(vm::OP_RETURN, 0, 1, 0);
    vm::PushScriptFunction(L, b.Build());
    EXPECT_EQ(vm::ProtectedCall(L, 0, 0, 0), ERR_WRONGUSAGE);
    EXPECT_STREQ(CurrentFunctionName(), "DrawThing");
    // Raised by the script frame itself (the command has returned): the
    // main chunk has no name kind.
    ResetCurrentFunction();
    EXPECT_EQ(RunScript(), ERR_FINDBRUSH);
    EXPECT_STREQ(CurrentFunctionName(), "<<unnamed>>");
}

TEST_F(InterpreterErrorsTest, NamedScriptFunctions) {
    // function Outer() failing() end, called as the global "Outer".
    vm::PushCClosure(L, FailingCommand, 0);
    SetGlobal("failing");
    vm::ProtoBuilder inner(L);
    inner.Source("@game.tbs").MaxStack(2).LineDefined(10);
    inner.Line(11);
    inner.ABx(vm::OP_GETGLOBAL, 0, inner.K("failing"));
    inner.ABC(vm::OP_CALL, 0, 1, 1);
    inner.ABC(vm::OP_RETURN, 0, 1, 0);
    vm::PushScriptFunction(L, inner.Build());
    SetGlobal("Outer");
    vm::ProtoBuilder main(L);
    main.Source("@game.tbs").MaxStack(2);
    main.Line(20);
    main.ABx(vm::OP_GETGLOBAL, 0, main.K("Outer"));
    main.ABC(vm::OP_CALL, 0, 1, 1);
    main.ABC(vm::OP_RETURN, 0, 1, 0);
    vm::PushScriptFunction(L, main.Build());
    EXPECT_EQ(vm::ProtectedCall(L, 0, 0, 0), ERR_FINDBRUSH);
    EXPECT_STREQ(CurrentFunctionName(), "Outer");
    EXPECT_STREQ(Runtime().sourceName, "@game.tbs");
    // The line tracking gives the line of the innermost script function
    // running: Outer's call of the failing command.
    EXPECT_EQ(Runtime().currentLine, 11);
}

TEST_F(ScriptErrorsTest, RequesterTextWithAndWithoutPosition) {
    const char* msg = "Not enough arguments!";
    // No script running: the message alone.
    EXPECT_EQ(ErrorRequesterText(L, msg, 0), msg);
    IncludeEntry main;
    main.first = 1;
    main.last = 100;
    main.lineOffset = 0;
    std::strcpy(main.fileName, "dir/game.tbs");
    std::strcpy(main.sourceName, "");
    SetScriptSource(":none:", 0, &main);
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 1);
    Runtime().currentLine = 41;
    EXPECT_EQ(ErrorRequesterText(L, msg, 0), "Not enough arguments!\nFile: game.tbs (current line: 41)");
    SetCurrentFunctionName("Draw");
    EXPECT_EQ(ErrorRequesterText(L, msg, 0),
              "Not enough arguments!\nFile: game.tbs (current line: 41 - In function: Draw)");
    EXPECT_EQ(ErrorRequesterText(L, msg, 1), msg);
    // The requester text is cut to its buffer.
    const std::string longText(3000, 'e');
    EXPECT_EQ(ErrorRequesterText(L, longText.c_str(), 0).size(), 1023u);

    std::string file;
    int32_t line = 0;
    SetErrorNumArg(2);
    EXPECT_EQ(GetErrorInfo(L, ERR_NUMEXPECTED, &file, &line), "Number expected in argument 2!");
    EXPECT_EQ(file, "dir/game.tbs");
    EXPECT_EQ(line, 41);
    SetRuntimeAttr(nullptr, RTA_SCRIPTRUNNING, 0);
    GetErrorInfo(L, ERR_NUMEXPECTED, &file, &line);
    EXPECT_EQ(file, "");
    EXPECT_EQ(line, 0);
}

TEST_F(ScriptErrorsTest, IncludeTableMapsChunkLines) {
    // Chunk "?" (read as the empty name) lines 1-10 come from main.tbs, lines
    // 11-30 from inc/lib.tbs starting at its line 5, line 31 on from main.tbs
    // again after the include.
    IncludeEntry a, b, c;
    a = {nullptr, 1, 10, 0, "main.tbs", ""};
    b = {nullptr, 11, 30, 4, "inc/lib.tbs", ""};
    c = {nullptr, 31, 60, 10, "main.tbs", ""};
    a.next = &b;
    b.next = &c;
    SetScriptSource(":none:", 0, &a);
    struct Case {
        int32_t chunkLine;
        const char* file;
        int32_t line;
    } cases[] = {{1, "main.tbs", 1}, {10, "main.tbs", 10}, {11, "inc/lib.tbs", 5},
                 {30, "inc/lib.tbs", 24}, {31, "main.tbs", 11}, {61, "---", -1}, {-1, "---", -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chunkLine);
        Runtime().currentLine = k.chunkLine;
        EXPECT_EQ(GetCurrentScriptName(L), k.file);
        EXPECT_EQ(GetCurrentLine(L), k.line);
    }
    // Another source name finds no entry.
    std::strcpy(Runtime().sourceName, "other");
    Runtime().currentLine = 5;
    EXPECT_EQ(GetCurrentScriptName(L), "---");

    // A separately loaded script: its name, and the line counted from its
    // first chunk line plus the ranges of its includes (names in any case).
    SetScriptSource("Main.TBS", 3, &a);
    Runtime().currentLine = 20;
    EXPECT_EQ(GetCurrentScriptName(L), "Main.TBS");
    EXPECT_EQ(GetCurrentLine(L), 20 - 3 + (10 - 1) + (60 - 31) + 1);
}

}  // namespace
}  // namespace tb::kernel::test
