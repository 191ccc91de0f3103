// The information commands of the system library and LegacyControl.
#include "common/error_codes.h"
#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "libs/support/value_table.h"
#include "libs/system/plugin_control_commands.h"
#include "libs/system/system_bindings.h"
#include "platform/startup.h"
#include "plugin/script_plugins.h"
#include "stdlib/system/info_records.h"
#include "stdlib/system/program_info.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

int32_t ArgInt(vm::ScriptState* L, int idx) { return kernel::TruncateToInt32(vm::CheckNumber(L, idx)); }

}  // namespace

uint32_t CmdGetVersion(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    kernel::ValueTable version = stdlib::VersionRecord();
    // The plug-in table has to be added before the push, since PushValueTable writes out the
    // entries the record holds at that moment.
    version.Table("plugins") = plugin::LoadedPluginTable();
    PushValueTable(L, version);
    return 1;
}

uint32_t CmdGetApplicationInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    PushValueTable(L, stdlib::ApplicationInfoRecord());
    return 1;
}

uint32_t CmdGetSystemInfo(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    PushValueTable(L, stdlib::SystemInfoRecord());
    return 1;
}

// The number and order of results depend on the first one. A linked program answers 2 and its
// directory; otherwise the answer is 1 or 0 for an applet found or not, then its name, then the
// directory. The directory is thus the second result in one case and the third in the other.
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
    // The kind is only checked for being 0 or 1. Both give the same figure, as it is not passed on
    // to the platform call.
    if (kind != 0 && kind != 1) return ERR_WRONGUSAGE;
    vm::PushNumber(L, platform::GetFreeMemoryKB());
    return 1;
}

uint32_t CmdGetCommandLine(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // Kept in a local because it is used twice, once for the table and once for the count, and
    // both must describe the same record.
    const kernel::ValueTable options = stdlib::CommandLineRecord();
    PushValueTable(L, options);
    vm::PushNumber(L, options.ItemCount());
    // The third result is the constant 1, whatever the command line holds.
    vm::PushNumber(L, 1);
    return 3;
}

uint32_t CmdGetFileArgument(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    // Without current settings the answer is an empty string, so the script gets a string in
    // either case.
    vm::PushString(L, s ? s->appletName.c_str() : "");
    return 1;
}

uint32_t CmdLegacyControl(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const char* key = vm::CheckString(L, 1, nullptr);
    // The key is checked before the value is read, and the code from SetLegacyControl becomes the
    // command's own result.
    return stdlib::SetLegacyControl(key, ArgInt(L, 2));
}

}  // namespace tb::libs
