/*
 * Lets commands edit or free an anim while layers still show it. A modifying lookup moves those
 * layers to a hidden clone, freeing hands them the record itself and hides it, and the purge
 * removes hidden records that no layer matches any more.
 */
#include "scene/layers/shown_anims.h"

#include "scene/layers/shown_objects.h"

namespace tb::anim {

ErrorCode CloneAnimForLayers(void* anim, kernel::ObjectID* copyId) {
    AnimObject* clone = nullptr;
    return CloneAnim(static_cast<AnimObject*>(anim), copyId, &clone);
}

ErrorCode FindAnim(const kernel::ObjectID* id, AnimObject** out, uint32_t flags) {
    if (ErrorCode err = LookupAnim(id, out, flags)) return err;
    if ((flags & kernel::LOOKUP_MODIFY) && !(flags & kernel::LOOKUP_NOCOPYONWRITE)) {
        AnimObject* found = *out;
        *out = nullptr;
        // Layers are matched by the record's own id and handle. *out is null meanwhile, so a
        // failed clone gives the caller no record.
        const kernel::ObjectID own{found->header.id, found->header.handle};
        void* clone = nullptr;
        if (ErrorCode err = image::DetachObjectFromLayers(kernel::OBJ_ANIM, &own, CloneAnimForLayers, found, &clone))
            return err;
        // A null clone means no layer showed the anim, so nothing was copied.
        if (clone) static_cast<AnimObject*>(clone)->hidden = 1;
        *out = found;
    }
    return ERR_NONE;
}

ErrorCode ReleaseAnim(const kernel::ObjectID* id, bool mustExist) {
    if (IsAnimSelected(id)) return ERR_MODIFYAANIM;
    AnimObject* anim = nullptr;
    // NOCOPYONWRITE prevents a needless clone: the layers are about to take over this very record.
    if (ErrorCode err = FindAnim(id, &anim, kernel::LOOKUP_MODIFY | kernel::LOOKUP_NOCOPYONWRITE))
        return (err == ERR_LOCKEDOBJ || mustExist) ? err : ERR_NONE;
    // The id may point into the record that is about to change: copy it.
    const kernel::ObjectID own = *id;
    // The layers now hold {0, anim}, so the record must stay allocated.
    if (layers::RepointLayers(kernel::OBJ_ANIM, &own, anim)) {
        HideFreedAnim(anim);
        return ERR_NONE;
    }
    return RemoveAnimNode(&own);
}

void PurgeHiddenAnims() {
    AnimObject* a = FirstAnim();
    while (a) {
        AnimObject* next = a->Next();
        if (a->hidden) {
            const kernel::ObjectID own{a->header.id, a->header.handle};
            // A purge has no caller to tell: an anim that cannot go stays hidden.
            if (!layers::IsObjectInUseByLayer(kernel::OBJ_ANIM, &own, nullptr, nullptr, nullptr))
                (void)RemoveAnimNode(&own);
        }
        a = next;
    }
}

}  // namespace tb::anim
