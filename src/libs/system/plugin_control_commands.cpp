// HavePlugin, LoadPlugin, EnablePlugin, DisablePlugin and GetPlugins.

#include "libs/system/plugin_control_commands.h"

#include <deque>
#include <new>
#include <string>
#include <vector>

#include "kernel/applet_info.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "libs/system/plugin_script.h"
#include "plugin/plugin_manager.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "common/latin1.h"
#include "vm/object.h"

namespace tb::libs {

namespace {

constexpr size_t kNameLimit = 1023;

bool EndsWithTbp(const std::string& s) {
    return s.size() >= 4 && tb::StrICmp(s.c_str() + s.size() - 4, ".tbp") == 0;
}

std::string FilePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SetText(vm::ScriptState* L, const char* key, const char* value) {
    kernel::SetFieldStr(L, key, value ? value : "");
}

// The loaded plug-in whose module name is name (a ".tbp" suffix is cut).
plugin::PluginRecord* FindLoadedByModule(std::string name) {
    if (EndsWithTbp(name)) name.resize(name.size() - 4);
    for (plugin::PluginNode* n = plugin::FirstPluginNode(); n; n = n->next) {
        if (!n->handle) continue;
        plugin::PluginRecord* r = n->handle->record;
        if (r->modulename && tb::StrICmp(r->modulename, name.c_str()) == 0) return r;
    }
    kernel::SetErrorArg(name.c_str());
    return nullptr;
}

ErrorCode SetDisabled(vm::ScriptState* L, uint32_t value) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    std::string name = vm::CheckString(L, 1, nullptr);
    if (EndsWithTbp(name)) name.resize(name.size() - 4);
    plugin::PluginRecord* r = FindLoadedByModule(name);
    if (!r) return ERR_FINDPLUGIN;
    plugin::SetPluginDisabled(r, value);
    return ERR_NONE;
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

void PushPluginTable(vm::ScriptState* L) {
    vm::NewTable(L);
    int index = 0;
    for (plugin::PluginNode* n = plugin::FirstPluginNode(); n; n = n->next) {
        if (!n->handle) continue;
        const plugin::PluginRecord* r = n->handle->record;
        vm::NewTable(L);
        kernel::SetFieldInt(L, "version", r->version);
        kernel::SetFieldInt(L, "revision", r->revision);
        kernel::SetFieldUInt(L, "capabilities", r->caps);
        SetText(L, "name", r->name);
        SetText(L, "modulename", r->modulename);
        SetText(L, "author", r->author);
        SetText(L, "description", r->description);
        SetText(L, "copyright", r->copyright);
        SetText(L, "url", r->url);
        SetText(L, "date", r->date);
        SetText(L, "settings", r->settings);
        SetText(L, "helpfile", r->helpfile);
        kernel::SetFieldInt(L, "disabled", int32_t(r->disabled));
        SetText(L, "path", n->path.c_str());
        vm::PushString(L, "filetypes");
        vm::NewTable(L);
        int t = 0;
        for (const tbPluginFileType* f = r->fileTypes; f; f = f->next) {
            vm::NewTable(L);
            kernel::SetFieldUInt(L, "type", f->type);
            SetText(L, "name", f->name);
            SetText(L, "extensions", f->extensions);
            SetText(L, "mimetype", f->mimetype);
            kernel::SetFieldUInt(L, "formatid", f->formatid);
            kernel::SetFieldUInt(L, "flags", f->flags);
            vm::RawSetIndex(L, -2, t++);
        }
        vm::RawSetKey(L, -3);
        vm::RawSetIndex(L, -2, index++);
    }
}

uint32_t CmdHavePlugin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 3, 0, 0);
    std::string name = vm::CheckString(L, 1, nullptr);
    const int32_t version = kernel::TruncateToInt32(vm::OptNumber(L, 2, 0));
    const int32_t revision = kernel::TruncateToInt32(vm::OptNumber(L, 3, 0));
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    if (!EndsWithTbp(name)) name += ".tbp";
    int found = 0, loaded = 0;
    for (plugin::PluginNode* n = plugin::FirstPluginNode(); n; n = n->next) {
        if (tb::StrICmp(n->name.c_str(), name.c_str()) != 0) continue;
        if (!n->handle) {
            found = 1;
        } else {
            const plugin::PluginRecord* r = n->handle->record;
            if (!(version > r->version || (version == r->version && revision > r->revision))) found = loaded = 1;
        }
        break;
    }
    vm::PushNumber(L, found);
    vm::PushNumber(L, loaded);
    return 2;
}

uint32_t CmdLoadPlugin(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 2, 6, 0);
    const std::string name = vm::CheckString(L, 1, nullptr);
    UserTags options;
    if (vm::GetValueType(L, 2) > vm::TYPE_NIL) {
        vm::CheckTable(L, 2);
        try {
            if (ErrorCode err = ReadOptions(L, 2, &options)) return err;
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    const kernel::PlayerSettings* settings = kernel::CurrentSettings();
    const std::string path =
        plugin::ResolvePluginPath(name.c_str(), settings ? settings->appletPath.c_str() : nullptr);
    plugin::PluginNode* node = nullptr;
    const ErrorCode status = plugin::LoadPluginFile(path.c_str(), true, &node);
    if (status == ERR_NONE) {
        if (const ErrorCode err = plugin::RegisterPlugin(PluginScript(L), node)) return err;
    } else if (status == plugin::kPluginKnown) {
        if (options.skipRequire || (node && node->requireCalled)) {
            kernel::SetErrorArg(FilePart(name).c_str());
            return ERR_PLUGINDOUBLET;
        }
    } else {
        kernel::PrintStatusFailed();
        return status;
    }
    // A file named "_x.tbp" is the plug-in x (its module name, and the name
    // its node goes by): it is required under that name.
    std::string wanted = FilePart(name);
    if (!wanted.empty() && wanted[0] == '_') wanted.erase(0, 1);
    return plugin::LoadRequiredPlugin(PluginScript(L), wanted.c_str(), options.version, options.revision,
                                      options.skipRequire != 0, options.First(), nullptr);
}

uint32_t CmdEnablePlugin(vm::ScriptState* L) { return SetDisabled(L, 0); }
uint32_t CmdDisablePlugin(vm::ScriptState* L) { return SetDisabled(L, 1); }

uint32_t CmdGetPlugins(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    PushPluginTable(L);
    return 1;
}

}  // namespace tb::libs
