// What anim sources and anim writers need of anim loader and anim saver
// plug-ins: the records exchanged with them and the lists they are tried
// in. The plug-in host owns the plug-ins and fills the lists; while it loads
// none, both are empty and only the built-in readers and writers work.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::anim {

// Zeroed by the host, which sets adapterList and flags; completed by the
// plug-in's OpenAnim.
struct PluginAnimInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t reserved1 = 0;
    int32_t frameCount = 0;
    uint32_t hasAlpha = 0;
    uint32_t reserved2 = 0;
    const char* adapterList = nullptr;
    uint32_t flags = 0;  // kPluginAnimLoadTransparency
};
inline constexpr uint32_t kPluginAnimLoadTransparency = 1;

struct PluginFrameRequest {
    uint32_t reserved[4] = {};
    uint32_t loadAlpha = 0;   // in
    uint32_t hasAlpha = 0;    // out
    uint32_t reserved2 = 0;
    uint32_t handleFlag = 0;  // in
};

struct AnimLoaderPlugin {
    const char* moduleName = nullptr;
    void* record = nullptr;            // the plug-in's record (the loader word)
    uint32_t interfaceKind = 0;        // 2: every call is answered with 0
    uint32_t disabled = 0;
    uint32_t explicitlyRequested = 0;  // on the list only because a loader string named it
    void* (*OpenAnim)(const char* path, PluginAnimInfo* info) = nullptr;
    uint32_t* (*LoadFrame)(void* anim, int32_t index, PluginFrameRequest* request) = nullptr;
    void (*FreeFrame)(void* anim, uint32_t* pixels) = nullptr;
    int32_t (*GetFrameDelay)(void* anim, int32_t index) = nullptr;
    void (*CloseAnim)(void* anim) = nullptr;
};
std::vector<AnimLoaderPlugin*>& AnimLoaderPlugins();
// Set by the plug-in host: puts the plug-ins a loader string names on the
// list before it is walked. Null: nothing to select.
using SelectAnimLoadersFunction = void (*)(const char* loaders);
void SetSelectAnimLoaders(SelectAnimLoadersFunction function);
// "inbuilt", "native", or the module name of a listed plug-in ("" else).
const char* AnimLoaderName(uintptr_t loader);

// The frame record handed to a saver plug-in's WriteAnimFrame.
struct PluginSaverFrame {
    const void* pixels = nullptr;      // indices or ARGB words
    const uint32_t* palette = nullptr;  // ARGB entries of indexed frames
    uint32_t bytesPerRow = 0;
    uint32_t colourCount = 0;
    uint32_t transparentIndex = 0;
    uint32_t delay = 0;
    uint32_t flags = 0;  // kSaverFrameAlpha, kSaverFrameTransparentIndex
    uint32_t format = 0;
};
enum : uint32_t { kSaverFrameAlpha = 1, kSaverFrameTransparentIndex = 2 };
// Format entry flags and stream modes.
enum : uint32_t { kAnimSaverTrueColour = 1, kAnimSaverAlpha = 4 };
enum : uint32_t { kAnimStreamPalette = 1, kAnimStreamAlpha = 4 };

struct AnimSaverFormat {
    uint32_t flags = 0;
    uint32_t format = 0;
};

struct AnimSaverPlugin {
    const char* moduleName = nullptr;
    uint32_t interfaceKind = 0;  // 2: cannot be called
    uint32_t disabled = 0;
    std::vector<AnimSaverFormat> formats;
    void* (*BeginAnimStream)(const char* file, int32_t width, int32_t height, uint32_t mode, int32_t quality,
                             int32_t fps) = nullptr;
    int32_t (*WriteAnimFrame)(void* stream, const PluginSaverFrame* frame, uint32_t format) = nullptr;
    void (*FinishAnimStream)(void* stream) = nullptr;
};
std::vector<AnimSaverPlugin*>& AnimSaverPlugins();

}  // namespace tb::anim
