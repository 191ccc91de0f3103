// A global read or written by name remembers the node it found the name at,
// and tries that node first the next time: whatever changed since (the
// value, the globals table's node array, its metatable, the function's
// globals table) must show exactly as the general lookup sees it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "chunk_asm/chunk_asm.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/proto_builder.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

constexpr int kReader = 1;  // stack slot of GETGLOBAL x
constexpr int kWriter = 2;  // stack slot of SETGLOBAL x from its argument

std::string Text(ScriptState* L, int idx) {
    switch (GetValueType(L, idx)) {
    case TYPE_NIL: return "nil";
    case TYPE_NUMBER: return std::to_string(int(GetNumberAt(L, idx)));
    default: return GetTypeName(L, GetValueType(L, idx));
    }
}

void SetGlobal(ScriptState* L, const std::string& name, double value) {
    PushString(L, name.c_str());
    PushNumber(L, value);
    SetTable(L, GLOBALS_INDEX);
}

void SetGlobalNil(ScriptState* L, const char* name) {
    PushString(L, name);
    PushNil(L);
    SetTable(L, GLOBALS_INDEX);
}

// Globals g0..g199, each its index plus 100: the node array is rebuilt
// several times, and a remembered index of x then lands on one of them.
void AddManyGlobals(ScriptState* L) {
    for (int j = 0; j < 200; ++j) SetGlobal(L, "g" + std::to_string(j), 100 + j);
}

// Gives the globals table a metatable with `field` set to `value` (on top).
void SetGlobalsMetamethod(ScriptState* L, const char* field) {
    NewTable(L);
    PushString(L, field);
    PushCopy(L, -3);
    SetTable(L, -3);
    SetValueMetatable(L, GLOBALS_INDEX);
    SetStackTop(L, -2);
}

// Sets x to nil and gives the globals a __newindex that keeps each store
// under the name "caught" instead.
void SetXNilUnderCatchingNewIndex(ScriptState* L) {
    SetGlobalNil(L, "x");
    PushCClosure(L, [](ScriptState* L) -> uint32_t {
        PushString(L, "caught");
        PushCopy(L, 3);
        RawSetKey(L, 1);
        return 0;
    }, 0);
    SetGlobalsMetamethod(L, "__newindex");
}

// A table of `keys` keys k0.. with values from 1000 up and, when withX,
// x = 7 in place of the last, as the reader's globals. With 256 keys every
// node of its node array holds a value, wherever a remembered index lands.
void SwapReaderGlobals(ScriptState* L, int keys, bool withX) {
    NewTable(L);
    for (int j = 0; j < keys; ++j) {
        const bool x = withX && j == keys - 1;
        const std::string name = x ? "x" : "k" + std::to_string(j);
        PushString(L, name.c_str());
        PushNumber(L, x ? 7 : 1000 + j);
        SetTable(L, -3);
    }
    ASSERT_NE(SetFunctionEnv(L, kReader), 0);
}

class GlobalX {
public:
    GlobalX() {
        Push(".function r maxstack=2\n GETGLOBAL 0 \"x\"\n RETURN 0 2 0\n.end\n");
        Push(".function w params=1 maxstack=2\n SETGLOBAL 0 \"x\"\n RETURN 0 1 0\n.end\n");
    }
    ScriptState* state() { return L; }
    std::string Read() {
        PushCopy(L, kReader);
        const uint32_t error = ProtectedCall(L, 0, 1, 0);
        const std::string got = error ? "error " + std::to_string(error) : Text(L, -1);
        SetStackTop(L, 2);
        return got;
    }
    uint32_t Write(double value) {
        PushCopy(L, kWriter);
        PushNumber(L, value);
        const uint32_t error = ProtectedCall(L, 1, 0, 0);
        SetStackTop(L, 2);
        return error;
    }
    // x in the reader's globals table, through the stack interface.
    std::string General() {
        GetFunctionEnv(L, kReader);
        PushString(L, "x");
        GetTable(L, -2);
        const std::string got = Text(L, -1);
        SetStackTop(L, 2);
        return got;
    }

private:
    void Push(const std::string& text) {
        std::string error;
        FunctionProto* p = AssembleProto(L, text, false, &error);
        ASSERT_NE(p, nullptr) << error;
        PushScriptFunction(L, p);
    }
    test::Machine M;
    ScriptState* L = M;
};

TEST(RememberedGlobal, EveryChangeShowsAtTheNextReadAndWrite) {
    using Change = std::function<void(ScriptState*)>;
    struct Case {
        const char* name;
        Change change;
        bool writeAfter;       // the writer stores 5 into x after the change
        const char* expected;  // what x reads afterwards
    } cases[] = {
        {"nothing changed", [](ScriptState*) {}, false, "1"},
        {"x changes", [](ScriptState* L) { SetGlobal(L, "x", 2); }, false, "2"},
        {"x set to nil", [](ScriptState* L) { SetGlobalNil(L, "x"); }, false, "nil"},
        {"x set to nil under an __index table that has x",
         [](ScriptState* L) {
             SetGlobalNil(L, "x");
             NewTable(L);
             PushString(L, "x");
             PushNumber(L, 42);
             SetTable(L, -3);
             SetGlobalsMetamethod(L, "__index");
         },
         false, "42"},
        {"x set to nil under an __index function",
         [](ScriptState* L) {
             SetGlobalNil(L, "x");
             PushCClosure(L, [](ScriptState* L) -> uint32_t { PushNumber(L, 43); return 1; }, 0);
             SetGlobalsMetamethod(L, "__index");
         },
         false, "43"},
        {"the globals grow and x moves", AddManyGlobals, false, "1"},
        {"x set to nil, then the globals grow over its node",
         [](ScriptState* L) {
             SetGlobalNil(L, "x");
             AddManyGlobals(L);
         },
         false, "nil"},
        {"the reader's globals become a table with x elsewhere",
         [](ScriptState* L) { SwapReaderGlobals(L, 256, true); }, false, "7"},
        {"the reader's globals become a table without x",
         [](ScriptState* L) { SwapReaderGlobals(L, 256, false); }, false, "nil"},
        // x was last found far into a big node array.
        {"the globals grow, then the reader's globals become a small table",
         [](ScriptState* L) {
             AddManyGlobals(L);
             for (int round = 0; round < 2; ++round) {
                 PushCopy(L, kReader);
                 ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
             }
             SwapReaderGlobals(L, 3, true);
         },
         false, "7"},
        {"x stored again", [](ScriptState*) {}, true, "5"},
        {"x stored after the globals grew", AddManyGlobals, true, "5"},
        {"x stored after it was set to nil", [](ScriptState* L) { SetGlobalNil(L, "x"); }, true, "5"},
        // The store goes to __newindex, which keeps it elsewhere: x stays nil.
        {"x stored after it was set to nil under __newindex", SetXNilUnderCatchingNewIndex, true, "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalX x;
        ScriptState* L = x.state();
        // Written and read twice, so that both remember x's node.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(x.Write(1), 0u);
            ASSERT_EQ(x.Read(), "1");
        }
        c.change(L);
        ASSERT_EQ(GetStackTop(L), 2);
        if (c.writeAfter) {
            ASSERT_EQ(x.Write(5), 0u);
        }
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(x.Read(), c.expected);
            EXPECT_EQ(x.General(), c.expected);
        }
        // No other global took the store or was read for x.
        for (int j = 0; j < 200; ++j) {
            PushString(L, ("g" + std::to_string(j)).c_str());
            RawGetKey(L, GLOBALS_INDEX);
            const std::string g = Text(L, -1);
            SetStackTop(L, 2);
            if (g != "nil") {
                ASSERT_EQ(g, std::to_string(100 + j)) << "g" << j;
            }
        }
    }
}

TEST(RememberedGlobal, TheNewIndexFunctionGetsTheStore) {
    GlobalX x;
    ScriptState* L = x.state();
    ASSERT_EQ(x.Write(1), 0u);
    ASSERT_EQ(x.Read(), "1");
    SetXNilUnderCatchingNewIndex(L);
    ASSERT_EQ(x.Write(5), 0u);
    PushString(L, "caught");
    RawGetKey(L, GLOBALS_INDEX);
    EXPECT_EQ(Text(L, -1), "5");
}

}  // namespace
}  // namespace tb::vm
