// Text object records: a text rendered once into planes that scripts show,
// move, scale, rotate and copy. Each keeps the frame it was laid out from so
// that the text engine can render it again at another size or angle; the
// records hold that frame without looking inside. Layers, brushes and the
// purge of hidden objects read the planes here; rendering is the drawn
// engine's (drawn/text_object_records.h).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "kernel/object_registry.h"
#include "scene/layers/transform.h"

namespace tb::text {

struct TextFrame;

// Owns a text frame. The text engine makes and copies frames, so the
// function that frees one comes with the frame from there. Move-only.
class TextFramePtr {
public:
    using Free = void (*)(TextFrame* frame);
    TextFramePtr() = default;
    TextFramePtr(TextFrame* frame, Free free) : frame_(frame), free_(free) {}
    TextFramePtr(TextFramePtr&& other) noexcept : frame_(other.frame_), free_(other.free_) {
        other.frame_ = nullptr;
    }
    TextFramePtr& operator=(TextFramePtr&& other) noexcept {
        if (this != &other) {
            reset();
            frame_ = other.frame_;
            free_ = other.free_;
            other.frame_ = nullptr;
        }
        return *this;
    }
    TextFramePtr(const TextFramePtr&) = delete;
    TextFramePtr& operator=(const TextFramePtr&) = delete;
    ~TextFramePtr() { reset(); }

    TextFrame* get() const { return frame_; }
    TextFrame* operator->() const { return frame_; }
    TextFrame& operator*() const { return *frame_; }
    explicit operator bool() const { return frame_ != nullptr; }
    void reset() {
        if (frame_ && free_) free_(frame_);
        frame_ = nullptr;
    }

private:
    TextFrame* frame_ = nullptr;
    Free free_ = nullptr;
};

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
    TextFramePtr frame;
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

// A copy under a new identity (id 0: automatic): planes, size, offsets,
// and also the base size and transform of the source, so that a copy
// scales and shows like its source. The frame is the caller's to copy.
// ERR_MEM, ERR_BITMAP.
[[nodiscard]] ErrorCode CloneTextObjectRecord(const TextObject& source, int32_t id, TextObject** out);

// The planes and size of an object, hidden ones included (layers showing
// it, moves). The lookup errors.
[[nodiscard]] ErrorCode TextObjectPlanes(const kernel::ObjectID* id, gfx::BitmapHandle** bitmap,
                                         gfx::BitmapHandle** mask, gfx::BitmapHandle** alpha, int32_t* width,
                                         int32_t* height);

// Frees the hidden objects (freed by the script while layers still showed
// them) that no layer shows any more, with their object data; part of the
// pictures' purge of hidden objects.
void PurgeHiddenTextObjects();

}  // namespace tb::text
