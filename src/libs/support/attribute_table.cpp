#include "libs/support/attribute_table.h"

#include <array>

#include "common/error_codes.h"

namespace tb::libs {

namespace {

struct AttributeRow {
    bool present = false;
    AttributeHandler handler = nullptr;
    uint32_t flags = 0;
};

std::array<AttributeRow, display::kLastBuiltinObjectType + 1> g_rows;
LayerTextAttributeFn g_layerText = nullptr;

}  // namespace

void RegisterAttributeHandler(uint32_t type, AttributeHandler handler, uint32_t flags) {
    if (type < 1 || type > display::kLastBuiltinObjectType) return;
    g_rows[type] = {true, handler, flags};
}

bool HasAttributeRow(uint32_t type) {
    return type >= 1 && type <= display::kLastBuiltinObjectType && g_rows[type].present;
}

ErrorCode AskAttributeRow(vm::ScriptState* L, const AttributeQuery& query, uint32_t* results) {
    if (query.type < 1 || query.type > display::kLastBuiltinObjectType || !g_rows[query.type].present ||
        !g_rows[query.type].handler)
        return ERR_WRONGUSAGE;
    return g_rows[query.type].handler(L, query, results);
}

void SetLayerTextAttribute(LayerTextAttributeFn fn) { g_layerText = fn; }
LayerTextAttributeFn GetLayerTextAttribute() { return g_layerText; }

bool FindAttributeRow(uint32_t type, AttributeHandler* handler, uint32_t* flags) {
    if (type < 1 || type > display::kLastBuiltinObjectType || !g_rows[type].present) return false;
    *handler = g_rows[type].handler;
    *flags = g_rows[type].flags;
    return true;
}

}  // namespace tb::libs
