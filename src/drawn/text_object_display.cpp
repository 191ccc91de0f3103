/*
 * Shows a text object in its stored placement, as changed by the display tags of a script. The
 * transform starts from the object and the style from the defaults; a tag table then overwrites
 * parts of both before DisplayTextObject draws or adds a layer. Without a table they go on
 * unchanged.
 */
#include "drawn/text_object_display.h"

#include "drawn/text_command_steps.h"
#include "drawn/text_object_records.h"
#include "drawn/text_output.h"
#include "scene/records/display.h"
#include "text/font.h"
#include "scene/layers/text_objects.h"

namespace tb::drawn {

ErrorCode ShowTextObject(const ShowTextObjectRequest& r) {
    if (!display::CurrentDisplay()) return ERR_WRONGUSAGE;
    text::TextObject* o = nullptr;
    // Showing does not change the object, so no modify flag is passed and layers need no copy of
    // it.
    if (const ErrorCode err = FindTextObjectToEdit(r.id, 0, &o)) return err;
    layers::TransformRecord t = PlacedTextTransform(*o);
    layers::LayerStyle s;
    layers::CopyDefaultLayerStyle(&s);
    if (r.tags && r.tags->isTable) {
        // Anti-aliased text is smoothed when it is scaled.
        const int32_t smooth = (o->frame && (o->frame->style.flags & text::STYLE_ANTIALIAS)) ? 1 : 0;
        if (const ErrorCode err = layers::ResolveDisplayTags(
                *r.tags, {o->width, o->height, o->width, o->height, smooth, layers::TAGS_TABLEONLY}, &t, &s))
            return err;
    }
    return DisplayTextObject({.object = o, .x = r.x, .y = r.y, .transform = &t, .style = &s});
}

}  // namespace tb::drawn
