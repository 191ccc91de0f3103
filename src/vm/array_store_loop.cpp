#include "vm/array_store_loop.h"

#include <algorithm>
#include <cmath>

namespace tb::vm {

namespace {

// The loop's state. Index, step and the bound the limit sets are integers
// here: the loop is taken only when the index and the step are integral, and
// so every index it reaches is exactly the sum the plain path computes.
struct ArrayStoreLoop {
    ScriptValue* index;   // R(A) of the FORLOOP
    ScriptTable* table;
    ScriptValue value;    // the cell stored (its number replaced by the index when kIndexValue)
    int64_t first, step;  // the index and the step
    int64_t last;         // the last index the limit admits (the first one past it stops the loop)
    int32_t countdown;    // the service count
    const Instruction* resume;
    bool serviceDue;
};

template <bool kUp, bool kIndexValue>
[[gnu::noinline]] void RunArrayStoreLoop(ArrayStoreLoop& s, const Instruction* body, const Instruction* after) {
    ScriptValue* const array = s.table->array;
    const uint64_t count = uint64_t(s.table->sizearray);
    const int64_t step = s.step, last = s.last;
    ScriptValue cell = s.value;
    int64_t k = s.first;
    int32_t countdown = s.countdown;
    bool ran = false;
    for (;;) {
        if (uint64_t(k - 1) >= count) [[unlikely]] {
            s.resume = body;
            break;
        }
        if constexpr (kIndexValue) cell.v.n = double(k);
        array[k - 1] = cell;
        ran = true;
        const int64_t next = k + step;
        if (kUp ? next > last : next < last) {
            s.resume = after;
            break;
        }
        k = next;
        if (--countdown < 0) [[unlikely]] {
            s.resume = body;
            s.serviceDue = true;
            break;
        }
    }
    // Untouched when no jump back was taken (the index may be -0).
    if (k != s.first) s.index->v.n = double(k);
    if (ran) s.table->flags = 0;
    s.countdown = countdown;
}

// The loop's index and step as integers, when both are integral and the
// step is not zero.
bool IntegralLoop(const ScriptValue* loop, int32_t* index, int32_t* step) {
    return NumberToInt(loop[0].v.n, index) && NumberToInt(loop[2].v.n, step) && *step != 0;
}

}  // namespace

bool TryArrayStoreLoop(ScriptState* L, ScriptValue* base, const ScriptValue* k, const Instruction* body,
                       Instruction forloop, LoopExit* out) {
    const Instruction store = body[0];
    const uint32_t loopReg = GetA(forloop), tableReg = GetA(store), value = GetC(store);
    // The service hook may have run since the FORLOOP looked at its registers.
    const ScriptValue* const loop = base + loopReg;
    if (loop[0].tt != TYPE_NUMBER || loop[1].tt != TYPE_NUMBER || loop[2].tt != TYPE_NUMBER) return false;
    if (GetB(store) != loopReg || base[tableReg].tt != TYPE_TABLE) return false;
    const ScriptValue* v = IsConstant(value) ? k + (value - kRKConstant) : base + value;
    if (v->tt != TYPE_NUMBER) return false;
    ScriptTable* h = AsTable(base + tableReg);
    int32_t index, step;
    if (!IntegralLoop(base + loopReg, &index, &step) || uint32_t(index) - 1u >= uint32_t(h->sizearray)) return false;
    // Stores over slots that hold values never look for __newindex, so the
    // metatable may not know yet that it has none: it is looked up here as
    // a store into an empty slot looks it up (which keeps the answer).
    if (!h->metatable || (!KnownWithoutMetamethod(h->metatable, EV_NEWINDEX) &&
                          FastMetamethod(L, h->metatable, EV_NEWINDEX)))
        return false;
    ++L->global->matchedLoops;
    ArrayStoreLoop s;
    s.index = base + loopReg;
    s.table = h;
    s.value = *v;
    s.first = index;
    s.step = step;
    // next <= limit (next >= limit going down) for an integral next, as a
    // bound on integers; beyond +-2^40 no index of an array part can reach.
    constexpr double kFar = 1099511627776.0;  // 2^40
    const double limit = base[loopReg + 1].v.n;
    if (step > 0) s.last = limit >= kFar ? int64_t(kFar) : limit >= -kFar ? int64_t(std::floor(limit)) : -int64_t(kFar);
    else s.last = limit <= -kFar ? -int64_t(kFar) : limit <= kFar ? int64_t(std::ceil(limit)) : int64_t(kFar);
    s.countdown = L->serviceCountdown;
    s.serviceDue = false;
    // Stores going up one by one through a mapped array part would fault in
    // its fresh pages one at a time. Each time they reach the start of a
    // stretch, the whole stretch is backed at once instead, as far as the
    // loop will store (never past its limit).
    if (step == 1 && h->arrayMapped) {
        constexpr int64_t kStretch = 16384;  // slots: 256 KiB
        const int64_t from = (int64_t(index) - 1 + kStretch - 1) / kStretch * kStretch;
        if (from <= int64_t(index) - 1 + s.countdown) {
            const int64_t to = std::min({from + kStretch, s.last, int64_t(h->sizearray)});
            if (to > from)
                PopulateArrayBlock(h->array, size_t(from) * sizeof(ScriptValue), size_t(to) * sizeof(ScriptValue));
        }
    }
    const bool indexValue = !IsConstant(value) && value == loopReg;
    if (step > 0) (indexValue ? RunArrayStoreLoop<true, true> : RunArrayStoreLoop<true, false>)(s, body, body + 2);
    else (indexValue ? RunArrayStoreLoop<false, true> : RunArrayStoreLoop<false, false>)(s, body, body + 2);
    L->serviceCountdown = s.countdown;
    out->resume = s.resume;
    out->serviceDue = s.serviceDue;
    return true;
}

}  // namespace tb::vm
