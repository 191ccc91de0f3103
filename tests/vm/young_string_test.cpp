// Young strings: a minor collection frees the concatenation results that
// only dead stack slots refer to, while their blocks are still in the cache.
// Every other place a value can be kept must keep a young string alive
// across it. Each case stores fresh concatenations there, drops them from
// the registers, runs a minor collection, makes new strings of the same
// sizes (which take any block freed by mistake) and reads the kept ones back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/gc.h"
#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/strings.h"
#include "vm/table.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// Tests that count on collections happening only when asked for.
#if defined(TB_GC_STRESS) && TB_GC_STRESS
#define SKIP_UNDER_GC_STRESS() GTEST_SKIP() << "collections run at every collection point"
#else
#define SKIP_UNDER_GC_STRESS() (void)0
#endif

// Fresh loose strings of every small size, dropped at once: they take the
// blocks the collection just freed.
void Churn(ScriptState* L) {
    for (int n = 0; n < 40; ++n) {
        for (int copies = 0; copies < 16; ++copies) {
            PushString(L, std::string(size_t(n), 'z').c_str());
            PushString(L, "#");
            ConcatValues(L, 2);
            SetStackTop(L, -2);
        }
    }
}

uint32_t MinorAndChurn(ScriptState* L) {
    RunMinorCollection(L);
    Churn(L);
    return 0;
}

size_t YoungCount(ScriptState* L) {
    size_t n = 0;
    for (GCHeader* o = L->global->youngStrings; o; o = o->next) ++n;
    return n;
}

class YoungStrings : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    void SetUp() override {
        PushString(L, "minor");
        PushCClosure(L, MinorAndChurn, 0);
        SetTable(L, GLOBALS_INDEX);
    }
    void PushJoined(const char* head, double tail) {
        PushString(L, head);
        PushNumber(L, tail);
        ConcatValues(L, 2);
    }
    // Runs the function on top with no arguments; its results stay.
    uint32_t Run(FunctionProto* p, int results) {
        PushScriptFunction(L, p);
        return ProtectedCall(L, 0, results, 0);
    }
    // Emits: R(reg) = "s" .. n, a fresh loose string (CONCAT also leaves it
    // in R(reg + 1), which the caller overwrites).
    static void EmitJoin(ProtoBuilder& b, int reg, const char* s, double n) {
        b.ABx(OP_LOADK, reg + 1, b.K(s));
        b.ABx(OP_LOADK, reg + 2, b.K(n));
        b.ABC(OP_CONCAT, reg, reg + 1, reg + 2);
    }
    // Emits: the registers from..to hold numbers; then minor().
    static void EmitDropAndCollect(ProtoBuilder& b, int from, int to, int callReg) {
        for (int r = from; r <= to; ++r) b.ABx(OP_LOADK, r, b.K(0));
        b.ABx(OP_GETGLOBAL, callReg, b.K("minor"));
        b.ABC(OP_CALL, callReg, 1, 1);
    }
};

TEST_F(YoungStrings, KeptByTablesAndGlobals) {
    // "existing" is a global already, so SETGLOBAL stores in place; "fresh"
    // makes a new key.
    PushString(L, "existing");
    PushNumber(L, 0);
    SetTable(L, GLOBALS_INDEX);
    ProtoBuilder b(L);
    b.MaxStack(12);
    b.ABC(OP_NEWTABLE, 0, 0, 0);        // R0 = {}
    b.ABC(OP_NEWTABLE, 1, 2, 0);        // R1 = {} with an array part of 2
    b.ABC(OP_NEWTABLE, 6, 0, 0);        // R6 = {}
    EmitJoin(b, 2, "field", 1);
    b.ABC(OP_SETTABLE, 0, b.RK("name"), 2);  // a constant string key
    EmitJoin(b, 2, "slot", 2);
    b.ABx(OP_LOADK, 5, b.K(1));
    b.ABC(OP_SETTABLE, 1, 5, 2);        // the array part
    EmitJoin(b, 2, "hash", 3);
    b.ABC(OP_SETTABLE, 0, b.RK(1e6), 2);  // a new hash key
    EmitJoin(b, 2, "existing", 4);
    b.ABx(OP_SETGLOBAL, 2, b.K("existing"));
    EmitJoin(b, 2, "fresh", 5);
    b.ABx(OP_SETGLOBAL, 2, b.K("fresh"));
    EmitJoin(b, 7, "list", 6);
    EmitJoin(b, 8, "list", 7);
    b.ABx(OP_SETLIST, 6, 1);            // R6[0], R6[1] = R7, R8
    b.ABC(OP_MOVE, 2, 6, 0);
    EmitDropAndCollect(b, 3, 10, 11);
    b.ABC(OP_RETURN, 0, 4, 0);          // R0, R1, R2
    ASSERT_EQ(Run(b.Build(), 3), 0u);
    auto field = [&](int table, auto pushKey, const char* expected) {
        pushKey();
        RawGetKey(L, table);
        ASSERT_EQ(GetValueType(L, -1), TYPE_STRING) << expected;
        EXPECT_STREQ(GetStringAt(L, -1), expected);
        SetStackTop(L, -2);
    };
    field(1, [&] { PushString(L, "name"); }, "field1");
    field(2, [&] { PushNumber(L, 1); }, "slot2");
    field(1, [&] { PushNumber(L, 1e6); }, "hash3");
    field(GLOBALS_INDEX, [&] { PushString(L, "existing"); }, "existing4");
    field(GLOBALS_INDEX, [&] { PushString(L, "fresh"); }, "fresh5");
    field(3, [&] { PushNumber(L, 0); }, "list6");
    field(3, [&] { PushNumber(L, 1); }, "list7");
}

TEST_F(YoungStrings, KeptByUpvalues) {
    // set(): the upvalue = "set" .. 8, into a cell that is open while set
    // runs from main, closed later; get(): returns the upvalue.
    ProtoBuilder set(L);
    set.MaxStack(4).Upvalues(1).LineDefined(1);
    EmitJoin(set, 0, "set", 8);
    set.ABC(OP_SETUPVAL, 0, 0, 0);
    set.ABC(OP_RETURN, 0, 1, 0);
    ProtoBuilder get(L);
    get.MaxStack(1).Upvalues(1).LineDefined(2);
    get.ABC(OP_GETUPVAL, 0, 0, 0);
    get.ABC(OP_RETURN, 0, 2, 0);
    ProtoBuilder main(L);
    main.MaxStack(8);
    EmitJoin(main, 0, "local", 9);       // R0 = "local9", captured
    main.ABx(OP_CLOSURE, 3, main.Nested(set.Build()));
    main.ABC(OP_MOVE, 0, 0, 0);
    main.ABx(OP_CLOSURE, 4, main.Nested(get.Build()));
    main.ABC(OP_MOVE, 0, 0, 0);
    main.ABC(OP_RETURN, 3, 3, 0);        // returning closes the cell of R0
    ASSERT_EQ(Run(main.Build(), 2), 0u);  // 1: set, 2: get
    // The cell was closed holding "local9", stored nowhere else.
    PushCClosure(L, MinorAndChurn, 0);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    PushCopy(L, 2);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_STREQ(GetStringAt(L, -1), "local9");
    SetStackTop(L, 2);
    // SETUPVAL into the closed cell.
    PushCopy(L, 1);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    PushCClosure(L, MinorAndChurn, 0);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    PushCopy(L, 2);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_STREQ(GetStringAt(L, -1), "set8");
}

uint32_t ReturnUpvalue(ScriptState* L) {
    PushCopy(L, GLOBALS_INDEX - 1);
    return 1;
}

uint32_t ReplaceUpvalue(ScriptState* L) {
    PushString(L, "re");
    PushNumber(L, 77);
    ConcatValues(L, 2);
    ReplaceSlot(L, GLOBALS_INDEX - 1);
    return 0;
}

TEST_F(YoungStrings, KeptThroughTheInterface) {
    NewTable(L);  // 1
    PushJoined("key", 1);
    PushJoined("raw", 1);
    RawSetKey(L, 1);
    PushJoined("index", 2);
    RawSetIndex(L, 1, 5);
    PushString(L, "set");
    PushJoined("set", 3);
    SetTable(L, 1);
    PushJoined("native", 4);
    PushCClosure(L, ReturnUpvalue, 1);  // 2
    PushJoined("registry", 5);
    int ref = Ref(L, REGISTRY_INDEX);
    RunMinorCollection(L);
    Churn(L);
    PushString(L, "key1");
    RawGetKey(L, 1);
    EXPECT_STREQ(GetStringAt(L, -1), "raw1");
    RawGetIndex(L, 1, 5);
    EXPECT_STREQ(GetStringAt(L, -1), "index2");
    PushString(L, "set");
    RawGetKey(L, 1);
    EXPECT_STREQ(GetStringAt(L, -1), "set3");
    PushCopy(L, 2);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_STREQ(GetStringAt(L, -1), "native4");
    RawGetIndex(L, REGISTRY_INDEX, ref);
    EXPECT_STREQ(GetStringAt(L, -1), "registry5");
    // A native function replacing its own upvalue.
    SetStackTop(L, 0);
    PushNumber(L, 0);
    PushCClosure(L, ReplaceUpvalue, 1);  // 1
    PushCopy(L, 1);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    RunMinorCollection(L);
    Churn(L);
    // Read it back through a debug-style upvalue read.
    ASSERT_NE(GetUpvalue(L, 1, 1), nullptr);
    EXPECT_STREQ(GetStringAt(L, -1), "re77");
}

// __concat: stores both its operands (the right one the young result of
// the part of the concatenation already joined) in the global "seen" and
// runs a minor collection before it answers.
uint32_t ConcatEvent(ScriptState* L) {
    PushString(L, "seen");
    GetTable(L, GLOBALS_INDEX);
    PushCopy(L, 2);
    RawSetIndex(L, -2, 1);
    SetStackTop(L, -2);
    MinorAndChurn(L);
    PushString(L, "<obj>");
    PushCopy(L, 2);
    ConcatValues(L, 2);
    return 1;
}

TEST_F(YoungStrings, ConcatenationThroughAnEventAndAnError) {
    PushString(L, "seen");
    NewTable(L);
    SetTable(L, GLOBALS_INDEX);
    // A table whose metatable joins it.
    NewTable(L);
    NewTable(L);
    PushString(L, "__concat");
    PushCClosure(L, ConcatEvent, 0);
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);
    PushString(L, "obj");
    PushCopy(L, -2);
    SetTable(L, GLOBALS_INDEX);
    SetStackTop(L, 0);
    // "a" .. 1 .. obj .. "b" .. 2: the event sees obj and "b2", made by
    // the join of the right part; then "kept" .. 3 goes to a global and a
    // table operand without the event raises.
    ProtoBuilder b(L);
    b.MaxStack(12);
    b.ABx(OP_LOADK, 1, b.K("a"));
    b.ABx(OP_LOADK, 2, b.K(1));
    b.ABx(OP_GETGLOBAL, 3, b.K("obj"));
    b.ABx(OP_LOADK, 4, b.K("b"));
    b.ABx(OP_LOADK, 5, b.K(2));
    b.ABC(OP_CONCAT, 0, 1, 5);
    b.ABx(OP_SETGLOBAL, 0, b.K("whole"));
    EmitJoin(b, 6, "kept", 3);
    b.ABx(OP_SETGLOBAL, 6, b.K("kept"));
    b.ABx(OP_LOADK, 6, b.K("x"));
    b.ABC(OP_NEWTABLE, 7, 0, 0);
    b.Line(7);
    b.ABC(OP_CONCAT, 8, 6, 7);
    b.ABC(OP_RETURN, 0, 1, 0);
    PushScriptFunction(L, b.Build());
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_CONCAT);
    SetStackTop(L, 0);
    RunMinorCollection(L);
    Churn(L);
    auto global = [&](const char* name) {
        PushString(L, name);
        GetTable(L, GLOBALS_INDEX);
        std::string s = GetValueType(L, -1) == TYPE_STRING ? GetStringAt(L, -1) : "(not a string)";
        SetStackTop(L, -2);
        return s;
    };
    EXPECT_EQ(global("whole"), "a1<obj>b2");
    EXPECT_EQ(global("kept"), "kept3");
    PushString(L, "seen");
    GetTable(L, GLOBALS_INDEX);
    RawGetIndex(L, -1, 1);
    EXPECT_STREQ(GetStringAt(L, -1), "b2");
}

TEST_F(YoungStrings, DeadOnesFreedAtOnceAndTheRestGrowOld) {
    SKIP_UNDER_GC_STRESS();
    RunGarbageCollector(L);
    SetGCThreshold(L, 4194304);  // no collection but the ones asked for below
    PushJoined("on", 1);  // 1: reachable from the stack only
    const size_t before = L->global->bytesInUse;
    for (int i = 0; i < 1000; ++i) {
        PushJoined("garbage", double(i));
        SetStackTop(L, -2);
    }
    EXPECT_EQ(YoungCount(L), 1001u);
    const size_t grown = L->global->bytesInUse - before;
    RunMinorCollection(L);
    // Every garbage string freed, and counted as freed.
    EXPECT_EQ(L->global->bytesInUse + L->global->minorFreed, before + grown);
    EXPECT_GE(L->global->minorFreed, 1000 * StringSize(std::strlen("garbage0")));
    EXPECT_EQ(YoungCount(L), 0u);
    EXPECT_STREQ(GetStringAt(L, 1), "on1");
    EXPECT_EQ(L->global->looseStrings, static_cast<GCHeader*>(AsString(L->base)));
    // Old now: a second minor collection leaves it alone, a full one frees
    // it once it is dropped.
    RunMinorCollection(L);
    EXPECT_STREQ(GetStringAt(L, 1), "on1");
    SetStackTop(L, 0);
    RunGarbageCollector(L);
    EXPECT_EQ(L->global->looseStrings, nullptr);
    EXPECT_EQ(L->global->minorFreed, 0u);
}

int gFinalized = 0;
uint32_t CountFinalized(ScriptState*) {
    ++gFinalized;
    return 0;
}

TEST_F(YoungStrings, FullCollectionsComeWhenTheyWould) {
    SKIP_UNDER_GC_STRESS();
    // A dropped userdata with a finalizer; then nothing but strings that
    // die young. The full collection that finalizes it comes once the
    // allocation reaches the threshold, as without minor collections.
    gFinalized = 0;
    RunGarbageCollector(L);
    NewUserdata(L, 16);
    NewTable(L);
    PushString(L, "__gc");
    PushCClosure(L, CountFinalized, 0);
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);
    SetStackTop(L, 0);
    const size_t threshold = L->global->gcThreshold;
    size_t allocated = L->global->bytesInUse;
    int minors = 0;
    while (gFinalized == 0 && allocated < 2 * threshold) {
        const size_t freedBefore = L->global->minorFreed;
        const size_t inUse = L->global->bytesInUse;
        PushJoined("young", double(allocated));
        SetStackTop(L, 0);
        allocated += L->global->bytesInUse - inUse;
        CheckGC(L);
        if (L->global->minorFreed > freedBefore) ++minors;
    }
    EXPECT_EQ(gFinalized, 1);
    EXPECT_GE(allocated, threshold);
    EXPECT_GT(minors, 0);
}

// Blocks of every small class wait on their free lists, so that the joins
// below take freed blocks (the way a loop's concatenations mostly do).
void FillBlockCache(ScriptState* L) {
    for (int n = 0; n < 112; ++n) {
        for (int copies = 0; copies < 24; ++copies) {
            PushString(L, std::string(size_t(n), 'f').c_str());
            PushString(L, "#");
            ConcatValues(L, 2);
            SetStackTop(L, -2);
        }
    }
    RunMinorCollection(L);
}

TEST_F(YoungStrings, JoinedTextIsThePrefixAndTheNumberFormat) {
    SetGCThreshold(L, 4194304);  // no collection but the ones asked for
    const double numbers[] = {0, 7, 10, 99, 100, 4321, 10000, 99999, 100000, 1234567, 9999999,
                              10000000, 99999999, 100000000, 123456789012, 99999999999999.0,
                              1e14, 1e15, 9007199254740993.0, -0.0, -1, -42, -99999999, -1e8,
                              0.5, -0.5, 12.25, 1e-300, 3.0e7 + 0.5,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    // Prefixes from empty to past the short copy, and results on both sides
    // of the largest cached block.
    std::vector<size_t> prefixLengths;
    for (size_t n = 0; n <= 20; ++n) prefixLengths.push_back(n);
    for (size_t n = 92; n <= 106; ++n) prefixLengths.push_back(n);
    ASSERT_TRUE(EnsureStackRoom(L, int(prefixLengths.size()) + 8));
    for (double number : numbers) {
        FillBlockCache(L);
        char text[64];
        std::snprintf(text, sizeof text, "%.14g", number);
        ProtoBuilder b(L);
        b.MaxStack(int(prefixLengths.size()) + 3);
        // R(k) = prefix(k) .. number for every k; all returned.
        for (size_t k = 0; k < prefixLengths.size(); ++k) {
            const int free = int(prefixLengths.size());
            b.ABx(OP_LOADK, free, b.K(std::string(prefixLengths[k], char('a' + k % 26))));
            b.ABx(OP_LOADK, free + 1, b.K(number));
            b.ABC(OP_CONCAT, int(k), free, free + 1);
        }
        b.ABC(OP_RETURN, 0, int(prefixLengths.size()) + 1, 0);
        const int top = GetStackTop(L);
        ASSERT_EQ(Run(b.Build(), int(prefixLengths.size())), 0u) << text;
        NewTable(L);
        const int table = GetStackTop(L);
        for (size_t k = 0; k < prefixLengths.size(); ++k) {
            const std::string expected = std::string(prefixLengths[k], char('a' + k % 26)) + text;
            const int at = top + 1 + int(k);
            ASSERT_EQ(GetValueType(L, at), TYPE_STRING) << expected;
            const size_t length = StringLength(L, at);
            const char* got = GetStringAt(L, at);
            EXPECT_EQ(std::string(got, length), expected);
            EXPECT_EQ(got[length], '\0') << expected;
            // As a key: found again through the interned string of the text.
            PushCopy(L, at);
            PushBoolean(L, 1);
            RawSetKey(L, table);
            PushString(L, expected.c_str());
            RawGetKey(L, table);
            EXPECT_EQ(GetValueType(L, -1), TYPE_BOOLEAN) << expected;
            SetStackTop(L, -2);
        }
        SetStackTop(L, top);
    }
}

TEST_F(YoungStrings, LoopResultsKeptInATableSurviveManyMinorCollections) {
    // for i = 1, N: t[i] = "kept" .. i; garbage = "garbage!" .. i; then
    // every t[i] is read back.
    constexpr int kCount = 30000;
    ProtoBuilder b(L);
    b.MaxStack(12);
    b.ABC(OP_NEWTABLE, 0, 0, 0);
    b.ABx(OP_LOADK, 1, b.K(0));
    b.ABx(OP_LOADK, 2, b.K(kCount));
    b.ABx(OP_LOADK, 3, b.K(1));
    b.Jump(7);
    b.ABx(OP_LOADK, 6, b.K("kept"));
    b.ABC(OP_MOVE, 7, 1, 0);
    b.ABC(OP_CONCAT, 5, 6, 7);
    b.ABC(OP_SETTABLE, 0, 1, 5);
    b.ABx(OP_LOADK, 9, b.K("garbage!"));
    b.ABC(OP_MOVE, 10, 1, 0);
    b.ABC(OP_CONCAT, 8, 9, 10);
    b.AsBx(OP_FORLOOP, 1, -8);
    b.ABC(OP_RETURN, 0, 2, 0);
    const size_t freedBefore = L->global->minorFreed;
    ASSERT_EQ(Run(b.Build(), 1), 0u);
#if !(defined(TB_GC_STRESS) && TB_GC_STRESS)
    EXPECT_GT(L->global->minorFreed, freedBefore) << "no minor collection ran";
#else
    (void)freedBefore;
#endif
    Churn(L);
    const int t = GetStackTop(L);
    for (int i = 1; i <= kCount; ++i) {
        PushNumber(L, i);
        RawGetKey(L, t);
        ASSERT_EQ(GetValueType(L, -1), TYPE_STRING) << i;
        EXPECT_EQ(std::string(GetStringAt(L, -1)), "kept" + std::to_string(i));
        SetStackTop(L, -2);
    }
}

TEST_F(YoungStrings, NoneWhileCollectionIsOff) {
    SKIP_UNDER_GC_STRESS();
    SetGCThreshold(L, 4194304);
    for (int i = 0; i < 20000; ++i) {
        PushJoined("kept while off", double(i));
        SetStackTop(L, 0);
        CheckGC(L);
    }
    EXPECT_EQ(L->global->minorFreed, 0u);
    EXPECT_EQ(YoungCount(L), 20000u);
}

}  // namespace
}  // namespace tb::vm
