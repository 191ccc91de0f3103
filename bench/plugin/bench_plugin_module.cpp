// The plug-in the start-up benchmark loads 20 copies of: an image loader
// whose module name is its own file name.
#include <cstring>

#include "tamberlyn/plugin.h"

namespace {
char gModule[256];
}

TB_PLUGIN_EXPORT int32_t InitPlugin(tbPluginRecord* r, const tbPluginAPI*, const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t n = std::strlen(name);
    if (n < 5 || n >= sizeof gModule) return 0;
    std::memcpy(gModule, name, n - 4);
    gModule[n - 4] = 0;
    r->modulename = gModule;
    r->caps = PLUGINCAPS_IMAGE;
    return 1;
}
TB_PLUGIN_EXPORT void ClosePlugin(void) {}
TB_PLUGIN_EXPORT int32_t IsImage(const char*, tbImageInfo*) { return 0; }
TB_PLUGIN_EXPORT void* LoadImage(const char*, tbImageInfo*) { return nullptr; }
TB_PLUGIN_EXPORT uint32_t* GetImage(void*, tbImageInfo*) { return nullptr; }
TB_PLUGIN_EXPORT void FreeImage(void*) {}
TB_PLUGIN_EXPORT int32_t TransformImage(void*, const double*, int32_t, int32_t) { return 0; }
