// Records that layers may show. A layer names the object it shows by type
// and id and rebuilds its frames from it, so a shown object is never changed
// in place or freed under a layer: a modifying lookup gives the layers a
// private copy first (DetachObjectFromLayers), freeing re-points the layers
// to the object's address and only hides it, and the purge frees hidden
// objects once no layer shows them.
//
// Asking the layers is the layers' own (scene/layers/shown_objects.h): the
// records below them only keep what is shown and hidden.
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

// The purges of hidden objects that libraries above the display engine own
// (text objects, videos), run after brushes, BGPics and clip regions.
// Each is filled by the one library that owns those objects when it opens,
// with what freeing their script data needs: text objects by
// drawn/text_object_purge.cpp, videos by anim/video/video_objects.cpp;
// unset: no such objects exist.
struct PurgeServices {
    std::function<void()> purgeTextObjects;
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
