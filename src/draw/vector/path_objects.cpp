#include "draw/vector/path_objects.h"

#include <new>
#include <utility>

namespace tb::draw::vector {

namespace {

kernel::ObjectHeader* g_paths = nullptr;
VectorSettings g_settings;
std::function<void(kernel::ObjectDataItem*)> g_freeData;

PathObject* AsPath(kernel::ObjectHeader* h) { return reinterpret_cast<PathObject*>(h); }

void DestroyPath(PathObject* p) {
    if (p->header.data && g_freeData) g_freeData(p->header.data);
    p->header.data = nullptr;
    delete p;
}

}  // namespace

VectorSettings& CurrentVectorSettings() { return g_settings; }

VectorStyle CurrentVectorStyle() {
    VectorStyle v;
    v.join = g_settings.join;
    v.cap = g_settings.cap;
    v.fillRule = g_settings.fillRule;
    v.dashOffset = g_settings.dashOffset;
    v.dashes = g_settings.dashes.empty() ? nullptr : g_settings.dashes.data();
    v.dashCount = int32_t(g_settings.dashes.size());
    return v;
}

void SetPathObjectDataFree(std::function<void(kernel::ObjectDataItem*)> free) { g_freeData = std::move(free); }

kernel::ObjectHeader** PathListHead() { return &g_paths; }

ErrorCode FindPath(const kernel::ObjectID& id, PathObject** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err = kernel::FindObjectInList(&g_paths, kernel::OBJ_VECTORPATH, &id, 0, ERR_FINDPATH, nullptr, &h);
    *out = err ? nullptr : AsPath(h);
    return err;
}

ErrorCode NewPath(int32_t id, PathObject** out) {
    auto* p = new (std::nothrow) PathObject;
    if (!p) return ERR_MEM;
    kernel::SetObjectIdentity(&p->header, kernel::OBJ_VECTORPATH, id);
    kernel::LinkObject(&g_paths, &p->header);
    *out = p;
    return ERR_NONE;
}

ErrorCode FreePathByID(const kernel::ObjectID& id) {
    PathObject* p = nullptr;
    if (const ErrorCode err = FindPath(id, &p)) return err;
    kernel::UnlinkObject(&g_paths, &p->header);
    DestroyPath(p);
    return ERR_NONE;
}

void FreeAllPaths() {
    while (g_paths) {
        PathObject* p = AsPath(g_paths);
        g_paths = g_paths->next;
        DestroyPath(p);
    }
    kernel::ForgetObjectList(&g_paths);
}

}  // namespace tb::draw::vector
