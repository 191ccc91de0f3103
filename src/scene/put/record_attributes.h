// GetAttribute answers of the display, background picture, brush and layer
// kinds, read from their records as typed values. The caller pushes them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/records/attribute_answer.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

// The answers of one kind; ERR_UNKNOWNATTR for an attribute the kind does
// not answer, the lookup error for an object that does not exist (the id
// 0 names the current display).
ErrorCode BGPicAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);
ErrorCode BrushAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);
ErrorCode DisplayAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);

// The graphics library's own kinds: clip regions, asynchronous draws and
// pointer images.
ErrorCode ClipRegionAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);
ErrorCode AsyncDrawAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);
ErrorCode PointerAttribute(const RecordAttributeRequest& request, AttributeAnswer* answer);

// The background picture whose layers GetAttribute reads: the output's
// while layers are on, the drawing display's while a brush, mask or alpha
// channel is the output. ERR_NOLAYERS when layers are off or there is no
// display.
ErrorCode LayerAttributeOwner(image::BGPicNode** owner);

struct LayerAttributeRequest {
    image::BGPicNode* owner = nullptr;
    int32_t index = 0;  // the layer's index, as checked against the owner
    int32_t attribute = 0;
};
// ERR_LAYERRANGE when there is no such layer; ERR_BADLAYERTYPE,
// ERR_NOANMLAYER or ERR_NOTXTLAYER for an attribute the layer's type does
// not have.
ErrorCode LayerAttribute(const LayerAttributeRequest& request, AttributeAnswer* answer);

}  // namespace tb::display
