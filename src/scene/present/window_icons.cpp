/*
 * Loads the applet's window icons from the icon table, keeps them for the process and merges them
 * with the platform's icons on request. LoadIconList decodes each filled slot, checks its size and
 * replaces the kept list only when every slot succeeded. It then has the platform forget its
 * applet icons and adopt them anew. Running out of memory becomes an error code while loading and
 * an empty list while merging.
 */
#include "scene/present/window_icons.h"

#include <cstdio>
#include <new>

#include "common/error_codes.h"
#include "kernel/applet_info.h"
#include "kernel/errors.h"
#include "kernel/messages.h"
#include "platform/window_icons.h"
#include "scene/codecs/image_loaders.h"

namespace tb::display {

namespace {

// One per process: the one applet's window icons, given to every window it opens.
std::vector<WindowIcon> g_icons;

// Releases a loaded image when it goes out of scope.
struct HandleRef {
    image::ImageHandle* handle = nullptr;
    ~HandleRef() { image::ReleaseImageHandle(handle); }
};

bool IsSlotSize(const kernel::IconRow& row, int32_t width, int32_t height) {
    return width == int32_t(row.width) && height == int32_t(row.height);
}

ErrorCode WrongSize(const kernel::IconRow& row) {
    // The argument is the size the slot demands, not the one found: a 48 by 48 slot gives "48x48".
    char size[32];
    std::snprintf(size, sizeof size, "%ux%u", row.width, row.height);
    kernel::SetErrorArg(size);
    return ERR_ICONDIMS;
}

// One slot's picture as an icon of exactly the slot's size. The size its
// header gives is checked first: a few bytes can declare a picture of
// gigabytes, which must not be decoded only to be refused.
ErrorCode LoadIcon(const kernel::IconRow& row, WindowIcon* out) {
    int32_t width = 0, height = 0;
    // A probe that recognises nothing is no error here; the full load below then decides and
    // reports.
    if (image::ProbeImageLoaders(row.chunkName.c_str(), nullptr, nullptr, nullptr, &width, &height, nullptr,
                                 nullptr) &&
        !IsSlotSize(row, width, height))
        return WrongSize(row);
    HandleRef loaded;
    int32_t rowLength = 0, hasAlpha = 0;
    if (ErrorCode err = image::LoadImageWithLoaders({.fileName = row.chunkName.c_str(), .out = &loaded.handle,
                                                     .width = &width, .height = &height, .rowLength = &rowLength,
                                                     .hasAlpha = &hasAlpha}))
        return err;
    // Checked again on the decoded picture, since the probe may have given no size.
    if (!IsSlotSize(row, width, height)) return WrongSize(row);
    const uint32_t* pixels = image::GetImageHandleBitmap(loaded.handle);
    if (!pixels || rowLength < width) return ERR_ICONDIMS;
    // Pictures without alpha get their top byte filled: 0x00123456 becomes 0xFF123456. With alpha
    // the pixels stay as they are.
    const uint32_t opaque = hasAlpha ? 0 : 0xFF000000u;
    out->pixels.resize(size_t(width) * size_t(height));
    // Source rows may be longer than the picture, and the surplus is dropped. With width 48 and
    // row length 64, pixel (5, 2) moves from index 133 to 101.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            out->pixels[size_t(y) * size_t(width) + size_t(x)] = pixels[size_t(y) * size_t(rowLength) + size_t(x)] | opaque;
    out->width = width;
    out->height = height;
    out->flags = (row.standard ? kIconDefault : 0) | (row.selected ? kIconSecondSet : 0);
    return ERR_NONE;
}

}  // namespace

ErrorCode LoadIconList(bool verbose) {
    std::vector<WindowIcon> list;
    const kernel::IconRow* rows = kernel::IconTable();
    for (size_t i = 0; i < kernel::kIconRows; ++i) {
        const kernel::IconRow& row = rows[i];
        if (row.chunkName.empty()) continue;
        if (verbose) {
            kernel::InterruptStatusLine();
            kernel::PrintStatus(kernel::GetLocaleMessage(kernel::MSG_LOADINGICON), row.chunkName.c_str(), 1);
        }
        WindowIcon icon;
        ErrorCode err = ERR_NONE;
        // Covers both the pixel buffer and the list growing, so that a failed allocation also
        // reaches the status output below.
        try {
            err = LoadIcon(row, &icon);
            if (!err) list.push_back(std::move(icon));
        } catch (const std::bad_alloc&) {
            err = ERR_MEM;
        }
        if (err) {
            if (verbose) kernel::PrintStatusFailed();
            return err;
        }
        if (verbose) kernel::PrintStatusDone();
    }
    // An error above returns before this point and leaves the previous icons in use.
    g_icons = std::move(list);
    platform::ForgetAppletIcons();
    platform::AdoptAppletIcons();
    return ERR_NONE;
}

const std::vector<WindowIcon>& WindowIcons() { return g_icons; }

void FreeIconList() {
    // Swapping with an empty temporary gives the memory back, which clearing the vector need not
    // do.
    std::vector<WindowIcon>().swap(g_icons);
    platform::ForgetAppletIcons();
}

std::vector<WindowIcon> PluginIconList() {
    std::vector<WindowIcon> list;
    try {
        for (platform::IconImage& icon : platform::OSGetIconList()) {
            // Skips platform icons whose pixel count doesn't match their size, as readers of the
            // list go by width and height.
            if (icon.width <= 0 || icon.height <= 0 || icon.pixels.size() != size_t(icon.width) * size_t(icon.height))
                continue;
            list.push_back({std::move(icon.pixels), icon.width, icon.height, 0});
        }
        // An own icon is added unless the list has one of equal size and equal kIconSecondSet
        // flag. Platform icons carry flags 0, so they never displace an icon of the second set.
        for (const WindowIcon& mine : g_icons) {
            bool present = false;
            for (size_t i = 0; i < list.size() && !present; ++i)
                present = list[i].width == mine.width && list[i].height == mine.height &&
                          (list[i].flags & kIconSecondSet) == (mine.flags & kIconSecondSet);
            if (!present) list.push_back(mine);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return list;
}

}  // namespace tb::display
