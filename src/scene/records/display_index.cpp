#include "scene/records/display_index.h"

#include <iterator>
#include <map>
#include <unordered_map>

#include "scene/records/display.h"
#include "kernel/object_index.h"
#include "platform/display_link.h"
#include "platform/memory.h"

namespace tb::display {

namespace {

// One per process: the ids of the displays in the one display list.
kernel::ObjectIndex g_index;
// How many displays in the list show each picture.
std::unordered_map<const image::BGPicNode*, int32_t> g_views;

void CountView(const image::BGPicNode* bgpic, int32_t delta) {
    if (!bgpic) return;
    int32_t& n = g_views[bgpic];
    n += delta;
    if (n <= 0) g_views.erase(bgpic);
}

// The displays of the open-window chain by their place in the list.
std::map<uint64_t, DisplayRecord*> g_openWindows;

platform::PlatformDisplay* PlatformWindowOf(DisplayRecord* d) { return static_cast<platform::PlatformDisplay*>(d->win.window); }

// Puts the display's window into the chain at its place in the list.
void ChainWindow(DisplayRecord* d) {
    if (!d->win.platformWindowOpen || !d->win.window || !g_index.IsMember(&d->header)) return;
    auto [at, added] = g_openWindows.try_emplace(d->header.links.order, d);
    if (!added) return;
    platform::PlatformDisplay* p = PlatformWindowOf(d);
    auto after = std::next(at);
    p->next = after == g_openWindows.end() ? nullptr : PlatformWindowOf(after->second);
    if (at != g_openWindows.begin()) PlatformWindowOf(std::prev(at)->second)->next = p;
}

// Takes the display's window out of the chain. Its own `next` stays, so
// that a walk standing on it goes on.
void UnchainWindow(DisplayRecord* d) {
    auto at = g_openWindows.find(d->header.links.order);
    if (at == g_openWindows.end() || at->second != d) return;
    if (at != g_openWindows.begin()) PlatformWindowOf(std::prev(at)->second)->next = PlatformWindowOf(d)->next;
    g_openWindows.erase(at);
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
        g_openWindows.clear();
    }
    const bool wasMember = g_index.IsMember(&display->header);
    if (wasMember) UnchainWindow(display);
    g_index.Append(Head(), &display->header);
    if (!wasMember) CountView(display->bgpic, 1);
    ChainWindow(display);
}

void UnlinkIndexedDisplay(DisplayRecord* display) {
    if (g_index.IsMember(&display->header)) {
        UnchainWindow(display);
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
    g_openWindows.clear();
}

void NotePlatformWindowOpened(DisplayRecord* display) {
    if (display->win.platformWindowOpen) return;
    display->win.platformWindowOpen = true;
    ChainWindow(display);
}

void NotePlatformWindowClosed(DisplayRecord* display) {
    if (!display->win.platformWindowOpen) return;
    UnchainWindow(display);
    display->win.platformWindowOpen = false;
}

platform::PlatformDisplay* FirstOpenPlatformWindow() {
    return g_openWindows.empty() ? nullptr : PlatformWindowOf(g_openWindows.begin()->second);
}

void SetDisplayPicture(DisplayRecord* display, image::BGPicNode* bgpic) {
    if (display->bgpic == bgpic) return;
    if (g_index.IsMember(&display->header)) {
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
