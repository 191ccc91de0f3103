// What the display layer would describe of the windows the platform tests
// make: a store of descriptions by window and the describe service over it.
// Tests change a window's description here, as the display layer changes its
// records, and the back-end reads it at its next operation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/display_link.h"

namespace tb::platform::described {

struct TestDescription {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t flags = 0;
    std::string title = "Tamberlyn test";
    std::string server;
    int32_t monitor = 0;
    bool fullScreen = false;
    uint32_t state = 1;
    PlatformDisplay* owner = nullptr;
    bool closeHandled = false, dropFileHandler = false, clipboardChangeHandler = false;
    int32_t offsetX = 0, offsetY = 0;
    std::vector<DisplayRegion> dragRegions, sizeRegions;
};

inline std::map<const PlatformDisplay*, TestDescription>& DescriptionStore() {
    static std::map<const PlatformDisplay*, TestDescription> store;
    return store;
}

// The description of a window (made on first use).
inline TestDescription& Desc(const PlatformDisplay* d) { return DescriptionStore()[d]; }

inline void ForgetDescriptions() { DescriptionStore().clear(); }

// The describe service over the store.
inline void DescribeFromStore(const PlatformDisplay* d, WindowDescription* out) {
    auto it = DescriptionStore().find(d);
    if (it == DescriptionStore().end()) return;
    const TestDescription& t = it->second;
    out->x = t.x;
    out->y = t.y;
    out->width = t.width;
    out->height = t.height;
    out->flags = t.flags;
    out->title = t.title.c_str();
    out->server = t.server.c_str();
    out->monitor = t.monitor;
    out->fullScreen = t.fullScreen;
    out->state = t.state;
    out->owner = t.owner;
    out->closeHandled = t.closeHandled;
    out->dropFileHandler = t.dropFileHandler;
    out->clipboardChangeHandler = t.clipboardChangeHandler;
    out->offsetX = t.offsetX;
    out->offsetY = t.offsetY;
    out->dragRegions = t.dragRegions.data();
    out->dragRegionCount = t.dragRegions.size();
    out->sizeRegions = t.sizeRegions.data();
    out->sizeRegionCount = t.sizeRegions.size();
}

}  // namespace tb::platform::described
