/*
 * Keeps the script's pointer images in one linked list and connects them to the displays.
 * CreatePointerObject turns bitmap planes into a platform pointer and links a node that owns it;
 * ShowPointerImage puts the node into the current display's input record and passes its pointer to
 * the platform. Displays refer to nodes by plain address, so FreePointerObject only marks an image
 * orphaned while a display holds it, and the next ShowPointerImage collects it.
 * FreeAllPointerImages clears those references before it destroys the nodes.
 */
#include "scene/put/pointer_image.h"

#include <cstdlib>
#include <new>

#include "scene/records/display.h"
#include "scene/present/screen.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "scene/pictures/brush.h"
#include "kernel/numbers.h"
#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/script_data.h"

namespace tb::output {

using namespace tb::gfx;
using namespace tb::display;

namespace {

// One per process: pointer images are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_list = nullptr;

void Unlink(PointerImage* image) { kernel::UnlinkObject(&g_list, &image->header); }

// The image must be unlinked first, because its list header is part of the memory deleted here. A
// standard pointer has no platform pointer of its own, so cursor may be null.
void Destroy(PointerImage* image) {
    if (image->cursor) display::FreePointerImage(image->cursor);
    kernel::ReleaseObjectData(image->header.data);
    delete image;
}

// Asks every display, open or not, since a closed one keeps its pointer too and would show it when
// opened.
bool ShownByAnyDisplay(const PointerImage* image) {
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->input.pointer == image) return true;
    return false;
}

}  // namespace

// The casts between header and image need the header to stay the first member of PointerImage.
PointerImage* FirstPointerImage() { return reinterpret_cast<PointerImage*>(g_list); }
ErrorCode RegisterPointerImageList() { return kernel::RegisterObjectList(&g_list); }

// With size 16, -1 gives 8, 5 stays 5 and 16 gives 15. The result lies inside the image only for a
// size of at least 1.
int32_t ResolveHotSpot(int32_t hot, int32_t size) {
    if (hot < 0) return size / 2;
    if (hot >= size) return size - 1;
    return hot;
}

ErrorCode FindPointerImage(const kernel::ObjectID* id, PointerImage** out) {
    // An orphaned image (freed while a display still shows it) is no longer
    // the script's object.
    const auto orphaned = [](const kernel::ObjectHeader* h) {
        return reinterpret_cast<const PointerImage*>(h)->orphaned != 0;
    };
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(&g_list, kernel::OBJ_POINTER, id, 0, ERR_FINDPOINTER, orphaned, &h);
    *out = err ? nullptr : reinterpret_cast<PointerImage*>(h);
    return err;
}

ErrorCode RemovePointerImage(const kernel::ObjectID* id) {
    PointerImage* image = nullptr;
    if (ErrorCode err = FindPointerImage(id, &image)) return err;
    Unlink(image);
    Destroy(image);
    return ERR_NONE;
}

ErrorCode FreePointerObject(const kernel::ObjectID* id, int32_t report) {
    PointerImage* image = nullptr;
    // With report 0, freeing an image that does not exist, or is orphaned already, counts as
    // success.
    if (ErrorCode err = FindPointerImage(id, &image)) return report ? err : ERR_NONE;
    if (ShownByAnyDisplay(image)) {
        image->orphaned = 1;
        // The orphan gives up its number, so the script can use that number for a new image while
        // the old one is still on show.
        kernel::RenumberObject(&g_list, &image->header, 0);
        return ERR_NONE;
    }
    Unlink(image);
    Destroy(image);
    return ERR_NONE;
}

void FreeAllPointerImages() {
    // No display may keep the address of a node that the loop below deletes.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->input.pointer) d->input.pointer = nullptr;
    // Takes the head anew each round, because unlinking moves it on; nothing is read from a
    // deleted node.
    while (PointerImage* p = FirstPointerImage()) {
        Unlink(p);
        Destroy(p);
    }
}

ErrorCode CreatePointerObject(const kernel::ObjectID* id, const PointerImageSource& source, PointerImage** out) {
    *out = nullptr;
    int32_t width = source.width, height = source.height;
    platform::PlatformPointer* cursor = nullptr;
    if (source.bitmap) {
        // The hot spot is resolved against the source size, before the platform call can change
        // width and height.
        const int32_t hotX = ResolveHotSpot(source.hotX, width);
        const int32_t hotY = ResolveHotSpot(source.hotY, height);
        uint32_t* argb =
            BitmapToARGB(source.bitmap, 0, 0, width, height, source.mask, source.alpha, -1, true, kLockRead);
        if (!argb) return ERR_MEM;
        // These go in as the source size and are read back after the call, so the node records the
        // size the platform settled on.
        auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        void* handle = nullptr;
        const ErrorCode err = display::CreatePointerImage(argb, hotX, hotY, &handle, &w, &h);
        cursor = static_cast<platform::PlatformPointer*>(handle);
        // Freed before the error test, so that success and failure both release the pixels.
        std::free(argb);
        if (err) return err;
        width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    }
    auto* node = new (std::nothrow) PointerImage;
    if (!node) {
        // No node exists yet to own the platform pointer, so it has to be released here.
        if (cursor) display::FreePointerImage(cursor);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_POINTER, id->id);
    node->width = width;
    node->height = height;
    node->cursor = cursor;
    node->type = source.kind;
    // Linked last: a failure above leaves the list as it was.
    kernel::LinkObject(&g_list, &node->header);
    *out = node;
    return ERR_NONE;
}

void ShowPointerImage(PointerImage* image) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (d) {
        // Showing an image also ends an earlier hiding. Both fields are set for a closed display
        // too; only the platform call waits for an open one.
        d->input.pointerHidden = 0;
        d->input.pointer = image;
        if (d->state == display::DISPSTATE_OPEN)
            display::SetDisplayPointer(d, image->cursor, static_cast<uint32_t>(image->type));
    }
    // The sweep must follow the assignment above: the image just replaced is no longer counted as
    // shown, so if orphaned it goes now. It runs even without a current display.
    PointerImage* p = FirstPointerImage();
    while (p) {
        // Read before Destroy, which deletes the node that holds the link.
        PointerImage* next = p->Next();
        if (p->orphaned && !ShownByAnyDisplay(p)) {
            Unlink(p);
            Destroy(p);
        }
        p = next;
    }
}

void SetPointerVisible(bool visible) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return;
    d->input.pointerHidden = visible ? 0 : 1;
    if (d->state == display::DISPSTATE_OPEN) display::SetDisplayPointerVisible(d, visible ? 1 : 0);
}

void MovePointerTo(int32_t x, int32_t y) {
    display::DisplayRecord* d = display::CurrentDisplay();
    const auto* image = d ? static_cast<const PointerImage*>(d->input.pointer) : nullptr;
    // The size is needed to resolve special positions. Without an image the standard pointer is
    // assumed, 16 by 16.
    const int32_t pw = image ? image->width : kStandardPointerSize;
    const int32_t ph = image ? image->height : kStandardPointerSize;
    x = ResolveX(x, pw, 0, 0.0);
    y = ResolveY(y, ph, 0, 0.0);
    // MovePointer has no result: a back-end that refuses leaves the pointer
    // where it is.
    if (d && d->state == display::DISPSTATE_OPEN)
        (void)display::MoveDisplayPointer(d, kernel::TruncateToInt32(x * d->scale.scaleFactorX),
                                          kernel::TruncateToInt32(y * d->scale.scaleFactorY));
}

}  // namespace tb::output
