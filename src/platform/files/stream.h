// The stream and directory layer: every file and directory access of the
// runtime goes through here, served by a file or directory adapter or by the
// platform's built-in back-end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>

#include "platform/files/adapters.h"
#include "platform/files/file_info.h"
#include "platform/files/os_dir.h"
#include "platform/files/os_file.h"

namespace tb::platform {

// FileOpen mode bits.
enum : uint32_t {
    kFileRead = 1,
    kFileWrite = 2,          // create or truncate
    kFileReadWrite = 4,      // created when missing
    kFileTryAdapters = 8,
    kFileSeekEmulation = 16, // emulate forward/backward seeks on adapter streams
};

// DirOpen mode bits.
enum : uint32_t { kDirRead = 1, kDirTryAdapters = 4 };

// FileSeek takes the whence of OSSeekFile (kSeekCurrent, kSeekStart, kSeekEnd).

struct FileHandle {
    FileAdapter* adapter = nullptr;   // nullptr: built-in back-end
    void* handle = nullptr;           // the adapter's handle
    OSFile* file = nullptr; // the platform's handle
    uint32_t mode = 0;                // caller's bits (built-in) or adapter mode
    uint32_t status = 0;              // written by the adapter at open
    bool emulateSeek = false;
};

FileHandle* FileOpen(const char* name, uint32_t mode, const char* loaders);
int FileClose(FileHandle* fh);
size_t FileRead(FileHandle* fh, void* buffer, size_t count);
size_t FileWrite(FileHandle* fh, const void* buffer, size_t count);
inline size_t FileReadBytes(FileHandle* fh, void* buffer, size_t count) { return FileRead(fh, buffer, count); }
inline size_t FileWriteBytes(FileHandle* fh, const void* buffer, size_t count) { return FileWrite(fh, buffer, count); }
void FileWriteString(FileHandle* fh, const char* text);
int FileGetC(FileHandle* fh);
int FilePutC(FileHandle* fh, uint32_t byte);
// Returns the position before the seek, -1 on failure.
int64_t FileSeek(FileHandle* fh, int64_t offset, uint32_t whence);
// kSizeUnknown when the size cannot be told.
uint64_t FileGetSize(FileHandle* fh);
int FileFlush(FileHandle* fh);
int FileEof(FileHandle* fh);
int FileExamine(FileHandle* fh, FileInfo* out);
const char* FileAdapterName(const FileHandle* fh);
int FileIsStream(const FileHandle* fh);
uint32_t FileGetFlags(const FileHandle* fh);

// Integers built from FileGetC bytes; at the end of file the -1 bytes are
// combined as they are (so the result has all bits set from there on). The
// common case, a plain file of the built-in back-end whose stdio buffer
// already holds the bytes, is inlined: parsers read many small fields.
int16_t FileReadWordLESlow(FileHandle* fh);
uint16_t FileReadUWordBESlow(FileHandle* fh);
uint32_t FileReadLongLESlow(FileHandle* fh);
uint32_t FileReadLongBESlow(FileHandle* fh);

namespace detail {
// Hands out n bytes straight from the stdio read buffer, or nullptr.
inline const uint8_t* TakeBuffered(FileHandle* fh, size_t n) {
#ifdef __GLIBC__
    OSFile* f = fh->file;
    if (f && !f->chunk && !f->lastWasWrite && f->stream) {
        FILE* s = f->stream;
        if (s->_IO_read_end - s->_IO_read_ptr >= ptrdiff_t(n)) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(s->_IO_read_ptr);
            s->_IO_read_ptr += n;
            f->position += n;
            return p;
        }
    }
#else
    (void)fh;
    (void)n;
#endif
    return nullptr;
}
}  // namespace detail

inline int16_t FileReadWordLE(FileHandle* fh) {
    if (const uint8_t* p = detail::TakeBuffered(fh, 2)) return int16_t(uint16_t(p[1] << 8 | p[0]));
    return FileReadWordLESlow(fh);
}
inline uint16_t FileReadUWordBE(FileHandle* fh) {
    if (const uint8_t* p = detail::TakeBuffered(fh, 2)) return uint16_t(p[0] << 8 | p[1]);
    return FileReadUWordBESlow(fh);
}
inline int16_t FileReadWordBE(FileHandle* fh) { return int16_t(FileReadUWordBE(fh)); }
inline uint32_t FileReadLongLE(FileHandle* fh) {
    if (const uint8_t* p = detail::TakeBuffered(fh, 4))
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    return FileReadLongLESlow(fh);
}
inline uint32_t FileReadLongBE(FileHandle* fh) {
    if (const uint8_t* p = detail::TakeBuffered(fh, 4))
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return FileReadLongBESlow(fh);
}

void FileWriteWordLE(FileHandle* fh, uint32_t value);
void FileWriteWordBE(FileHandle* fh, uint32_t value);
void FileWriteLongLE(FileHandle* fh, uint32_t value);
void FileWriteLongBE(FileHandle* fh, uint32_t value);

// Reads a whole file into a new malloc block of size + extra bytes (the
// extra bytes uninitialised; release with free). Uses fh (rewound) when
// given, else opens name. Returns 0 or ERR_READFILE / ERR_READ / ERR_MEM.
ErrorCode ReadFileToMemory(const char* name, const char* loaders, FileHandle* fh, void** out,
                           size_t* sizeOut, uint32_t useAdapters, size_t extra);
// Copies source (or the given handle, rewound) to destination.
ErrorCode CopyFileData(const char* source, const char* loaders, const char* destination,
                       FileHandle* sourceHandle);

// Directories and examine.
struct DirHandle {
    FileAdapter* dirAdapter = nullptr;
    FileAdapter* fileAdapter = nullptr;  // a file adapter recognised the path as a file
    void* handle = nullptr;              // the directory adapter's handle
    OSDirLock* lock = nullptr; // nullptr for chunk names and adapter objects
    std::string name;                    // the path as given
    std::string entryName;               // the last entry name delivered
    AdapterFileInfo record = {};
};

struct PathInfo {
    uint32_t isDir = 0;
    uint32_t reserved = 0;
    uint64_t size = 0;
    uint32_t protection = 0;
    AdapterDate dates[3] = {};
    std::string fullPath;
    std::string fileName;
};

DirHandle* DirOpen(const char* path, uint32_t mode, const char* loaders);
void DirClose(DirHandle* dh);
const char* DirAdapterName(const DirHandle* dh);
int DirGetPath(DirHandle* dh, std::string* out);
ErrorCode DirExamine(DirHandle* dh, FileInfo* out);
ErrorCode DirRequireDirectory(DirHandle* dh, int32_t* isDir);
int DirNextEntry(DirHandle* dh, uint32_t flags, const char** name, int32_t* isDir, FileInfo* info);
int ExaminePath(const char* path, PathInfo* out, uint32_t useAdapters);

void CopyAdapterFileInfo(const AdapterFileInfo* record, FileInfo* out);
// A file or directory without a real file behind it: flags 15, dated
// 4 October 2002, 00:00:00 local time.
void MakeVirtualFileInfo(FileInfo* out, uint32_t type, int32_t size);

// The date adapter records are pre-filled with (the runtime's start date).
AdapterDate FileLayerStartDate();

// Date conversions between adapter records and seconds since 1970 (local time).
int64_t AdapterDateToTime(const AdapterDate& d);
AdapterDate TimeToAdapterDate(int64_t t);

}  // namespace tb::platform
