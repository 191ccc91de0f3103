// GetAttribute answers of the display, background picture, brush and layer
// kinds, read from their records as typed values. The caller pushes them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {
struct BGPicNode;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::display {

// The id of a missing object: answered as -1.
struct NoObject {};
// Answered from the current text font (the font attribute numbered in the
// answer's attribute).
struct CurrentFontAttribute {
    int32_t attribute = 0;
};
// Answered by the row of the object a layer shows, as if the script had
// named that object. withFrame: the layer's current frame number (1-based)
// goes with the question as its extra argument.
struct ShownObjectAttribute {
    uint32_t type = 0;
    kernel::ObjectID id;
    int32_t attribute = 0;
    bool withFrame = false;
    int32_t frame = 0;
};
// Answered from the text frame of a text layer.
struct TextLayerAttribute {
    const layers::tbLayer* layer = nullptr;
    int32_t attribute = 0;
};

// std::monostate is nil (a text the record does not have).
using AttributeValue = std::variant<std::monostate, double, std::string, kernel::ObjectID, NoObject,
                                    CurrentFontAttribute, ShownObjectAttribute, TextLayerAttribute>;

// One to three values.
struct AttributeAnswer {
    std::vector<AttributeValue> values;
};

struct RecordAttributeRequest {
    kernel::ObjectID id;
    int32_t attribute = 0;
};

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
