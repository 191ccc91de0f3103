#include "scene/pictures/shown_by_layers.h"

#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/records/clip_region_record.h"
#include "kernel/error_codes.h"

namespace tb::image {

namespace {

PurgeServices g_purge;

}  // namespace

PurgeServices& GetPurgeServices() { return g_purge; }

ObjectDataServices& GetObjectDataServices() {
    static ObjectDataServices services;
    return services;
}

void FreeObjectData(kernel::ObjectDataItem* head) {
    if (head && GetObjectDataServices().free) GetObjectDataServices().free(head);
}

ErrorCode DupObjectData(const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
    *out = nullptr;
    if (!source) return ERR_NONE;
    if (!GetObjectDataServices().dup) return ERR_INTERNAL;
    return GetObjectDataServices().dup(source, out);
}

}  // namespace tb::image
