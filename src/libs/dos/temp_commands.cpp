// Temporary files, running programs, and virtual files over stretches of
// files and over script strings.
#include <map>
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/files/chunk_name.h"
#include "kernel/files/file_args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "services/program_requests.h"
#include "stdlib/dos/programs.h"
#include "stdlib/dos/temp_files.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Memory chunk index -> registry reference that keeps the string alive.
std::map<int32_t, int> gStringRefs;

ErrorCode StartProgram(vm::ScriptState* L, bool asynchronous) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string line = vm::CheckString(L, 1, nullptr);
    services::RunProgramRequest r;
    r.asynchronous = asynchronous;
    r.resetInput = dos::OptArgInt(L, 2, 1) != 0;
    std::string program;
    if (ErrorCode err = stdlib::dos::SplitCommandLine(line, &program, &r.arguments)) return err;
    r.program = kernel::ResolveLinkedFile(L, program.c_str(), 0, nullptr);
    return services::RunProgram(r);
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
    std::string name;
    if (ErrorCode err = stdlib::dos::NewTempFileName(&name)) return err;
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdRun(vm::ScriptState* L) { return StartProgram(L, true); }
uint32_t CmdExecute(vm::ScriptState* L) { return StartProgram(L, false); }

uint32_t CmdDefineVirtualFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    stdlib::dos::VirtualFileRequest r;
    r.file = kernel::GetFileNameArg(L, 1, 0, nullptr);
    r.offset = dos::ArgInt(L, 2);
    r.size = dos::ArgInt(L, 3);
    r.display = vm::CheckString(L, 4, nullptr);
    std::string name;
    if (ErrorCode err = stdlib::dos::VirtualFileName(r, &name)) return err;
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
