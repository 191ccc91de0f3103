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

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {

struct BGPicNode;

// The layer type that shows (a part of) a background picture: the type the
// picture records pass to the walks.
inline constexpr uint32_t kBGPicLayerType = 13;

// Bits of PurgeHiddenObjects (scene/layering/bgpic_free.h).
enum PurgeKinds : uint32_t {
    PURGE_BRUSHES = 1,
    PURGE_BGPICS = 2,
    PURGE_TEXTOBJECTS = 4,
    PURGE_ANIMS = 8,
    PURGE_VIDEOS = 16,
    PURGE_CLIPREGIONS = 32,
    PURGE_ALL = 63,
};
// PurgeHiddenObjects (scene/layering/bgpic_free.h) frees the hidden objects
// of the chosen kinds that no layer shows, in the order brushes, BGPics,
// text objects, anims, videos, clip regions.

}  // namespace tb::image
