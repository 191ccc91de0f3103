// GetAttribute, the generic query: (type, id, attribute, [extra]) answers a
// property of an object of almost any kind, a count of the objects of a type,
// or the function or user data of an event handler.
//
// The dispatch is a table by object type: every subsystem adds the row of its
// own kinds (RegisterAttributeHandler) when its library opens; a type without
// a row answers only ATTRCOUNT (and goes to a plug-in's object handler for
// anything else).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "kernel/object_registry.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::gfx {

// Attribute numbers (the ATTR constants).
enum AttributeNumber : int32_t {
    ATTRWIDTH = 0,
    ATTRHEIGHT = 1,
    ATTRMAXWIDTH = 2,
    ATTRMAXHEIGHT = 3,
    ATTRBGPIC = 4,
    ATTRTRANSPARENTCOLOR = 5,
    ATTRLAYERS = 6,
    ATTRXPOS = 7,
    ATTRYPOS = 8,
    ATTRTYPE = 9,
    ATTRVISIBLE = 10,
    ATTRNUMFRAMES = 11,
    ATTRCURFRAME = 12,
    ATTRLAYERID = 13,
    ATTRDURATION = 14,
    ATTRPITCH = 15,
    ATTRHASMASK = 16,
    ATTRHASALPHA = 17,
    ATTRPOSITION = 18,
    ATTRFORMAT = 19,
    ATTRBITRATE = 20,
    ATTRCURSORX = 21,
    ATTRCURSORY = 22,
    ATTRONSCREEN = 23,
    ATTRFONTASCENDER = 30,
    ATTRFONTDESCENDER = 31,
    ATTRFONTNAME = 32,
    ATTRFONTSIZE = 33,
    ATTRFONTSCALABLE = 34,
    ATTRFONTAA = 35,
    ATTRTEXT = 36,
    ATTRFRAMEDELAY = 37,
    ATTRPOINTER = 38,
    ATTRCLIPREGION = 39,
    ATTRSTATE = 40,
    ATTRMODE = 42,
    ATTRSIZE = 57,
    ATTRFUNCTION = 58,
    ATTRUSERDATA = 59,
    ATTRCOUNT = 60,
    ATTRID = 82,
};

inline constexpr uint32_t kLastBuiltinObjectType = 57;

struct AttributeQuery {
    uint32_t type = 0;
    kernel::ObjectID id;   // read as an ObjectID unless the row reads its own id
    int32_t attribute = 0;
    int32_t extraIndex = 0;  // stack index of the extra argument, 0 when absent
    int idIndex = 2;         // stack index of the id argument
};

// Pushes the answer and returns the number of results, or an ERR_ code
// (ERR_UNKNOWNATTR for an attribute the type does not answer).
using AttributeHandler = uint32_t (*)(vm::ScriptState* L, const AttributeQuery& query);

// Row flags.
inline constexpr uint32_t ATTRROW_OWNID = 1;    // the handler reads the id argument itself
inline constexpr uint32_t ATTRROW_NOCOUNT = 2;  // ATTRCOUNT goes to the handler too

// Adds or replaces the row of a type (1 .. 57). A null handler leaves a row
// that answers only ATTRCOUNT.
void RegisterAttributeHandler(uint32_t type, AttributeHandler handler, uint32_t flags);
// Answers a query through the row of its type with the id already read (the
// row's own id reading is skipped): layers ask the rows of the objects they
// show this way. ERR_WRONGUSAGE for a type without a row.
uint32_t AskAttributeRow(vm::ScriptState* L, const AttributeQuery& query);

// The font attributes and ATTRTEXT of a text layer (PRINT or TEXTOUT), read
// from its text frame; installed by the text library. Unset: ERR_UNKNOWNATTR.
using LayerTextAttributeFn = uint32_t (*)(vm::ScriptState* L, const void* layer, int32_t attribute);
void SetLayerTextAttribute(LayerTextAttributeFn fn);
LayerTextAttributeFn GetLayerTextAttribute();
// The rows of the graphics library's own kinds and of the count-only types.
void RegisterGraphicsAttributeRows();
// The rows of displays, pictures, brushes, layers and event handlers.
void RegisterRecordAttributeRows();

// The six font attributes of a font record (ascender, descender, name,
// size, scalable, anti-aliased); ERR_UNKNOWNATTR for any other attribute.
uint32_t PushFontAttribute(vm::ScriptState* L, int32_t attribute, const void* platformFont);

// The row of a type: false when the type has none (beyond the table, or
// never registered); a row may have a null handler.
bool FindAttributeRow(uint32_t type, AttributeHandler* handler, uint32_t* flags);

}  // namespace tb::gfx
