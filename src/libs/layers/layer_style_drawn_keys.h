// The layer style keys of layers whose pixels are drawn for the layer:
// printed text (TEXTOUT, PRINT), shapes (BOX, CIRCLE, ELLIPSE, LINE,
// POLYGON, ARC) and vector paths. Each reader fills the edit's frame record
// (converting the layer when the edit's type differs from the layer's) and
// leaves the frame ready for the layer to be made anew in place.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/compose/layer_style.h"
#include "scene/layers/frame_records.h"
#include "scene/layers/layer.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

[[nodiscard]] ErrorCode ReadTextLayerKeys(vm::ScriptState* L, int32_t t, const layers::tbLayer* layer,
                                          layers::LayerStyleEdit* e);
[[nodiscard]] ErrorCode ReadShapeLayerKeys(vm::ScriptState* L, int32_t t, const layers::tbLayer* layer,
                                           layers::LayerStyleEdit* e);
[[nodiscard]] ErrorCode ReadPathLayerKeys(vm::ScriptState* L, int32_t t, const layers::tbLayer* layer,
                                          layers::LayerStyleEdit* e);

// Reads the fill keys of a layer style table at tableIndex (absolute) into
// fill: "formstyle", "formstyleclear" (SHADOW and EDGE switch the layer's
// shadow and border), "fillstyle", the gradient keys and the texture keys.
// *found is set when a key counted, *changed when the layer's shadow or
// border switched. ERR_NONE or the gradient table's error.
[[nodiscard]] ErrorCode ParseFormStyleFields(vm::ScriptState* L, layers::tbLayer* layer, int32_t tableIndex,
                                            layers::FillRecord* fill, int32_t* found, int32_t* changed);

}  // namespace tb::libs
