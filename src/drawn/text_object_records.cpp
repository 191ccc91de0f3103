/*
 * Makes, redraws, copies and frees text objects while layers may still be showing them. A text
 * frame is rendered into planes that the object owns, and the frame stays with the object so that
 * it can be rendered again at another size or angle. Before a change, layers showing the object
 * are given a hidden copy; on freeing, an object still in use is hidden instead of destroyed.
 * Hidden objects wait for PurgeHiddenTextObjects.
 */
#include "drawn/text_object_records.h"

#include <cmath>
#include <new>
#include <utility>

#include "drawn/text_planes.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/shown_objects.h"
#include "scene/layers/transform.h"
#include "scene/pictures/shown_by_layers.h"
#include "kernel/script_data.h"
#include "text/text_layout.h"

namespace tb::drawn {

namespace {

using text::TextObject;

kernel::ObjectID IdOf(const TextObject* o) { return kernel::ObjectID{o->header.id, o->header.handle}; }

// A frame as the record keeps it, with the deleter of the text engine.
text::TextFramePtr OwnFrame(std::unique_ptr<text::TextFrame> frame) {
    // A null frame stays null on the way through, which CopyTextObject uses to notice a failed
    // allocation.
    return text::TextFramePtr(frame.release(), [](text::TextFrame* f) { delete f; });
}

// Renders a frame in text-object mode through the transform (null: none).
ErrorCode RenderObject(const text::ConstantLookup& constants, text::TextFrame* frame,
                       const layers::TransformRecord* t, RenderedText* out) {
    return RenderTextFrame(constants, frame, text::LAYOUT_TEXTOBJECT, false, t,
                           kRenderForLayer | kRenderKeepGeometry, false, out);
}

// The copy layers keep of an object about to change: hidden, under a handle.
ErrorCode CloneForLayers(void* object, kernel::ObjectID* copyId) {
    // The copy has number 0, so layers find it by its handle. Being hidden, it can be purged once
    // no layer shows it.
    TextObject* copy = nullptr;
    if (ErrorCode err = CopyTextObject(*static_cast<TextObject*>(object), 0, &copy)) return err;
    copy->hidden = 1;
    if (copyId) {
        copyId->id = 0;
        copyId->handle = copy;
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode CreateTextObject(const text::ConstantLookup& constants, std::unique_ptr<text::TextFrame> frame, int32_t id,
                           TextObject** out) {
    RenderedText r;
    // Rendering comes before the object exists, so a failure leaves nothing to undo and nothing in
    // the list.
    if (ErrorCode err = RenderObject(constants, frame.get(), nullptr, &r)) return err;
    std::unique_ptr<TextObject> o(new (std::nothrow) TextObject);
    if (!o) return ERR_MEM;
    kernel::SetObjectIdentity(&o->header, kernel::OBJ_TEXTOBJECT, id);
    o->bitmap = r.planes.bitmap;
    o->mask = r.planes.mask;
    o->alpha = r.planes.alpha;
    r.planes.Release();
    // The base size stays as rendered without a transform; RenderTextObjectAgain measures its
    // scale from it.
    o->width = o->baseWidth = r.width;
    o->height = o->baseHeight = r.height;
    o->xOffset = r.xOffset;
    o->yOffset = r.yOffset;
    // The frame's size is set before the move, after which this pointer is empty.
    frame->width = r.width;
    frame->height = r.height;
    o->frame = OwnFrame(std::move(frame));
    layers::CopyDefaultTransform(&o->transform);
    *out = o.release();
    // The object joins the list last, when all its fields are filled.
    text::AppendTextObject(*out);
    return ERR_NONE;
}

ErrorCode RenderTextObjectAgain(const text::ConstantLookup& constants, TextObject* o) {
    layers::TransformRecord& t = o->transform;
    // A transform size of zero or less means that none was set, and the base size is used.
    const int32_t w = t.width > 0 ? t.width : o->baseWidth;
    const int32_t h = t.height > 0 ? t.height : o->baseHeight;
    if (o->baseWidth < 1 || o->baseHeight < 1) return ERR_WRONGUSAGE;
    // The matrix is built from the base size, so repeated scaling does not add up: a width of 300
    // on a base of 200 is a factor of 1.5 whatever the last rendered width was.
    layers::BuildLayerMatrix(&t, w, h, o->baseWidth, o->baseHeight, 1.0, 1.0, t.rotation);
    layers::DecomposeTransform(&t);
    RenderedText r;
    if (ErrorCode err = RenderObject(constants, o->frame.get(), &t, &r)) return err;
    // The old planes go only after the new ones exist, so a failed rendering keeps the object's
    // picture.
    gfx::FreeColorBitmap(o->bitmap);
    gfx::FreeMask(o->mask);
    gfx::FreeAlphaChannel(o->alpha);
    o->bitmap = r.planes.bitmap;
    o->mask = r.planes.mask;
    o->alpha = r.planes.alpha;
    r.planes.Release();
    o->width = r.width;
    o->height = r.height;
    // Full turns count as unrotated: 720 and -360 both leave 0. For other angles the offsets are
    // dropped.
    const bool unrotated = std::fmod(t.rotation, 360.0) == 0.0;
    o->xOffset = unrotated ? r.xOffset : 0;
    o->yOffset = unrotated ? r.yOffset : 0;
    return ERR_NONE;
}

ErrorCode FindTextObjectToEdit(const kernel::ObjectID& oid, uint32_t flags, TextObject** out) {
    if (ErrorCode err = text::FindTextObjectRecord(oid, flags, out)) return err;
    // The copy goes to the layers and the caller keeps the original, so pointers to the object
    // stay good. *out is already set if this step fails, so callers must go by the error.
    if ((flags & kernel::LOOKUP_MODIFY) && !(flags & kernel::LOOKUP_NOCOPYONWRITE)) {
        const kernel::ObjectID id = IdOf(*out);
        if (layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr))
            return image::DetachObjectFromLayers(kernel::OBJ_TEXTOBJECT, &id, CloneForLayers, *out, nullptr);
    }
    return ERR_NONE;
}

ErrorCode CopyTextObject(const TextObject& source, int32_t id, TextObject** out) {
    TextObject* copy = nullptr;
    // The clone is destroyed again if its frame or script values cannot be copied; out is written
    // once all parts are there. A source without a frame gives a copy without one.
    if (ErrorCode err = text::CloneTextObjectRecord(source, id, &copy)) return err;
    if (source.frame) {
        copy->frame = OwnFrame(std::unique_ptr<text::TextFrame>(new (std::nothrow) text::TextFrame(*source.frame)));
        if (!copy->frame) {
            text::DestroyTextObject(copy);
            return ERR_MEM;
        }
    }
    if (ErrorCode err = kernel::CloneObjectData(source.header.data, &copy->header.data)) {
        text::DestroyTextObject(copy);
        return err;
    }
    *out = copy;
    return ERR_NONE;
}

ErrorCode FreeTextObject(const kernel::ObjectID& oid, bool report) {
    TextObject* o = nullptr;
    if (ErrorCode err = text::FindTextObjectRecord(oid, kernel::LOOKUP_MODIFY, &o)) {
        // A locked object is reported even when report is false.
        if (err == ERR_LOCKEDOBJ) return err;
        return report ? err : ERR_NONE;
    }
    const kernel::ObjectID id = IdOf(o);
    if (layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr)) {
        // Layers still show it: it stays, hidden, under its own address.
        layers::RepointLayers(kernel::OBJ_TEXTOBJECT, &id, o);
        // The layers are pointed at the address first, while the old id still finds them; then the
        // number is given up.
        kernel::RenumberObject(text::TextObjectListHead(), &o->header, 0);
        o->hidden = 1;
        return ERR_NONE;
    }
    // The script values are released and the pointer cleared before the object itself goes.
    kernel::ReleaseObjectData(o->header.data);
    o->header.data = nullptr;
    text::DestroyTextObject(o);
    return ERR_NONE;
}

}  // namespace tb::drawn
