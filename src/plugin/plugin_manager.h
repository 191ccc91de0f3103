// The plug-in list: the plug-in files the player knows (loaded or deferred),
// registering what each loaded plug-in offers, requiring plug-ins by name and
// version, the loader lists of the loading capabilities, declared file types
// and loader strings.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "plugin/plugin_loader.h"
#include "plugin/script_handle.h"

namespace tb::plugin {

struct PluginNode {
    PluginNode* next = nullptr;
    uint32_t caps = 0;               // 0 while deferred
    PluginHandle* handle = nullptr;  // null while deferred
    std::string name;                // file name with ".tbp", without a leading "_"
    std::string path;                // full path of the file
    uint32_t requireCalled = 0;
    uint32_t librariesRegistered = 0;
};

// Status of LoadPluginFile when a plug-in of that name is known already: not
// a failure. It shares the word of ERR_USERABORT, which loading a file never
// reports.
inline constexpr ErrorCode kPluginKnown = ERR_USERABORT;

// Called once per plug-in file handled by a scan; a non-zero result (the
// start-up was cancelled) ends the scan with it.
using ScanProgress = ErrorCode (*)();

// Loads or defers every ".tbp" file in the directory of programPath
// (directories and other names skipped). Names beginning with "_" and names
// the skip list matches ("*" matches all; ".tbp" is appended to entries that
// lack it) are deferred. With count non-null only counts the files. Load
// failures are reported on the console and leave the plug-in out.
[[nodiscard]] ErrorCode ScanPlugins(const char* programPath, const std::vector<std::string>* skipList,
                                    uint32_t* count, ScanProgress progress = nullptr);
// Loads one plug-in file (".tbp" appended with appendExtension when the path
// lacks it). 0, kPluginKnown (the node of that name is returned) or an error.
[[nodiscard]] ErrorCode LoadPluginFile(const char* path, bool appendExtension, PluginNode** node);
// Registers a loaded plug-in's command libraries, constants and saver
// formats in the script machine behind script, then calls its InitLibrary
// entry point with it; deferred nodes are skipped.
[[nodiscard]] ErrorCode RegisterPlugin(ScriptHandle* script, PluginNode* node);
// Loads a deferred plug-in of that name, checks the version of a loaded one
// (ERR_REQUIREPLUGIN) and calls its RequirePlugin entry point once.
[[nodiscard]] ErrorCode LoadRequiredPlugin(ScriptHandle* script, const char* name, int32_t version,
                                           int32_t revision, bool skipRequire, const tbUserTag* userTags,
                                           uint32_t* resultWord);
// Calls FreeLibrary of every library plug-in (before the VM is destroyed).
void FreePluginLibraries(ScriptHandle* script);
// Unloads every plug-in and frees the list.
void FreePlugins();

// Where a plug-in named by a script is looked for: the file name part of
// name (".tbp" appended when missing) in the plug-in directory of the last
// scan, then in the applet's directory; never the current directory.
std::string ResolvePluginPath(const char* name, const char* appletPath);
void SetPluginDirectory(const char* dir);

PluginNode* FirstPluginNode();
PluginNode* FindPluginNode(const PluginRecord* record);

// Loader lists (IMAGE, ANIM, SOUND, VIDEO, FILEADAPTER, DIRADAPTER).
// The records on a capability's loader list in order; empty for other bits.
std::vector<PluginRecord*> GetLoaderHookList(uint32_t capability);
[[nodiscard]] ErrorCode AddPluginToCapList(PluginRecord* record, uint32_t capability);
void RemovePluginFromCapList(PluginRecord* record, uint32_t capability);
// Puts the plug-ins a loader string names on the capability's list.
void SelectLoaders(const char* loaders, uint32_t capability);

[[nodiscard]] ErrorCode SetPluginAttr(PluginRecord* record, uint32_t attribute, uintptr_t value);
// 1, or 0 when memory runs out or a text is missing.
int32_t AddFileType(PluginRecord* record, uint32_t type, const char* name, const char* mimetype,
                    const char* extensions, uint32_t formatid, uint32_t flags);
// A new chain (free with std::free) over the loaded plug-ins, or null.
tbPluginListEntry* GetPluginList();
void SetPluginDisabled(PluginRecord* record, uint32_t value);
void SetPluginUserWord(PluginRecord* record, uintptr_t value);
uintptr_t GetPluginUserWord(PluginRecord* record);

// The saver format table of a capability (SAVEIMAGE, SAVEANIM or
// SAVESAMPLE), ended by zeroed entries; null before registration.
const tbSaverFormat* GetSaverFormats(const PluginRecord* record, uint32_t capability);

}  // namespace tb::plugin
