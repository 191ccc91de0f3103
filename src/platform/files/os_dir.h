// Directory and file read locks with entry enumeration, and the path
// operations of the built-in back-end.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/error_codes.h"
#include "platform/files/file_info.h"

namespace tb::platform {

enum : uint32_t { kLockRead = 1 };

struct OSDirLock {
    std::string fullPath;
    DIR* dir = nullptr;      // nullptr when the lock is on a file
    int fd = -1;             // -1 when the lock is on a directory
    std::string entryPath;   // full path of the entry last enumerated
};

// Read locks only; any other mode prints a notice and fails.
OSDirLock* OSLockPath(const char* path, uint32_t mode);
void OSUnlockPath(OSDirLock* lock);
int OSExamineLock(OSDirLock* lock, FileInfo* info);
// 0 with *isDir = 1 for a directory; ERR_NOTADIR (path as error argument)
// for a file, *isDir untouched.
ErrorCode OSCheckDirLock(OSDirLock* lock, uint32_t* isDir);
// The next entry other than "." and ".."; entries that vanish before their
// status is read are skipped. *name stays valid until the next call.
int OSNextDirEntry(OSDirLock* lock, uint32_t flags, const char** name, uint32_t* isDir,
                   FileInfo* info);
int OSNameFromLock(OSDirLock* lock, std::string* out);
void OSEndExamine(uint32_t);

// Changes the working directory and returns the previous one; nothing when
// the change failed (the working directory is then unchanged).
std::optional<std::string> OSChangeDir(const char* path);
int OSFullPath(const char* name, std::string* out);
int OSDeleteFile(const char* path);
int OSRenameFile(const char* oldPath, const char* newPath);
ErrorCode OSMakeDir(const char* path);
int OSSetProtection(const char* path, uint32_t flags);
int OSSetFileDate(const char* path, uint32_t accessTime, uint32_t modifyTime);
int OSSetFileComment(const char* path, const char* comment);
int OSGetVolumeName(const char* volume, char* out, uint32_t size);
int OSGetVolumeInfo(const char* volume, uint64_t* a, uint64_t* b);

}  // namespace tb::platform
