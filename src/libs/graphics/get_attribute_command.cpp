// GetAttribute: reads the query and hands it to the row of its object type
// (attribute_table.h); types without a row answer counts or go to the
// handler of a plug-in's object type.
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/object_registry.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/graphics/attribute_table.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

uint32_t PushCount(vm::ScriptState* L, uint32_t type) {
    vm::PushNumber(L, kernel::CountObjectsOfType(type));
    return 1;
}

uint32_t OtherType(vm::ScriptState* L, AttributeQuery& q) {
    const int64_t limit = static_cast<int64_t>(display::kLastBuiltinObjectType) + kernel::CountPluginObjectTypes();
    if (q.attribute == display::ATTRCOUNT && static_cast<int64_t>(static_cast<int32_t>(q.type)) <= limit)
        return PushCount(L, q.type);
    return kernel::CallObjectTypeHandler(L, q.type, &q, nullptr);
}

}  // namespace

uint32_t CmdGetAttribute(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 4, 0, 0);
    AttributeQuery q;
    q.type = static_cast<uint32_t>(kernel::TruncateToInt32(vm::CheckNumber(L, 1)));
    q.attribute = kernel::TruncateToInt32(vm::CheckNumber(L, 3));
    q.extraIndex = vm::GetStackTop(L) >= 4 ? 4 : 0;
    AttributeHandler handler = nullptr;
    uint32_t flags = 0;
    const bool hasRow = FindAttributeRow(q.type, &handler, &flags);
    if (hasRow && (flags & ATTRROW_OWNID)) {
        if (!handler) return ERR_UNKNOWNATTR;
        return handler(L, q);
    }
    kernel::GetObjectIDArg(&q.id, L, 2);
    if (!hasRow) return OtherType(L, q);
    if (q.attribute == display::ATTRCOUNT && !(flags & ATTRROW_NOCOUNT)) return PushCount(L, q.type);
    if (!handler) return ERR_UNKNOWNATTR;
    return handler(L, q);
}

}  // namespace tb::libs
