/*
 * Implements read locks on files and directories, and the path operations, with POSIX calls.
 * OSLockPath resolves the path and opens either a directory stream or a descriptor, and the other
 * lock functions tell the two kinds apart by which one is set. A lock lives until OSUnlockPath,
 * which closes what was opened. The path operations pass their names through ToPlatformPath first
 * and keep no state of their own, though OSChangeDir moves the working directory of the whole
 * process.
 */
#include "platform/files/os_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/error_arg.h"
#include "kernel/files/path_helpers.h"
#include "platform/files/os_file.h"

namespace tb::platform {

namespace {

std::string RealPath(const char* path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free. An empty
    // string can mean failure because a resolved path holds at least "/".
    char* r = realpath(path, nullptr);
    if (!r) return {};
    std::string s = r;
    std::free(r);
    return s;
}

std::string CurrentDir() {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return {};
    std::string s = cwd;
    std::free(cwd);
    return s;
}

}  // namespace

OSDirLock* OSLockPath(const char* path, uint32_t mode) {
    if (mode != kLockRead) {
        kernel::ConsolePrintf("TBOS_LOCK_WRITE unsupported.\n");
        return nullptr;
    }
    std::string converted = ToPlatformPath(path);
    std::string full = RealPath(converted.empty() ? "." : converted.c_str());
    if (full.empty()) return nullptr;
    // The smart pointer deletes only the record and closes nothing. Opening the stream or
    // descriptor must therefore stay the last step that can fail.
    auto lock = std::unique_ptr<OSDirLock>(new (std::nothrow) OSDirLock);
    if (!lock) return nullptr;
    lock->fullPath = full;
    lock->entryPath = full;
    struct stat st;
    // The type is checked before open, since opening a FIFO for reading would wait for a writer.
    if (stat(full.c_str(), &st) != 0) return nullptr;
    if (S_ISDIR(st.st_mode)) {
        lock->dir = opendir(full.c_str());
        if (!lock->dir) return nullptr;
    } else if (S_ISREG(st.st_mode)) {
        lock->fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
        if (lock->fd < 0) return nullptr;
    } else {
        return nullptr;  // devices, pipes and sockets cannot be locked
    }
    return lock.release();
}

void OSUnlockPath(OSDirLock* lock) {
    if (!lock) return;
    if (lock->dir) closedir(lock->dir);
    if (lock->fd != -1) close(lock->fd);
    delete lock;
}

int OSExamineLock(OSDirLock* lock, FileInfo* info) {
    struct stat st;
    // A file is examined through its descriptor, so the answer still concerns the locked file
    // after a rename. A directory is looked up by path again.
    int r = lock->dir ? stat(lock->fullPath.c_str(), &st) : fstat(lock->fd, &st);
    if (r == 0) FillInfoFromStat(st, info);
    info->path = lock->fullPath.c_str();
    return 0;
}

ErrorCode OSCheckDirLock(OSDirLock* lock, uint32_t* isDir) {
    if (!lock->dir) {
        kernel::SetFileErrorArg(lock->fullPath.c_str());
        return ERR_NOTADIR;
    }
    *isDir = 1;
    return ERR_NONE;
}

int OSNextDirEntry(OSDirLock* lock, uint32_t, const char** name, uint32_t* isDir,
                   FileInfo* info) {
    if (!lock->dir) return 0;
    for (;;) {
        struct dirent* e = readdir(lock->dir);
        if (!e) return 0;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Starts again from the directory each time; otherwise the names of successive entries
        // would pile up in one path.
        lock->entryPath = lock->fullPath;
        if (!kernel::AddPart(lock->entryPath, e->d_name, lock->fullPath.size() + 257)) continue;
        struct stat st;
        // stat follows symbolic links: a link to a directory is reported as a directory, and a
        // link whose target is missing is skipped.
        if (stat(lock->entryPath.c_str(), &st) != 0) continue;  // vanished meanwhile
        // The name belongs to the directory stream, so OSUnlockPath ends its life as well.
        if (name) *name = e->d_name;
        if (info) {
            const char* keep = info->path;
            FillInfoFromStat(st, info);
            info->path = keep;
        }
        if (isDir) *isDir = S_ISDIR(st.st_mode) ? 1 : 0;
        return 1;
    }
}

int OSNameFromLock(OSDirLock* lock, std::string* out) {
    *out = lock->fullPath;
    return 1;
}

void OSEndExamine(uint32_t) {}

std::optional<std::string> OSChangeDir(const char* path) {
    std::string previous = CurrentDir();
    std::string converted = ToPlatformPath(path);
    // The order matters: without a known previous directory chdir is not tried, so an empty result
    // means nothing moved.
    if (previous.empty() || chdir(converted.c_str()) != 0) return std::nullopt;
    return previous;
}

int OSFullPath(const char* name, std::string* out) {
    std::string converted = ToPlatformPath(name);
    std::string full = RealPath(converted.c_str());
    // realpath fails on a name that does not exist yet. In "/home/u", "new\a.txt" then becomes
    // "/home/u/new/a.txt", while an absolute name is kept as converted, with any ".." still in it.
    if (full.empty()) {
        if (converted.empty() || converted[0] != '/') {
            full = RealPath(".");
            kernel::AddPart(full, converted.c_str(), SIZE_MAX);
        } else {
            full = converted;
        }
    }
    *out = full;
    return 1;
}

int OSDeleteFile(const char* path) {
    // On POSIX, remove deletes an empty directory as well as a file.
    return std::remove(ToPlatformPath(path).c_str()) == 0 ? 1 : 0;
}

int OSRenameFile(const char* oldPath, const char* newPath) {
    return std::rename(ToPlatformPath(oldPath).c_str(), ToPlatformPath(newPath).c_str()) == 0 ? 1 : 0;
}

ErrorCode OSMakeDir(const char* path) {
    // Creates the last part only, so the parent must exist; the process umask can take bits away
    // from 0755.
    return mkdir(ToPlatformPath(path).c_str(), 0755) == 0 ? ERR_NONE : ERR_CREATEDIR;
}

int OSSetProtection(const char* path, uint32_t flags) {
    return chmod(ToPlatformPath(path).c_str(), ProtectionToMode(flags)) == 0 ? 1 : 0;
}

int OSSetFileDate(const char* path, uint32_t accessTime, uint32_t modifyTime) {
    // Both times are set, in whole seconds. A 0 means the start of 1970, not "leave unchanged".
    struct timespec times[2] = {{time_t(accessTime), 0}, {time_t(modifyTime), 0}};
    return utimensat(AT_FDCWD, ToPlatformPath(path).c_str(), times, 0) == 0 ? 1 : 0;
}

int OSSetFileComment(const char*, const char*) { return 0; }

int OSGetVolumeName(const char*, char* out, uint32_t size) {
    static const char text[] = "unimplemented";
    if (out && size) {
        std::strncpy(out, text, size - 1);
        out[size - 1] = 0;
    }
    return 0;
}

int OSGetVolumeInfo(const char*, uint64_t* a, uint64_t* b) {
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

}  // namespace tb::platform
