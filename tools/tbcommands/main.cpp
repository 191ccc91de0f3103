// tbcommands: opens every command library of the player in a script state
// of its own and lists the commands they registered, one "library Command"
// line each, in each library's table order.
//
//   tbcommands [OUT]
//
// Without OUT the list goes to standard output. Exit status 0 on success, 1
// with a message otherwise.
#include <cstdio>
#include <string>

#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "player/libraries.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"
#include "../list_file.h"

namespace {

using namespace tb;

struct OpenResult {
    const char* failedLibrary = nullptr;
    ErrorCode error = ERR_NONE;
};

uint32_t OpenAll(vm::ScriptState* L) {
    auto* result = static_cast<OpenResult*>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
    for (const kernel::LibraryOpenerRow& row : kernel::kLibraryOpeners) {
        vm::SetStackTop(L, 0);
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        const ErrorCode err = row.open(L);
        vm::SetStackTop(L, 0);
        if (err) {
            result->failedLibrary = row.name;
            result->error = err;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tbcommands [OUT]\n");
        return 1;
    }
    const char* outPath = argc == 2 ? argv[1] : nullptr;
    if (kernel::InitRuntimeState()) {
        std::fprintf(stderr, "tbcommands: the runtime state cannot be set up\n");
        return 1;
    }
    vm::ScriptState* L = vm::OpenState();
    if (!L) {
        std::fprintf(stderr, "tbcommands: out of memory\n");
        return 1;
    }
    OpenResult result;
    vm::PushPointer(L, &result);
    vm::PushCClosure(L, OpenAll, 1);
    const uint32_t status = vm::ProtectedCall(L, 0, 0, 0);
    if (status || result.failedLibrary) {
        std::fprintf(stderr, "tbcommands: opening the %s library failed\n",
                     result.failedLibrary ? result.failedLibrary : "command");
        vm::CloseState(L);
        return 1;
    }
    std::string text = "# The script commands of the player's libraries (written by tbcommands).\n";
    for (const kernel::LibraryEntry* lib = kernel::FirstLibrary(); lib; lib = lib->next) {
        if (!lib->table) continue;
        for (const vm::CommandEntry* e = lib->table; e->name; ++e)
            if (e->function) text += std::string(lib->name) + " " + e->name + "\n";
    }
    vm::CloseState(L);
    return tools::WriteListFile("tbcommands", text, outPath);
}
