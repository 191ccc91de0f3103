/*
 * Exercises the stack interface of the script machine: index rules, conversions, comparisons,
 * tables, closures, collection counters, the slot table and calls from the host into a script. A
 * test pushes values, lets the interface work on them and reads them back by stack position, so
 * the order of the pushes decides what an index means. Code that must run in a command's own frame
 * is a lambda without captures, run through ProtectedCall. Expected errors run under
 * test::Protect, which hands back the error code so that the test can go on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/script_call.h"
#include "vm/state.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// M has to be declared before L: members are initialized in declaration order, and L is taken from
// M. GoogleTest builds a new fixture for each test, so no stack contents carry over.
class Api : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    // Calls fn as a command with the given number arguments (1, 2, ...).
    uint32_t CallCommand(NativeFunction fn, int nargs) {
        // The function goes below its arguments, where ProtectedCall looks for it: with nargs 2
        // the stack holds fn, 1, 2. The call asks for no results, so whatever fn returns is
        // dropped.
        PushCClosure(L, fn, 0);
        for (int i = 1; i <= nargs; ++i) PushNumber(L, i);
        return ProtectedCall(L, nargs, 0, 0);
    }
};

TEST_F(Api, IndexRulesInACommand) {
    // Static because a lambda that captures a local does not convert to a plain function pointer,
    // which PushCClosure needs.
    static uint32_t beyond;
    auto fn = [](ScriptState* L) -> uint32_t {
        EXPECT_EQ(GetStackTop(L), 2);
        EXPECT_EQ(GetValueType(L, 3), TYPE_NONE);
        EXPECT_STREQ(GetTypeName(L, GetValueType(L, 3)), "no value");
        EXPECT_EQ(GetNumberAt(L, -1), 2);
        // The two arguments are followed by 20 slots of room, so 22 is the last index that may be
        // asked about and 23 raises.
        EXPECT_EQ(GetValueType(L, 22), TYPE_NONE);
        beyond = test::Protect(L, [&] { GetValueType(L, 23); });
        // With two values on the stack, -2 is the lowest relative index; -3 would point below the
        // frame.
        EXPECT_EQ(test::Protect(L, [&] { GetValueType(L, -3); }), ERR_STACK);
        EXPECT_EQ(test::Protect(L, [&] { GetValueType(L, 0); }), ERR_STACK);
        EXPECT_EQ(GetValueType(L, REGISTRY_INDEX), TYPE_TABLE);
        EXPECT_EQ(GetValueType(L, GLOBALS_INDEX), TYPE_TABLE);
        // The closure was made with no upvalues, yet asking for the first one reports "no value"
        // and does not raise.
        EXPECT_EQ(GetValueType(L, UpvalueIndex(1)), TYPE_NONE);
        return 0;
    };
    ASSERT_EQ(CallCommand(fn, 2), 0u);
    EXPECT_EQ(beyond, ERR_STACK);
}

TEST_F(Api, ConversionsInPlace) {
    PushNil(L);
    // Reading a value as text rewrites its slot, so the type check must come after the read: the
    // same slot that held nil is a string from then on.
    EXPECT_STREQ(GetStringAt(L, -1), "");
    EXPECT_EQ(GetValueType(L, -1), TYPE_STRING);
    PushNumber(L, 12.5);
    EXPECT_STREQ(GetStringAt(L, -1), "12.5");
    EXPECT_EQ(GetValueType(L, -1), TYPE_STRING);
    PushNumber(L, 3);
    EXPECT_EQ(StringLength(L, -1), 1u);
    PushNumber(L, 0);
    // Zero counts as true; nil and false, tested further down, are the values that give 0.
    EXPECT_EQ(GetBooleanAt(L, -1), 1);
    PushNil(L);
    // Nil passes as a number here, as does the hexadecimal text "0x10", which reads as 16.
    EXPECT_EQ(IsNumber(L, -1), 1);
    EXPECT_EQ(GetBooleanAt(L, -1), 0);
    PushString(L, "0x10");
    EXPECT_EQ(IsNumber(L, -1), 1);
    EXPECT_EQ(GetNumberAt(L, -1), 16);
    NewTable(L);
    // A table has no text or number form. The text read shows that by a null pointer, but the
    // number read gives 0, which a real zero would give too.
    EXPECT_EQ(GetStringAt(L, -1), nullptr);
    EXPECT_EQ(GetNumberAt(L, -1), 0);
    PushBoolean(L, 0);
    EXPECT_EQ(GetBooleanAt(L, -1), 0);
    SetStackTop(L, 0);
}

TEST_F(Api, EqualityAndOrder) {
    PushNil(L);
    PushNumber(L, 0);
    EXPECT_EQ(IsEqual(L, -1, -2), 0) << "different types";
    EXPECT_EQ(IsRawEqual(L, -1, -2), 0);
    PushString(L, "b");
    PushString(L, "A");
    EXPECT_EQ(IsLessThan(L, -1, -2, 1), 1);   // "A" < "b" byte-wise
    EXPECT_EQ(IsLessThan(L, -2, -1, 0), 0);   // "b" < "A" ignoring case: no
    EXPECT_EQ(IsLessThan(L, -1, -2, 0), 1);
    // The stack is nil, 0, "b", "A", so -3 is the number 0. Ordering a string against a number
    // raises, whereas the equality tests above just answer 0 for different types.
    EXPECT_EQ(test::Protect(L, [&] { IsLessThan(L, -1, -3, 1); }), ERR_NUMSTRCMP);
    EXPECT_EQ(IsEqual(L, -1, 19), 0) << "no value";
    SetStackTop(L, 0);
}

TEST_F(Api, StackManipulation) {
    for (int i = 1; i <= 4; ++i) PushNumber(L, i);
    RemoveSlot(L, 2);  // 1 3 4
    InsertSlot(L, 1);  // 4 1 3
    PushNumber(L, 9);
    // ReplaceSlot pops the top value into the slot: 4 1 3 9 becomes 4 9 3.
    ReplaceSlot(L, 2);  // 4 9 3
    PushCopy(L, 1);    // 4 9 3 4
    ASSERT_EQ(GetStackTop(L), 4);
    double want[] = {4, 9, 3, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(GetNumberAt(L, i + 1), want[i]);
    // A negative argument n sets the top to top + n + 1, here 4 - 3 + 1 = 2.
    SetStackTop(L, -3);  // pops 2
    EXPECT_EQ(GetStackTop(L), 2);
    SetStackTop(L, 5);
    EXPECT_EQ(GetValueType(L, 5), TYPE_NIL);
    // From a top of 5 this asks for 5 - 7 + 1 = -1, below the empty stack.
    EXPECT_EQ(test::Protect(L, [&] { SetStackTop(L, -7); }), ERR_STACK);
    SetStackTop(L, 0);
    EXPECT_EQ(test::Protect(L, [&] { ReplaceSlot(L, 1); }), ERR_STACK);
}

TEST_F(Api, PushingBeyondTheFrameAndEnsureStackRoom) {
    auto fn = [](ScriptState* L) -> uint32_t {
        // Called without arguments, the command has exactly 20 free slots; these pushes use them
        // up and the next one raises.
        for (int i = 0; i < 20; ++i) PushNumber(L, i);
        EXPECT_EQ(test::Protect(L, [&] { PushNil(L); }), ERR_STACK);
        // The checks stay on after that caught error.
        EXPECT_EQ(ErrorInProgress, 0);
        EXPECT_EQ(test::Protect(L, [&] { PushNil(L); }), ERR_STACK);
        // A request that cannot be met is answered with 0 and raises nothing, so a caller has to
        // test the result before pushing.
        EXPECT_EQ(EnsureStackRoom(L, 3000), 0);
        EXPECT_EQ(EnsureStackRoom(L, 500), 1);
        for (int i = 0; i < 500; ++i) PushNumber(L, i);
        EXPECT_EQ(GetNumberAt(L, -1), 499);
        EXPECT_EQ(GetValueType(L, 520), TYPE_NUMBER);
        // Only the top three of the 520 values go back to the caller: 497, 498 and 499.
        return 3;
    };
    PushCClosure(L, fn, 0);
    // A result count of -1 keeps all results, however many the command returns.
    ASSERT_EQ(ProtectedCall(L, 0, -1, 0), 0u);
    EXPECT_EQ(GetStackTop(L), 3);
    EXPECT_EQ(GetNumberAt(L, -1), 499);
    SetStackTop(L, 0);
}

TEST_F(Api, TablesAndTraversal) {
    NewSizedTable(L, 4, 2);
    for (int i = 0; i < 3; ++i) {
        PushNumber(L, i * 10);
        // While the value is on top, the table is at -2; storing pops the value, so the table is
        // on top again for the next round. Keys 1 to 3 get 0, 10 and 20.
        RawSetIndex(L, -2, i + 1);
    }
    PushString(L, "name");
    PushString(L, "x");
    SetTable(L, -3);
    int count = 0;
    // Nil as the key starts the traversal. Next replaces the key with the following key and its
    // value.
    PushNil(L);
    while (Next(L, -2)) {
        ++count;
        // Pops the value but leaves the key, which Next needs to find the entry after it.
        SetStackTop(L, -2);
    }
    EXPECT_EQ(count, 4);
    // The last call of Next pops the key and pushes nothing, so just the table is left.
    EXPECT_EQ(GetStackTop(L), 1);
    PushString(L, "name");
    RawGetKey(L, -2);
    EXPECT_STREQ(GetStringAt(L, -1), "x");
    SetStackTop(L, -2);
    EXPECT_EQ(GetValueMetatable(L, -1), 0) << "fresh table";
    PushNumber(L, 1);
    EXPECT_EQ(test::Protect(L, [&] { RawGetKey(L, -1); }), ERR_STACK) << "not a table";
    PushNumber(L, 5);
    EXPECT_EQ(test::Protect(L, [&] { GetTable(L, -1); }), ERR_TABLEDECLA);
    SetStackTop(L, 0);
}

TEST_F(Api, UpvaluesOfNativeClosures) {
    auto fn = [](ScriptState* L) -> uint32_t {
        int n = PushUpvalues(L);
        EXPECT_EQ(GetNumberAt(L, UpvalueIndex(2)), 20);
        // The count of pushed upvalues doubles as the result count, which returns all three to the
        // caller.
        return uint32_t(n);
    };
    PushNumber(L, 10);
    PushNumber(L, 20);
    PushNumber(L, 30);
    PushCClosure(L, fn, 3);
    // The closure took its three upvalues off the stack and stands there alone.
    ASSERT_EQ(GetStackTop(L), 1);
    EXPECT_STREQ(GetUpvalue(L, 1, 3), "");
    EXPECT_EQ(GetNumberAt(L, -1), 30);
    SetStackTop(L, -2);
    // An upvalue number past the last gives null and pushes nothing, so there is nothing to pop
    // here.
    EXPECT_EQ(GetUpvalue(L, 1, 4), nullptr);
    PushCopy(L, 1);
    ASSERT_EQ(ProtectedCall(L, 0, -1, 0), 0u);
    ASSERT_EQ(GetStackTop(L), 4);
    // Slot 1 still holds the original closure, since the call consumed the copy; the results 10,
    // 20, 30 start at slot 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetNumberAt(L, i + 2), (i + 1) * 10);
    EXPECT_EQ(test::Protect(L, [&] { PushUpvalues(L); }), ERR_STACK) << "no native closure runs";
    SetStackTop(L, 0);
}

TEST_F(Api, ConcatAndUserdata) {
    PushString(L, "a");
    PushNumber(L, 1);
    PushNil(L);
    // Three values are replaced by one. The number joins as its text and nil adds nothing, hence
    // "a1".
    ConcatValues(L, 3);
    EXPECT_STREQ(GetStringAt(L, -1), "a1");
    ConcatValues(L, 0);
    EXPECT_STREQ(GetStringAt(L, -1), "");
    void* p = NewUserdata(L, 24);
    std::memset(p, 7, 24);
    EXPECT_EQ(GetUserdataAt(L, -1), p);
    EXPECT_EQ(IsUserdata(L, -1), 1);
    EXPECT_EQ(GetValueMetatable(L, -1), 0);
    SetStackTop(L, 0);
}

TEST_F(Api, CollectionCounters) {
    uint32_t kb = GetGCCount(L);
    EXPECT_EQ(kb, L->global->bytesInUse / 1024);
    SetGCThreshold(L, 4194304);
    // Thresholds are given in kilobytes, but 4194304 is stored as the largest size_t, which no
    // byte count can exceed.
    EXPECT_EQ(L->global->gcThreshold, ~size_t(0));
    SetGCThreshold(L, kb + 100);
    EXPECT_EQ(GetGCThreshold(L), kb + 100);
    static int collections;
    // The static outlives the test, so a repeated run in the same process has to start from zero.
    collections = 0;
    L->global->host.collect = [](ScriptState*) { ++collections; };
    // A threshold of 0 is below the bytes in use, so the collection happens inside this call. The
    // stub counts it and frees nothing.
    SetGCThreshold(L, 0);
    EXPECT_EQ(collections, 1);
    L->global->host.collect = nullptr;
    SetGCThreshold(L, 4194304);
}

TEST_F(Api, SlotTableOrder) {
    // The empty braces set every slot to null, on which the check of slot 44 and the count of
    // filled slots depend.
    ScriptAPITable t{};
    FillCoreAPISlots(&t);
    // Reads the table as a plain array of pointers. The positions are a binary contract: the C
    // plug-in test calls slots 0 and 21 by number.
    auto slot = [&](int n) { return reinterpret_cast<void**>(&t)[n]; };
    EXPECT_EQ(slot(0), reinterpret_cast<void*>(&GetStackTop));
    EXPECT_EQ(slot(15), reinterpret_cast<void*>(&GetStringAt));
    EXPECT_EQ(slot(35), reinterpret_cast<void*>(&ProtectedCall));
    EXPECT_EQ(slot(43), reinterpret_cast<void*>(&GetValueMetatable));
    EXPECT_EQ(slot(44), nullptr);
    EXPECT_EQ(slot(67), reinterpret_cast<void*>(&EnsureStackRoom));
    EXPECT_EQ(slot(70), reinterpret_cast<void*>(&PushBoolean));
    EXPECT_EQ(slot(74), reinterpret_cast<void*>(&Call));
    EXPECT_EQ(slot(77), reinterpret_cast<void*>(&SetGCThreshold));
    int filled = 0;
    for (int i = 0; i < 78; ++i) filled += slot(i) != nullptr;
    EXPECT_EQ(filled, 78 - 25);
}

TEST_F(Api, CallScriptFunctionByName) {
    static std::string seen;
    seen.clear();
    // Registered in lower case, because CallScriptFunction finds it under both "CreateButton" and
    // "createBUTTON".
    PushString(L, "createbutton");
    PushCClosure(L, [](ScriptState* L) -> uint32_t {
        for (int i = 1; i <= GetStackTop(L); ++i) {
            seen += GetTypeName(L, GetValueType(L, i));
            seen += ":";
            // Only these two types are read as text: a null result could not be appended to a
            // std::string. The type name is added first, since the read turns a number into a
            // string.
            if (GetValueType(L, i) == TYPE_NUMBER || GetValueType(L, i) == TYPE_STRING)
                seen += GetStringAt(L, i);
            seen += " ";
        }
        PushNumber(L, 42);
        return 1;
    }, 0);
    SetTable(L, GLOBALS_INDEX);
    int handle;
    ScriptCallArg args[5] = {{ARG_INT32}, {ARG_UINT32}, {ARG_STRING}, {ARG_NIL}, {ARG_OBJECTID}};
    args[0].i32 = -5;
    // Larger than the greatest signed 32-bit value, 2147483647, so a signed conversion would show
    // as a negative number.
    args[1].u32 = 4000000000u;
    args[2].text = "x";
    args[4].objectId = 7;
    EXPECT_EQ(CallScriptFunction(nullptr, "CreateButton", 1, 0, nullptr), 0u);
    ASSERT_EQ(test::Protect(L, [&] { CallScriptFunction(L, "CreateButton", 1, 5, args); }), 0u);
    EXPECT_EQ(seen, "number:-5 number:4000000000 string:x nil: number:7 ");
    EXPECT_EQ(GetNumberAt(L, -1), 42);
    // With a handle set, the same ARG_OBJECTID argument arrives as userdata, not as the number 7.
    args[4].objectHandle = &handle;
    seen.clear();
    ASSERT_EQ(test::Protect(L, [&] { CallScriptFunction(L, "createBUTTON", 0, 5, args); }), 0u);
    EXPECT_EQ(seen.substr(seen.size() - 10), "userdata: ");
    SetStackTop(L, 0);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

// Number texts follow "%.14g" exactly, integral fast path included.
TEST_F(Api, NumberTextMatchesPrintf) {
    // The values gather around the limit of 14 significant digits: 99999999999999 prints in full,
    // while 1e14 has 15 digits and prints as "1e+14". 99999999999999.5 rounds up to that same
    // text, and -0.0 keeps its sign.
    const double values[] = {0, -0.0, 1, -1, 12.5, 1e13, 99999999999999, 1e14, -99999999999999,
                             123456789012345678.0, 0.1, 1.0 / 3, 1e-5, 2147483648.0, -4294967296.0,
                             9, 10, 99, 100, -9, -10, 12345678901234, -12345678901234, 10000000000001,
                             99999999999999.5, 9.5, 1e15, -1e15, 1e16, 9007199254740992.0,
                             9007199254740993.0, 18446744073709551616.0, -9223372036854775808.0, 1e300,
                             5e-324, -5e-324, NAN, -NAN, INFINITY, -INFINITY};
    for (double v : values) {
        char want[64];
        std::snprintf(want, sizeof want, "%.14g", v);
        PushNumber(L, v);
        EXPECT_STREQ(GetStringAt(L, -1), want) << v;
        SetStackTop(L, -2);
    }
}

}  // namespace
}  // namespace tb::vm
