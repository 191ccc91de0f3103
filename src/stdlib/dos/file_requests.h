// What the file commands ask of the dos engine, one typed request each:
// opening and closing file objects, positions, reading and writing text,
// strings and binary values, attributes, line readers and file checksums.
// The requests hold what the script wrote, already read.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "stdlib/dos/file_objects.h"

namespace tb::stdlib::dos {

// How script values kept with an object are released (the script side's).
using FreeObjectData = std::function<void(kernel::ObjectDataItem*)>;

enum class FileAccess { kRead, kWrite, kAny };
// The file object of an id, checked for the access: reading refuses files
// opened write-only (ERR_WRITEONLY), writing files opened read-only
// (ERR_READONLY).
[[nodiscard]] ErrorCode FindFileFor(const kernel::ObjectID& id, FileAccess access, FileObject** out);

struct OpenFileRequest {
    bool automatic = true;
    int32_t id = 0;
    std::string name;
    uint32_t mode = MODE_READ;
    bool hasAdapter = false;
    std::string adapter;
};
// Closes the file of the number first. ERR_WRONGUSAGE for an unknown mode or
// no name, ERR_READFILE / ERR_WRITEFILE (name as error argument).
[[nodiscard]] ErrorCode OpenFile(const OpenFileRequest& request, const FreeObjectData& freeData,
                                 FileObject** out);
[[nodiscard]] ErrorCode CloseFile(const kernel::ObjectID& id, const FreeObjectData& freeData);
[[nodiscard]] ErrorCode FlushFile(const kernel::ObjectID& id);
// -1 when the size is unknown.
[[nodiscard]] ErrorCode FileLength(const kernel::ObjectID& id, double* out);
[[nodiscard]] ErrorCode FilePosition(const kernel::ObjectID& id, double* out);

struct SeekRequest {
    kernel::ObjectID id;
    double position = 0;  // saturated; -1 from the start is the end
    uint32_t mode = platform::kSeekStart;
};
[[nodiscard]] ErrorCode SeekFile(const SeekRequest& request);
[[nodiscard]] ErrorCode FileAtEnd(const kernel::ObjectID& id, bool* out);

// The binary values of the Read* and Write* commands.
enum class BinaryValue { kByte, kShort, kInt, kFloat, kDouble };

struct ValueRequest {
    kernel::ObjectID id;
    BinaryValue kind = BinaryValue::kInt;
    bool littleEndian = false;
    int32_t integer = 0;  // writing a byte, short or int (cut to its size)
    double real = 0;      // writing a float or double
};
// Float sizes other than 4 and 8: ERR_WRONGUSAGE before the file is looked
// at.
[[nodiscard]] ErrorCode FloatValueKind(int32_t size, BinaryValue* out);
[[nodiscard]] ErrorCode ReadFileValue(const ValueRequest& request, double* out);
[[nodiscard]] ErrorCode WriteFileValue(const ValueRequest& request);

[[nodiscard]] ErrorCode ReadFileLine(const kernel::ObjectID& id, std::string* out);
// ERR_WRONGUSAGE for a negative length (after the file is found).
[[nodiscard]] ErrorCode ReadFileString(const kernel::ObjectID& id, int32_t length, std::string* out);

struct WriteTextRequest {
    kernel::ObjectID id;
    std::string_view text;
    bool line = false;   // text up to its first zero byte, then a line feed
    int32_t length = 0;  // string: the first length bytes (0: all)
};
// ERR_WRONGUSAGE for a negative length, ERR_STRTOOSHORT for one beyond the
// text, both before the file is looked at.
[[nodiscard]] ErrorCode WriteFileText(const WriteTextRequest& request);

struct FileAttributesResult {
    AttributeFields fields;
    std::string path;
    int32_t streaming = 0;
    int32_t noSeek = 0;
};
[[nodiscard]] ErrorCode GetFileObjectAttributes(const kernel::ObjectID& id, FileAttributesResult* out);

// ERR_WRONGUSAGE for a mode other than 0 and 1.
[[nodiscard]] ErrorCode SetIOMode(int32_t mode);

// A line reader over a file of that name. ERR_READFILE, ERR_MEM.
[[nodiscard]] ErrorCode OpenFileLines(const char* name, LinePieceReader** out);

// The CRC-32 and the MD5 (in hex) of a whole file. ERR_WRONGUSAGE for no
// name, ERR_READFILE (name as error argument).
[[nodiscard]] ErrorCode FileCrc32(std::string_view name, uint32_t* out);
[[nodiscard]] ErrorCode FileMD5(std::string_view name, std::string* out);

}  // namespace tb::stdlib::dos
