// The garbage collector: a stop-the-world mark and sweep over the machine's
// object lists, with weak tables (a metatable's "__mode" containing "k"
// and/or "v"), finalizers of full userdata ("__gc"), shrinking of the string
// table, the concatenation buffer and over-grown thread stacks, and the next
// threshold set from the memory that survived.
//
// A collection runs to its end inside the operation that triggered it; it
// runs finalizers, which are script or native calls and may raise (the
// remaining finalizers then stay pending).
//
// Built with TB_GC_STRESS=1, every collection point (CheckGC) collects,
// whatever the threshold (but for the "unlimited" threshold of a machine
// being built or closed); the whole VM test suite must pass in that mode.
#pragma once

#include <cstddef>

#include "vm/state.h"

namespace tb::vm {

// One full collection.
void RunGarbageCollector(ScriptState* L);

// Frees the young strings that nothing but dead stack slots refers to (see
// KeepString in state.h); the others become old.
void RunMinorCollection(ScriptState* L);

// Frees unmarked objects of the userdata list, each string bucket and the
// object list; with `all` everything regardless of marks.
void SweepAll(ScriptState* L, bool all);

// Installs the collector as the machine's collection service (OpenState
// calls it).
void InstallCollector(ScriptState* L);

}  // namespace tb::vm
