// File and directory adapters as the stream layer sees them: the entry
// points a file-adapter or directory-adapter plug-in offers, the records it
// fills, and the two adapter lists. Both lists are empty until the plug-in
// host registers adapters; with no adapter every file goes to the platform.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::platform {

// A date as adapters deliver it.
struct AdapterDate {
    int32_t seconds, minutes, hours, day, month, year;  // month 0..11, full year
};
static_assert(sizeof(AdapterDate) == 24);

// The examine record filled by FStat, Stat and NextDirEntry. The stream
// layer fills all three dates with the runtime's start date before the call.
struct AdapterFileInfo {
    uint32_t type;             // 1 = directory
    uint32_t reserved;
    uint64_t size;
    uint32_t protection;
    AdapterDate dates[3];      // [0] modification, [1] creation, [2] unused
    const char* fullPath;      // full path or entry name
    const char* fileName;      // or nullptr
    uint32_t words[2];
    uintptr_t reserved2;
};

// Tag list handed to FOpen: pairs ended by tag 0.
struct AdapterTag {
    uintptr_t tag;
    uintptr_t value;
};
enum : uintptr_t {
    kTagDone = 0,
    kTagStatus = 1,        // address of the handle's status word (always first)
    kTagChunkPath = 2,     // const char*: the file that holds the chunk
    kTagChunkOffset = 3,
    kTagChunkSize = 4,
    kTagChunkMemory = 5,   // address of a registered memory chunk
};

// Adapter open modes (what FOpen receives).
enum : uint32_t { kAdapterWrite = 1, kAdapterReadWrite = 2, kAdapterRead = 4 };

// Status word bits an adapter sets at open.
enum : uint32_t { kStatusStream = 2 };  // not seekable

// Plug-ins of this interface kind are never called: every entry yields 0.
inline constexpr uint32_t kForeignInterface = 2;

struct FileAdapter {
    const char* name;
    uint32_t interfaceKind;
    uint32_t disabled;
    uint32_t explicitOnly;   // used only when the loader string names it
    uint32_t chunkNames;     // bit 0: can open ":::chunk" names

    // File adapters.
    void* (*FOpen)(const char* name, uint32_t adapterMode, const AdapterTag* tags);
    int (*FClose)(void* handle);
    int32_t (*FRead)(void* handle, void* buffer, uint32_t count);
    int (*FGetC)(void* handle);
    uint32_t (*FWrite)(void* handle, const void* buffer, uint32_t count);
    int (*FPutC)(void* handle, int byte);
    int64_t (*FSeek)(void* handle, int64_t offset, uint32_t whence);
    int (*FFlush)(void* handle);
    int (*FEof)(void* handle);
    int (*FStat)(void* handle, uint32_t, AdapterFileInfo* info, void*);
    int (*Stat)(const char* name, uint32_t, AdapterFileInfo* info, void*);

    // Directory adapters.
    void* (*OpenDir)(const char* name, uint32_t, void*);
    int (*CloseDir)(void* handle);
    int (*NextDirEntry)(void* handle, AdapterFileInfo* info, void*);
};

// The adapter lists in the order they are tried. The plug-in host appends
// to them; entries must stay valid while they are listed.
std::vector<FileAdapter*>& FileAdapters();
std::vector<FileAdapter*>& DirAdapters();

// Loader strings: '|'-separated names; NULL, "" and "default" select all.
// "native", "inbuilt" and "plugin" match only as whole entries; other names
// match an entry that is a prefix of them (an empty entry included), or,
// when allowed, an entry that is a prefix of "plugin".
int LoaderNameMatches(const char* loaders, const char* name, uint32_t allowPluginKeyword);
int LoaderExplicitlyNamed(const char* loaders, const char* name);

// Whether the adapter may be offered a file under this loader string.
bool AdapterSelectable(const FileAdapter* adapter, const char* loaders, bool chunkName);

}  // namespace tb::platform
