// What the path commands ask of the dos engine: whether paths exist and
// what they are, renaming, making directories, the attributes of a path
// (reading and setting them), volumes and the environment. The requests
// hold what the script wrote.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "stdlib/dos/file_objects.h"

namespace tb::stdlib::dos {

// Exists: a path (or a live chunk) that can be examined.
bool PathExists(const std::string& name);
// ERR_STAT (name as error argument) when it cannot be examined.
[[nodiscard]] ErrorCode IsDirectoryPath(const char* name, bool* out);
// -1 for anything but a file.
double FileSizeOf(const char* name);
// ERR_WRONGUSAGE for a chunk name.
[[nodiscard]] ErrorCode PathPartOf(const char* path, std::string* out);
// ERR_WRONGUSAGE for an empty or chunk name, ERR_RENAME.
[[nodiscard]] ErrorCode RenamePath(const char* oldName, const char* newName);
// ERR_WRONGUSAGE for an empty path.
[[nodiscard]] ErrorCode MakeDirectoryPath(const char* path);

struct PathAttributesRequest {
    std::string given;     // as the script wrote it (error argument, virtual path)
    std::string name;      // resolved
    std::string adapters;  // empty: none
};
struct PathAttributes {
    AttributeFields fields;
    std::string path;
    bool isVirtual = false;
};
// ERR_READFILE, ERR_EXAMINE (given as error argument) and the directory
// examiner's errors.
[[nodiscard]] ErrorCode GetPathAttributes(const PathAttributesRequest& request, PathAttributes* out);

// A date field of SetFileAttributes: absent, a text, or another value.
struct DateField {
    bool given = false;
    bool isText = false;
    std::string text;
};
struct SetAttributesRequest {
    std::string name;
    bool hasFlags = false;
    uint32_t flags = 0;
    DateField lastAccess, modified;
};
// ERR_WRONGUSAGE for a chunk name, ERR_LOCK2 (name as error argument) for a
// path that cannot be examined, ERR_SETFILEATTR, then ERR_INVALIDDATE for a
// date that is no text or no date, ERR_SETFILEDATE. The flags are set
// before the dates are read.
[[nodiscard]] ErrorCode SetPathAttributes(const SetAttributesRequest& request);

// ERR_WRONGUSAGE for an empty volume.
[[nodiscard]] ErrorCode VolumeName(const char* volume, std::string* out);
// kind 0: used space, else free space.
[[nodiscard]] ErrorCode VolumeSpace(const char* volume, int32_t kind, double* out);
// false when the variable is not set.
bool GetEnvironment(const char* name, std::string* out);

// GetCurrentDirectory: the process's current directory, "" when it cannot
// be found out.
std::string CurrentDirectory();

}  // namespace tb::stdlib::dos
