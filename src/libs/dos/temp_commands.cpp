// Temporary files, running programs, and virtual files over stretches of
// files and over script strings.
#include <string_view>
#include <string>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/files/file_args.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "libs/support/arg_readers.h"
#include "services/program_requests.h"
#include "stdlib/dos/programs.h"
#include "stdlib/dos/temp_files.h"
#include "stdlib/dos/virtual_strings.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

// Shared body of Run and Execute, which differ in the asynchronous flag alone. The result is
// handed back as the command's status, and no value is pushed for the script.
ErrorCode StartProgram(vm::ScriptState* L, bool asynchronous) {
    kernel::CheckArgs(L, 1, 2, 0, 0);
    const std::string line = vm::CheckString(L, 1, nullptr);
    services::RunProgramRequest r;
    r.asynchronous = asynchronous;
    // Left out, the second argument counts as 1, so a script has to pass 0 to keep the input from
    // being reset.
    r.resetInput = OptIntArg(L, 2, 1) != 0;
    std::string program;
    // The line is split first because the link lookup below needs the program name without its
    // arguments.
    if (ErrorCode err = stdlib::dos::SplitCommandLine(line, &program, &r.arguments)) return err;
    r.program = kernel::ResolveLinkedFile(L, program.c_str(), 0, nullptr);
    return services::RunProgram(r);
}

}  // namespace

namespace dos {
// Gives back the registry references of the string files still defined. It needs a live script
// state, since Unref works on that state's registry.
void ReleaseVirtualStrings(vm::ScriptState* L) {
    for (const int ref : stdlib::dos::ReleaseStringFiles()) vm::Unref(L, vm::REGISTRY_INDEX, ref);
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
    r.offset = IntArg(L, 2);
    r.size = IntArg(L, 3);
    r.display = vm::CheckString(L, 4, nullptr);
    std::string name;
    if (ErrorCode err = stdlib::dos::VirtualFileName(r, &name)) return err;
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdDefineVirtualFileFromString(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    size_t n = 0;
    const char* bytes = vm::CheckString(L, 1, &n);
    // The name points at the string's own bytes, which the reference keeps.
    const std::string_view data(bytes, n);
    const std::string display = vm::CheckString(L, 2, nullptr);
    // Ref pops the value it stores, so it gets a copy and argument 1 stays in place. The reference
    // must exist before the file is defined: without it the string could be collected while the
    // virtual file still points at its bytes.
    vm::PushCopy(L, 1);
    const int ref = vm::Ref(L, vm::REGISTRY_INDEX);
    std::string name;
    if (ErrorCode err = stdlib::dos::DefineStringFile(data, display, ref, &name)) {
        // No virtual file took over the reference, so it is dropped here; otherwise the string
        // would stay in the registry for good.
        vm::Unref(L, vm::REGISTRY_INDEX, ref);
        return err;
    }
    vm::PushString(L, name.c_str());
    return 1;
}

uint32_t CmdUndefineVirtualStringFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    bool released = false;
    int ref = 0;
    if (ErrorCode err = stdlib::dos::UndefineStringFile(vm::CheckString(L, 1, nullptr), &released, &ref)) return err;
    // The reference number means something only when released is set; the initial 0 must not reach
    // Unref.
    if (released) vm::Unref(L, vm::REGISTRY_INDEX, ref);
    return 0;
}

}  // namespace tb::libs
