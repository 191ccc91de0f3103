// GetAttribute: reads the query and hands it to the row of its object type
// (attribute_table.h); types without a row answer counts or go to the
// handler of a plug-in's object type.
#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/object_registry.h"
#include "libs/graphics/graphics_bindings.h"
#include "libs/support/attribute_table.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

void PushCount(vm::ScriptState* L, uint32_t type) { vm::PushNumber(L, kernel::CountObjectsOfType(type)); }

// A type without a row: its count when it is a built-in kind or a plug-in's.
bool CountsWithoutRow(const AttributeQuery& q) {
    const int64_t limit = static_cast<int64_t>(display::kLastBuiltinObjectType) + kernel::CountPluginObjectTypes();
    return q.attribute == display::ATTRCOUNT && static_cast<int64_t>(static_cast<int32_t>(q.type)) <= limit;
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
    if (!hasRow || !(flags & ATTRROW_OWNID)) {
        kernel::GetObjectIDArg(&q.id, L, 2);
        if (!hasRow && !CountsWithoutRow(q)) {
            // The handler of a plug-in's object type answers in the plug-in
            // interface's word: the count of values it pushed, or an error.
            return kernel::CallObjectTypeHandler(L, q.type, &q, nullptr);
        }
        if (q.attribute == display::ATTRCOUNT && !(flags & ATTRROW_NOCOUNT)) {
            PushCount(L, q.type);
            return 1;
        }
    }
    if (!handler) return ERR_UNKNOWNATTR;
    uint32_t results = 0;
    if (ErrorCode err = handler(L, q, &results)) return err;
    return results;
}

}  // namespace tb::libs
