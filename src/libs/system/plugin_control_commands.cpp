// HavePlugin, LoadPlugin, EnablePlugin, DisablePlugin and GetPlugins.

#include "libs/system/plugin_control_commands.h"

#include <new>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "libs/support/value_table.h"
#include "libs/system/plugin_script.h"
#include "plugin/script_plugins.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

namespace {

ErrorCode SetDisabled(vm::ScriptState* L, bool disabled) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return plugin::SetScriptPluginDisabled(vm::CheckString(L, 1, nullptr), disabled);
}

// LoadPlugin's option table as it is: string keys with number or string
// values, in traversal order.
ErrorCode ReadOptions(vm::ScriptState* L, int idx, std::vector<plugin::PluginOption>* out) {
    // The traversal starts from a nil key. On each round Next replaces the key on top by the next
    // key and its value, so the value lies at -1 and the key at -2.
    vm::PushNil(L);
    while (vm::Next(L, idx)) {
        // The key's type is tested before its text is read, so a list such as {"a", "b"}, whose
        // keys are numbers, is refused. Options read before a bad entry stay in out, but the
        // caller then returns without using them.
        if (vm::GetValueType(L, -2) != vm::TYPE_STRING) return ERR_WRONGUSAGE;
        const int type = vm::GetValueType(L, -1);
        if (type != vm::TYPE_NUMBER && type != vm::TYPE_STRING) return ERR_WRONGUSAGE;
        plugin::PluginOption& o = out->emplace_back();
        o.key = vm::GetStringAt(L, -2);
        o.isNumber = type == vm::TYPE_NUMBER;
        if (o.isNumber) o.number = vm::GetNumberAt(L, -1);
        else o.text.assign(vm::GetStringAt(L, -1), vm::StringLength(L, -1));
        // Drops the value and leaves the key on top, where Next needs it to find the following
        // entry.
        vm::SetStackTop(L, -2);
    }
    return ERR_NONE;
}

}  // namespace

uint32_t CmdHavePlugin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
    // Version and revision default to 0 when the script leaves them out.
    const int32_t version = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    const int32_t revision = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    const plugin::PluginPresence p = plugin::FindScriptPlugin(name, version, revision);
    vm::PushNumber(L, p.found ? 1 : 0);
    vm::PushNumber(L, p.loaded ? 1 : 0);
    return 2;
}

uint32_t CmdLoadPlugin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 6, 0);
    plugin::LoadPluginRequest r;
    r.script = PluginScript(L);
    r.name = vm::CheckString(L, 1, nullptr);
    // A missing argument and an explicit nil both leave the options empty; anything else must be a
    // table.
    if (vm::GetValueType(L, 2) > vm::TYPE_NIL) {
        vm::CheckTable(L, 2);
        // Growing the option list and copying its texts can throw. The exception is caught here
        // and becomes ERR_MEM, so it does not pass out of the command into its caller.
        try {
            if (ErrorCode err = ReadOptions(L, 2, &r.options)) return err;
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    return plugin::LoadScriptPlugin(r);
}

// The flag passed on says "disabled", so enabling is the call with false.
uint32_t CmdEnablePlugin(vm::ScriptState* L) { return SetDisabled(L, false); }
uint32_t CmdDisablePlugin(vm::ScriptState* L) { return SetDisabled(L, true); }

uint32_t CmdGetPlugins(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    // The same table that GetVersion answers in its "plugins" field.
    PushValueTable(L, plugin::LoadedPluginTable());
    return 1;
}

}  // namespace tb::libs
