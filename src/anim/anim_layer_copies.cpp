/*
 * Connects the layer code and the anim code through service callbacks, so that layers showing an
 * anim can be given a copy of their own. Both callbacks end in CloneForLayers, which makes the
 * copy with CloneAnim and passes its id back through copyId.
 */
#include "anim/anim_layer_copies.h"

#include "anim/anim_object.h"
#include "kernel/object_registry.h"
#include "scene/layers/shown_objects.h"
#include "scene/layers/layer.h"
#include "scene/pictures/shown_by_layers.h"

namespace tb::anim {

namespace {

// The copy a layer showing an anim gets when a script changes the anim.
ErrorCode CloneForLayers(void* object, kernel::ObjectID* copyId) {
    AnimObject* clone = nullptr;
    return CloneAnim(static_cast<AnimObject*>(object), copyId, &clone);
}

}  // namespace

void InstallAnimLayerCopies() {
    layers::GetLayerServices().cloneAnim = [](void* object, kernel::ObjectID* copyId, int32_t) {
        return CloneForLayers(object, copyId);
    };
    GetAnimScriptServices().detachFromLayers = [](const kernel::ObjectID* id, AnimObject* a, AnimObject** clone) {
        void* copy = nullptr;
        // The detaching code handles objects as void pointers, so the copy comes back untyped and
        // is cast afterwards. The output is written on failure too, and is null unless the call
        // stored a copy.
        const ErrorCode err = image::DetachObjectFromLayers(kernel::OBJ_ANIM, id, CloneForLayers, a, &copy);
        *clone = static_cast<AnimObject*>(copy);
        return err;
    };
}

void RemoveAnimLayerCopies() { layers::GetLayerServices().cloneAnim = nullptr; }

}  // namespace tb::anim
