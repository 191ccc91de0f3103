// What a GetAttribute question of one object asks and the typed values it
// is answered with: plain data, so that the engines whose records answer
// (pictures, layers, sounds, anims, files, memory blocks) share one form.
// The caller pushes the answer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kernel/object_registry.h"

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

// The script value kept under a reference of the script's registry (the
// function or user data of a handler or a timer).
struct ScriptReference {
    int32_t ref = -1;
};

// std::monostate is nil (a text the record does not have).
using AttributeValue = std::variant<std::monostate, double, std::string, kernel::ObjectID, NoObject,
                                    CurrentFontAttribute, ShownObjectAttribute, TextLayerAttribute, ScriptReference>;

// One to three values.
struct AttributeAnswer {
    std::vector<AttributeValue> values;
};

struct RecordAttributeRequest {
    kernel::ObjectID id;
    int32_t attribute = 0;
};

}  // namespace tb::display
