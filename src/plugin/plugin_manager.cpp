// The plug-in list, registration of what plug-ins offer, requiring plug-ins,
// the loader lists and loader strings.

#include "plugin/plugin_manager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/codecs/loader_plugins.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "platform/files/adapters.h"
#include "kernel/messages.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "vm/api.h"
#include "vm/auxlib.h"
#include "vm/foreign_commands.h"
#include "common/latin1.h"

namespace tb::plugin {

// Keeps the process-wide list of plug-ins as nodes, where a node without a handle is a plug-in
// found but not yet loaded. ScanPlugins and LoadPluginFile create nodes, LoadRequiredPlugin loads
// a waiting one on demand, and RegisterPlugin hands a loaded plug-in's commands, constants and
// saver formats to the script machine and the saver lists. The capability list functions work on
// the views inside each handle and need that handle to be live. FreePluginLibraries walks the node
// list and needs the nodes, so it has to run before FreePlugins.
static_assert(sizeof(tbCommandEntry) == sizeof(vm::CommandEntry));
// Rows from plug-ins are reinterpreted as the host's own row types without conversion, so the two
// declarations have to agree. A field added on one side only stops the build here.
static_assert(sizeof(tbConstantEntry) == sizeof(vm::ConstantEntry));
static_assert(sizeof(tbImageInfo) == sizeof(image::ImageInfo));
// Equal sizes alone would not notice two fields that changed places, so the position of a late
// field is compared as well.
static_assert(offsetof(tbImageInfo, adapterList) == offsetof(image::ImageInfo, adapterList));
static_assert(sizeof(tbSaveImageBlock) == sizeof(image::SaveImageBlock));
static_assert(sizeof(tbSoundStreamInfo) == sizeof(sound::PluginStreamInfo));
static_assert(offsetof(tbSoundStreamInfo, adapterList) == offsetof(sound::PluginStreamInfo, adapterList));
static_assert(sizeof(tbStreamRequest) == sizeof(sound::PluginStreamRequest));
static_assert(sizeof(tbAnimOpenInfo) == sizeof(anim::PluginAnimInfo));
static_assert(offsetof(tbAnimOpenInfo, adapterList) == offsetof(anim::PluginAnimInfo, adapterList));
static_assert(offsetof(tbAnimOpenInfo, flags) == offsetof(anim::PluginAnimInfo, flags));
static_assert(sizeof(tbAnimFrameRequest) == sizeof(anim::PluginFrameRequest));
static_assert(sizeof(tbSampleSaverRecord) == sizeof(sound::PluginSampleRecord));
static_assert(sizeof(tbAnimSaverFrame) == sizeof(anim::PluginSaverFrame));
static_assert(offsetof(tbAnimSaverFrame, format) == offsetof(anim::PluginSaverFrame, format));

namespace {

// Bounds on what a plug-in reports, so that a faulty one cannot make the
// host loop or allocate without end.
constexpr int32_t kMaxLibraries = 256;
// The count may reach 4096; one more format makes the registration fail.
constexpr uint32_t kMaxSaverFormats = 4096;
// CountRows stops at this number, so reaching it means that no terminator was found among the rows
// before it.
constexpr size_t kMaxRows = 65536;
// Both sizes include the terminator, so names of up to 255 and paths of up to 1023 characters fit.
constexpr size_t kNameSize = 256;
constexpr size_t kPathSize = 1024;

// One per process: the list of plug-ins loaded into the process.
PluginNode* gFirst = nullptr;
// One per process: the plug-in folder the process searches.
std::string gPluginDir;

bool EqualNoCase(const char* a, const char* b) { return tb::StrICmp(a, b) == 0; }

// The script machine behind a handle, where commands and constants go, and
// the same pointer as plug-ins take it.
vm::ScriptState* VM(ScriptHandle* script) { return reinterpret_cast<vm::ScriptState*>(script); }
tbScriptState* PluginState(ScriptHandle* script) { return reinterpret_cast<tbScriptState*>(script); }

// Ignores case, so "Foo.TBP" counts. The size test comes first because the pointer arithmetic
// would otherwise start before the string.
bool EndsWithTbp(const std::string& s) {
    return s.size() >= 4 && EqualNoCase(s.c_str() + s.size() - 4, ".tbp");
}

std::string FilePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Node names carry the extension but no leading underscore. Callers have to bring a name into that
// form first: "_foo.tbp" is looked up as "foo.tbp".
PluginNode* FindNodeByName(const std::string& name) {
    for (PluginNode* n = gFirst; n; n = n->next)
        if (EqualNoCase(n->name.c_str(), name.c_str())) return n;
    return nullptr;
}

// Adds at the tail, so the list keeps the order in which plug-ins were found. Searches take the
// first match, which makes that order significant.
void AppendNode(PluginNode* node) {
    PluginNode** tail = &gFirst;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

bool HasList(uint32_t capability) {
    return std::find(std::begin(kListCapabilities), std::end(kListCapabilities), capability) !=
           std::end(kListCapabilities);
}

// A view is recognised by its address inside the handle. The file and directory cases look for the
// same view on two different lists, so being on one says nothing about the other.
bool OnList(PluginHandle* h, uint32_t capability) {
    switch (capability) {
    case PLUGINCAPS_IMAGE: {
        auto& l = image::ImageLoaderPlugins();
        return std::find(l.begin(), l.end(), &h->seams.imageLoader) != l.end();
    }
    case PLUGINCAPS_SOUND: {
        auto& l = sound::SoundLoaderPlugins();
        return std::find(l.begin(), l.end(), &h->seams.soundLoader) != l.end();
    }
    case PLUGINCAPS_ANIM: {
        auto& l = anim::AnimLoaderPlugins();
        return std::find(l.begin(), l.end(), &h->seams.animLoader) != l.end();
    }
    case PLUGINCAPS_FILEADAPTER: {
        auto& l = platform::FileAdapters();
        return std::find(l.begin(), l.end(), &h->seams.fileAdapter) != l.end();
    }
    case PLUGINCAPS_DIRADAPTER: {
        auto& l = platform::DirAdapters();
        return std::find(l.begin(), l.end(), &h->seams.fileAdapter) != l.end();
    }
    case PLUGINCAPS_VIDEO: {
        auto& l = anim::VideoSourcePlugins();
        return std::find(l.begin(), l.end(), &h->seams.videoSource) != l.end();
    }
    default: return false;
    }
}

std::string StatusName(const std::string& path) { return FilePart(path); }

// Prints the text for the code after a failed status line; quiet mode suppresses it.
void PrintReason(ErrorCode code) {
    if (kernel::Runtime().quiet) return;
    kernel::ConsolePrintf("(Reason: %s)\n", kernel::ErrorText(code).c_str());
}

// Loads path into the given node (deferred) or a new one.
ErrorCode LoadIntoNode(const std::string& path, PluginNode* node, PluginNode** out) {
    // On a failed load the node is left as it was, so a waiting plug-in can be tried again later.
    // Only a successful load gives the node its handle, or adds a new node to the list.
    PluginHandle* handle = nullptr;
    uint32_t caps = 0;
    if (const ErrorCode err = LoadPluginModule(path.c_str(), &caps, &handle)) return err;
    if (!node) {
        node = new (std::nothrow) PluginNode;
        if (!node) {
            // The plug-in is fully loaded and on its lists by now, so it has to be unloaded
            // through the same path as any other.
            UnloadPluginModule(handle);
            return ERR_MEM;
        }
        std::string name = FilePart(path);
        // Name and path part ways here: for "/p/_foo.tbp" the node is known as "foo.tbp" while the
        // path keeps the underscore that the file really has.
        if (!name.empty() && name[0] == '_') name.erase(0, 1);
        node->name = name;
        node->path = path;
        AppendNode(node);
    }
    node->handle = handle;
    node->caps = caps;
    if (out) *out = node;
    // These hooks let the image, video, sound and animation code pick loaders without knowing the
    // node list. Setting them on each load changes nothing after the first, and FreePlugins clears
    // them again.
    image::SetSelectImageLoaders([](const char* loaders) { SelectLoaders(loaders, PLUGINCAPS_IMAGE); });
    anim::SetSelectVideoLoaders([](const char* loaders) { SelectLoaders(loaders, PLUGINCAPS_VIDEO); });
    sound::SetSelectSoundLoaders([](const char* loaders) { SelectLoaders(loaders, PLUGINCAPS_SOUND); });
    anim::SetSelectAnimLoaders([](const char* loaders) { SelectLoaders(loaders, PLUGINCAPS_ANIM); });
    return ERR_NONE;
}

// Saver formats of one capability: two passes over RegisterXSaver.
ErrorCode RegisterSaverFormats(ScriptHandle* script, PluginHandle* h, uint32_t which, uint32_t registerSlot,
                               uint32_t tableSlot, const char* prefix, uint32_t moreBit) {
    // The index which picks the handle's own table and name storage: 0 for images, 1 for
    // animations, 2 for samples. The prefix goes in front of each format name to form the script
    // constant.
    PluginRecord* r = h->record;
    auto reg = Entry<tbRegisterSaverFunc>(r, registerSlot);
    if (!reg) return ERR_NONE;
    // First pass: count. A plug-in that never clears the more-bit is cut
    // off rather than enumerated forever.
    uint32_t n = 0;
    // A plug-in that may not be called leaves n at 0. The second pass then does nothing, and the
    // table holds only its two end entries.
    if (Callable(r)) {
        tbSaverFormat e{};
        do {
            // Cleared on every round, so a more-bit left over from the previous format cannot keep
            // the loop going. With the bit set on the first two formats and clear on the third, n
            // ends at 3.
            e = tbSaverFormat{};
            reg(&e);
            if (++n > kMaxSaverFormats) return ERR_WRONGUSAGE;
        } while (e.flags & moreBit);
    }
    std::vector<tbSaverFormat>& table = h->saverFormats[which];
    std::vector<std::string>& names = h->saverNames[which];
    std::vector<std::string> constantNames;
    std::vector<vm::ConstantEntry> constants;
    try {
        // Two zeroed entries stay behind the n real ones as the end mark. Both vectors get their
        // full size here and do not grow later, which keeps the name pointers stored below valid.
        table.assign(n + 2, tbSaverFormat{});
        names.assign(n, std::string());
        constantNames.reserve(n);
        constants.reserve(n + 1);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // Second pass: exactly the first pass's count.
    for (uint32_t i = 0; i < n; ++i) {
        tbSaverFormat e{};
        reg(&e);
        // Reads at most 255 characters, even if the plug-in's string has no terminator within that
        // range. A null name becomes an empty string.
        names[i] = e.name ? std::string(e.name, strnlen(e.name, kNameSize - 1)) : std::string();
        table[i] = e;
        // The table points at the handle's copy of the name, not at the plug-in's memory, and
        // therefore lives as long as the handle's name vector is left alone.
        table[i].name = names[i].c_str();
        constantNames.push_back(std::string(prefix) + names[i]);
    }
    // A separate loop, because the pointers are taken only once constantNames is complete; growing
    // that vector could move short strings and leave earlier pointers dangling. The null name in
    // the last row ends the list.
    for (uint32_t i = 0; i < n; ++i) constants.push_back({constantNames[i].c_str(), nullptr, double(table[i].id)});
    constants.push_back({nullptr, nullptr, 0});
    if (script && n) vm::RegisterConstants(VM(script), constants.data(), 0);
    // Publishes the table for GetSaverFormats. A repeated registration rebuilds the vector, which
    // may move it, so the slot has to be written every time.
    r->entry[tableSlot] = reinterpret_cast<tbAnyFunc>(table.data());
    return ERR_NONE;
}

size_t CountRows(const tbCommandEntry* rows) {
    // Counts rows up to the one with a null name and gives up at kMaxRows, which the caller treats
    // as an error.
    size_t n = 0;
    while (n < kMaxRows && rows[n].name) ++n;
    return n;
}

ErrorCode RegisterLibraries(ScriptHandle* script, PluginHandle* h) {
    PluginRecord* r = h->record;
    if (!Callable(r)) return ERR_NONE;
    // Without GetLibraryCount there is exactly one library. A count of zero or less skips the
    // loop, but InitLibrary is still called.
    int32_t count = 1;
    if (auto getCount = Entry<tbGetLibraryCountFunc>(r, kGetLibraryCount)) count = getCount();
    if (count > kMaxLibraries) return ERR_WRONGUSAGE;
    auto setCurrent = Entry<tbSetCurrentLibraryFunc>(r, kSetCurrentLibrary);
    for (int32_t i = 0; i < count; ++i) {
        // Comes before the three table calls, because their answers belong to the library
        // currently selected.
        if (setCurrent) setCurrent(i);
        const char* base = Entry<tbGetBaseTableFunc>(r, kGetBaseTable)();
        const tbCommandEntry* commands = Entry<tbGetCommandsFunc>(r, kGetCommands)();
        const tbConstantEntry* constants = Entry<tbGetConstantsFunc>(r, kGetConstants)();
        // The name must leave room for its terminator in the work area of the script machine.
        if (base && std::strlen(base) >= vm::kNameWorkArea) return ERR_WRONGUSAGE;
        if (commands) {
            if (CountRows(commands) >= kMaxRows) return ERR_WRONGUSAGE;
            auto* rows = reinterpret_cast<const vm::CommandEntry*>(commands);
            // The plug-in's commands are foreign: their results are checked.
            int ok;
            if (base) {
                ok = vm::RegisterForeignCommands(VM(script), base, rows, 0);
            } else {
                // Without a base name the commands become globals: the globals table is pushed as
                // the target for the call, and the stack top is set back afterwards.
                vm::PushCopy(VM(script), vm::GLOBALS_INDEX);
                ok = vm::RegisterForeignCommands(VM(script), nullptr, rows, 0);
                vm::SetStackTop(VM(script), -2);
            }
            // The library name is recorded only if the registration reported success. Commands
            // without a base are recorded under "plugin".
            if (ok)
                if (const ErrorCode err = kernel::RegisterLibraryName(rows, base ? base : "plugin")) return err;
        }
        if (constants) vm::RegisterConstants(VM(script), reinterpret_cast<const vm::ConstantEntry*>(constants), 0);
    }
    // Called once, after the commands and constants of all libraries have been registered, and not
    // once per library.
    return ErrorFromWord(Entry<tbInitLibraryFunc>(r, kInitLibrary)(PluginState(script)));
}

}  // namespace

PluginNode* FirstPluginNode() { return gFirst; }

PluginNode* FindPluginNode(const PluginRecord* record) {
    for (PluginNode* n = gFirst; n; n = n->next)
        if (n->handle && n->handle->record == record) return n;
    return nullptr;
}

// Works in two modes. With count, it only counts the plug-in files; without it, it remembers the
// directory and loads or defers each file. Both use the same name and file type tests. A plug-in
// that fails to load is reported and the scan goes on; only lack of memory for a node or an error
// from progress ends it early.
ErrorCode ScanPlugins(const char* programPath, const std::vector<std::string>* skipList, uint32_t* count,
                      ScanProgress progress) {
    if (count) *count = 0;
    std::string dir = programPath ? programPath : "";
    const size_t slash = dir.find_last_of('/');
    // "/opt/x/prog" gives "/opt/x" and "/prog" gives "/". A bare "prog" has no directory, and
    // nothing is scanned.
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash == 0 ? 1 : slash);
    if (dir.empty()) return ERR_NONE;
    // Only the loading pass sets the directory that ResolvePluginPath later searches first.
    if (!count) gPluginDir = dir;
    DIR* d = opendir(dir.c_str());
    if (!d) return ERR_NONE;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    // Files are handled in a stable order, whatever the file system gives.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!EndsWithTbp(name)) continue;
        // The root directory already ends in a slash, so it is joined without a second one.
        std::string full = dir == "/" ? "/" + name : dir + "/" + name;
        struct stat st;
        // stat follows symbolic links, so a link to a plug-in file counts and a link to a
        // directory does not. An entry that vanished since the listing is skipped.
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (count) {
            ++*count;
            continue;
        }
        if (full.size() >= kPathSize || name.size() >= kNameSize) continue;
        // A leading underscore means that the plug-in is only noted now and loaded when something
        // asks for it.
        bool defer = name[0] == '_';
        if (!defer && skipList) {
            for (const std::string& entry : *skipList) {
                std::string wanted = EndsWithTbp(entry) ? entry : entry + ".tbp";
                // A skip entry may omit the extension: "foo" defers "foo.tbp". An entry starting
                // with an asterisk defers every plug-in, whatever follows it.
                if ((!wanted.empty() && wanted[0] == '*') || EqualNoCase(wanted.c_str(), name.c_str())) {
                    defer = true;
                    break;
                }
            }
        }
        if (defer) {
            const std::string bare = name[0] == '_' ? name.substr(1) : name;
            // Keeps names unique in the list: a second file that reduces to the same bare name
            // adds no node.
            if (!FindNodeByName(bare)) {
                auto* node = new (std::nothrow) PluginNode;
                if (!node) return ERR_MEM;
                node->name = bare;
                node->path = full;
                AppendNode(node);
            }
        } else {
            const ErrorCode err = LoadPluginFile(full.c_str(), false, nullptr);
            // kPluginKnown is no failure. "_foo.tbp" sorts before "foo.tbp" and leaves a waiting
            // node of that name, so the second file ends here without being loaded or reported.
            if (err && err != kPluginKnown) {
                kernel::PrintStatusFailed();
                PrintReason(err);
            }
        }
        if (progress)
            if (const ErrorCode err = progress()) return err;
    }
    return ERR_NONE;
}

ErrorCode LoadPluginFile(const char* pathIn, bool appendExtension, PluginNode** out) {
    // Returns kPluginKnown, with the existing node in out, when the name is already listed. The
    // exception is a waiting node when appendExtension is set: that one gets loaded now. The scan
    // passes false, so it never wakes a deferred plug-in.
    if (out) *out = nullptr;
    std::string path = pathIn ? pathIn : "";
    if (appendExtension && !EndsWithTbp(path)) path += ".tbp";
    std::string name = FilePart(path);
    // Brings the name into the form the nodes use, so "dir/_foo" with the extension added is
    // compared as "foo.tbp".
    if (!name.empty() && name[0] == '_') name.erase(0, 1);
    PluginNode* known = FindNodeByName(name);
    PluginNode* into = nullptr;
    if (known) {
        if (!known->handle && appendExtension) {
            into = known;
            // A bare name is never handed to the dynamic loader: the node's
            // own path (from the plug-in directory) is used unless the
            // given path names a readable file.
            if (path.find('/') == std::string::npos || access(path.c_str(), R_OK) != 0) path = known->path;
        } else {
            if (out) *out = known;
            return kPluginKnown;
        }
    }
    kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGPLUGIN),
                        into ? into->name.c_str() : StatusName(path).c_str(), 1);
    // An error leaves the status line open. Finishing it is up to the caller, as ScanPlugins does
    // with PrintStatusFailed.
    if (const ErrorCode err = LoadIntoNode(path, into, out)) return err;
    kernel::PrintStatusDone();
    return ERR_NONE;
}

// Registers libraries first, then image, animation and sample savers; the first error ends the
// sequence. A node that is not loaded counts as success, so callers may pass waiting nodes.
ErrorCode RegisterPlugin(ScriptHandle* script, PluginNode* node) {
    if (!node || !node->handle) return ERR_NONE;
    PluginHandle* h = node->handle;
    if (node->librariesRegistered) return ERR_NONE;
    // Marked before the work starts, so a nested call for the same node returns at once.
    // FreePluginLibraries clears the mark on plug-ins with libraries, which lets them register
    // again.
    node->librariesRegistered = 1;
    if (h->caps & PLUGINCAPS_LIBRARY)
        if (const ErrorCode err = RegisterLibraries(script, h)) return err;
    if (h->caps & PLUGINCAPS_SAVEIMAGE) {
        if (const ErrorCode err = RegisterSaverFormats(script, h, 0, kRegisterImageSaver, kImageSaverFormats,
                                                       "imgfmt_", TB_SAVER_MORE_IMAGE))
            return err;
        image::ImageSaverPlugin& s = h->seams.imageSaver;
        // The format list is rebuilt from scratch, so registering again does not double it. The
        // loop below drops just the two end entries, as the real ones always have a name pointer,
        // even if the text is empty.
        s.formats.clear();
        for (const tbSaverFormat& f : h->saverFormats[0])
            if (f.name) s.formats.push_back({f.flags, f.id, f.name});
        auto& savers = image::ImageSaverPlugins();
        // The saver list holds a pointer to the view inside the handle. The search beforehand
        // keeps it from being entered twice when a plug-in registers again.
        if (std::find(savers.begin(), savers.end(), &s) == savers.end()) savers.push_back(&s);
    }
    if (h->caps & PLUGINCAPS_SAVEANIM) {
        if (const ErrorCode err = RegisterSaverFormats(script, h, 1, kRegisterAnimSaver, kAnimSaverFormats,
                                                       "anmfmt_", TB_SAVER_MORE_ANIM))
            return err;
        anim::AnimSaverPlugin& s = h->seams.animSaver;
        s.formats.clear();
        // Unlike the image view, this one takes over only flags and id; the name serves just to
        // tell real entries from the end mark.
        for (const tbSaverFormat& f : h->saverFormats[1])
            if (f.name) s.formats.push_back({f.flags, f.id});
        auto& savers = anim::AnimSaverPlugins();
        if (std::find(savers.begin(), savers.end(), &s) == savers.end()) savers.push_back(&s);
    }
    if (h->caps & PLUGINCAPS_SAVESAMPLE) {
        if (const ErrorCode err = RegisterSaverFormats(script, h, 2, kRegisterSampleSaver, kSampleSaverFormats,
                                                       "smpfmt_", TB_SAVER_MORE_SAMPLE))
            return err;
        sound::SampleSaverPlugin& s = h->seams.sampleSaver;
        s.formats.clear();
        // Samples need only the ids.
        for (const tbSaverFormat& f : h->saverFormats[2])
            if (f.name) s.formats.push_back(f.id);
        auto& savers = sound::SampleSaverPlugins();
        if (std::find(savers.begin(), savers.end(), &s) == savers.end()) savers.push_back(&s);
    }
    return ERR_NONE;
}

// Finds a plug-in by name, loads and registers it if it is still waiting, checks its version, and
// then calls its RequirePlugin at most once as long as it stays loaded. It searches only listed
// plug-ins and does not look on disk for others.
ErrorCode LoadRequiredPlugin(ScriptHandle* script, const char* nameIn, int32_t version, int32_t revision,
                             bool skipRequire, const tbUserTag* userTags, uint32_t* resultWord) {
    std::string wanted = nameIn ? nameIn : "";
    // The name may come with or without the extension; both are compared without it.
    if (EndsWithTbp(wanted)) wanted.resize(wanted.size() - 4);
    PluginNode* match = nullptr;
    for (PluginNode* n = gFirst; n; n = n->next) {
        if (!n->handle) {
            // Before loading, only the file name is known, so "foo.tbp" is compared as "foo".
            // Loaded plug-ins are compared by the module name they report.
            const std::string base = n->name.size() >= 4 ? n->name.substr(0, n->name.size() - 4) : n->name;
            if (!EqualNoCase(base.c_str(), wanted.c_str())) continue;
            // Ends whatever status line is in progress, so the loading message gets a line of its
            // own.
            kernel::InterruptStatusLine();
            kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGPLUGIN), n->name.c_str(), 1);
            ErrorCode err = LoadIntoNode(n->path, n, nullptr);
            if (!err) err = RegisterPlugin(script, n);
            if (err) {
                kernel::PrintStatusFailed();
                return err;
            }
            kernel::PrintStatusDone();
            match = n;
            break;
        }
        const char* module = n->handle->record->modulename;
        if (module && EqualNoCase(module, wanted.c_str())) {
            match = n;
            break;
        }
    }
    const PluginRecord* r = match ? match->handle->record : nullptr;
    // For a wanted 2.3, version 2.2 is refused while 2.3 and 3.0 pass. No match at all ends in the
    // same error.
    if (!r || r->version < version || (r->version == version && r->revision < revision)) {
        std::string arg = wanted + ".tbp";
        // The argument reads "foo.tbp 2.3", or just "foo.tbp" when no particular version was asked
        // for.
        if (version || revision) {
            arg += ' ';
            arg += std::to_string(version);
            arg += '.';
            arg += std::to_string(revision);
        }
        kernel::SetErrorArg(arg.c_str());
        return ERR_REQUIREPLUGIN;
    }
    // On this early return the result word is left as the caller had it; it is set to 0 only when
    // the call is being prepared.
    if (!(match->caps & PLUGINCAPS_REQUIRE) || skipRequire || match->requireCalled) return ERR_NONE;
    // At most two of the three tags are filled, so the last stays zeroed and ends the list.
    tbTag tags[3] = {};
    size_t t = 0;
    if (resultWord) {
        *resultWord = 0;
        tags[t++] = {TB_REQUIRE_RESULT, reinterpret_cast<uintptr_t>(resultWord)};
    }
    if (userTags) tags[t++] = {TB_REQUIRE_USERTAGS, reinterpret_cast<uintptr_t>(userTags)};
    // Set before the call, so a RequirePlugin that leads back here is not entered a second time.
    match->requireCalled = 1;
    if (!Callable(r)) return ERR_NONE;
    return ErrorFromWord(
        Entry<tbRequirePluginFunc>(r, kRequirePlugin)(PluginState(script), version, revision, 0, tags));
}

// Gives each registered library plug-in its FreeLibrary call for this script machine. The plug-ins
// stay loaded, and with the mark cleared they can be registered with the next one.
void FreePluginLibraries(ScriptHandle* script) {
    for (PluginNode* n = gFirst; n; n = n->next) {
        if (!n->handle || !(n->caps & PLUGINCAPS_LIBRARY) || !n->librariesRegistered) continue;
        const PluginRecord* r = n->handle->record;
        if (Callable(r))
            if (auto f = Entry<tbFreeLibraryFunc>(r, kFreeLibrary)) f(PluginState(script));
        n->librariesRegistered = 0;
    }
}

void FreePlugins() {
    PluginNode* n = gFirst;
    // The list is emptied first, so anything that ClosePlugin calls back into sees no nodes that
    // are about to be deleted. Unloading still works, because it finds handles through the
    // loader's live list and not through the nodes.
    gFirst = nullptr;
    while (n) {
        PluginNode* next = n->next;
        if (PluginHandle* h = n->handle) {
            auto& savers = image::ImageSaverPlugins();
            // The view lies inside the handle, so its pointer has to leave the saver list before
            // the unload frees the handle.
            savers.erase(std::remove(savers.begin(), savers.end(), &h->seams.imageSaver), savers.end());
            UnloadPluginModule(h);
        }
        delete n;
        n = next;
    }
    // With no nodes left there is nothing to select from, so the hooks go too. The next successful
    // load sets them again.
    image::SetSelectImageLoaders(nullptr);
    sound::SetSelectSoundLoaders(nullptr);
    anim::SetSelectAnimLoaders(nullptr);
    anim::SetSelectVideoLoaders(nullptr);
}

// Only the file part of the name is used, so "x/foo" is searched as "foo.tbp". The plug-in
// directory comes before the directory of the applet, and the first readable file wins.
std::string ResolvePluginPath(const char* name, const char* appletPath) {
    std::string file = FilePart(name ? name : "");
    if (!EndsWithTbp(file)) file += ".tbp";
    std::vector<std::string> dirs;
    if (!gPluginDir.empty()) dirs.push_back(gPluginDir);
    if (appletPath) {
        const std::string applet = appletPath;
        const size_t slash = applet.find_last_of('/');
        if (slash != std::string::npos) dirs.push_back(applet.substr(0, slash == 0 ? 1 : slash));
    }
    for (const std::string& d : dirs) {
        const std::string candidate = d == "/" ? "/" + file : d + "/" + file;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    // With no readable file the result is still a path in the first directory, for the load to
    // fail on with a full name. Without any directory it is the bare file name.
    return dirs.empty() ? file : (dirs[0] == "/" ? "/" + file : dirs[0] + "/" + file);
}

void SetPluginDirectory(const char* dir) { gPluginDir = dir ? dir : ""; }

// Returns the records in list order. A capability without a list gives an empty vector.
std::vector<PluginRecord*> GetLoaderHookList(uint32_t capability) {
    std::vector<PluginRecord*> out;
    switch (capability) {
    case PLUGINCAPS_IMAGE:
        for (image::ImageLoaderPlugin* p : image::ImageLoaderPlugins())
            out.push_back(static_cast<PluginRecord*>(p->record));
        break;
    case PLUGINCAPS_SOUND:
        for (sound::SoundLoaderPlugin* p : sound::SoundLoaderPlugins())
            out.push_back(static_cast<PluginRecord*>(p->record));
        break;
    case PLUGINCAPS_ANIM:
        for (anim::AnimLoaderPlugin* p : anim::AnimLoaderPlugins()) out.push_back(static_cast<PluginRecord*>(p->record));
        break;
    case PLUGINCAPS_FILEADAPTER:
    case PLUGINCAPS_DIRADAPTER: {
        auto& l = capability == PLUGINCAPS_FILEADAPTER ? platform::FileAdapters() : platform::DirAdapters();
        // File adapter views carry no record pointer, so the owner is found by comparing the
        // address of each node's view. An adapter that belongs to no plug-in is left out.
        for (platform::FileAdapter* a : l)
            for (PluginNode* n = gFirst; n; n = n->next)
                if (n->handle && &n->handle->seams.fileAdapter == a) out.push_back(n->handle->record);
        break;
    }
    case PLUGINCAPS_VIDEO:
        for (anim::VideoSourcePlugin* p : anim::VideoSourcePlugins()) out.push_back(static_cast<PluginRecord*>(p->record));
        break;
    default: break;
    }
    return out;
}

// Needs a live handle and a capability that has a list. It does not check whether the view is
// already there, so a caller that cannot know asks OnList first, as SelectLoaders does.
ErrorCode AddPluginToCapList(PluginRecord* record, uint32_t capability) {
    if (!HasList(capability)) return ERR_WRONGUSAGE;
    PluginHandle* h = FindPluginHandle(record);
    if (!h) return ERR_WRONGUSAGE;
    // Views go onto a list with the current flags and names, even if the record changed since the
    // last copy.
    SyncSeams(h);
    try {
        switch (capability) {
        case PLUGINCAPS_IMAGE: image::ImageLoaderPlugins().push_back(&h->seams.imageLoader); break;
        case PLUGINCAPS_SOUND: sound::SoundLoaderPlugins().push_back(&h->seams.soundLoader); break;
        case PLUGINCAPS_ANIM: anim::AnimLoaderPlugins().push_back(&h->seams.animLoader); break;
        case PLUGINCAPS_FILEADAPTER: platform::FileAdapters().push_back(&h->seams.fileAdapter); break;
        case PLUGINCAPS_DIRADAPTER: platform::DirAdapters().push_back(&h->seams.fileAdapter); break;
        case PLUGINCAPS_VIDEO: anim::VideoSourcePlugins().push_back(&h->seams.videoSource); break;
        default: break;
        }
    } catch (const std::bad_alloc&) {
        // A failed push_back leaves the list as it was, so there is nothing to undo here.
        return ERR_MEM;
    }
    return ERR_NONE;
}

void RemovePluginFromCapList(PluginRecord* record, uint32_t capability) {
    // Without a live handle there is no view whose address could be looked for, and the call does
    // nothing. Removing a view that is not on the list is harmless too, which lets
    // UnloadPluginModule run through all list capabilities.
    PluginHandle* h = FindPluginHandle(record);
    switch (capability) {
    case PLUGINCAPS_IMAGE:
        if (h) {
            auto& l = image::ImageLoaderPlugins();
            l.erase(std::remove(l.begin(), l.end(), &h->seams.imageLoader), l.end());
        }
        break;
    case PLUGINCAPS_SOUND:
        if (h) {
            auto& l = sound::SoundLoaderPlugins();
            l.erase(std::remove(l.begin(), l.end(), &h->seams.soundLoader), l.end());
        }
        break;
    case PLUGINCAPS_ANIM:
        if (h) {
            auto& l = anim::AnimLoaderPlugins();
            l.erase(std::remove(l.begin(), l.end(), &h->seams.animLoader), l.end());
        }
        break;
    case PLUGINCAPS_FILEADAPTER:
    case PLUGINCAPS_DIRADAPTER:
        if (h) {
            auto& l = capability == PLUGINCAPS_FILEADAPTER ? platform::FileAdapters() : platform::DirAdapters();
            l.erase(std::remove(l.begin(), l.end(), &h->seams.fileAdapter), l.end());
        }
        break;
    case PLUGINCAPS_VIDEO:
        if (h) {
            auto& l = anim::VideoSourcePlugins();
            l.erase(std::remove(l.begin(), l.end(), &h->seams.videoSource), l.end());
        }
        break;
    default: break;
    }
}

// Takes module names separated by bars, as in "foo|native|bar", and puts each loaded, enabled
// plug-in with the capability on its list if it is not there yet. Names that match nothing are
// passed over without an error.
void SelectLoaders(const char* loaders, uint32_t capability) {
    if (!HasList(capability) || !loaders || !*loaders || EqualNoCase(loaders, "default")) return;
    const char* p = loaders;
    while (true) {
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? size_t(bar - p) : std::strlen(p);
        // Words longer than a module name can be match nothing.
        if (n < kNameSize) {
            const std::string word(p, n);
            // These words name kinds of loaders rather than modules, so no plug-in is searched for
            // them.
            if (!EqualNoCase(word.c_str(), "plugin") && !EqualNoCase(word.c_str(), "native") &&
                !EqualNoCase(word.c_str(), "inbuilt")) {
                for (PluginNode* node = gFirst; node; node = node->next) {
                    if (!node->handle) continue;
                    PluginRecord* r = node->handle->record;
                    if (!r->modulename || !EqualNoCase(r->modulename, word.c_str())) continue;
                    if (!r->disabled && (node->caps & capability) && !OnList(node->handle, capability)) {
                        if (AddPluginToCapList(r, capability) == ERR_NONE) {
                            // Set only after the plug-in really joined. The view copied this word
                            // during the join, while it still had its old value, so it has to be
                            // synced once more.
                            r->explicitlyRequested = 1;
                            SyncSeams(node->handle);
                        }
                    }
                    // The first node with this module name settles the word, even if it was
                    // disabled or lacks the capability.
                    break;
                }
            }
        }
        if (!bar) break;
        p = bar + 1;
    }
}

ErrorCode SetPluginAttr(PluginRecord* record, uint32_t attribute, uintptr_t value) {
    if (record && attribute == 16384) {
        // Any nonzero value is stored as 1. Other attributes and a null record are accepted
        // without effect.
        record->servesChunkFiles = value ? 1 : 0;
        if (PluginHandle* h = FindPluginHandle(record)) SyncSeams(h);
    }
    return ERR_NONE;
}

int32_t AddFileType(PluginRecord* record, uint32_t type, const char* name, const char* mimetype,
                    const char* extensions, uint32_t formatid, uint32_t flags) {
    // Name and extensions are required, the MIME type is optional. The result is 1 if the type was
    // added and 0 if not.
    if (!record || !name || !extensions) return 0;
    const size_t ln = strnlen(name, kPathSize - 1), le = strnlen(extensions, kPathSize - 1),
                 lm = mimetype ? strnlen(mimetype, kPathSize - 1) : 0;
    // Struct and strings share one block. For name "Foo", extensions "foo" and no MIME type this
    // is the struct plus 4 plus 4 bytes; Discard frees it all with one call.
    const size_t size = sizeof(tbPluginFileType) + ln + 1 + le + 1 + (mimetype ? lm + 1 : 0);
    auto* t = static_cast<tbPluginFileType*>(std::calloc(1, size));
    if (!t) return 0;
    // The strings start right behind the struct. calloc has zeroed the block, so each copy is
    // terminated without writing a 0, and a missing MIME type stays null.
    char* text = reinterpret_cast<char*>(t + 1);
    std::memcpy(text, name, ln);
    t->name = text;
    text += ln + 1;
    std::memcpy(text, extensions, le);
    t->extensions = text;
    text += le + 1;
    if (mimetype) {
        std::memcpy(text, mimetype, lm);
        t->mimetype = text;
    }
    t->type = type;
    t->flags = flags;
    // The format id counts only if the lowest flag bit is set; otherwise 0 is stored, whatever was
    // passed.
    t->formatid = (flags & 1) ? formatid : 0;
    // Added at the end, so the types keep the order in which the plug-in declared them.
    tbPluginFileType** tail = &record->fileTypes;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    return 1;
}

tbPluginListEntry* GetPluginList() {
    size_t count = 0;
    for (PluginNode* n = gFirst; n; n = n->next)
        if (n->handle) ++count;
    if (!count) return nullptr;
    // All entries lie in a single block, linked in order, so freeing the first releases the whole
    // list. The records still belong to their handles and must not be used after an unload.
    auto* list = static_cast<tbPluginListEntry*>(std::calloc(count, sizeof(tbPluginListEntry)));
    if (!list) return nullptr;
    size_t i = 0;
    for (PluginNode* n = gFirst; n; n = n->next) {
        if (!n->handle) continue;
        list[i].record = n->handle->record;
        list[i].next = i + 1 < count ? &list[i + 1] : nullptr;
        ++i;
    }
    return list;
}

void SetPluginDisabled(PluginRecord* record, uint32_t value) {
    if (!record) return;
    // The views on the lists have their own copy of this word, so it takes effect there only
    // through the sync that follows.
    record->disabled = value;
    if (PluginHandle* h = FindPluginHandle(record)) SyncSeams(h);
}

void SetPluginUserWord(PluginRecord* record, uintptr_t value) {
    if (record) record->userWord = value;
}

uintptr_t GetPluginUserWord(PluginRecord* record) { return record ? record->userWord : 0; }

const tbSaverFormat* GetSaverFormats(const PluginRecord* record, uint32_t capability) {
    // 0 can stand for no table, because slot 0 belongs to IsImage and none of the three table
    // slots has that number.
    uint32_t slot = 0;
    if (capability == PLUGINCAPS_SAVEIMAGE) slot = kImageSaverFormats;
    else if (capability == PLUGINCAPS_SAVEANIM) slot = kAnimSaverFormats;
    else if (capability == PLUGINCAPS_SAVESAMPLE) slot = kSampleSaverFormats;
    if (!slot || !record) return nullptr;
    // Null until the plug-in's savers have been registered. After that the table ends with two
    // zeroed entries and belongs to the handle.
    return reinterpret_cast<const tbSaverFormat*>(record->entry[slot]);
}

}  // namespace tb::plugin
