// Fields and methods inherited through __index tables are read along the
// chain with the nodes where names and "__index" were found before tried
// first: whatever changed since (the object, a class, a metatable, an
// __index, a node array rebuilt) must show in the next lookup exactly as the
// general lookup sees it, through SELF and GETTABLE alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A machine with the natives setmt (setmetatable) and idx (an __index
// function that returns "f") that runs assembler text.
class ScriptMachine {
public:
    ScriptMachine() {
        Register("setmt", [](ScriptState* L) -> uint32_t {
            SetStackTop(L, 2);
            SetValueMetatable(L, 1);
            return 0;
        });
        Register("idx", [](ScriptState* L) -> uint32_t {
            PushString(L, "f");
            return 1;
        });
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

protected:
    // What a run that kept one result ended with, as text ("nil", a number
    // or a string, or the error); the stack is emptied.
    std::string Result(uint32_t error) {
        std::string got = error                              ? "error " + std::to_string(error)
                          : GetValueType(L, -1) == TYPE_NIL ? "nil"
                                                            : GetStringAt(L, -1);
        SetStackTop(L, 0);
        return got;
    }

    test::Machine M;
    ScriptState* L = M;

private:
    void Register(const char* name, NativeFunction fn) {
        PushString(L, name);
        PushCClosure(L, fn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
};

// A machine holding the classes.
class Classes : public ScriptMachine {
public:
    Classes() { EXPECT_EQ(RunText(kClasses, 0), 0u); }
    // What a probe loads, as text ("nil", a number or a string), or the
    // error that ended it.
    std::string Probe(const char* probe) {
        const uint32_t error = RunText(probe, 1);
        return Result(error);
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

// Two classes that share names, laid out differently, so that where a name
// or "__index" was found in one is another key's node in the other: A =
// {__index = A, m = "a", n = "an"} and B = {five fillers, m = "b", __index =
// B} whose metatable is Base = {__index = Base, m = "base", k = "basek"};
// oa = {} has A as its metatable, ob = {} has B.
constexpr const char* kSharedNameClasses = R"(.function main maxstack=8
    NEWTABLE 0 0 3
    SETTABLE 0 "__index" 0
    SETTABLE 0 "m" "a"
    SETTABLE 0 "n" "an"
    SETGLOBAL 0 "A"
    NEWTABLE 1 0 3
    SETTABLE 1 "p1" #1
    SETTABLE 1 "p2" #2
    SETTABLE 1 "p3" #3
    SETTABLE 1 "p4" #4
    SETTABLE 1 "p5" #5
    SETTABLE 1 "m" "b"
    SETTABLE 1 "__index" 1
    SETGLOBAL 1 "B"
    NEWTABLE 2 0 3
    SETTABLE 2 "k" "basek"
    SETTABLE 2 "m" "base"
    SETTABLE 2 "__index" 2
    SETGLOBAL 2 "Base"
    GETGLOBAL 3 "setmt"
    MOVE 4 1
    MOVE 5 2
    CALL 3 3 1
    NEWTABLE 3 0 0
    SETGLOBAL 3 "oa"
    GETGLOBAL 4 "setmt"
    MOVE 5 3
    MOVE 6 0
    CALL 4 3 1
    NEWTABLE 3 0 0
    SETGLOBAL 3 "ob"
    GETGLOBAL 4 "setmt"
    MOVE 5 3
    MOVE 6 1
    CALL 4 3 1
    RETURN 0 1 0
.end
)";

// A machine that looks a name up every way.
class LookupMachine : public ScriptMachine {
public:
    // What the instruction lines leave in register 1 (register 0 holds the
    // global `object`, register 3 the name), as text, or the error.
    std::string Load(const std::string& object, const std::string& name, const char* lines) {
        const uint32_t error = RunText(".function main maxstack=4\n GETGLOBAL 0 \"" + object + "\"\n LOADK 3 \"" +
                                           name + "\"\n" + lines + " RETURN 1 2 0\n.end\n",
                                       1);
        return Result(error);
    }
    // object:name through SELF with the name a constant (read along the
    // chain) and the same with the name in a register (the general lookup).
    std::string SelfConstant(const std::string& object, const std::string& name) {
        return Load(object, name, (" SELF 1 0 \"" + name + "\"\n").c_str());
    }
    std::string SelfGeneral(const std::string& object, const std::string& name) {
        return Load(object, name, " SELF 1 0 3\n");
    }
    // object.name the same two ways through GETTABLE.
    std::string FieldConstant(const std::string& object, const std::string& name) {
        return Load(object, name, (" GETTABLE 1 0 \"" + name + "\"\n").c_str());
    }
    std::string FieldGeneral(const std::string& object, const std::string& name) {
        return Load(object, name, " GETTABLE 1 0 3\n");
    }
};

// Every way of looking up object.name gives `value` (a nil result is an
// error for GETTABLE only).
void ExpectEveryWay(LookupMachine& w, const std::string& object, const std::string& name, const std::string& value) {
    SCOPED_TRACE(object + "." + name);
    const std::string missing = "error " + std::to_string(ERR_FIELDINIT);
    EXPECT_EQ(w.SelfConstant(object, name), value);
    EXPECT_EQ(w.SelfGeneral(object, name), value);
    EXPECT_EQ(w.FieldConstant(object, name), value == "nil" ? missing : value);
    EXPECT_EQ(w.FieldGeneral(object, name), value == "nil" ? missing : value);
}

TEST(InheritedLookup, ClassesSharingNamesKeepTheirOwnAnswers) {
    // Twenty fields f0..f19 holding 1..20 in the table in register 0.
    std::string numbered;
    for (int j = 0; j < 20; ++j) numbered += " SETTABLE 0 \"f" + std::to_string(j) + "\" #" + std::to_string(j + 1) + "\n";
    struct Expect {
        const char* object;
        const char* name;
        const char* value;
    };
    struct Step {
        std::string change;  // assembler lines run before the lookups
        std::vector<Expect> expect;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing changed",
         {{"", {{"oa", "m", "a"}, {"ob", "m", "b"}, {"ob", "k", "basek"}, {"oa", "k", "nil"},
                {"oa", "n", "an"}, {"ob", "n", "nil"}, {"ob", "p3", "3"}, {"oa", "p3", "nil"}}}}},
        {"a field of the object shadows its class's method",
         {{"GETGLOBAL 0 \"ob\"\n SETTABLE 0 \"m\" \"own\"\n",
           {{"ob", "m", "own"}, {"oa", "m", "a"}, {"ob", "k", "basek"}}}}},
        {"one class gains the name the other inherits",
         {{"GETGLOBAL 0 \"A\"\n SETTABLE 0 \"k\" \"ak\"\n", {{"oa", "k", "ak"}, {"ob", "k", "basek"}}}}},
        // B is found without "__index" (which B's flags then remember) while
        // A keeps finding its own at the node remembered last.
        {"one class loses its __index and gets it back",
         {{"GETGLOBAL 0 \"B\"\n LOADNIL 1 1\n SETTABLE 0 \"__index\" 1\n",
           {{"ob", "m", "nil"}, {"oa", "m", "a"}, {"ob", "k", "nil"}, {"oa", "n", "an"}}},
          {"GETGLOBAL 0 \"B\"\n SETTABLE 0 \"__index\" 0\n",
           {{"ob", "m", "b"}, {"ob", "k", "basek"}, {"oa", "m", "a"}}}}},
        // A's own "__index" is at the remembered node with a nil value.
        {"the __index found last is cleared in place",
         {{"", {{"oa", "m", "a"}}},
          {"GETGLOBAL 0 \"A\"\n LOADNIL 1 1\n SETTABLE 0 \"__index\" 1\n",
           {{"oa", "m", "nil"}, {"ob", "m", "b"}, {"oa", "m", "nil"}}},
          {"GETGLOBAL 0 \"A\"\n GETGLOBAL 1 \"B\"\n SETTABLE 0 \"__index\" 1\n",
           {{"oa", "m", "b"}, {"oa", "k", "basek"}, {"oa", "n", "nil"}}}}},
        {"an __index is pointed at the other class's base",
         {{"", {{"oa", "k", "nil"}}},
          {"GETGLOBAL 0 \"A\"\n GETGLOBAL 1 \"Base\"\n SETTABLE 0 \"__index\" 1\n",
           {{"oa", "k", "basek"}, {"oa", "m", "base"}, {"ob", "m", "b"}}}}},
        {"the object's metatable is swapped for the other class",
         {{"GETGLOBAL 0 \"setmt\"\n GETGLOBAL 1 \"oa\"\n GETGLOBAL 2 \"B\"\n CALL 0 3 1\n",
           {{"oa", "m", "b"}, {"oa", "k", "basek"}, {"oa", "n", "nil"}, {"ob", "m", "b"}}}}},
        {"an __index of a class between becomes a function",
         {{"GETGLOBAL 0 \"Base\"\n GETGLOBAL 1 \"idx\"\n SETTABLE 0 \"__index\" 1\n",
           {{"ob", "k", "f"}, {"ob", "m", "b"}, {"oa", "k", "nil"}}}}},
        {"a class's node array is rebuilt between lookups",
         {{"GETGLOBAL 0 \"A\"\n" + numbered, {{"oa", "m", "a"}, {"ob", "m", "b"}, {"oa", "f7", "8"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LookupMachine w;
        ASSERT_EQ(w.RunText(kSharedNameClasses, 0), 0u);
        // Every lookup once first, so that nodes and flags are remembered.
        ExpectEveryWay(w, "oa", "m", "a");
        ExpectEveryWay(w, "ob", "m", "b");
        ExpectEveryWay(w, "ob", "k", "basek");
        for (const Step& step : c.steps) {
            ASSERT_EQ(w.RunText(".function main maxstack=24\n" + step.change + " RETURN 0 1 0\n.end\n", 0), 0u);
            for (int round = 0; round < 2; ++round)
                for (const Expect& e : step.expect) ExpectEveryWay(w, e.object, e.name, e.value);
        }
    }
}

// A chain of __index tables as long as the general lookup follows (the
// object and 100 tables past it) gives the value at its end; one table more
// is the general lookup's error, whichever way the name is given.
TEST(InheritedLookup, LongChainsEndAsTheGeneralLookupDoes) {
    for (const int depth : {100, 101}) {
        SCOPED_TRACE(depth);
        LookupMachine w;
        // t[0] = obj, t[j] has t[j + 1] as metatable and __index; the last
        // holds m.
        std::string text = ".function main maxstack=8\n NEWTABLE 0 0 1\n SETGLOBAL 0 \"obj\"\n";
        for (int j = 1; j <= depth; ++j) {
            text += " NEWTABLE 1 0 1\n SETTABLE 1 \"__index\" 1\n";
            text += " GETGLOBAL 2 \"setmt\"\n MOVE 3 0\n MOVE 4 1\n CALL 2 3 1\n MOVE 0 1\n";
        }
        text += " SETTABLE 0 \"m\" \"deep\"\n RETURN 0 1 0\n.end\n";
        ASSERT_EQ(w.RunText(text, 0), 0u);
        const std::string general = w.SelfGeneral("obj", "m");
        EXPECT_EQ(general, depth == 100 ? "deep" : "error " + std::to_string(ERR_INTERNAL1));
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(w.SelfConstant("obj", "m"), general);
            EXPECT_EQ(w.FieldConstant("obj", "m"), general);
            EXPECT_EQ(w.FieldGeneral("obj", "m"), general);
        }
    }
}

}  // namespace
}  // namespace tb::vm
