/*
 * Keeps the list of display records, the current display and the picture that output goes to, all
 * in one shared state. A record enters through AddDisplayRecord and leaves through RemoveDisplay
 * or CloseDisplayLibrary, which both hand it to FreeDisplayResources before deleting it. Work that
 * belongs to other modules goes through the function pointers in the state's services, each tested
 * for null first, so a service that is not installed is skipped. OpenDisplayState creates the list
 * mutex; until then the list lock does nothing.
 */
#include "display/display.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "display/display_index.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "layers/shown_objects.h"
#include "kernel/object_registry.h"
#include "kernel/errors.h"
#include "kernel/event_queue.h"
#include "layers/layer.h"

namespace tb::display {

namespace {

DisplayState g_state;

// Scope guard for changes to the display list. It keeps its own copy of the mutex pointer, so the
// unlock acts on the mutex that was locked. With no mutex, before OpenDisplayState or after
// CloseDisplayLibrary, it does nothing.
class ListLock {
public:
    ListLock() : mutex_(g_state.displayListMutex) {
        if (mutex_) platform::LockMutex(mutex_);
    }
    ~ListLock() {
        if (mutex_) platform::UnlockMutex(mutex_);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    platform::Mutex* mutex_;
};

// Holds the lock for the unlinking alone; the caller frees the record afterwards, outside the
// lock.
void UnlinkDisplay(DisplayRecord* display) {
    ListLock lock;
    UnlinkIndexedDisplay(display);
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
void FreeTemporaryNode(image::BGPicNode*& node) {
    if (!node) return;
    image::FreeTemporaryBGPicNode(node);
    node = nullptr;
}

}  // namespace

DisplayState& Displays() { return g_state; }

// Stores the addresses of the dispatcher's two variables, not their values, so that removing a
// display can correct a walk in progress. Both variables must outlive their registration.
void RegisterDispatcherCursors(DisplayRecord** nextDisplay, DisplayRecord** deliveringTo) {
    g_state.dispatchCursor = nextDisplay;
    g_state.dispatchTarget = deliveringTo;
}

// On failure *out is null and the error depends on the kind of id: one with a handle gives
// ERR_FINDARRAY, a numeric one gives ERR_FINDDISPLAY with the number set as the error's argument.
ErrorCode FindDisplay(const ObjectID* id, DisplayRecord** out) {
    *out = FindIndexedDisplay(*id);
    if (*out) return ERR_NONE;
    if (id->handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id->id);
    return ERR_FINDDISPLAY;
}

DisplayRecord* FindDisplayByWindow(const void* window) {
    // Without this test a null window would match the first record that has no window.
    if (!window) return nullptr;
    for (DisplayRecord* d = g_state.displayList; d; d = d->Next())
        if (d->window == window) return d;
    return nullptr;
}

// Works in two steps: the image side names the picture whose layer uses the video, then the list
// is searched for the display showing that picture. The result is null when no display shows it.
DisplayRecord* FindVideoDisplay(const void* video) {
    kernel::ObjectID vid{0, const_cast<void*>(video)};
    image::BGPicNode* owner = nullptr;
    if (!image::IsObjectInUseByLayer(kernel::OBJ_VIDEO, &vid, nullptr, &owner, nullptr)) return nullptr;
    for (DisplayRecord* d = g_state.displayList; d; d = d->Next())
        if (d->bgpic == owner) return d;
    return nullptr;
}

// A non-null id->handle on entry asks for an automatic id: the record's own address becomes the
// handle and is written back to the caller. With {5, null} the record gets number 5 and the id
// stays as it was.
ErrorCode AddDisplayRecord(ObjectID* id, DisplayRecord** out) {
    auto* display = new (std::nothrow) DisplayRecord;
    if (!display) return ERR_MEM;
    display->header.type = kernel::OBJ_DISPLAY;
    display->header.id = id->id;
    if (id->handle) {
        display->header.handle = display;
        id->handle = display;
    }
    {
        // The record's identity is complete before it can be reached through the list.
        ListLock lock;
        LinkIndexedDisplay(display);
    }
    if (out) *out = display;
    return ERR_NONE;
}

void ResetDisplayInput(DisplayRecord* display) {
    std::memset(display->keyStates, 0, sizeof display->keyStates);
    std::memset(display->mouseButtons, 0, sizeof display->mouseButtons);
    if (display->bgpic && g_state.services.resetButtons) g_state.services.resetButtons(display->bgpic);
}

// Saves the layer switch and clip state for EndDisplayRedirect. While a redirect is active another
// call returns at once, so the saved values stay those from before the first one.
void BeginDisplayRedirect(DisplayRecord* display, int32_t keepLayers, int32_t width) {
    if (display->redirectDepth) return;
    display->redirectDepth = 1;
    display->savedLayersOn = display->layersOn;
    std::memcpy(display->savedClipState, display->clipState, sizeof display->clipState);
    // Only the exact value 1 keeps the layers on.
    if (keepLayers != 1) display->layersOn = 0;
    display->clipState[0] = 0;
    display->clipState[1] = 0;
    display->clipState[2] = 0;
    // The last column is stored, so a width of 640 gives 639. The subtraction is signed, so a
    // width of 0 gives -1, which is all bits set once unsigned.
    display->clipState[3] = static_cast<uintptr_t>(static_cast<intptr_t>(width) - 1);
}

// Copies the saved values back without looking at redirectDepth, so it needs a
// BeginDisplayRedirect before it.
void EndDisplayRedirect(DisplayRecord* display) {
    display->layersOn = display->savedLayersOn;
    std::memcpy(display->clipState, display->savedClipState, sizeof display->clipState);
    display->redirectDepth = 0;
}

// Frees what hangs on the record but not the record itself, which the caller deletes. A non-zero
// keepBGPic leaves the background picture alone; otherwise it goes only if the display owns it.
void FreeDisplayResources(DisplayRecord* display, int32_t keepBGPic) {
    if (g_state.services.stopVideos) g_state.services.stopVideos(display);
    if (!keepBGPic && display->ownsBGPic && display->bgpic) {
        image::BGPicNode* bgpic = display->bgpic;
        // The display lets go of the picture before the free call, so it no longer refers to a
        // picture that may be gone afterwards.
        display->bgpic = nullptr;
        display->ownsBGPic = 0;
        ObjectID id{bgpic->header.id, bgpic->header.handle};
        // Not strict: a picture still in use stays as a hidden object and
        // goes when nothing uses it.
        (void)image::FreeBGPicObject(&id, 0);
    }
    gfx::FreeColorBitmap(display->screenBitmap);
    gfx::FreeColorBitmap(display->composeBitmap);
    gfx::FreeColorBitmap(display->frontBuffer);
    gfx::FreeColorBitmap(display->backBuffer);
    gfx::FreeMask(display->windowMask);
    gfx::FreeAlphaChannel(display->windowAlpha);
    display->screenBitmap = display->composeBitmap = display->frontBuffer = display->backBuffer = nullptr;
    display->windowMask = nullptr;
    display->windowAlpha = nullptr;
    if (display->window && g_state.services.freeWindowRecord) g_state.services.freeWindowRecord(display);
    if (g_state.services.releaseScriptData) g_state.services.releaseScriptData(display);
    // The slots are blanked after releaseScriptData, which still gets the record with its handlers
    // filled in.
    for (HandlerSlot& slot : display->handlers) slot = HandlerSlot{};
    display->header.data = nullptr;
    FreeTemporaryNode(display->selectionBGPic);
    FreeTemporaryNode(display->doubleBufferBGPic);
    std::free(display->refreshList.rects);
    display->refreshList = RefreshList{};
    PendingVideoFrame* frames;
    {
        // The chain is only detached under the mutex and freed after it, which keeps the lock
        // short.
        std::lock_guard<std::mutex> lock(display->pendingFramesMutex);
        frames = display->pendingFrames;
        display->pendingFrames = nullptr;
    }
    while (frames) {
        PendingVideoFrame* next = frames->next;
        gfx::FreeColorBitmap(frames->bitmap);
        gfx::FreeMask(frames->mask);
        gfx::FreeAlphaChannel(frames->alpha);
        delete frames;
        frames = next;
    }
    while (display->hooks) {
        DisplayHook* next = display->hooks->next;
        delete display->hooks;
        display->hooks = next;
    }
    display->hookTarget = nullptr;
}

// The refusals come first, while nothing has changed yet. A display that is not found counts as
// success unless strict is set.
ErrorCode RemoveDisplay(const ObjectID* id, int32_t strict) {
    DisplayRecord* display = nullptr;
    if (ErrorCode err = FindDisplay(id, &display)) return strict ? err : ERR_NONE;
    const DisplayServices& svc = g_state.services;
    if (display == g_state.currentDisplay) return ERR_FREEADISPLAY;
    if (svc.hasAsyncDraws && svc.hasAsyncDraws(display)) return ERR_ADFFREEDISP;
    if (display->hooks) return ERR_SATFREEDISP;
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(display)) return ERR_VIDATTACHED;
    if (display->state != DISPSTATE_CLOSED && svc.closeWindow) {
        // A window that will not close keeps its record in the list, still complete.
        if (ErrorCode err = svc.closeWindow(display, 0)) return err;
    }
    // Move the dispatcher's saved walk off the display before the record goes.
    if (g_state.dispatchCursor && *g_state.dispatchCursor == display) *g_state.dispatchCursor = display->Next();
    // The cursor and target are corrected while the record is still linked, because its successor
    // is read from it. With A, B and C listed and the cursor on B, removing B leaves the cursor on
    // C.
    if (g_state.dispatchTarget && *g_state.dispatchTarget == display) *g_state.dispatchTarget = nullptr;
    UnlinkDisplay(display);
    FreeDisplayResources(display, 0);
    kernel::DetachDisplayEvents(display);
    delete display;
    return ERR_NONE;
}

// The double buffer is chosen only when it is both switched on and present. SelectDisplayCore
// calls this after changing the current display, since the answer depends on the record.
void UpdateOutputBGPic(DisplayRecord* display) {
    g_state.outputBGPic = display->doubleBuffer && display->doubleBufferBGPic ? display->doubleBufferBGPic
                                                                              : display->bgpic;
}

ErrorCode SelectDisplayCore(DisplayRecord* display, int32_t noActivate) {
    DisplayRecord* old = g_state.currentDisplay;
    if (display == old) return ERR_NONE;
    // Output still directed elsewhere on the old display is ended before the switch. If that
    // fails, the old display stays current.
    if (old && !old->doubleBuffer && old->outputType != kOutputDisplay && g_state.services.endSelectOutput)
        if (ErrorCode err = g_state.services.endSelectOutput(old, 0)) return err;
    if (!noActivate && display->state == DISPSTATE_OPEN && g_state.services.activateWindow)
        g_state.services.activateWindow(display, 1);
    g_state.currentDisplay = display;
    UpdateOutputBGPic(display);
    return ERR_NONE;
}

// A repeated call keeps the existing mutex.
ErrorCode OpenDisplayState() {
    if (!g_state.displayListMutex) {
        g_state.displayListMutex = platform::CreateMutex();
        if (!g_state.displayListMutex) return ERR_SEMAPHORE;
    }
    InstallDisplayLinks();
    return ERR_NONE;
}

ErrorCode RegisterDisplayLists() {
    // The cast treats a record's address as its header's, so the header must stay the first member
    // of DisplayRecord.
    if (ErrorCode err = kernel::RegisterObjectList(reinterpret_cast<kernel::ObjectHeader**>(&g_state.displayList)))
        return err;
    return kernel::RegisterObjectList(&g_state.menuList);
}

// Closes windows in two passes. The first walks the intact list and skips full-screen and backfill
// displays; the second closes what is still open and frees each record.
void CloseDisplayLibrary() {
    DisplayServices& svc = g_state.services;
    if (svc.freeAsyncDraws) svc.freeAsyncDraws();
    {
        ListLock lock;
        for (DisplayRecord* d = g_state.displayList; d; d = d->Next()) {
            if (svc.freeBackfillObjects) svc.freeBackfillObjects(d);
            // Closing goes on whatever one window answers: the library is going away.
            if (d->state != DISPSTATE_CLOSED && !d->fullScreen && !d->isBackfill && svc.closeWindow)
                (void)svc.closeWindow(d, 0);
        }
        // The list, index and current display are emptied before any record is freed, so a lookup
        // made by a service meanwhile finds no half-freed display.
        DisplayRecord* chain = g_state.displayList;
        g_state.displayList = nullptr;
        ForgetIndexedDisplays();
        g_state.currentDisplay = nullptr;
        g_state.outputBGPic = nullptr;
        while (chain) {
            DisplayRecord* next = chain->Next();
            if (chain->state != DISPSTATE_CLOSED && svc.closeWindow) (void)svc.closeWindow(chain, 8);
            if (g_state.dispatchCursor && *g_state.dispatchCursor == chain) *g_state.dispatchCursor = nullptr;
            if (g_state.dispatchTarget && *g_state.dispatchTarget == chain) *g_state.dispatchTarget = nullptr;
            // The 1 leaves the background pictures alone.
            FreeDisplayResources(chain, 1);
            kernel::DetachDisplayEvents(chain);
            delete chain;
            chain = next;
        }
    }
    if (svc.freeMenus) svc.freeMenus();
    if (svc.freeDisplayCaches) svc.freeDisplayCaches();
    // These hold the script state of the library's run; the next opening
    // fills them again.
    svc.freeMenus = nullptr;
    // Cleared only now because FreeDisplayResources called it for each display above.
    svc.releaseScriptData = nullptr;
    // The lock's scope has ended by here; its destructor needs the mutex to unlock it.
    if (g_state.displayListMutex) {
        platform::FreeMutex(g_state.displayListMutex);
        g_state.displayListMutex = nullptr;
    }
}

}  // namespace tb::display
