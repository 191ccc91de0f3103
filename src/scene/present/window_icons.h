// The applet's own window icons: loaded at start-up from the icon table the
// applet brought, shown by the windows opened afterwards and handed to
// plug-ins that ask for the window icons.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "common/error_codes.h"

namespace tb::display {

// Icon flags.
inline constexpr uint32_t kIconDefault = 1;    // the applet marked it as its default icon
inline constexpr uint32_t kIconSecondSet = 2;  // an icon of the second (selected-state) set

struct WindowIcon {
    std::vector<uint32_t> pixels;  // width x height ARGB words, rows without padding
    int32_t width = 0, height = 0;
    uint32_t flags = 0;
};

// Loads every filled slot of the icon table, in slot order, through the
// image loaders: with verbose a status line "Loading icon 32x32..." each
// (unless quiet). A picture without alpha is made opaque. A picture whose
// size is not the slot's fails with ERR_ICONDIMS and the slot's size
// ("32x32") as the error argument, before it is decoded when its header
// tells the size; a picture that does not load fails with
// the loader's error. On failure the icons loaded so far are dropped. The
// loaded list replaces the one before, and the windows opened from now on
// show its icons of the window-icon sizes.
[[nodiscard]] ErrorCode LoadIconList(bool verbose);
// The loaded icons (empty when the applet brought none).
const std::vector<WindowIcon>& WindowIcons();
// Drops the icons; windows opened afterwards show the built-in ones.
void FreeIconList();

// The window icons a plug-in gets: the built-in set, each taking the
// applet's icon of its size, then a copy of every applet icon of a size and
// set the list does not have yet. Empty when memory runs out.
std::vector<WindowIcon> PluginIconList();

}  // namespace tb::display
