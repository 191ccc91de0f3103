// Paths, file information, dates, volumes and the environment.
#include <string>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "kernel/files/file_args.h"
#include "kernel/files/path_helpers.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "libs/support/value_table.h"
#include "stdlib/dos/dates_paths.h"
#include "stdlib/dos/path_requests.h"
#include "stdlib/dos/result_tables.h"
#include "platform/files/os_dir.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace sd = stdlib::dos;

uint32_t CmdExists(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The name goes through GetFileNameArg as in OpenFile's reading mode, so both commands resolve
    // it by the same route. The other checks below use the string as written.
    vm::PushNumber(L, sd::PathExists(kernel::GetFileNameArg(L, 1, 0, nullptr)) ? 1 : 0);
    return 1;
}

uint32_t CmdIsDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool isDir = false;
    // A failed query is returned as an error, so 0 means that the path was examined and is no
    // directory.
    if (ErrorCode err = sd::IsDirectoryPath(vm::CheckString(L, 1, nullptr), &isDir)) return err;
    vm::PushNumber(L, isDir ? 1 : 0);
    return 1;
}

uint32_t CmdFileSize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // FileSizeOf reports no error code, so whatever number it gives is the script's answer.
    vm::PushNumber(L, sd::FileSizeOf(vm::CheckString(L, 1, nullptr)));
    return 1;
}

uint32_t CmdFullPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string joined = sd::JoinPath(vm::CheckString(L, 1, nullptr), vm::CheckString(L, 2, nullptr));
    vm::PushBytes(L, joined.data(), joined.size());
    return 1;
}

uint32_t CmdPathPart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string part;
    if (ErrorCode err = sd::PathPartOf(vm::CheckString(L, 1, nullptr), &part)) return err;
    vm::PushString(L, part.c_str());
    return 1;
}

uint32_t CmdFilePart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushString(L, kernel::FilePartEx(vm::CheckString(L, 1, nullptr)).c_str());
    return 1;
}

uint32_t CmdRename(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The old name is fetched in its own statement so that argument 1 is checked before argument
    // 2; inside one call the order would be open.
    const char* oldName = vm::CheckString(L, 1, nullptr);
    return sd::RenamePath(oldName, vm::CheckString(L, 2, nullptr));
}

uint32_t CmdMakeDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return sd::MakeDirectoryPath(vm::CheckString(L, 1, nullptr));
}

uint32_t CmdGetFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    sd::PathAttributesRequest r;
    // The request carries both forms of the name: the text as the script wrote it and the result
    // of GetFileNameArg.
    r.given = vm::CheckString(L, 1, nullptr);
    r.name = kernel::GetFileNameArg(L, 1, 0, nullptr);
    if (Present(L, 2)) r.adapters = vm::CheckString(L, 2, nullptr);
    sd::PathAttributes a;
    if (ErrorCode err = sd::GetPathAttributes(r, &a)) return err;
    PushValueTable(L, sd::PathAttributesTable(a));
    return 1;
}

namespace {

sd::DateField DateFieldOf(vm::ScriptState* L, const char* key) {
    sd::DateField f;
    // Reads from the table at the fixed index 2, so pushing the key does not shift it. The raw
    // access looks only at the table itself and runs no metamethods.
    vm::PushString(L, key);
    vm::RawGetKey(L, 2);
    // Two flags separate three cases: a missing key has neither, a string has both, and a value
    // such as time = 5 is given but not text, so the request can tell a wrong type from an
    // omission.
    f.given = vm::GetValueType(L, -1) != vm::TYPE_NIL;
    f.isText = vm::GetValueType(L, -1) == vm::TYPE_STRING;
    // The text is copied before the value leaves the stack, because the script engine need not
    // keep a popped string alive.
    if (f.isText) f.text.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
    vm::SetStackTop(L, -2);
    return f;
}

}  // namespace

uint32_t CmdSetFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    sd::SetAttributesRequest r;
    r.name = vm::CheckString(L, 1, nullptr);
    vm::CheckTable(L, 2);
    int32_t found = 0;
    kernel::GetFieldInteger(L, 2, "flags", &r.flags, &found);
    // A separate flag is needed because 0 is also a possible number for flags; it records whether
    // the script supplied the key.
    r.hasFlags = found != 0;
    r.lastAccess = DateFieldOf(L, "lastaccesstime");
    r.modified = DateFieldOf(L, "time");
    return sd::SetPathAttributes(r);
}

uint32_t CmdGetVolumeName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string name;
    if (ErrorCode err = sd::VolumeName(vm::CheckString(L, 1, nullptr), &name)) return err;
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdGetVolumeInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* volume = vm::CheckString(L, 1, nullptr);
    double space = 0;
    // The second argument selects the figure, with the constants FREESPACE (1) and USEDSPACE (0),
    // and is passed on unchecked. The result is a double, which leaves room for volumes beyond 4
    // GB.
    if (ErrorCode err = sd::VolumeSpace(volume, IntArg(L, 2), &space)) return err;
    vm::PushNumber(L, space);
    return 1;
}

uint32_t CmdGetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string value;
    // The second result separates a variable that is set but empty, returning "" and 1, from one
    // that is not set, which returns 0.
    const bool set = sd::GetEnvironment(vm::CheckString(L, 1, nullptr), &value);
    vm::PushBytes(L, value.data(), value.size());
    vm::PushNumber(L, set ? 1 : 0);
    return 2;
}

uint32_t CmdSetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    // The platform call's result is returned directly: non-zero is the error, and 0 means success
    // with no values for the script.
    return platform::OSSetEnv(vm::CheckString(L, 1, nullptr), vm::CheckString(L, 2, nullptr));
}

uint32_t CmdUnsetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return platform::OSUnsetEnv(vm::CheckString(L, 1, nullptr));
}

}  // namespace tb::libs
