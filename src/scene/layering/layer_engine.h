// Layer frames rebuilt through the layer's drawing routine, and layers
// added, removed and undone.
//
// Drawing routines register per layer type (SetLayerRenderer); image layers
// (BRUSH, BRUSHPART, BGPICPART, ANIM, VIDEO) have a built-in one that transforms the
// object's picture into the frame. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "scene/compositor/dirty_rects.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/layer.h"

namespace tb::layers {

// RebuildLayerFrame flags.
enum RebuildFlags : uint32_t {
    REBUILD_DISPLAYFRAME = 1,
    REBUILD_FOLLOW = 2,
    REBUILD_NEWLAYER = 4,
};
// Flags handed to the drawing routines.
enum RenderFlags : uint32_t {
    RENDER_INTOTARGET = 16,
    RENDER_DISPLAYFRAME = 64,
};
// AddLayer flags.
enum AddLayerFlags : uint32_t {
    ADDLAYER_HIDDEN = 1,
    ADDLAYER_DISPLAYFRAME = 2,
    ADDLAYER_QUIET = 4,
    ADDLAYER_REPLACE = 8,
    ADDLAYER_KEEPPLACE = 256,
    ADDLAYER_KEEPFILTERS = 512,
};

// What re-creating a layer in place hands the drawing routine (AddLayer
// flag ADDLAYER_REPLACE): the layer's position and a bitmap that passes to
// the routine on every path (it ends in AddLayer, which frees it on failure).
struct RenderRequest {
    int32_t position = 0;
    gfx::BitmapHandle* bitmap = nullptr;
};
// Draws the layer's object again into target (prev is the previous
// rectangle {left, top, width, height} or null), or with ADDLAYER_REPLACE in
// flags adds the layer anew in place of the old one (request given).
// Routines of layers that scripts draw (text, shapes, paths) are set by
// those libraries' bindings.
using LayerRenderer = std::function<ErrorCode(tbLayer* layer, LayerFrame* target, const int32_t* prev,
                                              const TransformRecord* t, uint32_t flags,
                                              const RenderRequest* request)>;
// Copies the variant record of a frame (printed text, shape, path); null
// when out of memory.
using FrameVariantCloner = void* (*)(const void* variant);
void SetLayerRenderer(uint32_t type, LayerRenderer render, FrameVariantCloner clone);

ErrorCode RenderLayerFrame(tbLayer* layer, LayerFrame* target, const int32_t* prev,
                           const TransformRecord* t, uint32_t flags, const RenderRequest* request = nullptr);
// Draws a layer's object again, replacing the layer in place (a new video
// frame). The bitmap, when given, becomes the new layer's own picture and
// is owned by the rebuild on every path: it is freed exactly once on
// failure. *layer becomes the new layer.
ErrorCode RebuildLayer(display::DisplayRecord* display, tbLayer** layer,
                       gfx::BitmapHandle* bitmap);
// Renders the layer's `current` frame (or with REBUILD_DISPLAYFRAME its
// `shown` frame) anew through its transform. A failure leaves the layer's
// frames, working planes included, as they were.
ErrorCode RebuildLayerFrame(tbLayer* layer, uint32_t flags);
// RebuildLayerFrame of the display frame with a display frame following.
ErrorCode RebuildLayerDisplayFrame(tbLayer* layer);
ErrorCode RescaleBGPicLayers(display::DisplayRecord* display, image::BGPicNode* bgpic);

// A layer of the current BGPic made from a frame the caller filled (x, y,
// srcWidth, srcHeight, and the variant fields): the type and object it
// shows, its rectangle, transform and style (null: the defaults), its own
// planes, and where it goes (insertPosition -1 = on top; AddLayerFlags).
struct AddLayerRequest {
    uint32_t type = 0;
    const ObjectID* id = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;
    const TransformRecord* transform = nullptr;
    layers::LayerStyle* style = nullptr;
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    LayerFrame* frame = nullptr;
    int32_t insertPosition = -1;
    uint32_t flags = 0;
};
// Makes the layer; the planes and the frame pass to the layer, and are
// freed on failure.
ErrorCode AddLayer(const AddLayerRequest& request, tbLayer** out);
// Removes one layer; its whole area (image, border and shadow) is
// refreshed unless noRefresh, into `list` when given. Rectangle outputs may
// be null.
void RemoveLayerNode(tbLayer* layer, int32_t noRefresh, int32_t* x, int32_t* y, int32_t* w,
                     int32_t* h, RefreshList* list, int32_t stopVideo);
void FreeAllLayers(image::BGPicNode* bgpic, int32_t purge, int32_t removeButtons);
void FreeLayerContents(tbLayer* layer);
// Removes the level-th newest layer of that type made from that object.
ErrorCode UndoObjectLayer(uint32_t type, const ObjectID* id, int32_t level, int32_t noRefresh,
                          int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// Undo: the current picture's layers are marked changed whatever comes of
// it, then UndoObjectLayer without the removed area.
[[nodiscard]] ErrorCode UndoLayerOfObject(uint32_t type, const ObjectID& id, int32_t level, int32_t noRefresh);
// The purge kinds a removed layer of that type asks for (0 none).
uint32_t LayerPurgeKinds(uint32_t type);

// Layers mode ended on the shown picture: clears the deferred marks and,
// unless noFlush, merges and refreshes the recorded dirty rectangles.
void EndLayersMode(display::DisplayRecord* display, int32_t noFlush);

}  // namespace tb::layers
