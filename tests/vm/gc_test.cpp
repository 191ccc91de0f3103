#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vm/api.h"
#include "vm/gc.h"
#include "vm/strings.h"
#include "vm_test_util.h"

namespace tb::vm {
namespace {

// Tests that count on collections happening only when asked for.
#if defined(TB_GC_STRESS) && TB_GC_STRESS
#define SKIP_UNDER_GC_STRESS() GTEST_SKIP() << "collections run at every collection point"
constexpr bool kGcStress = true;
#else
#define SKIP_UNDER_GC_STRESS() (void)0
constexpr bool kGcStress = false;
#endif

class Collector : public ::testing::Test {
protected:
    test::Machine M;
    ScriptState* L = M;

    int CountEntries(int idx) {
        int n = 0;
        PushNil(L);
        while (Next(L, idx)) {
            ++n;
            SetStackTop(L, -2);
        }
        return n;
    }
    // Pushes a table whose metatable has the given __mode.
    void PushWeakTable(const char* mode) {
        NewTable(L);
        NewTable(L);
        PushString(L, "__mode");
        PushString(L, mode);
        RawSetKey(L, -3);
        SetValueMetatable(L, -2);
    }
    static size_t ListLength(GCHeader* o) {
        size_t n = 0;
        for (; o; o = o->next) ++n;
        return n;
    }
};

TEST_F(Collector, WeakKeysLoseUnreachedKeys) {
    PushWeakTable("k");  // 1
    NewTable(L);         // 2: a key that stays reachable from the stack
    PushCopy(L, 2);
    PushString(L, "kept");
    RawSetKey(L, 1);
    NewTable(L);  // a key reachable only through the weak table
    PushString(L, "lost");
    RawSetKey(L, 1);
    PushString(L, "stringkey");
    NewTable(L);  // values are strong
    RawSetKey(L, 1);
    if (!kGcStress) {
        ASSERT_EQ(CountEntries(1), 3);
    }
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(1), 2);
    PushCopy(L, 2);
    RawGetKey(L, 1);
    EXPECT_STREQ(GetStringAt(L, -1), "kept");
    PushString(L, "stringkey");
    RawGetKey(L, 1);
    EXPECT_EQ(GetValueType(L, -1), TYPE_TABLE);
}

TEST_F(Collector, WeakValuesLoseUnreachedValues) {
    PushWeakTable("v");  // 1
    NewTable(L);         // 2: reachable
    PushCopy(L, 2);
    RawSetIndex(L, 1, 1);
    NewTable(L);
    RawSetIndex(L, 1, 2);  // array part, unreachable
    PushString(L, "t");
    NewTable(L);
    RawSetKey(L, 1);  // hash part, unreachable
    PushString(L, "s");
    PushString(L, "a string value stays");
    RawSetKey(L, 1);
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(1), 2);
    RawGetIndex(L, 1, 1);
    EXPECT_TRUE(IsRawEqual(L, -1, 2));
    RawGetIndex(L, 1, 2);
    EXPECT_EQ(GetValueType(L, -1), TYPE_NIL);

    // "kv" clears both sides.
    SetStackTop(L, 0);
    PushWeakTable("kv");
    NewTable(L);
    PushNumber(L, 1);
    RawSetKey(L, 1);
    PushNumber(L, 5);
    NewTable(L);
    RawSetKey(L, 1);
    PushString(L, "x");
    PushString(L, "y");
    RawSetKey(L, 1);
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(1), 1);
}

std::vector<int> gFinalized;
bool gResurrect = false;

uint32_t Finalize(ScriptState* L) {
    gFinalized.push_back(*static_cast<int*>(GetUserdataAt(L, 1)));
    if (gResurrect) {
        PushString(L, "saved");
        PushCopy(L, 1);
        SetTable(L, GLOBALS_INDEX);
    }
    return 0;
}

class Finalizers : public Collector {
protected:
    void SetUp() override {
        gFinalized.clear();
        gResurrect = false;
        NewTable(L);
        PushString(L, "__gc");
        PushCClosure(L, Finalize, 0);
        RawSetKey(L, -3);
        PushCopy(L, -1);
        metatableRef_ = 900;
        RawSetIndex(L, REGISTRY_INDEX, metatableRef_);
        SetStackTop(L, 0);
    }
    // Pushes a userdata holding id, with the __gc metatable.
    void PushObject(int id) {
        *static_cast<int*>(NewUserdata(L, sizeof(int))) = id;
        RawGetIndex(L, REGISTRY_INDEX, metatableRef_);
        SetValueMetatable(L, -2);
    }
    int metatableRef_ = 0;
};

TEST_F(Finalizers, RunOnceAndFreeAtTheNextCollection) {
    size_t base = ListLength(L->global->rootUserdata);
    PushObject(7);
    SetStackTop(L, 0);
    RunGarbageCollector(L);
    EXPECT_EQ(gFinalized, std::vector<int>{7});
    EXPECT_EQ(ListLength(L->global->rootUserdata), base + 1) << "still allocated after its finalizer";
    RunGarbageCollector(L);
    EXPECT_EQ(gFinalized, std::vector<int>{7});
    EXPECT_EQ(ListLength(L->global->rootUserdata), base);
    EXPECT_EQ(L->global->finalizeList, nullptr);
}

TEST_F(Finalizers, NewestFirst) {
    PushObject(1);  // A
    PushObject(2);  // B
    PushObject(3);  // reachable: not finalized
    RemoveSlot(L, 1);
    RemoveSlot(L, 1);
    RunGarbageCollector(L);
    EXPECT_EQ(gFinalized, (std::vector<int>{2, 1}));
    SetStackTop(L, 0);
    RunGarbageCollector(L);
    EXPECT_EQ(gFinalized, (std::vector<int>{2, 1, 3}));
}

TEST_F(Finalizers, AFinalizerCanKeepItsObject) {
    size_t base = ListLength(L->global->rootUserdata);
    gResurrect = true;
    PushObject(5);
    SetStackTop(L, 0);
    RunGarbageCollector(L);
    gResurrect = false;
    RunGarbageCollector(L);
    RunGarbageCollector(L);
    EXPECT_EQ(gFinalized, std::vector<int>{5}) << "finalized once only";
    EXPECT_EQ(ListLength(L->global->rootUserdata), base + 1);
    PushString(L, "saved");
    GetTable(L, GLOBALS_INDEX);
    ASSERT_EQ(GetValueType(L, -1), TYPE_USERDATA);
    EXPECT_EQ(*static_cast<int*>(GetUserdataAt(L, -1)), 5);
}

TEST_F(Finalizers, CloseStateRunsThePendingOnes) {
    {
        test::Machine other;
        ScriptState* L2 = other;
        NewTable(L2);
        PushString(L2, "__gc");
        PushCClosure(L2, Finalize, 0);
        RawSetKey(L2, -3);
        *static_cast<int*>(NewUserdata(L2, sizeof(int))) = 11;
        PushCopy(L2, -2);
        SetValueMetatable(L2, -2);
    }
    EXPECT_EQ(gFinalized, std::vector<int>{11});
}

TEST_F(Collector, ThresholdIsTwiceTheMemoryLeft) {
    SKIP_UNDER_GC_STRESS();
    for (int i = 0; i < 1000; ++i) {
        NewTable(L);
        SetStackTop(L, 0);
    }
    RunGarbageCollector(L);
    EXPECT_EQ(L->global->gcThreshold, 2 * L->global->bytesInUse);
    // Collections run by themselves once the threshold is reached.
    size_t threshold = L->global->gcThreshold;
    for (int i = 0; i < 100000 && L->global->gcThreshold == threshold; ++i) {
        PushString(L, ("garbage" + std::to_string(i)).c_str());
        SetStackTop(L, 0);
    }
    EXPECT_NE(L->global->gcThreshold, threshold);
    EXPECT_LT(L->global->bytesInUse, 2 * threshold);
}

TEST_F(Collector, StringTableAndBuffersShrinkByHalves) {
    SKIP_UNDER_GC_STRESS();
    ScriptGlobalState* g = L->global;
    for (int i = 0; g->bucketCount < 512; ++i) {
        PushString(L, ("s" + std::to_string(i)).c_str());
        SetStackTop(L, 0);
    }
    ASSERT_EQ(g->bucketCount, 512);
    RunGarbageCollector(L);
    EXPECT_LT(g->stringCount, 128u);
    EXPECT_EQ(g->bucketCount, 512) << "the table was full since the last collection";
    RunGarbageCollector(L);
    EXPECT_EQ(g->bucketCount, 256) << "a whole cycle below a quarter halves it";
    for (int i = 0; i < 10; ++i) RunGarbageCollector(L);
    EXPECT_EQ(g->bucketCount, 64) << "never below 64 buckets";

    // Concatenation writes straight into its result: no buffer of the
    // result's size stays behind.
    const size_t scratch = g->scratchSize;
    std::string big(5000, 'x');
    PushString(L, big.c_str());
    PushString(L, big.c_str());
    ConcatValues(L, 2);
    EXPECT_EQ(StringLength(L, -1), 10000u);
    SetStackTop(L, 0);
    EXPECT_EQ(g->scratchSize, scratch);
}

// Growing and halving the string table keeps every string in the bucket its
// hash selects: interning a kept text yields the same string, and the chains
// hold exactly stringCount strings.
TEST_F(Collector, StringTableResizesKeepEveryStringFindable) {
    SKIP_UNDER_GC_STRESS();
    ScriptGlobalState* g = L->global;
    auto chainTotal = [&] {
        uint32_t n = 0;
        for (int32_t i = 0; i < g->bucketCount; ++i)
            for (GCHeader* o = g->strings[i]; o; o = o->next) {
                EXPECT_EQ(static_cast<ScriptString*>(o)->hash & uint32_t(g->bucketCount - 1), uint32_t(i));
                ++n;
            }
        return n;
    };
    NewTable(L);  // keeps every tenth string alive
    std::vector<ScriptString*> kept;
    for (int i = 0; g->bucketCount < 1024; ++i) {
        std::string text = "k" + std::to_string(i);
        ScriptString* s = InternString(L, text.c_str());
        if (i % 10 == 0) {
            PushString(L, text.c_str());
            RawSetIndex(L, 1, int(kept.size()) + 1);
            kept.push_back(s);
        }
    }
    EXPECT_EQ(chainTotal(), g->stringCount);
    for (int round = 0; round < 6; ++round) {
        RunGarbageCollector(L);
        EXPECT_EQ(chainTotal(), g->stringCount);
        for (size_t j = 0; j < kept.size(); ++j) {
            std::string text = "k" + std::to_string(j * 10);
            ASSERT_EQ(InternString(L, text.c_str()), kept[j]) << text;
        }
    }
    EXPECT_LT(g->bucketCount, 1024);
}

TEST_F(Collector, OverGrownStacksShrink) {
    SKIP_UNDER_GC_STRESS();
    PushCClosure(L, [](ScriptState* L) -> uint32_t {
        EXPECT_EQ(EnsureStackRoom(L, 2000), 1);
        return 0;
    }, 0);
    ASSERT_EQ(ProtectedCall(L, 0, 0, 0), 0u);
    int grown = L->stackSize;
    ASSERT_GT(grown, 2000);
    RunGarbageCollector(L);
    EXPECT_EQ(L->stackSize, grown / 2);
    RunGarbageCollector(L);
    RunGarbageCollector(L);
    EXPECT_LT(L->stackSize, grown / 4);
    EXPECT_GE(L->stackSize, 45);
}

// Marking tests each object it finds a little later than it finds it (see
// kMarkAhead in gc.cpp): everything must still be marked before the weak
// tables are cleared and the sweep runs, however late in a traversal it was
// found. A chain of tables, each the only way to the next, and a wide table
// at its end hold the values of a weak-values table and the keys of a
// weak-keys table; all of it stays while the chain's head is reachable, and
// the weak entries go at the first collection after it was dropped.
TEST_F(Collector, LateFoundObjectsAreMarkedBeforeWeakEntriesAreCleared) {
    constexpr int kChain = 300, kWide = 100;
    PushWeakTable("v");  // 1
    PushWeakTable("k");  // 2
    auto remember = [&](int key) {  // the table on top, into both weak tables
        PushCopy(L, -1);
        RawSetIndex(L, 1, key);
        PushCopy(L, -1);
        PushNumber(L, key);
        RawSetKey(L, 2);
    };
    NewTable(L);  // 3: the wide table at the chain's end
    for (int i = 1; i <= kWide; ++i) {
        NewTable(L);
        PushNumber(L, -i);
        RawSetIndex(L, -2, 1);
        remember(kChain + i);
        RawSetIndex(L, 3, i);
    }
    for (int depth = kChain; depth >= 1; --depth) {  // 3 stays the chain's head
        NewTable(L);
        PushCopy(L, 3);
        RawSetIndex(L, -2, 1);  // link[1] = the rest of the chain
        PushNumber(L, depth);
        RawSetIndex(L, -2, 2);
        remember(depth);
        ReplaceSlot(L, 3);
    }
    ASSERT_EQ(GetStackTop(L), 3);
    for (int round = 0; round < 2; ++round) {
        RunGarbageCollector(L);
        EXPECT_EQ(CountEntries(1), kChain + kWide);
        EXPECT_EQ(CountEntries(2), kChain + kWide);
    }
    // Every link and child is whole after the collections.
    PushCopy(L, 3);
    for (int depth = 1; depth <= kChain; ++depth) {
        RawGetIndex(L, -1, 2);
        ASSERT_EQ(GetNumberAt(L, -1), depth);
        SetStackTop(L, -2);
        RawGetIndex(L, -1, 1);
        ReplaceSlot(L, -2);
    }
    for (int i = 1; i <= kWide; ++i) {
        RawGetIndex(L, -1, i);
        RawGetIndex(L, -1, 1);
        ASSERT_EQ(GetNumberAt(L, -1), -i);
        SetStackTop(L, -3);
    }
    SetStackTop(L, 2);
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(1), 0);
    EXPECT_EQ(CountEntries(2), 0);
}

// Tables sharing metatables, in orders that put plain and weak ones next
// to each other in a traversal: each table is cleared by its own
// metatable's mode only, whatever the tables marked before it had; a
// metatable that only its tables reach survives with its fields; strings
// that only tables reach survive, in weak tables too. Letters: d the
// default metatable, p and q two plain ones, k, v and b ("kv") weak ones,
// each one object shared by every table of its letter.
TEST_F(Collector, SharedMetatablesKeepEachTablesOwnMode) {
    struct Case {
        const char* name;
        const char* pattern;
    };
    const Case cases[] = {
        {"plain then weak keys", "pk"},
        {"one weak-keys metatable shared", "k"},
        {"weak values between default and both", "dvb"},
        {"two plain metatables then weak values", "dpqv"},
        {"weak first, then plain", "bkvpd"},
    };
    const std::string kinds = "dpqkvb";
    // Entries each table keeps: a table key to a table, a string key to a
    // string, and a table at index 1.
    auto expected = [](char kind) {
        switch (kind) {
        case 'k': return 2;  // loses the table key
        case 'v': return 1;  // loses both table values
        case 'b': return 1;
        default: return 3;
        }
    };
    constexpr int kTables = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetStackTop(L, 0);
        NewTable(L);  // 1: holds the tables in its array part
        for (size_t m = 0; m < kinds.size(); ++m) {  // 2..7: the metatables while building
            NewTable(L);
            PushString(L, "tag");
            PushString(L, (std::string("metatable ") + kinds[m]).c_str());
            RawSetKey(L, -3);
            const char* mode = kinds[m] == 'k' ? "k" : kinds[m] == 'v' ? "v" : kinds[m] == 'b' ? "kv" : nullptr;
            if (mode) {
                PushString(L, "__mode");
                PushString(L, mode);
                RawSetKey(L, -3);
            }
        }
        const size_t n = std::strlen(c.pattern);
        for (int i = 0; i < kTables; ++i) {
            const char kind = c.pattern[size_t(i) % n];
            NewTable(L);
            NewTable(L);
            NewTable(L);
            RawSetKey(L, -3);
            PushString(L, "s");
            PushString(L, ("value " + std::to_string(i)).c_str());
            RawSetKey(L, -3);
            NewTable(L);
            RawSetIndex(L, -2, 1);
            if (kind != 'd') {
                PushCopy(L, 2 + int(kinds.find(kind)));
                SetValueMetatable(L, -2);
            }
            RawSetIndex(L, 1, i + 1);
        }
        SetStackTop(L, 1);  // the metatables are reached through their tables only
        for (int round = 0; round < 2; ++round) {
            RunGarbageCollector(L);
            for (int i = 0; i < kTables; ++i) {
                const char kind = c.pattern[size_t(i) % n];
                RawGetIndex(L, 1, i + 1);
                EXPECT_EQ(CountEntries(2), expected(kind)) << "table " << i << " (" << kind << ")";
                PushString(L, "s");
                RawGetKey(L, 2);
                EXPECT_EQ(std::string(GetStringAt(L, -1)), "value " + std::to_string(i));
                SetStackTop(L, 2);
                if (kind != 'd') {
                    ASSERT_EQ(GetValueMetatable(L, 2), 1);
                    PushString(L, "tag");
                    RawGetKey(L, -2);
                    EXPECT_EQ(std::string(GetStringAt(L, -1)), std::string("metatable ") + kind);
                }
                SetStackTop(L, 1);
            }
        }
    }
}

// A metatable made weak between two collections weakens its tables from the
// next collection on.
TEST_F(Collector, AMetatableMadeWeakLaterIsSeenWeak) {
    NewTable(L);  // 1: the metatable
    NewTable(L);  // 2: its table, holding a table only it reaches
    PushCopy(L, 1);
    SetValueMetatable(L, 2);
    PushNumber(L, 1);
    NewTable(L);
    RawSetKey(L, 2);
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(2), 1);
    PushString(L, "__mode");
    PushString(L, "v");
    RawSetKey(L, 1);
    RunGarbageCollector(L);
    EXPECT_EQ(CountEntries(2), 0);
}

TEST_F(Collector, EverythingReachableSurvives) {
    // Globals, registry, upvalues of native closures, metatables.
    PushString(L, "g");
    PushString(L, "global value");
    SetTable(L, GLOBALS_INDEX);
    PushString(L, "up");
    PushCClosure(L, [](ScriptState* L) -> uint32_t {
        PushCopy(L, UpvalueIndex(1));
        return 1;
    }, 1);
    PushCopy(L, -1);
    RawSetIndex(L, REGISTRY_INDEX, 901);
    SetStackTop(L, 0);
    NewTable(L);
    NewTable(L);
    PushString(L, "field");
    PushString(L, "in a metatable");
    RawSetKey(L, -3);
    SetValueMetatable(L, -2);
    for (int i = 0; i < 3; ++i) RunGarbageCollector(L);
    PushString(L, "g");
    GetTable(L, GLOBALS_INDEX);
    EXPECT_STREQ(GetStringAt(L, -1), "global value");
    RawGetIndex(L, REGISTRY_INDEX, 901);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0u);
    EXPECT_STREQ(GetStringAt(L, -1), "up");
    ASSERT_EQ(GetValueMetatable(L, 1), 1);
    PushString(L, "field");
    RawGetKey(L, -2);
    EXPECT_STREQ(GetStringAt(L, -1), "in a metatable");
}

// A collection the program asks for (a threshold at or below the count)
// unmaps at once the small-block chunks that dropped objects leave free,
// also those filled since the last collection, down to the reserve of
// spare chunks.
TEST_F(Collector, AskedCollectionUnmapsTheChunksOfDroppedObjects) {
    if (!kSmallBlocksOn) GTEST_SKIP() << "every block comes from the C library";
    const SmallBlocks& s = L->global->memory->small;
    SetGCThreshold(L, 4194304);  // unlimited: nothing collects while the tables are made
    NewTable(L);
    for (int i = 1; i <= 400000; ++i) {
        NewTable(L);
        RawSetIndex(L, 1, i);
    }
    const size_t mapped = s.mappedChunks;
    ASSERT_GT(mapped, 4 * kSpareChunksKept);
    SetStackTop(L, 0);
    SetGCThreshold(L, 0);
    EXPECT_EQ(s.spareCount, kSpareChunksKept);
    EXPECT_LE(s.chunkCount, 16u);
    EXPECT_EQ(s.mappedChunks, kSpareChunksKept + s.chunkCount + size_t(s.carveEnd - s.carve) / kSmallChunkBytes);
    // The machine goes on taking blocks.
    NewTable(L);
    PushString(L, "after");
    RawSetIndex(L, 1, 1);
    RawGetIndex(L, 1, 1);
    EXPECT_STREQ(GetStringAt(L, -1), "after");
}

}  // namespace
}  // namespace tb::vm
