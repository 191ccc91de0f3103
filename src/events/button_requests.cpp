/*
 * Makes, deletes and switches the buttons of the current output picture. A new button starts as a
 * proto: PrepareButton supplies the picture, a Place function fills in the position or layer,
 * CheckButtonHandlers demands a handler, and AddButton copies the proto to the heap and links it.
 * The proto carries references that pass to the linked button. CheckButtonHandlers and AddButton
 * release them on failure, while the Place functions leave them to the caller.
 */
#include "events/button_requests.h"

#include <new>

#include "common/error_codes.h"
#include "gfx/coords.h"
#include "kernel/errors.h"
#include "kernel/numbers.h"
#include "scene/layers/layer.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::display {

ErrorCode PrepareButton(const NewButtonId& id, image::BGPicNode** bgpic) {
    if (ErrorCode err = CurrentButtonPicture(bgpic)) return err;
    if (!id.automatic) {
        // The old button goes first, so that two buttons never share the number.
        if (tbBGPicButton* old = LookupButton(*bgpic, kernel::ObjectID{id.id, nullptr})) FreeButton(*bgpic, old);
    }
    return ERR_NONE;
}

ErrorCode PlaceRectButton(const RectButtonRequest& r, const image::BGPicNode* bgpic, tbBGPicButton* proto) {
    if (r.width < 1 || r.height < 1) return ERR_WRONGUSAGE;
    proto->x1 = gfx::ResolveX(r.x, r.width, bgpic->shownWidth, 0.0);
    proto->y1 = gfx::ResolveY(r.y, r.height, bgpic->shownHeight, 0.0);
    // x2 and y2 are the last pixels inside, which ButtonHitTest counts as hits: x1 = 10 with width
    // 20 gives x2 = 29. Adding in double keeps the sum from overflowing an int32_t.
    proto->x2 = kernel::TruncateToInt32(double(proto->x1) + r.width - 1);
    proto->y2 = kernel::TruncateToInt32(double(proto->y1) + r.height - 1);
    return ERR_NONE;
}

ErrorCode PlaceLayerButton(const LayerButtonRequest& r, image::BGPicNode* bgpic, tbBGPicButton* proto) {
    layers::tbLayer* layer = layers::GetLayerByIndex(bgpic, r.layer);
    if (!layer) return ERR_LAYERRANGE;
    // Both checks come before the first write, so a refused request leaves proto as it was.
    if (LayerHasButton(bgpic, layer)) return ERR_WRONGUSAGE;
    proto->type = LAYERBUTTON;
    proto->layer = layer;
    proto->pixelExact = r.pixelExact;
    proto->activeWhenHidden = r.activeWhenHidden;
    return ERR_NONE;
}

const char* const kButtonHandlerKeys[kButtonHandlers] = {
    "onmouseover", "onmouseout", "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

ErrorCode CheckButtonHandlers(tbBGPicButton* proto) {
    // -1 marks an empty slot, and a single filled one is enough.
    for (int32_t ref : proto->handlers)
        if (ref != -1) return ERR_NONE;
    ReleaseButtonRefs(proto);
    return ERR_WRONGUSAGE;
}

ErrorCode AddButton(const tbBGPicButton& proto, const NewButtonId& id, image::BGPicNode* bgpic, tbBGPicButton** out) {
    auto* b = new (std::nothrow) tbBGPicButton(proto);
    if (!b) {
        // proto is const, so its references are released through a local copy. The caller must not
        // release them again, whether this call succeeds or fails.
        tbBGPicButton refs(proto);
        ReleaseButtonRefs(&refs);
        return ERR_MEM;
    }
    // An automatic id is number 0 with the button's own address as its handle, so it can only be
    // set once the button is allocated.
    b->id = id.automatic ? kernel::ObjectID{0, b} : kernel::ObjectID{id.id, nullptr};
    b->enabled = 1;
    LinkButton(bgpic, b);
    *out = b;
    return ERR_NONE;
}

namespace {

ErrorCode FindCurrentButton(const kernel::ObjectID& id, image::BGPicNode** bgpic, tbBGPicButton** out) {
    if (ErrorCode err = CurrentButtonPicture(bgpic)) return err;
    return FindButton(*bgpic, id, out);
}

}  // namespace

ErrorCode DeleteButton(const kernel::ObjectID& id) {
    image::BGPicNode* bgpic = nullptr;
    tbBGPicButton* b = nullptr;
    if (ErrorCode err = FindCurrentButton(id, &bgpic, &b)) return err;
    FreeButton(bgpic, b);
    return ERR_NONE;
}

ErrorCode SwitchButton(const kernel::ObjectID& id, bool enabled) {
    image::BGPicNode* bgpic = nullptr;
    tbBGPicButton* b = nullptr;
    if (ErrorCode err = FindCurrentButton(id, &bgpic, &b)) return err;
    b->enabled = enabled ? 1 : 0;
    // Forgetting presses means that letting go of the mouse after the switch brings no up event
    // for a press made before it.
    b->down[0] = b->down[1] = b->down[2] = 0;
    return ERR_NONE;
}

ErrorCode DumpButtons() {
    image::BGPicNode* bgpic = Displays().outputBGPic;
    if (!bgpic) return ERR_BGPICBUTTON;
    int32_t count = 0;
    // The total is printed above the list, so the buttons are counted in a walk of their own.
    for (tbBGPicButton* b = FirstButton(bgpic); b; b = b->next) ++count;
    kernel::ConsolePrintf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(tbBGPicButton): %d\nButtons: %d\n",
                          bgpic->header.id, static_cast<void*>(bgpic), 100, count);
    int32_t n = 0;
    for (tbBGPicButton* b = FirstButton(bgpic); b; b = b->next)
        kernel::ConsolePrintf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", ++n, int(b->type), b->x1, b->y1,
                              b->x2, b->y2);
    return ERR_NONE;
}

}  // namespace tb::display
