// WriteTable, ReadTable, WriteFunction and ReadFunction: script tables and
// functions to and from the table and function file formats.
#include <set>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "stdlib/dos/table_file.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"

namespace tb::libs {

using stdlib::dos::FileObject;
using stdlib::dos::TableData;
using stdlib::dos::TableValue;

namespace {

int ChunkToString(vm::ScriptState*, const void* p, size_t size, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(p), size);
    return 0;
}

ErrorCode DumpToString(vm::ScriptState* L, int idx, std::string* out) {
    out->clear();
    if (vm::GetValueType(L, idx) != vm::TYPE_FUNCTION || vm::IsCFunction(L, idx)) return ERR_NOTBFUNC;
    // The dumper's status is the error it raised.
    return ErrorFromWord(vm::DumpFunction(L, idx, ChunkToString, out));
}

// The table at idx into plain data. Entries whose value is nil, a boolean
// or a thread are left out. A table met again on the way down (a cycle) is
// refused with ERR_WRONGUSAGE, like a key that is no number or string.
ErrorCode Collect(vm::ScriptState* L, int idx, std::set<const void*>* path, int depth, TableData* out) {
    if (depth > stdlib::dos::kMaxTableDepth) return ERR_WRONGUSAGE;
    const void* self = vm::GetPointerAt(L, idx);
    if (!path->insert(self).second) return ERR_WRONGUSAGE;
    vm::EnsureStackRoom(L, 4);
    vm::PushNil(L);
    while (vm::Next(L, idx)) {
        const int keyType = vm::GetValueType(L, -2), valueType = vm::GetValueType(L, -1);
        if (keyType != vm::TYPE_NUMBER && keyType != vm::TYPE_STRING) {
            vm::SetStackTop(L, -3);
            return ERR_WRONGUSAGE;
        }
        if (valueType == vm::TYPE_NIL || valueType == vm::TYPE_BOOLEAN || valueType == vm::TYPE_THREAD) {
            vm::SetStackTop(L, -2);
            continue;
        }
        std::pair<TableValue, TableValue> entry;
        if (keyType == vm::TYPE_NUMBER) {
            entry.first.kind = TableValue::kNumber;
            entry.first.number = vm::GetNumberAt(L, -2);
        } else {
            entry.first.kind = TableValue::kString;
            entry.first.bytes.assign(vm::GetStringAt(L, -2), vm::StringLength(L, -2));
            if (entry.first.bytes.size() > stdlib::dos::kMaxTableKeyLength) {
                vm::SetStackTop(L, -3);
                return ERR_WRONGUSAGE;  // could never be read back
            }
        }
        TableValue& v = entry.second;
        ErrorCode err = ERR_NONE;
        switch (valueType) {
            case vm::TYPE_NUMBER:
                v.kind = TableValue::kNumber;
                v.number = vm::GetNumberAt(L, -1);
                break;
            case vm::TYPE_STRING:
                v.kind = TableValue::kString;
                v.bytes.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
                break;
            case vm::TYPE_TABLE:
                v.kind = TableValue::kTable;
                v.table = std::make_unique<TableData>();
                err = Collect(L, vm::GetStackTop(L), path, depth + 1, v.table.get());
                break;
            case vm::TYPE_FUNCTION:
                v.kind = TableValue::kFunction;
                err = DumpToString(L, -1, &v.bytes);
                break;
            default:  // light and full userdata
                v.kind = TableValue::kNumber;
                v.number = 0;
                break;
        }
        if (err) {
            vm::SetStackTop(L, -3);
            return err;
        }
        out->entries.push_back(std::move(entry));
        vm::SetStackTop(L, -2);
    }
    path->erase(self);
    return ERR_NONE;
}

void PushItem(vm::ScriptState* L, const TableValue& v, ErrorCode* err);

void PushTable(vm::ScriptState* L, const TableData& t, ErrorCode* err) {
    vm::EnsureStackRoom(L, 4);
    vm::NewTable(L);
    for (const auto& [key, value] : t.entries) {
        PushItem(L, key, err);
        PushItem(L, value, err);
        if (*err) {
            vm::SetStackTop(L, -3);
            return;
        }
        vm::RawSetKey(L, -3);
    }
}

void PushItem(vm::ScriptState* L, const TableValue& v, ErrorCode* err) {
    switch (v.kind) {
        case TableValue::kNumber:
            vm::PushNumber(L, v.number);
            return;
        case TableValue::kString:
            vm::PushBytes(L, v.bytes.data(), v.bytes.size());
            return;
        case TableValue::kTable:
            if (!*err) PushTable(L, *v.table, err);
            if (*err) vm::PushNil(L);
            return;
        case TableValue::kFunction:
            // The loader's status is the error it raised.
            if (!*err) *err = ErrorFromWord(vm::LoadChunkFromMemory(L, v.bytes.data(), v.bytes.size(), "=table"));
            if (*err) vm::PushNil(L);
            return;
    }
}

}  // namespace

uint32_t CmdWriteTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    vm::CheckTable(L, 2);
    const bool base64 = dos::OptArgInt(L, 3, 0) != 0;
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kWrite, &f)) return err;
    TableData data;
    std::set<const void*> path;
    if (ErrorCode err = Collect(L, 2, &path, 0, &data)) return err;
    return stdlib::dos::WriteTableFile(f->stream, data, base64);
}

uint32_t CmdReadTable(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kRead, &f)) return err;
    TableData data;
    if (ErrorCode err = stdlib::dos::ReadTableFile(f->stream, &data)) return err;
    ErrorCode err = ERR_NONE;
    const int top = vm::GetStackTop(L);
    PushTable(L, data, &err);
    if (err) {
        vm::SetStackTop(L, top);
        return err;
    }
    return 1;
}

uint32_t CmdWriteFunction(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const bool base64 = dos::OptArgInt(L, 3, 0) != 0;
    FileObject* f;
    if (ErrorCode err = dos::GetFileArg(L, 1, dos::Access::kWrite, &f)) return err;
    std::string chunk;
    if (ErrorCode err = DumpToString(L, 2, &chunk)) return err;
    return stdlib::dos::WriteFunctionFile(f->stream, chunk, base64);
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
