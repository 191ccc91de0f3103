// Buttons: rectangles of a background picture, or layers of it, with up to
// eight handler functions for hover and the three mouse buttons. Each
// picture keeps its buttons in a list, newest first (BGPicNode::buttons);
// the records go with the picture and follow its layers, and the event
// engine (events/buttons.h) hit-tests them for clicks and hover. The
// handler and user-data references are script values, let go through the
// kernel's script-data table.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "kernel/object_registry.h"

namespace tb::image {
struct BGPicNode;
}
namespace tb::layers {
struct tbLayer;
}

namespace tb::display {

struct DisplayRecord;

enum ButtonType : uint32_t { SIMPLEBUTTON = 0, LAYERBUTTON = 1 };

// Handler slots of a button, in this order.
enum ButtonHandler : int {
    BH_ONMOUSEOVER, BH_ONMOUSEOUT, BH_ONMOUSEDOWN, BH_ONMOUSEUP, BH_ONRIGHTMOUSEDOWN,
    BH_ONRIGHTMOUSEUP, BH_ONMIDMOUSEDOWN, BH_ONMIDMOUSEUP, kButtonHandlers
};

struct tbBGPicButton {
    tbBGPicButton* next = nullptr;
    kernel::ObjectID id;  // number, or handle = the record's address
    uint32_t type = SIMPLEBUTTON;
    int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;  // picture pixels, bounds included
    uint32_t enabled = 1;
    uint32_t down[3] = {};  // left, right, middle
    uint32_t hover = 0;
    int32_t handlers[kButtonHandlers] = {-1, -1, -1, -1, -1, -1, -1, -1};
    layers::tbLayer* layer = nullptr;
    int32_t pixelExact = 0;
    int32_t activeWhenHidden = 0;
    int32_t userDataRef = -1;
};

// The picture the button commands work on: the current display's output
// picture, when that display shows on itself or a background picture. 0 or
// ERR_BGPICBUTTON.
ErrorCode CurrentButtonPicture(image::BGPicNode** out);
// The newest button of the picture (the list goes on through `next`).
tbBGPicButton* FirstButton(image::BGPicNode* bgpic);
// The button with that id, or null.
tbBGPicButton* LookupButton(image::BGPicNode* bgpic, const kernel::ObjectID& id);
// 0, or ERR_FINDARRAY (handle) / ERR_FINDBUTTON with the number as error
// argument.
ErrorCode FindButton(image::BGPicNode* bgpic, const kernel::ObjectID& id, tbBGPicButton** out);
// True when a layer button of that layer exists.
bool LayerHasButton(image::BGPicNode* bgpic, const layers::tbLayer* layer);
// Puts a new button first in the picture's list (the picture owns it then).
void LinkButton(image::BGPicNode* bgpic, tbBGPicButton* button);
// Releases the handler and user-data references of a button.
void ReleaseButtonRefs(tbBGPicButton* button);

// Releases the references, unlinks the button from bgpic's list and frees it.
void FreeButton(image::BGPicNode* bgpic, tbBGPicButton* button);
// Frees every button of the picture (the picture goes).
void FreeAllButtons(image::BGPicNode* bgpic);
// Layer buttons follow their layer: those bound to `from` are bound to `to`
// (the layer was replaced by a new record); the one bound to a layer that
// goes is freed.
void RebindLayerButtons(image::BGPicNode* bgpic, layers::tbLayer* from, layers::tbLayer* to);
void DeleteLayerButton(image::BGPicNode* bgpic, layers::tbLayer* layer);
// Clears the down flags (and hover) of every button of the picture.
void ResetButtonStates(image::BGPicNode* bgpic);
// Forgets the keys, mouse buttons and picture buttons held on a display.
void ResetDisplayInput(DisplayRecord* display);

}  // namespace tb::display
