#include "vm/table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/error_codes.h"
#include "vm/call.h"
#include "vm/state.h"
#include "vm/strings.h"

namespace tb::vm {

namespace {

inline uint32_t NumberHash(double n) {
    double x = n + 1.0;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return uint32_t(bits) + uint32_t(bits >> 32);
}

inline TableNode* HashMod(const ScriptTable* t, uint64_t h) {
    uint64_t size = NodeCount(t);
    return t->node + (h % ((size - 1) | 1));
}

// A number's hash is 32 bits, and so is the divisor: a 32-bit division.
inline TableNode* NumberPosition(const ScriptTable* t, double n) {
    return t->node + (NumberHash(n) % (t->nodeMask | 1));
}

inline TableNode* StringPosition(const ScriptTable* t, const ScriptString* s) {
    return t->node + (s->hash & (NodeCount(t) - 1));
}

ScriptGlobalState* G(ScriptState* L) { return L->global; }

// Hash parts of up to 2^kMaxInlineLog2 nodes may live in the table's block
// (712 bytes at most); those of 2 and 4 nodes get room for their first
// doubling.
constexpr int kMaxInlineLog2 = 4;
constexpr int kMaxDoubledLog2 = 2;

constexpr int InlineLog2For(int hashLog2) {
    if (hashLog2 <= 0 || hashLog2 > kMaxInlineLog2) return 0;
    return hashLog2 <= kMaxDoubledLog2 ? hashLog2 + 1 : hashLog2;
}

inline TableNode* InlineNodes(ScriptTable* t) { return reinterpret_cast<TableNode*>(t + 1); }

// The table's block: the table and the room for nodes after it.
constexpr size_t TableBlockBytes(int inlineLog2) {
    return sizeof(ScriptTable) + (inlineLog2 ? (size_t(1) << inlineLog2) * sizeof(TableNode) : 0);
}

// Zeroes a block of up to a few hundred bytes, a multiple of 8, with plain
// stores: a string instruction's start-up costs more than small node arrays
// take to clear.
[[gnu::always_inline]] inline void ClearSmallBlock(void* block, size_t bytes) {
    auto* p = static_cast<char*>(block);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; bytes >= 16; bytes -= 16, p += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), zero);
        // Keeps the compiler from turning the stores back into a memset.
        asm("" : "+r"(p));
    }
#endif
    if (bytes) std::memset(p, 0, bytes);
}

// Makes the 2^lsize nodes free: nil keys and values (all zero bytes), no
// successors. The sizes records have are cleared by stores of known length.
inline void ClearNodes(TableNode* nodes, int lsize) {
    static_assert(TYPE_NIL == 0);
    switch (lsize) {
    case 1: ClearSmallBlock(nodes, 2 * sizeof(TableNode)); break;
    case 2: ClearSmallBlock(nodes, 4 * sizeof(TableNode)); break;
    case 3: ClearSmallBlock(nodes, 8 * sizeof(TableNode)); break;
    default: std::memset(static_cast<void*>(nodes), 0, (size_t(1) << lsize) * sizeof(TableNode)); break;
    }
}

// Makes `nodes` (2^lsize of them, lsize >= 1) the table's hash part, all
// free; the caller has counted their bytes.
inline void UseNodes(ScriptTable* t, TableNode* nodes, int lsize) {
    const size_t size = size_t(1) << lsize;
    ClearNodes(nodes, lsize);
    t->node = nodes;
    t->lsizenode = uint8_t(lsize);
    t->nodeMask = uint32_t(size - 1);
    t->firstFree = nodes + (size - 1);
}

// No hash part: the global state's shared empty node, which is nobody's.
inline void UseEmptyNode(ScriptGlobalState* g, ScriptTable* t) {
    t->node = &g->emptyNode;
    t->lsizenode = 0;
    t->nodeMask = 0;
    t->firstFree = t->node;
}

// Gives back a hash part that is no longer the table's (the shared empty
// node is nobody's): the nodes in the table's block only stop counting.
void FreeNodes(ScriptState* L, ScriptTable* t, TableNode* nodes, size_t count) {
    if (nodes == &G(L)->emptyNode) return;
    if (t->inlineLog2 && nodes == InlineNodes(t)) G(L)->bytesInUse -= count * sizeof(TableNode);
    else FreeArray(L, nodes, count, sizeof(TableNode));
}

}  // namespace

TableNode* MainPosition(const ScriptTable* t, const ScriptValue* key) {
    switch (key->tt) {
    case TYPE_NUMBER: return NumberPosition(t, key->v.n);
    case TYPE_STRING: return StringPosition(t, AsString(key));
    case TYPE_BOOLEAN: return t->node + (uint32_t(key->v.b) & (NodeCount(t) - 1));
    case TYPE_LIGHTUSERDATA: return HashMod(t, reinterpret_cast<uintptr_t>(key->v.p));
    default: return HashMod(t, reinterpret_cast<uintptr_t>(key->v.gc));
    }
}

size_t TableSize(const ScriptTable* t, const TableNode* emptyNode) {
    size_t n = sizeof(ScriptTable) + size_t(t->sizearray) * sizeof(ScriptValue);
    if (t->node != emptyNode) n += NodeCount(t) * sizeof(TableNode);
    return n;
}

// ------------------------------------------------------------------ lookup

const ScriptValue* TableGetIntHash(const ScriptTable* t, int32_t k) {
    const double n = double(k);
    const TableNode* node = k == 0 ? ZeroKeyPosition(t) : NumberPosition(t, n);
    for (; node; node = node->next)
        if (node->key.tt == TYPE_NUMBER && node->key.v.n == n) return &node->value;
    return &NilObject;
}

const ScriptValue* TableGetLooseString(const ScriptTable* t, const ScriptString* key) {
    const uint32_t h = StringHash(key);
    for (const TableNode* node = t->node + (h & (NodeCount(t) - 1)); node; node = node->next) {
        if (node->key.tt != TYPE_STRING) continue;
        const ScriptString* s = AsString(&node->key);
        if (s->hash == h && s->length == key->length && std::memcmp(s->Data(), key->Data(), s->length) == 0)
            return &node->value;
    }
    return &NilObject;
}

const ScriptValue* TableGet(const ScriptTable* t, const ScriptValue* key) {
    switch (key->tt) {
    case TYPE_STRING: return TableGetString(t, AsString(key));
    case TYPE_NUMBER: {
        int32_t k;
        if (NumberToInt(key->v.n, &k)) return TableGetInt(t, k);
        break;
    }
    case TYPE_NIL: return TableGetInt(t, 0);
    default: break;
    }
    for (const TableNode* node = MainPosition(t, key); node; node = node->next)
        if (RawEqualValues(&node->key, key)) return &node->value;
    return &NilObject;
}

// ------------------------------------------------------------------ sizing

void SetArrayPart(ScriptState* L, ScriptTable* t, int32_t n) {
    if (n < 0 || n > kMaxArraySize) RaiseError(L, ERR_TABLEOVERFLOW);
    // n <= kMaxArraySize: the byte counts cannot overflow.
    t->array = static_cast<ScriptValue*>(ReallocateArrayBlock(
        L, t->array, size_t(t->sizearray) * sizeof(ScriptValue), size_t(n) * sizeof(ScriptValue), &t->arrayMapped));
    if (t->listPrefix > n) t->listPrefix = n;
    if (n > t->sizearray && !t->arrayMapped) {
        // A nil cell is all zero bytes (type 0, null payload).
        static_assert(TYPE_NIL == 0);
        std::memset(static_cast<void*>(t->array + t->sizearray), 0,
                    size_t(n - t->sizearray) * sizeof(ScriptValue));
    }
    t->sizearray = n;
}

void SetHashPart(ScriptState* L, ScriptTable* t, int lsize) {
    if (lsize > kMaxHashLog2) RaiseError(L, ERR_TABLEOVERFLOW);
    if (lsize <= 0) {
        UseEmptyNode(G(L), t);
        return;
    }
    const size_t size = size_t(1) << lsize;
    if (lsize <= t->inlineLog2) {
        G(L)->bytesInUse += size * sizeof(TableNode);
        UseNodes(t, InlineNodes(t), lsize);
    } else {
        UseNodes(t, static_cast<TableNode*>(ReallocArray(L, nullptr, 0, size, sizeof(TableNode))), lsize);
    }
}

namespace {

// The fields every new table starts with in its block, which has room for
// 2^inlineLog2 nodes (none for 0): nothing known of its metamethods, the
// default metatable (null while the machine is built), no array part, on no
// gray list. Its hash part is the caller's.
inline void StartTable(ScriptGlobalState* g, ScriptTable* t, int inlineLog2) {
    t->flags = 0xFF;
    t->inlineLog2 = uint8_t(inlineLog2);
    t->arrayMapped = 0;
    t->metatable = AsTable(&g->defaultMetatable);
    t->array = nullptr;
    t->sizearray = 0;
    t->listPrefix = 0;
    t->gcList = nullptr;
}

// NewTableObject for a table without an array part and with a hash part of
// 2^kHashLog2 <= 4 nodes (a record as a constructor makes it), in
// straight-line code: the block's size, its room for nodes and the nodes to
// clear are known here.
template <int kHashLog2>
[[gnu::always_inline]] inline ScriptTable* NewRecord(ScriptState* L) {
    static_assert(kHashLog2 >= 0 && kHashLog2 <= kMaxDoubledLog2);
    constexpr int inlineLog2 = InlineLog2For(kHashLog2);
    constexpr size_t blockBytes = TableBlockBytes(inlineLog2);
    // What the block counts: the table and the nodes in use.
    constexpr size_t counted = sizeof(ScriptTable) + (kHashLog2 ? (size_t(1) << kHashLog2) * sizeof(TableNode) : 0);
    ScriptGlobalState* g = G(L);
    auto* t = static_cast<ScriptTable*>(NewSmallBlock(L, blockBytes));
    g->bytesInUse -= blockBytes - counted;
    StartTable(g, t, inlineLog2);
    if constexpr (kHashLog2 > 0) UseNodes(t, InlineNodes(t), kHashLog2);
    else UseEmptyNode(g, t);
    LinkObject(L, t, TYPE_TABLE);
    return t;
}

// Any other table.
[[gnu::noinline]] ScriptTable* NewTable(ScriptState* L, int32_t arraySize, int hashLog2) {
    if (hashLog2 > kMaxHashLog2 || arraySize < 0 || arraySize > kMaxArraySize)
        RaiseError(L, ERR_TABLEOVERFLOW);
    const int inlineLog2 = InlineLog2For(hashLog2);
    const size_t blockBytes = TableBlockBytes(inlineLog2);
    auto* t = static_cast<ScriptTable*>(NewSmallBlock(L, blockBytes));
    StartTable(G(L), t, inlineLog2);
    // The room for nodes counts as the nodes are used.
    size_t room = blockBytes - sizeof(ScriptTable);
    if (inlineLog2) {
        // The hash part in the block, as SetHashPart makes it.
        UseNodes(t, InlineNodes(t), hashLog2);
        room -= (size_t(1) << hashLog2) * sizeof(TableNode);
    } else {
        UseEmptyNode(G(L), t);
    }
    G(L)->bytesInUse -= room;
    LinkObject(L, t, TYPE_TABLE);
    if (arraySize) SetArrayPart(L, t, arraySize);
    if (hashLog2 > 0 && !inlineLog2) SetHashPart(L, t, hashLog2);
    return t;
}

}  // namespace

ScriptTable* NewTableObject(ScriptState* L, int32_t arraySize, int hashLog2) {
    if (arraySize == 0) [[likely]] {
        switch (hashLog2) {
        case 0: return NewRecord<0>(L);
        case 1: return NewRecord<1>(L);
        case 2: return NewRecord<2>(L);
        default: break;
        }
    }
    return NewTable(L, arraySize, hashLog2);
}

void FreeTable(ScriptState* L, ScriptTable* t) {
    FreeNodes(L, t, t->node, NodeCount(t));
    if (t->array)
        ReallocateArrayBlock(L, t->array, size_t(t->sizearray) * sizeof(ScriptValue), 0, &t->arrayMapped);
    FreeSmallBlockOf(L, t, TableBlockBytes(t->inlineLog2), sizeof(ScriptTable));
}

namespace {

// Slice of an integer key for the sizing counts: 0 for key 1, i for
// 2^(i-1) < k <= 2^i.
inline int KeySlice(uint32_t k) { return FloorLog2(k - 1) + 1; }

ScriptValue* NewKey(ScriptState* L, ScriptTable* t, const ScriptValue* key);

// The value slot for a key of the old node array a table is being rebuilt
// with: its array slot when it is an integer in the new array part, else a
// new node. The rebuilt hash part holds none of the old keys yet (and each
// only once), and always has a free node more than they need, so no lookup
// is needed first and no insert rehashes again.
ScriptValue* ReinsertSlot(ScriptState* L, ScriptTable* t, const ScriptValue* key) {
    int32_t k;
    if (key->tt == TYPE_NUMBER && NumberToInt(key->v.n, &k) && uint32_t(k) - 1u < uint32_t(t->sizearray))
        return &t->array[k - 1];
    return NewKey(L, t, key);
}

ScriptValue* SetIntInPlace(ScriptState* L, ScriptTable* t, int32_t k) {
    const ScriptValue* p = TableGetInt(t, k);
    if (p != &NilObject) return const_cast<ScriptValue*>(p);
    ScriptValue key;
    SetNumber(&key, double(k));
    return NewKey(L, t, &key);
}

void Resize(ScriptState* L, ScriptTable* t, int32_t newArray, int newHashLog2) {
    ScriptGlobalState* g = G(L);
    if (newHashLog2 > kMaxHashLog2) RaiseError(L, ERR_TABLEOVERFLOW);
    int32_t oldArray = t->sizearray;
    size_t oldCount = NodeCount(t);
    TableNode* const oldPart = t->node;
    TableNode* oldNodes = oldPart;
    TableNode saved;
    // Nodes in the table's block that the new hash part takes over are read
    // from a copy (only their keys and values are).
    TableNode aside[size_t(1) << kMaxInlineLog2];
    if (oldPart == &g->emptyNode) {
        saved = g->emptyNode;
        oldNodes = &saved;
        SetNil(&g->emptyNode.key);
        SetNil(&g->emptyNode.value);
        g->emptyNode.next = nullptr;
    } else if (oldPart == InlineNodes(t) && newHashLog2 > 0 && newHashLog2 <= t->inlineLog2) {
        std::memcpy(static_cast<void*>(aside), oldPart, oldCount * sizeof(TableNode));
        oldNodes = aside;
    }
    if (newArray > oldArray) SetArrayPart(L, t, newArray);
    SetHashPart(L, t, newHashLog2);
    if (newArray < oldArray) {
        t->sizearray = newArray;
        if (t->listPrefix > newArray) t->listPrefix = newArray;
        for (int32_t i = newArray; i < oldArray; ++i)
            if (t->array[i].tt != TYPE_NIL) *SetIntInPlace(L, t, i + 1) = t->array[i];
        t->array = static_cast<ScriptValue*>(ReallocateArrayBlock(L, t->array, size_t(oldArray) * sizeof(ScriptValue),
                                                                  size_t(newArray) * sizeof(ScriptValue),
                                                                  &t->arrayMapped));
    }
    t->flags = 0;
    for (size_t i = oldCount; i-- > 0;) {
        TableNode* old = &oldNodes[i];
        if (old->value.tt != TYPE_NIL) *ReinsertSlot(L, t, &old->key) = old->value;
    }
    FreeNodes(L, t, oldPart, oldCount);
}

// The entries of a record: a table without an array part whose live keys
// are none of them numbers, so that a rehash moves nothing to an array part
// and keeps every entry in the hash part. -1 for any other table.
int32_t RecordEntries(const ScriptTable* t) {
    if (t->sizearray != 0) return -1;
    int32_t total = 0;
    for (size_t i = NodeCount(t); i-- > 0;) {
        const TableNode* n = &t->node[i];
        if (n->value.tt == TYPE_NIL) continue;
        if (n->key.tt == TYPE_NUMBER) return -1;
        total++;
    }
    return total;
}

void Rehash(ScriptState* L, ScriptTable* t) {
    if (const int32_t entries = RecordEntries(t); entries >= 0) {
        Resize(L, t, 0, FloorLog2(uint32_t(entries)) + 1);
        return;
    }
    int nums[kMaxHashLog2 + 1] = {};
    int32_t narray = 0;
    int32_t total = 0;
    // Slice by slice over the array part: slice 0 is key 1, slice s the keys
    // 2^(s-1)+1 .. 2^s (array indices 2^(s-1) .. 2^s - 1).
    for (int slice = 0, from = 0; from < t->sizearray; ++slice) {
        const int32_t to = std::min(t->sizearray, int32_t(1) << slice);
        int count = 0;
        for (int32_t i = from; i < to; ++i) count += t->array[i].tt != TYPE_NIL;
        nums[slice] += count;
        narray += count;
        from = to;
    }
    total = narray;
    for (size_t i = NodeCount(t); i-- > 0;) {
        const TableNode* n = &t->node[i];
        if (n->value.tt == TYPE_NIL) continue;
        total++;
        int32_t k;
        if (n->key.tt == TYPE_NUMBER && NumberToInt(n->key.v.n, &k) && k >= 1 &&
            k <= (1 << kMaxHashLog2)) {
            nums[KeySlice(uint32_t(k))]++;
            narray++;
        }
    }
    int32_t a = nums[0];
    int best = a > 0 ? 0 : -1;
    int32_t na = a;
    for (int i = 1; i <= kMaxHashLog2 && a < narray && narray >= (1 << (i - 1)); ++i) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a >= (1 << (i - 1))) {
                best = i;
                na = a;
            }
        }
    }
    int32_t arraySize = best < 0 ? 0 : (1 << best);
    int32_t hashEntries = total - na;
    int hashLog2 = hashEntries == 0 ? 0 : FloorLog2(uint32_t(hashEntries)) + 1;
    Resize(L, t, arraySize, hashLog2);
}

// Where a key's chain starts, strings (the most common keys) inline.
[[gnu::always_inline]] inline TableNode* KeyPosition(const ScriptTable* t, const ScriptValue* key) {
    return key->tt == TYPE_STRING ? StringPosition(t, AsString(key)) : MainPosition(t, key);
}

// Puts a key the hash part lacks into it by the collision rules: at its main
// position, moving an entry that is not in its own main position to the free
// node firstFree points at, or else in that free node, chained after the main
// position. The hash part must have that free node. Returns the key's node.
[[gnu::always_inline]] inline TableNode* TakeNode(ScriptTable* t, const ScriptValue* key) {
    TableNode* mp = KeyPosition(t, key);
    if (mp->value.tt != TYPE_NIL) {
        TableNode* othern = KeyPosition(t, &mp->key);
        TableNode* n = t->firstFree;
        if (othern != mp) {
            while (othern->next != mp) othern = othern->next;
            othern->next = n;
            *n = *mp;
            mp->next = nullptr;
            SetNil(&mp->value);
        } else {
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    // The key was mostly just written, by stores of its type and payload.
    CopyCell(&mp->key, key);
    return mp;
}

// Steps firstFree down to the next free node; false when none is left.
[[gnu::always_inline]] inline bool FindFreeNode(ScriptTable* t) {
    for (;;) {
        if (t->firstFree->key.tt == TYPE_NIL) return true;
        if (t->firstFree == t->node) return false;
        t->firstFree--;
    }
}

// The rehash of a full record whose hash part lives in its block and whose
// new size fits there too, as Rehash and Resize would do it: no array part
// and no number key (so nothing moves to an array part), the live entries
// put back from the last node to the first into the cleared nodes. Returns
// the value slot of `entry`'s key in the rebuilt part, or null (nothing
// changed) for any other table.
ScriptValue* GrowRecord(ScriptState* L, ScriptTable* t, const TableNode* entry) {
    if (!t->inlineLog2 || t->node != InlineNodes(t)) return nullptr;
    const int32_t entries = RecordEntries(t);  // the new entry among them
    if (entries < 1) return nullptr;
    const int newLog2 = FloorLog2(uint32_t(entries)) + 1;
    if (newLog2 > t->inlineLog2) return nullptr;
    const size_t oldCount = NodeCount(t);
    const size_t entryAt = size_t(entry - t->node);
    TableNode aside[size_t(1) << kMaxInlineLog2];
    for (size_t i = 0; i < oldCount; ++i) {
        aside[i] = t->node[i];
        asm("" ::: "memory");  // node by node, not through a call to memcpy
    }
    UseNodes(t, t->node, newLog2);
    G(L)->bytesInUse = G(L)->bytesInUse + (size_t(1) << newLog2) * sizeof(TableNode) - oldCount * sizeof(TableNode);
    t->flags = 0;
    for (size_t i = oldCount; i-- > 0;) {
        if (aside[i].value.tt == TYPE_NIL) continue;
        TableNode* n = TakeNode(t, &aside[i].key);
        (void)FindFreeNode(t);  // the new part has a node more than its entries
        n->value = aside[i].value;
    }
    // An entry put back later may have moved the new one off the node it
    // was put in, so its slot is looked up once all are back.
    return const_cast<ScriptValue*>(TableGet(t, &aside[entryAt].key));
}

ScriptValue* NewKey(ScriptState* L, ScriptTable* t, const ScriptValue* key) {
    // Keys are interned strings, so that lookups by interned strings compare
    // pointers only.
    ScriptValue interned;
    if (key->tt == TYPE_STRING && AsString(key)->loose) {
        SetStringRef(&interned, InternedTwin(L, AsString(key)));
        key = &interned;
    }
    TableNode* mp = TakeNode(t, key);
    if (FindFreeNode(t)) return &mp->value;
    // No free node left: grow. The new entry holds false meanwhile so that
    // the sizing counts it.
    SetBoolean(&mp->value, false);
    ScriptValue* slot = GrowRecord(L, t, mp);
    if (!slot) {
        ScriptValue k = *key;
        Rehash(L, t);
        slot = const_cast<ScriptValue*>(TableGet(t, &k));
    }
    SetNil(slot);
    return slot;
}

// Whether a missing integer key is the one just past the array part, which
// an append writes: it grows the array part instead of the hash part.
inline bool IsAppendKey(const ScriptTable* t, int32_t k) {
    return k == t->sizearray + 1 && t->sizearray < kMaxArraySize;
}

// The slot for the key just past a full array part: the array part doubles
// (4 slots at least), and values of the new range's integer keys that sat in
// the hash part move over to it (their nodes are left holding nil, as a
// cleared key's are), so that every key stays in one part only.
ScriptValue* AppendSlot(ScriptState* L, ScriptTable* t, int32_t k) {
    const int32_t old = t->sizearray;
    const int32_t size = old < 4 ? 4 : (old > kMaxArraySize / 2 ? kMaxArraySize : 2 * old);
    SetArrayPart(L, t, size);
    if (t->node != &G(L)->emptyNode) {
        for (size_t i = NodeCount(t); i-- > 0;) {
            TableNode* n = &t->node[i];
            int32_t key;
            if (n->value.tt == TYPE_NIL || n->key.tt != TYPE_NUMBER || !NumberToInt(n->key.v.n, &key) ||
                key <= old || key > size)
                continue;
            t->array[key - 1] = n->value;
            SetNil(&n->value);
        }
    }
    return &t->array[k - 1];
}

// A slot handed out for writing: one in the array part may receive nil.
inline ScriptValue* WritableSlot(ScriptTable* t, const ScriptValue* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(t->array);
    if (at < uintptr_t(t->sizearray) * sizeof(ScriptValue)) LowerListPrefix(t, int32_t(at / sizeof(ScriptValue)));
    return const_cast<ScriptValue*>(p);
}

}  // namespace

int32_t TableListLength(ScriptTable* t, int32_t limit) {
    if (limit <= 0 || TableGetInt(t, 0)->tt == TYPE_NIL) return 0;
    // Key 0 lives in the hash part; keys 1.. in the array part as far as it
    // goes, the rest in the hash part.
    int32_t j = t->listPrefix;
    while (j < t->sizearray && t->array[j].tt != TYPE_NIL) ++j;
    t->listPrefix = j;
    int64_t n = int64_t(j) + 1;  // keys 0..j
    if (n >= limit) return limit;
    if (j < t->sizearray) return int32_t(n);
    while (n < limit && TableGetIntHash(t, int32_t(n))->tt != TYPE_NIL) ++n;
    return int32_t(n);
}

ScriptValue* TableSet(ScriptState* L, ScriptTable* t, const ScriptValue* key) {
    const ScriptValue* p = TableGet(t, key);
    t->flags = 0;
    if (p != &NilObject) return WritableSlot(t, p);
    if (key->tt == TYPE_NIL) {
        ScriptValue zero;
        SetNumber(&zero, 0);
        return NewKey(L, t, &zero);
    }
    if (key->tt == TYPE_NUMBER) {
        if (std::isnan(key->v.n)) RaiseError(L, ERR_TABLEINDEX);
        int32_t k;
        if (NumberToInt(key->v.n, &k) && IsAppendKey(t, k)) return AppendSlot(L, t, k);
    }
    return NewKey(L, t, key);
}

ScriptValue* TableSetInt(ScriptState* L, ScriptTable* t, int32_t k) {
    if (uint32_t(k) - 1u < uint32_t(t->sizearray)) {
        LowerListPrefix(t, k - 1);
        return &t->array[k - 1];
    }
    const ScriptValue* p = TableGetIntHash(t, k);
    if (p != &NilObject) return const_cast<ScriptValue*>(p);
    if (IsAppendKey(t, k)) return AppendSlot(L, t, k);
    ScriptValue key;
    SetNumber(&key, double(k));
    return NewKey(L, t, &key);
}

namespace {

// The second key of a record whose 2 nodes live in its block with room for
// 4 and hold one entry, a string key in its main position (the other node
// free, so firstFree): NewKey would put the key in the free node, find no
// free node left and grow the record in its block (GrowRecord), putting
// back the key of node 1 and then the key of node 0 into 4 cleared nodes.
// This builds those 4 nodes directly: the same nodes, links, firstFree and
// byte count. Null (nothing changed) for any other state.
ScriptValue* GrowPair(ScriptState* L, ScriptTable* t, ScriptString* s) {
    TableNode* const nodes = t->node;
    const int j = nodes[0].value.tt != TYPE_NIL ? 0 : 1;
    TableNode* const live = &nodes[j];
    TableNode* const other = &nodes[1 - j];
    if (live->value.tt == TYPE_NIL || live->key.tt != TYPE_STRING || other->key.tt != TYPE_NIL ||
        other->value.tt != TYPE_NIL || t->firstFree != other || StringPosition(t, AsString(&live->key)) != live)
        return nullptr;
    ScriptString* const liveKey = AsString(&live->key);
    const ScriptValue liveValue = live->value;
    // Node 1's key goes in first, at its main position in the cleared part;
    // the free node is then the last one but that; node 0's key goes to its
    // main position, or when that is taken to the free node, linked after it.
    ScriptString* const first = j == 1 ? liveKey : s;
    ScriptString* const second = j == 1 ? s : liveKey;
    ClearNodes(nodes, 2);
    TableNode* const a = nodes + (first->hash & 3);
    TableNode* freeNode = nodes + 3;
    if (freeNode == a) --freeNode;
    TableNode* b = nodes + (second->hash & 3);
    if (b == a) {
        b = freeNode;
        a->next = b;
    }
    SetStringRef(&a->key, first);
    SetStringRef(&b->key, second);
    TableNode* const fresh = j == 1 ? b : a;
    (j == 1 ? a : b)->value = liveValue;
    // Two of the four nodes are taken: one at or below freeNode is free.
    while (freeNode->key.tt != TYPE_NIL) --freeNode;
    t->lsizenode = 2;
    t->nodeMask = 3;
    t->firstFree = freeNode;
    G(L)->bytesInUse += 2 * sizeof(TableNode);
    return &fresh->value;
}

}  // namespace

ScriptValue* TableNewStringKey(ScriptState* L, ScriptTable* t, ScriptString* s) {
    t->flags = 0;
    if (!s->loose) [[likely]] {
        // A free main position other than firstFree: NewKey would put the
        // key there and find firstFree still free.
        TableNode* mp = StringPosition(t, s);
        if (mp->value.tt == TYPE_NIL && mp != t->firstFree && t->firstFree->key.tt == TYPE_NIL) {
            SetStringRef(&mp->key, s);
            return &mp->value;
        }
        if (t->lsizenode == 1 && t->inlineLog2 >= 2 && t->node == InlineNodes(t))
            if (ScriptValue* slot = GrowPair(L, t, s)) return slot;
    }
    ScriptValue key;
    SetStringRef(&key, s);
    return NewKey(L, t, &key);
}

ScriptValue* TableSetString(ScriptState* L, ScriptTable* t, ScriptString* s) {
    const ScriptValue* p = TableGetString(t, s);
    t->flags = 0;
    if (p != &NilObject) return const_cast<ScriptValue*>(p);
    ScriptValue key;
    SetStringRef(&key, s);
    return NewKey(L, t, &key);
}

int TableNext(ScriptState* L, ScriptTable* t, ScriptValue* key) {
    size_t i;
    int32_t k;
    if (key->tt == TYPE_NIL) {
        i = 0;
    } else if (key->tt == TYPE_NUMBER && NumberToInt(key->v.n, &k) && k >= 1 &&
               k <= (1 << kMaxHashLog2) && k <= t->sizearray) {
        i = size_t(k);
    } else {
        const ScriptValue* v = TableGet(t, key);
        if (v == &NilObject) RaiseError(L, ERR_INVNEXTKEY);
        auto* node = reinterpret_cast<const TableNode*>(reinterpret_cast<const char*>(v) -
                                                        offsetof(TableNode, value));
        i = size_t(node - t->node) + size_t(t->sizearray) + 1;
    }
    for (; i < size_t(t->sizearray); ++i) {
        if (t->array[i].tt != TYPE_NIL) {
            SetNumber(key, double(i + 1));
            key[1] = t->array[i];
            return 1;
        }
    }
    size_t count = NodeCount(t);
    for (i -= size_t(t->sizearray); i < count; ++i) {
        if (t->node[i].value.tt != TYPE_NIL) {
            key[0] = t->node[i].key;
            key[1] = t->node[i].value;
            return 1;
        }
    }
    return 0;
}

}  // namespace tb::vm
