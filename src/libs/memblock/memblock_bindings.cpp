#include "libs/memblock/memblock_bindings.h"

#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "libs/support/attribute_table.h"
#include "stdlib/memblock/memory_blocks.h"

namespace tb::libs {

namespace {

// The GetAttribute row of memory blocks: ATTRSIZE, their size in bytes (0
// for an open-ended block over someone else's bytes).
ErrorCode MemBlockAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    stdlib::MemoryBlock* block = nullptr;
    if (ErrorCode err = stdlib::FindMemBlock(&q.id, &block)) return err;
    if (q.attribute != display::ATTRSIZE) return ERR_UNKNOWNATTR;
    return AnswerNumber(L, results, block->size);
}

}  // namespace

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
    RegisterAttributeHandler(kernel::OBJ_MEMORY, MemBlockAttribute, 0);
    return kernel::RegisterObjectList(stdlib::MemBlockListHead());
}

void CloseMemBlockLibrary(vm::ScriptState* L) {
    kernel::ObjectHeader** head = stdlib::MemBlockListHead();
    while (*head) {
        auto* block = reinterpret_cast<stdlib::MemoryBlock*>(*head);
        kernel::FreeObjectDataList(L, block->header.data);
        block->header.data = nullptr;
        stdlib::DestroyMemBlock(block);
    }
}

}  // namespace tb::libs
