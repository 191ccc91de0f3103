// The whole-table operations on a bare machine (no script library open).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "vm/api.h"
#include "vm/table_ops.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

using test::Machine;
using test::Protect;

// Pushes a list table of numbers (NaN: a hole).
void PushList(ScriptState* L, const std::vector<double>& items) {
    NewTable(L);
    for (size_t i = 0; i < items.size(); ++i) {
        // NaN is the one number unequal to itself. Skipping it leaves its key nil while later
        // items keep their own keys, so {4, NaN, 7} fills keys 0 and 2.
        if (items[i] != items[i]) continue;
        PushNumber(L, items[i]);
        // The store pops the value, which leaves the table on top again for the next round.
        RawSetIndex(L, -2, int(i));
    }
}

std::vector<double> Items(ScriptState* L, int idx, int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        RawGetIndex(L, idx, i);
        // A nil is reported as -1, so lists read through this helper should not hold -1
        // themselves.
        out.push_back(GetValueType(L, -1) == TYPE_NIL ? -1 : GetNumberAt(L, -1));
        // Dropping the value each time keeps a relative idx valid for the next read.
        SetStackTop(L, -2);
    }
    return out;
}

TEST(VmTableOps, InsertAndRemoveKeepTheListContiguous) {
    Machine L;
    struct Case {
        int32_t position;
        std::vector<double> after;
    } inserts[] = {
        {0, {9, 1, 2, 3}}, {2, {1, 2, 9, 3}}, {3, {1, 2, 3, 9}}, {4, {1, 2, 3, 9}}, {-1, {1, 2, 3, 9}},
    };
    for (const Case& c : inserts) {
        SetStackTop(L, 0);
        PushList(L, {1, 2, 3});
        PushNumber(L, 9);
        // Keys start at 0, so position 2 puts the 9 before the 3, and 3 appends. Positions outside
        // the list, 4 and -1, append as well.
        ListInsert(L, 1, -1, c.position);
        // The inserted value stays on the stack beside the table; the caller has to drop it.
        EXPECT_EQ(GetStackTop(L), 2) << "position " << c.position;
        EXPECT_EQ(Items(L, 1, 4), c.after) << "position " << c.position;
    }
    struct Removal {
        int32_t position;
        double removed;
        std::vector<double> after;
    } removals[] = {{0, 1, {2, 3, -1}}, {1, 2, {1, 3, -1}}, {7, 3, {1, 2, -1}}, {-3, 3, {1, 2, -1}}};
    // Removing position 1 from {1, 2, 3} pushes the 2, moves the 3 down to key 1 and leaves key 2
    // nil, shown as -1. Positions outside the list, 7 and -3, take the last item.
    for (const Removal& c : removals) {
        SetStackTop(L, 0);
        PushList(L, {1, 2, 3});
        ASSERT_TRUE(ListRemove(L, -1, c.position));
        EXPECT_EQ(GetNumberAt(L, -1), c.removed) << "position " << c.position;
        EXPECT_EQ(Items(L, 1, 3), c.after) << "position " << c.position;
    }
    SetStackTop(L, 0);
    PushList(L, {NAN, 5});  // the list ends before key 0
    EXPECT_FALSE(ListRemove(L, 1, 0));
    // A removal that finds no item pushes nothing, so a caller must check the result before
    // popping.
    EXPECT_EQ(GetStackTop(L), 1);
}

TEST(VmTableOps, ListLengthsAndPushedItems) {
    Machine L;
    PushList(L, {4, 5, NAN, 7});
    // The hole at key 2 ends the list, and the 7 at key 3 does not count.
    EXPECT_EQ(ListLength(L, 1), 2);
    EXPECT_EQ(PushListItems(L, 1, 999), 2);
    EXPECT_EQ(GetNumberAt(L, -1), 5);
    SetStackTop(L, 1);
    // The limit is checked against the whole length: with two items and room for one, not even the
    // first is pushed.
    EXPECT_EQ(PushListItems(L, 1, 1), -1) << "more items than allowed";
    EXPECT_EQ(GetStackTop(L), 1);

    // Sort's length without a function also ends at an empty string.
    NewTable(L);
    const char* words[] = {"b", "a", "", "c"};
    for (int i = 0; i < 4; ++i) {
        PushString(L, words[i]);
        RawSetIndex(L, 2, i);
    }
    EXPECT_EQ(ListLength(L, 2), 4);
    // The empty string at key 2 ends this count at 2, though the plain length sees all four items.
    EXPECT_EQ(ListLengthToEmptyString(L, 2), 2);

    std::vector<std::string> texts;
    PushList(L, {1.5, 2});
    EXPECT_TRUE(ReadTextList(L, 3, &texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"1.5", "2"}));
    NewTable(L);
    PushString(L, "x");
    RawSetIndex(L, -2, 0);
    NewTable(L);
    // The inner table is on top and the list just below it, so this stores the table as item 1 and
    // pops it.
    RawSetIndex(L, -2, 1);
    EXPECT_FALSE(ReadTextList(L, 4, &texts)) << "a table item";
    EXPECT_EQ(GetStackTop(L), 4);
}

TEST(VmTableOps, ConcatJoinsARangeAndStopsAtANonText) {
    Machine L;
    NewTable(L);
    const char* words[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        PushString(L, words[i]);
        RawSetIndex(L, 1, i);
    }
    // A first and last of 0 together mean the whole list, not item 0 alone. Other ranges include
    // both ends, and one whose last lies before its first gives an empty text without an error.
    struct Case {
        int64_t first, last;
        std::string text;
    } cases[] = {{0, 0, "a-b-c"}, {1, 2, "b-c"}, {2, 1, ""}, {0, -1, ""}};
    for (const Case& c : cases) {
        ASSERT_EQ(PushListConcat(L, 1, {.separator = "-", .separatorLength = 1, .first = c.first, .last = c.last}),
                  ERR_NONE);
        EXPECT_EQ(std::string(GetStringAt(L, -1), StringLength(L, -1)), c.text) << c.first << ".." << c.last;
        SetStackTop(L, 1);
    }
    EXPECT_EQ(PushListConcat(L, 1, {.first = 0, .last = 3}), ERR_STRINGEXPECTED) << "key 3 is nil";
}

TEST(VmTableOps, ConcatJoinsNumbersLongTextsAndEmbeddedNuls) {
    // Items of every kind a join takes: numbers in their text form (the
    // table keeps the numbers), empty strings, a text with a NUL in it and
    // texts far past any one block, in a list long enough that the result
    // is megabytes; a separator of several bytes. A failed join pushes
    // nothing. The collector-stress build, which collects at every
    // allocation, joins a tenth as many (still far past any one block).
#if defined(TB_GC_STRESS) && TB_GC_STRESS
    constexpr int kItems = 20000;
#else
    constexpr int kItems = 200000;
#endif
    Machine L;
    NewTable(L);
    std::vector<std::string> items;
    const double numbers[] = {0, -0.0, 1.5, -7, 1e100, 0.1, 123456789012345.0};
    for (int i = 0; i < kItems; ++i) {
        std::string text;
        switch (i % 5) {
        case 0: {
            // Number items come at every fifth index, so i / 5 walks through all seven values in
            // turn: 0, 5 and 10 give 0, -0.0 and 1.5.
            const double d = numbers[(i / 5) % 7];
            PushNumber(L, d);
            char buf[64];
            // The expected text is made separately with 14 significant digits. The 15-digit value
            // therefore appears in exponent form, and -0.0 keeps its sign.
            std::snprintf(buf, sizeof buf, "%.14g", d);
            text = buf;
            break;
        }
        case 1: text = ""; PushString(L, ""); break;
        // The length is passed explicitly, since a C string would end at the NUL and lose the "b".
        case 2: text = std::string("a\0b", 3); PushBytes(L, text.data(), text.size()); break;
        // Indexes 3, 1003, 2003 and so on get texts of 3000 to 3006 characters, so long items fall
        // between short ones at varying sizes.
        case 3: text = i % 1000 == 3 ? std::string(3000 + i % 7, char('A' + i % 26)) : "line " + std::to_string(i);
                PushBytes(L, text.data(), text.size());
                break;
        default: text = "\n"; PushString(L, "\n"); break;
        }
        RawSetIndex(L, 1, i);
        items.push_back(text);
    }
    std::string want;
    for (size_t i = 0; i < items.size(); ++i) want += (i ? "<->" : "") + items[i];
    ASSERT_EQ(PushListConcat(L, 1, {.separator = "<->", .separatorLength = 3, .first = 0, .last = 0}), ERR_NONE);
    ASSERT_EQ(GetStackTop(L), 2);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of megabytes; the
    // lengths are shown instead.
    EXPECT_TRUE(std::string(GetStringAt(L, -1), StringLength(L, -1)) == want) << "lengths "
        << StringLength(L, -1) << " and " << want.size();
    SetStackTop(L, 1);
    RawGetIndex(L, 1, 0);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NUMBER) << "the table keeps its numbers";
    SetStackTop(L, 1);

    PushBoolean(L, 1);
    // A boolean has no text form for a join. At key 7 it is met after seven good items, so the
    // failure comes with part of the result already gathered.
    RawSetIndex(L, 1, 7);
    EXPECT_EQ(PushListConcat(L, 1, {.first = 0, .last = 0}), ERR_STRINGEXPECTED);
    EXPECT_EQ(GetStackTop(L), 1) << "nothing pushed";
}

// A comparison that answers "less" for every pair cannot be sorted by.
uint32_t AlwaysLess(ScriptState* L) {
    PushNumber(L, 1);
    return 1;
}

uint32_t Descending(ScriptState* L) {
    // The function answers whether the first argument goes before the second, so "greater" gives
    // descending order. The sort must take the number 0 as no; otherwise every pair would count as
    // less.
    PushNumber(L, GetNumberAt(L, 1) > GetNumberAt(L, 2) ? 1 : 0);
    return 1;
}

TEST(VmTableOps, SortOrdersByTheMachineOrAFunction) {
    Machine L;
    PushList(L, {5, 3, 9, 1, 7, 3, 8, 2});
    // Function index 0 selects the machine's own ordering. Two failures are told apart: a raised
    // error shows in Protect's result, a reported one in SortList's. The inner assertion leaves
    // only the lambda.
    ASSERT_EQ(Protect(L, [&] { ASSERT_EQ(SortList(L, 1, 8, 0), ERR_NONE); }), 0u);
    EXPECT_EQ(Items(L, 1, 8), (std::vector<double>{1, 2, 3, 3, 5, 7, 8, 9}));

    PushCClosure(L, Descending, 0);
    ASSERT_EQ(Protect(L, [&] { ASSERT_EQ(SortList(L, 1, 8, 2), ERR_NONE); }), 0u);
    EXPECT_EQ(Items(L, 1, 8), (std::vector<double>{9, 8, 7, 5, 3, 3, 2, 1}));

    // Only the first three items: the rest stay where they are.
    PushList(L, {3, 2, 1, 0});
    ASSERT_EQ(Protect(L, [&] { ASSERT_EQ(SortList(L, 3, 3, 0), ERR_NONE); }), 0u);
    // The 0 at key 3 is the smallest value but lies outside the count of 3, so it must not move.
    EXPECT_EQ(Items(L, 3, 4), (std::vector<double>{1, 2, 3, 0}));

    PushList(L, {4, 1, 3, 2, 6, 5});
    PushCClosure(L, AlwaysLess, 0);
    ErrorCode err = ERR_NONE;
    // The contradictory function is reported through the return value, not raised, so Protect
    // still answers 0 and err carries the code out of the lambda.
    ASSERT_EQ(Protect(L, [&] { err = SortList(L, 4, 6, 5); }), 0u);
    EXPECT_EQ(err, ERR_SORTFUNC);
    EXPECT_EQ(GetStackTop(L), 5) << "the sort leaves the stack as it found it";
}

TEST(VmTableOps, DeepCopiesKeepSharingAndCycles) {
    Machine L;
    // t = {inner = s, again = s, self = t} with s = {1 = 42}.
    NewTable(L);
    NewTable(L);
    PushNumber(L, 42);
    RawSetIndex(L, 2, 1);
    PushString(L, "inner");
    PushCopy(L, 2);
    RawSetKey(L, 1);
    PushString(L, "again");
    PushCopy(L, 2);
    RawSetKey(L, 1);
    PushString(L, "self");
    // Storing t in itself makes the cycle. A copy that did not remember tables already copied
    // would recurse without end here.
    PushCopy(L, 1);
    RawSetKey(L, 1);
    // This drops the direct reference to s, which stays reachable through t's fields.
    SetStackTop(L, 1);

    PushTableCopy(L, 1, true);
    ASSERT_EQ(GetStackTop(L), 2);
    // The result stays on the stack and its index is returned, so earlier results remain valid.
    // The table index must be absolute, because the key is pushed before the lookup.
    auto field = [&](int t, const char* key) {
        PushString(L, key);
        RawGetKey(L, t);
        return GetStackTop(L);
    };
    const int inner = field(2, "inner");
    const int again = field(2, "again");
    const int self = field(2, "self");
    const int original = field(1, "inner");
    EXPECT_TRUE(IsRawEqual(L, inner, again)) << "a shared table is copied once";
    EXPECT_TRUE(IsRawEqual(L, self, 2)) << "the cycle points at the copy";
    EXPECT_FALSE(IsRawEqual(L, inner, original));
    RawGetIndex(L, inner, 1);
    EXPECT_EQ(GetNumberAt(L, -1), 42);

    SetStackTop(L, 1);
    PushTableCopy(L, -1, false);
    // The two field calls may run in either order, as each returns the absolute index of what it
    // pushed.
    EXPECT_TRUE(IsRawEqual(L, field(2, "inner"), field(1, "inner"))) << "a shallow copy shares the values";
}

// A visitor that answers 100 + the key for the value 3, nil otherwise.
uint32_t StopAtThree(ScriptState* L) {
    // The key arrives at index 1 and the value at 2, so the 3 stored at key 2 yields 102.
    if (GetNumberAt(L, 2) == 3) PushNumber(L, 100 + GetNumberAt(L, 1));
    else PushNil(L);
    return 1;
}

uint32_t PlainCall(ScriptState* L, int funcIdx) {
    PushCopy(L, funcIdx);
    // The key and value are already on top. Moving the function copy below them gives the order
    // function, key, value that the call needs.
    InsertSlot(L, -3);
    return ProtectedCall(L, 2, 1, 0);
}

TEST(VmTableOps, VisitsStopAtTheFirstResult) {
    Machine L;
    PushList(L, {1, 2, 3, 4});
    PushCClosure(L, StopAtThree, 0);
    EXPECT_EQ(VisitTable(L, {.tableIdx = 1, .funcIdx = 2, .listOnly = true, .call = PlainCall}), 1u);
    EXPECT_EQ(GetNumberAt(L, -1), 102) << "index 2 holds the 3";
    SetStackTop(L, 2);
    EXPECT_EQ(VisitTable(L, {.tableIdx = 1, .funcIdx = 2, .listOnly = false, .call = PlainCall}), 1u);
    EXPECT_EQ(GetNumberAt(L, -1), 102);
    SetStackTop(L, 2);
    PushList(L, {1, 2});
    // Without a match the visit returns 0 and leaves no result behind, in list order and in a full
    // traversal alike.
    EXPECT_EQ(VisitTable(L, {.tableIdx = 3, .funcIdx = 2, .listOnly = true, .call = PlainCall}), 0u);
    EXPECT_EQ(VisitTable(L, {.tableIdx = 3, .funcIdx = 2, .listOnly = false, .call = PlainCall}), 0u);
    EXPECT_EQ(GetStackTop(L), 3);

    // The last argument is the previous key, so -1 starts the walk at key 0; the key is pushed
    // first, then the value.
    EXPECT_EQ(PushNextListItem(L, 1, -1), 2);
    EXPECT_EQ(GetNumberAt(L, -2), 0);
    EXPECT_EQ(GetNumberAt(L, -1), 1);
    EXPECT_EQ(PushNextListItem(L, 1, 3), 0);
    // The key after INT32_MAX does not fit in 32 bits, so the walk must end here without adding 1.
    EXPECT_EQ(PushNextListItem(L, 1, INT32_MAX), 0);
}

TEST(VmTableOps, FoldedKeysAndProtectedMetatables) {
    Machine L;
    NewTable(L);
    PushString(L, "name\xc4");  // Latin-1 A with diaeresis folds to \xe4
    PushNumber(L, 1);
    RawSetKey(L, 1);
    PushString(L, "name\xe4");
    PushNumber(L, 1);
    RawSetKey(L, 1);
    // This differs from both stored keys at least in its ASCII letters, so an exact lookup would
    // miss it.
    PushString(L, "NAME\xc4");
    EXPECT_TRUE(HasFoldedKey(L, 1, 2));
    PushString(L, "other");
    EXPECT_FALSE(HasFoldedKey(L, 1, 3));
    SetStackTop(L, 1);

    NewTable(L);  // the metatable, unprotected
    ASSERT_EQ(SetOpenMetatable(L, 1, 2), ERR_NONE);
    PushVisibleMetatable(L, 1);
    EXPECT_TRUE(IsRawEqual(L, -1, 2));
    SetStackTop(L, 2);
    PushString(L, "__metatable");
    PushString(L, "locked");
    RawSetKey(L, 2);
    PushVisibleMetatable(L, 1);
    // With a "__metatable" field present, its value is shown in place of the metatable itself.
    EXPECT_STREQ(GetStringAt(L, -1), "locked");
    PushNil(L);
    // Even removal, by passing nil, is refused once that field exists, and the stack stays as it
    // was.
    EXPECT_EQ(SetOpenMetatable(L, 1, -1), ERR_PROTMETATABLE);
    EXPECT_EQ(GetStackTop(L), 4);
    PushVisibleMetatable(L, 2);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL) << "a table without metatable";
}

}  // namespace
}  // namespace tb::vm
