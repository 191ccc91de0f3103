#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "vm/state.h"
#include "vm/strings.h"
#include "vm/table.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

using test::Machine;
using test::Protect;

ScriptValue Num(double d) {
    ScriptValue v;
    SetNumber(&v, d);
    return v;
}

void Put(ScriptState* L, ScriptTable* t, double k, double v) {
    ScriptValue key = Num(k);
    *TableSet(L, t, &key) = Num(v);
}

const ScriptValue* Get(ScriptTable* t, double k) {
    ScriptValue key = Num(k);
    return TableGet(t, &key);
}

int HashEntries(ScriptTable* t, ScriptState* L) {
    if (t->node == &L->global->emptyNode) return 0;
    int n = 0;
    for (size_t i = 0; i < NodeCount(t); ++i) n += t->node[i].value.tt != TYPE_NIL;
    return n;
}

TEST(VmTable, SizingFollowsTheKeys) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    for (double k : {1, 2, 3, 5}) Put(L, t, k, k * 10);
    EXPECT_EQ(t->sizearray, 8);
    EXPECT_EQ(t->node, &L->global->emptyNode);
    for (double k : {1, 2, 3, 5}) EXPECT_EQ(Get(t, k)->v.n, k * 10);

    ScriptTable* u = NewTableObject(L, 0, 0);
    for (double k : {1, 2, 9}) Put(L, u, k, k);
    EXPECT_EQ(u->sizearray, 2);
    EXPECT_EQ(NodeCount(u), 2u);
    EXPECT_EQ(HashEntries(u, L), 1);
    EXPECT_EQ(Get(u, 9)->v.n, 9);
}

// A key just past the array part (an append) grows the array part, whichever
// way it is set, and integer keys waiting in the hash part for the new range
// move over to it: every key stays readable, once, from one part.
TEST(VmTable, AppendsGrowTheArrayPart) {
    Machine M;
    ScriptState* L = M;
    ScriptGlobalState* g = L->global;
    ScriptTable* t = NewTableObject(L, 0, 0);
    const size_t before = g->bytesInUse - TableSize(t, &g->emptyNode);
    // Keys 0 and 7 wait in the hash part: 0 never fits the array part.
    Put(L, t, 0, -1);
    Put(L, t, 7, 70);
    ASSERT_EQ(t->sizearray, 0);
    for (int k = 1; k <= 1000; ++k) {
        if (k == 7) continue;
        if (k % 2) Put(L, t, k, k * 10);
        else SetNumber(TableSetInt(L, t, k), k * 10);
        ASSERT_GE(t->sizearray, k) << "key " << k << " went to the hash part";
    }
    EXPECT_EQ(t->sizearray, 1024);
    EXPECT_EQ(HashEntries(t, L), 1);  // key 0 only
    EXPECT_EQ(Get(t, 0)->v.n, -1);
    int wrong = 0;
    for (int k = 1; k <= 1000; ++k) wrong += Get(t, k)->v.n != k * 10;
    EXPECT_EQ(wrong, 0);
    ScriptValue it[2];
    SetNil(&it[0]);
    std::map<double, int> seen;
    while (TableNext(L, t, it)) seen[it[0].v.n]++;
    EXPECT_EQ(seen.size(), 1001u);
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
    EXPECT_EQ(g->bytesInUse - before, TableSize(t, &g->emptyNode));

    // A hinted array part of an odd size doubles from there.
    ScriptTable* u = NewTableObject(L, 5, 0);
    for (int k = 1; k <= 6; ++k) Put(L, u, k, k);
    EXPECT_EQ(u->sizearray, 10);
    EXPECT_EQ(u->node, &g->emptyNode);
}

TEST(VmTable, NilKeyIsZeroAndFloatKeys) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    ScriptValue nil;
    SetNil(&nil);
    *TableSet(L, t, &nil) = Num(5);
    EXPECT_EQ(Get(t, 0)->v.n, 5);
    EXPECT_EQ(TableGet(t, &nil)->v.n, 5);
    ScriptValue key[2];
    SetNil(&key[0]);
    ASSERT_EQ(TableNext(L, t, key), 1);
    EXPECT_EQ(key[0].tt, TYPE_NUMBER);
    EXPECT_EQ(key[0].v.n, 0);
    EXPECT_EQ(TableNext(L, t, key), 0);

    Put(L, t, 2.0, 7);
    Put(L, t, 2.5, 8);
    EXPECT_EQ(Get(t, 2)->v.n, 7);
    EXPECT_EQ(Get(t, 2.5)->v.n, 8);
    EXPECT_EQ(Get(t, -0.0)->v.n, 5) << "-0 is the key 0";
    bool inHash = false;
    for (size_t i = 0; i < NodeCount(t); ++i)
        inHash |= t->node[i].key.tt == TYPE_NUMBER && t->node[i].key.v.n == 2.5;
    EXPECT_TRUE(inHash);
}

TEST(VmTable, NaNKeys) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 2);
    ScriptValue nan = Num(NAN);
    EXPECT_EQ(TableGet(t, &nan), &NilObject);
    EXPECT_EQ(Protect(L, [&] { TableSet(L, t, &nan); }), ERR_TABLEINDEX);
}

TEST(VmTable, TraversalErrorsAndRemovedKeys) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    ScriptString* a = InternString(L, "a");
    ScriptString* b = InternString(L, "b");
    SetNumber(TableSetString(L, t, a), 1);
    SetNumber(TableSetString(L, t, b), 2);
    ScriptValue key[2];
    SetStringRef(&key[0], InternString(L, "never"));
    EXPECT_EQ(Protect(L, [&] { TableNext(L, t, key); }), ERR_INVNEXTKEY);

    // A key set to nil during traversal still lets the traversal continue.
    SetNil(&key[0]);
    ASSERT_EQ(TableNext(L, t, key), 1);
    ScriptValue first = key[0];
    SetNil(TableSetString(L, t, AsString(&first)));
    EXPECT_EQ(TableNext(L, t, key), 1);
    EXPECT_NE(key[0].v.gc, first.v.gc);
    EXPECT_EQ(TableNext(L, t, key), 0);
}

TEST(VmTable, HashLimit) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    EXPECT_EQ(Protect(L, [&] { SetHashPart(L, t, kMaxHashLog2 + 1); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(Protect(L, [&] { NewTableObject(L, 0, kMaxHashLog2 + 1); }), ERR_TABLEOVERFLOW);
}

// Many inserts, overwrites and deletes of mixed keys against std::map, with
// full traversals in between.
TEST(VmTable, RandomizedAgainstStdMap) {
    Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    std::map<std::string, double> model;  // key text -> value
    std::mt19937 rng(12345);
    auto keyOf = [&](int r, ScriptValue* key) -> std::string {
        switch (r % 4) {
        case 0: SetNumber(key, double(r % 300)); return "n" + std::to_string(r % 300);
        case 1: SetNumber(key, double(r % 50) + 0.5); return "f" + std::to_string(r % 50);
        case 2: SetNumber(key, -double(r % 40)); return "n" + std::to_string(-(r % 40));
        default: {
            std::string s = "k" + std::to_string(r % 500);
            SetStringRef(key, InternString(L, s.c_str()));
            return "s" + s;
        }
        }
    };
    for (int step = 0; step < 60000; ++step) {
        int r = int(rng() % 100000);
        ScriptValue key;
        std::string name = keyOf(r, &key);
        if (name == "n-0") name = "n0";
        if (rng() % 3 == 0) {
            *TableSet(L, t, &key) = NilObject;
            model.erase(name);
        } else {
            double v = double(rng() % 1000);
            *TableSet(L, t, &key) = Num(v);
            model[name] = v;
        }
        if (step % 5000 == 0 || step == 59999) {
            std::set<std::string> seen;
            ScriptValue it[2];
            SetNil(&it[0]);
            while (TableNext(L, t, it)) {
                std::string n;
                if (it[0].tt == TYPE_STRING) {
                    n = std::string("s") + AsString(&it[0])->Data();
                } else {
                    double d = it[0].v.n;
                    n = d == std::floor(d) ? "n" + std::to_string(int(d))
                                           : "f" + std::to_string(int(d - 0.5));
                }
                ASSERT_TRUE(model.count(n)) << n;
                EXPECT_EQ(it[1].v.n, model[n]);
                EXPECT_TRUE(seen.insert(n).second) << "listed twice: " << n;
            }
            EXPECT_EQ(seen.size(), model.size());
        }
    }
    for (auto& [name, value] : model) {
        ScriptValue key;
        if (name[0] == 's') SetStringRef(&key, InternString(L, name.c_str() + 1));
        else if (name[0] == 'f') SetNumber(&key, std::stod(name.substr(1)) + 0.5);
        else SetNumber(&key, std::stod(name.substr(1)));
        EXPECT_EQ(TableGet(t, &key)->v.n, value) << name;
    }
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

// Every resize is counted with its true sizes: freeing a grown table brings
// the byte count back to where it was.
TEST(VmTable, AccountingIsSymmetric) {
    test::Machine M;
    ScriptState* L = M;
    ScriptGlobalState* g = L->global;
    size_t before = g->bytesInUse;
    ScriptTable* t = NewTableObject(L, 0, 0);
    for (int i = 0; i < 5000; ++i) Put(L, t, i * 3 - 700, i);
    for (int i = 1; i <= 3000; ++i) Put(L, t, i, i);
    for (int i = 0; i < 5000; i += 2) {
        ScriptValue key = Num(i * 3 - 700);
        SetNil(TableSet(L, t, &key));
    }
    Put(L, t, 1e9, 1);  // one more insert may shrink or regrow the parts
    EXPECT_GT(g->bytesInUse, before);
    EXPECT_EQ(g->bytesInUse - before, TableSize(t, &g->emptyNode));
    ASSERT_EQ(g->objects.items[g->objects.count - 1], static_cast<GCHeader*>(t));
    g->objects.count--;
    FreeObject(L, t);
    EXPECT_EQ(g->bytesInUse, before);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

int NonNilSlots(const ScriptTable* t, int32_t from, int32_t to) {
    int n = 0;
    for (int32_t i = from; i < to; ++i) n += t->array[i].tt != TYPE_NIL;
    return n;
}

// Array parts of a megabyte and more are pages of their own: they must keep
// their values across growth, read nil wherever they grow (also after they
// shrank), shrink through a rehash like any other, and count their bytes.
TEST(VmTable, BigArrayPartsGrowShrinkAndReadNil) {
    test::Machine M;
    ScriptState* L = M;
    ScriptGlobalState* g = L->global;
    std::vector<ScriptString*> names;  // interned first: they are counted too
    for (int i = 0; i < 8; ++i) names.push_back(InternString(L, ("f" + std::to_string(i)).c_str()));
    const size_t before = g->bytesInUse;
    ScriptTable* t = NewTableObject(L, 0, 0);
    constexpr int kBig = 200000;
    for (int k = 1; k <= kBig; ++k) Put(L, t, k, k);
    ASSERT_EQ(t->sizearray, 262144);
    int wrong = 0;
    for (int k = 1; k <= kBig; ++k) wrong += Get(t, k)->v.n != k;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(NonNilSlots(t, kBig, t->sizearray), 0);
    EXPECT_EQ(g->bytesInUse - before, TableSize(t, &g->emptyNode));

    SetArrayPart(L, t, 16);
    SetArrayPart(L, t, 300000);
    EXPECT_EQ(NonNilSlots(t, 0, 16), 16);
    EXPECT_EQ(NonNilSlots(t, 16, 300000), 0) << "regrown slots must not show old values";

    // Only keys 1..3 stay: the next rehash gives an array part of 4 slots.
    for (int k = 4; k <= 16; ++k) SetNil(&t->array[k - 1]);
    for (int i = 0; i < 8; ++i) {
        ScriptValue key;
        SetStringRef(&key, names[size_t(i)]);
        SetNumber(TableSet(L, t, &key), i);
    }
    EXPECT_EQ(t->sizearray, 4);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(Get(t, k)->v.n, k);
    EXPECT_EQ(Get(t, 5), &NilObject);
    ScriptValue it[2];
    SetNil(&it[0]);
    std::vector<double> numbers;
    while (TableNext(L, t, it))
        if (it[0].tt == TYPE_NUMBER) numbers.push_back(it[0].v.n);
    EXPECT_EQ(numbers, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(g->bytesInUse - before, TableSize(t, &g->emptyNode));

    ASSERT_EQ(g->objects.items[g->objects.count - 1], static_cast<GCHeader*>(t));
    g->objects.count--;
    FreeObject(L, t);
    EXPECT_EQ(g->bytesInUse, before);
}

}  // namespace
}  // namespace tb::vm

namespace tb::vm {
namespace {

// The list length counted key by key, as the list commands define it.
int32_t CountedListLength(ScriptTable* t, int32_t limit) {
    int32_t n = 0;
    while (n < limit && TableGetInt(t, n)->tt != TYPE_NIL) ++n;
    return n;
}

// The remembered list prefix never outlives a nil stored below it, whichever
// way the nil gets there: slots from TableSet and TableSetInt, the hash part
// growing over the array part, the array part shrinking in a rehash.
TEST(VmTable, ListLengthFollowsEveryStore) {
    test::Machine M;
    ScriptState* L = M;
    ScriptTable* t = NewTableObject(L, 0, 0);
    std::mt19937 rng(61);
    int stringKeys = 0;
    for (int step = 0; step < 40000; ++step) {
        const int r = int(rng() % 100);
        // Mostly appends at the list's end, with stores of nil and values
        // anywhere in the list and a little beyond, and string keys that make
        // the hash part fill and the table rehash.
        const int32_t len = CountedListLength(t, INT32_MAX);
        int32_t k = r < 60 ? len : int32_t(rng() % uint32_t(len + 8));
        if (r >= 95) {
            std::string s = "s" + std::to_string(stringKeys++);
            ScriptValue key;
            SetStringRef(&key, InternString(L, s.c_str()));
            *TableSet(L, t, &key) = Num(1);
        } else if (r >= 85) {
            *TableSetInt(L, t, k) = NilObject;
        } else if (r >= 80) {
            Put(L, t, k, 1.0);
        } else if (r >= 75) {
            ScriptValue key = Num(k);
            *TableSet(L, t, &key) = NilObject;
        } else {
            *TableSetInt(L, t, k) = Num(k);
        }
        ASSERT_EQ(TableListLength(t, INT32_MAX), CountedListLength(t, INT32_MAX)) << "step " << step;
        // A clean-out now and then: the list restarts from nothing, in the
        // array part that was grown for it, and the limit cuts the count.
        if (step % 10000 == 9999) {
            for (int32_t j = 0; j < len + 8; ++j) *TableSetInt(L, t, j) = NilObject;
            ASSERT_EQ(TableListLength(t, INT32_MAX), 0);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(TableListLength(t, 3), std::min(3, CountedListLength(t, INT32_MAX)));
        }
    }
    // The array part given back: the prefix comes down with it.
    const int32_t full = CountedListLength(t, INT32_MAX);
    ASSERT_GT(t->sizearray, 16);
    ASSERT_EQ(TableListLength(t, INT32_MAX), full);
    for (int32_t j = 1; j < t->sizearray; ++j) *TableSetInt(L, t, j) = NilObject;
    ScriptValue key;
    for (int s = 0; s < 64; ++s) {
        SetStringRef(&key, InternString(L, ("grow" + std::to_string(s)).c_str()));
        *TableSet(L, t, &key) = Num(s);
    }
    EXPECT_EQ(TableListLength(t, INT32_MAX), CountedListLength(t, INT32_MAX));
    EXPECT_LT(t->listPrefix, t->sizearray + 1);
}

// Small hash parts live in the table's own block, with room for their first
// doubling. Where the nodes live must not show: the same keys stored in a
// table with its nodes in its block and in one with a node array of its own
// (SetHashPart on a table made without room) leave every key at the same
// node index, through the rehashes that move the nodes from the block to
// an array of their own and back, and the byte count is the one of a table
// without room, at every step and after the table is freed.
// Two tables hold the same keys and values at the same node indices, with
// the same links and free-node pointer.
bool SameLayout(ScriptGlobalState* g, ScriptTable* a, ScriptTable* b) {
    if (NodeCount(a) != NodeCount(b) || a->sizearray != b->sizearray) return false;
    if (a->node == &g->emptyNode || b->node == &g->emptyNode) return a->node == b->node;
    if (a->firstFree - a->node != b->firstFree - b->node) return false;
    for (size_t i = 0; i < NodeCount(a); ++i) {
        const TableNode &x = a->node[i], &y = b->node[i];
        if (x.key.tt != y.key.tt || x.value.tt != y.value.tt) return false;
        if (x.key.tt != TYPE_NIL && !RawEqualValues(&x.key, &y.key)) return false;
        if (x.value.tt == TYPE_NUMBER && x.value.v.n != y.value.v.n) return false;
        if ((x.next == nullptr) != (y.next == nullptr)) return false;
        if (x.next && x.next - a->node != y.next - b->node) return false;
    }
    return true;
}

TEST(VmTable, NodesInTheTableBlockDoNotShow) {
    test::Machine M;
    ScriptState* L = M;
    ScriptGlobalState* g = L->global;
    auto sameLayout = [&](ScriptTable* a, ScriptTable* b) { return SameLayout(g, a, b); };
    // The key strings are made first: the byte counts are the tables' only.
    std::vector<ScriptString*> names, refills;
    for (int k = 0; k < 64; ++k) names.push_back(InternString(L, ("f" + std::to_string(k)).c_str()));
    for (int k = 0; k < 96; ++k) refills.push_back(InternString(L, ("g" + std::to_string(k)).c_str()));
    ScriptTable* tableKey = NewTableObject(L, 0, 0);
    std::mt19937 rng(79);
    // Records without number keys grow in their block by a way of their
    // own: every other round uses none.
    for (int hint = 1; hint <= 5; ++hint) {
        for (int round = 0; round < 80; ++round) {
            const bool numbers = round % 2 == 0;
            const size_t before = g->bytesInUse;
            ScriptTable* inBlock = NewTableObject(L, 0, hint);
            const size_t afterOne = g->bytesInUse;
            ScriptTable* apart = NewTableObject(L, 0, 0);
            SetHashPart(L, apart, hint);
            ASSERT_EQ(g->bytesInUse - afterOne, afterOne - before) << "hint " << hint;
            ASSERT_TRUE(sameLayout(inBlock, apart));
            // Fill past a doubling or two, then empty most of it so that a
            // rehash shrinks the hash part back into the block.
            const int fill = 1 + int(rng() % uint32_t(4 << hint));
            std::vector<ScriptValue> keys;
            for (int k = 0; k < fill; ++k) {
                ScriptValue key;
                switch (rng() % 4) {
                case 0:
                    if (numbers) SetNumber(&key, double(rng() % 64) - 8);
                    else SetBoolean(&key, rng() % 2);
                    break;
                case 1:
                    if (numbers) SetNumber(&key, double(rng() % 64) + 0.5);
                    else SetTableRef(&key, tableKey);
                    break;
                default: SetStringRef(&key, names[rng() % 64]); break;
                }
                keys.push_back(key);
                *TableSet(L, inBlock, &key) = Num(k);
                *TableSet(L, apart, &key) = Num(k);
                ASSERT_TRUE(sameLayout(inBlock, apart)) << "hint " << hint << " key " << k;
                ASSERT_EQ(g->bytesInUse - before,
                          TableSize(inBlock, &g->emptyNode) + TableSize(apart, &g->emptyNode));
            }
            for (size_t k = 0; k + 1 < keys.size(); ++k) {
                if (RawEqualValues(&keys[k], &keys.back())) continue;
                SetNil(TableSet(L, inBlock, &keys[k]));
                SetNil(TableSet(L, apart, &keys[k]));
            }
            for (int k = 0; k < 3 * (1 << hint); ++k) {
                ScriptValue key;
                SetStringRef(&key, refills[size_t(k)]);
                *TableSet(L, inBlock, &key) = Num(-k);
                *TableSet(L, apart, &key) = Num(-k);
                ASSERT_TRUE(sameLayout(inBlock, apart)) << "hint " << hint << " refill " << k;
            }
            ASSERT_EQ(TableGet(inBlock, &keys.back())->v.n, double(fill - 1));
            ASSERT_EQ(g->bytesInUse - before,
                      TableSize(inBlock, &g->emptyNode) + TableSize(apart, &g->emptyNode));
            g->objects.count -= 2;
            FreeObject(L, apart);
            FreeObject(L, inBlock);
            ASSERT_EQ(g->bytesInUse, before);
        }
    }
}

// A record that grows in its block puts its entries back one by one, and a
// later one may move an earlier one off its node: the key being stored must
// still get its value, and no other key lose its own. Keys of several
// kinds, so that their main positions collide in every pattern.
TEST(VmTable, EveryFieldReadsBackThroughGrowthInTheBlock) {
    test::Machine M;
    ScriptState* L = M;
    std::vector<ScriptValue> keys(42);
    for (size_t k = 0; k < 32; ++k) SetStringRef(&keys[k], InternString(L, ("n" + std::to_string(k)).c_str()));
    SetBoolean(&keys[32], false);
    SetBoolean(&keys[33], true);
    for (size_t k = 34; k < 42; ++k) SetLightUserdata(&keys[k], reinterpret_cast<void*>(uintptr_t(k * 40)));
    std::mt19937 rng(7);
    for (int hint = 0; hint <= 3; ++hint) {
        for (int round = 0; round < 2000; ++round) {
            ScriptTable* t = NewTableObject(L, 0, hint);
            std::vector<size_t> stored;
            for (int k = 0; k < 12; ++k) {
                const size_t at = rng() % keys.size();
                *TableSet(L, t, &keys[at]) = Num(double(at));
                if (std::find(stored.begin(), stored.end(), at) == stored.end()) stored.push_back(at);
                for (size_t s : stored) {
                    const ScriptValue* v = TableGet(t, &keys[s]);
                    ASSERT_EQ(v->tt, TYPE_NUMBER) << "hint " << hint << " round " << round << " store " << k;
                    ASSERT_EQ(v->v.n, double(s)) << "hint " << hint << " round " << round << " store " << k;
                }
            }
        }
    }
}

// The keys a traversal visits, in its order.
std::vector<std::string> TraversalOrder(ScriptState* L, ScriptTable* t) {
    std::vector<std::string> order;
    ScriptValue it[2];
    SetNil(&it[0]);
    while (TableNext(L, t, it)) order.push_back(AsString(&it[0])->Data());
    return order;
}

// New string fields stored the way a record constructor stores them
// (TableNewStringKey, which places the key itself while its main position
// is free and grows a full record of two nodes into four itself) end up
// where the general insertion and rehash put them: the same node of every
// key, the same links, the same traversal order and the same byte count, for
// every ordered pair of 24 names (whose hashes collide in 2 and 4 nodes in
// every way) and for longer random runs with fields removed in between, in
// records made with room for 1, 2 and 4 nodes.
TEST(VmTable, NewStringFieldsPlaceAsTheGeneralInsert) {
    test::Machine M;
    ScriptState* L = M;
    ScriptGlobalState* g = L->global;
    std::vector<ScriptString*> names;
    for (int k = 0; k < 24; ++k) names.push_back(InternString(L, ("n" + std::to_string(k)).c_str()));
    // Stores the field into both tables, the record by the constructor's
    // way, and checks they still agree.
    auto store = [&](ScriptTable* record, ScriptTable* general, ScriptString* name, double v) {
        ScriptValue key;
        SetStringRef(&key, name);
        ScriptValue* slot = const_cast<ScriptValue*>(TableGetString(record, name));
        if (slot == &NilObject) {
            slot = TableNewStringKey(L, record, name);
            EXPECT_EQ(slot->tt, TYPE_NIL);
        }
        *slot = Num(v);
        *TableSet(L, general, &key) = Num(v);
        return SameLayout(g, record, general) &&
               TraversalOrder(L, record) == TraversalOrder(L, general);
    };
    auto run = [&](int hint, const std::vector<std::pair<int, bool>>& steps) {
        const size_t before = g->bytesInUse;
        ScriptTable* record = NewTableObject(L, 0, hint);
        ScriptTable* general = NewTableObject(L, 0, 0);
        SetHashPart(L, general, hint);
        for (size_t k = 0; k < steps.size(); ++k) {
            const auto [name, removes] = steps[k];
            if (removes) {
                ScriptValue key;
                SetStringRef(&key, names[size_t(name)]);
                if (TableGet(record, &key)->tt == TYPE_NIL) continue;
                SetNil(TableSet(L, record, &key));
                SetNil(TableSet(L, general, &key));
                continue;
            }
            if (!store(record, general, names[size_t(name)], double(k))) return false;
            if (g->bytesInUse - before != TableSize(record, &g->emptyNode) + TableSize(general, &g->emptyNode))
                return false;
        }
        g->objects.count -= 2;
        FreeObject(L, general);
        FreeObject(L, record);
        return g->bytesInUse == before;
    };
    for (int hint = 0; hint <= 2; ++hint) {
        for (int a = 0; a < 24; ++a)
            for (int b = 0; b < 24; ++b)
                ASSERT_TRUE(run(hint, {{a, false}, {b, false}})) << "hint " << hint << " keys " << a << " " << b;
        std::mt19937 rng(88);
        for (int round = 0; round < 400; ++round) {
            std::vector<std::pair<int, bool>> steps;
            const int length = 2 + int(rng() % 12);
            for (int k = 0; k < length; ++k) steps.emplace_back(int(rng() % 24), rng() % 5 == 0);
            ASSERT_TRUE(run(hint, steps)) << "hint " << hint << " round " << round;
        }
    }
}

}  // namespace
}  // namespace tb::vm
