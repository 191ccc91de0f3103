/*
 * Clears all sprites from a display's picture, either erasing them or leaving their images
 * visible. A first pass looks for a sprite in use, so a refusal happens before anything is
 * removed. The caller must pass a display record; one without a picture succeeds with nothing to
 * do.
 */
#include "scene/steps/sprites_removed.h"

#include "gfx/blit.h"
#include "scene/compositor/compositor.h"
#include "scene/pictures/bgpic.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/sprites/sprite.h"
#include "scene/steps/sprite_display.h"

namespace tb::layers {

ErrorCode RemoveAllSprites(display::DisplayRecord* d, bool keepImages) {
    image::BGPicNode* bg = d->bgpic;
    if (!bg) return ERR_NONE;
    for (const image::OnScreenSprite* e = image::FirstOnScreenSprite(bg); e; e = e->next)
        if (static_cast<const SpriteNode*>(e->sprite)->useCount > 0) return ERR_LOCKEDOBJ;
    if (!keepImages) {
        const SpriteRedraw redraw = SpriteRedrawer();
        // Starts from the head each time, because HideSprite takes the entry off the list and a
        // saved next pointer could be stale.
        while (image::OnScreenSprite* e = image::FirstOnScreenSprite(bg))
            HideSprite(bg, static_cast<const SpriteNode*>(e->sprite), redraw);
        return ERR_NONE;
    }
    // The sprites' images become part of what the display shows.
    if (d->composeBitmap && d->screenBitmap && bg->shownWidth > 0 && bg->shownHeight > 0) {
        // Must run before the list is cleared, while the sprites still take part in the
        // composition.
        RedrawRect(d, bg, d->composeBitmap, 0, 0, bg->shownWidth, bg->shownHeight, 0);
        // When both names refer to one bitmap, the composed picture is already in place.
        if (d->composeBitmap != d->screenBitmap)
            gfx::BlitBitmap(d->composeBitmap, 0, 0, d->screenBitmap, 0, 0, bg->shownWidth, bg->shownHeight);
        PresentComposedRect(d, 0, 0, bg->shownWidth, bg->shownHeight);
    }
    ClearOnScreenSprites(bg);
    return ERR_NONE;
}

}  // namespace tb::layers
