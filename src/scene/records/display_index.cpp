#include "scene/records/display_index.h"

#include <unordered_map>

#include "scene/records/display.h"
#include "kernel/object_index.h"
#include "platform/memory.h"

namespace tb::display {

namespace {

kernel::ObjectIndex g_index;
// How many displays in the list show each picture.
std::unordered_map<const image::BGPicNode*, int32_t> g_views;

void CountView(const image::BGPicNode* bgpic, int32_t delta) {
    if (!bgpic) return;
    int32_t& n = g_views[bgpic];
    n += delta;
    if (n <= 0) g_views.erase(bgpic);
}

kernel::ObjectHeader** Head() { return reinterpret_cast<kernel::ObjectHeader**>(&Displays().displayList); }

// The display whose header this is (the header is the record's first
// member, as the list's own links assume).
DisplayRecord* RecordOf(kernel::ObjectHeader* header) {
    return static_cast<DisplayRecord*>(static_cast<void*>(header));
}

}  // namespace

void LinkIndexedDisplay(DisplayRecord* display) {
    // A list emptied without the index knowing starts the index afresh.
    if (!*Head()) {
        g_index.Clear();
        g_views.clear();
    }
    g_index.Append(Head(), &display->header);
    CountView(display->bgpic, 1);
}

void UnlinkIndexedDisplay(DisplayRecord* display) {
    if (g_index.Contains(&display->header)) {
        g_index.Unlink(Head(), &display->header);
        CountView(display->bgpic, -1);
        return;
    }
    // Not linked through the index: walk (nothing else links displays).
    for (kernel::ObjectHeader** p = Head(); *p; p = &(*p)->next) {
        if (*p == &display->header) {
            *p = display->header.next;
            display->header.next = nullptr;
            return;
        }
    }
}

void ForgetIndexedDisplays() {
    g_index.Clear();
    g_views.clear();
}

void SetDisplayPicture(DisplayRecord* display, image::BGPicNode* bgpic) {
    if (display->bgpic == bgpic) return;
    if (g_index.Contains(&display->header)) {
        CountView(display->bgpic, -1);
        CountView(bgpic, 1);
    }
    display->bgpic = bgpic;
}

bool DisplayListShowsPicture(const image::BGPicNode* bgpic) { return bgpic && g_views.count(bgpic) != 0; }

DisplayRecord* FindIndexedDisplay(const kernel::ObjectID& id) {
    platform::Mutex* mutex = Displays().displayListMutex;
    if (mutex) platform::LockMutex(mutex);
    kernel::ObjectHeader* found = g_index.FindFirst(id);
    if (mutex) platform::UnlockMutex(mutex);
    return RecordOf(found);
}

}  // namespace tb::display
