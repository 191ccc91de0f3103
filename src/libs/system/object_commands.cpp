// Object queries and the object data of the system library: named script
// values attached to any object, or to a layer of the current background
// picture.
#include <cstddef>

#include "scene/records/display.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_range.h"
#include "kernel/object_registry.h"
#include "kernel/runtime_state.h"
#include "scene/layers/layer.h"
#include "libs/system/system_bindings.h"
#include "scene/compose/clip_region.h"
#include "text/text_objects.h"
#include "vm/api.h"

namespace tb::libs {

namespace {

// Objects that the script freed while a layer still shows them stay in their
// lists, hidden, until no layer needs them; for the script they are gone.
bool IsHidden(const kernel::ObjectHeader* o) {
    switch (o->type) {
        case kernel::OBJ_BRUSH: return reinterpret_cast<const image::BrushNode*>(o)->hidden != 0;
        case kernel::OBJ_BGPIC: return reinterpret_cast<const image::BGPicNode*>(o)->hidden != 0;
        case kernel::OBJ_TEXTOBJECT: return reinterpret_cast<const text::TextObject*>(o)->hidden != 0;
        case kernel::OBJ_CLIPREGION: return reinterpret_cast<const display::ClipRegion*>(o)->orphaned != 0;
        default: return false;
    }
}

// Calls visit(object) for every live object of that type, in list order
// (lists in registration order); stops when it returns false.
template <typename Visit>
void ForEachLiveObject(uint32_t type, Visit visit) {
    for (const kernel::ObjectTypeEntry* e = kernel::Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        for (kernel::ObjectHeader* o : kernel::Objects<kernel::ObjectHeader>(*e->listHead))
            if (o->type == type && !IsHidden(o) && !visit(o)) return;
    }
}

kernel::ObjectHeader* FindLiveObject(uint32_t type, const kernel::ObjectID& id) {
    kernel::ObjectHeader* found = nullptr;
    ForEachLiveObject(type, [&](kernel::ObjectHeader* o) {
        if (!kernel::MatchesObjectID(o, type, id)) return true;
        found = o;
        return false;
    });
    return found;
}

uint32_t ArgType(vm::ScriptState* L, int idx) { return uint32_t(kernel::TruncateToInt32(vm::CheckNumber(L, idx))); }

// The data list of the object that (type, the id argument at idIndex)
// names. LAYER names a layer of the current background picture by number
// or name; every other type an object of any registered list.
ErrorCode ResolveDataList(vm::ScriptState* L, uint32_t type, int idIndex, kernel::ObjectDataItem*** out) {
    if (type == kernel::OBJ_LAYER) {
        const display::DisplayRecord* d = display::CurrentDisplay();
        if (!d || !d->output.layersOn) return ERR_NOLAYERS;
        image::BGPicNode* bgpic = layers::CurrentBGPic();
        int32_t position = 0;
        const int argType = vm::GetValueType(L, idIndex);
        if (argType == vm::TYPE_STRING) {
            position = layers::FindLayerByName(bgpic, vm::GetStringAt(L, idIndex));
        } else if (argType == vm::TYPE_NUMBER) {
            position = kernel::TruncateToInt32(vm::GetNumberAt(L, idIndex));
        } else {
            kernel::SetErrorNumArg(idIndex);
            return ERR_STRORNUM;
        }
        layers::tbLayer* layer = bgpic ? layers::GetLayerByIndex(bgpic, position) : nullptr;
        if (!layer) return ERR_LAYERRANGE;
        *out = &layer->objectData;
        return ERR_NONE;
    }
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, idIndex);
    kernel::ObjectHeader* object = FindLiveObject(type, id);
    if (!object) return ERR_FINDARRAY;
    *out = &object->data;
    return ERR_NONE;
}

// The key argument; the empty key is refused.
ErrorCode KeyArg(vm::ScriptState* L, int idx, const char** key) {
    size_t length = 0;
    *key = vm::CheckString(L, idx, &length);
    return length == 0 ? ERR_WRONGUSAGE : ERR_NONE;
}

}  // namespace

uint32_t CmdGetObjects(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const uint32_t type = ArgType(L, 1);
    vm::NewTable(L);
    int32_t count = 0;
    ForEachLiveObject(type, [&](kernel::ObjectHeader* o) {
        if (o->handle)
            vm::PushPointer(L, o->handle);
        else
            vm::PushNumber(L, o->id);
        vm::RawSetIndex(L, -2, count++);
        return true;
    });
    vm::PushNumber(L, count);
    return 2;
}

uint32_t CmdHaveObject(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 2, 0, 0);
    const uint32_t type = ArgType(L, 1);
    kernel::ObjectID id;
    kernel::GetObjectIDArg(&id, L, 2);
    vm::PushNumber(L, FindLiveObject(type, id) ? 1 : 0);
    return 1;
}

uint32_t CmdGetObjectType(vm::ScriptState* L) {
    kernel::CheckArgs(L, 1, 1, 0, 0);
    const void* handle = vm::GetValueType(L, 1) == vm::TYPE_LIGHTUSERDATA ? vm::GetPointerAt(L, 1) : nullptr;
    int32_t type = kernel::GetObjectTypeByHandle(handle);
    if (type >= 0 && !FindLiveObject(uint32_t(type), kernel::ObjectID{0, const_cast<void*>(handle)})) type = -1;
    vm::PushNumber(L, type);
    return 1;
}

uint32_t CmdSetObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 4, 0, 0);
    const uint32_t type = ArgType(L, 1);
    const char* key = nullptr;
    if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    return kernel::SetObjectDataItem(L, key, 4, list);
}

uint32_t CmdGetObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 3, 3, 0, 0);
    const uint32_t type = ArgType(L, 1);
    const char* key = nullptr;
    if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    const kernel::ObjectDataItem* item = kernel::FindObjectDataItem(*list, key);
    if (!item) {
        kernel::SetErrorArg(key);
        return ERR_FINDOBJECTDATA;
    }
    kernel::PushObjectDataValue(L, item);
    return 1;
}

uint32_t CmdClearObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 2, 3, 0, 0);
    const uint32_t type = ArgType(L, 1);
    const bool withKey = vm::GetValueType(L, 3) != vm::TYPE_NONE;
    const char* key = nullptr;
    if (withKey) {
        if (ErrorCode err = KeyArg(L, 3, &key)) return err;
    }
    kernel::ObjectDataItem** list = nullptr;
    if (ErrorCode err = ResolveDataList(L, type, 2, &list)) return err;
    if (!withKey) {
        kernel::FreeObjectDataList(L, *list);
        *list = nullptr;
        return 0;
    }
    if (!kernel::RemoveObjectDataItem(L, list, key)) {
        kernel::SetErrorArg(key);
        return ERR_FINDOBJECTDATA;
    }
    return 0;
}

uint32_t CmdCopyObjectData(vm::ScriptState* L) {
    kernel::CheckArgs(L, 4, 5, 0, 0);
    const uint32_t sourceType = ArgType(L, 1);
    const uint32_t destType = ArgType(L, 3);
    const bool overwrite = kernel::TruncateToInt32(vm::OptNumber(L, 5, 1)) != 0;
    kernel::ObjectDataItem** source = nullptr;
    kernel::ObjectDataItem** dest = nullptr;
    if (ErrorCode err = ResolveDataList(L, sourceType, 2, &source)) return err;
    if (ErrorCode err = ResolveDataList(L, destType, 4, &dest)) return err;
    // The values are shared: the destination gets new references to the
    // source's values, not copies of them.
    for (const kernel::ObjectDataItem* item = *source; item; item = item->next) {
        if (!overwrite && kernel::FindObjectDataItem(*dest, item->key)) continue;
        kernel::PushObjectDataValue(L, item);
        const ErrorCode err = kernel::SetObjectDataItem(L, item->key, -1, dest);
        vm::SetStackTop(L, -2);
        if (err) return err;
    }
    return 0;
}

}  // namespace tb::libs
