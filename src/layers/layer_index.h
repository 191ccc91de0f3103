// An index of each picture's layer list: positions and named layers found
// without walking the list. The list stays what the layer code walks and
// changes; the places that change it report here (a layer linked, unlinked,
// moved or named), and the index rebuilds itself from the list when the
// list's ends are not the ones it knows.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace tb::image {
struct BGPicNode;
}

namespace tb::layers {

struct tbLayer;

// The layer was linked into bg's list (atTop: as its last layer).
void NoteLayerLinked(image::BGPicNode* bg, tbLayer* layer, bool atTop);
// The layer is about to leave its list (or has left it).
void NoteLayerUnlinked(tbLayer* layer);
// The layer changed its place within its list.
void NoteLayerMoved(tbLayer* layer);
// The layer's name or group changed.
void NoteLayerNamed(tbLayer* layer);
// The picture's layers are all gone.
void ForgetLayerIndex(const image::BGPicNode* bg);

// Every picture that got a layer since its index was last forgotten (a
// superset of the pictures that have layers now), in no particular order:
// the walks that look for a layer showing an object visit only these, not
// every picture.
const std::vector<image::BGPicNode*>& LayeredPictures();

// The first layer of that name (Latin-1 case ignored) and its 1-based
// position; null when none.
tbLayer* IndexedLayerByName(image::BGPicNode* bg, const char* name, int32_t* position);
// True when some layer of bg other than `except` has a group.
bool IndexedPictureHasGroups(image::BGPicNode* bg);
// The layer at a 1-based position, null outside 1..count.
tbLayer* IndexedLayerAt(image::BGPicNode* bg, int32_t position);
int32_t IndexedLayerCount(image::BGPicNode* bg);
// The 1-based position of a layer in bg, -1 when it is not there.
int32_t IndexedLayerPosition(image::BGPicNode* bg, const tbLayer* layer);

}  // namespace tb::layers
