// The string library's number and value conversions: Val, ToNumber,
// ToString, StrStr, HexStr, BinStr, PadNum and ToUserData.
#pragma once

#include <cstdint>

#include "vm/auxlib.h"

namespace tb::stdlib {

// The rows of these commands, ended by a null row; the string library's
// opener registers them (ToString as the global "tostring").
extern const vm::CommandEntry kStringConversionCommands[];

// Registers the conversion commands into the table on the stack top (the
// globals table while an opener runs); the table stays on the stack.
void RegisterStringConversionCommands(vm::ScriptState* L);

uint32_t CmdVal(vm::ScriptState* L);
uint32_t CmdToNumber(vm::ScriptState* L);
uint32_t CmdToString(vm::ScriptState* L);
uint32_t CmdStrStr(vm::ScriptState* L);
uint32_t CmdHexStr(vm::ScriptState* L);
uint32_t CmdBinStr(vm::ScriptState* L);
uint32_t CmdPadNum(vm::ScriptState* L);
uint32_t CmdToUserData(vm::ScriptState* L);

// Pushes the ToString text of the value at idx (its "__tostring" result when
// its metatable has one).
void PushValueText(vm::ScriptState* L, int idx);

}  // namespace tb::stdlib
