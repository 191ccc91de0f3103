// Buttons of background pictures: their hit test and the dispatcher's click
// and hover sources.
#include "events/buttons.h"

#include <cmath>
#include <new>

#include "scene/records/display.h"
#include "events/events.h"
#include "gfx/coords.h"
#include "scene/records/clip_region_record.h"
#include "gfx/pixel.h"
#include "scene/pictures/bgpic.h"
#include "kernel/numbers.h"
#include "kernel/object_registry.h"
#include "common/error_codes.h"
#include "kernel/errors.h"
#include "scene/compositor/layer_image.h"
#include "scene/layers/layer.h"

namespace tb::display {

namespace {

// The window point in picture pixels. Points left of or above the picture
// stay negative, so a click in the margin never reaches column or row 0.
void ToPicture(const DisplayRecord* d, int32_t x, int32_t y, bool scale, int32_t* px, int32_t* py) {
    // The margin is in window pixels, so it comes off before scaling. With margin 10 and factor 2,
    // x = 15 gives 2.5 and column 2; x = 9 gives -0.5, which floor takes to -1 where plain
    // truncation would give 0.
    double fx = double(x) - d->scale.marginLeft, fy = double(y) - d->scale.marginTop;
    if (scale) {
        // A factor of 0 or less counts as 1, which also avoids a division by zero.
        fx /= d->scale.scaleFactorX > 0 ? d->scale.scaleFactorX : 1.0;
        fy /= d->scale.scaleFactorY > 0 ? d->scale.scaleFactorY : 1.0;
    }
    *px = kernel::TruncateToInt32(std::floor(fx));
    *py = kernel::TruncateToInt32(std::floor(fy));
}

// The right and bottom edges are outside: x = 10 with w = 5 covers 10 to 14. The 64-bit sums can't
// overflow for large positions, and a size of 0 or less holds no point.
bool InHalfOpen(int32_t px, int32_t py, int32_t x, int32_t y, int32_t w, int32_t h) {
    return px >= x && py >= y && int64_t(px) < int64_t(x) + w && int64_t(py) < int64_t(y) + h;
}

// A plane pixel of a software mask (one bit) or alpha channel (one byte).
bool PlaneSolid(gfx::BitmapHandle* plane, bool bits, int32_t x, int32_t y) {
    auto* rec = plane ? static_cast<gfx::PlaneRecord*>(plane->store) : nullptr;
    // A plane whose pixels can't be read here counts as solid, so the rectangle tests alone decide
    // the hit.
    if (!rec || !rec->data || plane->owner != gfx::StoreOwner::Software) return true;
    if (x < 0 || y < 0 || x >= plane->width || y >= plane->height) return false;
    const uint8_t* row = rec->data + size_t(y) * rec->bytesPerRow;
    return bits ? gfx::MaskBit(row, uint32_t(x)) : row[x] != 0;
}

// Tests run from cheap to costly: the shown frame's rectangle, its clip region, then the layer's
// image if the button asks for exact pixels. A layer that shows no frame can't be hit.
int32_t LayerHit(const DisplayRecord* d, tbBGPicButton* b, int32_t x, int32_t y) {
    layers::tbLayer* layer = b->layer;
    layers::LayerFrame* f = layer ? layer->shown : nullptr;
    if (!f) return 0;
    int32_t px = 0, py = 0;
    // The position is scaled only under autoscale here, whereas ButtonHitTest scales it for every
    // simple button.
    ToPicture(d, x, y, d->scale.autoScale != 0, &px, &py);
    if (!InHalfOpen(px, py, f->x, f->y, f->width, f->height)) return 0;
    if (const display::ClipRegion* r = f->clipRegion) {
        if (!InHalfOpen(px, py, r->x, r->y, r->width, r->height)) return 0;
        // The mask's pixels count from the clip region's corner, not from the picture's.
        if (r->mask && !PlaneSolid(r->mask, true, px - r->x, py - r->y)) return 0;
    }
    if (!b->pixelExact) return 1;
    layers::LayerImage img;
    // Without an image there is nothing to test exactly, so an error counts as a miss.
    if (layers::GetLayerImage(layer, f, true, false, -1, &img)) return 0;
    const int32_t ix = px - f->x, iy = py - f->y;
    // The image can be smaller than the frame; the part of the frame beyond it is a miss.
    if (ix >= img.width || iy >= img.height) return 0;
    // Alpha goes before the mask, and any value but 0 is solid. An image with neither is solid all
    // over.
    if (img.alpha) return PlaneSolid(img.alpha, false, ix, iy) ? 1 : 0;
    if (img.mask) return PlaneSolid(img.mask, true, ix, iy) ? 1 : 0;
    return 1;
}

}  // namespace

namespace {

// Fills the message and runs the callback for one slot. Callers check first that the slot isn't
// -1. The message points at the button's own id, and its x and y are the button's x1 and y1, not
// the mouse position.
ErrorCode Deliver(DisplayRecord* d, tbBGPicButton* b, int slot, const char* action, EventMessage* m) {
    m->kind = MSG_BUTTON;
    m->display = d;
    m->bgpic = d->bgpic;
    m->button = b;
    m->object = &b->id;
    m->functionRef = b->handlers[slot];
    m->userDataRef = b->userDataRef;
    m->x = b->x1;
    m->y = b->y1;
    SetMessageAction(m, action);
    return RunEventCallback(m, 0);
}

}  // namespace

// Clicks: the first active button the event position hits decides.
ErrorCode PressButtonAt(DisplayRecord* d, const display::EventOut* e, EventMessage* m) {
    image::BGPicNode* bgpic = d ? d->bgpic : nullptr;
    if (!bgpic) return ERR_NONE;
    // One index picks the down flag, the handler slot and the action name together: 0 for event
    // type 1, 1 for type 2, and 2 for the rest.
    const int which = e->type == 1 ? 0 : e->type == 2 ? 1 : 2;
    static constexpr int kDown[3] = {BH_ONMOUSEDOWN, BH_ONRIGHTMOUSEDOWN, BH_ONMIDMOUSEDOWN};
    static constexpr const char* kDownNames[3] = {"OnMouseDown", "OnRightMouseDown", "OnMidMouseDown"};
    static constexpr const char* kUpNames[3] = {"OnMouseUp", "OnRightMouseUp", "OnMidMouseUp"};
    const bool pressed = e->words[2] != 0;
    const int32_t x = int32_t(e->words[0]), y = int32_t(e->words[1]);
    tbBGPicButton* hit = nullptr;
    // The first hit in list order takes the click even if it has no handler for it, so buttons
    // later in the list get nothing.
    for (tbBGPicButton* b = FirstButton(bgpic); b && !hit; b = b->next)
        if (IsButtonActive(b) && ButtonHitTest(d, b, x, y)) hit = b;
    if (hit && pressed) {
        // The press is noted before the handler check, so a button with only an up handler still
        // gets its OnMouseUp.
        hit->down[which] = 1;
        if (hit->handlers[kDown[which]] == -1) return ERR_NONE;
        return Deliver(d, hit, kDown[which], kDownNames[which], m);
    }
    // An up event needs the press and the release on the same button. Pressing on one and letting
    // go over another delivers nothing.
    if (hit && hit->down[which]) {
        hit->down[which] = 0;
        // Relies on each up slot directly following its down slot, the order kButtonHandlerKeys
        // shows.
        if (hit->handlers[kDown[which] + 1] == -1) return ERR_NONE;
        return Deliver(d, hit, kDown[which] + 1, kUpNames[which], m);
    }
    // A release elsewhere ends the press. Testing enabled rather than IsButtonActive also clears
    // buttons whose layer has been hidden meanwhile.
    if (!pressed)
        for (tbBGPicButton* b = FirstButton(bgpic); b; b = b->next)
            if (b->enabled) b->down[which] = 0;
    return ERR_NONE;
}

// Hover: over and out changes, at most one callback per call. Flags change
// before the callback runs, so the walk can simply start again.
ErrorCode HoverButtonsAt(DisplayRecord* d, int32_t x, int32_t y, EventMessage* m) {
    image::BGPicNode* bgpic = d ? d->bgpic : nullptr;
    if (!bgpic) return ERR_NONE;
    tbBGPicButton* held = nullptr;
    tbBGPicButton* under = nullptr;
    // Finds the first active button with a mouse button down on it and the first one under the
    // position; the walk ends early once both are known.
    for (tbBGPicButton* b = FirstButton(bgpic); b && !(held && under); b = b->next) {
        if (!IsButtonActive(b)) continue;
        if (!held && (b->down[0] || b->down[1] || b->down[2])) held = b;
        if (!under && ButtonHitTest(d, b, x, y)) under = b;
    }
    for (tbBGPicButton* b = FirstButton(bgpic); b; b = b->next) {
        // While a button is held, only that one can change its hover state, so dragging across
        // others triggers nothing on them.
        if (!IsButtonActive(b) || (held && b != held)) continue;
        if (b == under) {
            if (b->hover) continue;
            // Entering b clears the hover flag of all others, but only the first active one with a
            // handler gets OnMouseOut. That return comes before b->hover is set, so moving from A
            // to B gives OnMouseOut for A in one call and OnMouseOver for B in the next.
            if (!held) {
                tbBGPicButton* out = nullptr;
                for (tbBGPicButton* o = FirstButton(bgpic); o; o = o->next) {
                    if (o == b || !o->hover) continue;
                    o->hover = 0;
                    if (!out && o->handlers[BH_ONMOUSEOUT] != -1 && IsButtonActive(o)) out = o;
                }
                if (out) return Deliver(d, out, BH_ONMOUSEOUT, "OnMouseOut", m);
            }
            b->hover = 1;
            if (b->handlers[BH_ONMOUSEOVER] != -1) return Deliver(d, b, BH_ONMOUSEOVER, "OnMouseOver", m);
        } else if (b->hover) {
            // The flag is cleared even without a handler; the walk then goes on to find a change
            // that has one.
            b->hover = 0;
            if (b->handlers[BH_ONMOUSEOUT] != -1) return Deliver(d, b, BH_ONMOUSEOUT, "OnMouseOut", m);
        }
    }
    return ERR_NONE;
}

int32_t ButtonHitTest(const DisplayRecord* d, tbBGPicButton* b, int32_t x, int32_t y) {
    if (!d || !b) return 0;
    if (b->type == SIMPLEBUTTON) {
        int32_t px = 0, py = 0;
        ToPicture(d, x, y, true, &px, &py);
        // All four edges are inside, matching the inclusive x2 and y2 that PlaceRectButton
        // computes.
        return px >= b->x1 && px <= b->x2 && py >= b->y1 && py <= b->y2 ? 1 : 0;
    }
    if (b->type == LAYERBUTTON) return LayerHit(d, b, x, y);
    return 0;
}

int32_t IsButtonActive(const tbBGPicButton* b) {
    if (!b || !b->enabled) return 0;
    if (b->type == SIMPLEBUTTON) return 1;
    // A layer button needs its layer, and a hidden layer turns it off unless activeWhenHidden is
    // set.
    if (b->type == LAYERBUTTON) return b->layer && (!b->layer->hidden || b->activeWhenHidden) ? 1 : 0;
    return 0;
}

}  // namespace tb::display
