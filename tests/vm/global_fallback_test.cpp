// Globals read through a globals table that has a metatable: a global that
// is nil, whether never set, set back to nil or set to nil before it was
// ever read, is looked up through __index, however the read finds its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chunk_asm/chunk_asm.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/proto_builder.h"
#include "vm/state.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// The globals table's metatable gets __index: a table {x = 42, y = 43, z =
// 44} or a function answering 42 for any key.
void SetGlobalsIndex(ScriptState* L, bool function) {
    NewTable(L);
    PushString(L, "__index");
    if (function) {
        PushCClosure(L, [](ScriptState* L) -> uint32_t { PushNumber(L, 42); return 1; }, 0);
    } else {
        NewTable(L);
        const char* names[] = {"x", "y", "z"};
        for (int i = 0; i < 3; i++) {
            PushString(L, names[i]);
            PushNumber(L, 42 + i);
            SetTable(L, -3);
        }
    }
    SetTable(L, -3);
    SetValueMetatable(L, GLOBALS_INDEX);
}

// Runs the assembled main function and answers its results as text.
std::string RunMain(ScriptState* L, const std::string& body, int results) {
    std::string error;
    FunctionProto* p = AssembleProto(L, ".function main maxstack=8\n" + body + "\n.end\n", false, &error);
    EXPECT_NE(p, nullptr) << error;
    if (!p) return error;
    PushScriptFunction(L, p);
    if (ProtectedCall(L, 0, results, 0) != 0) return "error " + std::string(GetStringAt(L, -1));
    std::string out;
    for (int i = -results; i < 0; i++) {
        if (!out.empty()) out += ' ';
        out += GetValueType(L, i) == TYPE_NIL ? "nil" : std::to_string(int(GetNumberAt(L, i)));
    }
    SetStackTop(L, 0);
    return out;
}

TEST(GlobalFallback, NilGlobalsAreReadThroughIndex) {
    struct Row {
        const char* what;
        const char* body;
        const char* expected;  // with an __index table; a function answers 42 for each nil
        const char* byFunction;
    };
    const Row rows[] = {
        {"never set", "GETGLOBAL 0 \"y\"\nRETURN 0 2 0", "43", "42"},
        {"set, read, set back to nil, read",
         "LOADK 0 #1\nSETGLOBAL 0 \"x\"\nGETGLOBAL 1 \"x\"\nLOADNIL 2 2\nSETGLOBAL 2 \"x\"\nGETGLOBAL 2 \"x\"\n"
         "RETURN 1 3 0",
         "1 42", "1 42"},
        {"set to nil before any read",
         "LOADK 0 #7\nSETGLOBAL 0 \"z\"\nLOADNIL 0 0\nSETGLOBAL 0 \"z\"\nGETGLOBAL 0 \"z\"\nRETURN 0 2 0", "44", "42"},
        {"set back to nil, then set again",
         "LOADK 0 #5\nSETGLOBAL 0 \"x\"\nLOADNIL 0 0\nSETGLOBAL 0 \"x\"\nGETGLOBAL 1 \"x\"\nLOADK 0 #6\n"
         "SETGLOBAL 0 \"x\"\nGETGLOBAL 2 \"x\"\nRETURN 1 3 0",
         "42 6", "42 6"},
        {"a global that __index does not know",
         "LOADK 0 #3\nSETGLOBAL 0 \"w\"\nLOADNIL 0 0\nSETGLOBAL 0 \"w\"\nGETGLOBAL 0 \"w\"\nRETURN 0 2 0", "nil",
         "42"},
    };
    for (bool function : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (function ? " (__index function)" : " (__index table)"));
            test::Machine M;
            ScriptState* L = M;
            SetGlobalsIndex(L, function);
            const std::string want = function ? row.byFunction : row.expected;
            const int results = int(std::count(want.begin(), want.end(), ' ')) + 1;
            EXPECT_EQ(RunMain(L, row.body, results), want);
            // Many other globals: the slots move as the table grows, and the
            // reads go through the lookup rather than the remembered node.
            for (int i = 0; i < 200; i++) {
                PushString(L, ("g" + std::to_string(i)).c_str());
                PushNumber(L, i);
                SetTable(L, GLOBALS_INDEX);
            }
            EXPECT_EQ(RunMain(L, row.body, results), want) << "after the globals table grew";
        }
    }
}

}  // namespace
}  // namespace tb::vm
