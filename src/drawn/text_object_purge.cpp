#include "drawn/text_object_purge.h"

#include "scene/layers/shown_objects.h"
#include "scene/pictures/shown_by_layers.h"
#include "text/text_objects.h"

namespace tb::drawn {

void PurgeHiddenTextObjects() {
    // Releasing object data hands values back to the script side: the walk
    // starts again after each object that goes.
    bool again = true;
    while (again) {
        again = false;
        for (kernel::ObjectHeader* h = *text::TextObjectListHead(); h; h = h->next) {
            auto* o = reinterpret_cast<text::TextObject*>(h);
            const kernel::ObjectID id{o->header.id, o->header.handle};
            if (!o->hidden || layers::IsObjectInUseByLayer(kernel::OBJ_TEXTOBJECT, &id, nullptr, nullptr, nullptr))
                continue;
            image::FreeObjectData(o->header.data);
            o->header.data = nullptr;
            text::DestroyTextObject(o);
            again = true;
            break;
        }
    }
}

void InstallTextObjectPurge(bool on) {
    image::GetPurgeServices().purgeTextObjects = on ? PurgeHiddenTextObjects : nullptr;
}

}  // namespace tb::drawn
