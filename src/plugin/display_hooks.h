// Display hooks, display input and window icons for plug-ins.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "tamberlyn/plugin.h"

namespace tb::kernel {
struct ObjectID;
}
namespace tb::display {
struct DisplayHook;
}

namespace tb::plugin {

using DisplayHookCallback = void (*)(display::DisplayHook* hook, uint32_t message, const void* data,
                                     void* userData);

// Attaches a hook to the display; null when the display is missing or its
// picture has transparency, or it double-buffers video. Tags: 1 width out
// (int32_t*), 2 height out, 3 wants frame messages.
display::DisplayHook* AddDisplayHookForPlugin(const kernel::ObjectID* id, DisplayHookCallback callback,
                                              void* userData, const tbTag* tags, uint32_t kind);
// Unlinks and frees the hook; an unknown hook is ignored.
void RemoveDisplayHookForPlugin(display::DisplayHook* hook);
// Input for the display that owns the hook (null: the first display).
// kinds: 0 pointer moved, 1-3 buttons, 4 wheel, 5 key (data: key, state,
// qualifiers). Key codes beyond the key table and input without a display
// are dropped.
void PostDisplayInput(display::DisplayHook* hook, uint32_t kind, const int32_t* data);

// The window icons as a new list (free with FreeIconListForPlugin): the
// built-in ones (taking the applet's icon of each size), then the applet's
// other icons; null when memory runs out.
tbIconImage* GetIconListForPlugin();
void FreeIconListForPlugin(tbIconImage* list);

}  // namespace tb::plugin
