// The system clipboard as the bindings see it: text (ISO-8859-1 inside the
// player) and images. The window system's side lives with its back-end.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "platform/window_backend.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::platform {

// Clipboard kinds.
enum : uint32_t { kClipNone = 0, kClipText = 1, kClipImage = 2 };

struct ClipboardData {
    char* text = nullptr;                // ISO-8859-1, NUL-terminated, OSAlloc'd
    int32_t width = 0, height = 0;
    gfx::BitmapHandle* bitmap = nullptr;  // colour bitmap
    gfx::BitmapHandle* mask = nullptr;    // may be null
    gfx::BitmapHandle* alpha = nullptr;   // may be null
};

// Fetches the clipboard: *kind 1 text (out->text), 2 image (out->width,
// height, bitmap, alpha), 0 none or another format (no error). Pumps the
// events while it waits; an owner that stays silent for five seconds gives
// ERR_CLIPREAD. Errors: ERR_CLIPOPEN, ERR_CLIPREAD, ERR_MEM,
// ERR_LOADPICTURE2, ERR_ALLOCALPHA, or the error that stopped the script.
ErrorCode ReadClipboard(WindowEvents& events, ClipboardData* out, uint32_t* kind);
// Only the kind, no data fetched.
ErrorCode PeekClipboardType(WindowEvents& events, uint32_t* kind);
// Takes the selection and keeps the data to serve (kind 1 text, 2 image).
ErrorCode WriteClipboard(uint32_t kind, const ClipboardData* data);
// Takes the selection with nothing to serve but TARGETS.
ErrorCode OSClearClipboard();

// Hooks of the event library; nothing to do here (every window selects
// clipboard changes when it can and is always a drop target).
inline uint32_t OSSetClipboardWatch(void*, bool) { return 0; }
inline uint32_t OSSetDropTarget(void*, bool) { return 0; }

}  // namespace tb::platform
