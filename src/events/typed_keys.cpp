/*
 * Peeks through the whole queue by index, keeps the matching key codes in queue order and then
 * empties the queue, all under one hold of its mutex.
 */
#include "events/typed_keys.h"

#include <mutex>

#include "events/event_queue.h"

namespace tb::events {

namespace {

constexpr uint32_t kKeyEvent = 3;

}  // namespace

std::vector<uint32_t> TakeTypedKeys(const display::DisplayRecord* d) {
    std::vector<uint32_t> keys;
    std::lock_guard<std::recursive_mutex> lock(display::GlobalEventQueue().Mutex());
    display::EventOut e;
    for (uint32_t i = 0; display::PeekEvent(i, &e, 0); ++i)
        if (e.type == kKeyEvent && e.words[0] && (!e.display || e.display == d)) keys.push_back(e.words[2]);
    display::FlushEvents(display::kFlushAll, 0);
    return keys;
}

}  // namespace tb::events
