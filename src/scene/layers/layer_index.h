// An index of each picture's layer list: positions and named layers found
// without walking the list, and the layers whose area meets a rectangle.
// The list stays what the layer code walks and changes; the places that
// change it report here (a layer linked, unlinked, moved or named), and the
// index rebuilds itself from the list when the list's ends are not the ones
// it knows.
//
// Positions are kept in a balanced tree ordered like the list, so that a
// layer linked, unlinked or moved anywhere costs O(log n). Areas are kept
// in a grid of cells over the picture: a layer is in every cell its area
// (image, border and shadow of the frame it shows) meets. An area is taken
// anew whenever the compositor computes it for the shown frame, and at the
// next lookup for every layer reported changed (NoteLayerAreaChanged).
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
// The layer's effectActive changed by `change` (+1 on, -1 off).
void NoteLayerEffect(tbLayer* layer, int32_t change);
// True when a transition runs on some layer of bg (counted, not walked).
bool IndexedEffectRunning(image::BGPicNode* bg);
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
// The picture whose list holds the layer, null when the index does not
// know it.
image::BGPicNode* IndexedPictureOf(const tbLayer* layer);

// The area of a layer's shown frame, as the compositor computes it.
struct LayerArea {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// The layer's area (of its shown frame) is now this.
void NoteLayerArea(tbLayer* layer, const LayerArea& area);
// The layer's shown frame or style changed: its area is taken anew at the
// next lookup.
void NoteLayerAreaChanged(tbLayer* layer);
// Computes the area of a layer's shown frame; false when it has none.
using LayerAreaFunction = bool (*)(tbLayer* layer, LayerArea* out);
// The layers of bg whose area meets the rectangle, bottom first, into *out.
// False when the index is not worth it (few layers, or most of them meet
// the rectangle): the caller walks the list instead.
bool IndexedLayersMeeting(image::BGPicNode* bg, const LayerArea& rect, LayerAreaFunction area,
                          std::vector<tbLayer*>* out);
// Whether a layer above `layer` in its picture, one that `counts` accepts,
// has an area meeting the rectangle on the picture (what lies beyond the
// picture's edges is not looked at): 1 or 0. -1 when the index is not used
// (few layers, or a layer it does not know): the caller walks the list.
using LayerTest = bool (*)(const tbLayer* layer);
int32_t IndexedLayerMetAbove(tbLayer* layer, const LayerArea& rect, LayerAreaFunction area, LayerTest counts);
// Below this many layers lookups by area walk the list (tests set 0 to
// have every lookup go through the index).
void SetAreaIndexThreshold(int32_t layers);
// Every lookup by area compares its answer with a walk of the list and
// reports a layer it missed on the console (tests of the index).
void SetAreaIndexChecking(bool on);
// Layers the checking found missing since it was turned on.
int64_t AreaIndexMisses();

}  // namespace tb::layers
