/*
 * Finds the layers that show an object and rewrites their sources when that object is about to
 * change or be freed. The walks visit the pictures the layer index lists, so a layer linked
 * without telling the index can be missed. On top of them, a modifying FindBrush or FindBGPic
 * clones a shown record, points the layers at the clone and hides it. FreeBrushObject instead
 * leaves a shown brush in place but hidden, until PurgeHiddenBrushes finds no layer matching it.
 */
#include "scene/layers/shown_objects.h"

#include <initializer_list>

#include "scene/pictures/bgpic.h"
#include "scene/pictures/bgpic_hide.h"
#include "scene/pictures/brush.h"
#include "scene/records/display.h"
#include "kernel/errors.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"

namespace tb::layers {

using namespace tb::image;

// FindBGPic passes kBGPicLayerType as an object type and TypeMatches compares it with layer->type,
// so with different values shown pictures would go unnoticed.
static_assert(kBGPicLayerType == layers::LAYER_BGPICPART);

namespace {

// A NOOBJECT layer passes for any type but a brush, which leaves the decision to the id and handle
// in LayerShows.
bool TypeMatches(uint32_t type, const layers::tbLayer* layer) {
    if (type == kernel::OBJ_BRUSH) return layer->type == layers::LAYER_BRUSH || layer->type == layers::LAYER_BRUSHPART;
    return layer->type == type || layer->type == layers::LAYER_NOOBJECT;
}

bool LayerShows(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* layer) {
    // Here id is a region's address in disguise: it is compared but must not be read as an
    // ObjectID. A layer without an as-created frame cannot match.
    if (type == kernel::OBJ_CLIPREGION)
        return layer->original && layer->original->clipRegion == reinterpret_cast<const display::ClipRegion*>(id);
    // Both words must agree. A layer re-pointed from {7, null} to {0, p} no longer matches {7,
    // null}, and that is how it gets detached from number 7.
    return TypeMatches(type, layer) && layer->source.id == id->id && layer->source.handle == id->handle;
}

}  // namespace

// Stops at the first match. Without one the out pointers are not written, so test the result
// before using them.
int32_t IsObjectInUseByLayer(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* excluded,
                             BGPicNode** bgpicOut, layers::tbLayer** layerOut) {
    for (BGPicNode* bgpic : LayeredPictures()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            if (layer == excluded || !LayerShows(type, id, layer)) continue;
            if (bgpicOut) *bgpicOut = bgpic;
            if (layerOut) *layerOut = layer;
            return 1;
        }
    }
    return 0;
}

// Returns 1 when at least one layer matched, not how many. For a clip region the address is taken
// from object, and id is not read.
int32_t RepointLayers(uint32_t type, const kernel::ObjectID* id, void* object) {
    if (type == kernel::OBJ_CLIPREGION) {
        // Clip regions are never re-pointed: only report whether one uses it.
        return IsObjectInUseByLayer(type, static_cast<const kernel::ObjectID*>(object), nullptr, nullptr, nullptr);
    }
    // Copy the id first: it may be the source word of one of the layers.
    const kernel::ObjectID match = *id;
    int32_t changed = 0;
    for (BGPicNode* bgpic : LayeredPictures()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            if (!LayerShows(type, &match, layer)) continue;
            layer->source = kernel::ObjectID{0, object};
            changed = 1;
        }
    }
    return changed;
}

// Positions are 1-based and -1 means absent, so the test for > 0 confirms the index's answer. The
// fallback walk compares addresses and gives null when no list holds the layer.
BGPicNode* FindLayerOwner(const layers::tbLayer* layer) {
    // The index knows the picture of a layer it holds; else every list is walked.
    if (BGPicNode* bgpic = IndexedPictureOf(layer); bgpic && IndexedLayerPosition(bgpic, layer) > 0) return bgpic;
    for (BGPicNode* bgpic : LayeredPictures())
        for (layers::tbLayer* l = layers::FirstLayer(bgpic); l; l = layers::NextLayer(l))
            if (l == layer) return bgpic;
    return nullptr;
}

void UnlinkClipRegionFromLayers(const display::ClipRegion* region) {
    for (BGPicNode* bgpic : LayeredPictures()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            // All three frames are cleared, although LayerShows looks at original alone: a pointer
            // left in current or shown would still refer to the region after it is freed.
            for (layers::LayerFrame* frame : {layer->original, layer->current, layer->shown})
                if (frame && frame->clipRegion == region) frame->clipRegion = nullptr;
        }
    }
}

}  // namespace tb::layers

namespace tb::image {

using kernel::ObjectID;

int32_t ShownByLayer(uint32_t type, const kernel::ObjectID* id) {
    return layers::IsObjectInUseByLayer(type, id, nullptr, nullptr, nullptr);
}

int32_t RepointShowingLayers(uint32_t type, const kernel::ObjectID* id, void* object) {
    return layers::RepointLayers(type, id, object);
}

ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut) {
    if (cloneOut) *cloneOut = nullptr;
    if (!clone || !ShownByLayer(type, id)) return ERR_NONE;
    // The clone stores the copy's address in handle when that is non-null on entry. The 1 is a
    // marker for this, not an address; with null the layers would be pointed at nothing.
    kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
    if (ErrorCode err = clone(object, &copyId)) return err;
    // Done after the clone succeeded. A layer with source {7, null} now holds {0, copy}, while
    // number 7 stays with the original, which the caller may then change.
    RepointShowingLayers(type, id, copyId.handle);
    if (cloneOut) *cloneOut = copyId.handle;
    return ERR_NONE;
}

ErrorCode FindBrush(const ObjectID* id, BrushNode** out, uint32_t flags) {
    if (ErrorCode err = LookupBrush(id, out, flags)) return err;
    BrushNode* found = *out;
    if ((flags & kernel::LOOKUP_MODIFY) && !(flags & kernel::LOOKUP_NOCOPYONWRITE)) {
        *out = nullptr;
        const ObjectID own{found->header.id, found->header.handle};
        void* clone = nullptr;
        // *out is null during the copy, so an error here gives the caller no brush. On success the
        // caller gets the original back, not the clone.
        if (ErrorCode err = DetachObjectFromLayers(kernel::OBJ_BRUSH, &own, CloneBrushForLayers, found, &clone))
            return err;
        // The clone serves just the layers; being hidden, it is removed by the purge once they let
        // go of it.
        if (clone) HideBrush(static_cast<BrushNode*>(clone));
        *out = found;
    }
    return ERR_NONE;
}

// Compares the id as passed in, both words, with the selection of the output picture. Without a
// current display or an output picture the answer is false.
bool IsBrushOutputTarget(const ObjectID& id) {
    const display::DisplayRecord* current = display::CurrentDisplay();
    const BGPicNode* target = display::Displays().outputBGPic;
    return current && target &&
           (current->output.outputType == display::kOutputBrush || current->output.outputType == display::kOutputMask ||
            current->output.outputType == display::kOutputAlpha) &&
           target->selectionType == kernel::OBJ_BRUSH && target->selectionId.id == id.id &&
           target->selectionId.handle == id.handle;
}

ErrorCode FreeBrushObject(const ObjectID* id, int32_t strict) {
    if (IsBrushOutputTarget(*id)) return ERR_MODIFYABR;
    BrushNode* node = nullptr;
    // NOCOPYONWRITE keeps this lookup from cloning the brush for its layers: they go on with the
    // record itself, so a copy would be wasted.
    if (ErrorCode err = FindBrush(id,
                                 &node, kernel::LOOKUP_MODIFY | kernel::LOOKUP_NOCOPYONWRITE | BRUSH_HARDWAREOK))
        return (err == ERR_LOCKEDOBJ || strict) ? err : ERR_NONE;
    // The id may point into a record that is about to change: copy it.
    const ObjectID own = *id;
    // The layers now refer to the node by address, so it may only be hidden, not removed.
    if (RepointShowingLayers(kernel::OBJ_BRUSH, &own, node)) {
        HideFreedBrush(node);
        return ERR_NONE;
    }
    return RemoveBrushNode(&own);
}

void PurgeHiddenBrushes() {
    BrushNode* node = AnyHiddenBrush() ? FirstBrush() : nullptr;
    // AnyHiddenBrush is asked again before each node, which ends the walk early once the last
    // hidden brush is gone. The next pointer is read first because removal may free the node.
    while (node && AnyHiddenBrush()) {
        BrushNode* next = node->Next();
        const ObjectID own{node->header.id, node->header.handle};
        // The node was just found in the list, so its removal cannot miss.
        if (node->hidden && !ShownByLayer(kernel::OBJ_BRUSH, &own))
            (void)RemoveBrushNode(&own);  // found in the list just now
        node = next;
    }
}

ErrorCode FindBGPic(const ObjectID* id, BGPicNode** out, uint32_t flags) {
    if (ErrorCode err = LookupBGPic(id, out, flags)) return err;
    BGPicNode* found = *out;
    if ((flags & kernel::LOOKUP_MODIFY) && !(flags & kernel::LOOKUP_NOCOPYONWRITE)) {
        *out = nullptr;
        const ObjectID own{found->header.id, found->header.handle};
        void* clone = nullptr;
        // Adapts CloneBGPic, which takes a typed picture, to the untyped source of CloneCallback.
        auto clonePicture = [](void* source, ObjectID* copyId) {
            return CloneBGPic(static_cast<BGPicNode*>(source), copyId);
        };
        if (ErrorCode err = DetachObjectFromLayers(kBGPicLayerType, &own, clonePicture, found, &clone))
            return err;
        if (clone) HideBGPic(static_cast<BGPicNode*>(clone));
    }
    *out = found;
    return ERR_NONE;
}

int32_t CountAllLayers() {
    int32_t total = 0;
    for (BGPicNode* node = FirstBGPic(); node; node = node->Next()) total += layers::CountLayers(node);
    return total;
}

// The layers go first, since their list is reached through the node. Nothing here takes the node
// out of the picture list, so do not pass a listed picture.
void FreeTemporaryBGPicNode(BGPicNode* node) {
    if (!node) return;
    layers::DestroyLayerList(node);
    delete node;
}

}  // namespace tb::image
