/*
 * Checks the commands that work on script tables: list access, sorting, traversal, callbacks,
 * metatables and copying, with a few value and pointer commands at the end. Lists start at key 0
 * and end at the first nil, which many expectations rest on. Run takes its arguments off the
 * stack, so a test that looks at a table afterwards pushes a copy first and keeps the original in
 * slot 1; results then start at slot 2. After a failed run the stack is back to what lay below the
 * arguments.
 */
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "conv_fixture.h"
#include "kernel/runtime_state.h"

namespace tb::stdlib::test {
namespace {

// Adds helpers that read and build lists with raw access, so metamethods cannot change what a test
// sees.
class TableTest : public ConvTest {
protected:
    // The list items (keys 0, 1, ... up to the first nil) as numbers.
    std::vector<double> Numbers(int idx) {
        std::vector<double> out;
        for (int i = 0;; ++i) {
            vm::RawGetIndex(L, idx, i);
            bool end = vm::GetValueType(L, -1) == vm::TYPE_NIL;
            if (!end) out.push_back(vm::GetNumberAt(L, -1));
            vm::SetStackTop(L, -2);
            if (end) return out;
        }
    }
    // Needs a count because it reads past holes, which appear as <nil>.
    std::vector<std::string> Strings(int idx, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            vm::RawGetIndex(L, idx, i);
            out.push_back(vm::GetValueType(L, -1) == vm::TYPE_NIL ? "<nil>" : Str(-1));
            vm::SetStackTop(L, -2);
        }
        return out;
    }
    void PushNumbers(const std::vector<double>& values) {
        vm::NewTable(L);
        for (size_t i = 0; i < values.size(); ++i) {
            vm::PushNumber(L, values[i]);
            vm::RawSetIndex(L, -2, int(i));
        }
    }
};

TEST_F(TableTest, ListLengthEndsAtTheFirstHole) {
    PushList({V(10), V(11), Hole(), V(13)});
    ASSERT_EQ(Run("listitems", 1), 0u);
    EXPECT_EQ(Num(1), 2);

    PushList({V(10), V(11), Hole(), V(13)});
    ASSERT_EQ(Run("unpack", 1), 0u);
    // Slot 1 still holds the result of listitems, so the two items unpacked lie in slots 2 and 3.
    ASSERT_EQ(Results(), 3);
    EXPECT_EQ(Num(2), 10);
    EXPECT_EQ(Num(3), 11);
    vm::SetStackTop(L, 0);

    // InsertItem past the end appends at the first hole.
    PushList({V(10), V(11), Hole(), V(13)});
    vm::PushCopy(L, 1);
    vm::PushNumber(L, 99);
    vm::PushNumber(L, 10);
    ASSERT_EQ(Run("insertitem", 3), 0u);
    // Filling key 2 also joins 13 at key 3 to the list, so Numbers sees four items.
    EXPECT_EQ(Numbers(1), (std::vector<double>{10, 11, 99, 13}));

    EXPECT_EQ(Call("listitems", [&] { vm::PushNumber(L, 1); }), ERR_TABEXPECTED);
}

// Positions count from 0. A negative position, one past the last item or none at all means the
// end: insertion appends there and removal takes the last item.
TEST_F(TableTest, InsertAndRemoveMoveTheItems) {
    struct Case {
        double position;  // NaN: absent
        std::vector<double> after;
    } inserts[] = {
        {0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {3, {1, 2, 3, 9}}, {-5, {1, 2, 3, 9}}, {NAN, {1, 2, 3, 9}},
    };
    for (const Case& c : inserts) {
        vm::SetStackTop(L, 0);
        PushNumbers({1, 2, 3});
        vm::PushCopy(L, 1);
        vm::PushNumber(L, 9);
        if (!std::isnan(c.position)) vm::PushNumber(L, c.position);
        ASSERT_EQ(Run("insertitem", std::isnan(c.position) ? 2 : 3), 0u);
        EXPECT_EQ(Numbers(1), c.after) << c.position;
    }
    struct Removal {
        double position;
        double removed;
        std::vector<double> after;
    } removals[] = {{0, 1, {2, 3}}, {1, 2, {1, 3}}, {7, 3, {1, 2}}, {-1, 3, {1, 2}}, {NAN, 3, {1, 2}}};
    for (const Removal& c : removals) {
        vm::SetStackTop(L, 0);
        PushNumbers({1, 2, 3});
        vm::PushCopy(L, 1);
        if (!std::isnan(c.position)) vm::PushNumber(L, c.position);
        ASSERT_EQ(Run("removeitem", std::isnan(c.position) ? 1 : 2), 0u);
        ASSERT_EQ(Results(), 2);
        EXPECT_EQ(Num(2), c.removed);
        EXPECT_EQ(Numbers(1), c.after) << c.position;
        // Three items became two, so key 2 has to be cleared; otherwise removing the item at 0
        // would leave 2, 3, 3.
        vm::RawGetIndex(L, 1, 2);
        EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL) << "the old last key is cleared";
    }
    ASSERT_EQ(Call("removeitem", [&] { vm::NewTable(L); }), 0u);
    EXPECT_EQ(Results(), 0) << "an empty list gives no result";
}

TEST_F(TableTest, UnpackStaysWithinTheResultLimit) {
    // A command returns its number of results and its error codes through the same value, so 999
    // results is the most that unpack may give.
    std::vector<double> many(999, 1.0);
    PushNumbers(many);
    ASSERT_EQ(Run("unpack", 1), 0u);
    EXPECT_EQ(Results(), 999);
    vm::SetStackTop(L, 0);
    many.push_back(1);  // 1000 results would read as an error code
    PushNumbers(many);
    EXPECT_EQ(Run("unpack", 1), ERR_STACK);
}

// The keys first and last are both included. A last of 0 after first 2 reads to the end of the
// list, while first 3 with last 1 gives an empty text.
TEST_F(TableTest, ConcatJoinsStringsAndNumbers) {
    struct Case {
        std::vector<double> args;  // separator "-" always; first, last when given
        const char* text;
    } cases[] = {{{}, "a-b-c-1.5"}, {{1, 1}, "b"}, {{2, 0}, "c-1.5"}, {{3, 1}, ""}, {{0, 2}, "a-b-c"}};
    for (const Case& c : cases) {
        vm::SetStackTop(L, 0);
        PushList({S("a"), S("b"), S("c"), V(1.5)});
        vm::PushString(L, "-");
        for (double d : c.args) vm::PushNumber(L, d);
        ASSERT_EQ(Run("concat", 2 + int(c.args.size())), 0u);
        EXPECT_EQ(Str(1), c.text);
    }
    ASSERT_EQ(Call("concat", [&] { PushList({S("x"), S("y")}); }), 0u);
    EXPECT_EQ(Str(1), "xy") << "the default separator is empty";
    ASSERT_EQ(Call("concat", [&] { vm::NewTable(L); }), 0u);
    EXPECT_EQ(Str(1), "");
    // An explicit last is not cut to the list length: key 3 is nil and cannot be joined.
    EXPECT_EQ(Call("concat",
                   [&] {
                       PushList({S("a"), S("b"), S("c")});
                       vm::PushString(L, "-");
                       vm::PushNumber(L, 0);
                       vm::PushNumber(L, 5);
                   }),
              ERR_STRINGEXPECTED);
    EXPECT_EQ(Call("concat", [&] { PushList({S("a"), [&] { vm::NewTable(L); }}); }), ERR_STRINGEXPECTED);
}

uint32_t NumberLess(vm::ScriptState* L) {
    vm::PushNumber(L, vm::GetNumberAt(L, 1) < vm::GetNumberAt(L, 2) ? 1 : 0);
    return 1;
}
// Says yes even to an item compared with itself, which no order allows. Tests below also use it as
// a plain function value and as a metamethod.
uint32_t AlwaysLess(vm::ScriptState* L) {
    vm::PushNumber(L, 1);
    return 1;
}
// This comparison raises its error and the next one returns it as a code; the sort must pass on
// both.
uint32_t RaisingLess(vm::ScriptState* L) { vm::RaiseError(L, ERR_WRONGUSAGE); }
uint32_t ReturnsErrorCode(vm::ScriptState*) { return ERR_WRONGOP; }
// Compares records {k = number} by k only.
uint32_t RecordLess(vm::ScriptState* L) {
    // The first record's number ends up at -2 and the second's at -1. The answer is given as text,
    // so the sort has to take the string 0 as a no.
    vm::PushString(L, "k");
    vm::RawGetKey(L, 1);
    vm::PushString(L, "k");
    vm::RawGetKey(L, 2);
    vm::PushString(L, vm::GetNumberAt(L, -2) < vm::GetNumberAt(L, -1) ? "1" : "0");
    return 1;
}

TEST_F(TableTest, SortWithoutFunctionIsCaseInsensitive) {
    PushList({S("b"), S("A"), S("c"), S("B"), S("a")});
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("sort", 1), 0u);
    std::vector<std::string> sorted = Strings(1, 5);
    // The order within A and a, or b and B, is not fixed, so case is removed before comparing.
    for (std::string& s : sorted) s[0] = char(std::tolower(s[0]));
    EXPECT_EQ(sorted, (std::vector<std::string>{"a", "a", "b", "b", "c"}));
    vm::SetStackTop(L, 0);

    // The empty string ends the list for the sort: only "z" takes part.
    PushList({S("z"), S(""), S("b"), S("a")});
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("sort", 1), 0u);
    // Items from the empty string on keep their places, though b and a are out of order.
    EXPECT_EQ(Strings(1, 4), (std::vector<std::string>{"z", "", "b", "a"}));
    vm::SetStackTop(L, 0);

    PushList({S("\xe9t\xe9"), S("\xc9T\xc9"), S("ab")});  // Latin-1 letters compare without case
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("sort", 1), 0u);
    // The two accented words compare equal and may come in either order, so just the first place
    // is checked.
    EXPECT_EQ(Strings(1, 1)[0], "ab");

    EXPECT_EQ(Call("sort", [&] { PushList({V(1), S("b"), V(3)}); }), ERR_NUMSTRCMP);
    EXPECT_EQ(Call("sort", [&] { PushList({V(1), [&] { vm::NewTable(L); }}); }), ERR_WRONGOP);
    // The list is empty, so this shows that the function argument is checked even when there is
    // nothing to compare.
    EXPECT_EQ(Call("sort",
                   [&] {
                       vm::NewTable(L);
                       vm::PushNumber(L, 1);
                   }),
              ERR_FUNCEXPECTED);
}

TEST_F(TableTest, SortMatchesStdSortOnRandomLists) {
    std::mt19937 rng(7);
    for (int size : {0, 1, 2, 3, 4, 5, 17, 100, 1000}) {
        for (bool withFunction : {false, true}) {
            std::vector<double> values(static_cast<size_t>(size));
            for (double& v : values) v = double(rng() % 50);  // many equal items
            vm::SetStackTop(L, 0);
            PushNumbers(values);
            vm::PushCopy(L, 1);
            if (withFunction) vm::PushCClosure(L, NumberLess, 0);
            ASSERT_EQ(Run("sort", withFunction ? 2 : 1), 0u) << size;
            // Equal numbers cannot be told apart, so the result must match std::sort exactly
            // although the order of equal items is not kept.
            std::sort(values.begin(), values.end());
            EXPECT_EQ(Numbers(1), values) << size << " " << withFunction;
        }
    }
}

TEST_F(TableTest, SortKeepsEveryItemButNotTheirOrder) {
    // Items that compare equal stay in the list; their order is not kept.
    vm::NewTable(L);
    std::mt19937 rng(3);
    const int n = 200;
    for (int i = 0; i < n; ++i) {
        vm::NewTable(L);
        // Five possible keys among 200 records force many ties, and the id tells the records
        // apart.
        vm::PushNumber(L, double(rng() % 5));
        SetField(-2, "k");
        vm::PushNumber(L, i);
        SetField(-2, "id");
        vm::RawSetIndex(L, 1, i);
    }
    vm::PushCopy(L, 1);
    vm::PushCClosure(L, RecordLess, 0);
    ASSERT_EQ(Run("sort", 2), 0u);
    std::set<double> ids;
    double lastKey = -1;
    for (int i = 0; i < n; ++i) {
        vm::RawGetIndex(L, 1, i);
        // k is pushed first, so the record moves to -2 for the second lookup; after it k is at -2
        // and id at -1.
        GetField(-1, "k");
        GetField(-2, "id");
        EXPECT_GE(Num(-2), lastKey);
        lastKey = Num(-2);
        ids.insert(Num(-1));
        vm::SetStackTop(L, 1);
    }
    EXPECT_EQ(ids.size(), size_t(n));
}

TEST_F(TableTest, BrokenComparisonsEndTheSort) {
    for (int size : {4, 5, 10, 50}) {  // three items are ordered without partitioning
        std::vector<double> values(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) values[size_t(i)] = i;
        vm::SetStackTop(L, 0);
        PushNumbers(values);
        // With a comparison that never says no, a scan for the partition border would run off the
        // list, so the sort has to notice and stop with an error.
        vm::PushCClosure(L, AlwaysLess, 0);
        EXPECT_EQ(Run("sort", 2), ERR_SORTFUNC) << size;
    }
    EXPECT_EQ(Call("sort",
                   [&] {
                       PushNumbers({3, 2, 1});
                       vm::PushCClosure(L, RaisingLess, 0);
                   }),
              ERR_WRONGUSAGE);
    EXPECT_EQ(Call("sort",
                   [&] {
                       PushNumbers({3, 2, 1});
                       vm::PushCClosure(L, ReturnsErrorCode, 0);
                   }),
              ERR_WRONGOP);
}

TEST_F(TableTest, NextItemVisitsEveryKeyOfAMixedTable) {
    vm::NewTable(L);
    std::set<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        vm::PushNumber(L, i * 10);
        // Keys 0 to 4 here, then three names, 2.5 and true: ten keys in all.
        vm::RawSetIndex(L, 1, i);
        expected.insert("n" + std::to_string(i));
    }
    for (const char* key : {"alpha", "beta", "gamma"}) {
        vm::PushString(L, key);
        SetField(1, key);
        expected.insert(key);
    }
    vm::PushNumber(L, 2.5);
    vm::PushString(L, "frac");
    vm::RawSetKey(L, 1);
    expected.insert("n2.5");
    vm::PushBoolean(L, 1);
    vm::PushString(L, "bool");
    vm::RawSetKey(L, 1);
    expected.insert("true");

    std::set<std::string> seen;
    vm::PushNil(L);  // the key
    // Ten keys need eleven steps; the limit of 20 ends the loop if the traversal does not.
    for (int steps = 0; steps < 20; ++steps) {
        // Slot 1 is the table and slot 2 the current key; both are copied because the run consumes
        // them.
        vm::PushCopy(L, 1);
        vm::PushCopy(L, 2);
        const int base = vm::GetStackTop(L) - 2;
        ASSERT_EQ(Run("nextitem", 2), 0u);
        int results = vm::GetStackTop(L) - base;
        if (results == 1) {
            EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL);
            break;
        }
        ASSERT_EQ(results, 2);
        int type = vm::GetValueType(L, -2);
        // Str works on a copy, so a number key remains a number for the next step. The n keeps
        // number keys apart from string keys.
        std::string name = type == vm::TYPE_NUMBER    ? "n" + Str(-2)
                           : type == vm::TYPE_BOOLEAN ? "true"
                                                      : Str(-2);
        EXPECT_TRUE(seen.insert(name).second) << name;
        vm::SetStackTop(L, -2);  // keep the key
        vm::ReplaceSlot(L, 2);
    }
    EXPECT_EQ(seen, expected);

    // A key that is not in the table gives no place to go on from, so it is an error, not an end.
    EXPECT_EQ(Call("nextitem",
                   [&] {
                       vm::NewTable(L);
                       vm::PushString(L, "missing");
                   }),
              ERR_INVNEXTKEY);
}

TEST_F(TableTest, PairsAndIPairsFollowTheLoopProtocol) {
    ASSERT_EQ(Call("pairs", [&] { vm::NewTable(L); }), 0u);
    ASSERT_EQ(Results(), 3);
    // The three results are what a generic for loop needs: the function to call, the table, and
    // nil as the key to start from.
    EXPECT_EQ(vm::GetCFunctionAt(L, 1), libs::CmdNextItem);
    EXPECT_EQ(vm::GetValueType(L, 2), vm::TYPE_TABLE);
    EXPECT_EQ(vm::GetValueType(L, 3), vm::TYPE_NIL);

    vm::SetStackTop(L, 0);
    PushList({S("a"), S("b"), Hole(), S("d")});
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("ipairs", 1), 0u);
    // The kept table, then the function, the table and the start index -1.
    ASSERT_EQ(Results(), 4);
    EXPECT_EQ(vm::GetCFunctionAt(L, 2), libs::CmdIPairs);
    EXPECT_EQ(Num(4), -1);
    vm::SetStackTop(L, 1);
    // The loop: ipairs(t, -1), ipairs(t, 0), ... until no result.
    std::vector<std::string> visited;
    double index = -1;
    for (int steps = 0; steps < 10; ++steps) {
        vm::PushCopy(L, 1);
        vm::PushNumber(L, index);
        ASSERT_EQ(Run("ipairs", 2), 0u);
        if (Results() == 1) break;
        ASSERT_EQ(Results(), 3);
        // Each step returns the next index and its item: from -1 it gives 0 and a, from 0 it gives
        // 1 and b, and from 1 it meets the hole and gives nothing.
        index = Num(2);
        visited.push_back(Str(2) + "=" + Str(3));
        vm::SetStackTop(L, 1);
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"0=a", "1=b"}));
}

// The callback depth seen by the last visit; -1 means no visit has happened since it was set.
int32_t depthSeen = -1;
// The visited value comes in slot 2. A result returned here ends the loop and becomes the
// command's result; returning none lets it go on.
uint32_t StopAtThree(vm::ScriptState* L) {
    depthSeen = kernel::Runtime().callbackDepth;
    if (vm::GetNumberAt(L, 2) == 3) {
        vm::PushString(L, "found");
        return 1;
    }
    return 0;
}
uint32_t FailingVisitor(vm::ScriptState* L) { vm::RaiseError(L, ERR_WRONGUSAGE); }

TEST_F(TableTest, ForEachStopsAtTheFirstResult) {
    for (const char* command : {"foreach", "foreachi"}) {
        const int depthBefore = kernel::Runtime().callbackDepth;
        ASSERT_EQ(Call(command,
                       [&] {
                           PushNumbers({1, 2, 3, 4});
                           vm::PushCClosure(L, StopAtThree, 0);
                       }),
                  0u);
        ASSERT_EQ(Results(), 1) << command;
        EXPECT_EQ(Str(1), "found");
        EXPECT_EQ(depthSeen, depthBefore + 1);
        // The depth must come back down after a normal end and, below, after a raised error too;
        // otherwise each failure would leave it one too high.
        EXPECT_EQ(kernel::Runtime().callbackDepth, depthBefore);

        ASSERT_EQ(Call(command,
                       [&] {
                           PushNumbers({1, 2});
                           vm::PushCClosure(L, StopAtThree, 0);
                       }),
                  0u);
        EXPECT_EQ(Results(), 0) << command;

        EXPECT_EQ(Call(command,
                       [&] {
                           PushNumbers({1, 2});
                           vm::PushCClosure(L, FailingVisitor, 0);
                       }),
                  ERR_WRONGUSAGE);
        EXPECT_EQ(kernel::Runtime().callbackDepth, depthBefore);
    }
    // ForEachI stops at the first hole.
    depthSeen = -1;
    ASSERT_EQ(Call("foreachi",
                   [&] {
                       PushList({V(1), Hole(), V(3)});
                       vm::PushCClosure(L, StopAtThree, 0);
                   }),
              0u);
    // Value 3 lies behind the hole at key 1; a visit there would have returned a result.
    EXPECT_EQ(Results(), 0);
}

TEST_F(TableTest, RawAccessAndHaveItem) {
    vm::NewTable(L);
    vm::PushNumber(L, 1);
    SetField(1, "myfield");
    vm::PushString(L, "\xe9t\xe9");
    SetField(1, "\xe9t\xe9");
    // The stored keys are lower case, and the name asked for matches them in other case too,
    // Latin-1 letters included.
    for (const char* key : {"MyField", "MYFIELD", "\xc9T\xc9"}) {
        vm::PushCopy(L, 1);
        vm::PushString(L, key);
        ASSERT_EQ(Run("haveitem", 2), 0u);
        EXPECT_EQ(Num(-1), 1) << key;
        vm::SetStackTop(L, 1);
    }
    vm::PushCopy(L, 1);
    vm::PushString(L, "other");
    ASSERT_EQ(Run("haveitem", 2), 0u);
    EXPECT_EQ(Num(-1), 0);
    vm::SetStackTop(L, 1);

    // RawGet and RawSet pass by __index and __newindex.
    vm::NewTable(L);
    // This function answers 1 to anything, so a lookup through __index would show 1 instead of
    // nil.
    vm::PushCClosure(L, AlwaysLess, 0);
    SetField(2, "__index");
    vm::PushCClosure(L, AlwaysLess, 0);
    SetField(2, "__newindex");
    vm::SetValueMetatable(L, 1);
    vm::PushCopy(L, 1);
    vm::PushString(L, "absent");
    ASSERT_EQ(Run("rawget", 2), 0u);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_NIL);
    vm::SetStackTop(L, 1);
    vm::PushCopy(L, 1);
    vm::PushString(L, "new");
    vm::PushNumber(L, 5);
    ASSERT_EQ(Run("rawset", 3), 0u);
    EXPECT_TRUE(vm::IsRawEqual(L, 1, 2)) << "returns the table";
    // GetField is raw as well, so 5 proves that the value was stored in the table and not passed
    // to __newindex.
    GetField(1, "new");
    EXPECT_EQ(Num(-1), 5);

    vm::SetStackTop(L, 0);
    ASSERT_EQ(Call("rawequal",
                   [&] {
                       vm::PushNumber(L, 2);
                       vm::PushNumber(L, 2);
                   }),
              0u);
    EXPECT_EQ(Num(1), 1);
    ASSERT_EQ(Call("rawequal",
                   [&] {
                       vm::PushNumber(L, 2);
                       vm::PushString(L, "2");
                   }),
              0u);
    EXPECT_EQ(Num(1), 0);
}

TEST_F(TableTest, ProtectedMetatables) {
    vm::NewTable(L);  // 1: t
    vm::NewTable(L);  // 2: mt
    vm::PushCopy(L, 1);
    vm::PushCopy(L, 2);
    ASSERT_EQ(Run("setmetatable", 2), 0u);
    vm::SetStackTop(L, 2);
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("getmetatable", 1), 0u);
    EXPECT_TRUE(vm::IsRawEqual(L, 2, 3));
    vm::SetStackTop(L, 2);

    // From here on getmetatable hands out this value instead of the metatable, and setmetatable
    // refuses to change it.
    vm::PushString(L, "locked");
    SetField(2, "__metatable");
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("getmetatable", 1), 0u);
    EXPECT_EQ(Str(3), "locked");
    vm::SetStackTop(L, 2);
    vm::PushCopy(L, 1);
    vm::PushNil(L);
    EXPECT_EQ(Run("setmetatable", 2), ERR_PROTMETATABLE);
    // The machine's own call passes by the __metatable field and puts the real metatable in slot
    // 3.
    ASSERT_TRUE(vm::GetValueMetatable(L, 1));
    EXPECT_TRUE(vm::IsRawEqual(L, 2, 3)) << "unchanged";
    vm::SetStackTop(L, 2);

    vm::PushCopy(L, 1);
    vm::PushNumber(L, 1);
    // The table is still protected, so this code shows that the argument type is checked first.
    EXPECT_EQ(Run("setmetatable", 2), ERR_TABLEORNIL);
    ASSERT_EQ(Call("getmetatable", [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(vm::GetValueType(L, 1), vm::TYPE_NIL);
}

TEST_F(TableTest, CopyTableDeepAndShallow) {
    vm::NewTable(L);  // 1: source
    vm::NewTable(L);
    vm::PushString(L, "inner");
    SetField(-2, "name");
    SetField(1, "nested");
    vm::NewTable(L);  // a table used as a key is shared
    vm::PushNumber(L, 7);
    vm::RawSetKey(L, 1);
    vm::NewTable(L);
    vm::SetValueMetatable(L, 1);

    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("copytable", 1), 0u);  // 2: deep copy
    vm::PushCopy(L, 1);
    vm::PushNumber(L, 1);
    ASSERT_EQ(Run("copytable", 2), 0u);  // 3: shallow copy
    // A value without a metatable pushes nothing, so the nested tables fetched next land in slots
    // 4, 5 and 6.
    EXPECT_FALSE(vm::GetValueMetatable(L, 2)) << "metatables are not copied";
    GetField(1, "nested");
    GetField(2, "nested");
    GetField(3, "nested");
    // The deep copy's nested table in slot 5 is its own, while the shallow copy's in slot 6 is
    // shared with the source.
    EXPECT_FALSE(vm::IsRawEqual(L, 4, 5));
    EXPECT_TRUE(vm::IsRawEqual(L, 4, 6));
    GetField(5, "name");
    EXPECT_EQ(Str(-1), "inner");
    vm::SetStackTop(L, 3);
    for (int copy : {2, 3}) {
        int keys = 0;
        vm::PushNil(L);
        while (vm::Next(L, copy)) {
            if (vm::GetValueType(L, -2) == vm::TYPE_TABLE) {
                EXPECT_EQ(Num(-1), 7);
                // Pushed on top of the key and its value, nil puts the key table at -3. Next then
                // finds it empty and takes nil off again, so the outer loop goes on undisturbed.
                vm::PushNil(L);
                EXPECT_EQ(vm::Next(L, -3), 0) << "the key table is the (empty) original";
            }
            ++keys;
            vm::SetStackTop(L, -2);
        }
        EXPECT_EQ(keys, 2);
    }
}

TEST_F(TableTest, CopyTableEndsOnCyclesAndDeepNesting) {
    // t.self = t, t.child.parent = t, t.a and t.b share one table.
    vm::NewTable(L);  // 1
    vm::PushCopy(L, 1);
    SetField(1, "self");
    vm::NewTable(L);
    vm::PushCopy(L, 1);
    SetField(-2, "parent");
    SetField(1, "child");
    vm::NewTable(L);
    vm::PushCopy(L, -1);
    SetField(1, "a");
    SetField(1, "b");

    vm::PushCopy(L, 1);
    // Each source table must be copied once and later references pointed at that copy; otherwise
    // the cycles would not end and a and b would split into two tables.
    ASSERT_EQ(Run("copytable", 1), 0u);  // 2
    EXPECT_FALSE(vm::IsRawEqual(L, 1, 2));
    GetField(2, "self");
    EXPECT_TRUE(vm::IsRawEqual(L, 2, -1)) << "the copy contains itself";
    GetField(2, "child");
    GetField(-1, "parent");
    EXPECT_TRUE(vm::IsRawEqual(L, 2, -1));
    GetField(2, "a");
    GetField(2, "b");
    EXPECT_TRUE(vm::IsRawEqual(L, -1, -2));
    GetField(1, "a");
    EXPECT_FALSE(vm::IsRawEqual(L, -1, -2));
    vm::SetStackTop(L, 0);

    // A chain far deeper than any native stack could recurse.
    const int depth = 200000;
    vm::NewTable(L);  // 1: root
    vm::PushCopy(L, 1);
    // Slot 2 is the tail of the chain: each round links a new table to it and then puts that table
    // in its place, so the stack does not grow with the depth.
    for (int i = 0; i < depth; ++i) {
        vm::NewTable(L);
        vm::PushCopy(L, -1);
        SetField(-3, "next");
        vm::ReplaceSlot(L, -2);
    }
    vm::SetStackTop(L, 1);
    vm::PushCopy(L, 1);
    ASSERT_EQ(Run("copytable", 1), 0u);
    int links = 0;
    vm::PushCopy(L, 2);
    for (;;) {
        GetField(-1, "next");
        if (vm::GetValueType(L, -1) == vm::TYPE_NIL) break;
        vm::ReplaceSlot(L, -2);
        ++links;
    }
    EXPECT_EQ(links, depth);
}

TEST_F(TableTest, ValueTests) {
    // The number 0, the empty string and nil choose the second value, while the other numbers and
    // strings here choose the first. Tables and booleans are refused, even true.
    struct Case {
        std::function<void()> condition;
        uint32_t code;
        const char* chosen;
    } conditions[] = {
        {V(1), 0, "a"},      {V(0), 0, "b"},          {V(-0.5), 0, "a"},
        {S("x"), 0, "a"},    {S(""), 0, "b"},         {[&] { vm::PushNil(L); }, 0, "b"},
        {[&] { vm::NewTable(L); }, ERR_WRONGDTYPE, nullptr},
        {[&] { vm::PushBoolean(L, 1); }, ERR_WRONGDTYPE, nullptr},
    };
    for (const Case& c : conditions) {
        ASSERT_EQ(Call("iif",
                       [&] {
                           c.condition();
                           vm::PushString(L, "a");
                           vm::PushString(L, "b");
                       }),
                  c.code);
        if (c.chosen) {
            EXPECT_EQ(Str(1), c.chosen);
        }
    }

    struct TypeCase {
        std::function<void()> value;
        double type;
    } types[] = {
        {[&] { vm::PushNil(L); }, 0},     {V(1), 2},
        {S("s"), 3},                      {[&] { vm::NewTable(L); }, 4},
        {[&] { vm::PushCClosure(L, AlwaysLess, 0); }, 5},
        {[&] { vm::NewUserdata(L, 4); }, 8},
        {[&] { vm::PushPointer(L, nullptr); }, 9},
        {[&] { vm::PushBoolean(L, 0); }, -1},
    };
    for (const TypeCase& c : types) {
        ASSERT_EQ(Call("gettype", c.value), 0u);
        EXPECT_EQ(Num(1), c.type);
        ASSERT_EQ(Call("isnil", c.value), 0u);
        EXPECT_EQ(Num(1), c.type == 0 ? 1 : 0);
    }
}

TEST_F(TableTest, CollectorAndPointerCommands) {
    ASSERT_EQ(Call("collectgarbage", [&] { vm::PushNumber(L, 4096); }), 0u);
    ASSERT_EQ(Call("gcinfo", [] {}), 0u);
    ASSERT_EQ(Results(), 2);
    EXPECT_GT(Num(1), 0);
    // The limit set through collectgarbage comes back as the second result.
    EXPECT_EQ(Num(2), 4096);
    EXPECT_EQ(Call("gcinfo", [&] { vm::PushNumber(L, 1); }), ERR_TOOMANYARGS);

    char block[16];
    ASSERT_EQ(Call("increasepointer",
                   [&] {
                       vm::PushPointer(L, block);
                       vm::PushNumber(L, 10);
                   }),
              0u);
    EXPECT_EQ(vm::GetUserdataAt(L, 1), block + 10);
    // Taking away -6 adds 6: 10 + 6 = 16, one past the end of the block, which may be formed but
    // not read.
    ASSERT_EQ(Call("decreasepointer",
                   [&] {
                       vm::PushPointer(L, block + 10);
                       vm::PushNumber(L, -6);
                   }),
              0u);
    EXPECT_EQ(vm::GetUserdataAt(L, 1), block + 16);
    // Full userdata is accepted too, but the moved address comes back as light userdata, a bare
    // pointer that owns no memory.
    ASSERT_EQ(Call("increasepointer",
                   [&] {
                       vm::NewUserdata(L, 8);
                       vm::PushNumber(L, 4);
                   }),
              0u);
    EXPECT_EQ(vm::GetValueType(L, 1), vm::TYPE_LIGHTUSERDATA);
    EXPECT_EQ(Call("increasepointer",
                   [&] {
                       vm::PushNumber(L, 1);
                       vm::PushNumber(L, 4);
                   }),
              ERR_UDEXPECTED);
}

}  // namespace
}  // namespace tb::stdlib::test
