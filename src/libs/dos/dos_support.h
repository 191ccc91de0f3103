// Helpers shared by the dos command files.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "platform/files/file_info.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/file_requests.h"
#include "vm/api.h"

namespace tb::libs::dos {

using Access = stdlib::dos::FileAccess;
// The file object of argument idx, checked for the access: reading refuses
// files opened write-only, writing files opened read-only. 0 or the error.
ErrorCode GetFileArg(vm::ScriptState* L, int idx, Access access, stdlib::dos::FileObject** out);

// A new table with "type", "size" (files only), "flags", "time" and
// "lastaccesstime" pushed.
void PushAttributeFields(vm::ScriptState* L, const stdlib::dos::AttributeFields& fields);

int32_t ArgInt(vm::ScriptState* L, int idx);
int32_t OptArgInt(vm::ScriptState* L, int idx, int32_t def);
// A string argument with its full length.
std::string ArgBytes(vm::ScriptState* L, int idx);
bool ArgPresent(vm::ScriptState* L, int idx);

// Runs the function at funcIdx with the table on the stack top as its only
// argument, protected, with the callback depth raised; pops the table.
// ERR_NONE and the result (*isNumber false when it was no number) or the
// error raised inside.
[[nodiscard]] ErrorCode CallScriptCallback(vm::ScriptState* L, int funcIdx, double* result, bool* isNumber);

void SetFieldBytes(vm::ScriptState* L, const char* key, const std::string& value);

// Frees the per-object data items of a dos object.
void FreeObjectData(vm::ScriptState* L, kernel::ObjectDataItem* items);

// The string keep-alive references of DefineVirtualFileFromString, released
// by the library's close.
void ReleaseVirtualStrings(vm::ScriptState* L);

}  // namespace tb::libs::dos
