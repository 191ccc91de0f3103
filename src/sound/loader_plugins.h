// What the sound stream opener needs of sound loader plug-ins: the records
// exchanged with them and the list they are tried in. The plug-in host owns
// the plug-ins and fills the list; while it loads none, the list is empty
// and only the built-in readers work.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::sound {

// Filled by the host (subsong, subsongs = 1, adapterList) and completed by
// the plug-in's OpenStream.
struct PluginStreamInfo {
    uint32_t frames = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t rate = 0;
    uint32_t flags = 0;  // kPluginStream* bits
    uint32_t subsong = 0;
    uint32_t subsongs = 1;
    const char* adapterList = nullptr;
};
enum : uint32_t { kPluginStreamBigEndian = 1, kPluginStreamSigned = 2, kPluginStreamSeekable = 4 };

struct PluginStreamRequest {
    void* buffer = nullptr;
    uint32_t framesWanted = 0;
    uint32_t framesDelivered = 0;  // out
    uint32_t endReached = 0;       // out
};

struct SoundLoaderPlugin {
    const char* moduleName = nullptr;
    void* record = nullptr;            // the plug-in's record (the loader word)
    uint32_t interfaceKind = 0;        // 2: every call is answered with 0
    uint32_t disabled = 0;
    uint32_t explicitlyRequested = 0;  // on the list only because a loader string named it
    void* (*OpenStream)(const char* path, PluginStreamInfo* info) = nullptr;
    void (*CloseStream)(void* stream) = nullptr;
    void (*SeekStream)(void* stream, uint32_t frame) = nullptr;
    void (*StreamSamples)(void* stream, PluginStreamRequest* request) = nullptr;
    const char* (*GetFormatName)(void* stream) = nullptr;
};

// In the order they are tried; entries stay valid while listed.
std::vector<SoundLoaderPlugin*>& SoundLoaderPlugins();
// Set by the plug-in host: puts the plug-ins a loader string names on the
// list before it is walked. Null: nothing to select.
using SelectSoundLoadersFunction = void (*)(const char* loaders);
void SetSelectSoundLoaders(SelectSoundLoadersFunction function);
// The name of a loader word of OpenSoundStream: "inbuilt", "native" or the
// module name of the plug-in ("" for one no longer listed).
const char* SoundLoaderName(uintptr_t loader);

// The record handed to a sample saver plug-in's SaveSample.
struct PluginSampleRecord {
    const void* data = nullptr;
    uint32_t size = 0;  // bytes
    uint32_t frames = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t rate = 0;
    uint32_t flags = 0;  // 1 big-endian, 2 signed (16-bit data)
    uint32_t format = 0;
};

struct SampleSaverPlugin {
    const char* moduleName = nullptr;
    uint32_t interfaceKind = 0;  // 2: cannot be called
    uint32_t disabled = 0;
    std::vector<uint32_t> formats;
    int32_t (*SaveSample)(const char* file, const PluginSampleRecord* record, int32_t formatCode) = nullptr;
};
std::vector<SampleSaverPlugin*>& SampleSaverPlugins();

struct SampleBuffer;
// Saves through the first enabled saver plug-in that lists the format:
// 0, ERR_SAVESAMPLE when it fails, ERR_UNKNOWNSMPOUT when none lists it.
ErrorCode SaveSampleWithSavers(const char* file, const SampleBuffer& sample, uint32_t pitch,
                                            uint32_t format);

}  // namespace tb::sound
