#include "plugin/script_plugins.h"

#include "common/latin1.h"
#include "kernel/applet_info.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"

namespace tb::plugin {

namespace {

constexpr size_t kNameLimit = 1023;

bool EndsWithTbp(const std::string& s) {
    return s.size() >= 4 && tb::StrICmp(s.c_str() + s.size() - 4, ".tbp") == 0;
}

void CutTbp(std::string* name) {
    if (EndsWithTbp(*name)) name->resize(name->size() - 4);
}

std::string FilePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The loaded plug-in whose module name is name (a ".tbp" suffix is cut);
// null with the name as the error argument.
PluginRecord* FindLoadedByModule(std::string name) {
    CutTbp(&name);
    for (PluginNode* n = FirstPluginNode(); n; n = n->next) {
        if (!n->handle) continue;
        PluginRecord* r = n->handle->record;
        if (r->modulename && tb::StrICmp(r->modulename, name.c_str()) == 0) return r;
    }
    kernel::SetErrorArg(name.c_str());
    return nullptr;
}

}  // namespace

PluginPresence FindScriptPlugin(std::string name, int32_t version, int32_t revision) {
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    if (!EndsWithTbp(name)) name += ".tbp";
    PluginPresence p;
    for (PluginNode* n = FirstPluginNode(); n; n = n->next) {
        if (tb::StrICmp(n->name.c_str(), name.c_str()) != 0) continue;
        if (!n->handle) {
            p.found = true;
        } else {
            const PluginRecord* r = n->handle->record;
            if (!(version > r->version || (version == r->version && revision > r->revision)))
                p.found = p.loaded = true;
        }
        break;
    }
    return p;
}

ErrorCode LoadScriptPlugin(const LoadPluginRequest& r) {
    const kernel::PlayerSettings* settings = kernel::CurrentSettings();
    const std::string path = ResolvePluginPath(r.name.c_str(), settings ? settings->appletPath.c_str() : nullptr);
    PluginNode* node = nullptr;
    const ErrorCode status = LoadPluginFile(path.c_str(), true, &node);
    if (status == ERR_NONE) {
        if (const ErrorCode err = RegisterPlugin(r.script, node)) return err;
    } else if (status == kPluginKnown) {
        if (r.skipRequire || (node && node->requireCalled)) {
            kernel::SetErrorArg(FilePart(r.name).c_str());
            return ERR_PLUGINDOUBLET;
        }
    } else {
        kernel::PrintStatusFailed();
        return status;
    }
    // A file named "_x.tbp" is the plug-in x (its module name, and the name
    // its node goes by): it is required under that name.
    std::string wanted = FilePart(r.name);
    if (!wanted.empty() && wanted[0] == '_') wanted.erase(0, 1);
    return LoadRequiredPlugin(r.script, wanted.c_str(), r.version, r.revision, r.skipRequire, r.userTags, nullptr);
}

ErrorCode SetScriptPluginDisabled(std::string name, bool disabled) {
    CutTbp(&name);
    PluginRecord* r = FindLoadedByModule(name);
    if (!r) return ERR_FINDPLUGIN;
    SetPluginDisabled(r, disabled ? 1 : 0);
    return ERR_NONE;
}

std::vector<const PluginNode*> LoadedPlugins() {
    std::vector<const PluginNode*> nodes;
    for (const PluginNode* n = FirstPluginNode(); n; n = n->next)
        if (n->handle) nodes.push_back(n);
    return nodes;
}

}  // namespace tb::plugin
