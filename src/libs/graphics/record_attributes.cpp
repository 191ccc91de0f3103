// GetAttribute rows of the display, background picture, brush, layer and
// event-handler kinds: the records answer as typed values, pushed here.
#include <string>
#include <type_traits>
#include <variant>

#include "events/handler_attributes.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/support/attribute_table.h"
#include "libs/support/layer_args.h"
#include "libs/support/script_values.h"
#include "scene/put/record_attributes.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

using display::AttributeAnswer;
using display::AttributeValue;

// Pushes one value of an answer; *results grows by what it pushed.
ErrorCode PushValue(vm::ScriptState* L, const AttributeValue& value, uint32_t* results) {
    return std::visit(
        [&](const auto& v) -> ErrorCode {
            using T = std::decay_t<decltype(v)>;
            uint32_t pushed = 1;
            if constexpr (std::is_same_v<T, std::monostate>) {
                vm::PushString(L, nullptr);
            } else if constexpr (std::is_same_v<T, double>) {
                vm::PushNumber(L, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                vm::PushString(L, v.c_str());
            } else if constexpr (std::is_same_v<T, kernel::ObjectID>) {
                PushObjectID(L, &v);
            } else if constexpr (std::is_same_v<T, display::NoObject>) {
                vm::PushNumber(L, -1);
            } else if constexpr (std::is_same_v<T, display::CurrentFontAttribute>) {
                if (ErrorCode err = PushFontAttribute(L, v.attribute, text::GetCurrentFont(), &pushed)) return err;
            } else if constexpr (std::is_same_v<T, display::ShownObjectAttribute>) {
                AttributeQuery shown;
                shown.type = v.type;
                shown.id = v.id;
                shown.attribute = v.attribute;
                if (!v.withFrame) {
                    if (ErrorCode err = AskAttributeRow(L, shown, &pushed)) return err;
                } else {
                    vm::PushNumber(L, v.frame);
                    shown.extraIndex = vm::GetStackTop(L);
                    if (ErrorCode err = AskAttributeRow(L, shown, &pushed)) return err;
                    vm::RemoveSlot(L, shown.extraIndex);
                }
            } else if constexpr (std::is_same_v<T, display::TextLayerAttribute>) {
                LayerTextAttributeFn textAttribute = GetLayerTextAttribute();
                if (!textAttribute) return ERR_UNKNOWNATTR;
                if (ErrorCode err = textAttribute(L, v.layer, v.attribute, &pushed)) return err;
            }
            *results += pushed;
            return ERR_NONE;
        },
        value);
}

ErrorCode PushAnswer(vm::ScriptState* L, ErrorCode err, const AttributeAnswer& answer, uint32_t* results) {
    if (err) return err;
    *results = 0;
    for (const AttributeValue& value : answer.values)
        if (ErrorCode pushErr = PushValue(L, value, results)) return pushErr;
    return ERR_NONE;
}

ErrorCode BGPicAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    AttributeAnswer answer;
    return PushAnswer(L, display::BGPicAttribute({q.id, q.attribute}, &answer), answer, results);
}

ErrorCode BrushAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    AttributeAnswer answer;
    return PushAnswer(L, display::BrushAttribute({q.id, q.attribute}, &answer), answer, results);
}

ErrorCode DisplayAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    AttributeAnswer answer;
    return PushAnswer(L, display::DisplayAttribute({q.id, q.attribute}, &answer), answer, results);
}

ErrorCode EventHandlerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    // A number names no event but is reported as written.
    const int type = vm::GetValueType(L, q.idIndex);
    const char* name = type == vm::TYPE_STRING || type == vm::TYPE_NUMBER ? vm::GetStringAt(L, q.idIndex) : nullptr;
    int32_t ref = -1;
    if (ErrorCode err = display::HandlerAttribute({name, q.attribute}, &ref)) return err;
    if (ref < 0) return AnswerNumber(L, results, 0);
    vm::RawGetIndex(L, vm::REGISTRY_INDEX, ref);
    *results = 1;
    return ERR_NONE;
}

ErrorCode LayerAttribute(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    image::BGPicNode* owner = nullptr;
    if (ErrorCode err = display::LayerAttributeOwner(&owner)) return err;
    const int32_t index = CheckLayerArg(L, q.idIndex, owner);
    AttributeAnswer answer;
    return PushAnswer(L, display::LayerAttribute({owner, index, q.attribute}, &answer), answer, results);
}

}  // namespace

void RegisterRecordAttributeRows() {
    RegisterAttributeHandler(kernel::OBJ_BGPIC, BGPicAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_BRUSH, BrushAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_DISPLAY, DisplayAttribute, 0);
    RegisterAttributeHandler(kernel::OBJ_LAYER, LayerAttribute, ATTRROW_OWNID);
    RegisterAttributeHandler(40, EventHandlerAttribute, ATTRROW_OWNID);
}

}  // namespace tb::libs
