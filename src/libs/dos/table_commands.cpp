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

// Writes the entries of the table at idx and the byte that ends them, as
// the traversal meets them. Entries whose value is nil, a boolean or a
// thread are left out. A key that is no number or string, an over-long
// string key, a table met again on the way down (a cycle) and nesting
// beyond the limit stop the writing with ERR_WRONGUSAGE where they are
// found; what was written before stays in the file.
ErrorCode WriteEntries(vm::ScriptState* L, kernel::FileHandle* fh, int idx, bool base64,
                       std::set<const void*>* path, int depth) {
    const void* self = vm::GetPointerAt(L, idx);
    path->insert(self);
    vm::EnsureStackRoom(L, 4);
    vm::PushNil(L);
    while (vm::Next(L, idx)) {
        const int keyType = vm::GetValueType(L, -2), valueType = vm::GetValueType(L, -1);
        ErrorCode err = ERR_NONE;
        if (keyType != vm::TYPE_NUMBER && keyType != vm::TYPE_STRING) err = ERR_WRONGUSAGE;
        if (!err && (valueType == vm::TYPE_NIL || valueType == vm::TYPE_BOOLEAN || valueType == vm::TYPE_THREAD)) {
            vm::SetStackTop(L, -2);
            continue;
        }
        if (!err && valueType == vm::TYPE_TABLE &&
            (depth + 1 > stdlib::dos::kMaxTableDepth || path->count(vm::GetPointerAt(L, -1)) != 0))
            err = ERR_WRONGUSAGE;
        if (!err) {
            TableValue key;
            if (keyType == vm::TYPE_NUMBER) {
                key.kind = TableValue::kNumber;
                key.number = vm::GetNumberAt(L, -2);
            } else {
                key.kind = TableValue::kString;
                key.bytes.assign(vm::GetStringAt(L, -2), vm::StringLength(L, -2));
            }
            err = stdlib::dos::WriteTableKey(fh, key);
        }
        if (!err) {
            TableValue value;
            switch (valueType) {
                case vm::TYPE_NUMBER:
                    value.number = vm::GetNumberAt(L, -1);
                    err = stdlib::dos::WriteTableValue(fh, value, base64);
                    break;
                case vm::TYPE_STRING:
                    value.kind = TableValue::kString;
                    value.bytes.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
                    err = stdlib::dos::WriteTableValue(fh, value, base64);
                    break;
                case vm::TYPE_TABLE:
                    err = stdlib::dos::WriteTableTag(fh, TableValue::kTable);
                    if (!err) err = WriteEntries(L, fh, vm::GetStackTop(L), base64, path, depth + 1);
                    break;
                case vm::TYPE_FUNCTION: {
                    err = stdlib::dos::WriteTableTag(fh, TableValue::kFunction);
                    if (err) break;
                    const ErrorCode dumped = DumpToString(L, -1, &value.bytes);
                    err = stdlib::dos::WriteFunctionData(fh, dumped ? nullptr : &value.bytes, base64);
                    if (!err) err = dumped;
                    break;
                }
                default:  // light and full userdata are stored as the number 0
                    err = stdlib::dos::WriteTableValue(fh, value, base64);
                    break;
            }
        }
        if (err) {
            vm::SetStackTop(L, -3);
            return err;
        }
        vm::SetStackTop(L, -2);
    }
    path->erase(self);
    return stdlib::dos::WriteTableTag(fh, 0);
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
    if (ErrorCode err = stdlib::dos::WriteTableMagic(f->stream)) return err;
    std::set<const void*> path;
    return WriteEntries(L, f->stream, 2, base64, &path, 0);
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
    if (vm::GetValueType(L, 2) != vm::TYPE_FUNCTION) return ERR_NOTBFUNC;
    // A command cannot be dumped: like any function, it gets the magic and
    // the length placeholder before that is found out, and they stay.
    if (ErrorCode err = stdlib::dos::WriteFunctionMagic(f->stream, base64)) return err;
    std::string chunk;
    const ErrorCode dumped = DumpToString(L, 2, &chunk);
    if (ErrorCode err = stdlib::dos::WriteFunctionData(f->stream, dumped ? nullptr : &chunk, base64)) return err;
    return dumped;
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
