// Object queries over every registered object list: which objects a script
// still sees (freed objects that a layer keeps showing are hidden), finding
// one by type and id, and the object-data list of an object or of a layer
// of the current background picture.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "kernel/object_registry.h"
#include "kernel/value_table.h"

namespace tb::services {

// The live objects of that type, in list order (lists in registration order).
std::vector<kernel::ObjectHeader*> LiveObjects(uint32_t type);
// GetObjects: the live objects of that type as a list of ids (handles where
// they have one).
kernel::ValueTable LiveObjectTable(uint32_t type);

// The live object of that type the id names, or null.
kernel::ObjectHeader* FindLiveObject(uint32_t type, const kernel::ObjectID& id);

// The type of the live object behind a handle, or -1 (no object, or one the
// script freed).
int32_t LiveObjectType(const void* handle);

// How a script named a layer: by name, by number, or with another value.
enum class LayerRefKind : uint8_t { kNumber, kName, kOther };

// The object whose data list a command works on. type LAYER names a layer
// of the current background picture (layerKind, layerName/layerIndex;
// argIndex is the argument, reported with ERR_STRORNUM); every other type
// an object of any registered list by id.
struct ObjectDataTarget {
    uint32_t type = 0;
    kernel::ObjectID id;
    LayerRefKind layerKind = LayerRefKind::kOther;
    std::string layerName;
    int32_t layerIndex = 0;
    int32_t argIndex = 0;
};

// The data list of the target. ERR_NOLAYERS (no layers on the current
// display), ERR_STRORNUM (a layer named by neither name nor number),
// ERR_LAYERRANGE (no such layer) or ERR_FINDARRAY (no such live object).
ErrorCode FindObjectDataList(const ObjectDataTarget& target, kernel::ObjectDataItem*** out);

}  // namespace tb::services
