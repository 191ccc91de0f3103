#include "libs/support/object_data.h"

#include "scene/pictures/shown_by_layers.h"
#include "kernel/object_data_script.h"
#include "kernel/object_registry.h"

namespace tb::libs {

void InstallImageObjectData(vm::ScriptState* L) {
    image::ObjectDataServices& services = image::GetObjectDataServices();
    services.free = [L](kernel::ObjectDataItem* head) { kernel::FreeObjectDataList(L, head); };
    services.dup = [L](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
        return kernel::DupObjectDataList(L, source, out);
    };
}

void RemoveImageObjectData() { image::GetObjectDataServices() = image::ObjectDataServices{}; }

}  // namespace tb::libs
