// tbconstants: opens every command library of the player in a script state
// of its own and prints the constants they registered, one "NAME VALUE" line
// each, sorted by name: the list the script compiler (tools/tbscript) reads.
//
//   tbconstants [OUT]
//   tbconstants -commands [OUT]
//
// Numbers are printed exactly; string constants as "TEXT" in double quotes
// (with \" and \\ escaped). -commands lists the commands instead, one
// "library Command" line each, in each library's table order. Without OUT
// the list goes to standard output. Exit status 0 on success, 1 with a
// message otherwise.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "player/libraries.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/call.h"
#include "vm/state.h"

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

std::string Quoted(const char* s, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"' || s[i] == '\\') out += '\\';
        out += s[i];
    }
    return out + "\"";
}

std::string Number(double v) {
    char text[64];
    if (std::nearbyint(v) == v && std::fabs(v) < 9.0e15) std::snprintf(text, sizeof text, "%.0f", v);
    else std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Writes the list to the file (through a temporary file beside it) or, for
// a null path, to standard output. The exit status.
int WriteList(const std::string& text, const char* path) {
    if (!path) return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
    const std::string temp = std::string(path) + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "tbconstants: cannot write %s\n", temp.c_str());
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "tbconstants: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    const bool commands = argc > 1 && std::string(argv[1]) == "-commands";
    if (commands) ++arg;
    if (argc - arg > 1 || (argc - arg == 1 && argv[arg][0] == '-')) {
        std::fprintf(stderr, "usage: tbconstants [-commands] [OUT]\n");
        return 1;
    }
    const char* outPath = argc - arg == 1 ? argv[arg] : nullptr;
    if (kernel::InitRuntimeState()) {
        std::fprintf(stderr, "tbconstants: the runtime state cannot be set up\n");
        return 1;
    }
    vm::ScriptState* L = vm::OpenState();
    if (!L) {
        std::fprintf(stderr, "tbconstants: out of memory\n");
        return 1;
    }
    OpenResult result;
    vm::PushPointer(L, &result);
    vm::PushCClosure(L, OpenAll, 1);
    const uint32_t status = vm::ProtectedCall(L, 0, 0, 0);
    if (status || result.failedLibrary) {
        std::fprintf(stderr, "tbconstants: opening the %s library failed\n",
                     result.failedLibrary ? result.failedLibrary : "command");
        vm::CloseState(L);
        return 1;
    }
    std::string text;
    if (commands) {
        text = "# The script commands of the player's libraries (written by tbconstants -commands).\n";
        for (const kernel::LibraryEntry* lib = kernel::FirstLibrary(); lib; lib = lib->next) {
            if (!lib->table) continue;
            for (const vm::CommandEntry* e = lib->table; e->name; ++e)
                if (e->function) text += std::string(lib->name) + " " + e->name + "\n";
        }
        vm::CloseState(L);
        return WriteList(text, outPath);
    }
    std::map<std::string, std::string> rows;
    vm::SetStackTop(L, 0);
    vm::PushString(L, "constants");
    vm::RawGetKey(L, vm::REGISTRY_INDEX);
    if (vm::GetValueType(L, 1) == vm::TYPE_TABLE) {
        vm::PushNil(L);
        while (vm::Next(L, 1)) {
            if (vm::GetValueType(L, -2) == vm::TYPE_STRING) {
                std::string name = vm::GetStringAt(L, -2);
                for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER)
                    rows[name] = Number(vm::GetNumberAt(L, -1));
                else if (vm::GetValueType(L, -1) == vm::TYPE_STRING)
                    rows[name] = Quoted(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
            }
            vm::SetStackTop(L, -2);
        }
    }
    vm::CloseState(L);
    if (rows.empty()) {
        std::fprintf(stderr, "tbconstants: the libraries registered no constants\n");
        return 1;
    }
    text = "# The script constants the player's libraries register (written by tbconstants).\n";
    for (const auto& [name, value] : rows) text += name + " " + value + "\n";
    return WriteList(text, outPath);
}
