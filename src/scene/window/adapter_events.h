// What a display adapter plug-in offers for events, seen from the adapter's
// window back-end: its event entries, and the window-event sink that carries
// the script of a round (the event engine's sink derives from it).
#pragma once

#include <cstdint>

#include "platform/window_backend.h"

namespace tb::display {

struct ScriptHandle;

// A display adapter's event entries (unset: the window system pumps). They
// are handed the script of the round (ScriptWindowEvents::Script). Filled by
// the plug-in host from the adapter plug-in's table.
struct AdapterEventEntries {
    uint32_t (*HandleEvents)(ScriptHandle* script, uint32_t flags, void* reserved) = nullptr;
    uint32_t (*WaitEvents)(ScriptHandle* script, uint32_t mode, uint32_t* out) = nullptr;
    // The display-attribute entry: tag 1 is the close-handled flag.
    void (*SetDisplayAttrs)(void* window, uint32_t tag, uintptr_t value) = nullptr;
};
void SetAdapterEventEntries(const AdapterEventEntries& entries);
// The entries while a display adapter is installed, else null.
const AdapterEventEntries* ActiveEventAdapter();

// Window events that know the script of their round.
class ScriptWindowEvents : public platform::WindowEvents {
public:
    // The script a display adapter's entries are handed (null: none).
    virtual ScriptHandle* Script() const { return nullptr; }
};

}  // namespace tb::display
