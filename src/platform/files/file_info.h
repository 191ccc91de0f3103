// The examine record of a file or directory, filled by the platform back-end
// and by file adapters, and the POSIX mode <-> protection flag mapping.
#pragma once

#include <cstdint>
#include <ctime>

namespace tb::platform {

// Protection flags as scripts see them (FILEATTR_*).
enum : uint32_t {
    FILEATTR_READ_USR = 0x1,
    FILEATTR_WRITE_USR = 0x2,
    FILEATTR_DELETE_USR = 0x4,
    FILEATTR_EXECUTE_USR = 0x8,
    FILEATTR_READ_GRP = 0x200,
    FILEATTR_WRITE_GRP = 0x400,
    FILEATTR_EXECUTE_GRP = 0x800,
    FILEATTR_READ_OTH = 0x1000,
    FILEATTR_WRITE_OTH = 0x2000,
    FILEATTR_EXECUTE_OTH = 0x4000,
    FILEATTR_NORMAL = 0x10000,
};

// Date selectors of the date block. The platform stores access,
// modification and status-change times; adapter records put their
// modification date under 1 and their creation date under 0.
enum : int { kDateAccess = 0, kDateModified = 1, kDateChanged = 2 };

struct FileInfo {
    uint32_t type = 0;          // 1 = directory
    uint32_t reserved = 0;
    uint64_t size = 0;
    uint32_t protection = 0;
    char name[256] = {};
    int64_t dates[3] = {};      // seconds since 1970, by selector
    uint32_t words[2] = {};     // copied from adapter records
    const char* path = nullptr; // full path held by the lock or handle (or a comment)
};

// POSIX permission bits (0777 part of st_mode) -> protection flags.
uint32_t ModeToProtection(uint32_t mode);
// Protection flags -> POSIX permission bits; FILEATTR_NORMAL means 0644.
uint32_t ProtectionToMode(uint32_t flags);

}  // namespace tb::platform
