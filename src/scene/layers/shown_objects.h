// The walks over the layers of every background picture that find, re-point
// and unlink the objects layers show (see image/shown_by_layers.h for the
// rules of showing), and the installation of those the records ask for.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "scene/pictures/shown_by_layers.h"
#include "kernel/object_registry.h"

namespace tb::display {
struct ClipRegion;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::layers {

using image::BGPicNode;

// Type 3 matches BRUSH and BRUSHPART layers; 35 compares the clip region (id
// is then the region itself) with each layer's as-created frame; any other
// type t matches t and NOOBJECT layers.
int32_t IsObjectInUseByLayer(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* excluded,
                             BGPicNode** bgpicOut, layers::tbLayer** layerOut);
int32_t RepointLayers(uint32_t type, const kernel::ObjectID* id, void* object);
BGPicNode* FindLayerOwner(const layers::tbLayer* layer);
void UnlinkClipRegionFromLayers(const display::ClipRegion* region);

}  // namespace tb::layers

namespace tb::layers {

// Fills image::GetLayerWalks() with the walks above. NewLayer calls it, so
// the walks are in place before any layer exists. Idempotent.
void InstallLayerWalks();

}  // namespace tb::layers
