/*
 * Keeps the script's paths in one linked list beside the vector settings, and finds, creates,
 * copies and frees them through the kernel's object functions. A path gets its identity before it
 * is linked, and is off the list before it is destroyed, so a lookup does not meet a half-made or
 * deleted one.
 */
#include "draw/vector/path_objects.h"

#include <new>
#include <utility>

#include "kernel/script_data.h"

namespace tb::draw::vector {

namespace {

// The script's path objects and the vector settings they are drawn with.
struct PathObjects {
    kernel::ObjectHeader* list = nullptr;
    VectorSettings settings;
};
// One per process: path objects are the script's objects, and the player runs one script.
PathObjects gPathObjects;

// Valid because the header is the first member of PathObject; another member before it would break
// this cast.
PathObject* AsPath(kernel::ObjectHeader* h) { return reinterpret_cast<PathObject*>(h); }

void DestroyPath(PathObject* p) {
    kernel::ReleaseObjectData(p->header.data);
    p->header.data = nullptr;
    delete p;
}

}  // namespace

VectorSettings& CurrentVectorSettings() { return gPathObjects.settings; }

VectorStyle CurrentVectorStyle() {
    VectorStyle v;
    v.join = gPathObjects.settings.join;
    v.cap = gPathObjects.settings.cap;
    v.fillRule = gPathObjects.settings.fillRule;
    v.dashOffset = gPathObjects.settings.dashOffset;
    // Points into the settings' own vector, so the style must not be used after the dashes change.
    v.dashes = gPathObjects.settings.dashes.empty() ? nullptr : gPathObjects.settings.dashes.data();
    v.dashCount = int32_t(gPathObjects.settings.dashes.size());
    return v;
}

kernel::ObjectHeader** PathListHead() { return &gPathObjects.list; }

ErrorCode FindPath(const kernel::ObjectID& id, PathObject** out) {
    kernel::ObjectHeader* h = nullptr;
    const ErrorCode err =
        kernel::FindObjectInList(&gPathObjects.list, kernel::OBJ_VECTORPATH, &id, 0, ERR_FINDPATH, nullptr, &h);
    *out = err ? nullptr : AsPath(h);
    return err;
}

ErrorCode NewPath(int32_t id, PathObject** out) {
    auto* p = new (std::nothrow) PathObject;
    if (!p) return ERR_MEM;
    kernel::SetObjectIdentity(&p->header, kernel::OBJ_VECTORPATH, id);
    kernel::LinkObject(&gPathObjects.list, &p->header);
    *out = p;
    return ERR_NONE;
}

ErrorCode FreePathByID(const kernel::ObjectID& id) {
    PathObject* p = nullptr;
    if (const ErrorCode err = FindPath(id, &p)) return err;
    kernel::UnlinkObject(&gPathObjects.list, &p->header);
    DestroyPath(p);
    return ERR_NONE;
}

ErrorCode CopyPathObject(const kernel::ObjectID& source, int32_t number, bool automatic, PathObject** out) {
    // Copying path 5 to number 5 stops here. A source given by handle passes, and may even be
    // replaced by its own copy, which is complete before the free below.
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
    // That no path holds the number is no failure, so the result is dropped.
    if (!automatic) (void)FreePathByID(kernel::ObjectID{number, nullptr});
    kernel::SetObjectIdentity(&copy->header, kernel::OBJ_VECTORPATH, automatic ? 0 : number);
    kernel::LinkObject(&gPathObjects.list, &copy->header);
    *out = copy;
    return ERR_NONE;
}

void FreeAllPaths() {
    while (gPathObjects.list) {
        PathObject* p = AsPath(gPathObjects.list);
        // The head moves on before the path is deleted, since the link lies inside it.
        gPathObjects.list = gPathObjects.list->next;
        DestroyPath(p);
    }
    kernel::ForgetObjectList(&gPathObjects.list);
}

}  // namespace tb::draw::vector
