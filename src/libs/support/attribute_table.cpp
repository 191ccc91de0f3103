#include "libs/support/attribute_table.h"

#include <array>

#include "common/error_codes.h"
#include "text/font.h"
#include "vm/api.h"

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

ErrorCode AnswerNumber(vm::ScriptState* L, uint32_t* results, double value) {
    vm::PushNumber(L, value);
    *results = 1;
    return ERR_NONE;
}

ErrorCode AnswerString(vm::ScriptState* L, uint32_t* results, const char* value) {
    vm::PushString(L, value);
    *results = 1;
    return ERR_NONE;
}

void SetLayerTextAttribute(LayerTextAttributeFn fn) { g_layerText = fn; }
LayerTextAttributeFn GetLayerTextAttribute() { return g_layerText; }

bool FindAttributeRow(uint32_t type, AttributeHandler* handler, uint32_t* flags) {
    if (type < 1 || type > display::kLastBuiltinObjectType || !g_rows[type].present) return false;
    *handler = g_rows[type].handler;
    *flags = g_rows[type].flags;
    return true;
}

// The font attributes of a platform font (a font object or a text layer).
ErrorCode PushFontAttribute(vm::ScriptState* L, int32_t attribute, const void* platformFont, uint32_t* results) {
    const auto* font = static_cast<const text::PlatformFont*>(platformFont);
    if (!font) return ERR_UNKNOWNATTR;
    switch (attribute) {
    case display::ATTRFONTASCENDER: return AnswerNumber(L, results, font->baseline);
    case display::ATTRFONTDESCENDER: return AnswerNumber(L, results, font->lineHeight - font->baseline);
    case display::ATTRFONTNAME: return AnswerString(L, results, font->name.c_str());
    case display::ATTRFONTSIZE: return AnswerNumber(L, results, font->size);
    case display::ATTRFONTSCALABLE: return AnswerNumber(L, results, font->scalable);
    case display::ATTRFONTAA: return AnswerNumber(L, results, font->antiAlias);
    default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace tb::libs
