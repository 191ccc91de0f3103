/*
 * Keeps one process-wide table of GetAttribute handlers, indexed by object type, and beside it a
 * single function for the text of layers. Libraries fill the table through
 * RegisterAttributeHandler; later queries either look a row up with FindAttributeRow or run its
 * handler at once with AskAttributeRow.
 */
#include "libs/support/attribute_table.h"

#include <array>

#include "common/error_codes.h"

namespace tb::libs {

namespace {

// present is kept apart from handler because a registered row may have a null handler:
// HasAttributeRow is then true while AskAttributeRow gives ERR_WRONGUSAGE.
struct AttributeRow {
    bool present = false;
    AttributeHandler handler = nullptr;
    uint32_t flags = 0;
};

// GetAttribute's handler of each object type, and the text objects' own.
struct AttributeHandlers {
    // One slot more than the last type number, so that a type indexes directly; slot 0 stays
    // unused, since types below 1 are turned away.
    std::array<AttributeRow, display::kLastBuiltinObjectType + 1> rows;
    LayerTextAttributeFn layerText = nullptr;
};
// One per process: the libraries register their handlers once into the one script state.
AttributeHandlers gAttributes;

}  // namespace

void RegisterAttributeHandler(uint32_t type, AttributeHandler handler, uint32_t flags) {
    if (type < 1 || type > display::kLastBuiltinObjectType) return;
    gAttributes.rows[type] = {true, handler, flags};
}

bool HasAttributeRow(uint32_t type) {
    return type >= 1 && type <= display::kLastBuiltinObjectType && gAttributes.rows[type].present;
}

ErrorCode AskAttributeRow(vm::ScriptState* L, const AttributeQuery& query, uint32_t* results) {
    if (query.type < 1 || query.type > display::kLastBuiltinObjectType || !gAttributes.rows[query.type].present ||
        !gAttributes.rows[query.type].handler)
        return ERR_WRONGUSAGE;
    return gAttributes.rows[query.type].handler(L, query, results);
}

void SetLayerTextAttribute(LayerTextAttributeFn fn) { gAttributes.layerText = fn; }
LayerTextAttributeFn GetLayerTextAttribute() { return gAttributes.layerText; }

bool FindAttributeRow(uint32_t type, AttributeHandler* handler, uint32_t* flags) {
    if (type < 1 || type > display::kLastBuiltinObjectType || !gAttributes.rows[type].present) return false;
    *handler = gAttributes.rows[type].handler;
    *flags = gAttributes.rows[type].flags;
    return true;
}

}  // namespace tb::libs
