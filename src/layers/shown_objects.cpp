/*
 * Finds the layers that show a given object by walking the pictures' layer lists, and changes what
 * those layers refer to. LayerShows decides a match for one layer. IsObjectInUseByLayer stops at
 * the first match, RepointLayers rewrites all matches, and DetachObjectFromLayers runs the two
 * around a caller's clone function. The object-data and purge services are shared slots filled
 * from outside, so they must be set before a call that depends on them.
 */
#include "layers/shown_objects.h"

#include <initializer_list>

#include "image/bgpic.h"
#include "image/brush.h"
#include "kernel/error_codes.h"
#include "layers/layer.h"

namespace tb::image {

namespace {

PurgeServices g_purge;

bool TypeMatches(uint32_t type, const layers::tbLayer* layer) {
    if (type == kernel::OBJ_BRUSH) return layer->type == layers::LAYER_BRUSH || layer->type == layers::LAYER_BRUSHPART;
    return layer->type == type || layer->type == layers::LAYER_NOOBJECT;
}

bool LayerShows(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* layer) {
    // For a clip region, id is the region's own address in disguise: it is compared as a pointer
    // and must not be read as an ObjectID.
    if (type == kernel::OBJ_CLIPREGION)
        return layer->original && layer->original->clipRegion == reinterpret_cast<const gfx::ClipRegion*>(id);
    // Both words must agree, so a layer whose source is {0, address} is not found by a search for
    // id 7.
    return TypeMatches(type, layer) && layer->source.id == id->id && layer->source.handle == id->handle;
}

}  // namespace

PurgeServices& GetPurgeServices() { return g_purge; }

ObjectDataServices& GetObjectDataServices() {
    static ObjectDataServices services;
    return services;
}

void FreeObjectData(kernel::ObjectDataItem* head) {
    if (head && GetObjectDataServices().free) GetObjectDataServices().free(head);
}

// *out is cleared before the early returns, so an empty list and a missing service both leave the
// caller with null.
ErrorCode DupObjectData(const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
    *out = nullptr;
    if (!source) return ERR_NONE;
    if (!GetObjectDataServices().dup) return ERR_INTERNAL;
    return GetObjectDataServices().dup(source, out);
}

// The out parameters are written only on a match, so a caller must check the result before using
// them. A null excluded skips no layer.
int32_t IsObjectInUseByLayer(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* excluded,
                             BGPicNode** bgpicOut, layers::tbLayer** layerOut) {
    for (BGPicNode* bgpic = FirstBGPic(); bgpic; bgpic = bgpic->Next()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            if (layer == excluded || !LayerShows(type, id, layer)) continue;
            if (bgpicOut) *bgpicOut = bgpic;
            if (layerOut) *layerOut = layer;
            return 1;
        }
    }
    return 0;
}

int32_t RepointLayers(uint32_t type, const kernel::ObjectID* id, void* object) {
    if (type == kernel::OBJ_CLIPREGION) {
        // Clip regions are never re-pointed: only report whether one uses it.
        return IsObjectInUseByLayer(type, static_cast<const kernel::ObjectID*>(object), nullptr, nullptr, nullptr);
    }
    // Copy the id first: it may be the source word of one of the layers.
    const kernel::ObjectID match = *id;
    int32_t changed = 0;
    for (BGPicNode* bgpic = FirstBGPic(); bgpic; bgpic = bgpic->Next()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            if (!LayerShows(type, &match, layer)) continue;
            // From here on the layer is found only by {0, object}, no longer by its former id.
            layer->source = kernel::ObjectID{0, object};
            // A flag, not a count: three re-pointed layers still give 1.
            changed = 1;
        }
    }
    return changed;
}

ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut) {
    if (cloneOut) *cloneOut = nullptr;
    if (!clone || !IsObjectInUseByLayer(type, id, nullptr, nullptr, nullptr)) return ERR_NONE;
    // The handle starts non-null only to ask for the copy's address, which the clone callback then
    // stores over it.
    kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
    // Cloning comes before re-pointing, so after an error the layers still show the original and
    // *cloneOut stays null.
    if (ErrorCode err = clone(object, &copyId)) return err;
    RepointLayers(type, id, copyId.handle);
    if (cloneOut) *cloneOut = copyId.handle;
    return ERR_NONE;
}

// Only addresses are compared and the argument is not dereferenced, so a layer in no list gives
// null.
BGPicNode* FindLayerOwner(const layers::tbLayer* layer) {
    for (BGPicNode* bgpic = FirstBGPic(); bgpic; bgpic = bgpic->Next())
        for (layers::tbLayer* l = layers::FirstLayer(bgpic); l; l = layers::NextLayer(l))
            if (l == layer) return bgpic;
    return nullptr;
}

void UnlinkClipRegionFromLayers(const gfx::ClipRegion* region) {
    for (BGPicNode* bgpic = FirstBGPic(); bgpic; bgpic = bgpic->Next()) {
        for (layers::tbLayer* layer = layers::FirstLayer(bgpic); layer; layer = layers::NextLayer(layer)) {
            // Each of the three frames holds its own region pointer, and a layer may lack some of
            // the frames.
            for (layers::LayerFrame* frame : {layer->original, layer->current, layer->shown})
                if (frame && frame->clipRegion == region) frame->clipRegion = nullptr;
        }
    }
}

// The bits combine: 5 purges brushes, then text objects. An unset slot is passed over.
void PurgeHiddenObjects(uint32_t kinds) {
    if (kinds & PURGE_BRUSHES) PurgeHiddenBrushes();
    if (kinds & PURGE_BGPICS) PurgeHiddenBGPics();
    if ((kinds & PURGE_TEXTOBJECTS) && g_purge.purgeTextObjects) g_purge.purgeTextObjects();
    if ((kinds & PURGE_ANIMS) && g_purge.purgeAnims) g_purge.purgeAnims();
    if ((kinds & PURGE_VIDEOS) && g_purge.purgeVideos) g_purge.purgeVideos();
    if ((kinds & PURGE_CLIPREGIONS) && g_purge.purgeClipRegions) g_purge.purgeClipRegions();
}

}  // namespace tb::image
