// Compatibility with the old drawing plug-in's view of chunk names.

#include "plugin/old_drawing_plugin.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"

namespace tb::plugin {

namespace {

// The image loader entry of an old drawing plug-in, and the name it keeps.
struct OldDrawingPlugin {
    LoadImageEntry entry = nullptr;
    const char* keptName = nullptr;
};
// One per process: one such plug-in may answer for the whole player.
OldDrawingPlugin gOldPlugin;

void* LoadImageTheOldWay(const char* file, image::ImageInfo* info) {
    if (!gOldPlugin.entry) return nullptr;
    if (!file || !kernel::IsChunkName(file)) return gOldPlugin.entry(file, info);
    const std::string old = OldChunkName(file);
    // Restored on every way out, also when LoadImage is re-entered.
    const char* outer = gOldPlugin.keptName;
    gOldPlugin.keptName = file;
    void* object = gOldPlugin.entry(old.c_str(), info);
    gOldPlugin.keptName = outer;
    return object;
}

}  // namespace

bool IsOldDrawingPlugin(const PluginRecord* r) {
    return r && r->modulename && std::strcmp(r->modulename, "drawlumen") == 0 && r->version == 1 &&
           r->revision < 2;
}

LoadImageEntry OldDrawingLoadImage(const PluginRecord* record, LoadImageEntry entry) {
    if (!entry || !IsOldDrawingPlugin(record)) return entry;
    gOldPlugin.entry = entry;
    return &LoadImageTheOldWay;
}

std::string OldChunkName(const char* name) {
    kernel::ChunkName c;
    if (!name || !kernel::IsChunkName(name) || !kernel::ParseChunkName(name, &c) || c.memory) return name ? name : "";
    const std::string part = kernel::FilePartEx(c.embeddedName.c_str());
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%" PRIu64 ":%" PRIu64 "*", c.offset, c.size);
    return std::string(kernel::kChunkPrefix) + numbers + part + "/" + c.path;
}

const char* KeptOpenName() { return gOldPlugin.keptName; }

}  // namespace tb::plugin
