/*
 * Puts a new layer showing a whole object at a chosen place in the current picture's layer stack.
 * A request is checked and its position brought into range, then one of three routes adds the
 * layer: the video hook, a direct image layer for text objects, or the general display call for
 * brushes and anims. The two image routes insert quietly, and each route ends in
 * FinishInsertedLayer, which looks the new layer up by position and does the refresh.
 */
#include "anim/object_layers.h"

#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "scene/put/display_image.h"
#include "scene/present/screen.h"
#include "kernel/applet_version.h"
#include "common/error_codes.h"
#include "scene/compositor/compositor.h"
#include "scene/layering/layer_engine.h"
#include "scene/layers/display_tags.h"
#include "scene/layers/text_objects.h"
#include "scene/layers/video_hooks.h"

namespace tb::anim {

namespace {

// The layer just added at the position, refreshed unless asked not to.
ErrorCode FinishInsertedLayer(image::BGPicNode* bg, int32_t position, int32_t noRefresh, int32_t hidden,
                              layers::tbLayer** out) {
    // The position must already be in range, since it doubles as the index of the layer just
    // added.
    layers::tbLayer* layer = layers::GetLayerByIndex(bg, position);
    if (!layer) return ERR_LAYERRANGE;
    if (!noRefresh && !hidden) layers::RefreshLayer(layer, false);
    if (out) *out = layer;
    return ERR_NONE;
}

}  // namespace

ErrorCode InsertObjectLayer(const ObjectLayerRequest& r, layers::tbLayer** out) {
    int32_t position = r.position;
    const uint32_t type = r.type;
    const kernel::ObjectID* id = &r.id;
    const int32_t x = r.x, y = r.y;
    const int32_t noRefresh = r.noRefresh ? 1 : 0, hidden = r.hidden ? 1 : 0;
    if (ErrorCode err = layers::CheckLayerOutput()) return err;
    // Negative values are turned away here because the clamp below only handles 0 and positions
    // that are too high.
    if (position < 0) return ERR_INVINSERT;
    image::BGPicNode* bg = layers::CurrentBGPic();
    const int32_t count = layers::CountLayers(bg);
    // With 3 layers, positions 1 to 4 stand as given, while 0 or 9 become 4, the place on top.
    if (position == 0 || position > count + 1) position = count + 1;
    if (type == layers::LAYER_VIDEO) {
        if (!kernel::RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
        if (!layers::GetVideoHooks().insertVideoLayer) return ERR_WRONGUSAGE;
        if (const ErrorCode err = layers::GetVideoHooks().insertVideoLayer(id, x, y, position, hidden)) return err;
        return FinishInsertedLayer(bg, position, noRefresh, hidden, out);
    }
    if (type == layers::LAYER_TEXTOBJECT) {
        // The object's planes sit at its drawing offsets from the place
        // asked for, as when it is displayed.
        text::TextObject* o = nullptr;
        if (const ErrorCode err = text::FindTextObjectRecord(*id, 0, &o)) return err;
        const kernel::ObjectID own{o->header.id, o->header.handle};
        // Tags are resolved against the object's bare size and the drawing offsets added
        // afterwards: a resolved x of 100 with an xOffset of 3 puts the layer at 103.
        const int32_t rx = gfx::ResolveX(x, o->width, 0, 0.0), ry = gfx::ResolveY(y, o->height, 0, 0.0);
        if (const ErrorCode err = display::InsertImageLayer(
                {.type = layers::LAYER_TEXTOBJECT, .id = &own, .x = rx + o->xOffset, .y = ry + o->yOffset,
                 .width = o->width, .height = o->height, .insertPosition = position,
                 .flags = layers::ADDLAYER_DISPLAYFRAME | layers::ADDLAYER_QUIET |
                          (hidden ? layers::ADDLAYER_HIDDEN : 0u)},
                nullptr))
            return err;
        return FinishInsertedLayer(bg, position, noRefresh, hidden, out);
    }
    if (type != layers::LAYER_BRUSH && type != layers::LAYER_ANIM) return ERR_WRONGUSAGE;
    // The whole object at its own size, untransformed, at the position; its
    // anchor is the top-left corner. Flags 2 and 4 of the layer insertion:
    // a display frame, no refresh by the insertion itself.
    layers::TransformRecord t;
    layers::LayerStyle style;
    layers::CopyDefaultTransform(&t);
    layers::CopyDefaultLayerStyle(&style);
    // Position and hidden state are set after the defaults are copied in, which would otherwise
    // overwrite them.
    style.insertPosition = position;
    style.hidden = hidden ? 1 : 0;
    display::DisplayImageArgs args;
    args.type = type;
    args.id = *id;
    args.x = x;
    args.y = y;
    args.transform = &t;
    args.style = &style;
    args.flags = layers::ADDLAYER_DISPLAYFRAME | layers::ADDLAYER_QUIET | (hidden ? layers::ADDLAYER_HIDDEN : 0u);
    if (ErrorCode err = display::DisplayImageObject(args)) return err;
    return FinishInsertedLayer(bg, position, noRefresh, hidden, out);
}

}  // namespace tb::anim
