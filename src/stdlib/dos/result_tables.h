// The tables the dos commands answer, described as typed values: the
// attribute records of files, directory entries and paths, and the name
// lists of a directory listing.
#pragma once

#include <string>
#include <vector>

#include "kernel/value_table.h"
#include "stdlib/dos/directory_requests.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/file_requests.h"
#include "stdlib/dos/path_requests.h"

namespace tb::stdlib::dos {

// "type", "size" (files only), "flags", "time" and "lastaccesstime".
void AddAttributeFields(const AttributeFields& fields, kernel::ValueTable* table);

// FileAttributes: the attribute fields, "path", "streaming" and "noseek".
kernel::ValueTable FileAttributesTable(const FileAttributesResult& attributes);
// GetFileAttributes: the attribute fields, "path" and "virtual" (0 or 1).
kernel::ValueTable PathAttributesTable(const PathAttributes& attributes);
// NextDirectoryEntry: the attribute fields and "name".
kernel::ValueTable DirectoryEntryTable(const DirectoryEntry& entry);
// The names as items from 0, closed by an empty name.
kernel::ValueTable NameListTable(const std::vector<std::string>& names);

}  // namespace tb::stdlib::dos
