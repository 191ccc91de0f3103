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

// The argument is there (nil included).
bool ArgPresent(vm::ScriptState* L, int idx);
// The "adapter" key of the options table at idx when the argument is there
// (it must be a table then).
void ReadAdapterOption(vm::ScriptState* L, int idx, bool* hasAdapter, std::string* adapter);

// The string keep-alive references of DefineVirtualFileFromString, released
// by the library's close.
void ReleaseVirtualStrings(vm::ScriptState* L);

}  // namespace tb::libs::dos
