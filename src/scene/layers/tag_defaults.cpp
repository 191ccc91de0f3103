/*
 * Turns display tags into the new default templates, working on local copies until they resolve.
 */
#include "scene/layers/tag_defaults.h"

#include "scene/layers/layer.h"

namespace tb::layers {

ErrorCode SetDisplayTagDefaults(const DisplayTags& tags) {
    TransformRecord t;
    LayerStyle s;
    CopyDefaultTransform(&t);
    CopyDefaultLayerStyle(&s);
    if (ErrorCode err = ResolveDisplayTags(tags, {0, 0, 0, 0, t.smooth, TAGS_NOSIZE}, &t, &s)) return err;
    // A name kept in the template would carry over to later layers.
    s.name[0] = '\0';
    SetDisplayTagTemplates(t, s);
    return ERR_NONE;
}

}  // namespace tb::layers
