/*
 * Keeps the process-wide display state and the list of display records, with the lookups, locking
 * and output redirection that work on them. Records are linked under the list mutex, which
 * OpenDisplayList must have created for the lock to have effect. Beside the list runs a second,
 * separately locked collection: threads note displays with queued video frames there, and the
 * drawing side takes them all in one go.
 */
#include "scene/records/display.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display_index.h"
#include "kernel/object_registry.h"
#include "kernel/errors.h"

namespace tb::display {

namespace {

// One per process: the display list of the one script state.
DisplayState g_state;

}  // namespace

DisplayState& Displays() { return g_state; }

DisplayRegions& DisplayRecord::Regions() {
    if (!win.regions) win.regions = std::make_unique<DisplayRegions>();
    return *win.regions;
}

const DisplayRegions& DisplayRecord::RegionsOrNone() const {
    // One shared all-zero block serves each display without regions, so reading never allocates.
    static const DisplayRegions kNone;
    return win.regions ? *win.regions : kNone;
}

// The guard keeps its own copy of the pointer, so it unlocks exactly the mutex it locked.
DisplayListLock::DisplayListLock() : mutex_(g_state.displayListMutex) {
    if (mutex_) platform::LockMutex(mutex_);
}

DisplayListLock::~DisplayListLock() {
    if (mutex_) platform::UnlockMutex(mutex_);
}

namespace {

struct QueuedFrameDisplays {
    std::mutex lock;
    std::vector<DisplayRecord*> noted;
    bool missed = false;  // a display could not be noted
};

QueuedFrameDisplays& FrameDisplays() {
    static QueuedFrameDisplays displays;
    return displays;
}

}  // namespace

void NoteQueuedVideoFrames(DisplayRecord* display) {
    QueuedFrameDisplays& q = FrameDisplays();
    std::lock_guard<std::mutex> hold(q.lock);
    // The flag keeps a display in the list at most once: ten queued frames make one entry.
    if (display->pendingFramesNoted) return;
    try {
        q.noted.push_back(display);
        // Set only after push_back succeeded; if that throws, the flag stays false and the next
        // frame tries again.
        display->pendingFramesNoted = true;
    } catch (const std::bad_alloc&) {
        q.missed = true;
    }
}

void ForgetQueuedVideoFrames(DisplayRecord* display) {
    QueuedFrameDisplays& q = FrameDisplays();
    std::lock_guard<std::mutex> hold(q.lock);
    if (!display->pendingFramesNoted) return;
    display->pendingFramesNoted = false;
    std::erase(q.noted, display);
}

bool TakeQueuedVideoFrameDisplays(std::vector<DisplayRecord*>* out) {
    out->clear();
    QueuedFrameDisplays& q = FrameDisplays();
    bool complete;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        // Flags are cleared under the same lock as the swap, so a frame queued afterwards notes
        // its display anew.
        for (DisplayRecord* d : q.noted) d->pendingFramesNoted = false;
        out->swap(q.noted);
        complete = !q.missed;
        q.missed = false;
    }
    // Sorting needs no lock, as the vector now belongs to the caller; threads can go on noting
    // displays meanwhile.
    std::sort(out->begin(), out->end(), [](const DisplayRecord* a, const DisplayRecord* b) {
        return a->header.links.order < b->header.links.order;
    });
    return complete;
}

void RegisterDispatcherCursors(DisplayRecord** nextDisplay, DisplayRecord** deliveringTo) {
    g_state.dispatchCursor = nextDisplay;
    g_state.dispatchTarget = deliveringTo;
}

namespace {
// One per process: the event queue installs its holder once; atomic for the threads that read it.
std::atomic<DisplayRecordHolder*> g_holder{nullptr};
}  // namespace

// Release here pairs with acquire in ReleaseDisplayReferences: a thread that sees the pointer also
// sees the holder as it was before it was stored.
void SetDisplayRecordHolder(DisplayRecordHolder* holder) { g_holder.store(holder, std::memory_order_release); }

void ReleaseDisplayReferences(const DisplayRecord* display) {
    if (DisplayRecordHolder* holder = g_holder.load(std::memory_order_acquire)) holder->LetGo(display);
}

ErrorCode FindDisplay(const ObjectID* id, DisplayRecord** out) {
    *out = FindIndexedDisplay(*id);
    if (*out) return ERR_NONE;
    if (id->handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id->id);
    return ERR_FINDDISPLAY;
}

DisplayRecord* FindDisplayByWindow(const void* window) {
    if (!window) return nullptr;
    for (DisplayRecord* d = g_state.displayList; d; d = d->Next())
        if (d->win.window == window) return d;
    return nullptr;
}

ErrorCode AddDisplayRecord(ObjectID* id, DisplayRecord** out) {
    auto* display = new (std::nothrow) DisplayRecord;
    if (!display) return ERR_MEM;
    display->header.type = kernel::OBJ_DISPLAY;
    display->header.id = id->id;
    // The incoming handle is only a flag that asks for an automatic id; its value is overwritten.
    if (id->handle) {
        display->header.handle = display;
        id->handle = display;
    }
    {
        DisplayListLock lock;
        LinkIndexedDisplay(display);
    }
    if (out) *out = display;
    return ERR_NONE;
}

void BeginDisplayRedirect(DisplayRecord* display, int32_t keepLayers, int32_t width) {
    // A nested call changes nothing, since saving again would replace the real state with the
    // redirected one. The first EndDisplayRedirect therefore ends the redirection, however many
    // calls began it.
    if (display->output.redirectDepth) return;
    display->output.redirectDepth = 1;
    display->output.savedLayersOn = display->output.layersOn;
    std::memcpy(display->output.savedClipState, display->clipState, sizeof display->clipState);
    if (keepLayers != 1) display->output.layersOn = 0;
    display->clipState[0] = 0;
    display->clipState[1] = 0;
    display->clipState[2] = 0;
    // The right margin is inclusive: width 640 gives 639.
    display->clipState[3] = static_cast<uintptr_t>(static_cast<intptr_t>(width) - 1);
}

// Call only after BeginDisplayRedirect: the saved values are restored without a look at
// redirectDepth.
void EndDisplayRedirect(DisplayRecord* display) {
    display->output.layersOn = display->output.savedLayersOn;
    std::memcpy(display->clipState, display->output.savedClipState, sizeof display->clipState);
    display->output.redirectDepth = 0;
}

void UpdateOutputBGPic(DisplayRecord* display) {
    // This stores a result, not a live link, so call it again when doubleBuffer or either picture
    // pointer changes.
    g_state.outputBGPic = display->output.doubleBuffer && display->output.doubleBufferBGPic ? display->output.doubleBufferBGPic
                                                                              : display->bgpic;
}

ErrorCode OpenDisplayList() {
    if (!g_state.displayListMutex) {
        g_state.displayListMutex = platform::CreateMutex();
        if (!g_state.displayListMutex) return ERR_SEMAPHORE;
    }
    return ERR_NONE;
}

ErrorCode RegisterDisplayLists() {
    // The cast relies on the header being the record's first member, which display.h asserts.
    if (ErrorCode err = kernel::RegisterObjectList(reinterpret_cast<kernel::ObjectHeader**>(&g_state.displayList)))
        return err;
    return kernel::RegisterObjectList(&g_state.menuList);
}

void CloseDisplayList() {
    if (g_state.displayListMutex) {
        platform::FreeMutex(g_state.displayListMutex);
        // Cleared so that a later DisplayListLock does nothing and OpenDisplayList can create a
        // new mutex.
        g_state.displayListMutex = nullptr;
    }
}

}  // namespace tb::display
