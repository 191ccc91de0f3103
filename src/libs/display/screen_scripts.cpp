// The screen paths' script side: the script's commands run in protected
// calls and the handle display adapters get, both for the script state the
// library opened in.
#include <memory>
#include <new>
#include <span>

#include "scene/present/screen_scripts.h"
#include "common/error_codes.h"
#include "kernel/script_command.h"
#include "libs/display/display_bindings.h"

namespace tb::libs {

namespace {

class LibraryScreenScripts final : public display::ScreenScripts {
public:
    explicit LibraryScreenScripts(vm::ScriptState* L) : L_(L) {}

    ErrorCode RunCommand(const char* name, std::span<const display::CommandArg> args,
                         kernel::ObjectID* result) override {
        return kernel::RunScriptCommand(L_, name, args, result);
    }

    void* AdapterScript() override { return L_; }

private:
    vm::ScriptState* L_;
};

// One per process: the display library runs the backfill scripts of the one script state.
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
