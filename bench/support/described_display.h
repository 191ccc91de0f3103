// One display as the window code sees it, for benchmarks that open an X11
// window without the display layer: the platform asks for a display's size,
// style and server through its services, which this fills for one record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window_backend.h"
#include "platform/display_link.h"

namespace tb::bench {

inline void DescribeOneDisplay(platform::PlatformDisplay* display, int32_t width, int32_t height, uint32_t flags,
                               const std::string& server) {
    static platform::PlatformDisplay* described = nullptr;
    static platform::WindowDescription description;
    static std::string serverName;
    described = display;
    serverName = server;
    description = platform::WindowDescription{};
    description.width = width;
    description.height = height;
    description.flags = flags;
    description.state = 1;
    description.server = serverName.c_str();
    platform::DisplayServices services;
    services.FirstDisplay = [] { return described; };
    services.Describe = [](const platform::PlatformDisplay* d, platform::WindowDescription* out) {
        *out = d == described ? description : platform::WindowDescription{};
    };
    platform::SetDisplayServices(services);
}

}  // namespace tb::bench
