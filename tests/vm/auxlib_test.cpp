/*
 * Tests the helpers built on the stack interface: argument checks, registration of commands and
 * constants, registry values, references, named metatables and string buffers. Most tests first
 * lay out values in numbered slots and then address them by position, so an added push shifts what
 * the later numbers mean. A failed check shows up as a status from Protect, with the argument's
 * number or name left in the kernel's error fields, while the OrError variants report through a
 * pointer. Stack heights are compared afterwards because the helpers must leave behind only what
 * they promise.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "vm/auxlib.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// Holds one machine per test. M comes before L because L is initialized from it.
class AuxLib : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    uint32_t Protect(const std::function<void()>& fn) { return test::Protect(L, fn); }

    // Calls a global function by name with no arguments; its one result is
    // left on the stack.
    void CallGlobal(const char* name) {
        PushString(L, name);
        GetTable(L, GLOBALS_INDEX);
        // A failing ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with whatever is on the stack.
        ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    }
    int GlobalType(const char* name) {
        PushString(L, name);
        GetTable(L, GLOBALS_INDEX);
        int t = GetValueType(L, -1);
        // Pops the looked-up value, so the stack is as high as before the call.
        SetStackTop(L, -2);
        return t;
    }
};

TEST_F(AuxLib, NumberChecks) {
    PushNil(L);
    PushString(L, "0x10");
    NewTable(L);
    PushNumber(L, -1);
    PushNumber(L, 4294967296.0);
    EXPECT_EQ(CheckNumber(L, 1), 0);
    EXPECT_EQ(CheckNumber(L, 2), 16);
    // Cleared first, so that the 3 read below can only come from the failing check of slot 3.
    kernel::SetErrorNumArg(0);
    EXPECT_EQ(Protect([&] { CheckNumber(L, 3); }), ERR_NUMEXPECTED);
    EXPECT_EQ(kernel::GetErrorNumArg(), 3);
    EXPECT_EQ(Protect([&] { CheckNumber(L, 6); }), ERR_NUMEXPECTED) << "absent";
    // Slot 4 holds -1, which wraps to the largest unsigned value. Slot 5 holds 4294967296, one
    // more than fits, and is clamped to 4294967295 where wrapping would give 0.
    EXPECT_EQ(CheckInteger(L, 4), 0xFFFFFFFFu);
    EXPECT_EQ(CheckInteger(L, 5), 4294967295u);
    // Slot 6 lies above the five pushed values, so the default is used; CheckNumber raises for the
    // same slot.
    EXPECT_EQ(OptNumber(L, 6, 7.5), 7.5);
    EXPECT_EQ(OptNumber(L, 1, 7.5), 0) << "explicit nil is present";
    EXPECT_EQ(OptInteger(L, 6, -3), -3);
    EXPECT_EQ(OptInteger(L, 4, 9), -1);
}

TEST_F(AuxLib, StringChecksConvertInPlace) {
    PushNil(L);
    PushNumber(L, 3);
    NewTable(L);
    // Starts at a value none of the calls should leave, so a length that was not written would
    // show.
    size_t length = 99;
    EXPECT_STREQ(CheckString(L, 1, &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(CheckString(L, 2, &length), "3");
    EXPECT_EQ(GetValueType(L, 2), TYPE_STRING);
    EXPECT_EQ(Protect([&] { CheckString(L, 3, nullptr); }), ERR_STREXPECTED);
    EXPECT_EQ(kernel::GetErrorNumArg(), 3);
    EXPECT_STREQ(OptString(L, 4, "dflt", &length), "dflt");
    EXPECT_EQ(length, 4u);
    // A null default is passed through as null, and the length is still written, as 0.
    EXPECT_EQ(OptString(L, 4, nullptr, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(AuxLib, TypeChecksRaiseTheirCodes) {
    PushBoolean(L, 1);  // a value no check accepts
    struct Case {
        int type;
        uint32_t code;
    } cases[] = {{TYPE_NUMBER, ERR_NUMEXPECTED}, {TYPE_STRING, ERR_STREXPECTED}, {TYPE_TABLE, ERR_TABEXPECTED},
                 {TYPE_FUNCTION, ERR_FUNCEXPECTED}, {TYPE_USERDATA, ERR_UDEXPECTED}, {TYPE_THREAD, ERR_UDEXPECTED}};
    // Userdata and thread share one error code, so the code alone does not tell which type was
    // asked for.
    for (const Case& c : cases) EXPECT_EQ(Protect([&] { CheckType(L, 1, c.type); }), c.code) << c.type;
    EXPECT_EQ(Protect([&] { CheckTable(L, 1); }), ERR_TABEXPECTED);
    EXPECT_EQ(Protect([&] { CheckFunction(L, 1); }), ERR_FUNCEXPECTED);
    EXPECT_EQ(Protect([&] { CheckPointer(L, 1); }), ERR_UDEXPECTED);
    // Only the address of x is used; its value is not read.
    int x;
    PushPointer(L, &x);
    EXPECT_EQ(CheckPointer(L, 2), &x);
    EXPECT_EQ(Protect([&] { CheckType(L, 2, TYPE_LIGHTUSERDATA); }), 0u);
}

TEST_F(AuxLib, OptionTableAndCallbackVariants) {
    NewTable(L);
    PushString(L, "12");
    EXPECT_EQ(CheckTableNumber(L, 2, "width"), 12);
    // The number names a stack slot holding the option's value, and "width" serves the error text.
    // Slot 1 holds a table, which is no number, so the check fails and records the name.
    EXPECT_EQ(Protect([&] { CheckTableNumber(L, 1, "width"); }), ERR_NUMTABLEARG);
    EXPECT_STREQ(kernel::GetErrorArg(), "width");
    EXPECT_EQ(Protect([&] { CheckTableString(L, 1, nullptr, "title"); }), ERR_STRTABLEARG);
    EXPECT_STREQ(kernel::GetErrorArg(), "title");
    int error = -1;
    // Called without Protect because this variant does not raise: it returns null and puts the
    // code into error.
    EXPECT_EQ(ToStringOrError(L, 1, nullptr, &error), nullptr);
    EXPECT_EQ(error, int(ERR_STRCALLBACK));
    EXPECT_STREQ(ToStringOrError(L, 2, nullptr, &error), "12");
    EXPECT_EQ(error, 0);
    // The returned 0 could also be a real number, so callers have to look at error to tell a
    // failure.
    EXPECT_EQ(ToNumberOrError(L, 1, &error), 0);
    EXPECT_EQ(error, int(ERR_NUMCALLBACK));
    EXPECT_EQ(ToNumberOrError(L, 2, &error), 12);
    EXPECT_EQ(error, 0);
}

// The command for the registration tests: it returns upvalue 1 plus upvalue 2, so the result shows
// which upvalues a registered command was given.
uint32_t ReturnUpvalueSum(ScriptState* L) {
    PushNumber(L, GetNumberAt(L, UpvalueIndex(1)) + GetNumberAt(L, UpvalueIndex(2)));
    return 1;
}

TEST_F(AuxLib, RegisterCommandsLowerCasesNames) {
    const std::string longName(200, 'X');
    // A row with a null function is skipped, and only a null name ends the list: "PlaySound" is
    // still reached after "Skipped".
    const CommandEntry rows[] = {
        {"Skipped", nullptr}, {"PlaySound", ReturnUpvalueSum}, {longName.c_str(), ReturnUpvalueSum}, {nullptr, nullptr}};
    PushNumber(L, 1);
    PushNumber(L, 2);
    EXPECT_EQ(RegisterCommands(L, "Sound", rows, 2), 1);
    EXPECT_EQ(GetStackTop(L), 1) << "upvalues popped, library table left";
    EXPECT_EQ(GetValueType(L, 1), TYPE_TABLE);
    PushString(L, "playsound");
    GetTable(L, 1);
    EXPECT_EQ(GetValueType(L, -1), TYPE_FUNCTION);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    // The sum 1 + 2 of the upvalues pushed before the registration.
    EXPECT_EQ(GetNumberAt(L, -1), 3);
    SetStackTop(L, 1);
    PushString(L, "PlaySound");
    GetTable(L, 1);
    // Only the lower-case spelling is a key, so a lookup with the original capitals finds nothing.
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
    SetStackTop(L, 0);

    // A second registration into the same library adds to its table.
    const CommandEntry more[] = {{"StopSound", ReturnUpvalueSum}, {nullptr, nullptr}};
    PushNumber(L, 5);
    PushNumber(L, 6);
    EXPECT_EQ(RegisterCommands(L, "Sound", more, 2), 1);
    PushString(L, "playsound");
    GetTable(L, 1);
    EXPECT_EQ(GetValueType(L, -1), TYPE_FUNCTION);
    SetStackTop(L, 0);

    // Without a library name the target is the table below the upvalues.
    PushCopy(L, GLOBALS_INDEX);
    PushNumber(L, 10);
    PushNumber(L, 20);
    EXPECT_EQ(RegisterCommands(L, nullptr, more, 2), 1);
    EXPECT_EQ(GetStackTop(L), 1);
    SetStackTop(L, 0);
    CallGlobal("stopsound");
    // The upvalues 10 and 20 of this registration; the "stopsound" inside the Sound library was
    // given 5 and 6.
    EXPECT_EQ(GetNumberAt(L, -1), 30);
    SetStackTop(L, 0);

    const CommandEntry none[] = {{"a", nullptr}, {nullptr, nullptr}};
    // No row has a function, so the result is 0 and no global table is created for the library.
    EXPECT_EQ(RegisterCommands(L, "Empty", none, 0), 0);
    EXPECT_EQ(GlobalType("Empty"), TYPE_NIL);
}

TEST_F(AuxLib, ConstantsAndLabelsAreCaseInsensitive) {
    const std::string longName(200, 'C');
    const ConstantEntry rows[] = {
        {"MYCONST", nullptr, 42}, {"Greeting", "hello", 0}, {longName.c_str(), nullptr, 1}, {nullptr, nullptr, 0}};
    // The last argument picks the table: 0 for "constants", 1 for "userconstants".
    RegisterConstants(L, rows, 0);
    const ConstantEntry user[] = {{"UserOne", nullptr, 1}, {"MyConst", nullptr, 7}, {nullptr, nullptr, 0}};
    RegisterConstants(L, user, 1);
    int top = GetStackTop(L);
    const char* s = "x";
    double n = 0;
    EXPECT_EQ(FindConstant(L, "MyConst", &s, &n), 1);
    // The pointer was preset to "x", so null shows that it was written: a numeric constant reports
    // no text.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(n, 42) << "\"constants\" is searched before \"userconstants\"";
    EXPECT_EQ(FindConstant(L, "GREETING", &s, &n), 1);
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(FindConstant(L, "userone", &s, &n), 1);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(FindConstant(L, "nothing", &s, &n), 0);
    EXPECT_EQ(FindConstant(L, longName.c_str(), &s, &n), 0) << "too long for the work area";
    EXPECT_EQ(GetStackTop(L), top);

    EXPECT_EQ(GetLabel(L, "start"), -1) << "no labels table";
    PushString(L, "labels");
    NewTable(L);
    PushString(L, "start");
    PushNumber(L, 12.7);
    SetTable(L, -3);
    PushString(L, "text");
    PushString(L, "x");
    SetTable(L, -3);
    // Stores the finished table under the key "labels", which was pushed before it. Within the
    // table, -3 reached past key and value in the same way.
    SetTable(L, REGISTRY_INDEX);
    // The name is matched without regard to case and the stored 12.7 is cut to 12.
    EXPECT_EQ(GetLabel(L, "START"), 12);
    EXPECT_EQ(GetLabel(L, "unknown"), -1);
    // A label whose value is no number gives -1, just like an unknown one.
    EXPECT_EQ(GetLabel(L, "text"), -1);
    EXPECT_EQ(GetLabel(L, std::string(4096, 's').c_str()), -1);
    EXPECT_EQ(GetStackTop(L), top);

    const char* const list[] = {"one", "Two", nullptr};
    EXPECT_EQ(FindStringInList("Two", list), 1);
    // Unlike constants and labels, list entries must match in case. Positions count from 0, and -1
    // means not found.
    EXPECT_EQ(FindStringInList("two", list), -1);
}

TEST_F(AuxLib, RegistryAccessors) {
    int x;
    SetRegistryPointer(L, "ptr", &x);
    SetRegistryString(L, "str", "text");
    SetRegistryNumber(L, "num", 2.5);
    EXPECT_EQ(GetRegistryPointer(L, "ptr"), &x);
    EXPECT_STREQ(GetRegistryString(L, "str"), "text");
    EXPECT_EQ(GetRegistryNumber(L, "num"), 2.5);
    EXPECT_EQ(GetRegistryPointer(L, "none"), nullptr);
    EXPECT_EQ(GetRegistryString(L, "none"), nullptr);
    EXPECT_EQ(GetRegistryNumber(L, "none"), 0);
    EXPECT_EQ(GetStackTop(L), 0);
}

TEST_F(AuxLib, ReferencesReuseFreedNumbers) {
    NewTable(L);
    int refs[3];
    for (int& r : refs) {
        PushString(L, "v");
        // Ref pops the value and stores it in the table at slot 1 under the returned number, so
        // the table is on top again for the next round.
        r = Ref(L, 1);
    }
    EXPECT_EQ(refs[0], 3);
    EXPECT_EQ(refs[1], 4);
    EXPECT_EQ(refs[2], 5);
    Unref(L, 1, 4);
    PushNumber(L, 1);
    // The freed number 4 is handed out again before the count goes on to 6.
    EXPECT_EQ(Ref(L, 1), 4);
    PushNumber(L, 1);
    EXPECT_EQ(Ref(L, 1), 6);
    PushNil(L);
    // Nil is popped without taking up a number. Releasing the resulting -1 is allowed, so callers
    // need no check of their own.
    EXPECT_EQ(Ref(L, 1), -1);
    Unref(L, 1, -1);
    EXPECT_EQ(GetStackTop(L), 1);

    // A table whose "n" is no number keeps its count in the size table.
    NewTable(L);
    PushString(L, "n");
    PushString(L, "not a number");
    RawSetKey(L, 2);
    PushNumber(L, 1);
    EXPECT_EQ(Ref(L, 2), 3);
    PushNumber(L, 1);
    EXPECT_EQ(Ref(L, 2), 4);
    // The size table lies at index 2 of the registry. It is keyed by the table itself, so a copy
    // of the table serves as the key, and it holds the last number given out, 4.
    RawGetIndex(L, REGISTRY_INDEX, 2);
    EXPECT_EQ(GetValueType(L, -1), TYPE_TABLE);
    PushCopy(L, 2);
    RawGetKey(L, -2);
    EXPECT_EQ(GetNumberAt(L, -1), 4);
}

TEST_F(AuxLib, NamedMetatables) {
    EXPECT_EQ(NewMetatable(L, "Brush"), 1);
    // The result tells whether the metatable is new, but it is pushed in both cases, which is why
    // slots 1 and 2 can be compared.
    EXPECT_EQ(NewMetatable(L, "Brush"), 0);
    EXPECT_TRUE(IsRawEqual(L, 1, 2));
    SetStackTop(L, 0);
    void* block = NewUserdata(L, 16);
    GetMetatableByName(L, "Brush");
    SetValueMetatable(L, 1);
    EXPECT_EQ(CheckTypedUserdata(L, 1, "Brush"), block);
    EXPECT_EQ(CheckTypedUserdata(L, -1, "Brush"), block);
    // A userdata of another type gives null and raises nothing, and so does the plain table tested
    // below.
    EXPECT_EQ(CheckTypedUserdata(L, 1, "Sound"), nullptr);
    NewTable(L);
    EXPECT_EQ(CheckTypedUserdata(L, 2, "Brush"), nullptr);
    EXPECT_EQ(GetMetaField(L, 2, "__index"), 0) << "the default metatable counts as none";

    GetMetatableByName(L, "Brush");
    PushString(L, "__name");
    PushCClosure(L, [](ScriptState* L) -> uint32_t {
        PushString(L, GetValueType(L, 1) == TYPE_USERDATA ? "brush" : "?");
        return 1;
    }, 0);
    // Key and function lie above the metatable, which puts it at -3.
    RawSetKey(L, -3);
    SetStackTop(L, 2);
    // Calls the field with the value from slot 1 as its argument, which the function proves by
    // checking for userdata, and leaves one result.
    EXPECT_EQ(CallMeta(L, 1, "__name"), 1);
    EXPECT_STREQ(GetStringAt(L, -1), "brush");
    EXPECT_EQ(CallMeta(L, 1, "__other"), 0);
    // Userdata, table and the one result "brush": the failed call pushed nothing.
    EXPECT_EQ(GetStackTop(L), 3);
}

TEST_F(AuxLib, StringBufferBuildsLongStrings) {
    std::string expected;
    ScriptStringBuffer b;
    BufferInit(L, &b);
    for (int i = 0; i < 300; ++i) {
        std::string piece = "piece" + std::to_string(i) + ";";
        BufferAddString(&b, piece.c_str());
        expected += piece;
        // Every seventh round adds a string of 1500 + i bytes, and every eleventh a number, so
        // long and short pieces mix. Round 0 adds all three kinds.
        if (i % 7 == 0) {
            std::string big(1500 + size_t(i), char('a' + i % 26));
            PushBytes(L, big.data(), big.size());
            BufferAddValue(&b);
            expected += big;
        }
        if (i % 11 == 0) {
            PushNumber(L, i);
            BufferAddValue(&b);
            expected += std::to_string(i);
        }
        // Finished pieces wait on the stack, one slot each, and are joined as they pile up, so 300
        // rounds stay below 12 slots. Nothing else may be left on the stack while the buffer is in
        // use.
        EXPECT_LT(b.pieces, 12);
        EXPECT_EQ(GetStackTop(L), b.pieces);
    }
    char* area = BufferPrepare(&b);
    std::memcpy(area, "tail", 4);
    // Bytes written straight into the area count only once p has been moved past them, here by 4.
    b.p = area + 4;
    expected += "tail";
    BufferAddBytes(&b, "\0z", 2);
    expected.append("\0z", 2);
    BufferPush(&b);
    ASSERT_EQ(GetStackTop(L), 1);
    // Compared by length, because the text contains a zero byte at which a C string comparison
    // would stop.
    EXPECT_EQ(std::string(GetStringAt(L, 1), StringLength(L, 1)), expected);

    BufferInit(L, &b);
    // A buffer with nothing added still pushes one string, so a caller can rely on finding a
    // result.
    BufferPush(&b);
    EXPECT_STREQ(GetStringAt(L, -1), "");
}

TEST_F(AuxLib, PluginSlotsAreFilled) {
    ScriptAPITable t{};
    FillAuxAPISlots(&t);
    // These slots are checked by member name, not by position as in the core table's test.
    EXPECT_EQ(t.CheckNumber, &CheckNumber);
    EXPECT_EQ(t.Ref, &Ref);
    EXPECT_EQ(t.BufferPush, &BufferPush);
    EXPECT_EQ(t.FindStringInList, &FindStringInList);
}

}  // namespace
}  // namespace tb::vm
