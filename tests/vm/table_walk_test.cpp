#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_test_util.h"
#include "common/error_codes.h"
#include "vm/api.h"
#include "vm/table_walk.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

class TableWalk : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    // t[key] = the value on the stack top (popped), t at idx.
    void SetField(int idx, const char* key) {
        PushString(L, key);
        InsertSlot(L, -2);
        RawSetKey(L, idx);
    }

    // The steps as a compact text: K<key> V<value> ( ) F<error> !<error>.
    std::string Walk(int idx, int maxDepth = 200) {
        std::vector<TableStep> steps;
        const int top = GetStackTop(L);
        WalkTable(L, idx, maxDepth, &steps);
        EXPECT_EQ(GetStackTop(L), top);
        std::string out;
        for (const TableStep& s : steps) {
            const std::string item = s.item.kind == TableItem::kString ? s.item.bytes
                                                                       : std::to_string(int(s.item.number));
            switch (s.kind) {
            case TableStep::kKey: out += "K" + item + " "; break;
            case TableStep::kValue: out += "V" + item + " "; break;
            case TableStep::kOpen: out += "( "; break;
            case TableStep::kClose: out += ") "; break;
            case TableStep::kFunction: out += "F" + std::to_string(s.error) + " "; break;
            case TableStep::kStop: out += "!" + std::to_string(s.error) + " "; break;
            }
        }
        return out;
    }
};

uint32_t Native(ScriptState*) { return 0; }

TEST_F(TableWalk, NestedTablesLeaveOutNilBooleansAndGiveUserdataAsZero) {
    NewTable(L);  // 1: {sub = {n = 5, on = true, p = <userdata>}}
    NewTable(L);
    PushNumber(L, 5);
    SetField(2, "n");
    PushBoolean(L, 1);
    SetField(2, "on");
    SetField(1, "sub");
    EXPECT_EQ(Walk(1), "Ksub ( Kn V5 ) ) ");
    NewTable(L);  // 2: {p = <light userdata>}
    PushPointer(L, this);
    SetField(2, "p");
    EXPECT_EQ(Walk(-1), "Kp V0 ) ");
}

TEST_F(TableWalk, StopsWhereItMeetsWhatItCannotWrite) {
    // A cycle below the top: the key of the nested table and its tag come
    // first.
    NewTable(L);  // 1: c = {me = c}
    PushCopy(L, 1);
    SetField(1, "me");
    NewTable(L);  // 2: {sub = c}
    PushCopy(L, 1);
    SetField(2, "sub");
    EXPECT_EQ(Walk(2), "Ksub ( !" + std::to_string(ERR_WRONGUSAGE) + " ");
    // A table key stops before anything of the entry.
    NewTable(L);  // 3: {[{}] = 1}
    NewTable(L);
    PushNumber(L, 1);
    RawSetKey(L, 3);
    EXPECT_EQ(Walk(3), "!" + std::to_string(ERR_WRONGUSAGE) + " ");
    // Nesting beyond the limit.
    NewTable(L);  // 4: {a = {a = {a = {}}}}
    NewTable(L);
    NewTable(L);
    NewTable(L);
    SetField(6, "a");
    SetField(5, "a");
    SetField(4, "a");
    EXPECT_EQ(Walk(4, 3), "Ka ( Ka ( Ka ( ) ) ) ) ");
    EXPECT_EQ(Walk(4, 2), "Ka ( Ka ( !" + std::to_string(ERR_WRONGUSAGE) + " ");
    // A native function has no chunk: its step carries the error and ends
    // the walk.
    NewTable(L);  // 5: {f = <native>}
    PushCClosure(L, Native, 0);
    SetField(5, "f");
    EXPECT_EQ(Walk(5), "Kf F" + std::to_string(ERR_NOTBFUNC) + " ");
}

TEST_F(TableWalk, TreesComeBackAsTablesWithTheirFunctions) {
    const std::vector<uint8_t> chunk = test::Assemble(L, ".function f maxstack=2\n    RETURN 0 1\n.end\n");
    TableTree tree;
    auto& e1 = tree.entries.emplace_back();
    e1.first.number = 0;
    e1.second.kind = TableItem::kString;
    e1.second.bytes = std::string("a\0b", 3);
    auto& e2 = tree.entries.emplace_back();
    e2.first.kind = TableItem::kString;
    e2.first.bytes = "sub";
    e2.second.kind = TableItem::kTable;
    e2.second.table = std::make_unique<TableTree>();
    auto& inner = e2.second.table->entries.emplace_back();
    inner.first.kind = TableItem::kString;
    inner.first.bytes = "f";
    inner.second.kind = TableItem::kFunction;
    inner.second.bytes.assign(chunk.begin(), chunk.end());

    ASSERT_EQ(PushTableTree(L, tree, "=table"), ERR_NONE);
    ASSERT_EQ(GetStackTop(L), 1);
    RawGetIndex(L, 1, 0);
    EXPECT_EQ(std::string(GetStringAt(L, -1), StringLength(L, -1)), std::string("a\0b", 3));
    PushString(L, "sub");
    RawGetKey(L, 1);
    PushString(L, "f");
    RawGetKey(L, -2);
    ASSERT_EQ(GetValueType(L, -1), TYPE_FUNCTION);
    // The loaded function dumps back to the same chunk.
    std::string dumped;
    EXPECT_EQ(DumpFunctionBytes(L, -1, &dumped), ERR_NONE);
    EXPECT_EQ(dumped, std::string(chunk.begin(), chunk.end()));

    // A chunk that does not load: its error, and nothing pushed.
    inner.second.bytes = "junk";
    SetStackTop(L, 0);
    EXPECT_NE(PushTableTree(L, tree, "=table"), ERR_NONE);
    EXPECT_EQ(GetStackTop(L), 0);
}

}  // namespace
}  // namespace tb::vm
