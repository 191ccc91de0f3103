// CopyFile and DeleteFile: the script side of the tree walks, with the
// callback message tables.
#include <string>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/runtime_state.h"
#include "libs/dos/dos_bindings.h"
#include "libs/dos/dos_support.h"
#include "stdlib/dos/tree_ops.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

class ScriptTreeCallback final : public stdlib::dos::TreeCallback {
public:
    ScriptTreeCallback(vm::ScriptState* L, int function, int userdata) : L_(L), function_(function), userdata_(userdata) {}

    ErrorCode Call(const stdlib::dos::TreeMessage& m, double* answer, bool* isNumber) override {
        vm::NewTable(L_);
        kernel::SetFieldInt(L_, "action", m.action);
        if (m.copy) {
            if (m.action != stdlib::dos::COPYFILE_UNPROTECT) dos::SetFieldBytes(L_, "source", m.source);
            dos::SetFieldBytes(L_, "destination", m.destination);
            if (m.action == stdlib::dos::COPYFILE_STATUS) {
                kernel::SetFieldDouble(L_, "copied", double(m.copied));
                kernel::SetFieldDouble(L_, "filesize", double(m.fileSize));
            }
        } else {
            dos::SetFieldBytes(L_, "file", m.file);
        }
        if (userdata_) {
            vm::PushString(L_, "userdata");
            vm::PushCopy(L_, userdata_);
            vm::RawSetKey(L_, -3);
        }
        return dos::CallScriptCallback(L_, function_, answer, isNumber);
    }
    bool QuitRequested() override { return kernel::Runtime().quitRequest.load() != 0; }

private:
    vm::ScriptState* L_;
    int function_, userdata_;
};

// Reads the callback, user value, pattern list and filter flag that start
// at argument `first`.
void ReadTreeArgs(vm::ScriptState* L, int first, stdlib::dos::TreeOptions* o, int* function, int* userdata) {
    *function = 0;
    *userdata = 0;
    if (dos::ArgPresent(L, first) && vm::GetValueType(L, first) != vm::TYPE_NIL) {
        vm::CheckFunction(L, first);
        *function = first;
        if (dos::ArgPresent(L, first + 1)) *userdata = first + 1;
    }
    if (dos::ArgPresent(L, first + 2) && vm::GetValueType(L, first + 2) != vm::TYPE_NIL) {
        o->hasPatterns = true;
        o->patterns = vm::CheckString(L, first + 2, nullptr);
    }
    o->filterDirectories = dos::OptArgInt(L, first + 3, 1) != 0;
}

}  // namespace

uint32_t CmdCopyFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 7, 0, 0);
    const std::string source = vm::CheckString(L, 1, nullptr);
    const std::string destination = vm::CheckString(L, 2, nullptr);
    std::string newName;
    if (dos::ArgPresent(L, 3) && vm::GetValueType(L, 3) != vm::TYPE_NIL) newName = vm::CheckString(L, 3, nullptr);
    stdlib::dos::TreeOptions o;
    int function, userdata;
    ReadTreeArgs(L, 4, &o, &function, &userdata);
    ScriptTreeCallback callback(L, function, userdata);
    if (function) o.callback = &callback;
    return stdlib::dos::CopyFiles(source.c_str(), destination.c_str(), newName.c_str(), o);
}

uint32_t CmdDeleteFile(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 5, 0, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
    stdlib::dos::TreeOptions o;
    int function, userdata;
    ReadTreeArgs(L, 2, &o, &function, &userdata);
    ScriptTreeCallback callback(L, function, userdata);
    if (function) o.callback = &callback;
    return stdlib::dos::DeleteFiles(name.c_str(), o);
}

}  // namespace tb::libs
