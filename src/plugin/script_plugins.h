// What the system library's plug-in commands do with the plug-in list:
// finding a plug-in by file or module name, loading and requiring one for
// the script, switching one off and on, and the loaded plug-ins in order.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/value_table.h"
#include "plugin/plugin_manager.h"

namespace tb::plugin {

// HavePlugin: whether the plug-in file is known (found) and loaded in at
// least that version and revision (loaded; found then too). The name is cut
// to 1023 bytes and ".tbp" appended when it lacks it.
struct PluginPresence {
    bool found = false;
    bool loaded = false;
};
PluginPresence FindScriptPlugin(std::string name, int32_t version, int32_t revision);

// LoadPlugin: loads the file the name resolves to (the plug-in directory,
// then the applet's) and registers it for the script, then requires it
// under its module name (a file "_x.tbp" is the plug-in x). A plug-in known
// already is refused with ERR_PLUGINDOUBLET when skipRequire is set or it
// was required before.
// Its option table comes as read: "version", "revision" and "skiprequire"
// (any case) must be numbers (else ERR_WRONGUSAGE, before anything is
// loaded); every other field becomes a user tag, in the order given.
struct PluginOption {
    std::string key;
    bool isNumber = false;
    double number = 0;
    std::string text;
};
struct LoadPluginRequest {
    ScriptHandle* script = nullptr;
    std::string name;
    std::vector<PluginOption> options;
};
ErrorCode LoadScriptPlugin(const LoadPluginRequest& r);

// EnablePlugin and DisablePlugin: the loaded plug-in of that module name
// (".tbp" cut); ERR_FINDPLUGIN with the name as the error argument when
// there is none.
ErrorCode SetScriptPluginDisabled(std::string name, bool disabled);

// The loaded plug-ins, in list order.
std::vector<const PluginNode*> LoadedPlugins();
// GetPlugins: one table per loaded plug-in (its record, path and file
// types) under the keys 0, 1, 2, ...; deferred plug-ins take no key.
kernel::ValueTable LoadedPluginTable();

}  // namespace tb::plugin
