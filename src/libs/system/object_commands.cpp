// Object queries and the object data of the system library: named script
// values attached to any object, or to a layer of the current background
// picture. The objects are found by the object-query service.
#include "common/error_codes.h"
#include "kernel/args.h"
#include "kernel/errors.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"
#include "libs/support/value_table.h"
#include "libs/system/system_bindings.h"
#include "services/object_query.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// The number is truncated to a signed 32-bit value first and then reinterpreted, so -1 arrives as
// 0xFFFFFFFF and not as an error.
uint32_t ArgType(vm::ScriptState* L, int idx) { return uint32_t(kernel::TruncateToInt32(vm::CheckNumber(L, idx))); }

// The data list of the object that (type, the id argument at idIndex)
// names: a layer by number or name, any other object by id.
ErrorCode ResolveDataList(vm::ScriptState* L, uint32_t type, int idIndex, kernel::ObjectDataItem*** out) {
    // Only the fields that fit the type are filled in: a layer reference for layers, an object id
    // for the rest. The service does the search. It answers the address of the list's head
    // pointer, not the head itself, so that callers can have the head replaced when items are
    // added or removed.
    services::ObjectDataTarget target;
    target.type = type;
    target.argIndex = idIndex;
    if (type == kernel::OBJ_LAYER) {
        // The argument's actual type decides, not whether it could be converted: the string "3" is
        // a layer named 3, the number 3 is layer number 3. With another type neither branch runs,
        // and the target keeps its default layerKind for the service to judge.
        const int argType = vm::GetValueType(L, idIndex);
        if (argType == vm::TYPE_STRING) {
            target.layerKind = services::LayerRefKind::kName;
            target.layerName = vm::GetStringAt(L, idIndex);
        } else if (argType == vm::TYPE_NUMBER) {
            target.layerKind = services::LayerRefKind::kNumber;
            target.layerIndex = kernel::TruncateToInt32(vm::GetNumberAt(L, idIndex));
        }
    } else {
        kernel::GetObjectIDArg(&target.id, L, idIndex);
    }
    return services::FindObjectDataList(target, out);
}

// The key argument; the empty key is refused.
ErrorCode KeyArg(vm::ScriptState* L, int idx, const char** key) {
    size_t length = 0;
    *key = vm::CheckString(L, idx, &length);
    // The length is tested, not the first character, so a key that merely begins with a zero byte
    // is not taken for empty.
    return length == 0 ? ERR_WRONGUSAGE : ERR_NONE;
}

}  // namespace

uint32_t CmdGetObjects(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // The table is kept so that the count pushed after it comes from the same snapshot of live
    // objects.
    const kernel::ValueTable objects = services::LiveObjectTable(ArgType(L, 1));
    PushValueTable(L, objects);
    vm::PushNumber(L, objects.ItemCount());
    return 2;
}

uint32_t CmdHaveObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t type = ArgType(L, 1);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 2);
    vm::PushNumber(L, services::FindLiveObject(type, id) ? 1 : 0);
    return 1;
}

uint32_t CmdGetObjectType(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    // An argument that is not a light pointer becomes a null handle instead of raising an error,
    // so a script may pass any value to ask what it is.
    const void* handle = vm::GetValueType(L, 1) == vm::TYPE_LIGHTUSERDATA ? vm::GetPointerAt(L, 1) : nullptr;
    vm::PushNumber(L, services::LiveObjectType(handle));
    return 1;
}

uint32_t CmdSetObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const uint32_t type = ArgType(L, 1);
    const char* key = nullptr;
    // The key is checked before the object is looked up, so an empty key answers ERR_WRONGUSAGE
    // whether or not the object exists.
    if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    // The 4 is the stack index of the value to store. The list goes in by the address of its head,
    // because storing an item may change which item comes first.
    return kernel::SetObjectDataItem(L, key, 4, list);
}

uint32_t CmdGetObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t type = ArgType(L, 1);
    const char* key = nullptr;
    if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    // Reading needs just the head, hence *list. The value is pushed by PushObjectData itself,
    // which is why a single result is returned on success.
    if (ErrorCode err = kernel::PushObjectData(L, *list, key)) return err;
    return 1;
}

uint32_t CmdClearObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint32_t type = ArgType(L, 1);
    // Stays null when the third argument is missing, which asks for the whole list instead of one
    // item. Since KeyArg refuses the empty key, an empty string can't be mistaken for that
    // request.
    const char* key = nullptr;
    // Only a missing argument counts here. An explicit nil is not TYPE_NONE and goes through
    // KeyArg like any other value.
    if (vm::GetValueType(L, 3) != vm::TYPE_NONE) {
        if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    }
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    return kernel::ClearObjectData(L, list, key);
}

uint32_t CmdCopyObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    const uint32_t sourceType = ArgType(L, 1);
    const uint32_t destType = ArgType(L, 3);
    // Items that exist in both lists are overwritten unless the script passes 0.
    const bool overwrite = kernel::TruncateToInt32(vm::OptNumber(L, 5, 1)) != 0;
    kernel::ObjectDataItem** source = nullptr;
    kernel::ObjectDataItem** dest = nullptr;
    if (ErrorCode err = ResolveDataList(L, sourceType, 2, &source)) return err;
    // Both lists are resolved before anything is merged, so a wrong destination leaves the data
    // untouched. The source is handed over by its head and the destination by the address of its
    // head, as only the latter may change.
    if (ErrorCode err = ResolveDataList(L, destType, 4, &dest)) return err;
    return kernel::MergeObjectData(L, *source, dest, overwrite);
}

}  // namespace tb::libs
