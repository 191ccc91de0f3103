// The built-in file back-end: open files with 64-bit positions, and windows
// onto a stretch of another file or of registered memory (chunk names).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/files/file_info.h"

namespace tb::platform {

// A size that cannot be told (OSFile::size, FileGetSize).
inline constexpr uint64_t kSizeUnknown = UINT64_MAX;

// Mode bits of OSOpenFile (the stream layer's own bits; higher ones ignored).
enum : uint32_t { kOpenRead = 1, kOpenWrite = 2, kOpenReadWrite = 4 };

// Seek modes: from the current position, from the start, from the end.
enum : uint32_t { kSeekCurrent = 0, kSeekStart = 1, kSeekEnd = 2 };

struct OSFile {
    FILE* stream = nullptr;        // nullptr for memory-backed handles
    bool chunk = false;            // a window described by a chunk name
    uint64_t base = 0;             // start of the window in the underlying file
    uint64_t size = kSizeUnknown;  // window size, or the file's size when known
    uint64_t position = 0;         // relative to base
    bool lastWasWrite = false;
    const uint8_t* memory = nullptr;
    std::string fullPath;          // resolved absolute path, or the chunk name
    std::unique_ptr<char[]> buffer;  // stdio buffer, freed after fclose
};

// Turns '\' into '/' for names shorter than 1024 characters; chunk names
// and longer names come back unchanged.
std::string ToPlatformPath(const char* path);

// The resolved path of the running program, and "PROGDIR:rest" resolved
// against its directory (other names come back unchanged).
const std::string& OSProgramPath();
std::string ResolveProgDir(const char* path);

OSFile* OSOpenFile(const char* path, uint32_t mode);
int OSCloseFile(OSFile* file);
size_t OSReadFile(OSFile* file, void* buffer, size_t n);
int OSReadChar(OSFile* file);
// OSReadChar with the common case (a plain file, last operation a read)
// inlined for the byte-wise readers.
inline int OSReadCharFast(OSFile* file) {
    if (!file->lastWasWrite && !file->chunk && file->stream) {
        int c = getc_unlocked(file->stream);
        if (c == EOF) return -1;
        ++file->position;
        return c;
    }
    return OSReadChar(file);
}
size_t OSWriteFile(OSFile* file, const void* buffer, size_t n);
int OSWriteChar(OSFile* file, int byte);
// Returns the position before the seek, -1 when the seek is impossible.
int64_t OSSeekFile(OSFile* file, int64_t offset, uint32_t mode);
int OSFlushFile(OSFile* file);
int OSFileEOF(OSFile* file);
int OSExamineFile(OSFile* file, FileInfo* info);

// Fills the common part of an examine record from a status.
void FillInfoFromStat(const struct stat& st, FileInfo* info);

}  // namespace tb::platform
