/*
 * Calls one of the script's global commands from C++ and turns the outcome into an error code and
 * an object identity. The function is looked up first, the arguments are pushed above it, the call
 * runs protected, and the old stack top is restored whether the command succeeded or not.
 */
#include "kernel/script_command.h"

#include <cctype>
#include <string>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/numbers.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/state.h"

namespace tb::kernel {

namespace {

// Pushes one argument; a table gets its fields in order.
void PushCommandArg(vm::ScriptState* L, const CommandArg& arg) {
    switch (arg.kind) {
        case CommandArg::kNil:
            vm::PushNil(L);
            break;
        case CommandArg::kNumber:
            vm::PushNumber(L, arg.number);
            break;
        case CommandArg::kString:
            vm::PushString(L, arg.text ? arg.text : "");
            break;
        case CommandArg::kObject:
            // A non-null handle wins over the number, matching the two forms of ObjectID.
            if (arg.object.handle) vm::PushPointer(L, arg.object.handle);
            else vm::PushNumber(L, arg.object.id);
            break;
        case CommandArg::kTable:
            vm::NewTable(L);
            for (size_t i = 0; i < arg.fieldCount; ++i) {
                const CommandField& field = arg.fields[i];
                vm::PushString(L, field.key);
                PushCommandArg(L, field.value);
                // The key and value lie on top, so the table is at -3; this holds only while
                // PushCommandArg leaves exactly one value for each kind, nested tables included.
                vm::SetTable(L, -3);
            }
            break;
    }
}

}  // namespace

ErrorCode RunScriptCommand(vm::ScriptState* L, const char* name, std::span<const CommandArg> args,
                           ObjectID* result) {
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const int top = vm::GetStackTop(L);
    vm::PushString(L, lower.c_str());
    vm::GetTable(L, vm::GLOBALS_INDEX);
    if (vm::GetValueType(L, -1) != vm::TYPE_FUNCTION) {
        vm::SetStackTop(L, top);
        SetErrorArg(name);
        return ERR_UNIMPLCMD;
    }
    for (const CommandArg& arg : args) PushCommandArg(L, arg);
    // A command reports its error by its status rather than by raising it;
    // both come back here.
    struct Run {
        int nargs;
        uint32_t status;
    } run{int(args.size()), 0};
    auto body = [](vm::ScriptState* state, void* data) {
        auto* r = static_cast<Run*>(data);
        r->status = vm::Call(state, r->nargs, 1);
    };
    // The function lies below its arguments: with 2 of them it is at top - 3. A raised error
    // leaves run.status at 0, so the raised code is looked at first.
    const uint32_t raised = vm::RunProtected(L, body, &run, vm::SaveStack(L, L->top - (run.nargs + 1)), 0);
    ErrorCode err = ErrorFromWord(raised ? raised : run.status);
    // On an error *result keeps its old value.
    if (!err && result) {
        if (vm::GetValueType(L, -1) == vm::TYPE_LIGHTUSERDATA)
            *result = ObjectID{0, vm::GetUserdataAt(L, -1)};
        else if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER)
            *result = ObjectID{TruncateToInt32(vm::GetNumberAt(L, -1)), nullptr};
        else
            err = ERR_WRONGUSAGE;
    }
    vm::SetStackTop(L, top);
    return err;
}

}  // namespace tb::kernel
