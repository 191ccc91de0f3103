// Display and requester adapters that plug-ins install from their
// RequirePlugin entry point, and the display adapter's bitmap glue.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "plugin/script_handle.h"
#include "tamberlyn/plugin.h"

namespace tb::gfx {
struct BitmapHandle;
}

namespace tb::plugin {

// Installs the display adapter: ERR_OLDAPPLET, ERR_WRONGUSAGE (no display
// capability), ERR_SETADAPTER (outside the require step, or the active
// adapter asked not to be replaced). Tags: 1 pixel format (default 10),
// 2 drawing word, 3 video-bitmap feature word.
[[nodiscard]] ErrorCode SetDisplayAdapterForPlugin(tbPluginRecord* record, uint32_t flags, const tbTag* tags);
[[nodiscard]] ErrorCode SetRequesterAdapterForPlugin(tbPluginRecord* record, uint32_t flags);
// The timer adapter (the display library's intervals and timeouts keep it)
// and the expiry of one of its timers.
[[nodiscard]] ErrorCode SetTimerAdapterForPlugin(tbPluginRecord* record, uint32_t flags);
[[nodiscard]] ErrorCode FireAdapterTimerForPlugin(ScriptHandle* script, uint32_t timer);
tbPluginRecord* InstalledDisplayAdapter();
// Forgets both adapters (at exit, before the plug-ins are unloaded).
void ClearAdapters();

// A display adapter bitmap from ARGB pixels. Mode 0 copies the pixels with
// alpha from *alpha (freed and cleared once the adapter took it), else 0
// where the colour is keyColour, else 255; mode 1 hands the pixels on as
// they are. 0 with *out, 0 with *fallback = 1 when the adapter allows the
// caller to make a software bitmap instead (the alpha channel is then left
// alone), ERR_MEM or ERR_BITMAP.
[[nodiscard]] ErrorCode BuildARGBBitmap(const uint32_t* pixels, int64_t keyColour, int32_t width, int32_t height,
                                        uint32_t modulo, uint32_t mode, uint32_t flags, gfx::BitmapHandle** out,
                                        gfx::BitmapHandle** alpha, int* fallback);

}  // namespace tb::plugin
