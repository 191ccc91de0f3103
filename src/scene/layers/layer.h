// Layer records and lookup: while a display has layers on, every drawing
// into its background picture becomes a layer, kept in the picture's layer
// list (position 1 = bottom, drawn first). Scripts name layers by position
// or by a unique name compared without regard to Latin-1 case.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "kernel/files/lists.h"
#include "kernel/object_registry.h"
#include "scene/layers/filter_slot.h"
#include "scene/layers/transform.h"

namespace tb::display {
struct ClipRegion;
}
namespace tb::image {
struct BGPicNode;
}
namespace tb::display {
struct DisplayRecord;
}

namespace tb::layers {

using kernel::ObjectID;

enum LayerType : uint32_t {
    LAYER_BRUSH = 3,
    LAYER_ANIM = 4,
    LAYER_NOOBJECT = 7,
    LAYER_TEXTOBJECT = 8,
    LAYER_TEXTOUT = 9,
    LAYER_PRINT = 11,
    LAYER_BRUSHPART = 12,
    LAYER_BGPICPART = 13,
    LAYER_BOX = 14,
    LAYER_CIRCLE = 15,
    LAYER_ELLIPSE = 16,
    LAYER_LINE = 17,
    LAYER_POLYGON = 27,
    LAYER_ARC = 31,
    LAYER_VECTORPATH = 49,
    LAYER_VIDEO = 50,
};

inline constexpr size_t kMaxLayerName = 255;
inline constexpr size_t kLayerGroupSize = 72;

// One frame of a layer: the head every variant shares, followed by the
// fields of the image and anim variants. The printed-text, shape and path
// variants keep their own records behind `variant` (freed by `freeVariant`).
struct LayerFrame {
    gfx::BitmapHandle* bitmap = nullptr;
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    gfx::BitmapHandle* workBitmap = nullptr;
    gfx::BitmapHandle* workMask = nullptr;
    gfx::BitmapHandle* workAlpha = nullptr;
    gfx::BitmapHandle* fxBitmap = nullptr;
    gfx::BitmapHandle* fxMask = nullptr;
    gfx::BitmapHandle* fxAlpha = nullptr;
    gfx::BitmapHandle* borderBitmap = nullptr;
    gfx::BitmapHandle* borderMask = nullptr;
    gfx::BitmapHandle* borderAlpha = nullptr;
    gfx::BitmapHandle* shadowAlpha = nullptr;
    display::ClipRegion* clipRegion = nullptr;
    int32_t clipRegionPrivate = 0;
    int32_t x = 0, y = 0;
    int32_t srcWidth = 0, srcHeight = 0;
    int32_t left = 0, top = 0;
    int32_t anchorLeft = 0, anchorTop = 0;
    int32_t width = 0, height = 0;
    int32_t borderDX = 0, borderDY = 0;
    int32_t borderWidth = 0, borderHeight = 0;
    // image variant (BRUSH, BRUSHPART, BGPICPART, VIDEO)
    int32_t srcX = 0, srcY = 0;
    // anim variant
    int32_t animFrame = 0, animFrameCount = 0, animWord = 0;
    // other variants
    void* variant = nullptr;
    void (*freeVariant)(void* variant) = nullptr;
};

struct tbLayer {
    kernel::ListNode node;  // the BGPic's layer list
    uint32_t type = 0;
    ObjectID source;  // what the pixels come from; copy-on-write re-points it
    ObjectID origin;  // what the layer was made from; never changes
    int32_t hidden = 0;
    int32_t deferred = 0;
    int32_t transparency = 0;
    char* name = nullptr;  // owned, at most 255 characters
    char group[kLayerGroupSize] = {};
    int32_t effectActive = 0;  // written through SetLayerEffectActive
    TransformRecord transform;
    double anchorX = 0.0, anchorY = 0.0;
    int32_t shadowOn = 0;
    uint32_t shadowColor = 0;
    int32_t shadowSize = 0;
    int32_t shadowDir = 0;
    double shadowRadius = 0.0;
    double shadowSigma = 0.0;
    int32_t shadowFade = 0;
    int32_t borderOn = 0;
    uint32_t borderColor = 0;
    int32_t borderSize = 1;
    int32_t borderFade = 0;
    FilterSlot filters[kFilterCount];
    int32_t geometryFilters = 0;
    int32_t noClipTransform = 0;  // the clip region keeps its shape under the transform
    kernel::ObjectDataItem* objectData = nullptr;
    LayerFrame* original = nullptr;
    LayerFrame* current = nullptr;
    LayerFrame* shown = nullptr;
};

inline tbLayer* LayerFromNode(kernel::ListNode* node) { return reinterpret_cast<tbLayer*>(node); }
// The next layer up, nullptr past the top.
tbLayer* NextLayer(tbLayer* layer);
// The bottom layer of a picture, nullptr when it has none.
tbLayer* FirstLayer(image::BGPicNode* bgpic);

// The current BGPic: the drawing target of the current display.
image::BGPicNode* CurrentBGPic();

// ---------------------------------------------------------------- lookup
tbLayer* GetLayerByIndex(image::BGPicNode* bgpic, int32_t index);
int32_t CountLayers(image::BGPicNode* bgpic);
// 1-based position in the current BGPic; -1 when the layer is not there.
int32_t GetLayerIndex(const tbLayer* layer);
// 1-based position of the first layer of that name (case-insensitive); 0
// when none. Unnamed layers never match.
int32_t FindLayerByName(image::BGPicNode* bgpic, const char* name);
// What names one or more layers: a 1-based position, or (name set) the name
// of a layer or, when no layer has it, of a group. wrongTypeArg, when set,
// is the number of a command argument that was neither.
struct LayerRef {
    int32_t position = 0;
    const char* name = nullptr;
    int32_t wrongTypeArg = 0;
};
// The layer(s) a reference names, one per call: a group's members bottom to
// top, else the one layer. *state = 0 before the first call, repeat while it
// is not -1; *byGroup (may be null) tells whether a group matched.
// ERR_STRORNUM (wrongTypeArg as error number), ERR_FINDLAYER (the name as
// error argument), ERR_LAYERRANGE.
ErrorCode NextSelectedLayer(const LayerRef& ref, image::BGPicNode* bgpic, tbLayer** out, int32_t* state,
                            int32_t* byGroup);
// The caller clears the old name first. ERR_NAMETOOLONG, ERR_NAMEUSED, ERR_MEM.
ErrorCode AssignLayerName(tbLayer* layer, const char* name);
// Position 1 = bottom, 0 = top. 0 when nothing moved, else 1.
int32_t MoveLayerInList(tbLayer* layer, int32_t position);
void CopyLayerStyleFields(tbLayer* to, const tbLayer* from);
// Marks a transition as running on the layer (on 1) or ended (0); the
// picture keeps count, so that asking whether any runs costs no walk.
void SetLayerEffectActive(tbLayer* layer, int32_t on);
// The check of every layer command: an output selection is active
// (ERR_SELECTANIM/BRUSH/MASK/ALPHACHANNEL), layers are off (ERR_NOLAYERS).
ErrorCode CheckLayerOutput();
// CheckLayerOutput, then the position against the current BGPic
// (ERR_LAYERRANGE).
ErrorCode CheckLayerPosition(int32_t position);

ErrorCode EnableDisplayLayers(display::DisplayRecord* display);

// ---------------------------------------------------------------- records
// A zero-initialised layer of that type with the default style (no name, not
// in any list). nullptr when memory ran out.
tbLayer* NewLayer(uint32_t type, const ObjectID& source);
// A zero-initialised frame, nullptr when memory ran out.
LayerFrame* NewLayerFrame();
// Frees a frame's own, working, filter and border planes and its shadow
// alpha, and drops its clip region (a private copy is freed); clears them.
void FreeFramePlanes(LayerFrame* frame);
// Frees a frame's planes, its private clip region and its variant record.
void FreeLayerFrame(LayerFrame* frame);
// Frees the distinct frames of a layer once each and clears the pointers.
void FreeLayerFrames(tbLayer* layer);
// Frees a layer that is not (any more) in a list: frames, name, object data.
void DestroyLayer(tbLayer* layer);
// Unlinks and destroys every layer of a picture.
void DestroyLayerList(image::BGPicNode* bgpic);

}  // namespace tb::layers
