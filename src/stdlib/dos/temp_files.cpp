/*
 * Hands out temporary file names, turns a program name into a file that can be run, and builds
 * names for stretches of files. Temporary files are entered in Dos().tempFiles, where ProgramFile
 * also looks for a chunk it has extracted before.
 */
#include "stdlib/dos/temp_files.h"

#include "common/error_codes.h"
#include "kernel/files/chunk_name.h"
#include "platform/process.h"
#include "stdlib/dos/file_objects.h"
#include "stdlib/dos/programs.h"

namespace tb::stdlib::dos {

ErrorCode NewTempFileName(std::string* name) {
    char buffer[1024];
    if (ErrorCode err = platform::MakeTempName(buffer)) return err;
    Dos().tempFiles.push_back({buffer, std::string()});
    *name = buffer;
    return ERR_NONE;
}

ErrorCode ProgramFile(const std::string& program, std::string* file) {
    if (!kernel::IsChunkName(program.c_str())) {
        *file = program;
        return ERR_NONE;
    }
    file->clear();
    for (const TempFileNode& t : Dos().tempFiles)
        if (t.sourceChunk == program) *file = t.name;
    if (!file->empty()) return ERR_NONE;
    const ErrorCode err = ExtractChunkToTemp(program.c_str(), file);
    // A failed extraction is entered without its chunk name, so it is not reused and the next call
    // extracts again.
    if (!file->empty()) Dos().tempFiles.push_back({*file, err ? std::string() : program});
    return err;
}

ErrorCode VirtualFileName(const VirtualFileRequest& r, std::string* name) {
    if (r.size <= 0 || r.offset < 0 || r.file.empty()) return ERR_WRONGUSAGE;
    uint64_t base = 0;
    std::string path = r.file;
    if (kernel::IsChunkName(r.file.c_str())) {
        kernel::ChunkName chunk;
        // A stretch of memory has no file to point a new stretch into.
        if (!kernel::ParseChunkName(r.file.c_str(), &chunk) || chunk.memory) return ERR_WRONGUSAGE;
        // Both are widened first, so the sum cannot overflow 32 bits. In a chunk of 100 bytes,
        // offset 90 with size 20 gives 110 and is refused.
        if (uint64_t(r.offset) + uint64_t(r.size) > chunk.size) return ERR_WRONGUSAGE;
        base = chunk.offset;
        path = chunk.path;
    }
    *name = kernel::MakeFileChunkName(r.display.c_str(), uint64_t(r.offset), uint64_t(r.size), base, path.c_str());
    return ERR_NONE;
}

}  // namespace tb::stdlib::dos
