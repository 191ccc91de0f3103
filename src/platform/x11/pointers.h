// Mouse pointers of display windows: the default, the busy and colour
// pointers made from ARGB images (one X cursor per connection, made lazily).
#pragma once

#include <X11/Xcursor/Xcursor.h>

#include <cstdint>

#include "common/error_codes.h"
#include "platform/x11/connection.h"
#include "platform/display_link.h"

namespace tb::platform {

struct PlatformPointer {
    PlatformPointer* next = nullptr;
    DisplayConnection* connection = nullptr;  // null in the first node
    XcursorImage* image = nullptr;            // first node only
    Cursor cursor = 0;
};

// Makes a colour pointer from width x height ARGB pixels (straight alpha).
// ERR_XCURSOR without the Xcursor library, ERR_MEM.
ErrorCode OSCreatePointer(const uint32_t* argb, int32_t hotX, int32_t hotY, PlatformPointer** out,
                          uint32_t* width, uint32_t* height);
// kind 0 the default pointer, 1 busy, anything else the colour pointer.
void OSSetPointer(PlatformDisplay* d, PlatformPointer* pointer, uint32_t kind);
void OSShowPointer(PlatformDisplay* d);
void OSHidePointer(PlatformDisplay* d);
void OSMovePointer(PlatformDisplay* d, int32_t x, int32_t y);
void OSFreePointer(PlatformPointer* pointer);

}  // namespace tb::platform
