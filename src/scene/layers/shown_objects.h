// The walks over the layers of every background picture that find, re-point
// and unlink the objects layers show (see image/shown_by_layers.h for the
// rules of showing), and the installation of those the records ask for.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "common/error_codes.h"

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

namespace tb::image {

struct BrushNode;

// Makes a complete copy of object under *copyId (storing the copy's address
// into copyId->handle when that is non-null); 0 or an error.
using CloneCallback = std::function<ErrorCode(void* object, kernel::ObjectID* copyId)>;

// The walks for the records, by the rules of image/shown_by_layers.h:
// whether some layer shows the object, and pointing every layer that shows
// it at the address instead (1 when one did).
int32_t ShownByLayer(uint32_t type, const kernel::ObjectID* id);
int32_t RepointShowingLayers(uint32_t type, const kernel::ObjectID* id, void* object);

// When a layer shows the object: copies it with clone and points those
// layers at the copy (*cloneOut). Without a clone, or when no layer shows
// it, nothing happens (*cloneOut null). The clone's error leaves the layers
// as they were.
ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut);

// The lookups of the commands: with kernel::LOOKUP_MODIFY (and without
// LOOKUP_NOCOPYONWRITE) the layers that show the brush or picture get a
// copy first; otherwise LookupBrush and LookupBGPic.
ErrorCode FindBrush(const kernel::ObjectID* id, BrushNode** out, uint32_t flags);
ErrorCode FindBGPic(const kernel::ObjectID* id, BGPicNode** out, uint32_t flags);
// The brush is the current output target (brush, mask or alpha channel).
bool IsBrushOutputTarget(const kernel::ObjectID& id);
// FreeBrush: a brush that a layer still shows is hidden until the purge;
// the selected output target is refused (ERR_MODIFYABR). A lookup error
// counts only when strict (ERR_LOCKEDOBJ always).
ErrorCode FreeBrushObject(const kernel::ObjectID* id, int32_t strict);
// Destroys the hidden brushes that no layer shows any more.
void PurgeHiddenBrushes();
// The layers of every picture in the list.
int32_t CountAllLayers();
// Frees a node of NewTemporaryBGPicNode with its layers.
void FreeTemporaryBGPicNode(BGPicNode* node);

}  // namespace tb::image
