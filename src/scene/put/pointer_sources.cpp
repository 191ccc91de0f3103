/*
 * Fills a PointerImageSource for CreatePointerObject: only the kind for a standard pointer, or the
 * planes and size of a brush or sprite frame. A failed lookup or a wrong type comes back as an
 * error before any plane is set.
 */
#include "scene/put/pointer_sources.h"

#include "scene/layers/shown_objects.h"
#include "scene/pictures/brush.h"
#include "scene/records/pointer_record.h"
#include "scene/sprites/sprite_services.h"

namespace tb::output {

ErrorCode ResolvePointerSource(const PointerSourceRequest& r, PointerImageSource* source) {
    if (r.type == kernel::OBJ_POINTER) {
        if (r.kind != display::STDPTR_SYSTEM && r.kind != display::STDPTR_BUSY) return ERR_WRONGUSAGE;
        source->kind = r.kind;
        return ERR_NONE;
    }
    if (r.type == kernel::OBJ_BRUSH) {
        image::BrushNode* brush = nullptr;
        if (ErrorCode err = image::FindBrush(&r.object, &brush, image::BRUSH_HARDWAREOK)) return err;
        // The planes are borrowed: they still belong to the brush, so the source must be used
        // before the brush is changed or freed.
        source->bitmap = brush->bitmap, source->mask = brush->mask, source->alpha = brush->alpha;
        source->width = brush->width, source->height = brush->height;
        return ERR_NONE;
    }
    if (r.type == kernel::OBJ_SPRITE) {
        void *b = nullptr, *m = nullptr, *a = nullptr;
        // Width and height are written straight into the source, while the planes arrive untyped
        // and are cast afterwards.
        if (ErrorCode err = layers::SpritePointerFrame(&r.object, r.frame, &b, &m, &a, &source->width, &source->height))
            return err;
        source->bitmap = static_cast<gfx::BitmapHandle*>(b), source->mask = static_cast<gfx::BitmapHandle*>(m);
        source->alpha = static_cast<gfx::BitmapHandle*>(a);
        return ERR_NONE;
    }
    return ERR_WRONGUSAGE;
}

}  // namespace tb::output
