// What the button commands ask of the event engine: making a rectangle or
// layer button of the current output picture, deleting and switching
// buttons, and the button dump.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/buttons.h"
#include "kernel/object_registry.h"

namespace tb::display {

// The id a new button takes: automatic (a handle) or a number, which
// deletes the button of that number first.
struct NewButtonId {
    bool automatic = true;
    int32_t id = 0;
};

// The current output picture with the button of the number gone.
// ERR_BGPICBUTTON (or the picture's error) without one.
[[nodiscard]] ErrorCode PrepareButton(const NewButtonId& id, image::BGPicNode** bgpic);

struct RectButtonRequest {
    int32_t x = 0, y = 0, width = 0, height = 0;  // x and y may be special coordinates
};
// The rectangle on the picture into proto. ERR_WRONGUSAGE for an empty size.
[[nodiscard]] ErrorCode PlaceRectButton(const RectButtonRequest& request, const image::BGPicNode* bgpic,
                                        tbBGPicButton* proto);

struct LayerButtonRequest {
    int32_t layer = 0;  // 1-based index
    int32_t pixelExact = 0;
    int32_t activeWhenHidden = 0;
};
// ERR_LAYERRANGE, ERR_WRONGUSAGE for a layer that has a button already.
[[nodiscard]] ErrorCode PlaceLayerButton(const LayerButtonRequest& request, image::BGPicNode* bgpic,
                                         tbBGPicButton* proto);

// The keys of a new button's events table, one for each handler slot, in
// the slots' order.
extern const char* const kButtonHandlerKeys[kButtonHandlers];
// A button takes events through at least one handler: ERR_WRONGUSAGE, with
// the references of proto released, when it has none.
[[nodiscard]] ErrorCode CheckButtonHandlers(tbBGPicButton* proto);

// Links a button made from proto (its references go with it) under the id;
// ERR_MEM (the references released).
[[nodiscard]] ErrorCode AddButton(const tbBGPicButton& proto, const NewButtonId& id, image::BGPicNode* bgpic,
                                  tbBGPicButton** out);

[[nodiscard]] ErrorCode DeleteButton(const kernel::ObjectID& id);
// Enables or disables a button; its buttons are up again.
[[nodiscard]] ErrorCode SwitchButton(const kernel::ObjectID& id, bool enabled);
// Prints the buttons of the output picture. ERR_BGPICBUTTON without one.
[[nodiscard]] ErrorCode DumpButtons();

}  // namespace tb::display
