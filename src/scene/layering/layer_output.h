// Layers as drawing targets: an output selection draws into what a layer
// shows. Rendered layers (text, shapes, paths) become brush layers on a new
// hidden brush first; brush, anim and BGPic-part layers get a private copy of
// their object, so that drawing changes only the layer. Also the undoing of
// display scaling for a picture's layers.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "scene/layers/shown_objects.h"
#include "scene/layers/layer.h"

namespace tb::layers {

// Makes a layer drawable and hands out the planes and size to draw into
// (frame: 0-based anim frame). ERR_RENDERADLAYER while an asynchronous draw
// uses the layer, ERR_VIDEOLAYER, ERR_WRONGUSAGE, ERR_MEM, and the errors of
// the lookups, the clone functions and AddBrush.
ErrorCode PrepareLayerAsOutput(tbLayer* layer, int32_t frame, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                               gfx::BitmapHandle** alpha, int32_t* width, int32_t* height);
// The addresses of the mask and alpha fields of what the layer shows, so
// that drawing into a selected mask or alpha channel can create them; both
// nullptr for layers without such fields.
void GetLayerMaskAlphaSlots(tbLayer* layer, int32_t frame, gfx::BitmapHandle*** maskSlot,
                            gfx::BitmapHandle*** alphaSlot);
// Gives the layer its own copy of the object it shows (with checkShared only
// when another layer shows it too): source and *object become the clone.
ErrorCode MakeLayerObjectPrivate(tbLayer* layer, uint32_t objectType, void** object, int32_t checkShared,
                                 image::CloneCallback clone);

// Undoes display scaling for a picture: its shown planes become its own-size
// planes, the display's working bitmaps are rebuilt (rebuild set), and every
// layer's separate display frame is dropped. 0 or SetupDisplayWorkBitmaps'
// error.
ErrorCode ResetBGPicScaling(display::DisplayRecord* display, image::BGPicNode* bgpic, int32_t rebuild);

// Installs the layer target of output selections (SelectOutput with target
// LAYER) and the refresh after drawing into a layer ended.
// SelectOutput with target LAYER: the planes and size of the layer at a
// 1-based index of the current layer owner, with the anim frame checks
// (frame 1-based, 0 none).
ErrorCode LayerTarget(int32_t index, int32_t frame, gfx::BitmapHandle** bitmap, gfx::BitmapHandle** mask,
                      gfx::BitmapHandle** alpha, int32_t* width, int32_t* height);
// Drawing into a layer ended: drop what depended on its pixels and show it
// again, re-rendered through its transform where it has one.
ErrorCode LayerDrawn(display::DisplayRecord* display, int32_t index, int32_t frame, int32_t planesDrawn);

}  // namespace tb::layers
