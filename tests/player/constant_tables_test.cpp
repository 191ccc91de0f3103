// tbconstants lists the constants from the libraries' tables without opening
// the libraries: its list must be exactly what the player's openers register
// (a table an opener registers but the tool misses, or a different winner of
// a name two libraries share, shows up here).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "kernel/runtime_state.h"
#include "player/libraries.h"
#include "support/test_support.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::test {
namespace {

// Compares two independent lists of the script constants. OpenersRegister starts the runtime, runs
// OpenAll in a protected call and copies the registry's "constants" table into Registered rows.
// The test then runs the tool as a separate program, splits its output into names and value texts,
// and checks in both directions, so a missing, an extra or a different constant fails.
struct Registered {
    bool isString = false;
    std::string text;
    double number = 0;
};

uint32_t OpenAll(vm::ScriptState* L) {
    auto* failed = static_cast<const char**>(vm::GetUserdataAt(L, vm::UpvalueIndex(1)));
    for (const kernel::LibraryOpenerRow& row : kernel::kLibraryOpeners) {
        // Each opener starts with the globals table as the only stack entry; whatever it leaves
        // behind is dropped before the next one runs.
        vm::SetStackTop(L, 0);
        vm::PushCopy(L, vm::GLOBALS_INDEX);
        const ErrorCode err = row.open(L);
        vm::SetStackTop(L, 0);
        if (err) {
            *failed = row.name;
            // This is still a normal return, so the protected call reports success and the caller
            // has to look at the failed name as well.
            return 0;
        }
    }
    return 0;
}

// The "constants" registry table after every library opened, by upper-case name.
std::map<std::string, Registered> OpenersRegister() {
    std::map<std::string, Registered> rows;
    kernel::CloseRuntimeState();
    EXPECT_EQ(kernel::InitRuntimeState(), 0u);
    vm::ScriptState* L = vm::OpenState();
    EXPECT_NE(L, nullptr);
    if (!L) return rows;
    const char* failed = nullptr;
    vm::PushPointer(L, &failed);
    vm::PushCClosure(L, OpenAll, 1);
    EXPECT_EQ(vm::ProtectedCall(L, 0, 0, 0), 0u);
    EXPECT_EQ(failed, nullptr) << failed;
    vm::SetStackTop(L, 0);
    vm::PushString(L, "constants");
    // The key in slot 1 is replaced by the value found, which is why the table is read at index 1
    // below.
    vm::RawGetKey(L, vm::REGISTRY_INDEX);
    if (vm::GetValueType(L, 1) == vm::TYPE_TABLE) {
        vm::PushNil(L);
        while (vm::Next(L, 1)) {
            std::string name = vm::GetStringAt(L, -2);
            // Only the copy is changed: Next needs the original key to find its place. The cast
            // matters because toupper is undefined for negative values.
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            Registered r;
            if (vm::GetValueType(L, -1) == vm::TYPE_STRING) {
                r.isString = true;
                // The explicit length keeps text after an embedded zero byte.
                r.text.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
            } else {
                r.number = vm::GetNumberAt(L, -1);
            }
            rows[name] = r;
            // Drops the value but leaves the key on the stack for the next step.
            vm::SetStackTop(L, -2);
        }
    }
    vm::CloseState(L);
    kernel::CloseRuntimeState();
    return rows;
}

TEST(ConstantTables, TheToolListsWhatTheOpenersRegister) {
    const std::map<std::string, Registered> registered = OpenersRegister();
    // An almost empty table would make the comparison below prove little.
    ASSERT_GT(registered.size(), 500u);

    const RunResult r = RunProgram({TB_TBCONSTANTS});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> listed;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        // Splitting at the first space leaves blanks inside a string value intact.
        listed[line.substr(0, space)] = line.substr(space + 1);
    }
    EXPECT_EQ(listed.size(), registered.size());
    for (const auto& [name, want] : registered) {
        const auto it = listed.find(name);
        if (it == listed.end()) {
            ADD_FAILURE() << name << " is registered but not listed";
            continue;
        }
        if (want.isString) {
            // Builds the tool's notation for strings: a"b is expected as "a\"b".
            std::string quoted = "\"";
            for (char c : want.text) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            EXPECT_EQ(it->second, quoted + "\"") << name;
        } else {
            // The comparison is exact, so the printed digits must read back as the same double.
            EXPECT_EQ(std::strtod(it->second.c_str(), nullptr), want.number) << name << " " << it->second;
        }
    }
    for (const auto& [name, value] : listed)
        EXPECT_TRUE(registered.count(name)) << name << " is listed but not registered";
}

}  // namespace
}  // namespace tb::test
