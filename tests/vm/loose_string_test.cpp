// Concatenation results are loose strings (not in the string table): they
// must behave exactly like interned strings wherever scripts can tell.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vm/api.h"
#include "vm/gc.h"
#include "vm/proto_builder.h"
#include "vm/opcodes.h"
#include "vm/strings.h"
#include "vm/table.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

class LooseStrings : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    // Pushes head .. tail made by concatenation.
    void PushJoined(const char* head, const char* tail) {
        PushString(L, head);
        PushString(L, tail);
        ConcatValues(L, 2);
    }
    void PushJoined(const char* head, double tail) {
        PushString(L, head);
        PushNumber(L, tail);
        ConcatValues(L, 2);
    }
    ScriptString* StringAt(int idx) {
        const ScriptValue* v = idx > 0 ? L->base + (idx - 1) : L->top + idx;
        return AsString(v);
    }
    // The keys of the table at idx in traversal order.
    std::vector<std::string> Keys(int idx) {
        std::vector<std::string> keys;
        PushNil(L);
        while (Next(L, idx)) {
            PushCopy(L, -2);
            keys.emplace_back(GetStringAt(L, -1));
            SetStackTop(L, -3);
        }
        return keys;
    }
};

TEST_F(LooseStrings, EqualToInternedAndLooseTwins) {
    PushJoined("ab", "c");      // 1: loose "abc"
    ASSERT_NE(StringAt(1)->loose, 0);
    PushString(L, "abc");       // 2: interned
    EXPECT_EQ(StringAt(2)->loose, 0);
    PushJoined("a", "bc");      // 3: another loose "abc"
    PushJoined("ab", "d");      // 4: same length, other bytes
    PushJoined("ab", "cd");     // 5: longer
    PushJoined("ab", 1.5);      // 6: "ab1.5", a number formatted in place
    EXPECT_STREQ(GetStringAt(L, 6), "ab1.5");
    EXPECT_NE(StringAt(1), StringAt(3));
    for (auto [a, b, equal] : std::vector<std::tuple<int, int, int>>{
             {1, 2, 1}, {2, 1, 1}, {1, 3, 1}, {1, 1, 1}, {1, 4, 0}, {4, 2, 0}, {1, 5, 0}, {5, 1, 0}}) {
        EXPECT_EQ(IsRawEqual(L, a, b), equal) << a << " " << b;
        EXPECT_EQ(IsEqual(L, a, b), equal) << a << " " << b;
    }
    // Strings with NUL bytes compare every byte.
    PushBytes(L, "x\0y", 3);
    PushBytes(L, "\0y", 2);
    ConcatValues(L, 2);  // 7: "x\0y\0y"
    PushBytes(L, "x\0y\0z", 5);
    EXPECT_EQ(IsRawEqual(L, 7, 8), 0);
}

TEST_F(LooseStrings, TableKeysAreInterned) {
    NewTable(L);              // 1
    PushJoined("na", "me");   // loose key
    PushNumber(L, 7);
    RawSetKey(L, 1);
    // Read back with an interned key, a loose one and through GetTable.
    PushString(L, "name");
    RawGetKey(L, 1);
    EXPECT_EQ(GetNumberAt(L, -1), 7);
    PushJoined("n", "ame");
    RawGetKey(L, 1);
    EXPECT_EQ(GetNumberAt(L, -1), 7);
    PushJoined("n", "amex");
    GetTable(L, 1);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);
    SetStackTop(L, 1);
    // The stored key is the interned string, whatever made the entry.
    PushNil(L);
    ASSERT_TRUE(Next(L, 1));
    EXPECT_EQ(StringAt(-2)->loose, 0);
    EXPECT_EQ(StringAt(-2), InternString(L, "name"));
    SetStackTop(L, 1);
    // A loose key of an existing entry overwrites it instead of adding one.
    PushJoined("nam", "e");
    PushNumber(L, 8);
    SetTable(L, 1);
    EXPECT_EQ(Keys(1).size(), 1u);
    PushString(L, "name");
    RawGetKey(L, 1);
    EXPECT_EQ(GetNumberAt(L, -1), 8);
}

TEST_F(LooseStrings, TraversalOrderMatchesInternedKeys) {
    NewTable(L);  // 1: filled with interned keys
    NewTable(L);  // 2: the same keys made by concatenation
    for (int i = 0; i < 200; ++i) {
        std::string key = "key" + std::to_string(i * 7919 % 1000);
        PushString(L, key.c_str());
        PushNumber(L, i);
        RawSetKey(L, 1);
        PushJoined("key", double(i * 7919 % 1000));
        PushNumber(L, i);
        RawSetKey(L, 2);
    }
    EXPECT_EQ(Keys(1), Keys(2));
    EXPECT_EQ(Keys(1).size(), 200u);
}

TEST_F(LooseStrings, GlobalsSetByLooseNameFoundByScripts) {
    PushJoined("glo", "bal");
    PushNumber(L, 42);
    SetTable(L, GLOBALS_INDEX);
    ProtoBuilder b(L);
    b.MaxStack(2);
    b.ABx(OP_GETGLOBAL, 0, b.K("global"));
    b.ABC(OP_RETURN, 0, 2, 0);
    PushScriptFunction(L, b.Build());
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_EQ(GetNumberAt(L, -1), 42);
}

TEST_F(LooseStrings, CollectedLikeOtherStrings) {
    NewTable(L);  // 1
    PushJoined("kept", "key");
    PushNumber(L, 1);
    RawSetKey(L, 1);  // the loose original dies; its interned twin is the key
    PushJoined("on", "stack");  // 2: reachable from the stack only
    const size_t before = L->global->bytesInUse;
    for (int i = 0; i < 1000; ++i) {
        PushJoined("garbage", double(i));
        SetStackTop(L, -2);
    }
#if !(defined(TB_GC_STRESS) && TB_GC_STRESS)
    EXPECT_GT(L->global->bytesInUse, before);
#endif
    RunGarbageCollector(L);
    EXPECT_LE(L->global->bytesInUse, before);
    EXPECT_STREQ(GetStringAt(L, 2), "onstack");
    size_t loose = 0;
    for (GCHeader* o = L->global->looseStrings; o; o = o->next) ++loose;
    EXPECT_EQ(loose, 1u);
    PushJoined("kept", "key");
    RawGetKey(L, 1);
    EXPECT_EQ(GetNumberAt(L, -1), 1);
}

}  // namespace
}  // namespace tb::vm
