/*
 * Walks a picture's on-screen sprite list to test or refresh screen areas. The overlap test only
 * reads the list, while the clip region pass also clears the sprites' pointers to the region and
 * hands one bounding box to the compositor. Edges are inclusive and computed in 64 bits, so a
 * sprite near the int32 limits cannot wrap.
 */
#include "scene/compositor/sprite_areas.h"

#include <algorithm>
#include <climits>

#include "scene/compositor/compositor.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/records/clip_region_record.h"
#include "scene/records/display.h"

namespace tb::display {

int32_t SpritesOverlapRect(const image::BGPicNode* bg, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Inclusive edges: x 10 with width 5 ends at 14, so a sprite starting at 15 does not overlap.
    const int64_t x2 = int64_t{x} + width - 1, y2 = int64_t{y} + height - 1;
    for (const image::OnScreenSprite* s = image::FirstOnScreenSprite(bg); s; s = s->next) {
        const int64_t sx2 = int64_t{s->x} + s->width - 1, sy2 = int64_t{s->y} + s->height - 1;
        if (s->x <= x2 && sx2 >= x && s->y <= y2 && sy2 >= y) return 1;
    }
    return 0;
}

void RefreshSpritesUsingClipRegion(const display::ClipRegion* region) {
    DisplayRecord* d = CurrentDisplay();
    if (!d || !d->bgpic || !region) return;
    // The union starts from the widest empty box, so sprites far out on a
    // large picture still count.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    bool matched = false;
    for (image::OnScreenSprite* s = image::FirstOnScreenSprite(d->bgpic); s; s = s->next) {
        if (s->clipRegion != region) continue;
        // Cleared before the refresh below, so no sprite still points to a region that the caller
        // may delete next.
        s->clipRegion = nullptr;
        matched = true;
        minX = std::min<int64_t>(minX, s->x);
        minY = std::min<int64_t>(minY, s->y);
        maxX = std::max<int64_t>(maxX, int64_t{s->x} + s->width - 1);
        maxY = std::max<int64_t>(maxY, int64_t{s->y} + s->height - 1);
    }
    if (!matched) return;
    const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    layers::RefreshDisplayRect(clamp(minX), clamp(minY), clamp(maxX - minX + 1), clamp(maxY - minY + 1));
}

}  // namespace tb::display
