// Putting an image object on the current output: a whole brush, a part of
// a brush, a part of a background picture, an anim frame or a video frame.
// The position is resolved, the display tags applied, and the image either
// drawn straight into the output (layers off) or inserted as a layer of the
// current background picture (layers on), drawn at once where that gives
// the same picture. The brush, bgpic, anim and video commands, transitions,
// moves and the layer commands call DisplayImageObject.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "gfx/bitmap.h"
#include "scene/layers/display_tags.h"
#include "kernel/object_registry.h"
#include "scene/layers/layer.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

using image::BGPicNode;


// DisplayImageObject flags.
enum DisplayImageFlags : uint32_t {
    DIO_NODRAW = 1,          // no direct drawing
    DIO_NODRAWAFTERLAYER = 4, // no direct drawing once a layer was inserted
    DIO_ATPOSITION = 8,       // hidden objects allowed, insert at insertPosition, no direct drawing,
                              // a given transform is recomputed for the image size
    DIO_REBUILD = 16,         // rebuild an existing layer (not offered: the layer engine renders
                              // image layers itself)
};

// What DisplayImageObject is asked to do; the fields follow the order of
// the routine's parameters.
struct DisplayImageArgs {
    layers::tbLayer* layer = nullptr;         // DIO_REBUILD: the layer to rebuild
    int32_t insertPosition = -1;              // DIO_ATPOSITION: 1-based position of the new layer
    layers::LayerFrame* frameRecord = nullptr; // DIO_REBUILD: the previous placement
    uint32_t type = layers::LAYER_BRUSH;      // BRUSH 3, BRUSHPART 12, ANIM 4, BGPICPART 13, VIDEO 50
    kernel::ObjectID id;                      // BGPICPART: id -1 names the current display's BGPic
    gfx::BitmapHandle* bitmap = nullptr;      // VIDEO: the frame to show
    int32_t frame = 0;                        // ANIM: 0-based frame number
    int32_t sourceX = 0, sourceY = 0;         // BRUSHPART, BGPICPART: top-left of the part
    int32_t x = 0, y = 0;                     // target; special positions allowed
    int32_t width = 0, height = 0;            // BRUSHPART, BGPICPART, VIDEO: size of the part
    int32_t renderLayers = 0;                 // BGPICPART: take the picture with its layers composed
    const layers::DisplayTags* tags = nullptr;   // the display tags, or none
    const layers::TransformRecord* transform = nullptr;  // instead of parsing tags
    layers::LayerStyle* style = nullptr;                    // given with transform
    gfx::BitmapHandle** outBitmap = nullptr;  // BGPICPART: return the part instead of drawing it
    int32_t* outOwned = nullptr;              // 1 when *outBitmap is a copy the caller frees
    layers::tbLayer** outLayer = nullptr;     // the inserted layer
    uint32_t flags = 0;
};

// 0 or an error; nothing is drawn when an error comes before the drawing,
// and every plane the routine made is freed.
ErrorCode DisplayImageObject(const DisplayImageArgs& args);

// Before the first drawing into a selected brush, BGPic, anim frame or
// layer: the modifying lookup (layers that show the object get a copy), a
// missing mask or alpha channel created for mask and alpha outputs. 0 or
// ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_WRONGUSAGE or the lookup's error.
ErrorCode PrepareOutputTarget();

}  // namespace tb::display
