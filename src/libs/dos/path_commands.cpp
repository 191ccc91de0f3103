// Paths, file information, dates, volumes and the environment.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/file_args.h"
#include "kernel/files/path_helpers.h"
#include "kernel/files/stream.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "platform/files/os_dir.h"
#include "platform/memory.h"
#include "platform/time_locale.h"
#include "stdlib/dos/dates_paths.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {
// A memory chunk name whose registration is gone (or never was) names
// nothing, whatever the text of the name says.
bool DeadMemoryChunk(const char* name) {
    kernel::ChunkName chunk;
    return kernel::IsChunkName(name) && kernel::ParseChunkName(name, &chunk) && chunk.memory &&
           !kernel::ResolveMemoryChunk(chunk);
}
}  // namespace

uint32_t CmdExists(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const std::string name = kernel::GetFileNameArg(L, 1, 0, nullptr);
    kernel::PathInfo info;
    const bool found = !name.empty() && !DeadMemoryChunk(name.c_str()) && kernel::ExaminePath(name.c_str(), &info, 1);
    vm::PushNumber(L, found ? 1 : 0);
    return 1;
}

uint32_t CmdIsDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    kernel::PathInfo info;
    if (!*name || !kernel::ExaminePath(name, &info, 0)) {
        kernel::SetErrorArg(name);
        return ERR_STAT;
    }
    vm::PushNumber(L, info.isDir ? 1 : 0);
    return 1;
}

uint32_t CmdFileSize(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    kernel::PathInfo info;
    const bool file = *name && kernel::ExaminePath(name, &info, 0) && !info.isDir;
    vm::PushNumber(L, file ? double(info.size) : -1.0);
    return 1;
}

uint32_t CmdFullPath(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string joined = stdlib::dos::JoinPath(vm::CheckString(L, 1, nullptr), vm::CheckString(L, 2, nullptr));
    vm::PushBytes(L, joined.data(), joined.size());
    return 1;
}

uint32_t CmdPathPart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* path = vm::CheckString(L, 1, nullptr);
    if (kernel::IsChunkName(path)) return ERR_WRONGUSAGE;
    vm::PushString(L, stdlib::dos::PathPart(path).c_str());
    return 1;
}

uint32_t CmdFilePart(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    vm::PushString(L, kernel::FilePartEx(vm::CheckString(L, 1, nullptr)).c_str());
    return 1;
}

uint32_t CmdRename(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* oldName = vm::CheckString(L, 1, nullptr);
    const char* newName = vm::CheckString(L, 2, nullptr);
    if (!*oldName || !*newName || kernel::IsChunkName(oldName) || kernel::IsChunkName(newName)) return ERR_WRONGUSAGE;
    const std::string target = stdlib::dos::RenameTarget(oldName, newName);
    if (!platform::OSRenameFile(oldName, target.c_str())) return ERR_RENAME;
    return 0;
}

uint32_t CmdMakeDirectory(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* path = vm::CheckString(L, 1, nullptr);
    if (!*path) return ERR_WRONGUSAGE;
    return stdlib::dos::MakeDirectoryRecursive(path);
}

uint32_t CmdGetFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string given = vm::CheckString(L, 1, nullptr);
    const std::string name = kernel::GetFileNameArg(L, 1, 0, nullptr);
    std::string adapters;
    if (dos::ArgPresent(L, 2) && vm::GetValueType(L, 2) != vm::TYPE_NIL) adapters = vm::CheckString(L, 2, nullptr);
    const char* list = adapters.empty() ? nullptr : adapters.c_str();
    platform::FileInfo info;
    std::string path;
    const bool isVirtual = kernel::IsChunkName(name.c_str());
    if (DeadMemoryChunk(name.c_str())) {
        kernel::SetErrorArg(given.c_str());
        return ERR_READFILE;
    }
    if (kernel::DirHandle* dh = kernel::DirOpen(name.c_str(), kernel::kDirRead | kernel::kDirTryAdapters, list)) {
        const ErrorCode err = kernel::DirExamine(dh, &info);
        kernel::DirGetPath(dh, &path);
        kernel::DirClose(dh);
        if (err) return err;
        if (isVirtual) {
            kernel::ChunkName chunk;
            if (kernel::ParseChunkName(name.c_str(), &chunk))
                kernel::MakeVirtualFileInfo(&info, 0, int32_t(chunk.size > INT32_MAX ? INT32_MAX : chunk.size));
        }
    } else {
        kernel::FileHandle* fh = kernel::FileOpen(name.c_str(), kernel::kFileRead | kernel::kFileTryAdapters, list);
        if (!fh) {
            kernel::SetErrorArg(given.c_str());
            return ERR_READFILE;
        }
        const int ok = kernel::FileExamine(fh, &info);
        if (ok && info.path) path = info.path;
        kernel::FileClose(fh);
        if (!ok) {
            kernel::SetErrorArg(given.c_str());
            return ERR_EXAMINE;
        }
    }
    dos::PushAttributeTable(L, info);
    kernel::SetFieldStr(L, "path", isVirtual ? given.c_str() : path.c_str());
    kernel::SetFieldInt(L, "virtual", isVirtual ? 1 : 0);
    return 1;
}

uint32_t CmdSetFileAttributes(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
    vm::CheckTable(L, 2);
    if (kernel::IsChunkName(name.c_str())) return ERR_WRONGUSAGE;
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) {
        kernel::SetErrorArg(name.c_str());
        return ERR_LOCK2;
    }
    uint32_t times[2] = {uint32_t(st.st_atime), uint32_t(st.st_mtime)};  // access, modification
    uint32_t flags = 0;
    int32_t found = 0;
    kernel::GetFieldInteger(L, 2, "flags", &flags, &found);
    if (found && !platform::OSSetProtection(name.c_str(), flags)) return ERR_SETFILEATTR;
    bool dateGiven = false;
    const char* keys[2] = {"lastaccesstime", "time"};
    for (int i = 0; i < 2; ++i) {
        vm::PushString(L, keys[i]);
        vm::RawGetKey(L, 2);
        if (vm::GetValueType(L, -1) != vm::TYPE_NIL) {
            if (vm::GetValueType(L, -1) != vm::TYPE_STRING) return ERR_INVALIDDATE;
            size_t n = 0;
            const char* text = vm::GetStringAt(L, -1);
            n = vm::StringLength(L, -1);
            platform::DateFields fields;
            if (!stdlib::dos::ParseDateString(std::string_view(text, n), &fields) ||
                !platform::DateFieldsToTime(&fields, times, uint32_t(i)))
                return ERR_INVALIDDATE;
            dateGiven = true;
        }
        vm::SetStackTop(L, -2);
    }
    if (dateGiven && !platform::OSSetFileDate(name.c_str(), times[0], times[1])) return ERR_SETFILEDATE;
    return 0;
}

uint32_t CmdGetVolumeName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* volume = vm::CheckString(L, 1, nullptr);
    if (!*volume) return ERR_WRONGUSAGE;
    char name[256] = {};
    platform::OSGetVolumeName(volume, name, sizeof name);
    vm::PushString(L, name);
    return 1;
}

uint32_t CmdGetVolumeInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* volume = vm::CheckString(L, 1, nullptr);
    const int32_t kind = dos::ArgInt(L, 2);
    if (!*volume) return ERR_WRONGUSAGE;
    uint64_t freeSpace = 0, usedSpace = 0;
    platform::OSGetVolumeInfo(volume, &freeSpace, &usedSpace);
    vm::PushNumber(L, double(kind ? freeSpace : usedSpace));
    return 1;
}

uint32_t CmdGetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    char* value = platform::OSGetEnv(vm::CheckString(L, 1, nullptr));
    if (!value) {
        vm::PushString(L, "");
        vm::PushNumber(L, 0);
        return 2;
    }
    const std::string copy = value;
    platform::OSFree(value);
    vm::PushBytes(L, copy.data(), copy.size());
    vm::PushNumber(L, 1);
    return 2;
}

uint32_t CmdSetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    return platform::OSSetEnv(vm::CheckString(L, 1, nullptr), vm::CheckString(L, 2, nullptr));
}

uint32_t CmdUnsetEnv(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return platform::OSUnsetEnv(vm::CheckString(L, 1, nullptr));
}

}  // namespace tb::libs
