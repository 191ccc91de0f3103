// The test assembler: a small text form of prototypes turned into chunk
// bytes through the machine's own chunk writer (used by tools/tbasm and by
// tests that need bytecode; the player has no compiler).
//
// Text form (';' starts a comment; operands may be separated by commas):
//   .function NAME [params=N] [vararg=0|1] [maxstack=N] [line=N]
//                  [upvalues=N] [source="=name"]
//   .const "text" | .const 12.5 | .const nil | .const bool 1 (raw only)
//   .upval NAME            one upvalue name (their count gives the upvalues)
//   .local NAME START END  a local variable live for START <= pc < END
//   .nolines               write no line info for this function
//   @LINE                  source line of the following instructions
//   LABEL:                 names the next instruction
//   OPCODE operands        e.g. GETGLOBAL 0 "check"; ADD 1 #1 #2; CALL 0 2 1
//   .word 0x...            one raw instruction word
//   .function ... .end     nested inside a function: a nested prototype
//   .end
// Operands: registers and plain numbers as integers; constants as K<n>,
// "text" or #number (added to the constant list when new); jump targets as
// a label or a relative offset (+n, -n); CLOSURE takes a nested function's
// name or index. GOSUB LABEL is a JMP with the Gosub flag.
//
// Normal mode refuses what the loader would refuse (the verifier's rules, a
// main function with upvalues); raw mode writes whatever was asked, for
// tests of broken chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/object.h"

namespace tb::vm {

// Builds the prototypes (objects of the machine L) and returns the main one,
// or null with a message naming the source line. Raises only ERR_MEM.
FunctionProto* AssembleProto(ScriptState* L, const std::string& text, bool raw, std::string* error);
// Assembles and dumps in a protected run; false with a message on failure.
bool AssembleChunk(ScriptState* L, const std::string& text, bool raw, std::vector<uint8_t>* out,
                   std::string* error);

}  // namespace tb::vm
