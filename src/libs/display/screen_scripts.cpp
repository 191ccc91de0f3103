// The screen paths' script side: the script's commands run in protected
// calls and the handle display adapters get, both for the script state the
// library opened in.
#include <cctype>
#include <memory>
#include <new>
#include <string>

#include "scene/present/screen_scripts.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/display/display_bindings.h"
#include "vm/api.h"
#include "vm/call.h"

namespace tb::libs {

namespace {

using kernel::ObjectID;

// Pushes one argument; a table gets its fields in order.
void PushArg(vm::ScriptState* L, const display::CommandArg& arg) {
    using display::CommandArg;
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
            if (arg.object.handle) vm::PushPointer(L, arg.object.handle);
            else vm::PushNumber(L, arg.object.id);
            break;
        case CommandArg::kTable:
            vm::NewTable(L);
            for (size_t i = 0; i < arg.fieldCount; ++i) {
                const display::CommandField& field = arg.fields[i];
                vm::PushString(L, field.key);
                PushArg(L, field.value);
                vm::SetTable(L, -3);
            }
            break;
    }
}

class LibraryScreenScripts final : public display::ScreenScripts {
public:
    explicit LibraryScreenScripts(vm::ScriptState* L) : L_(L) {}

    ErrorCode RunCommand(const char* name, std::span<const display::CommandArg> args,
                         ObjectID* result) override {
        vm::ScriptState* L = L_;
        std::string lower(name);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const int top = vm::GetStackTop(L);
        vm::PushString(L, lower.c_str());
        vm::GetTable(L, vm::GLOBALS_INDEX);
        if (vm::GetValueType(L, -1) != vm::TYPE_FUNCTION) {
            vm::SetStackTop(L, top);
            kernel::SetErrorArg(name);
            return ERR_UNIMPLCMD;
        }
        for (const display::CommandArg& arg : args) PushArg(L, arg);
        // A command reports its error by its status rather than by raising
        // it; both come back here.
        struct Run {
            int nargs;
            uint32_t status;
        } run{int(args.size()), 0};
        auto body = [](vm::ScriptState* state, void* data) {
            auto* r = static_cast<Run*>(data);
            r->status = vm::Call(state, r->nargs, 1);
        };
        const uint32_t raised = vm::RunProtected(L, body, &run, vm::SaveStack(L, L->top - (run.nargs + 1)), 0);
        ErrorCode err = ErrorFromWord(raised ? raised : run.status);
        if (!err && result) {
            if (vm::GetValueType(L, -1) == vm::TYPE_LIGHTUSERDATA)
                *result = ObjectID{0, vm::GetUserdataAt(L, -1)};
            else if (vm::GetValueType(L, -1) == vm::TYPE_NUMBER)
                *result = ObjectID{int32_t(vm::GetNumberAt(L, -1)), nullptr};
            else
                err = ERR_WRONGUSAGE;
        }
        vm::SetStackTop(L, top);
        return err;
    }

    void* AdapterScript() override { return L_; }

private:
    vm::ScriptState* L_;
};

std::unique_ptr<display::ScreenScripts> g_screenScripts;

}  // namespace

ErrorCode InstallScreenScripts(vm::ScriptState* L) {
    display::SetScreenScripts(nullptr);
    g_screenScripts.reset(new (std::nothrow) LibraryScreenScripts(L));
    if (!g_screenScripts) return ERR_MEM;
    display::SetScreenScripts(g_screenScripts.get());
    return ERR_NONE;
}

void RemoveScreenScripts() {
    display::SetScreenScripts(nullptr);
    g_screenScripts.reset();
}

}  // namespace tb::libs
