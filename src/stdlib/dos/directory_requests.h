// Directory objects and listings as the dos commands use them: opening a
// directory for scanning (an object of a given id replaces the one it
// names), stepping through its entries, and reading a whole directory into
// its file and directory names.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/file_requests.h"

namespace tb::stdlib::dos {

// OpenDirectory: ERR_LOCK2 (with the path as error argument) when the
// directory cannot be opened, ERR_NOTADIR when the path is no directory.
// A directory object of the given id is closed first, whether the open
// succeeds or not.
struct OpenDirectoryRequest {
    bool automatic = false;
    int32_t id = 0;
    std::string path;
    bool hasAdapter = false;
    std::string adapter;
};
ErrorCode OpenDirectory(const OpenDirectoryRequest& request, const FreeObjectData& freeData,
                        DirectoryObject** out);
ErrorCode CloseDirectory(const kernel::ObjectID& id, const FreeObjectData& freeData);

// NextDirectoryEntry: *found false once the end was reached (and from then
// on); else the entry's name and attributes.
struct DirectoryEntry {
    bool found = false;
    std::string name;
    AttributeFields fields;
};
ErrorCode NextDirectoryEntry(const kernel::ObjectID& id, DirectoryEntry* entry);

// ReadDirectory: the names of the files and of the directories in path,
// each list sorted case-insensitively when asked.
struct DirectoryListing {
    std::vector<std::string> files;
    std::vector<std::string> directories;
};
ErrorCode ListDirectory(const std::string& path, bool sort, DirectoryListing* listing);

}  // namespace tb::stdlib::dos
