// Specialised instructions: when a prototype is loaded (after the verifier
// accepted it) or built in memory, arithmetic and comparisons whose operands
// are known to be registers or number constants get opcodes of their own
// (see opcodes.h), which the interpreter runs without working out what each
// operand is; so do a return of one value and a call of fixed arguments that
// wants one result, whose shape the interpreter then need not test. The
// rewrite is in place and keeps every field but the opcode, so positions,
// line info, jumps and the frame stay what they were; the
// prototype is marked, and readers that look at opcodes (the dumper, the
// verifier's register search, function naming, the register-loop matcher)
// read its instructions through CodeAt or OriginalInstruction.
#pragma once

#include <cstdint>

#include "vm/object.h"
#include "vm/opcodes.h"

namespace tb::vm {

// Rewrites p's code (not the nested prototypes') once; marks
// p->specialised. With forms false only opcodes above 42 (possible in code
// built without the verifier) change, to OP_SKIP, which does nothing as
// they did: the interpreter then runs the generic instructions. Safe on
// unverified code: a constant operand out of range is left alone.
void SpecialiseCode(FunctionProto* p, bool forms = true);

// The instruction at pc as it was before the rewrite.
inline Instruction CodeAt(const FunctionProto* p, int32_t pc) {
    const Instruction i = p->code[pc];
    return p->specialised ? OriginalInstruction(i) : i;
}

}  // namespace tb::vm
