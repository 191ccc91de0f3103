// Text objects: a text rendered once into planes that scripts show, move,
// scale, rotate and copy. Each keeps the frame it was laid out from so that
// it can be rendered again at another size or angle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/bitmap.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/layers/transform.h"
#include "text/text_layout.h"

namespace tb::text {

struct TextObject {
    kernel::ObjectHeader header;  // type 8
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    int32_t width = 0, height = 0;
    int32_t baseWidth = 0, baseHeight = 0;  // the first rendering: 100 % of ScaleTextObject
    int32_t xOffset = 0, yOffset = 0;
    int32_t locked = 0;
    int32_t hidden = 0;
    std::unique_ptr<TextFrame> frame;
    layers::TransformRecord transform;
};

// The head of the text-object list (registered with the object registry).
kernel::ObjectHeader** TextObjectListHead();

// Finds an object by id (hidden ones with kernel::LOOKUP_HIDDEN):
// ERR_FINDTEXTOBJECT (number as error argument) or ERR_FINDARRAY. With
// LOOKUP_MODIFY a locked object is ERR_LOCKEDOBJ.
[[nodiscard]] ErrorCode FindTextObjectRecord(const kernel::ObjectID& oid, uint32_t flags, TextObject** out);
// Appends a record (its identity already set).
void AppendTextObject(TextObject* object);
// Unlinks and frees a record with its planes (its object data released by
// the caller).
void DestroyTextObject(TextObject* object);
// Takes the object data (script values) off every record, in list order:
// the caller releases them; the records stay.
std::vector<kernel::ObjectDataItem*> TakeAllTextObjectData();
// Frees every record with its planes; take their object data first.
void DestroyAllTextObjects();

// A copy under a new identity (id 0: automatic): planes, size, offsets and
// frame, and also the base size and transform of the source, so that a
// copy scales and shows like its source. ERR_MEM, ERR_BITMAP.
[[nodiscard]] ErrorCode CloneTextObjectRecord(const TextObject& source, int32_t id, TextObject** out);

}  // namespace tb::text
