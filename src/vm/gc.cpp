#include "vm/gc.h"

#include <cstring>

#include "vm/call.h"
#include "vm/func.h"
#include "vm/strings.h"
#include "vm/table.h"

namespace tb::vm {

namespace {

// Table mark bits valid during a collection only.
enum : uint8_t { MARK_WEAK_KEYS = 2, MARK_WEAK_VALUES = 4 };

constexpr int kMinCallRecordsToShrink = 16;
constexpr int kMinStackToShrink = 90;
constexpr int32_t kMinStringBuckets = 64;
constexpr size_t kMinScratch = 64;

// Objects a traversal found are marked this many finds later: each one's
// header is asked for when it is found and is in the cache by the time its
// mark is tested. Testing it at once waited for the memory at every object
// of a big structure, most of the marking's time. Strings have nothing to
// traverse: they are marked when found, a write nothing that follows waits
// for.
constexpr uint32_t kMarkAhead = 16;

struct Collection {
    ScriptState* L;
    ScriptGlobalState* g;
    GCHeader* gray = nullptr;
    ScriptTable* weakKeys = nullptr;    // chained through gcList
    ScriptTable* weakValues = nullptr;
    ScriptTable* weakBoth = nullptr;
    // The last metatable a traversal saw that is marked and has no weak
    // mode: the tables that share it (most share the default one) skip
    // both tests. Nothing changes a metatable while a collection marks.
    ScriptTable* plainMetatable = nullptr;
    // Found objects waiting for their marks, a ring of slots (null: empty):
    // the slot at `next` takes the next find and holds the oldest one.
    GCHeader* found[kMarkAhead] = {};
    uint32_t next = 0;
};

inline bool IsMarked(const GCHeader* o) { return (o->marked & (MARK_REACHED | MARK_FIXED)) != 0; }

// Puts a marked object with children on the gray list (through its gcList).
template <typename T>
inline void PushGray(Collection* c, T* o) {
    o->gcList = c->gray;
    c->gray = o;
}

void MarkObject(Collection* c, GCHeader* o) {
    o->marked |= MARK_REACHED;
    switch (o->tt) {
    case TYPE_TABLE: PushGray(c, static_cast<ScriptTable*>(o)); break;
    case TYPE_FUNCTION: PushGray(c, static_cast<ClosureHeader*>(o)); break;
    case TYPE_PROTO: PushGray(c, static_cast<FunctionProto*>(o)); break;
    case TYPE_THREAD: PushGray(c, static_cast<ScriptState*>(o)); break;
    case TYPE_USERDATA: {
        ScriptTable* mt = static_cast<ScriptUserdata*>(o)->metatable;
        if (mt && !IsMarked(mt)) MarkObject(c, mt);
        break;
    }
    default:
        break;  // strings; upvalue cells are marked by the closures that hold them
    }
}

// Takes the gray list's first object, of type T, off the list.
template <typename T>
inline T* PopGray(Collection* c, GCHeader* o) {
    auto* x = static_cast<T*>(o);
    c->gray = x->gcList;
    return x;
}

// MarkObject, with the table case (the most frequent by far) inline.
inline void MarkFound(Collection* c, GCHeader* o) {
    if (o->tt != TYPE_TABLE) {
        MarkObject(c, o);
        return;
    }
    o->marked |= MARK_REACHED;
    PushGray(c, static_cast<ScriptTable*>(o));
}

// Marks the value's object: a string at once, anything else a few finds
// later (see kMarkAhead); whatever reads marks after a traversal runs
// PropagateMarks first, which marks them all.
inline void MarkValue(Collection* c, const ScriptValue* v) {
    if (!IsCollectable(v)) return;
    GCHeader* o = v->v.gc;
    if (v->tt == TYPE_STRING) {
        o->marked |= MARK_REACHED;
        return;
    }
    // A table is read whole when it is traversed: its fields and, for a
    // small one, the nodes that follow it in its block (see table.h).
    const char* at = reinterpret_cast<const char*>(o);
    __builtin_prefetch(at, 1);
    if (v->tt == TYPE_TABLE) {
        __builtin_prefetch(at + 64, 1);
        __builtin_prefetch(at + 128);
        __builtin_prefetch(at + 192);
    }
    const uint32_t slot = c->next;
    GCHeader* oldest = c->found[slot];
    c->found[slot] = o;
    c->next = (slot + 1) % kMarkAhead;
    if (oldest && !IsMarked(oldest)) MarkFound(c, oldest);
}

// Marks the oldest object of the ring (unless it was marked since it was
// found) and empties its slot; false when the ring is empty.
bool MarkOldestFound(Collection* c) {
    for (uint32_t i = 0; i < kMarkAhead; ++i) {
        const uint32_t slot = (c->next + i) % kMarkAhead;
        if (GCHeader* o = c->found[slot]) {
            c->found[slot] = nullptr;
            if (!IsMarked(o)) MarkObject(c, o);
            return true;
        }
    }
    return false;
}

inline void MarkIfUnmarked(Collection* c, GCHeader* o) {
    if (o && !IsMarked(o)) MarkObject(c, o);
}

void TraverseThread(Collection* c, ScriptState* L) {
    MarkValue(c, &L->globals);
    ScriptValue* highest = L->top;
    for (CallFrameInfo* ci = L->baseCi; ci <= L->ci; ++ci)
        if (highest < ci->top) highest = ci->top;
    ScriptValue* o = L->stack;
    for (; o < L->top; ++o) MarkValue(c, o);
    ScriptValue* last = L->stack + (L->stackSize - 1);
    for (; o <= highest && o <= last; ++o) SetNil(o);
    // Give back what a deep recursion left behind, keeping four times the
    // use so that a steady program does not resize every cycle.
    int inUse = int(L->ci - L->baseCi);
    if (L->ciSize > kMinCallRecordsToShrink && 4 * inUse < L->ciSize) ReallocCallRecords(L, L->ciSize / 2);
    ptrdiff_t used = highest - L->stack;
    if (L->stackSize > kMinStackToShrink && 4 * used < L->stackSize) ReallocStack(L, L->stackSize / 2);
}

// Marks the table's entries: array values and node values unless values
// are weak, node keys unless keys are weak. The shared empty node holds nil:
// the node loop passes it by.
template <bool kKeys, bool kValues>
inline void MarkEntries(Collection* c, const ScriptTable* t) {
    if (kValues) {
        const ScriptValue* const array = t->array;
        for (int32_t i = 0, n = t->sizearray; i < n; ++i) MarkValue(c, &array[i]);
    }
    const TableNode* const nodes = t->node;
    for (const TableNode* n = nodes + NodeCount(t); n != nodes;) {
        --n;
        if (n->value.tt == TYPE_NIL) continue;
        if (kKeys) MarkValue(c, &n->key);
        if (kValues) MarkValue(c, &n->value);
    }
}

void TraverseTable(Collection* c, ScriptTable* t) {
    ScriptTable* mt = t->metatable;
    bool weakKeys = false, weakValues = false;
    if (mt != c->plainMetatable) {
        MarkIfUnmarked(c, mt);
        if (mt) {
            const ScriptValue* mode = FastMetamethod(c->L, mt, EV_MODE);
            if (mode && mode->tt == TYPE_STRING) {
                const ScriptString* s = AsString(mode);
                weakKeys = std::memchr(s->Data(), 'k', s->length) != nullptr;
                weakValues = std::memchr(s->Data(), 'v', s->length) != nullptr;
            }
            if (!weakKeys && !weakValues) c->plainMetatable = mt;
        }
    }
    if (!weakKeys && !weakValues) [[likely]] {
        MarkEntries<true, true>(c, t);
        return;
    }
    t->marked &= uint8_t(~(MARK_WEAK_KEYS | MARK_WEAK_VALUES));
    t->marked |= uint8_t((weakKeys ? MARK_WEAK_KEYS : 0) | (weakValues ? MARK_WEAK_VALUES : 0));
    ScriptTable** list = weakKeys && weakValues ? &c->weakBoth : weakKeys ? &c->weakKeys : &c->weakValues;
    t->gcList = *list;
    *list = t;
    if (!weakKeys) MarkEntries<true, false>(c, t);
    else if (!weakValues) MarkEntries<false, true>(c, t);
}

void TraverseClosure(Collection* c, ClosureHeader* cl) {
    if (cl->isNative) {
        auto* n = static_cast<NativeClosure*>(cl);
        for (int i = 0; i < n->nupvalues; ++i) MarkValue(c, &n->Upvalues()[i]);
        return;
    }
    auto* s = static_cast<ScriptClosure*>(cl);
    MarkValue(c, &s->globals);
    MarkIfUnmarked(c, s->proto);
    for (int i = 0; i < s->nupvalues; ++i) {
        UpvalueCell* u = s->Upvalues()[i];
        if (u && !IsMarked(u)) {
            MarkValue(c, u->v);
            u->marked |= MARK_REACHED;
        }
    }
}

void TraverseProto(Collection* c, FunctionProto* p) {
    MarkIfUnmarked(c, p->source);
    for (int32_t i = 0; i < p->sizek; ++i)
        if (p->k[i].tt == TYPE_STRING) MarkValue(c, &p->k[i]);
    for (int32_t i = 0; i < p->sizeUpvalueNames; ++i) MarkIfUnmarked(c, p->upvalueNames[i]);
    for (int32_t i = 0; i < p->sizep; ++i) MarkIfUnmarked(c, p->p[i]);
    for (int32_t i = 0; i < p->sizelocvars; ++i) MarkIfUnmarked(c, p->locvars[i].name);
}

// Traverses gray objects and marks found ones until neither are left.
void PropagateMarks(Collection* c) {
    do {
        while (GCHeader* o = c->gray) {
            if (o->tt == TYPE_TABLE) {  // most of them, tested first
                TraverseTable(c, PopGray<ScriptTable>(c, o));
                continue;
            }
            switch (o->tt) {
            case TYPE_FUNCTION: TraverseClosure(c, PopGray<ClosureHeader>(c, o)); break;
            case TYPE_PROTO: TraverseProto(c, PopGray<FunctionProto>(c, o)); break;
            default: TraverseThread(c, PopGray<ScriptState>(c, o)); break;
            }
        }
    } while (MarkOldestFound(c));
}

// Strings are never removed from weak tables: they are marked on the spot.
bool IsValueMarked(const ScriptValue* v) {
    if (v->tt == TYPE_STRING) {
        v->v.gc->marked |= MARK_REACHED;
        return true;
    }
    if (!IsCollectable(v)) return true;
    return (v->v.gc->marked & MARK_REACHED) != 0;
}

void RemoveNode(TableNode* n) {
    SetNil(&n->value);
    if (IsCollectable(&n->key)) n->key.tt = TYPE_DEADKEY;  // the node stays in its chain
}

void ClearWeakKeys(Collection* c, ScriptTable* list) {
    for (ScriptTable* t = list; t; t = static_cast<ScriptTable*>(t->gcList)) {
        if (t->node == &c->g->emptyNode) continue;
        for (size_t i = NodeCount(t); i-- > 0;) {
            TableNode* n = &t->node[i];
            if (n->value.tt != TYPE_NIL && !IsValueMarked(&n->key)) RemoveNode(n);
        }
    }
}

void ClearWeakValues(Collection* c, ScriptTable* list) {
    for (ScriptTable* t = list; t; t = static_cast<ScriptTable*>(t->gcList)) {
        for (int32_t i = 0; i < t->sizearray; ++i) {
            if (!IsValueMarked(&t->array[i])) {
                LowerListPrefix(t, i);
                SetNil(&t->array[i]);
            }
        }
        if (t->node == &c->g->emptyNode) continue;
        for (size_t i = NodeCount(t); i-- > 0;) {
            TableNode* n = &t->node[i];
            if (n->value.tt != TYPE_NIL && !IsValueMarked(&n->value)) RemoveNode(n);
        }
    }
}

// Moves unreached userdata with a __gc to the front of the finalize list (in
// list order); unreached ones without count as finalized. Returns their
// bytes.
size_t SeparateFinalizable(Collection* c) {
    ScriptGlobalState* g = c->g;
    size_t deadmem = 0;
    GCHeader* collected = nullptr;
    GCHeader** tail = &collected;
    for (GCHeader** pp = &g->rootUserdata; *pp;) {
        GCHeader* o = *pp;
        auto* u = static_cast<ScriptUserdata*>(o);
        if (IsMarked(o) || !(o->marked & MARK_FINALIZE_PENDING)) {
            pp = &o->next;
            continue;
        }
        if (!u->metatable || !FastMetamethod(c->L, u->metatable, EV_GC)) {
            o->marked &= uint8_t(~MARK_FINALIZE_PENDING);
            pp = &o->next;
            continue;
        }
        deadmem += UserdataSize(u->length);
        *pp = o->next;
        o->next = nullptr;
        *tail = o;
        tail = &o->next;
    }
    *tail = g->finalizeList;
    g->finalizeList = collected;
    return deadmem;
}

// What a finalizer can reach survives this collection.
void MarkFinalizeList(Collection* c) {
    for (GCHeader* o = c->g->finalizeList; o; o = o->next) {
        o->marked &= uint8_t(~MARK_REACHED);
        MarkObject(c, o);
    }
}

size_t SweepList(ScriptState* L, GCHeader** list, int limit) {
    size_t freed = 0;
    while (GCHeader* o = *list) {
        // The next object's header is on its way while this one is seen to.
        __builtin_prefetch(o->next, 1);
        if (o->marked > limit) {
            uint8_t keep = MARK_FIXED | (o->tt == TYPE_USERDATA ? MARK_FINALIZE_PENDING : 0);
            o->marked &= keep;
            list = &o->next;
        } else {
            *list = o->next;
            FreeObject(L, o);
            ++freed;
        }
    }
    return freed;
}

// SweepList for the object array, which it compacts in place (the
// survivors keep their order). The objects a few places ahead are asked for
// meanwhile: most of the sweep's time went into waiting for each header in
// turn.
void SweepObjects(ScriptState* L, int limit) {
    ObjectList& list = L->global->objects;
    // Objects that waited outside the array go into it first.
    while (GCHeader* o = list.overflow) {
        if (list.count == list.capacity && !GrowObjectList(&list)) break;
        list.overflow = o->next;
        list.items[list.count++] = o;
    }
    SweepList(L, &list.overflow, limit);
    constexpr size_t kAhead = 16;
    GCHeader** const items = list.items;
    const size_t n = list.count;
    size_t kept = 0;
    auto sweep = [&](GCHeader* o) {
        if (o->marked > limit) {
            o->marked &= MARK_FIXED;
            items[kept++] = o;
        } else if (o->tt == TYPE_TABLE) {
            FreeTable(L, static_cast<ScriptTable*>(o));
        } else {
            FreeObject(L, o);
        }
    };
    size_t i = 0;
    for (; i + kAhead < n; ++i) {
        // The header, and the fields after it that freeing a table reads.
        __builtin_prefetch(items[i + kAhead], 1);
        __builtin_prefetch(reinterpret_cast<const char*>(items[i + kAhead]) + 64);
        sweep(items[i]);
    }
    for (; i < n; ++i) sweep(items[i]);
    list.count = kept;
}

void RunFinalizers(ScriptState* L) {
    ScriptGlobalState* g = L->global;
    struct HookGuard {
        ScriptState* L;
        uint8_t saved;
        ~HookGuard() { L->allowHook = saved; }
    } guard{L, L->allowHook};
    L->allowHook = 0;
    EnsureStack(L, 3);
    ptrdiff_t reserved = SaveStack(L, L->top);
    ++L->top;
    while (GCHeader* o = g->finalizeList) {
        g->finalizeList = o->next;
        o->next = g->rootUserdata;
        g->rootUserdata = o;
        auto* u = static_cast<ScriptUserdata*>(o);
        ScriptValue* slot = RestoreStack(L, reserved);
        SetObject(slot, u, TYPE_USERDATA);
        u->marked &= uint8_t(~(MARK_REACHED | MARK_FINALIZE_PENDING));
        const ScriptValue* gc = u->metatable ? FastMetamethod(L, u->metatable, EV_GC) : nullptr;
        if (gc) {
            EnsureStack(L, 2);
            ScriptValue* func = L->top;
            *L->top++ = *gc;
            SetObject(L->top++, u, TYPE_USERDATA);
            CallValue(L, func, 0);
            L->top = RestoreStack(L, reserved) + 1;
        }
    }
    L->top = RestoreStack(L, reserved);
}

}  // namespace

void SweepAll(ScriptState* L, bool all) {
    ScriptGlobalState* g = L->global;
    // What the sweep frees goes back to its chunks' bitmaps.
    struct Sweeping {
        SmallBlocks* s;
        explicit Sweeping(SmallBlocks* blocks) : s(blocks) { s->sweeping = true; }
        ~Sweeping() { s->sweeping = false; }
    } sweeping(&g->memory->small);
    int limit = all ? 256 : 0;
    SweepList(L, &g->rootUserdata, limit);
    for (int32_t i = 0; i < g->bucketCount; ++i) {
        size_t freed = SweepList(L, reinterpret_cast<GCHeader**>(&g->strings[i]), limit);
        g->stringCount -= uint32_t(freed);
    }
    SweepList(L, &g->looseStrings, limit);
    // The young strings that live on are old from now on (moved after the
    // old ones were swept: their marks are cleared already).
    SweepList(L, &g->youngStrings, limit);
    while (GCHeader* o = g->youngStrings) {
        g->youngStrings = o->next;
        o->young = 0;
        o->next = g->looseStrings;
        g->looseStrings = o;
    }
    SweepObjects(L, limit);
}

// The allocation between minor collections: the young strings' blocks stay
// in the nearest caches until they are freed and handed out again. Short
// results take a 64-byte block from the C library for about 35 bytes
// counted, so 16 KiB counted fill about 30 KiB of the first-level cache;
// twice that spilled out of it.
constexpr size_t kNurseryBytes = size_t(16) << 10;

void UpdateCollectionPoint(ScriptGlobalState* g) {
    if (g->gcThreshold == ~size_t(0)) {
        g->gcTrigger = ~size_t(0);
        return;
    }
    const size_t full = g->gcThreshold > g->minorFreed ? g->gcThreshold - g->minorFreed : 0;
    const size_t minor = g->bytesInUse + kNurseryBytes;
    g->gcTrigger = full < minor ? full : minor;
}

void RunMinorCollection(ScriptState* L) {
    ScriptGlobalState* g = L->global;
    if (!g->youngStrings) return;
    // The roots a young string can have: the stack below top (the values
    // above it are dead, and cleared as a full collection clears them) and
    // the slots of open upvalues.
    ScriptState* main = g->mainThread;
    ScriptValue* highest = main->top;
    for (CallFrameInfo* ci = main->baseCi; ci <= main->ci; ++ci)
        if (highest < ci->top) highest = ci->top;
    ScriptValue* o = main->stack;
    for (; o < main->top; ++o) KeepString(o);
    ScriptValue* last = main->stack + (main->stackSize - 1);
    for (; o <= highest && o <= last; ++o) SetNil(o);
    for (GCHeader* u = main->openUpvalues; u; u = u->next) KeepString(static_cast<UpvalueCell*>(u)->v);
    GCHeader* young = g->youngStrings;
    g->youngStrings = nullptr;
    g->minorFreed += FreeYoungStrings(L, young, &g->looseStrings);
}

void CollectWhenDue(ScriptState* L) {
    ScriptGlobalState* g = L->global;
    if (!g->host.collect) return;
#if defined(TB_GC_STRESS) && TB_GC_STRESS
    RunMinorCollection(L);
    g->host.collect(L);
    g->minorFreed = 0;
#else
    if (g->bytesInUse + g->minorFreed >= g->gcThreshold) {
        g->host.collect(L);
        g->minorFreed = 0;
    } else {
        RunMinorCollection(L);
    }
#endif
    UpdateCollectionPoint(g);
}

void RunGarbageCollector(ScriptState* L) {
    ScriptGlobalState* g = L->global;
    ScriptState* main = g->mainThread;
    Collection c{L, g};
    if (IsCollectable(&g->defaultMetatable)) MarkValue(&c, &g->defaultMetatable);
    if (IsCollectable(&g->registry)) MarkValue(&c, &g->registry);
    main->marked |= MARK_REACHED;
    TraverseThread(&c, main);
    PropagateMarks(&c);

    ClearWeakValues(&c, c.weakValues);
    ClearWeakValues(&c, c.weakBoth);
    // Keys of the keys-and-values tables are cleared after the userdata to
    // finalize were marked; the weak-keys list simply keeps growing.
    ScriptTable* bothBefore = c.weakBoth;
    c.weakValues = c.weakBoth = nullptr;

    size_t deadmem = SeparateFinalizable(&c);
    MarkFinalizeList(&c);
    PropagateMarks(&c);

    ClearWeakKeys(&c, bothBefore);
    ClearWeakKeys(&c, c.weakKeys);
    ClearWeakValues(&c, c.weakValues);
    ClearWeakKeys(&c, c.weakBoth);
    ClearWeakValues(&c, c.weakBoth);
    main->marked &= uint8_t(~MARK_REACHED);

    // The string count only grows between collections, so the count before
    // the sweep is the most the table held since the last one. The table
    // halves only when even that stayed below a quarter of the buckets: a
    // program that makes and drops strings at a steady rate keeps its table
    // instead of halving it at every collection and doubling it again.
    const uint32_t peakStrings = g->stringCount;
    SweepAll(L, false);

    if (peakStrings < uint32_t(g->bucketCount / 4) && g->bucketCount > kMinStringBuckets)
        ResizeStringTable(L, g->bucketCount / 2);
    if (g->scratchSize > kMinScratch) {
        size_t half = g->scratchSize / 2;
        g->scratch = static_cast<char*>(ReallocateBlock(L, g->scratch, g->scratchSize, half));
        g->scratchSize = half;
    }
    // Small-block chunks unused since the last collection go back to the
    // system.
    TrimSmallBlocks(&g->memory->small);
    g->gcThreshold = 2 * g->bytesInUse - deadmem;
    g->minorFreed = 0;
    UpdateCollectionPoint(g);
    RunFinalizers(L);
}

void InstallCollector(ScriptState* L) { L->global->host.collect = RunGarbageCollector; }

}  // namespace tb::vm
