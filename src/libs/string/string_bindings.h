// The `string` command library: text functions, number conversions,
// patterns, FormatStr, Eval, digests and Base64. The commands read and check their
// arguments, call the engines in stdlib/string and push the results.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Every command of the library in its documented order, null-terminated.
extern const vm::CommandEntry kStringCommands[];

// Registers the commands as globals into the table on the stack top (the
// globals table while start-up runs the openers) and enters the library as
// "string" in the library registry. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenStringLibrary(vm::ScriptState* L);

// Text functions.
uint32_t CmdLeftStr(vm::ScriptState* L);
uint32_t CmdRightStr(vm::ScriptState* L);
uint32_t CmdMidStr(vm::ScriptState* L);
uint32_t CmdUnleftStr(vm::ScriptState* L);
uint32_t CmdUnrightStr(vm::ScriptState* L);
uint32_t CmdUnmidStr(vm::ScriptState* L);
uint32_t CmdInsertStr(vm::ScriptState* L);
uint32_t CmdAddStr(vm::ScriptState* L);
uint32_t CmdRepeatStr(vm::ScriptState* L);
uint32_t CmdTrimStr(vm::ScriptState* L);
uint32_t CmdUpperStr(vm::ScriptState* L);
uint32_t CmdLowerStr(vm::ScriptState* L);
uint32_t CmdStrLen(vm::ScriptState* L);
uint32_t CmdAsc(vm::ScriptState* L);
uint32_t CmdChr(vm::ScriptState* L);
uint32_t CmdSplitStr(vm::ScriptState* L);
uint32_t CmdStrToArray(vm::ScriptState* L);
uint32_t CmdArrayToStr(vm::ScriptState* L);
uint32_t CmdFindStr(vm::ScriptState* L);
uint32_t CmdCountStr(vm::ScriptState* L);
uint32_t CmdReplaceStr(vm::ScriptState* L);

// Number and value conversions.
uint32_t CmdVal(vm::ScriptState* L);
uint32_t CmdToNumber(vm::ScriptState* L);
uint32_t CmdToString(vm::ScriptState* L);
uint32_t CmdStrStr(vm::ScriptState* L);
uint32_t CmdHexStr(vm::ScriptState* L);
uint32_t CmdBinStr(vm::ScriptState* L);
uint32_t CmdPadNum(vm::ScriptState* L);
uint32_t CmdToUserData(vm::ScriptState* L);

// Patterns.
uint32_t CmdPatternFindStrShort(vm::ScriptState* L);
uint32_t CmdPatternFindStrDirect(vm::ScriptState* L);
uint32_t CmdPatternFindStr(vm::ScriptState* L);
uint32_t CmdPatternReplaceStr(vm::ScriptState* L);

uint32_t CmdFormatStr(vm::ScriptState* L);
uint32_t CmdEval(vm::ScriptState* L);

// Digests and Base64.
uint32_t CmdMD5Str(vm::ScriptState* L);
uint32_t CmdCRC32Str(vm::ScriptState* L);
uint32_t CmdBase64Str(vm::ScriptState* L);

}  // namespace tb::libs
