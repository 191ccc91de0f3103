// The dos library's temporary files and virtual file names: names handed
// to the script (deleted when the library closes), linked programs made
// runnable as temporary files, and names of stretches of files.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::stdlib::dos {

// GetTempFileName: a new temporary file name, remembered for deletion.
ErrorCode NewTempFileName(std::string* name);

// The file a program name runs: the name itself, or for a chunk name the
// temporary file its data was extracted to (once per chunk; a failed
// extraction that left a file still has it deleted later).
ErrorCode ProgramFile(const std::string& program, std::string* file);

// DefineVirtualFile: the chunk name of size bytes at offset in file (itself
// possibly a stretch of a file, never of memory), shown as display.
// ERR_WRONGUSAGE for an empty file name, a size below 1, a negative offset,
// or a stretch beyond the one it is cut from.
struct VirtualFileRequest {
    std::string file;
    int32_t offset = 0;
    int32_t size = 0;
    std::string display;
};
ErrorCode VirtualFileName(const VirtualFileRequest& request, std::string* name);

}  // namespace tb::stdlib::dos
