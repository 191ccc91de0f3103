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

std::vector<long>& IconSet() {
    static std::vector<long> set = [] {
        std::vector<long> v;
        v.reserve(kIconSetLength);
        for (int32_t size : kIconSizes) {
            v.push_back(size);
            v.push_back(size);
            for (int32_t y = 0; y < size; ++y)
                for (int32_t x = 0; x < size; ++x) v.push_back(IconPixel(x, y, size));
        }
        return v;
    }();
    return set;
}

}  // namespace

const std::vector<long>& BuiltInIconSet() { return IconSet(); }

std::vector<IconImage> OSGetIconList() {
    std::vector<IconImage> list;
    std::vector<AppletIcon> applet = Services().AppletIcons();
    std::vector<long>& set = IconSet();
    try {
        size_t pos = 0;
        for (int32_t size : kIconSizes) {
            const size_t count = static_cast<size_t>(size) * size;
            long* builtIn = set.data() + pos + 2;
            IconImage icon;
            icon.width = icon.height = size;
            auto own = std::find_if(applet.begin(), applet.end(), [&](const AppletIcon& a) {
                return a.pixels && a.width == size && a.height == size;
            });
            if (own != applet.end()) {
                icon.pixels.assign(own->pixels, own->pixels + count);
                std::copy(own->pixels, own->pixels + count, builtIn);
            } else {
                icon.pixels.resize(count);
                for (size_t i = 0; i < count; ++i) icon.pixels[i] = static_cast<uint32_t>(builtIn[i]);
            }
            list.push_back(std::move(icon));
            pos += 2 + count;
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return list;
}

}  // namespace tb::platform
