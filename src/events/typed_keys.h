// The keys typed on a display since the last look: the key codes of the
// queued key-down events (of that display, or of none), taken off the queue
// with every other queued event.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::display {
struct DisplayRecord;
}

namespace tb::events {

std::vector<uint32_t> TakeTypedKeys(const display::DisplayRecord* display);

}  // namespace tb::events
