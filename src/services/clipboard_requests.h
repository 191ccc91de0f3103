// The clipboard as the system library's commands see it: text, or an image
// that comes from a brush and arrives as a new brush.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::platform {
class WindowEvents;
}

namespace tb::services {

// CLIPBOARD_ kinds as scripts see them.
enum : int32_t { kClipboardEmpty = 0, kClipboardText = 1, kClipboardImage = 2 };

// SetClipboard: kind text (the text) or image (the brush named by id, which
// must have a colour bitmap); any other kind is ERR_WRONGUSAGE.
struct SetClipboardRequest {
    int32_t kind = kClipboardEmpty;
    std::string text;
    kernel::ObjectID brush;
};
ErrorCode SetClipboard(const SetClipboardRequest& r);

// GetClipboard: what the clipboard holds; an image becomes a new brush with
// an automatic id (its handle in brushHandle). events serves the display
// while the answer is awaited.
struct ClipboardContents {
    int32_t kind = kClipboardEmpty;
    std::string text;
    void* brushHandle = nullptr;
};
ErrorCode GetClipboard(platform::WindowEvents& events, ClipboardContents* out);

// PeekClipboard: the kind only.
ErrorCode PeekClipboard(platform::WindowEvents& events, int32_t* kind);

}  // namespace tb::services
