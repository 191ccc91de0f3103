// The old drawing plug-in ("drawlumen" 1.0 and 1.1) predates the current
// form of ":::chunk" names: it is handed the older form, and while its
// LoadImage runs the host's file and directory open slots open the name the
// image was asked for instead of whatever the plug-in passes them.
//
// Main thread only.
#pragma once

#include <string>

#include "plugin/plugin_loader.h"

namespace tb::image {
struct ImageInfo;
}

namespace tb::plugin {

using LoadImageEntry = void* (*)(const char* file, image::ImageInfo* info);

// True for the module named exactly "drawlumen" of version 1, revision 0 or 1.
bool IsOldDrawingPlugin(const PluginRecord* record);
// The LoadImage entry to put on the image loader list for that plug-in: it
// calls `entry` the older way. Other plug-ins keep their own entry.
LoadImageEntry OldDrawingLoadImage(const PluginRecord* record, LoadImageEntry entry);
// The older form of a file ":::chunk" name: ":::chunk" offset ":" size "*"
// file part of the embedded name "/" path. Other names stay as they are.
std::string OldChunkName(const char* name);
// While the old plug-in's LoadImage runs: the name the image was asked for,
// which the open slots use instead of the plug-in's. Null otherwise.
const char* KeptOpenName();

}  // namespace tb::plugin
