// Records that layers may show. A layer names the object it shows by type
// and id and rebuilds its frames from it, so a shown object is never changed
// in place or freed under a layer: a modifying lookup gives the layers a
// private copy first (DetachObjectFromLayers), freeing re-points the layers
// to the object's address and only hides it, and the purge frees hidden
// objects once no layer shows them.
//
// The records ask the layers through LayerWalks, which the layer code fills
// when it makes a layer: until then no layer exists, and every walk answers
// "none".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {

struct BGPicNode;

// The layer type that shows (a part of) a background picture: the type the
// picture records pass to the walks.
inline constexpr uint32_t kBGPicLayerType = 13;

// Makes a complete copy of object under *copyId (storing the copy's address
// into copyId->handle when that is non-null); 0 or an error.
using CloneCallback = std::function<ErrorCode(void* object, kernel::ObjectID* copyId)>;

// What freeing and copying a record needs of the script values kept with it
// (the object-data items). Filled by the bindings' InstallImageObjectData
// (libs/support/object_data.cpp), which the brush and bgpic libraries call
// when they open. Unset: records carry no data items.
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

// The walks over the layers of every background picture that the records
// need. Type 3 matches BRUSH and BRUSHPART layers; 35 compares the clip
// region (id is then the region itself) with each layer's as-created frame;
// any other type t matches t and NOOBJECT layers.
struct LayerWalks {
    // Some layer shows the object.
    int32_t (*inUse)(uint32_t type, const kernel::ObjectID* id) = nullptr;
    // Points every layer that shows the object at the address instead; 1
    // when one did.
    int32_t (*repoint)(uint32_t type, const kernel::ObjectID* id, void* object) = nullptr;
    int32_t (*count)(BGPicNode* bgpic) = nullptr;
    // Unlinks and destroys every layer of the picture.
    void (*destroyAll)(BGPicNode* bgpic) = nullptr;
};
LayerWalks& GetLayerWalks();
// Through the walks; 0 while no layer was ever made.
int32_t ShownByLayer(uint32_t type, const kernel::ObjectID* id);
int32_t RepointShowingLayers(uint32_t type, const kernel::ObjectID* id, void* object);

// When a layer shows the object: copies it with clone and points those
// layers at the copy (*cloneOut). Without a clone, or when no layer shows
// it, nothing happens (*cloneOut null). The clone's error leaves the layers
// as they were.
ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut);

// The purges of hidden objects that libraries above the display engine own
// (text objects, anims, videos), run after brushes, BGPics and clip regions.
// Each is filled by the one library that owns those objects when it opens,
// with what freeing their script data needs: text objects by
// drawn/text_object_purge.cpp, anims by anim/anim_services.cpp, videos by
// anim/video/video_objects.cpp; unset: no such objects exist.
struct PurgeServices {
    std::function<void()> purgeTextObjects;
    std::function<void()> purgeAnims;
    std::function<void()> purgeVideos;
};
PurgeServices& GetPurgeServices();

// Bits of PurgeHiddenObjects (scene/compose/bgpic_free.h).
enum PurgeKinds : uint32_t {
    PURGE_BRUSHES = 1,
    PURGE_BGPICS = 2,
    PURGE_TEXTOBJECTS = 4,
    PURGE_ANIMS = 8,
    PURGE_VIDEOS = 16,
    PURGE_CLIPREGIONS = 32,
    PURGE_ALL = 63,
};
// PurgeHiddenObjects (scene/compose/bgpic_free.h) frees the hidden objects
// of the chosen kinds that no layer shows, in the order brushes, BGPics,
// text objects, anims, videos, clip regions.

}  // namespace tb::image
