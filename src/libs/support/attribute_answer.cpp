/*
 * Turns an engine's attribute answer into values on the script stack and counts them.
 * PushAttributeAnswer walks the answer in order, and PushValue picks the push by the type the
 * variant holds. Plain values are pushed directly, while the current font, a shown object and a
 * text layer are answered by a further query, whose values take the place of the one entry. The
 * font case comes back into PushAttributeAnswer, so the two functions recurse into each other.
 */
#include "libs/support/attribute_answer.h"

#include <string>
#include <type_traits>
#include <variant>

#include "drawn/text_attributes.h"
#include "libs/support/attribute_table.h"
#include "libs/support/script_values.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace tb::libs {

ErrorCode PushAttributeAnswer(vm::ScriptState* L, ErrorCode err, const display::AttributeAnswer& answer,
                              uint32_t* results);

namespace {

// Pushes one value of an answer; *results grows by what it pushed.
ErrorCode PushValue(vm::ScriptState* L, const display::AttributeValue& value, uint32_t* results) {
    return std::visit(
        [&](const auto& v) -> ErrorCode {
            using T = std::decay_t<decltype(v)>;
            // Starts at one for the branches that push a single value; the further queries store
            // their own count here. They must not be given results itself, as a nested
            // PushAttributeAnswer sets its counter to 0.
            uint32_t pushed = 1;
            if constexpr (std::is_same_v<T, std::monostate>) {
                vm::PushString(L, nullptr);
            } else if constexpr (std::is_same_v<T, double>) {
                vm::PushNumber(L, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                vm::PushBytes(L, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, kernel::ObjectID>) {
                PushObjectID(L, &v);
            } else if constexpr (std::is_same_v<T, display::NoObject>) {
                vm::PushNumber(L, -1);
            } else if constexpr (std::is_same_v<T, display::ScriptReference>) {
                vm::RawGetIndex(L, vm::REGISTRY_INDEX, v.ref);
            } else if constexpr (std::is_same_v<T, display::CurrentFontAttribute>) {
                display::AttributeAnswer font;
                if (ErrorCode err = drawn::FontAttribute(text::GetCurrentFont(), v.attribute, &font)) return err;
                if (ErrorCode err = PushAttributeAnswer(L, ERR_NONE, font, &pushed)) return err;
            } else if constexpr (std::is_same_v<T, display::ShownObjectAttribute>) {
                AttributeQuery shown;
                shown.type = v.type;
                shown.id = v.id;
                shown.attribute = v.attribute;
                if (!v.withFrame) {
                    if (ErrorCode err = AskAttributeRow(L, shown, &pushed)) return err;
                } else {
                    // The row finds its extra argument by stack index, so the frame is pushed
                    // first and taken out from under the answer afterwards. With the frame in slot
                    // 5 and one value in slot 6, the value ends in slot 5 and pushed stays 1,
                    // which leaves the frame uncounted.
                    vm::PushNumber(L, v.frame);
                    shown.extraIndex = vm::GetStackTop(L);
                    if (ErrorCode err = AskAttributeRow(L, shown, &pushed)) return err;
                    vm::RemoveSlot(L, shown.extraIndex);
                }
            } else if constexpr (std::is_same_v<T, display::TextLayerAttribute>) {
                // Answered by the text library while it is open.
                LayerTextAttributeFn textAttribute = GetLayerTextAttribute();
                if (!textAttribute) return ERR_UNKNOWNATTR;
                if (ErrorCode err = textAttribute(L, v.layer, v.attribute, &pushed)) return err;
            }
            *results += pushed;
            return ERR_NONE;
        },
        value);
}

}  // namespace

ErrorCode PushAttributeAnswer(vm::ScriptState* L, ErrorCode err, const display::AttributeAnswer& answer,
                              uint32_t* results) {
    if (err) return err;
    *results = 0;
    for (const display::AttributeValue& value : answer.values)
        if (ErrorCode pushErr = PushValue(L, value, results)) return pushErr;
    return ERR_NONE;
}

}  // namespace tb::libs
