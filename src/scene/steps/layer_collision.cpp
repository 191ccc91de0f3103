/*
 * Turns a shown layer or an on-screen sprite into the rectangle, planes and source offset that the
 * pixel test works on. A layer's rectangle comes from its shown frame and its planes from the
 * layer image; a clip region then narrows the rectangle and moves the source offset along with it.
 */
#include "scene/steps/layer_collision.h"

#include <algorithm>

#include "scene/pictures/onscreen_sprite.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/layer_image.h"
#include "scene/sprites/sprite.h"
#include "scene/drawing/clip_region.h"

namespace tb::layers {

namespace {

bool UsesSourceOffset(uint32_t type) {
    return type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_VIDEO;
}

}  // namespace

ErrorCode GetLayerCollisionShape(tbLayer* layer, CollisionShape* out) {
    LayerFrame* f = layer->shown;
    if (!f) return ERR_WRONGUSAGE;
    LayerImage img;
    if (ErrorCode err = GetLayerImage(layer, f, true, true, -1, &img)) return err;
    CollisionShape s;
    s.x = f->left;
    s.y = f->top;
    s.width = f->width;
    s.height = f->height;
    s.mask = img.mask;
    s.alpha = img.alpha;
    // Part layers hand out the planes of the whole object they show: the
    // part starts at the frame's source position, as the compositor draws it.
    if (UsesSourceOffset(layer->type) && !img.fromCache && img.bitmap != f->bitmap && img.bitmap != f->workBitmap) {
        // Images from the cache and the frame's own bitmaps are excluded above and keep a source
        // offset of 0.
        s.srcX = f->srcX;
        s.srcY = f->srcY;
    }
    if (const display::ClipRegion* clip = f->clipRegion) {
        // Edges are computed in 64 bits because left + width can exceed int32_t. With a layer at x
        // 10, width 100, and a clip at x 30, width 50, x0 is 30 and x1 is 80: the source offset
        // grows by 20 and the width becomes 50.
        const int64_t x0 = std::max<int64_t>(s.x, clip->x), y0 = std::max<int64_t>(s.y, clip->y);
        const int64_t x1 = std::min<int64_t>(int64_t{s.x} + s.width, int64_t{clip->x} + clip->width);
        const int64_t y1 = std::min<int64_t>(int64_t{s.y} + s.height, int64_t{clip->y} + clip->height);
        // Must run before s.x and s.y are overwritten, as it needs the uncut position.
        s.srcX += int32_t(x0 - s.x);
        s.srcY += int32_t(y0 - s.y);
        s.x = int32_t(x0);
        s.y = int32_t(y0);
        // Without overlap x1 lies below x0; the size becomes 0 rather than negative.
        s.width = int32_t(std::max<int64_t>(0, x1 - x0));
        s.height = int32_t(std::max<int64_t>(0, y1 - y0));
        s.clip = clip;
    }
    *out = s;
    return ERR_NONE;
}

ErrorCode GetSpriteCollisionShape(image::BGPicNode* bgpic, const ObjectID* id,
                                  CollisionShape* out) {
    for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(bgpic); e; e = e->next) {
        // Number and handle must both match, so an automatic sprite is not mistaken for a numbered
        // one.
        if (e->spriteId.id != id->id || e->spriteId.handle != id->handle) continue;
        return OnScreenSpriteShape(e, out);
    }
    // Not shown by the picture (never shown, removed, or no such sprite).
    if (id->handle) return ERR_SPRITEONSCREEN2;
    kernel::SetErrorNumArg(id->id);
    return ERR_SPRITEONSCREEN;
}

}  // namespace tb::layers
