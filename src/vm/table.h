// Tables: an array part for the keys 1..sizearray and a hash part of
// chained nodes with a free-position pointer.
//
// Rules of this system: a nil key stands for the number 0 (reading and
// writing t[nil] uses t[0]); assigning to a NaN key raises ERR_TABLEINDEX.
#pragma once

#include <array>
#include <cstdint>

#include "vm/object.h"
#include "vm/state.h"
#include "vm/strings.h"

namespace tb::vm {

constexpr int kMaxHashLog2 = 24;                // most hash nodes: 2^24
constexpr int32_t kMaxArraySize = 1 << 24;      // largest array part
// What a NEWTABLE size hint reserves at most (64 Ki array slots, 64 Ki hash
// nodes: about 3 MiB); larger hinted tables grow as they are filled.
constexpr int32_t kMaxTableHintArray = 1 << 16;
constexpr int kMaxTableHintHashLog2 = 16;

// A table with a hash part of 2^hashLog2 nodes. A small hash part lives in
// the table's own block, right after the table: one allocation and one
// region of memory instead of two. A record is mostly filled with as many
// keys as its hash part has nodes, and the last free node taken rehashes it
// into twice as many, so the smallest hash parts get room for that doubling
// in the block as well. A hash part that outgrows the room gets a node
// array of its own. Only the nodes in use count in bytesInUse, as they
// would in an array of their own.
ScriptTable* NewTableObject(ScriptState* L, int32_t arraySize, int hashLog2);
void FreeTable(ScriptState* L, ScriptTable* t);
void SetArrayPart(ScriptState* L, ScriptTable* t, int32_t n);
void SetHashPart(ScriptState* L, ScriptTable* t, int lsize);

TableNode* MainPosition(const ScriptTable* t, const ScriptValue* key);

// The main position of the key 0 (the hash of 1.0) in a hash part of
// 2^l nodes: the first key of every list, which lives in the hash part.
constexpr uint32_t kZeroHash = 0x3FF00000u;
constexpr std::array<uint32_t, kMaxHashLog2 + 1> MakeZeroPositions() {
    std::array<uint32_t, kMaxHashLog2 + 1> at{};
    for (int l = 0; l <= kMaxHashLog2; ++l) at[size_t(l)] = kZeroHash % (((uint32_t(1) << l) - 1) | 1);
    return at;
}
inline constexpr std::array<uint32_t, kMaxHashLog2 + 1> kZeroPositions = MakeZeroPositions();

inline TableNode* ZeroKeyPosition(const ScriptTable* t) { return t->node + kZeroPositions[t->lsizenode]; }

// Lookups return the value slot or &NilObject (never write through it).
const ScriptValue* TableGet(const ScriptTable* t, const ScriptValue* key);
const ScriptValue* TableGetIntHash(const ScriptTable* t, int32_t k);

inline const ScriptValue* TableGetInt(const ScriptTable* t, int32_t k) {
    if (uint32_t(k) - 1u < uint32_t(t->sizearray)) return &t->array[k - 1];
    return TableGetIntHash(t, k);
}

// Keys are interned: a loose key (see ScriptString) is looked up by content.
const ScriptValue* TableGetLooseString(const ScriptTable* t, const ScriptString* key);

inline const ScriptValue* TableGetString(const ScriptTable* t, const ScriptString* key) {
    if (key->loose) [[unlikely]] return TableGetLooseString(t, key);
    for (const TableNode* node = t->node + (key->hash & (NodeCount(t) - 1)); node; node = node->next)
        if (node->key.tt == TYPE_STRING && node->key.v.gc == key) return &node->value;
    return &NilObject;
}

// The integral value of a number that survives conversion to i32 and back.
inline bool NumberToInt(double n, int32_t* k) {
    if (!(n >= -2147483648.0 && n <= 2147483647.0)) return false;
    *k = static_cast<int32_t>(n);
    return double(*k) == n;
}

// The value slot for the key, created when missing; the caller writes it.
// Clears the table's absent-metamethod flags. A slot of the array part below
// the table's known list prefix lowers the prefix, since the caller may store
// nil there; code that writes array slots itself calls LowerListPrefix.
ScriptValue* TableSet(ScriptState* L, ScriptTable* t, const ScriptValue* key);
// The new slot for a string key the table does not hold (as TableSet makes
// it, flags cleared): for stores that looked the key up already.
ScriptValue* TableNewStringKey(ScriptState* L, ScriptTable* t, ScriptString* key);
// Same for an integer key; leaves the flags alone.
ScriptValue* TableSetInt(ScriptState* L, ScriptTable* t, int32_t k);
ScriptValue* TableSetString(ScriptState* L, ScriptTable* t, ScriptString* key);

// Traversal: `key` holds the previous key (nil to start); on 1 it holds the
// next key and key[1] its value. 0 at the end. ERR_INVNEXTKEY for a key the
// table does not hold.
int TableNext(ScriptState* L, ScriptTable* t, ScriptValue* key);

inline int FloorLog2(uint32_t x) { return x == 0 ? -1 : 31 - __builtin_clz(x); }  // -1 for 0

// Before a nil may be stored in array slot j (key j + 1).
inline void LowerListPrefix(ScriptTable* t, int32_t j) {
    if (j < t->listPrefix) t->listPrefix = j;
}

// The number of keys counted from 0 up to the first key whose value is nil,
// at most `limit`: a list's length. The known prefix of the array part is
// not looked at again, so a list that only grows at its end is counted in
// constant time per call.
int32_t TableListLength(ScriptTable* t, int32_t limit);

// Bytes a table owns (header, array part, node array).
size_t TableSize(const ScriptTable* t, const TableNode* emptyNode);

}  // namespace tb::vm
