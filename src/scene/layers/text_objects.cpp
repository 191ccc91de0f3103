/*
 * Keeps the list of text object records and manages their pixel planes: lookup, cloning,
 * destruction and the purge of hidden ones. The list links bare object headers, which are cast
 * back to whole records. Destroying a record frees its planes and frame but not its object data,
 * so callers must take or release that data beforehand.
 */
#include "scene/layers/text_objects.h"

#include <new>

#include "gfx/raster/geometry.h"
#include "kernel/errors.h"
#include "kernel/script_data.h"
#include "scene/layers/shown_objects.h"

namespace tb::text {

namespace {

// One per process: text objects are the script's objects, and the player runs one script.
kernel::ObjectHeader* g_list = nullptr;

TextObject* TextObjectOf(kernel::ObjectHeader* h) { return reinterpret_cast<TextObject*>(h); }

void FreeTextPlanes(TextObject* o) {
    gfx::FreeColorBitmap(o->bitmap);
    gfx::FreeMask(o->mask);
    gfx::FreeAlphaChannel(o->alpha);
    o->bitmap = o->mask = o->alpha = nullptr;
}

}  // namespace

// TextObjectOf and the hidden test cast a header pointer straight to the record, which works only
// with the header at offset 0.
static_assert(offsetof(TextObject, header) == 0, "a text object begins with its object header");

kernel::ObjectHeader** TextObjectListHead() { return &g_list; }

ErrorCode FindTextObjectRecord(const kernel::ObjectID& oid, uint32_t flags, TextObject** out) {
    *out = nullptr;
    kernel::ObjectHeader* h = nullptr;
    // The list search sees bare headers, so this callback tells it which records are hidden.
    const auto hidden = [](const kernel::ObjectHeader* o) { return reinterpret_cast<const TextObject*>(o)->hidden != 0; };
    if (ErrorCode err = kernel::FindObjectInList(&g_list, kernel::OBJ_TEXTOBJECT, &oid, flags, ERR_FINDTEXTOBJECT,
                                                 hidden, &h))
        return err;
    TextObject* o = TextObjectOf(h);
    // A locked record can still be read; a modifying lookup is refused with *out left null.
    if ((flags & kernel::LOOKUP_MODIFY) && o->locked) return ERR_LOCKEDOBJ;
    *out = o;
    return ERR_NONE;
}

void AppendTextObject(TextObject* object) { kernel::LinkObject(&g_list, &object->header); }

// The planes are raw pointers and need freeing by hand, while the frame goes with the delete
// through TextFramePtr's destructor.
void DestroyTextObject(TextObject* object) {
    if (!object) return;
    kernel::UnlinkObject(&g_list, &object->header);
    FreeTextPlanes(object);
    delete object;
}

// Ownership moves to the returned vector, so the records' pointers are cleared. Records without
// data add no entry, and the vector may be shorter than the list.
std::vector<kernel::ObjectDataItem*> TakeAllTextObjectData() {
    std::vector<kernel::ObjectDataItem*> taken;
    for (kernel::ObjectHeader* h = g_list; h; h = h->next) {
        if (!h->data) continue;
        taken.push_back(h->data);
        h->data = nullptr;
    }
    return taken;
}

void DestroyAllTextObjects() {
    while (g_list) {
        TextObject* o = TextObjectOf(g_list);
        // The pointer is dropped, not released: data not taken beforehand would be lost. The loop
        // ends because destroying the head record unlinks it.
        o->header.data = nullptr;
        DestroyTextObject(o);
    }
}

ErrorCode CloneTextObjectRecord(const TextObject& src, int32_t id, TextObject** out) {
    *out = nullptr;
    std::unique_ptr<TextObject> o(new (std::nothrow) TextObject);
    if (!o) return ERR_MEM;
    kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, id);
    if (src.bitmap) {
        // Mask and alpha outputs are requested just for planes the source has. A source without a
        // bitmap skips the copy and yields a record without planes.
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = src.bitmap, .mask = src.mask, .alpha = src.alpha,
                                                .width = src.width, .height = src.height, .outBitmap = &o->bitmap,
                                                .outMask = src.mask ? &o->mask : nullptr,
                                                .outAlpha = src.alpha ? &o->alpha : nullptr})) {
            // The unique_ptr frees the record but not its raw planes, some of which may already
            // have been made.
            FreeTextPlanes(o.get());
            return err;
        }
    }
    o->width = src.width;
    o->height = src.height;
    o->xOffset = src.xOffset;
    o->yOffset = src.yOffset;
    // Unlike a bare copy of the planes, the base size and the transform go
    // along: a zeroed base size would divide by zero when the copy is
    // scaled, and a zeroed matrix would show nothing.
    o->baseWidth = src.baseWidth;
    o->baseHeight = src.baseHeight;
    o->transform = src.transform;
    // Linked after the last step that can fail, so a failed clone does not reach the list. Locked
    // and hidden are not copied: the clone of a hidden object starts visible and unlocked.
    AppendTextObject(o.get());
    *out = o.release();
    return ERR_NONE;
}

// Lends the record's own planes: the caller must not free them, and they end with the object. On a
// lookup error no output is written.
ErrorCode TextObjectPlanes(const kernel::ObjectID* id, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                           gfx::BitmapHandle** alpha, int32_t* width, int32_t* height) {
    TextObject* o = nullptr;
    if (ErrorCode err = FindTextObjectRecord(*id, kernel::LOOKUP_HIDDEN, &o)) return err;
    *bitmap = o->bitmap;
    *mask = o->mask;
    *alpha = o->alpha;
    *width = o->width;
    *height = o->height;
    return ERR_NONE;
}

void PurgeHiddenTextObjects() {
    // Releasing object data only drops registry references (no script runs),
    // so one walk that keeps the next record before freeing will do.
    kernel::ObjectHeader* next = nullptr;
    for (kernel::ObjectHeader* h = g_list; h; h = next) {
        next = h->next;
        TextObject* o = TextObjectOf(h);
        const kernel::ObjectID id{o->header.id, o->header.handle};
        if (!o->hidden || layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr))
            continue;
        // DestroyTextObject does not release object data, so this has to come first.
        kernel::ReleaseObjectData(o->header.data);
        o->header.data = nullptr;
        DestroyTextObject(o);
    }
}

}  // namespace tb::text
