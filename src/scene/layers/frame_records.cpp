/*
 * Creates, deep-copies and frees the text, shape and path records that hang off a layer frame, and
 * maps layer types to the kind of record their frames carry. A frame holds its record as a void
 * pointer in variant together with the matching destructor in freeVariant, so the general frame
 * free can release it without knowing its type. The record clones start from a plain struct copy,
 * clear the owned pointers and then duplicate the arrays one by one; a failure on the way frees
 * the partial copy and gives nullptr.
 */
#include "scene/layers/frame_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error_codes.h"
#include "scene/layers/layer.h"

namespace tb::layers {

namespace {

// A copy of n bytes (nullptr for none); false when out of memory.
template <typename T>
bool CopyArray(T** to, const T* from, size_t count) {
    *to = nullptr;
    // An absent or empty source counts as success with a null result, so false means a failed copy
    // and nothing else.
    if (!from || count == 0) return true;
    // Keeps the byte count below from wrapping. With 16-byte points, for example, a count above
    // SIZE_MAX / 16 is refused instead of yielding a block that is too small.
    if (count > SIZE_MAX / sizeof(T)) return false;
    *to = static_cast<T*>(std::malloc(count * sizeof(T)));
    if (!*to) return false;
    std::memcpy(*to, from, count * sizeof(T));
    return true;
}

bool CopyEngine(EngineBlock* to, const EngineBlock& from) {
    to->size = from.size;
    return CopyArray(&to->data, from.data, from.size);
}

// A frame copy without planes, caches, clip region or variant.
LayerFrame* CopyFrameHead(const LayerFrame* frame) {
    LayerFrame* copy = NewLayerFrame();
    if (!copy) return nullptr;
    *copy = *frame;
    // The struct assignment has just copied the source's pointers too. They must be cleared, or
    // both frames would free the same planes, clip region and variant.
    copy->bitmap = copy->mask = copy->alpha = nullptr;
    copy->workBitmap = copy->workMask = copy->workAlpha = nullptr;
    copy->fxBitmap = copy->fxMask = copy->fxAlpha = nullptr;
    copy->borderBitmap = copy->borderMask = copy->borderAlpha = nullptr;
    copy->shadowAlpha = nullptr;
    copy->clipRegion = nullptr;
    copy->clipRegionPrivate = 0;
    copy->variant = nullptr;
    copy->freeVariant = nullptr;
    return copy;
}

// A frame without a variant gives a copy without one. The clone and destroy functions must belong
// to the same record type, since the frame later hands the cloned record to destroy.
LayerFrame* CloneFrameWith(const LayerFrame* frame, void* (*clone)(const void*), void (*destroy)(void*)) {
    LayerFrame* copy = CopyFrameHead(frame);
    if (!copy) return nullptr;
    if (frame->variant) {
        copy->variant = clone(frame->variant);
        if (!copy->variant) {
            // A plain delete will do here: the planes, clip region and variant of the copy are
            // still null.
            delete copy;
            return nullptr;
        }
        copy->freeVariant = destroy;
    }
    return copy;
}

}  // namespace

bool IsShapeType(uint32_t type) {
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_LINE ||
           type == LAYER_POLYGON || type == LAYER_ARC;
}

FrameVariant FrameVariantOf(uint32_t type) {
    switch (type) {
        case LAYER_BRUSH:
        case LAYER_BRUSHPART:
        case LAYER_BGPICPART:
        case LAYER_VIDEO: return FrameVariant::Image;
        case LAYER_ANIM: return FrameVariant::Anim;
        case LAYER_TEXTOBJECT: return FrameVariant::Head;
        case LAYER_TEXTOUT:
        case LAYER_PRINT: return FrameVariant::Text;
        case LAYER_VECTORPATH: return FrameVariant::Path;
        // The shape types are listed in IsShapeType alone, so a new shape type added there is
        // picked up here and in ShapeRecordOf as well.
        default: return IsShapeType(type) ? FrameVariant::Shape : FrameVariant::None;
    }
}

ShapeFrameRecord* NewShapeFrameRecord() { return new (std::nothrow) ShapeFrameRecord; }
TextFrameRecord* NewTextFrameRecord() { return new (std::nothrow) TextFrameRecord; }
PathFrameRecord* NewPathFrameRecord() { return new (std::nothrow) PathFrameRecord; }

// Null is accepted, which NewFrameWith depends on. The arrays go through free and the record
// through delete, so code that fills in points or engine.data has to allocate them with malloc or
// calloc.
void FreeShapeFrameRecord(void* record) {
    auto* r = static_cast<ShapeFrameRecord*>(record);
    if (!r) return;
    std::free(r->points);
    std::free(r->engine.data);
    delete r;
}

void FreeTextFrameRecord(void* record) {
    auto* r = static_cast<TextFrameRecord*>(record);
    if (!r) return;
    std::free(r->text);
    std::free(r->lineStarts);
    std::free(r->lineWidths);
    std::free(r->engine.data);
    delete r;
}

void FreePathFrameRecord(void* record) {
    auto* r = static_cast<PathFrameRecord*>(record);
    if (!r) return;
    std::free(r->commands);
    std::free(r->dashes);
    std::free(r->engine.data);
    delete r;
}

namespace {

// Takes over the record whatever happens: it ends up owned by the new frame or is destroyed. A
// null record skips the frame allocation and gives nullptr, so callers can pass on the result of a
// failed allocation or clone unchecked.
template <typename Record>
LayerFrame* NewFrameWith(Record* record, void (*destroy)(void*)) {
    LayerFrame* frame = record ? NewLayerFrame() : nullptr;
    if (!frame) {
        destroy(record);
        return nullptr;
    }
    frame->variant = record;
    frame->freeVariant = destroy;
    return frame;
}

}  // namespace

LayerFrame* NewShapeLayerFrame() { return NewFrameWith(NewShapeFrameRecord(), FreeShapeFrameRecord); }
LayerFrame* NewTextLayerFrame() { return NewFrameWith(NewTextFrameRecord(), FreeTextFrameRecord); }
LayerFrame* NewPathLayerFrame() { return NewFrameWith(NewPathFrameRecord(), FreePathFrameRecord); }

namespace {

// Passes a null frame through, so it can wrap a creation call that may have failed.
LayerFrame* PlacedLike(LayerFrame* frame, const LayerFrame* original) {
    if (frame) {
        frame->x = original->x;
        frame->y = original->y;
        frame->srcWidth = original->srcWidth;
        frame->srcHeight = original->srcHeight;
    }
    return frame;
}

}  // namespace

// The original must be a shape frame that has a record: ShapeRecordOf gives nullptr for other
// types, and the clone reads its source without a null check.
LayerFrame* CopyShapeLayerFrame(uint32_t layerType, LayerFrame* original) {
    auto* record = static_cast<ShapeFrameRecord*>(CloneShapeFrameRecord(ShapeRecordOf(layerType, original)));
    return PlacedLike(NewFrameWith(record, FreeShapeFrameRecord), original);
}

LayerFrame* CopyPathLayerFrame(uint32_t layerType, LayerFrame* original) {
    auto* record = static_cast<PathFrameRecord*>(ClonePathFrameRecord(PathRecordOf(layerType, original)));
    return PlacedLike(NewFrameWith(record, FreePathFrameRecord), original);
}

void* CloneShapeFrameRecord(const void* record) {
    const auto* from = static_cast<const ShapeFrameRecord*>(record);
    ShapeFrameRecord* r = NewShapeFrameRecord();
    if (!r) return nullptr;
    *r = *from;
    // Cleared before the first allocation, because the failure path frees whatever these fields
    // hold, and until now that was the source's own arrays.
    r->points = nullptr;
    r->engine = {};
    if (!CopyArray(&r->points, from->points, from->pointCount > 0 ? size_t(from->pointCount) : 0) ||
        !CopyEngine(&r->engine, from->engine)) {
        FreeShapeFrameRecord(r);
        return nullptr;
    }
    return r;
}

void* CloneTextFrameRecord(const void* record) {
    const auto* from = static_cast<const TextFrameRecord*>(record);
    TextFrameRecord* r = NewTextFrameRecord();
    if (!r) return nullptr;
    *r = *from;
    r->text = nullptr;
    r->lineStarts = r->lineWidths = nullptr;
    r->engine = {};
    const size_t count = from->count > 0 ? size_t(from->count) : 0;
    // The extra byte is the terminator: "abc" copies 4 bytes and an empty text 1, so an empty text
    // stays distinct from a null one.
    bool ok = CopyArray(&r->text, from->text, from->text ? std::strlen(from->text) + 1 : 0);
    // count + 1 words are allocated, count of them copied.
    if (ok && from->lineStarts) {
        r->lineStarts = static_cast<uint32_t*>(std::calloc(count + 1, sizeof(uint32_t)));
        ok = r->lineStarts != nullptr;
        if (ok && count) std::memcpy(r->lineStarts, from->lineStarts, count * sizeof(uint32_t));
    }
    // The chain stops at the first failure. Arrays not reached are still null, so the record can
    // be freed from any stage.
    ok = ok && CopyArray(&r->lineWidths, from->lineWidths, count) && CopyEngine(&r->engine, from->engine);
    if (!ok) {
        FreeTextFrameRecord(r);
        return nullptr;
    }
    return r;
}

void* ClonePathFrameRecord(const void* record) {
    const auto* from = static_cast<const PathFrameRecord*>(record);
    PathFrameRecord* r = NewPathFrameRecord();
    if (!r) return nullptr;
    *r = *from;
    r->commands = nullptr;
    r->dashes = nullptr;
    r->engine = {};
    // The command stream is sized in bytes but the dashes in entries, so 3 dashes copy 24 bytes. A
    // negative dash count copies none.
    if (!CopyArray(&r->commands, from->commands, from->commandsSize) ||
        !CopyArray(&r->dashes, from->dashes, from->dashCount > 0 ? size_t(from->dashCount) : 0) ||
        !CopyEngine(&r->engine, from->engine)) {
        FreePathFrameRecord(r);
        return nullptr;
    }
    return r;
}

LayerFrame* CloneTextFrame(const LayerFrame* frame) {
    return CloneFrameWith(frame, CloneTextFrameRecord, FreeTextFrameRecord);
}

LayerFrame* CloneVectorPathFrame(const LayerFrame* frame) {
    return CloneFrameWith(frame, ClonePathFrameRecord, FreePathFrameRecord);
}

// The text record goes too, through the freeVariant that NewTextLayerFrame and CloneTextFrame set.
void FreeTextFrame(LayerFrame* frame) { FreeLayerFrame(frame); }

// The variant carries no tag of its own, so the layer type alone justifies the cast; it must be
// the type of the layer the frame belongs to.
ShapeFrameRecord* ShapeRecordOf(uint32_t type, LayerFrame* frame) {
    return frame && IsShapeType(type) ? static_cast<ShapeFrameRecord*>(frame->variant) : nullptr;
}

PathFrameRecord* PathRecordOf(uint32_t type, LayerFrame* frame) {
    return frame && type == LAYER_VECTORPATH ? static_cast<PathFrameRecord*>(frame->variant) : nullptr;
}

// The result points into the frame's record and is valid only as long as that record.
FillRecord* FillRecordOf(uint32_t type, LayerFrame* frame) {
    if (ShapeFrameRecord* s = ShapeRecordOf(type, frame)) return &s->fill;
    if (PathFrameRecord* p = PathRecordOf(type, frame)) return &p->fill;
    return nullptr;
}

}  // namespace tb::layers
