// The window icons: the player's built-in set and the applet's own icons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tb::platform {

// The window icons in the _NET_WM_ICON layout (69,706 values: five icons of
// 16, 24, 32, 48 and 256 pixels square, each width, height and its pixels):
// the built-in ones, or the applet's own where OSGetIconList took them.
constexpr size_t kIconSetLength = 69706;
// Fills out with up to count values of the set from offset on; returns how
// many (fewer only at the end of the set).
size_t ReadIconSet(size_t offset, long* out, size_t count);
// The whole set at once.
std::vector<long> BuiltInIconSet();

struct IconImage {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};
// The five window icons: the applet's own icon of a size where it has one
// (which also replaces the built-in one for windows opened afterwards), else
// the built-in one.
std::vector<IconImage> OSGetIconList();
// Takes the applet's own icons (the display services' AppletIcons) over the
// built-in ones of the same sizes, for the windows opened from now on;
// ForgetAppletIcons goes back to the built-in set.
void AdoptAppletIcons();
void ForgetAppletIcons();

}  // namespace tb::platform
