// The `memblock` command library: raw memory blocks that scripts allocate
// or wrap around a pointer, read and write as typed values or strings,
// fill, copy, move to and from files and tables, and dump.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "vm/auxlib.h"

namespace tb::libs {

// Every command of the library in its documented order, null-terminated.
extern const vm::CommandEntry kMemBlockCommands[];

// Registers the commands, enters the library as "memblock" and registers
// the block list. 0 or ERR_MEM.
[[nodiscard]] ErrorCode OpenMemBlockLibrary(vm::ScriptState* L);
// Frees every block (the bytes unless borrowed) with its object data.
void CloseMemBlockLibrary(vm::ScriptState* L);

uint32_t CmdAllocMem(vm::ScriptState* L);
uint32_t CmdAllocMemFromPointer(vm::ScriptState* L);
uint32_t CmdFreeMem(vm::ScriptState* L);
uint32_t CmdGetMemPointer(vm::ScriptState* L);
uint32_t CmdPeek(vm::ScriptState* L);
uint32_t CmdPoke(vm::ScriptState* L);
uint32_t CmdFillMem(vm::ScriptState* L);
uint32_t CmdCopyMem(vm::ScriptState* L);
uint32_t CmdReadMem(vm::ScriptState* L);
uint32_t CmdWriteMem(vm::ScriptState* L);
uint32_t CmdDumpMem(vm::ScriptState* L);
uint32_t CmdTableToMem(vm::ScriptState* L);
uint32_t CmdMemToTable(vm::ScriptState* L);

}  // namespace tb::libs
