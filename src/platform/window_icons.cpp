// The player's own window icons, drawn at start-up: a rounded tile with a
// vertical colour ramp and a light diagonal band, in five sizes.
#include "platform/window_icons.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/display_link.h"

namespace tb::platform {

namespace {

constexpr int32_t kIconSizes[5] = {16, 24, 32, 48, 256};

uint32_t IconPixel(int32_t x, int32_t y, int32_t size) {
    const double s = size, r = s * 0.2;
    const double cx = std::clamp(x + 0.5, r, s - r), cy = std::clamp(y + 0.5, r, s - r);
    // Off the rounded corners one side is zero: the distance is the other
    // one exactly, without a hypot for each of the 70,000 pixels.
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    const double dist = dx == 0 ? std::fabs(dy) : dy == 0 ? std::fabs(dx) : std::hypot(dx, dy);
    const double cover = std::clamp(r - dist + 0.5, 0.0, 1.0);
    if (cover <= 0) return 0;
    const double t = (y + 0.5) / s;
    uint32_t red = static_cast<uint32_t>(40 + 60 * t), green = static_cast<uint32_t>(90 + 80 * t),
             blue = static_cast<uint32_t>(200 - 60 * t);
    const double band = std::fabs((x + 0.5) - (y + 0.5) - s * 0.1) / s;
    if (band < 0.12) red = green = blue = 240;
    const uint32_t alpha = static_cast<uint32_t>(cover * 255.0 + 0.5);
    return alpha << 24 | red << 16 | green << 8 | blue;
}

constexpr size_t kIconCount = sizeof kIconSizes / sizeof kIconSizes[0];

// The applet's own icons that replaced built-in ones (empty where none did).
// The built-in pixels are not kept: they are made again where they are read,
// a piece at a time, so no window needs the whole set in memory.
struct OwnIcons {
    std::mutex mutex;
    std::vector<uint32_t> pixels[kIconCount];
};

OwnIcons& Own() {
    static OwnIcons own;
    return own;
}

// Value k of icon i in the _NET_WM_ICON layout: width, height, pixels.
long IconValue(const OwnIcons& own, size_t i, size_t k) {
    const int32_t size = kIconSizes[i];
    if (k < 2) return size;
    const size_t pixel = k - 2;
    if (!own.pixels[i].empty()) return static_cast<long>(own.pixels[i][pixel]);
    return static_cast<long>(IconPixel(static_cast<int32_t>(pixel % size), static_cast<int32_t>(pixel / size), size));
}

}  // namespace

size_t ReadIconSet(size_t offset, long* out, size_t count) {
    OwnIcons& own = Own();
    std::lock_guard<std::mutex> lock(own.mutex);
    size_t filled = 0, start = 0;
    for (size_t i = 0; i < kIconCount && filled < count; ++i) {
        const size_t length = 2 + static_cast<size_t>(kIconSizes[i]) * kIconSizes[i];
        for (size_t k = offset + filled > start ? offset + filled - start : 0; k < length && filled < count; ++k)
            out[filled++] = IconValue(own, i, k);
        start += length;
    }
    return filled;
}

std::vector<long> BuiltInIconSet() {
    std::vector<long> set(kIconSetLength);
    set.resize(ReadIconSet(0, set.data(), set.size()));
    return set;
}

namespace {

// The applet's icon of exactly that size (the first one the list has), or
// null.
const AppletIcon* AppletIconOfSize(const std::vector<AppletIcon>& applet, int32_t size) {
    auto mine = std::find_if(applet.begin(), applet.end(), [&](const AppletIcon& a) {
        return a.pixels && a.width == size && a.height == size;
    });
    return mine != applet.end() ? &*mine : nullptr;
}

}  // namespace

std::vector<IconImage> OSGetIconList() {
    std::vector<IconImage> list;
    std::vector<AppletIcon> applet = Services().AppletIcons();
    OwnIcons& own = Own();
    std::lock_guard<std::mutex> lock(own.mutex);
    try {
        for (size_t i = 0; i < kIconCount; ++i) {
            const int32_t size = kIconSizes[i];
            const size_t count = static_cast<size_t>(size) * size;
            IconImage icon;
            icon.width = icon.height = size;
            if (const AppletIcon* mine = AppletIconOfSize(applet, size)) {
                icon.pixels.assign(mine->pixels, mine->pixels + count);
                own.pixels[i] = icon.pixels;
            } else {
                icon.pixels.resize(count);
                for (size_t k = 0; k < count; ++k) icon.pixels[k] = static_cast<uint32_t>(IconValue(own, i, k + 2));
            }
            list.push_back(std::move(icon));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return list;
}

void AdoptAppletIcons() {
    std::vector<AppletIcon> applet = Services().AppletIcons();
    OwnIcons& own = Own();
    std::lock_guard<std::mutex> lock(own.mutex);
    for (size_t i = 0; i < kIconCount; ++i) {
        const int32_t size = kIconSizes[i];
        if (const AppletIcon* mine = AppletIconOfSize(applet, size)) {
            try {
                own.pixels[i].assign(mine->pixels, mine->pixels + static_cast<size_t>(size) * size);
            } catch (const std::bad_alloc&) {
                // Out of memory: windows keep the built-in icon of that size.
                own.pixels[i].clear();
            }
        }
    }
}

void ForgetAppletIcons() {
    OwnIcons& own = Own();
    std::lock_guard<std::mutex> lock(own.mutex);
    for (std::vector<uint32_t>& pixels : own.pixels) std::vector<uint32_t>().swap(pixels);
}

}  // namespace tb::platform
