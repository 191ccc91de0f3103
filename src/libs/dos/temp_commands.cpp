// Temporary files, running programs, and virtual files over stretches of
// files and over script strings.
#include <map>
#include <string>

#include "scene/records/display.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/file_args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "platform/process.h"
#include "stdlib/dos/programs.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

using stdlib::dos::Dos;

namespace {

// Memory chunk index -> registry reference that keeps the string alive.
std::map<int32_t, int> gStringRefs;

ErrorCode StartProgram(vm::ScriptState* L, uint32_t asynchronous) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string line = vm::CheckString(L, 1, nullptr);
    const bool reset = dos::OptArgInt(L, 2, 1) != 0;
    std::string program, arguments;
    if (ErrorCode err = stdlib::dos::SplitCommandLine(line, &program, &arguments)) return err;
    program = kernel::ResolveLinkedFile(L, program.c_str(), 0, nullptr);
    if (kernel::IsChunkName(program.c_str())) {
        std::string file;
        for (const stdlib::dos::TempFileNode& t : Dos().tempFiles)
            if (t.sourceChunk == program) file = t.name;
        if (file.empty()) {
            const ErrorCode err = stdlib::dos::ExtractChunkToTemp(program.c_str(), &file);
            if (!file.empty()) Dos().tempFiles.push_back({file, err ? std::string() : program});
            if (err) return err;
        }
        program = file;
    }
    // The program and its arguments go to the system as separate argv
    // items; no shell ever sees the script's text.
    const ErrorCode err = platform::RunProgram(program.c_str(), arguments.c_str(), asynchronous);
    if (reset)
        if (display::DisplayRecord* d = display::CurrentDisplay()) display::ResetDisplayInput(d);
    return err;
}

}  // namespace

namespace dos {
void ReleaseVirtualStrings(vm::ScriptState* L) {
    for (const auto& [index, ref] : gStringRefs) {
        kernel::UnregisterMemoryChunk(index);
        vm::Unref(L, vm::REGISTRY_INDEX, ref);
    }
    gStringRefs.clear();
}
}  // namespace dos

uint32_t CmdGetTempFileName(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    char name[1024];
    if (ErrorCode err = platform::MakeTempName(name)) return err;
    Dos().tempFiles.push_back({name, std::string()});
    vm::PushString(L, name);
    return 1;
}

uint32_t CmdRun(vm::ScriptState* L) { return StartProgram(L, 1); }
uint32_t CmdExecute(vm::ScriptState* L) { return StartProgram(L, 0); }

uint32_t CmdDefineVirtualFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const std::string file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    const int32_t offset = dos::ArgInt(L, 2);
    const int32_t size = dos::ArgInt(L, 3);
    const std::string display = vm::CheckString(L, 4, nullptr);
    if (size <= 0 || offset < 0 || file.empty()) return ERR_WRONGUSAGE;
    uint64_t base = 0;
    std::string path = file;
    if (kernel::IsChunkName(file.c_str())) {
        kernel::ChunkName chunk;
        // A stretch of memory has no file to point a new stretch into.
        if (!kernel::ParseChunkName(file.c_str(), &chunk) || chunk.memory) return ERR_WRONGUSAGE;
        if (uint64_t(offset) + uint64_t(size) > chunk.size) return ERR_WRONGUSAGE;
        base = chunk.offset;
        path = chunk.path;
    }
    const std::string name =
        kernel::MakeFileChunkName(display.c_str(), uint64_t(offset), uint64_t(size), base, path.c_str());
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdDefineVirtualFileFromString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    size_t n = 0;
    const char* data = vm::CheckString(L, 1, &n);
    const std::string display = vm::CheckString(L, 2, nullptr);
    if (n == 0) return ERR_WRONGUSAGE;
    int32_t index = -1;
    const std::string name = kernel::MakeRegisteredMemoryChunkName(display.c_str(), data, n, &index);
    if (index < 0) return ERR_MEM;
    vm::PushCopy(L, 1);
    gStringRefs[index] = vm::Ref(L, vm::REGISTRY_INDEX);
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdUndefineVirtualStringFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const char* name = vm::CheckString(L, 1, nullptr);
    if (!kernel::IsChunkName(name)) return ERR_WRONGUSAGE;
    kernel::ChunkName chunk;
    // Only a name this library handed out, still registered, releases
    // anything; stretches of files and stale names are ignored.
    if (!kernel::ParseChunkName(name, &chunk) || !chunk.memory) return 0;
    const auto it = gStringRefs.find(chunk.index);
    if (it == gStringRefs.end() || !kernel::ResolveMemoryChunk(chunk)) return 0;
    kernel::UnregisterMemoryChunk(it->first);
    vm::Unref(L, vm::REGISTRY_INDEX, it->second);
    gStringRefs.erase(it);
    return 0;
}

}  // namespace tb::libs
