// WriteTable, ReadTable, WriteFunction and ReadFunction: script tables and
// functions to and from the table and function file formats.
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "stdlib/dos/table_file.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"
#include "vm/table_walk.h"

namespace tb::libs {

using stdlib::dos::FileObject;

uint32_t CmdWriteTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    vm::CheckTable(L, 2);
    const bool base64 = OptIntArg(L, 3, 0) != 0;
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kWrite, &f)) return err;
    std::vector<TableStep> steps;
    vm::WalkTable(L, 2, stdlib::dos::kMaxTableDepth, &steps);
    return stdlib::dos::WriteTableWalk(f->stream, steps, base64);
}

uint32_t CmdReadTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kRead, &f)) return err;
    TableTree data;
    if (ErrorCode err = stdlib::dos::ReadTableFile(f->stream, &data)) return err;
    if (ErrorCode err = vm::PushTableTree(L, data, "=table")) return err;
    return 1;
}

uint32_t CmdWriteFunction(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const bool base64 = OptIntArg(L, 3, 0) != 0;
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kWrite, &f)) return err;
    if (vm::GetValueType(L, 2) != vm::TYPE_FUNCTION) return ERR_NOTBFUNC;
    // A command cannot be dumped: like any function, it gets the magic and
    // the length placeholder before that is found out, and they stay.
    std::string chunk;
    const ErrorCode dumped = vm::DumpFunctionBytes(L, 2, &chunk);
    return stdlib::dos::WriteDumpedFunction(f->stream, chunk, dumped, base64);
}

uint32_t CmdReadFunction(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kRead, &f)) return err;
    std::string chunk;
    if (ErrorCode err = stdlib::dos::ReadFunctionFile(f->stream, &chunk)) return err;
    if (uint32_t status = vm::LoadChunkFromMemory(L, chunk.data(), chunk.size(), "=function")) return status;
    return 1;
}

}  // namespace tb::libs
