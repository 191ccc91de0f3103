// What plug-ins do with displays through the host table: display hooks,
// input for the display a hook belongs to, and the window icons.

#include "plugin/display_hooks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "common/error_codes.h"
#include "events/event_queue.h"
#include "kernel/player_state.h"
#include "platform/display_link.h"
#include "platform/memory.h"
#include "scene/present/window_icons.h"
#include "plugin/host_slots.h"

namespace tb::plugin {

namespace {

// The display whose hook list holds hook, or null.
display::DisplayRecord* OwnerOf(const display::DisplayHook* hook) {
    // Compares addresses only and never reads through the hook it was given, so a pointer that is
    // in no list simply yields null.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        for (display::DisplayHook* h = d->callbacks.hooks; h; h = h->next)
            if (h == hook) return d;
    return nullptr;
}

}  // namespace

// Every check comes before the allocation, so a refusal leaves the display unchanged. The new hook
// goes to the end of the display's list, and the list owns it until RemoveDisplayHookForPlugin
// unlinks it.
display::DisplayHook* AddDisplayHookForPlugin(const kernel::ObjectID* id, DisplayHookCallback callback,
                                              void* userData, const tbTag* tags, uint32_t kind) {
    if (!id || !callback) return nullptr;
    display::DisplayRecord* d = nullptr;
    if (display::FindDisplay(id, &d) || !d) return nullptr;
    // Hooks see the display's pixels as drawn; pictures with transparency,
    // hardware double buffering and videos drawn straight onto the display
    // have none the hook could follow.
    if (const image::BGPicNode* b = d->bgpic)
        if (b->transparentColor != 0xFFFFFFFFu || b->shown.mask || b->shown.alpha) return nullptr;
    if (d->output.doubleBufferVideo || d->output.hwDoubleBuffer || d->output.savedHwDoubleBuffer) return nullptr;
    auto* hook = new (std::nothrow) display::DisplayHook;
    if (!hook) return nullptr;
    hook->callback = callback;
    hook->userData = userData;
    hook->interfaceKind = kind;
    hook->display = d;
    // Walks the links rather than the nodes, so an empty list and a filled one are handled alike.
    display::DisplayHook** tail = &d->callbacks.hooks;
    while (*tail) tail = &(*tail)->next;
    *tail = hook;
    // A display without a picture reports 0 x 0 unless scaling supplies a size.
    int32_t width = d->bgpic ? d->bgpic->shownWidth : 0, height = d->bgpic ? d->bgpic->shownHeight : 0;
    // Scaled displays report the scaled size. A 640 x 480 picture with scaleWidth 1280 and
    // scaleHeight 960 reports 1280 x 960; with scaleHeight 0 the height stays 480.
    if ((d->scale.autoScale || d->scale.layerScale) && d->scale.scaleWidth) {
        width = d->scale.scaleWidth;
        if (d->scale.scaleHeight) height = d->scale.scaleHeight;
    }
    for (const tbTag* t = tags; t && t->tag; ++t) {
        // The tag value is the address to write to, and a zero address is skipped. Tag 3 carries a
        // plain truth value instead.
        if (t->tag == 1 && t->value) *reinterpret_cast<int32_t*>(t->value) = width;
        else if (t->tag == 2 && t->value) *reinterpret_cast<int32_t*>(t->value) = height;
        else if (t->tag == 3) hook->wantsFrames = t->value ? 1 : 0;
    }
    return hook;
}

// Searches every display, because the hook pointer is only matched, not read, until it is found in
// a list.
void RemoveDisplayHookForPlugin(display::DisplayHook* hook) {
    if (!hook) return;
    display::DisplayState& s = display::Displays();
    // Taken when the mutex exists and released on both ways out, after a hit and after a fruitless
    // search.
    if (s.displayListMutex) platform::LockMutex(s.displayListMutex);
    for (display::DisplayRecord* d = s.displayList; d; d = d->Next()) {
        for (display::DisplayHook** p = &d->callbacks.hooks; *p; p = &(*p)->next) {
            if (*p != hook) continue;
            *p = hook->next;
            // The display may still name this hook as its target, which would dangle after the
            // delete.
            if (d->callbacks.hookTarget == hook) d->callbacks.hookTarget = nullptr;
            delete hook;
            if (s.displayListMutex) platform::UnlockMutex(s.displayListMutex);
            return;
        }
    }
    if (s.displayListMutex) platform::UnlockMutex(s.displayListMutex);
}

// Updates the display's input state first and then posts the matching event, so whoever handles
// the event finds the state already current. The meaning of the three data words depends on the
// kind.
void PostDisplayInput(display::DisplayHook* hook, uint32_t kind, const int32_t* data) {
    if (EventDeliverySuspended() || !data) return;
    display::DisplayRecord* d = hook ? OwnerOf(hook) : display::Displays().displayList;
    // No display (an unknown hook, or none open yet): nothing to feed.
    if (!d) return;
    const uint32_t x = uint32_t(data[0]), y = uint32_t(data[1]);
    // Kinds 0 to 4 start with a position. For a key the first two words are code and state, which
    // must not overwrite the pointer position.
    if (kind <= 4) {
        d->input.lastMouseX = data[0];
        d->input.lastMouseY = data[1];
    }
    switch (kind) {
    // A move posts no event here; it leaves a time stamp and a flag on the display.
    case 0: {
        const display::EventTime now = display::MonotonicEventTime();
        d->input.pointerMoveTime = display::EventStamp{now.seconds, now.microseconds};
        d->input.pointerMoved = 1;
        break;
    }
    case 1: case 2: case 3: {
        static const uint32_t kEvents[] = {platform::kEvLeftButton, platform::kEvRightButton,
                                           platform::kEvMiddleButton};
        // Buttons count from 0 in the state table, so kind 1 is index 0 both there and in kEvents.
        d->input.SetButton(int(kind - 1), data[2]);
        display::PostEvent(d, kEvents[kind - 1], x, y, uint32_t(data[2]), nullptr);
        break;
    }
    case 4:
        display::PostEvent(d, data[2] ? platform::kEvWheelDown : platform::kEvWheelUp, x, y, 0, nullptr);
        break;
    case 5: {
        // The key code indexes the display's key table: codes beyond it are
        // dropped rather than written past its end.
        const uint32_t key = uint32_t(data[0]);
        if (key >= uint32_t(display::kKeyStates)) return;
        // Stored before the test for key 0, so a plug-in can send code 0 to update the qualifiers
        // without pressing a key.
        d->input.lastQualifiers = uint32_t(data[2]);
        if (key == 0) return;
        d->input.SetKey(int(key), data[1] != 0);
        // The event has its own argument order: state, qualifiers, then key code. A press of key
        // 65 without qualifiers posts 1, 0, 65.
        display::PostEvent(d, platform::kEvKey, uint32_t(data[1]), uint32_t(data[2]), key, nullptr);
        break;
    }
    default:
        break;
    }
}

// Copies each icon into its own node and pixel block, so the list does not depend on the vector,
// which goes away on return.
tbIconImage* GetIconListForPlugin() {
    const std::vector<display::WindowIcon> icons = display::PluginIconList();
    tbIconImage* first = nullptr;
    tbIconImage** tail = &first;
    for (const display::WindowIcon& icon : icons) {
        const size_t count = icon.pixels.size();
        // Icons whose pixel count does not match their size are left out: a 16 x 16 icon needs
        // exactly 256 pixels.
        if (icon.width <= 0 || icon.height <= 0 || count != size_t(icon.width) * size_t(icon.height)) continue;
        // Zeroed memory gives the node a null next, so the list is terminated at every step.
        auto* node = static_cast<tbIconImage*>(std::calloc(1, sizeof(tbIconImage)));
        uint32_t* pixels = static_cast<uint32_t*>(std::malloc(count * 4));
        // One of the two may have succeeded, so both are freed. The nodes linked so far go as
        // well, and the caller gets the whole list or nothing.
        if (!node || !pixels) {
            std::free(node);
            std::free(pixels);
            FreeIconListForPlugin(first);
            return nullptr;
        }
        std::memcpy(pixels, icon.pixels.data(), count * 4);
        node->pixels = pixels;
        node->width = icon.width;
        node->height = icon.height;
        node->flags = icon.flags;
        *tail = node;
        tail = &node->next;
    }
    return first;
}

void FreeIconListForPlugin(tbIconImage* list) {
    while (list) {
        // Read before the node is freed. Pixels and nodes come from malloc and calloc, so free is
        // the matching release.
        tbIconImage* next = list->next;
        std::free(list->pixels);
        std::free(list);
        list = next;
    }
}

}  // namespace tb::plugin
