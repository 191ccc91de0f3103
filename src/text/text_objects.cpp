/*
 * Keeps every text object on one linked list and covers lookup, copying and destruction. The list
 * links the header at the start of each record, and the code casts between the two. The planes are
 * raw handles owned by the record, so they are freed by hand wherever a record dies, while the
 * frame goes with its unique_ptr. The object data belongs to the caller, who takes it off before
 * the records are destroyed.
 */
#include "text/text_objects.h"

#include <new>

#include "gfx/raster/geometry.h"
#include "kernel/errors.h"

namespace tb::text {

namespace {

kernel::ObjectHeader* g_list = nullptr;

TextObject* FromHeader(kernel::ObjectHeader* h) { return reinterpret_cast<TextObject*>(h); }

void FreePlanes(TextObject* o) {
    gfx::FreeColorBitmap(o->bitmap);
    gfx::FreeMask(o->mask);
    gfx::FreeAlphaChannel(o->alpha);
    o->bitmap = o->mask = o->alpha = nullptr;
}

}  // namespace

static_assert(offsetof(TextObject, header) == 0, "a text object begins with its object header");

kernel::ObjectHeader** TextObjectListHead() { return &g_list; }

ErrorCode FindTextObjectRecord(const kernel::ObjectID& oid, uint32_t flags, TextObject** out) {
    *out = nullptr;
    kernel::ObjectHeader* h = nullptr;
    // The registry sees only headers, so this callback reads the hidden flag for it.
    const auto hidden = [](const kernel::ObjectHeader* o) { return reinterpret_cast<const TextObject*>(o)->hidden != 0; };
    if (ErrorCode err = kernel::FindObjectInList(&g_list, kernel::OBJ_TEXTOBJECT, &oid, flags, ERR_FINDTEXTOBJECT,
                                                 hidden, &h))
        return err;
    TextObject* o = FromHeader(h);
    // Tested after the lookup, so an unknown id reports the lookup's error. A locked object leaves
    // *out null.
    if ((flags & kernel::LOOKUP_MODIFY) && o->locked) return ERR_LOCKEDOBJ;
    *out = o;
    return ERR_NONE;
}

void AppendTextObject(TextObject* object) { kernel::LinkObject(&g_list, &object->header); }

void DestroyTextObject(TextObject* object) {
    if (!object) return;
    kernel::UnlinkObject(&g_list, &object->header);
    FreePlanes(object);
    delete object;
}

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
    // DestroyTextObject unlinks the head, which moves g_list on and ends the loop.
    while (g_list) {
        TextObject* o = FromHeader(g_list);
        o->header.data = nullptr;
        DestroyTextObject(o);
    }
}

ErrorCode CloneTextObjectRecord(const TextObject& src, int32_t id, TextObject** out) {
    *out = nullptr;
    // locked and hidden keep their default 0: the copy of a locked, hidden object is unlocked and
    // visible.
    std::unique_ptr<TextObject> o(new (std::nothrow) TextObject);
    if (!o) return ERR_MEM;
    kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, id);
    if (src.bitmap) {
        if (ErrorCode err = gfx::CopyImageRect({.bitmap = src.bitmap, .mask = src.mask, .alpha = src.alpha,
                                                .width = src.width, .height = src.height, .outBitmap = &o->bitmap,
                                                .outMask = src.mask ? &o->mask : nullptr,
                                                .outAlpha = src.alpha ? &o->alpha : nullptr})) {
            // The unique_ptr deletes only the record, so planes already copied must be freed here.
            FreePlanes(o.get());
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
    if (src.frame) {
        // A separate frame lets either object be laid out again without changing the other.
        o->frame.reset(new (std::nothrow) TextFrame(*src.frame));
        if (!o->frame) {
            FreePlanes(o.get());
            return ERR_MEM;
        }
    }
    // Linked last, when nothing can fail any more, so no error path has to unlink.
    AppendTextObject(o.get());
    *out = o.release();
    return ERR_NONE;
}

}  // namespace tb::text
