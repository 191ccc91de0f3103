// GetAttribute, the generic query: (type, id, attribute, [extra]) answers a
// property of an object of almost any kind, a count of the objects of a type,
// or the function or user data of an event handler.
//
// The dispatch is a table by object type: every library adds the row of its
// own kinds (RegisterAttributeHandler) when it opens; a type without a row
// answers only ATTRCOUNT (and goes to a plug-in's object handler for anything
// else). The attribute numbers are display/attribute_numbers.h.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "scene/records/attribute_numbers.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::libs {

struct AttributeQuery {
    uint32_t type = 0;
    kernel::ObjectID id;   // read as an ObjectID unless the row reads its own id
    int32_t attribute = 0;
    int32_t extraIndex = 0;  // stack index of the extra argument, 0 when absent
    int idIndex = 2;         // stack index of the id argument
};

// Pushes the answer and stores the number of values pushed in *results (most
// answers are one value; a few are two or three). On an error (ERR_UNKNOWNATTR
// for an attribute the type does not answer) *results is not to be read.
using AttributeHandler = ErrorCode (*)(vm::ScriptState* L, const AttributeQuery& query, uint32_t* results);

// Row flags.
inline constexpr uint32_t ATTRROW_OWNID = 1;    // the handler reads the id argument itself
inline constexpr uint32_t ATTRROW_NOCOUNT = 2;  // ATTRCOUNT goes to the handler too

// Adds or replaces the row of a type (1 .. 57). A null handler leaves a row
// that answers only ATTRCOUNT.
void RegisterAttributeHandler(uint32_t type, AttributeHandler handler, uint32_t flags);
// Whether a type (1 .. 57) has a row.
bool HasAttributeRow(uint32_t type);
// Answers a query through the row of its type with the id already read (the
// row's own id reading is skipped): layers ask the rows of the objects they
// show this way. ERR_WRONGUSAGE for a type without a row.
ErrorCode AskAttributeRow(vm::ScriptState* L, const AttributeQuery& query, uint32_t* results);

// The font attributes and ATTRTEXT of a text layer (PRINT or TEXTOUT), read
// from its text frame; installed by the text library. Unset: ERR_UNKNOWNATTR.
using LayerTextAttributeFn = ErrorCode (*)(vm::ScriptState* L, const void* layer, int32_t attribute,
                                           uint32_t* results);
void SetLayerTextAttribute(LayerTextAttributeFn fn);
LayerTextAttributeFn GetLayerTextAttribute();

// The row of a type: false when the type has none (beyond the table, or
// never registered); a row may have a null handler.
bool FindAttributeRow(uint32_t type, AttributeHandler* handler, uint32_t* flags);

}  // namespace tb::libs
