/*
 * Answers the path commands: what a path is, its attributes, renaming, making directories, volumes
 * and the environment. The requests keep no state between calls; each asks the platform layer or
 * the system afresh. Chunk names, which look like paths but name data inside a program, are told
 * apart first: some requests refuse them, while GetPathAttributes reports them as virtual.
 */
#include "stdlib/dos/path_requests.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/os_dir.h"
#include "platform/files/stream.h"
#include "platform/memory.h"
#include "platform/time_locale.h"
#include "stdlib/dos/dates_paths.h"

namespace tb::stdlib::dos {

namespace {

// A memory chunk name whose registration is gone (or never was) names
// nothing, whatever the text of the name says.
bool DeadMemoryChunk(const char* name) {
    kernel::ChunkName chunk;
    // The order matters: chunk is filled by the parse, so its memory mark and the lookup come
    // after it. A chunk that is not in memory is never dead by this test.
    return kernel::IsChunkName(name) && kernel::ParseChunkName(name, &chunk) && chunk.memory &&
           !kernel::ResolveMemoryChunk(chunk);
}

}  // namespace

bool PathExists(const std::string& name) {
    platform::PathInfo info;
    return !name.empty() && !DeadMemoryChunk(name.c_str()) && platform::ExaminePath(name.c_str(), &info, 1);
}

ErrorCode IsDirectoryPath(const char* name, bool* out) {
    platform::PathInfo info;
    if (!*name || !platform::ExaminePath(name, &info, 0)) {
        kernel::SetErrorArg(name);
        return ERR_STAT;
    }
    *out = info.isDir;
    return ERR_NONE;
}

double FileSizeOf(const char* name) {
    platform::PathInfo info;
    // info is looked at only after the examination succeeded. An empty file gives 0, so -1 stays
    // distinct.
    const bool file = *name && platform::ExaminePath(name, &info, 0) && !info.isDir;
    return file ? double(info.size) : -1.0;
}

ErrorCode PathPartOf(const char* path, std::string* out) {
    if (kernel::IsChunkName(path)) return ERR_WRONGUSAGE;
    *out = PathPart(path);
    return ERR_NONE;
}

ErrorCode RenamePath(const char* oldName, const char* newName) {
    if (!*oldName || !*newName || kernel::IsChunkName(oldName) || kernel::IsChunkName(newName)) return ERR_WRONGUSAGE;
    // The new name is worked out against the old one first, and the rename uses that result rather
    // than newName itself.
    const std::string target = RenameTarget(oldName, newName);
    if (!platform::OSRenameFile(oldName, target.c_str())) return ERR_RENAME;
    return ERR_NONE;
}

ErrorCode MakeDirectoryPath(const char* path) {
    if (!*path) return ERR_WRONGUSAGE;
    return MakeDirectoryRecursive(path);
}

ErrorCode GetPathAttributes(const PathAttributesRequest& r, PathAttributes* out) {
    const char* list = r.adapters.empty() ? nullptr : r.adapters.c_str();
    platform::FileInfo info;
    std::string path;
    // Decided on the resolved name, while errors and the virtual path show the name as given.
    const bool isVirtual = kernel::IsChunkName(r.name.c_str());
    if (DeadMemoryChunk(r.name.c_str())) {
        kernel::SetErrorArg(r.given.c_str());
        return ERR_READFILE;
    }
    // A directory is tried first, and only when none opens is the name tried as a file. The
    // adapter list applies to both.
    if (platform::DirHandle* dh = platform::DirOpen(r.name.c_str(), platform::kDirRead | platform::kDirTryAdapters, list)) {
        const ErrorCode err = platform::DirExamine(dh, &info);
        platform::DirGetPath(dh, &path);
        platform::DirClose(dh);
        // Checked only after the close, so the handle is released on failure too.
        if (err) return err;
        if (isVirtual) {
            kernel::ChunkName chunk;
            // The size comes from the chunk name and is capped to fit the int32_t parameter:
            // 3000000000 becomes 2147483647.
            if (kernel::ParseChunkName(r.name.c_str(), &chunk))
                platform::MakeVirtualFileInfo(&info, 0, int32_t(chunk.size > INT32_MAX ? INT32_MAX : chunk.size));
        }
    } else {
        platform::FileHandle* fh = platform::FileOpen(r.name.c_str(), platform::kFileRead | platform::kFileTryAdapters, list);
        if (!fh) {
            kernel::SetErrorArg(r.given.c_str());
            return ERR_READFILE;
        }
        const int ok = platform::FileExamine(fh, &info);
        // info.path is a bare pointer, so its text is copied while the file is still open.
        if (ok && info.path) path = info.path;
        platform::FileClose(fh);
        if (!ok) {
            kernel::SetErrorArg(r.given.c_str());
            return ERR_EXAMINE;
        }
    }
    out->fields = MakeAttributeFields(info);
    out->path = isVirtual ? r.given : path;
    out->isVirtual = isVirtual;
    return ERR_NONE;
}

ErrorCode SetPathAttributes(const SetAttributesRequest& r) {
    if (kernel::IsChunkName(r.name.c_str())) return ERR_WRONGUSAGE;
    struct stat st {};
    if (stat(r.name.c_str(), &st) != 0) {
        kernel::SetErrorArg(r.name.c_str());
        return ERR_LOCK2;
    }
    // Both times are set in one call, so they start from the file's present ones. If only the
    // modification date is given, the access time is written back as it was, in whole seconds.
    uint32_t times[2] = {uint32_t(st.st_atime), uint32_t(st.st_mtime)};  // access, modification
    if (r.hasFlags && !platform::OSSetProtection(r.name.c_str(), r.flags)) return ERR_SETFILEATTR;
    bool dateGiven = false;
    // Same order as times: the index i picks the field and also the slot DateFieldsToTime fills.
    const DateField* dates[2] = {&r.lastAccess, &r.modified};
    for (uint32_t i = 0; i < 2; ++i) {
        if (!dates[i]->given) continue;
        if (!dates[i]->isText) return ERR_INVALIDDATE;
        platform::DateFields fields;
        if (!ParseDateString(dates[i]->text, &fields) || !platform::DateFieldsToTime(&fields, times, i))
            return ERR_INVALIDDATE;
        dateGiven = true;
    }
    // Reached only when each given date was valid, so a bad second date leaves the first unset
    // too. Flags already applied stay.
    if (dateGiven && !platform::OSSetFileDate(r.name.c_str(), times[0], times[1])) return ERR_SETFILEDATE;
    return ERR_NONE;
}

ErrorCode VolumeName(const char* volume, std::string* out) {
    if (!*volume) return ERR_WRONGUSAGE;
    // Zeroed, so a call that writes nothing yields an empty name instead of stray bytes.
    char name[256] = {};
    platform::OSGetVolumeName(volume, name, sizeof name);
    *out = name;
    return ERR_NONE;
}

ErrorCode VolumeSpace(const char* volume, int32_t kind, double* out) {
    if (!*volume) return ERR_WRONGUSAGE;
    uint64_t freeSpace = 0, usedSpace = 0;
    platform::OSGetVolumeInfo(volume, &freeSpace, &usedSpace);
    *out = double(kind ? freeSpace : usedSpace);
    return ERR_NONE;
}

bool GetEnvironment(const char* name, std::string* out) {
    char* value = platform::OSGetEnv(name);
    if (!value) return false;
    *out = value;
    // The value belongs to this function and is freed once copied.
    platform::OSFree(value);
    return true;
}

std::string CurrentDirectory() {
    char cwd[PATH_MAX];
    // getcwd gives null when the path does not fit or cannot be found.
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

}  // namespace tb::stdlib::dos
