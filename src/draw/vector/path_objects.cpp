#include "draw/vector/path_objects.h"

#include <new>
#include <utility>

#include "kernel/script_data.h"

namespace tb::draw::vector {

namespace {

kernel::ObjectHeader* g_paths = nullptr;
VectorSettings g_settings;

PathObject* AsPath(kernel::ObjectHeader* h) { return reinterpret_cast<PathObject*>(h); }

void DestroyPath(PathObject* p) {
    kernel::ReleaseObjectData(p->header.data);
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

ErrorCode CopyPathObject(const kernel::ObjectID& source, int32_t number, bool automatic, PathObject** out) {
    if (!automatic && !source.handle && number == source.id) return ERR_WRONGUSAGE;
    PathObject* from = nullptr;
    if (const ErrorCode err = FindPath(source, &from)) return err;
    auto* copy = new (std::nothrow) PathObject;
    if (!copy) return ERR_MEM;
    ErrorCode err = copy->stream.CopyFrom(from->stream);
    if (!err) err = kernel::CloneObjectData(from->header.data, &copy->header.data);
    if (err) {
        delete copy;
        return err;
    }
    if (!automatic) (void)FreePathByID(kernel::ObjectID{number, nullptr});
    kernel::SetObjectIdentity(&copy->header, kernel::OBJ_VECTORPATH, automatic ? 0 : number);
    kernel::LinkObject(&g_paths, &copy->header);
    *out = copy;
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
