// The dos library's objects and shared state: open files (type 44) and
// open directories (type 45) of scripts, the I/O mode, and the transfers
// every file command shares. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "platform/files/stream.h"

namespace tb::stdlib::dos {

enum : uint32_t { IO_BUFFERED = 0, IO_UNBUFFERED = 1 };
enum : uint32_t { MODE_READWRITE = 1004, MODE_READ = 1005, MODE_WRITE = 1006 };
enum : uint32_t { kAccessRead = 1, kAccessWrite = 2, kAccessReadWrite = 4 };

struct FileObject {
    kernel::ObjectHeader header;
    uint32_t mode = 0;
    uint32_t access = 0;
    platform::FileHandle* stream = nullptr;  // owned
};

struct DirectoryObject {
    kernel::ObjectHeader header;
    uint32_t endReached = 0;
    platform::DirHandle* directory = nullptr;  // owned
};

struct TempFileNode {
    std::string name;
    std::string sourceChunk;  // empty for GetTempFileName files
};

// The FileLines reader: pieces of at most 1024 bytes read. When a piece
// was cut at 1024 bytes and the line ends right there, its byte 10 belongs
// to that piece (no empty extra piece for a line of exactly 1024 bytes).
struct LinePieceReader {
    platform::FileHandle* stream = nullptr;
    int pending = -1;  // a byte read ahead, -1 when none
    // False at the end of the file (nothing read then).
    bool Next(std::string* piece);
};
inline constexpr size_t kLinePieceSize = 1024;

struct DosState {
    uint32_t ioMode = IO_BUFFERED;
    kernel::ObjectHeader* files = nullptr;
    kernel::ObjectHeader* directories = nullptr;
    std::vector<TempFileNode> tempFiles;
    // The FileLines readers (OpenLineReader).
    std::vector<std::unique_ptr<LinePieceReader>> lineReaders;
};
DosState& Dos();

// ERR_FINDARRAY for an automatic handle, else ERR_FINDFILE / ERR_FINDDIR
// with the id as numeric error argument.
ErrorCode FindFileObject(const kernel::ObjectID* id, FileObject** out);
ErrorCode FindDirectoryObject(const kernel::ObjectID* id, DirectoryObject** out);
// New records go to the tail of their list; Free* closes and unlinks.
void AddFileObject(FileObject* f);
void AddDirectoryObject(DirectoryObject* d);
void FreeFileObject(FileObject* f, const std::function<void(kernel::ObjectDataItem*)>& freeData);
void FreeDirectoryObject(DirectoryObject* d, const std::function<void(kernel::ObjectDataItem*)>& freeData);
// Closes every file and directory and deletes every temporary file.
void CloseAllDosObjects(const std::function<void(kernel::ObjectDataItem*)>& freeData);

// ReadShort/Int/Float and their writers: counts 2, 4 and 8 are big-endian
// in the file unless noSwap (the bytes as they are: little-endian here) or
// raw. ERR_READ / ERR_WRITE on a short transfer.
ErrorCode ReadBinaryValue(platform::FileHandle* fh, void* dest, bool raw, size_t count, bool noSwap);
ErrorCode WriteBinaryValue(platform::FileHandle* fh, const void* source, bool raw, size_t count,
                                        bool noSwap);

// One byte (-1 at the end or on a failed read) and one block, through the
// byte/block entries the I/O mode selects.
int ReadByte(platform::FileHandle* fh);
size_t ReadBlock(platform::FileHandle* fh, void* buffer, size_t count);
size_t WriteBlock(platform::FileHandle* fh, const void* buffer, size_t count);

// Exactly count bytes; a buffer grows only as data arrives, so a huge count
// from a script allocates no more than the file holds. ERR_READ when short.
ErrorCode ReadExactly(platform::FileHandle* fh, size_t count, std::string* out);

// Eof: true at the end of the file. Bytes still in the read buffer of a
// plain file answer without asking the system.
bool AtEnd(platform::FileHandle* fh);

// ReadLine: bytes up to byte 10 or the end of the file, 13s dropped; "" at
// the end; ERR_READ when a byte cannot be read before the end.
ErrorCode ReadLine(platform::FileHandle* fh, std::string* out);

// The FileLines readers: each lives in one list until the end of its file
// or CloseLineReaders; scripts hold only a pointer to it. OpenLineReader
// takes the stream (null when the reader cannot be kept: the stream is
// closed then).
LinePieceReader* OpenLineReader(platform::FileHandle* stream);
// Closes the reader's stream and frees it.
void DropLineReader(LinePieceReader* reader);
// Closes and frees every reader (the library's close).
void CloseLineReaders();

// FileToString / StringToFile. ERR_READFILE / ERR_WRITEFILE (name as error
// argument), ERR_WRITE.
ErrorCode ReadWholeFile(const char* name, std::string* out);
ErrorCode WriteWholeFile(const char* name, const void* data, size_t size);

// The attribute fields of FileAttributes, NextDirectoryEntry and
// GetFileAttributes.
struct AttributeFields {
    uint32_t type = 0;  // DOSTYPE_DIRECTORY 1 or DOSTYPE_FILE 0
    uint64_t size = 0;
    uint32_t flags = 0;
    std::string time, lastAccessTime;
};
AttributeFields MakeAttributeFields(const platform::FileInfo& info);

}  // namespace tb::stdlib::dos
