/*
 * Checks the machine's base layer directly through its C++ functions: number parsing, chunk names,
 * raw equality, byte accounting, string interning and hashing, upvalue cells, metamethod lookup
 * and shutdown. A test that needs a state builds its own Machine, which converts to the
 * ScriptState pointer those functions take, so counters read from the global state are not shared
 * between tests. The shutdown test opens and closes its state by hand, since closing is what it
 * measures. A call expected to raise an error runs inside test::Protect, which returns the error
 * code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/error_codes.h"
#include "vm/func.h"
#include "vm/state.h"
#include "vm/strings.h"
#include "vm/table.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

using test::Machine;

TEST(VmState, StringToNumberCases) {
    // The unusual rules sit in the hex rows. A bare "0x" fails but "0x " gives 0, and a capital
    // "0X" is refused. A value past 32 bits stops at 4294967295, while a minus sign wraps: "$-5"
    // is 4294967296 - 5 = 4294967291.
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0x10", true, 16},       {"$10", true, 16},         {"0X10", false, 0},
        {"1e3", true, 1000},      {" 7 ", true, 7},          {"7 a", false, 0},
        {"$", true, 0},           {"0x ", true, 0},          {"", false, 0},
        {"$ff", true, 255},       {"0xff", true, 255},       {"12a", false, 0},
        {"inf", false, 0},        {"nan", false, 0},         {"0x1p3", false, 0},
        {"0x100000000", true, 4294967295.0},                 {"$-1", true, 4294967295.0},
        {"-2.5", true, -2.5},     {".5", true, 0.5},         {"5.", true, 5},
        {"1e", false, 0},         {"-", false, 0},           {"\t12\n", true, 12},
        {"0x", false, 0},         {"$-5", true, 4294967291.0},
    };
    for (const Case& c : cases) {
        // No case parses to -99, so finding it afterwards proves that a failed parse wrote
        // nothing.
        double out = -99;
        int ok = StringToNumber(c.text, &out);
        EXPECT_EQ(ok, c.ok ? 1 : 0) << '"' << c.text << '"';
        if (c.ok) EXPECT_EQ(out, c.value) << '"' << c.text << '"';
        else EXPECT_EQ(out, -99) << "untouched on failure: " << c.text;
    }
}

TEST(VmState, FormatChunkId) {
    char out[60];
    FormatChunkId(out, "=name", sizeof out);
    EXPECT_STREQ(out, "name");
    std::string path = "@";
    for (int i = 0; i < 70; ++i) path += char('a' + i % 26);
    FormatChunkId(out, path.c_str(), sizeof out);
    // The path has 71 characters with its '@'. Its last 52 are kept because the end names the
    // file; with the dots and the terminator that makes 56 of the 60 bytes.
    EXPECT_EQ(std::string(out), "..." + path.substr(path.size() - 52));
    FormatChunkId(out, "first line\nsecond", sizeof out);
    EXPECT_STREQ(out, "[string \"first line...\"]");
    FormatChunkId(out, "short", sizeof out);
    EXPECT_STREQ(out, "[string \"short\"]");
    std::string longSource(100, 'x');
    FormatChunkId(out, longSource.c_str(), sizeof out);
    // The prefix takes 9 characters, the kept source 43 and the dots with the closing quote and
    // bracket 5, so 57 characters and the terminator fit in 60 bytes.
    EXPECT_EQ(std::string(out), "[string \"" + std::string(43, 'x') + "...\"]");
    EXPECT_LT(std::strlen(out), sizeof out);
}

TEST(VmState, RawEqualComparesWholePayload) {
    Machine L;
    ScriptValue a, b;
    SetNumber(&a, NAN);
    SetNumber(&b, NAN);
    // NaN differs from itself as in IEEE arithmetic, so a bytewise comparison of the payload would
    // be wrong for numbers.
    EXPECT_EQ(RawEqualValues(&a, &b), 0);
    SetBoolean(&a, true);
    SetBoolean(&b, true);
    EXPECT_EQ(RawEqualValues(&a, &b), 1);
    // Light userdata that differ only above bit 31 are different values.
    SetLightUserdata(&a, reinterpret_cast<void*>(uintptr_t(0x100000001234)));
    SetLightUserdata(&b, reinterpret_cast<void*>(uintptr_t(0x200000001234)));
    EXPECT_EQ(RawEqualValues(&a, &b), 0);
    SetTableRef(&a, NewTableObject(L, 0, 0));
    SetTableRef(&b, NewTableObject(L, 0, 0));
    // Two empty tables have equal contents but are separate objects: tables compare by identity.
    EXPECT_EQ(RawEqualValues(&a, &b), 0);
    EXPECT_EQ(RawEqualValues(&a, &a), 1);
}

TEST(VmState, FreshMachineAccounting) {
    Machine L;
    ASSERT_NE(L.get(), nullptr);
    ScriptGlobalState* g = L.get()->global;
    EXPECT_GE(g->bytesInUse, sizeof(ScriptState) + sizeof(ScriptGlobalState));
    EXPECT_EQ(g->gcThreshold, 4 * g->bytesInUse);
    EXPECT_EQ(g->bucketCount, 32);
    EXPECT_EQ(L.get()->stackSize, kInitialStackSize);
    // The last six slots lie beyond stackLast, so the usable limit comes before the end of the
    // allocation.
    EXPECT_EQ(L.get()->stackLast - L.get()->stack, kInitialStackSize - 6);
    EXPECT_EQ(L.get()->top - L.get()->stack, 1);
    EXPECT_EQ(L.get()->ci->top - L.get()->base, kMinNativeStack);
    ScriptTable* mt = AsTable(&g->defaultMetatable);
    // The default metatable is its own metatable, so a walk along metatables must not expect a
    // null at the end here.
    EXPECT_EQ(mt->metatable, mt);
    EXPECT_EQ(AsTable(&L.get()->globals)->lsizenode, 4);
    EXPECT_EQ(AsTable(&g->registry)->sizearray, 4);
    for (int i = 0; i < kEventCount; ++i) {
        EXPECT_STREQ(g->eventNames[i]->Data(), kEventNames[i]);
        EXPECT_TRUE(g->eventNames[i]->marked & MARK_FIXED);
    }
}

TEST(VmState, AllocatorCountsAndRefusesHugeBlocks) {
    Machine L;
    ScriptGlobalState* g = L.get()->global;
    size_t before = g->bytesInUse;
    // The caller states the old size on each call, and the counter moves by the difference: 0 to
    // 100 adds 100, 100 to 40 takes off 60, and a new size of 0 frees the block. A wrong old size
    // would skew the count for good.
    void* p = ReallocateBlock(L, nullptr, 0, 100);
    EXPECT_EQ(g->bytesInUse, before + 100);
    p = ReallocateBlock(L, p, 100, 40);
    EXPECT_EQ(g->bytesInUse, before + 40);
    ReallocateBlock(L, p, 40, 0);
    EXPECT_EQ(g->bytesInUse, before);
    EXPECT_EQ(test::Protect(L, [&] { ReallocateBlock(L, nullptr, 0, 0xFFFFFFFDu); }), ERR_MEM);
    // The refused request must not be counted, or the total would stay too high after the error.
    EXPECT_EQ(g->bytesInUse, before);
}

TEST(VmStrings, InterningAndEmbeddedNul) {
    Machine L;
    std::string a = "hello";
    std::string b = std::string("hel") + "lo";
    // The two buffers differ but their bytes match, so both calls return one object. String
    // equality can therefore be a pointer comparison.
    EXPECT_EQ(InternString(L, a.data(), a.size()), InternString(L, b.data(), b.size()));
    ScriptString* withNul = InternString(L, "a\0b", 3);
    ScriptString* plain = InternString(L, "a", 1);
    EXPECT_NE(withNul, plain);
    EXPECT_EQ(withNul->length, 3u);
    EXPECT_EQ(withNul->Data()[3], '\0');
    // The table doubles once it holds more strings than buckets.
    ScriptGlobalState* g = L.get()->global;
    for (int i = 0; i < 1000; ++i) InternString(L, ("s" + std::to_string(i)).c_str());
    EXPECT_LE(g->stringCount, uint32_t(g->bucketCount));
    // A power of two shares no bit with the number below it, which holds for 32 and all its
    // doublings.
    EXPECT_EQ(g->bucketCount & (g->bucketCount - 1), 0);
    EXPECT_EQ(InternString(L, "s999"), InternString(L, "s999"));
}

TEST(VmStrings, HashSamplesLongStrings) {
    // Strings of 32 bytes or more hash every step-th byte from the end:
    // changing an unsampled byte keeps the hash.
    std::string s(64, 'a');
    uint32_t h = HashString(s.data(), s.size());
    std::string t = s;
    t[62] = 'b';  // step 3 samples indexes 63, 60, 57, ...
    EXPECT_EQ(HashString(t.data(), t.size()), h);
    // Index 63 is the first one sampled, so this change must show, while the 'b' still at 62 plays
    // no part.
    t[63] = 'b';
    EXPECT_NE(HashString(t.data(), t.size()), h);
}

TEST(VmFunc, SharedUpvalueCellsAndClosing) {
    Machine L;
    ScriptState* S = L;
    ScriptValue* slot = S->top;
    SetNumber(slot, 1);
    S->top++;
    UpvalueCell* c1 = FindUpvalue(S, slot);
    UpvalueCell* c2 = FindUpvalue(S, slot);
    EXPECT_EQ(c1, c2);
    SetNumber(S->top, 2);
    UpvalueCell* above = FindUpvalue(S, S->top);
    S->top++;
    EXPECT_EQ(S->openUpvalues, above) << "highest slot first";
    // An open cell's v points at the stack slot itself, so a write through the cell is seen on the
    // stack.
    SetNumber(c1->v, 5);
    EXPECT_EQ(slot->v.n, 5);
    // Closing takes every open cell at this slot or higher, hence both cells here. Each copies its
    // value into itself and turns v to that copy, so it outlives the slot.
    CloseUpvalues(S, slot);
    EXPECT_EQ(S->openUpvalues, nullptr);
    EXPECT_EQ(c1->v, &c1->value);
    EXPECT_EQ(c1->value.v.n, 5);
    SetNumber(slot, 9);  // the stack slot no longer matters
    EXPECT_EQ(c1->v->v.n, 5);
    S->top -= 2;
}

TEST(VmFunc, MetamethodAbsenceCache) {
    Machine L;
    ScriptState* S = L;
    ScriptTable* mt = NewTableObject(S, 0, 0);
    mt->flags = 0;
    EXPECT_EQ(FastMetamethod(S, mt, EV_INDEX), nullptr);
    // The failed lookup sets the event's bit, and later lookups can answer from it without
    // searching the table.
    EXPECT_TRUE(mt->flags & 1);
    SetNumber(TableSetString(S, mt, InternString(S, "other")), 1);
    // Storing a string key clears the whole cache, even for a name that is no metamethod; a stale
    // bit would hide a handler added later.
    EXPECT_EQ(mt->flags, 0);
    ScriptValue v;
    SetNumber(&v, 3);
    // Absence is reported here as a pointer to a nil value, whereas FastMetamethod returns a null
    // pointer.
    EXPECT_EQ(GetMetamethodByObject(S, &v, EV_INDEX)->tt, TYPE_NIL);
    SetStringRef(&v, InternString(S, "x"));
    EXPECT_EQ(GetMetamethodByObject(S, &v, EV_INDEX)->tt, TYPE_NIL);
}

TEST(VmState, CloseRunsFinalizersAndSurvivesAFailingOne) {
    // A lambda used as a plain function pointer cannot capture, so the counter is static and has
    // to be reset for repeated runs.
    static int calls;
    calls = 0;
    ScriptState* L = OpenState();
    ScriptTable* mt = NewTableObject(L, 0, 0);
    NativeClosure* gc = NewNativeClosure(L, 0);
    gc->fn = [](ScriptState* L) -> uint32_t {
        // The count goes up before the error is raised, so the failing finalizer is included in
        // the three.
        if (++calls == 1) RaiseError(L, ERR_MEM);
        return 0;
    };
    SetFunctionRef(TableSetString(L, mt, L->global->eventNames[EV_GC]), gc);
    for (int i = 0; i < 3; ++i) NewUserdataObject(L, 16)->metatable = mt;
    CloseState(L);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tb::vm
