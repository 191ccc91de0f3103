#include "scene/pictures/shown_by_layers.h"

#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/records/clip_region_record.h"
#include "kernel/error_codes.h"

namespace tb::image {

namespace {

PurgeServices g_purge;
LayerWalks g_walks;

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

LayerWalks& GetLayerWalks() { return g_walks; }

int32_t ShownByLayer(uint32_t type, const kernel::ObjectID* id) { return g_walks.inUse ? g_walks.inUse(type, id) : 0; }

int32_t RepointShowingLayers(uint32_t type, const kernel::ObjectID* id, void* object) {
    return g_walks.repoint ? g_walks.repoint(type, id, object) : 0;
}

ErrorCode DetachObjectFromLayers(uint32_t type, const kernel::ObjectID* id, const CloneCallback& clone, void* object,
                                 void** cloneOut) {
    if (cloneOut) *cloneOut = nullptr;
    if (!clone || !ShownByLayer(type, id)) return ERR_NONE;
    kernel::ObjectID copyId{0, reinterpret_cast<void*>(1)};
    if (ErrorCode err = clone(object, &copyId)) return err;
    RepointShowingLayers(type, id, copyId.handle);
    if (cloneOut) *cloneOut = copyId.handle;
    return ERR_NONE;
}

}  // namespace tb::image
