// Objects shown by layers. A layer names the object it shows by type and id
// and rebuilds its frames from it, so a shown object is never changed in
// place or freed under a layer: a modifying lookup gives the layers a
// private copy first (DetachObjectFromLayers), freeing re-points the layers
// to the object's address and only hides it, and the purge frees hidden
// objects once no layer shows them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::gfx {
struct ClipRegion;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::image {

struct BGPicNode;

// Makes a complete copy of object under *copyId (storing the copy's address
// into copyId->handle when that is non-null); 0 or an error.
using CloneCallback = std::function<ErrorCode(void* object, kernel::ObjectID* copyId)>;

// What freeing and copying a record needs of the script values kept with it
// (the object-data items): the bindings fill both when the brush or bgpic
// library opens. Unset: records carry no data items.
struct ObjectDataServices {
    std::function<void(kernel::ObjectDataItem* head)> free;
    // A deep copy in the same order; on failure nothing is left allocated.
    std::function<ErrorCode(const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out)> dup;
};
ObjectDataServices& GetObjectDataServices();
// Through the services: nothing to do for an empty list; a copy of a
// non-empty list without the services fails with ERR_INTERNAL.
void FreeObjectData(kernel::ObjectDataItem* head);
ErrorCode DupObjectData(const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out);

// Type 3 matches BRUSH and BRUSHPART layers; 35 compares the clip region (id
// is then the region itself) with each layer's as-created frame; any other
// type t matches t and NOOBJECT layers.
int32_t IsObjectInUseByLayer(uint32_t type, const kernel::ObjectID* id, const layers::tbLayer* excluded,
                             BGPicNode** bgpicOut, layers::tbLayer** layerOut);
int32_t RepointLayers(uint32_t type, const kernel::ObjectID* id, void* object);
ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut);
BGPicNode* FindLayerOwner(const layers::tbLayer* layer);
void UnlinkClipRegionFromLayers(const gfx::ClipRegion* region);

// The purges of hidden objects of other kinds (text objects, anims, videos,
// clip regions), run after brushes and BGPics. The libraries that own those
// objects fill them (with what freeing their script data needs) when they
// open; unset: no such objects exist.
struct PurgeServices {
    std::function<void()> purgeTextObjects;
    std::function<void()> purgeAnims;
    std::function<void()> purgeVideos;
    std::function<void()> purgeClipRegions;
};
PurgeServices& GetPurgeServices();

// Bits of PurgeHiddenObjects.
enum PurgeKinds : uint32_t {
    PURGE_BRUSHES = 1,
    PURGE_BGPICS = 2,
    PURGE_TEXTOBJECTS = 4,
    PURGE_ANIMS = 8,
    PURGE_VIDEOS = 16,
    PURGE_CLIPREGIONS = 32,
    PURGE_ALL = 63,
};
// Frees the hidden objects of the chosen kinds that no layer shows, in the
// order brushes, BGPics, text objects, anims, videos, clip regions.
void PurgeHiddenObjects(uint32_t kinds);

}  // namespace tb::image
