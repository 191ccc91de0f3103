// HavePlugin, LoadPlugin, EnablePlugin, DisablePlugin and GetPlugins.

#include "libs/system/plugin_control_commands.h"

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/support/value_table.h"
#include "libs/system/plugin_script.h"
#include "plugin/script_plugins.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "common/latin1.h"

namespace tb::libs {

namespace {

ErrorCode SetDisabled(vm::ScriptState* L, bool disabled) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    return plugin::SetScriptPluginDisabled(vm::CheckString(L, 1, nullptr), disabled);
}

// The user tags of LoadPlugin's options: every field other than version,
// revision and skiprequire, in traversal order.
struct UserTags {
    std::deque<std::string> texts;
    std::deque<tbUserTag> tags;
    int32_t version = 0, revision = 0, skipRequire = 0;
    const tbUserTag* First() const { return tags.empty() ? nullptr : &tags.front(); }
};

ErrorCode ReadOptions(vm::ScriptState* L, int idx, UserTags* out) {
    vm::PushNil(L);
    while (vm::Next(L, idx)) {
        if (vm::GetValueType(L, -2) != vm::TYPE_STRING) return ERR_WRONGUSAGE;
        const std::string key = vm::GetStringAt(L, -2);
        const int type = vm::GetValueType(L, -1);
        if (type != vm::TYPE_NUMBER && type != vm::TYPE_STRING) return ERR_WRONGUSAGE;
        const bool isNumber = type == vm::TYPE_NUMBER;
        const double number = isNumber ? vm::GetNumberAt(L, -1) : 0;
        if (tb::StrICmp(key.c_str(), "version") == 0 || tb::StrICmp(key.c_str(), "revision") == 0 ||
            tb::StrICmp(key.c_str(), "skiprequire") == 0) {
            if (!isNumber) return ERR_WRONGUSAGE;
            const int32_t v = kernel::TruncateToInt32(number);
            if (tb::StrICmp(key.c_str(), "version") == 0) out->version = v;
            else if (tb::StrICmp(key.c_str(), "revision") == 0) out->revision = v;
            else out->skipRequire = v;
        } else {
            tbUserTag tag{};
            out->texts.push_back(key);
            tag.name = out->texts.back().c_str();
            if (isNumber) {
                tag.numberValue = number;
            } else {
                size_t length = 0;
                const char* s = vm::GetStringAt(L, -1);
                length = vm::StringLength(L, -1);
                out->texts.emplace_back(s, length);
                tag.stringValue = out->texts.back().c_str();
            }
            if (!out->tags.empty()) out->tags.back().next = nullptr;
            out->tags.push_back(tag);
        }
        vm::SetStackTop(L, -2);
    }
    // Link in traversal order (deque elements do not move on push_back).
    for (size_t i = 0; i + 1 < out->tags.size(); ++i) out->tags[i].next = &out->tags[i + 1];
    return ERR_NONE;
}

}  // namespace

uint32_t CmdHavePlugin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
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
    UserTags options;
    if (vm::GetValueType(L, 2) > vm::TYPE_NIL) {
        vm::CheckTable(L, 2);
        try {
            if (ErrorCode err = ReadOptions(L, 2, &options)) return err;
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    r.version = options.version;
    r.revision = options.revision;
    r.skipRequire = options.skipRequire != 0;
    r.userTags = options.First();
    return plugin::LoadScriptPlugin(r);
}

uint32_t CmdEnablePlugin(vm::ScriptState* L) { return SetDisabled(L, false); }
uint32_t CmdDisablePlugin(vm::ScriptState* L) { return SetDisabled(L, true); }

uint32_t CmdGetPlugins(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    PushValueTable(L, plugin::LoadedPluginTable());
    return 1;
}

}  // namespace tb::libs
