/*
 * Answers which registered objects still exist for a script and hands out the data list of an
 * object or a layer. Collecting, finding and the handle check share one walk over the registry,
 * which skips hidden objects and lets its visitor stop early. Layers take a separate path through
 * the current display and its background picture. The results are raw pointers into the live
 * lists, so they must not be kept beyond the object they point to.
 */
#include "services/object_query.h"

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/object_range.h"
#include "kernel/runtime_state.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/brush.h"
#include "scene/records/clip_region_record.h"
#include "scene/records/display.h"
#include "scene/layers/text_objects.h"

namespace tb::services {

namespace {

// Objects that the script freed while a layer still shows them stay in their
// lists, hidden, until no layer needs them; for the script they are gone.
bool IsHidden(const kernel::ObjectHeader* o) {
    // The type tag decides which node the header is cast to, so a new type that can outlive its
    // freeing needs its own case here; otherwise it counts as live.
    switch (o->type) {
        case kernel::OBJ_BRUSH: return reinterpret_cast<const image::BrushNode*>(o)->hidden != 0;
        case kernel::OBJ_BGPIC: return reinterpret_cast<const image::BGPicNode*>(o)->hidden != 0;
        case kernel::OBJ_TEXTOBJECT: return reinterpret_cast<const text::TextObject*>(o)->hidden != 0;
        case kernel::OBJ_CLIPREGION: return reinterpret_cast<const display::ClipRegion*>(o)->orphaned != 0;
        default: return false;
    }
}

// Calls visit(object) for every live object of that type, in list order;
// stops when it returns false.
template <typename Visit>
void ForEachLiveObject(uint32_t type, Visit visit) {
    for (const kernel::ObjectTypeEntry* e = kernel::Runtime().objectTypes; e; e = e->next) {
        if (!e->listHead) continue;
        // The visitor runs last, so it sees matching, visible objects only. Its false leaves the
        // whole function, not just the current list.
        for (kernel::ObjectHeader* o : kernel::Objects<kernel::ObjectHeader>(*e->listHead))
            if (o->type == type && !IsHidden(o) && !visit(o)) return;
    }
}

ErrorCode FindLayerDataList(const ObjectDataTarget& target, kernel::ObjectDataItem*** out) {
    const display::DisplayRecord* d = display::CurrentDisplay();
    if (!d || !d->output.layersOn) return ERR_NOLAYERS;
    image::BGPicNode* bgpic = layers::CurrentBGPic();
    int32_t position = 0;
    switch (target.layerKind) {
        case LayerRefKind::kName: position = layers::FindLayerByName(bgpic, target.layerName.c_str()); break;
        case LayerRefKind::kNumber: position = target.layerIndex; break;
        case LayerRefKind::kOther:
            // The argument number has to be recorded before returning, as the error code itself
            // does not carry it.
            kernel::SetErrorNumArg(target.argIndex);
            return ERR_STRORNUM;
    }
    // Without a background picture the layer stays null, which gives the same ERR_LAYERRANGE as a
    // bad position.
    layers::tbLayer* layer = bgpic ? layers::GetLayerByIndex(bgpic, position) : nullptr;
    if (!layer) return ERR_LAYERRANGE;
    *out = &layer->objectData;
    return ERR_NONE;
}

}  // namespace

std::vector<kernel::ObjectHeader*> LiveObjects(uint32_t type) {
    std::vector<kernel::ObjectHeader*> found;
    ForEachLiveObject(type, [&](kernel::ObjectHeader* o) {
        found.push_back(o);
        return true;
    });
    return found;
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

int32_t LiveObjectType(const void* handle) {
    const int32_t type = kernel::GetObjectTypeByHandle(handle);
    if (type < 0) return -1;
    // The handle alone also resolves for a hidden object; the second search by handle filters
    // those out and turns them into -1.
    return FindLiveObject(uint32_t(type), kernel::ObjectID{0, const_cast<void*>(handle)}) ? type : -1;
}

// On success *out is the address of the list head inside the object or layer, so a caller can
// replace the first item too. On an error *out is not written.
ErrorCode FindObjectDataList(const ObjectDataTarget& target, kernel::ObjectDataItem*** out) {
    if (target.type == kernel::OBJ_LAYER) return FindLayerDataList(target, out);
    kernel::ObjectHeader* object = FindLiveObject(target.type, target.id);
    if (!object) return ERR_FINDARRAY;
    *out = &object->data;
    return ERR_NONE;
}

kernel::ValueTable LiveObjectTable(uint32_t type) {
    kernel::ValueTable t;
    for (const kernel::ObjectHeader* o : LiveObjects(type)) t.ItemId(kernel::ObjectID{o->id, o->handle});
    return t;
}

}  // namespace tb::services
