// Freeing background pictures whole: their layers and on-screen sprites go
// with them, and the purge of hidden objects that freeing layers starts.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {

struct BGPicNode;

// Frees every layer of the picture (purge: also purge hidden objects
// afterwards), what it holds of its own, and its on-screen sprites. The node
// itself stays (unlinked by the caller).
void DestroyBGPicNode(BGPicNode* node, int32_t purge);
// Unlinks and destroys the picture id names; ERR_FINDARRAY or ERR_FINDBGPIC
// (id as error number) when there is none.
ErrorCode RemoveBGPicNode(const kernel::ObjectID* id);
// FreeBGPic: a picture that a display or layer still shows is hidden until
// the purge; the selected output target is refused (ERR_MODIFYABGPIC). A
// lookup error counts only when strict (ERR_LOCKEDOBJ always).
ErrorCode FreeBGPicObject(const kernel::ObjectID* id, int32_t strict);
// Destroys the hidden pictures that no display and no layer shows any more.
void PurgeHiddenBGPics();
// Destroys every picture (library close).
void CloseBGPicLibrary();

// Destroys the hidden objects of the kinds (PurgeKinds, shown_by_layers.h)
// that nothing shows any more: brushes, pictures, text objects, anims,
// videos (through the video table, scene/layers/video_hooks.h), then
// orphaned clip regions.
void PurgeHiddenObjects(uint32_t kinds);

}  // namespace tb::image
