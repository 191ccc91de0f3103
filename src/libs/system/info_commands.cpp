// The information commands of the system library and LegacyControl.
#include <cstdlib>
#include <string>

#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/system/plugin_control_commands.h"
#include "libs/system/system_bindings.h"
#include "platform/startup.h"
#include "stdlib/system/program_info.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

int32_t ArgInt(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }

void PushField(vm::ScriptState* L, const char* key, const std::string& value) {
    vm::PushString(L, key);
    vm::PushBytes(L, value.data(), value.size());
    vm::RawSetKey(L, -3);
}

}  // namespace

uint32_t CmdGetVersion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    vm::NewTable(L);
    PushField(L, "application", "TamberlynPlayer");
    PushField(L, "version", "6.0");
    PushField(L, "version_date", "14.02.15");
    PushField(L, "kernel", "6.0");
    PushField(L, "kernel_date", "14.02.15");
    kernel::SetFieldInt(L, "beta", 0);
    PushField(L, "platform", "Linux");
    kernel::SetFieldInt(L, "bigendian", 0);
    PushField(L, "cpu", "arm");
    vm::PushString(L, "plugins");
    PushPluginTable(L);
    vm::RawSetKey(L, -3);
    return 1;
}

uint32_t CmdGetApplicationInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::AppletInfo* a = kernel::CurrentApplet();
    vm::NewTable(L);
    PushField(L, "title", a ? a->title : std::string());
    PushField(L, "version", a ? a->version : std::string());
    PushField(L, "copyright", a ? a->copyright : std::string());
    PushField(L, "author", a ? a->author : std::string());
    PushField(L, "description", a ? a->description : std::string());
    return 1;
}

uint32_t CmdGetSystemInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    vm::NewTable(L);
    if (const char* user = std::getenv("USER")) PushField(L, "username", user);
    if (const char* home = std::getenv("HOME")) PushField(L, "userhome", home);
    return 1;
}

uint32_t CmdGetProgramInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const stdlib::ProgramInfo info = stdlib::CurrentProgramInfo();
    if (info.linked) {
        vm::PushNumber(L, 2);
        vm::PushString(L, info.directory.c_str());
        return 2;
    }
    vm::PushNumber(L, info.appletFound ? 1 : 0);
    vm::PushString(L, info.appletName.c_str());
    vm::PushString(L, info.directory.c_str());
    return 3;
}

uint32_t CmdGetMemoryInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const int32_t kind = ArgInt(L, 1);
    if (kind != 0 && kind != 1) return ERR_WRONGUSAGE;
    vm::PushNumber(L, platform::GetFreeMemoryKB());
    return 1;
}

uint32_t CmdGetCommandLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    vm::NewTable(L);
    int n = 0;
    if (s) {
        for (const kernel::UnknownOption& o : s->unknownOptions) {
            vm::NewTable(L);
            PushField(L, "arg", o.name);
            PushField(L, "param", o.hasValue ? o.value : std::string());
            vm::RawSetIndex(L, -2, n++);
        }
    }
    vm::PushNumber(L, n);
    vm::PushNumber(L, 1);
    return 3;
}

uint32_t CmdGetFileArgument(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    vm::PushString(L, s ? s->appletName.c_str() : "");
    return 1;
}

uint32_t CmdLegacyControl(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* key = vm::CheckString(L, 1, nullptr);
    return stdlib::SetLegacyControl(key, ArgInt(L, 2));
}

}  // namespace tb::libs
