// Whole-file outputs through the stream layer. FileOpen with kFileWrite |
// kFileReplace writes a new file beside the target (the built-in back-end;
// adapters write as they do); only FileCommit puts it in the target's place.
// FileClose, and any failure on the way, leaves the target as it was.
// Streams a script opens for writing do not use this: they write in place.
#pragma once

#include <cstdint>

namespace tb::platform {
struct OSFile;

// OSOpenFile mode bit, with kOpenWrite: a whole-file output.
inline constexpr uint32_t kOpenReplace = 32;

// Closes the file; a whole-file output replaces its target now. 1 when all
// data reached the file, else 0 (and the target keeps its old contents).
// Other files are closed as OSCloseFile does.
int OSCommitFile(OSFile* file);

struct FileHandle;

// FileOpen mode bit (with kFileWrite).
inline constexpr uint32_t kFileReplace = kOpenReplace;

// Closes a whole-file output and puts it in its target's place (FileClose
// for other handles). 1 when every byte reached the file, else 0.
int FileCommit(FileHandle* fh);

}  // namespace tb::platform
