// Freeing displays and closing the display library: a display's record goes
// with its window, pictures, buffers, pending frames, hooks and script data.
#include "scene/present/display_library.h"
#include "scene/layers/shown_objects.h"

#include <cstdlib>
#include <mutex>

#include "scene/drawing/async_draw.h"
#include "scene/records/display_index.h"
#include "scene/pictures/bgpic.h"
#include "scene/layering/bgpic_free.h"
#include "scene/present/screen.h"
#include "scene/present/screen_scripts.h"
#include "scene/present/window_icons.h"
#include "platform/window_backend.h"
#include "kernel/script_data.h"
#include "scene/present/menu/menu.h"
#include "scene/layers/video_hooks.h"

namespace tb::display {

namespace {

void FreeTemporaryNode(image::BGPicNode*& node) {
    if (!node) return;
    image::FreeTemporaryBGPicNode(node);
    node = nullptr;
}

void UnlinkDisplay(DisplayRecord* display) {
    DisplayListLock lock;
    UnlinkIndexedDisplay(display);
}

// Frees the window handle of a display that the back-end made for its
// record (none when the back-end makes its handles at opening).
void FreeWindowRecord(DisplayRecord* d) {
    const platform::WindowBackend& backend = WindowBackendNow();
    if (!d->win.window || !backend.FreeWindow) return;
    NotePlatformWindowClosed(d);
    // The record goes whatever closing says.
    if (backend.CloseWindow) (void)backend.CloseWindow(&d->win.window);
    backend.FreeWindow(d->win.window);
    d->win.window = nullptr;
}

}  // namespace

void FreeDisplayResources(DisplayRecord* display, int32_t keepBGPic) {
    const layers::VideoHooks& svc = layers::GetVideoHooks();
    if (svc.stopVideos) svc.stopVideos(display);
    if (!keepBGPic && display->ownsBGPic && display->bgpic) {
        image::BGPicNode* bgpic = display->bgpic;
        SetDisplayPicture(display, nullptr);
        display->ownsBGPic = 0;
        ObjectID id{bgpic->header.id, bgpic->header.handle};
        // Not strict: a picture still in use stays as a hidden object and
        // goes when nothing uses it.
        (void)image::FreeBGPicObject(&id, 0);
    }
    gfx::FreeColorBitmap(display->screenBitmap);
    gfx::FreeColorBitmap(display->composeBitmap);
    gfx::FreeColorBitmap(display->output.frontBuffer);
    gfx::FreeColorBitmap(display->output.backBuffer);
    gfx::FreeMask(display->win.windowMask);
    gfx::FreeAlphaChannel(display->win.windowAlpha);
    display->screenBitmap = display->composeBitmap = display->output.frontBuffer = display->output.backBuffer = nullptr;
    display->win.windowMask = nullptr;
    display->win.windowAlpha = nullptr;
    if (display->win.window) FreeWindowRecord(display);
    for (HandlerSlot& slot : display->callbacks.handlers) {
        kernel::ReleaseScriptRef(slot.functionRef);
        kernel::ReleaseScriptRef(slot.userDataRef);
        slot = HandlerSlot{};
    }
    kernel::ReleaseObjectData(display->header.data);
    display->header.data = nullptr;
    FreeTemporaryNode(display->output.selectionBGPic);
    FreeTemporaryNode(display->output.doubleBufferBGPic);
    std::free(display->refreshList.rects);
    display->refreshList = RefreshList{};
    PendingVideoFrame* frames;
    ForgetQueuedVideoFrames(display);
    {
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
    while (display->callbacks.hooks) {
        DisplayHook* next = display->callbacks.hooks->next;
        delete display->callbacks.hooks;
        display->callbacks.hooks = next;
    }
    display->callbacks.hookTarget = nullptr;
}

ErrorCode RemoveDisplay(const ObjectID* id, int32_t strict) {
    DisplayRecord* display = nullptr;
    if (ErrorCode err = FindDisplay(id, &display)) return strict ? err : ERR_NONE;
    DisplayState& state = Displays();
    const layers::VideoHooks& svc = layers::GetVideoHooks();
    if (display == state.currentDisplay) return ERR_FREEADISPLAY;
    if (DisplayHasAsyncDraws(display)) return ERR_ADFFREEDISP;
    if (display->callbacks.hooks) return ERR_SATFREEDISP;
    if (svc.hasAttachedVideos && svc.hasAttachedVideos(display)) return ERR_VIDATTACHED;
    // The adapter keeps the buffers of a hardware double-buffered window:
    // EndDoubleBuffer gives them back first.
    if (display->output.hwDoubleBuffer || display->output.savedHwDoubleBuffer) return ERR_HWDBFREEDISP;
    if (display->state != DISPSTATE_CLOSED)
        if (ErrorCode err = CloseDisplayWindow(display, 0)) return err;
    // Move the dispatcher's saved walk off the display before the record goes.
    if (state.dispatchCursor && *state.dispatchCursor == display) *state.dispatchCursor = display->Next();
    if (state.dispatchTarget && *state.dispatchTarget == display) *state.dispatchTarget = nullptr;
    UnlinkDisplay(display);
    FreeDisplayResources(display, 0);
    ReleaseDisplayReferences(display);
    delete display;
    return ERR_NONE;
}

ErrorCode OpenDisplayState() { return OpenDisplayList(); }

void CloseDisplayLibrary() {
    DisplayState& state = Displays();
    FreeAsyncDraws();
    {
        DisplayListLock lock;
        for (DisplayRecord* d = state.displayList; d; d = d->Next()) {
            FreeBackfillObjects(d);
            // Closing goes on whatever one window answers: the library is going away.
            if (d->state != DISPSTATE_CLOSED && !d->win.fullScreen && !d->win.isBackfill)
                (void)CloseDisplayWindow(d, 0);
        }
        DisplayRecord* chain = state.displayList;
        state.displayList = nullptr;
        ForgetIndexedDisplays();
        state.currentDisplay = nullptr;
        state.outputBGPic = nullptr;
        while (chain) {
            DisplayRecord* next = chain->Next();
            if (chain->state != DISPSTATE_CLOSED) (void)CloseDisplayWindow(chain, 8);
            if (state.dispatchCursor && *state.dispatchCursor == chain) *state.dispatchCursor = nullptr;
            if (state.dispatchTarget && *state.dispatchTarget == chain) *state.dispatchTarget = nullptr;
            FreeDisplayResources(chain, 1);
            ReleaseDisplayReferences(chain);
            delete chain;
            chain = next;
        }
    }
    FreeAllMenus();
    FreeScaleCache();
    ResetFirstOpen();
    gfx::FreeColorBitmap(state.desktopGrab);
    state.desktopGrab = nullptr;
    FreeIconList();
    // The last step of the library's close: the script side goes with it.
    SetScreenScripts(nullptr);
    CloseDisplayList();
}

}  // namespace tb::display
