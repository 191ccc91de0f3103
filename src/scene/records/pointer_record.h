// The record of a pointer image, which a display points to while it shows
// it (DisplayInput::pointer) and shows again when its window is opened
// again. Making, finding and freeing pointer images is output/pointer_image.h.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::platform {
struct PlatformPointer;
}

namespace tb::display {

enum StandardPointer : int32_t {
    STDPTR_SYSTEM = 0,
    STDPTR_BUSY = 1,
    STDPTR_CUSTOM = 2,
};

struct PointerImage {
    kernel::ObjectHeader header;  // type 36
    int32_t width = 0, height = 0;
    platform::PlatformPointer* cursor = nullptr;  // none for the standard pointers
    int32_t type = STDPTR_SYSTEM;
    int32_t orphaned = 0;

    PointerImage* Next() const { return reinterpret_cast<PointerImage*>(header.next); }
};

}  // namespace tb::display
