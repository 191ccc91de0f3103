/*
 * Serves script requests about plug-ins on top of the manager's node list: finding one by name and
 * version, loading one with options, disabling one and listing the loaded ones. A load turns the
 * options into version numbers and a chain of tags, loads the file, registers it if it is new,
 * then requires it by name. Lookups compare names without regard to case, and a node without a
 * handle counts as deferred, so its record must not be touched.
 */
#include "plugin/script_plugins.h"

#include <deque>
#include <new>

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/applet_info.h"
#include "kernel/errors.h"
#include "kernel/numbers.h"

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
    // Reached when nothing matched; the name reported has its suffix already cut.
    kernel::SetErrorArg(name.c_str());
    return nullptr;
}

}  // namespace

// Looks a plug-in up by file name without loading it. A deferred one is reported as found but not
// loaded, and its version is not checked since no record exists yet.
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
            // The revision counts only when the versions are equal: a request for 2.5 accepts a
            // loaded 3.0 but rejects 2.4, which leaves p as constructed.
            if (!(version > r->version || (version == r->version && revision > r->revision)))
                p.found = p.loaded = true;
        }
        break;
    }
    return p;
}

namespace {

// The options as the loader takes them; the tags point into texts.
struct LoadOptions {
    // A deque, because the tags point at one another and must keep their addresses as more are
    // added.
    std::deque<tbUserTag> tags;
    int32_t version = 0, revision = 0;
    bool skipRequire = false;
    const tbUserTag* First() const { return tags.empty() ? nullptr : &tags.front(); }
};

// Splits the options into the three reserved keys, which must be numbers, and user tags for the
// rest. The tags borrow key and text pointers from options, so options must outlive out.
ErrorCode ReadLoadOptions(const std::vector<PluginOption>& options, LoadOptions* out) {
    for (const PluginOption& o : options) {
        const char* key = o.key.c_str();
        const bool isVersion = StrICmp(key, "version") == 0, isRevision = StrICmp(key, "revision") == 0;
        if (isVersion || isRevision || StrICmp(key, "skiprequire") == 0) {
            if (!o.isNumber) return ERR_WRONGUSAGE;
            const int32_t v = kernel::TruncateToInt32(o.number);
            if (isVersion) out->version = v;
            else if (isRevision) out->revision = v;
            else out->skipRequire = v != 0;
            continue;
        }
        tbUserTag& tag = out->tags.emplace_back();
        tag = tbUserTag{};
        tag.name = key;
        if (o.isNumber) tag.numberValue = o.number;
        else tag.stringValue = o.text.c_str();
    }
    // Linked in order (deque elements do not move on emplace_back).
    for (size_t i = 0; i + 1 < out->tags.size(); ++i) out->tags[i].next = &out->tags[i + 1];
    return ERR_NONE;
}

}  // namespace

ErrorCode LoadScriptPlugin(const LoadPluginRequest& r) {
    LoadOptions options;
    try {
        if (ErrorCode err = ReadLoadOptions(r.options, &options)) return err;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    const kernel::PlayerSettings* settings = kernel::CurrentSettings();
    const std::string path = ResolvePluginPath(r.name.c_str(), settings ? settings->appletPath.c_str() : nullptr);
    PluginNode* node = nullptr;
    const ErrorCode status = LoadPluginFile(path.c_str(), true, &node);
    if (status == ERR_NONE) {
        if (const ErrorCode err = RegisterPlugin(r.script, node)) return err;
    } else if (status == kPluginKnown) {
        // A known plug-in may be deferred or not yet required, and then falls through to
        // LoadRequiredPlugin. It is a doublet only if its require call was already made or the
        // script asks to skip it.
        if (options.skipRequire || (node && node->requireCalled)) {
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
    // Only one underscore goes: "_x.tbp" becomes "x.tbp", matching the node's name.
    if (!wanted.empty() && wanted[0] == '_') wanted.erase(0, 1);
    return LoadRequiredPlugin(r.script, wanted.c_str(), options.version, options.revision, options.skipRequire,
                              options.First(), nullptr);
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
