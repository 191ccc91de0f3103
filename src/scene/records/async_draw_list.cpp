#include "scene/records/async_draw_list.h"

namespace tb::display {

namespace {
// One per process: asynchronous draws are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_list = nullptr;
}

kernel::ObjectHeader** AsyncDrawList() { return &g_list; }

AsyncDraw* FirstAsyncDraw() { return reinterpret_cast<AsyncDraw*>(g_list); }

bool DisplayHasAsyncDraws(const void* display) {
    for (AsyncDraw* n = FirstAsyncDraw(); n; n = n->Next())
        if (n->display == display) return true;
    return false;
}

}  // namespace tb::display
