#include "scene/layers/shown_objects.h"

#include <initializer_list>

#include "scene/pictures/bgpic.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_index.h"

namespace tb::layers {

using namespace tb::image;

static_assert(kBGPicLayerType == layers::LAYER_BGPICPART);

namespace {

bool TypeMatches(uint32_t type, const layers::tbLayer* layer) {
    if (type == kernel::OBJ_BRUSH) return layer->type == layers::LAYER_BRUSH || layer->type == layers::LAYER_BRUSHPART;
    return layer->type == type || layer->type == layers::LAYER_NOOBJECT;
}

bool LayerShows(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* layer) {
    if (type == kernel::OBJ_CLIPREGION)
        return layer->original && layer->original->clipRegion == reinterpret_cast<const display::ClipRegion*>(id);
    return TypeMatches(type, layer) && layer->source.id == id->id && layer->source.handle == id->handle;
}

}  // namespace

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
            for (layers::LayerFrame* frame : {layer->original, layer->current, layer->shown})
                if (frame && frame->clipRegion == region) frame->clipRegion = nullptr;
        }
    }
}

void InstallLayerWalks() {
    image::LayerWalks& walks = image::GetLayerWalks();
    walks.inUse = [](uint32_t type, const kernel::ObjectID* id) {
        return layers::IsObjectInUseByLayer(type, id, nullptr, nullptr, nullptr);
    };
    walks.repoint = layers::RepointLayers;
    walks.count = CountLayers;
    walks.destroyAll = DestroyLayerList;
}

}  // namespace tb::layers
