// Pushes the typed GetAttribute answer an engine query gave: numbers,
// texts (any bytes; nil for none), object ids (-1 for none), and the parts
// answered elsewhere (the current font, the row of the object a layer
// shows, a text layer's text).
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "libs/support/attribute_table.h"
#include "scene/put/record_attributes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

// err is the query's own error: returned as it is. Otherwise the values are
// pushed and *results counts them.
ErrorCode PushAttributeAnswer(vm::ScriptState* L, ErrorCode err, const display::AttributeAnswer& answer,
                              uint32_t* results);

// A GetAttribute row answered by an engine query of the record.
template <ErrorCode (*Query)(const display::RecordAttributeRequest&, display::AttributeAnswer*)>
ErrorCode QueryRow(vm::ScriptState* L, const AttributeQuery& q, uint32_t* results) {
    display::AttributeAnswer answer;
    return PushAttributeAnswer(L, Query({q.id, q.attribute}, &answer), answer, results);
}

}  // namespace tb::libs
