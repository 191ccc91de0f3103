/*
 * Keeps one list of mouse pointer images and runs the script commands that create, set, free,
 * hide, show and move them. A created image is either a system kind without a cursor of its own or
 * a custom cursor built from the pixels of a brush or sprite frame. Displays refer to images by
 * plain pointer, so freeing one that is still shown only marks it orphaned, and a later
 * CmdSetPointer deletes it once no display uses it. Hide, show and set record their state in the
 * current display and touch the window system only while that display is open.
 */
#include "output/pointer_image.h"

#include <cstdlib>
#include <new>

#include "display/display.h"
#include "display/screen/screen.h"
#include "gfx/blit.h"
#include "gfx/coords.h"
#include "image/brush.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "platform/x11/pointers.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::gfx {

namespace {

// Holds orphaned images too, so a walk over the list must expect entries that scripts can no
// longer find.
kernel::ObjectHeader* g_list = nullptr;
// While spriteFrame is unset, creating a pointer from a sprite fails as if the sprite did not
// exist.
PointerServices g_services;

void Unlink(PointerImage* image) { kernel::UnlinkObject(&g_list, &image->header); }

// The image must already be unlinked, because the list would otherwise keep a pointer to deleted
// memory.
void Destroy(vm::ScriptState* L, PointerImage* image) {
    // The system kinds have no cursor of their own.
    if (image->cursor) display::FreePointerImage(image->cursor);
    kernel::FreeObjectDataList(L, image->header.data);
    delete image;
}

// Looks at the whole display list, not just the current display, since one image can be shown by
// several.
bool ShownByAnyDisplay(const PointerImage* image) {
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->pointer == image) return true;
    return false;
}

}  // namespace

// The cast relies on the header being at the very start of PointerImage; an empty list gives null.
PointerImage* FirstPointerImage() { return reinterpret_cast<PointerImage*>(g_list); }
uint32_t RegisterPointerImageList() { return kernel::RegisterObjectList(&g_list); }
PointerServices& GetPointerServices() { return g_services; }

// Brings a hot spot coordinate into the image: negative means the centre, too large means the last
// pixel. With size 32, -1 gives 16, 40 gives 31 and 5 stays 5.
int32_t ResolveHotSpot(int32_t hot, int32_t size) {
    if (hot < 0) return size / 2;
    if (hot >= size) return size - 1;
    return hot;
}

uint32_t FindPointerImage(const kernel::ObjectID* id, PointerImage** out) {
    // An orphaned image (freed while a display still shows it) is no longer
    // the script's object.
    const auto orphaned = [](const kernel::ObjectHeader* h) {
        return reinterpret_cast<const PointerImage*>(h)->orphaned != 0;
    };
    kernel::ObjectHeader* h = nullptr;
    const uint32_t err = kernel::FindObjectInList(&g_list, kernel::OBJ_POINTER, id, 0, ERR_FINDPOINTER, orphaned, &h);
    *out = err ? nullptr : reinterpret_cast<PointerImage*>(h);
    return err;
}

uint32_t RemovePointerImage(vm::ScriptState* L, const kernel::ObjectID* id) {
    PointerImage* image = nullptr;
    if (uint32_t err = FindPointerImage(id, &image)) return err;
    Unlink(image);
    Destroy(L, image);
    return 0;
}

// With report 0 a missing image counts as success, which lets CmdCreatePointer clear an id that
// may not be in use.
uint32_t FreePointerObject(vm::ScriptState* L, const kernel::ObjectID* id, int32_t report) {
    PointerImage* image = nullptr;
    if (uint32_t err = FindPointerImage(id, &image)) return report ? err : 0;
    if (ShownByAnyDisplay(image)) {
        image->orphaned = 1;
        // The image gives up its number but stays linked, so that the sweep in CmdSetPointer can
        // still reach it.
        kernel::RenumberObject(&g_list, &image->header, 0);
        return 0;
    }
    Unlink(image);
    Destroy(L, image);
    return 0;
}

void FreeAllPointerImages(vm::ScriptState* L) {
    // Displays drop their references first, so none is left pointing at a deleted image; orphans
    // can then go as well.
    for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next())
        if (d->pointer) d->pointer = nullptr;
    while (PointerImage* p = FirstPointerImage()) {
        Unlink(p);
        Destroy(L, p);
    }
}

uint32_t CmdCreatePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 6, 0, 0);
    kernel::ObjectID id;
    // A nil id asks for an automatic one: nothing is replaced, and the new object's handle is
    // returned to the script.
    const bool automatic = vm::GetValueType(L, 1) == vm::TYPE_NIL;
    if (!automatic) {
        kernel::OptionalID opt;
        kernel::GetOptionalIDArg(&opt, L, 1);
        id.id = opt.id;
        FreePointerObject(L, &id, 0);
    }
    const int32_t type = kernel::TruncateToInt32(vm::CheckNumber(L, 2));
    BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t width = kStandardPointerSize, height = kStandardPointerSize;
    int32_t kind = STDPTR_CUSTOM, hotIndex = 0;
    if (type == kernel::OBJ_POINTER) {
        kind = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
        if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY) return ERR_WRONGUSAGE;
    } else if (type == kernel::OBJ_BRUSH) {
        kernel::ObjectID brushId;
        kernel::GetObjectIDArg(&brushId, L, 3);
        image::BrushNode* brush = nullptr;
        if (uint32_t err = image::FindBrush(L, &brushId, &brush, image::BRUSH_HARDWAREOK)) return err;
        bitmap = brush->bitmap, mask = brush->mask, alpha = brush->alpha;
        width = brush->width, height = brush->height;
        // The hot spot follows the brush id in arguments 4 and 5; a sprite has its frame number at
        // 4, which moves the hot spot to 5 and 6.
        hotIndex = 4;
    } else if (type == kernel::OBJ_SPRITE) {
        kernel::ObjectID spriteId;
        kernel::GetObjectIDArg(&spriteId, L, 3);
        if (!g_services.spriteFrame) {
            // Without the sprite library no sprite can be found.
            if (spriteId.handle) return ERR_FINDARRAY;
            kernel::SetErrorNumArg(spriteId.id);
            return ERR_FINDSPRITE;
        }
        const int32_t frame = vm::OptInteger(L, 4, 1);
        void *b = nullptr, *m = nullptr, *a = nullptr;
        if (uint32_t err = g_services.spriteFrame(L, &spriteId, frame, &b, &m, &a, &width, &height)) return err;
        bitmap = static_cast<BitmapHandle*>(b), mask = static_cast<BitmapHandle*>(m);
        alpha = static_cast<BitmapHandle*>(a);
        hotIndex = 5;
    } else {
        return ERR_WRONGUSAGE;
    }

    platform::PlatformPointer* cursor = nullptr;
    // Without a colour bitmap, as for the system kinds, the cursor stays null and the standard
    // size is kept.
    if (bitmap) {
        // An omitted hot spot defaults to -1, which ResolveHotSpot turns into the centre.
        const int32_t hotX = ResolveHotSpot(vm::OptInteger(L, hotIndex, -1), width);
        const int32_t hotY = ResolveHotSpot(vm::OptInteger(L, hotIndex + 1, -1), height);
        uint32_t* argb = BitmapToARGB(bitmap, 0, 0, width, height, mask, alpha, -1, true, kLockRead);
        if (!argb) return ERR_MEM;
        auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
        void* handle = nullptr;
        const uint32_t err = display::CreatePointerImage(argb, hotX, hotY, &handle, &w, &h);
        cursor = static_cast<platform::PlatformPointer*>(handle);
        // The pixel copy is released before the error check, so both outcomes free it.
        std::free(argb);
        if (err) return err;
        // The call may change the size through w and h, and the node records what came back.
        width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    }
    auto* node = new (std::nothrow) PointerImage;
    if (!node) {
        // No node owns the cursor yet, so it has to be freed here.
        if (cursor) display::FreePointerImage(cursor);
        return ERR_MEM;
    }
    kernel::SetObjectIdentity(&node->header, kernel::OBJ_POINTER, id.id);
    node->width = width;
    node->height = height;
    node->cursor = cursor;
    node->type = kind;
    kernel::LinkObject(&g_list, &node->header);
    if (automatic) {
        vm::PushPointer(L, node->header.handle);
        return 1;
    }
    return 0;
}

uint32_t CmdSetPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    PointerImage* image = nullptr;
    if (uint32_t err = FindPointerImage(&id, &image)) return err;
    display::DisplayRecord* d = display::CurrentDisplay();
    if (d) {
        d->pointerHidden = 0;
        // Must come before the sweep below: only once the display has let go of its former image
        // can that one, if orphaned, be deleted.
        d->pointer = image;
        if (d->state == display::DISPSTATE_OPEN)
            display::SetDisplayPointer(d, image->cursor, static_cast<uint32_t>(image->type));
    }
    PointerImage* p = FirstPointerImage();
    while (p) {
        // Read before Destroy, which deletes p.
        PointerImage* next = p->Next();
        if (p->orphaned && !ShownByAnyDisplay(p)) {
            Unlink(p);
            Destroy(L, p);
        }
        p = next;
    }
    return 0;
}

uint32_t CmdFreePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 1);
    return FreePointerObject(L, &id, 1);
}

uint32_t CmdHidePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 0, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return 0;
    d->pointerHidden = 1;
    if (d->state == display::DISPSTATE_OPEN) display::SetDisplayPointerVisible(d, 0);
    return 0;
}

uint32_t CmdShowPointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 0, 1, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return 0;
    d->pointerHidden = 0;
    if (d->state == display::DISPSTATE_OPEN) display::SetDisplayPointerVisible(d, 1);
    return 0;
}

uint32_t CmdMovePointer(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    display::DisplayRecord* d = display::CurrentDisplay();
    const auto* image = d ? static_cast<const PointerImage*>(d->pointer) : nullptr;
    // Without an image set, the standard size stands in when the coordinates are resolved.
    const int32_t pw = image ? image->width : kStandardPointerSize;
    const int32_t ph = image ? image->height : kStandardPointerSize;
    const int32_t x = ResolveX(kernel::TruncateToInt32(vm::CheckNumber(L, 1)), pw, 0, 0.0);
    const int32_t y = ResolveY(kernel::TruncateToInt32(vm::CheckNumber(L, 2)), ph, 0, 0.0);
    if (d && d->state == display::DISPSTATE_OPEN)
        display::MoveDisplayPointer(d, kernel::TruncateToInt32(x * d->scaleFactorX),
                                kernel::TruncateToInt32(y * d->scaleFactorY));
    return 0;
}

}  // namespace tb::gfx
