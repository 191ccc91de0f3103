// Button records of background pictures: their list, lookups and freeing.
#include "scene/pictures/buttons.h"

#include <cstring>

#include "kernel/errors.h"
#include "kernel/script_data.h"
#include "scene/pictures/bgpic.h"
#include "scene/records/display.h"

namespace tb::display {

namespace {

// Returns a reference to the node's untyped field, so callers can assign the list head or take its
// address.
tbBGPicButton*& ListOf(image::BGPicNode* bgpic) {
    return reinterpret_cast<tbBGPicButton*&>(bgpic->buttons);
}

// An id with a handle matches by handle alone. A numeric id matches only buttons without a handle,
// so a handle button whose number happens to be equal is not found.
bool ButtonHasId(const tbBGPicButton* b, const kernel::ObjectID& id) {
    return id.handle ? b->id.handle == id.handle : (!b->id.handle && b->id.id == id.id);
}

}  // namespace

ErrorCode CurrentButtonPicture(image::BGPicNode** out) {
    // The current display's output must be the display itself or a
    // background picture.
    DisplayRecord* d = CurrentDisplay();
    image::BGPicNode* bgpic = Displays().outputBGPic;
    if (!d || !bgpic || (d->output.outputType != kOutputDisplay && d->output.outputType != kOutputBGPic))
        return ERR_BGPICBUTTON;
    *out = bgpic;
    return ERR_NONE;
}

tbBGPicButton* FirstButton(image::BGPicNode* bgpic) { return ListOf(bgpic); }

tbBGPicButton* LookupButton(image::BGPicNode* bgpic, const kernel::ObjectID& id) {
    for (tbBGPicButton* b = ListOf(bgpic); b; b = b->next)
        if (ButtonHasId(b, id)) return b;
    return nullptr;
}

// Only a numeric id can be reported as the error's number argument, so a handle gets a different
// error code.
ErrorCode FindButton(image::BGPicNode* bgpic, const kernel::ObjectID& id, tbBGPicButton** out) {
    *out = LookupButton(bgpic, id);
    if (*out) return ERR_NONE;
    if (id.handle) return ERR_FINDARRAY;
    kernel::SetErrorNumArg(id.id);
    return ERR_FINDBUTTON;
}

bool LayerHasButton(image::BGPicNode* bgpic, const layers::tbLayer* layer) {
    for (tbBGPicButton* b = ListOf(bgpic); b; b = b->next)
        if (b->type == LAYERBUTTON && b->layer == layer) return true;
    return false;
}

// Adds at the head, so walks meet the newest button first.
void LinkButton(image::BGPicNode* bgpic, tbBGPicButton* button) {
    button->next = ListOf(bgpic);
    ListOf(bgpic) = button;
}

// The references are set to -1 after release, so the button no longer holds stale ones.
void ReleaseButtonRefs(tbBGPicButton* button) {
    for (int32_t& ref : button->handlers) {
        kernel::ReleaseScriptRef(ref);
        ref = -1;
    }
    kernel::ReleaseScriptRef(button->userDataRef);
    button->userDataRef = -1;
}

// Walks the links rather than the nodes, so removing the head needs no special case. With a null
// bgpic the button is freed without being unlinked, which suits one that was never put in a list.
void FreeButton(image::BGPicNode* bgpic, tbBGPicButton* button) {
    ReleaseButtonRefs(button);
    if (bgpic) {
        for (tbBGPicButton** link = &ListOf(bgpic); *link; link = &(*link)->next)
            if (*link == button) {
                *link = button->next;
                break;
            }
    }
    delete button;
}

// Takes the head each round, because FreeButton moves the head on and the freed button's next can
// no longer be read.
void FreeAllButtons(image::BGPicNode* bgpic) {
    while (tbBGPicButton* b = ListOf(bgpic)) FreeButton(bgpic, b);
}

// Buttons refer to their layer by address, so when a layer's record is replaced they must be
// pointed at the new one.
void RebindLayerButtons(image::BGPicNode* bgpic, layers::tbLayer* from, layers::tbLayer* to) {
    if (!bgpic) return;
    for (tbBGPicButton* b = ListOf(bgpic); b; b = b->next)
        if (b->type == LAYERBUTTON && b->layer == from) b->layer = to;
}

void DeleteLayerButton(image::BGPicNode* bgpic, layers::tbLayer* layer) {
    if (!bgpic) return;
    for (tbBGPicButton* b = ListOf(bgpic); b; b = b->next)
        if (b->type == LAYERBUTTON && b->layer == layer) {
            // The loop must end here, as b is freed and its next is gone. Only the first button of
            // the layer is removed.
            FreeButton(bgpic, b);
            return;
        }
}

void ResetButtonStates(image::BGPicNode* bgpic) {
    if (!bgpic) return;
    for (tbBGPicButton* b = ListOf(bgpic); b; b = b->next) {
        b->down[0] = b->down[1] = b->down[2] = 0;
        b->hover = 0;
    }
}

// Clears the held keys and mouse buttons together with the button states of the display's picture,
// so that neither still shows a press the other has forgotten. A display without a picture is
// fine.
void ResetDisplayInput(DisplayRecord* display) {
    std::memset(display->input.keyStates, 0, sizeof display->input.keyStates);
    std::memset(display->input.mouseButtons, 0, sizeof display->input.mouseButtons);
    ResetButtonStates(display->bgpic);
}

}  // namespace tb::display
