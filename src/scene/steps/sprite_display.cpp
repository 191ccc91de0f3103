/*
 * Checks that sprites can be drawn on the current display, places them there and repaints the
 * areas they affect. The two checks turn the output state into an error code and change nothing.
 * Showing a sprite validates the frame, resolves special positions and hands ShowSprite the redraw
 * callback. That callback works on a picture rather than on one display, so each display showing
 * the picture is updated.
 */
#include "scene/steps/sprite_display.h"

#include <algorithm>

#include "scene/records/display.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"
#include "kernel/object_registry.h"
#include "scene/compositor/compositor.h"
#include "scene/layers/layer.h"

namespace tb::layers {

ErrorCode CheckDisplayOutput(bool refreshMode) {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const image::BGPicNode* sel = d->output.selectionBGPic;
    const uint32_t selType = sel ? sel->selectionType : 0;
    switch (d->output.outputType) {
        case display::kOutputDisplay: return refreshMode && d->output.refreshHold ? ERR_BEGINREFRESH : ERR_NONE;
        case display::kOutputBGPic: return ERR_SELECTBG;
        case display::kOutputBrush:
            // The order decides the error: a selected background picture wins over double
            // buffering, and double buffering wins over an anim or brush.
            if (selType == kernel::OBJ_BGPIC) return ERR_SELECTBG;
            if (d->output.doubleBuffer) return ERR_ENDDOUBLEBUFFER;
            return selType == kernel::OBJ_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
        case display::kOutputMask: return ERR_SELECTMASK;
        case display::kOutputAlpha: return ERR_SELECTALPHACHANNEL;
        default: return ERR_SELECTBRUSH;
    }
}

ErrorCode CheckSpriteLayersOff() {
    display::DisplayRecord* d = display::CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // A picture that has layers blocks sprites even while the display's layersOn flag is clear.
    if (d->output.layersOn || (d->bgpic && FirstLayer(d->bgpic))) return ERR_LAYERSOFF;
    return ERR_NONE;
}

SpriteRedraw SpriteRedrawer() {
    return [](image::BGPicNode* bg, int32_t x, int32_t y, int32_t w, int32_t h) {
        for (display::DisplayRecord* d = display::Displays().displayList; d; d = d->Next()) {
            // Displays without a compose bitmap are passed over, since the rectangle is composed
            // there before it is presented.
            if (d->bgpic != bg || !d->composeBitmap) continue;
            int32_t rx = x, ry = y, rw = w, rh = h;
            // Cuts the part left of the picture: x -10 with width 50 becomes x 0 with width 40.
            // The top edge works the same way.
            if (rx < 0) {
                rw += rx;
                rx = 0;
            }
            if (ry < 0) {
                rh += ry;
                ry = 0;
            }
            // Cuts the right edge: on a picture 320 wide, x 300 with width 40 leaves 20. A
            // rectangle wholly outside ends at zero or less and is skipped below.
            rw = std::min(rw, bg->shownWidth - rx);
            rh = std::min(rh, bg->shownHeight - ry);
            if (rw <= 0 || rh <= 0) continue;
            RedrawRect(d, bg, d->composeBitmap, rx, ry, rw, rh, 0);
            PresentComposedRect(d, rx, ry, rw, rh);
        }
    };
}

ErrorCode ShowSpriteOnDisplay(SpriteNode* node, int32_t x, int32_t y, int32_t frame,
                              bool resolve) {
    display::DisplayRecord* d = display::CurrentDisplay();
    image::BGPicNode* bg = d ? d->bgpic : nullptr;
    if (!bg) return ERR_WRONGUSAGE;
    // Both ends are allowed: a sprite with 4 frames accepts 0 to 4.
    if (frame < 0 || frame > node->frameCount) return ERR_ANIMFRAME;
    if (resolve) {
        // Special positions depend on the sprite's size, so they are resolved only once the node
        // is known.
        x = gfx::ResolveX(x, node->width, 0, 0.0);
        y = gfx::ResolveY(y, node->height, 0, 0.0);
    }
    return ShowSprite(bg, node, x, y, frame, bg->clipRegion, SpriteRedrawer());
}

}  // namespace tb::layers
