// The loop matcher: a numeric loop whose body is one SETTABLE t[i] = v runs
// its stores into t's array part in a tight loop of its own instead of
// instruction by instruction (filling and clearing lists: a sieve, a reset
// of per-entity slots).
//
// What is matched: a FORLOOP that jumps back over one instruction, a
// SETTABLE whose key is the loop index, whose value is the index or a
// number that does not change in the loop (a register other than the loop's
// or a constant), into a table whose metatable is known to have no
// __newindex, with an integral index and step, while the index is inside
// the array part. The interpreter looks at such a loop on one jump back in
// kArrayLoopSampling only, while no line or count hook is on and no quit is
// requested.
//
// When it leaves: at the loop's end (resume after the FORLOOP); before the
// first iteration whose key is outside the array part, which the plain path
// then runs from the SETTABLE (growing the table); and when the service
// count runs out (resume at the SETTABLE, with the service hook due, which
// the interpreter runs as at any jump back).
//
// What it must leave behind: every cell, slot and count as the plain path
// would at the same point: each store is the SETTABLE's (the value's cell;
// a number wants no barrier and leaves the list prefix alone; the table's
// flags cleared when a store was made), the index register holds the last
// index the loop ran with (untouched when no jump back was taken, as the
// index may be -0), and the service count is taken down by one per jump
// back. Nothing in the loop can call out, collect or raise, so no hook, quit
// request or collection can come in between.
#pragma once

#include <cstdint>

#include "vm/func.h"
#include "vm/object.h"
#include "vm/opcodes.h"
#include "vm/state.h"
#include "vm/table.h"

namespace tb::vm {

// Where the plain path goes on after TryArrayStoreLoop, and whether the
// service hook is due first.
struct LoopExit {
    const Instruction* resume;
    bool serviceDue;
};

// A loop that stores by its index is looked at only on one jump back in
// kArrayLoopSampling (by the service count, which every jump back takes down
// by one): many such loops store what this loop does not take (strings,
// tables, keys of the hash part), and they then pay for the look that often
// only. One that is taken runs up to the end of its array part or of the
// service count, so it loses at most that many plain rounds on each entry.
constexpr int32_t kArrayLoopSampling = 16;

// Whether the loop of the FORLOOP `forloop` (pc past it), about to run its
// body with the index `next`, is one the loop matcher may take; the
// interpreter asks this on every jump back, so it is cheap and turns most
// loops away at the first test.
[[gnu::always_inline]] inline bool ArrayStoreLoopShape(const Instruction* pc, Instruction forloop,
                                                       const ScriptValue* base, const ScriptValue* k,
                                                       double next, int32_t countdown) {
    if (GetSBx(forloop) != -2) return false;
    const Instruction store = pc[-2];
    if (GetOpcode(store) != OP_SETTABLE || (countdown & (kArrayLoopSampling - 1)) != 0 ||
        GetB(store) != GetA(forloop))
        return false;
    // The value first: the index itself (the key) is a number.
    const uint32_t c = GetC(store);
    if (c != GetB(store) && (IsConstant(c) ? k[c - kRKConstant] : base[c]).tt != TYPE_NUMBER) return false;
    const ScriptValue* t = base + GetA(store);
    int32_t n;
    return t->tt == TYPE_TABLE && NumberToInt(next, &n) && uint32_t(n) - 1u < uint32_t(AsTable(t)->sizearray);
}

// Runs the loop whose FORLOOP `forloop` has just jumped back to `body` (its
// three registers numbers, the index stored, the service count taken) when
// it may; false, with nothing changed, when it may not (the checks the
// shape test left out: the table's __newindex, integral index and step).
bool TryArrayStoreLoop(ScriptState* L, ScriptValue* base, const ScriptValue* k, const Instruction* body,
                       Instruction forloop, LoopExit* out);

}  // namespace tb::vm
