// Fields and methods inherited through __index tables are read along the
// chain with the nodes where names and "__index" were found before tried
// first: whatever changed since (the object, a class, a metatable, an
// __index, a node array rebuilt) must show in the next lookup exactly as the
// general lookup sees it, through SELF and GETTABLE alike.
#include <gtest/gtest.h>

#include <string>

#include "chunk_asm/chunk_asm.h"
#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/proto_builder.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// Base = {m = 1}, Mid = {} and Leaf = {}, each its own __index, Leaf
// inheriting from Mid and Mid from Base; obj = {} with Leaf as metatable, so
// obj.m is found three __index tables down. Other = {m = 8} is its own
// __index and Base's metatable; idx is a function answering "f". Every table has room for
// more keys, so that the changes below keep its nodes where they are.
constexpr const char* kClasses = R"(.function main maxstack=8
    NEWTABLE 0 0 3
    SETTABLE 0 "m" #1
    SETTABLE 0 "__index" 0
    SETGLOBAL 0 "Base"
    NEWTABLE 1 0 3
    SETTABLE 1 "__index" 1
    SETGLOBAL 1 "Mid"
    NEWTABLE 2 0 3
    SETTABLE 2 "__index" 2
    SETGLOBAL 2 "Leaf"
    NEWTABLE 3 0 3
    SETGLOBAL 3 "obj"
    NEWTABLE 4 0 3
    SETTABLE 4 "m" #8
    SETTABLE 4 "__index" 4
    SETGLOBAL 4 "Other"
    GETGLOBAL 5 "setmt"
    MOVE 6 1
    MOVE 7 0
    CALL 5 3 1
    GETGLOBAL 5 "setmt"
    MOVE 6 2
    MOVE 7 1
    CALL 5 3 1
    GETGLOBAL 5 "setmt"
    MOVE 6 3
    MOVE 7 2
    CALL 5 3 1
    GETGLOBAL 5 "setmt"
    MOVE 6 0
    MOVE 7 4
    CALL 5 3 1
    RETURN 0 1 0
.end
)";

// obj:m and obj.m, the two ways a constant name is looked up.
constexpr const char* kSelfProbe = R"(.function main maxstack=4
    GETGLOBAL 0 "obj"
    SELF 1 0 "m"
    RETURN 1 2 0
.end
)";
constexpr const char* kFieldProbe = R"(.function main maxstack=4
    GETGLOBAL 0 "obj"
    GETTABLE 1 0 "m"
    RETURN 1 2 0
.end
)";

// Twenty more fields f0..f19 in the table in register 0, holding Other, so
// that its node array is rebuilt and every remembered node index now lands
// on another key, most of them holding a table that has an "m".
std::string Grow() {
    std::string s = "    GETGLOBAL 1 \"Other\"\n";
    for (int j = 0; j < 20; ++j) s += "    SETTABLE 0 \"f" + std::to_string(j) + "\" 1\n";
    return s;
}

// A machine holding the classes.
class Classes {
public:
    Classes() {
        Register("setmt", [](ScriptState* L) -> uint32_t {
            SetStackTop(L, 2);
            SetValueMetatable(L, 1);
            return 0;
        });
        Register("idx", [](ScriptState* L) -> uint32_t {
            PushString(L, "f");
            return 1;
        });
        EXPECT_EQ(RunText(kClasses, 0), 0u);
    }
    // Runs assembler text as a function, keeping `results` results.
    uint32_t RunText(const std::string& text, int results) {
        std::string error;
        FunctionProto* p = AssembleProto(L, text, false, &error);
        EXPECT_NE(p, nullptr) << error;
        if (!p) return ~0u;
        PushScriptFunction(L, p);
        return ProtectedCall(L, 0, results, 0);
    }
    // What a probe loads, as text ("nil", a number or a string), or the
    // error that ended it.
    std::string Probe(const char* probe) {
        const uint32_t error = RunText(probe, 1);
        std::string got = error                              ? "error " + std::to_string(error)
                          : GetValueType(L, -1) == TYPE_NIL ? "nil"
                                                            : GetStringAt(L, -1);
        SetStackTop(L, 0);
        return got;
    }
    // obj.m through the general lookup of the stack interface.
    std::string General() {
        PushString(L, "obj");
        GetTable(L, GLOBALS_INDEX);
        PushString(L, "m");
        GetTable(L, -2);
        std::string got = GetValueType(L, -1) == TYPE_NIL ? "nil" : GetStringAt(L, -1);
        SetStackTop(L, 0);
        return got;
    }

private:
    void Register(const char* name, NativeFunction fn) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }

    test::Machine M;
    ScriptState* L = M;
};

TEST(InheritedLookup, EveryChangeShowsAtTheNextLookup) {
    const std::string kGrow = Grow();
    struct Case {
        const char* name;
        std::string change;  // assembler lines run between the lookups
        const char* value;   // what obj:m loads afterwards
    } cases[] = {
        {"nothing changed", "", "1"},
        {"the object gains the field", "GETGLOBAL 0 \"obj\"\n SETTABLE 0 \"m\" #5\n", "5"},
        {"the object gains and loses it",
         "GETGLOBAL 0 \"obj\"\n SETTABLE 0 \"m\" #5\n LOADNIL 1 1\n SETTABLE 0 \"m\" 1\n", "1"},
        {"the first class gains it", "GETGLOBAL 0 \"Leaf\"\n SETTABLE 0 \"m\" #4\n", "4"},
        {"a class between gains it", "GETGLOBAL 0 \"Mid\"\n SETTABLE 0 \"m\" #3\n", "3"},
        {"a class between gains and loses it",
         "GETGLOBAL 0 \"Mid\"\n SETTABLE 0 \"m\" #3\n LOADNIL 1 1\n SETTABLE 0 \"m\" 1\n", "1"},
        {"the holder's value changes", "GETGLOBAL 0 \"Base\"\n SETTABLE 0 \"m\" #7\n", "7"},
        {"the holder loses it to its own class", "GETGLOBAL 0 \"Base\"\n LOADNIL 1 1\n SETTABLE 0 \"m\" 1\n", "8"},
        {"the holder's __index becomes a table without it",
         "GETGLOBAL 0 \"Base\"\n NEWTABLE 1 0 0\n SETTABLE 1 \"q\" #5\n SETTABLE 0 \"__index\" 1\n", "nil"},
        {"an __index is removed", "GETGLOBAL 0 \"Leaf\"\n LOADNIL 1 1\n SETTABLE 0 \"__index\" 1\n", "nil"},
        // The lookup between finds no __index in Leaf, which Leaf then
        // remembers as its metatable, until the store.
        {"an __index is removed and set again",
         "GETGLOBAL 0 \"Leaf\"\n LOADNIL 1 1\n SETTABLE 0 \"__index\" 1\n GETGLOBAL 2 \"obj\"\n"
         " SELF 2 2 \"m\"\n SETTABLE 0 \"__index\" 0\n", "1"},
        {"an __index becomes a function", "GETGLOBAL 0 \"Mid\"\n GETGLOBAL 1 \"idx\"\n SETTABLE 0 \"__index\" 1\n",
         "f"},
        {"an __index becomes another table", "GETGLOBAL 0 \"Mid\"\n GETGLOBAL 1 \"Other\"\n SETTABLE 0 \"__index\" 1\n",
         "8"},
        {"a class's metatable changes",
         "GETGLOBAL 0 \"setmt\"\n GETGLOBAL 1 \"Mid\"\n GETGLOBAL 2 \"Other\"\n CALL 0 3 1\n", "8"},
        {"the object's metatable changes",
         "GETGLOBAL 0 \"setmt\"\n GETGLOBAL 1 \"obj\"\n GETGLOBAL 2 \"Other\"\n CALL 0 3 1\n", "8"},
        {"a class's node array is rebuilt", "GETGLOBAL 0 \"Leaf\"\n" + kGrow, "1"},
        {"the holder's node array is rebuilt", "GETGLOBAL 0 \"Base\"\n" + kGrow, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Classes w;
        // Both ways, twice, so that the lookup is remembered.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(w.Probe(kSelfProbe), "1");
            ASSERT_EQ(w.Probe(kFieldProbe), "1");
        }
        ASSERT_EQ(w.RunText(".function main maxstack=24\n" + c.change + " RETURN 0 1 0\n.end\n", 0), 0u);
        const std::string missing = "error " + std::to_string(ERR_FIELDINIT);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(w.General(), c.value);
            EXPECT_EQ(w.Probe(kSelfProbe), c.value);
            EXPECT_EQ(w.Probe(kFieldProbe), std::string(c.value) == "nil" ? missing : c.value);
        }
    }
}

}  // namespace
}  // namespace tb::vm
