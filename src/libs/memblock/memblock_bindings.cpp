/*
 * Ties the memory block commands to the script runtime. The opener registers the command table,
 * enters it under the library name, installs the attribute handler for memory objects and hands
 * over the block list. The closer frees the blocks, passing a freer made from the same script
 * state so that their attached object data goes too.
 */
#include "libs/memblock/memblock_bindings.h"

#include "kernel/object_registry.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/object_data.h"
#include "stdlib/memblock/memblock_attributes.h"
#include "stdlib/memblock/memblock_requests.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::libs {

// The null pair ends the table, so a new command has to go above it.
const vm::CommandEntry kMemBlockCommands[] = {
    {"AllocMem", CmdAllocMem},
    {"AllocMemFromPointer", CmdAllocMemFromPointer},
    {"FreeMem", CmdFreeMem},
    {"GetMemPointer", CmdGetMemPointer},
    {"Peek", CmdPeek},
    {"Poke", CmdPoke},
    {"FillMem", CmdFillMem},
    {"CopyMem", CmdCopyMem},
    {"ReadMem", CmdReadMem},
    {"WriteMem", CmdWriteMem},
    {"DumpMem", CmdDumpMem},
    {"TableToMem", CmdTableToMem},
    {"MemToTable", CmdMemToTable},
    {nullptr, nullptr},
};

ErrorCode OpenMemBlockLibrary(vm::ScriptState* L) {
    vm::RegisterCommands(L, nullptr, kMemBlockCommands, 0);
    if (const ErrorCode err = kernel::RegisterLibraryName(kMemBlockCommands, "memblock")) return err;
    RegisterAttributeHandler(kernel::OBJ_MEMORY, QueryRow<stdlib::MemBlockAttribute>, 0);
    return kernel::RegisterObjectList(stdlib::MemBlockListHead());
}

void CloseMemBlockLibrary(vm::ScriptState* L) { stdlib::FreeAllMemBlocks(ObjectDataFreer(L)); }

}  // namespace tb::libs
