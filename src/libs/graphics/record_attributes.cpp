// GetAttribute rows of the display, background picture, brush, layer and
// event-handler kinds: the records answer as typed values, pushed here.
#include "drawn/text_attributes.h"
#include "events/handler_attributes.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/support/attribute_answer.h"
#include "libs/support/attribute_table.h"
#include "libs/support/layer_args.h"
#include "scene/put/record_attributes.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using display::AttributeAnswer;

ErrorCode EventHandlerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    // A number names no event but is reported as written.
    const int type = vm::GetValueType(L, q.idIndex);
    // Values that are neither strings nor numbers go on as a null name, so HandlerAttribute has to
    // deal with a missing name itself.
    const char* name = type == vm::TYPE_STRING || type == vm::TYPE_NUMBER ? vm::GetStringAt(L, q.idIndex) : nullptr;
    AttributeAnswer answer;
    return PushAttributeAnswer(L, display::HandlerAttribute({name, q.attribute}, &answer), answer, results);
}

// Reads the layer argument itself instead of using QueryRow, because a layer is looked up within
// the picture that owns it.
ErrorCode LayerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    image::BGPicNode* owner = nullptr;
    // The owner has to be known first, since CheckLayerArg resolves the argument against that
    // picture.
    if (ErrorCode err = display::LayerAttributeOwner(&owner)) return err;
    const int32_t index = CheckLayerArg(L, q.idIndex, owner);
    AttributeAnswer answer;
    return PushAttributeAnswer(L, display::LayerAttribute({owner, index, q.attribute}, &answer), answer, results);
}

}  // namespace

// Kinds named by an ordinary object id share the QueryRow template, which is given the function
// that answers for the record. Layers and event handlers are registered with ATTRROW_OWNID because
// their handlers read the id argument from q.idIndex themselves. A new kind whose id is not a
// plain object id needs the same flag and its own handler.
void RegisterRecordAttributeRows() {
    RegisterAttributeHandler(kernel::OBJ_BGPIC, QueryRow<display::BGPicAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_BRUSH, QueryRow<display::BrushAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_DISPLAY, QueryRow<display::DisplayAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_CLIPREGION, QueryRow<display::ClipRegionAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_ASYNCDRAW, QueryRow<display::AsyncDrawAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_POINTER, QueryRow<display::PointerAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_FONT, QueryRow<drawn::FontObjectAttribute>, 0);
    RegisterAttributeHandler(kernel::OBJ_LAYER, LayerAttribute, ATTRROW_OWNID);
    RegisterAttributeHandler(40, EventHandlerAttribute, ATTRROW_OWNID);
}

}  // namespace tb::libs
