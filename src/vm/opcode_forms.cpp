/*
 * Rewrites instructions in place, one for one.
 */
#include "vm/opcode_forms.h"

namespace tb::vm {

void SpecialiseCode(FunctionProto* p, bool forms) {
    // A second pass would turn each specialised opcode into OP_SKIP, since both branches treat
    // values above 42 as no opcode.
    if (p->specialised) return;
    Instruction* const code = p->code;
    const int32_t n = p->sizecode;
    if (forms) {
        for (int32_t pc = 0; pc < n; ++pc) code[pc] = SpecialisedInstruction(p, code[pc]);
    } else {
        // Only the values that are no opcode change.
        for (int32_t pc = 0; pc < n; ++pc)
            if (GetOpcode(code[pc]) >= NUM_OPCODES) code[pc] = (code[pc] & ~0x3Fu) | OP_SKIP;
    }
    p->specialised = 1;
}

}  // namespace tb::vm
