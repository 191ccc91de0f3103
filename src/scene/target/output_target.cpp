/*
 * Answers where the current display's drawing goes and which picture, size and clip region belong
 * to it. The queries read the live display record on each call and fall back to fixed answers when
 * there is none. OutputTargetPicture makes the central choice between the redirected picture and
 * the display's own, and the size, anim and clip region functions build on it. The installed
 * provider passes the same answers to the graphics code.
 */
#include "scene/target/output_target.h"

#include "common/error_codes.h"
#include "gfx/coords.h"
#include "scene/pictures/bgpic.h"

namespace tb::display {

using namespace tb::gfx;

DisplayRecord* CurrentOutputDisplay() { return Displays().currentDisplay; }

uint32_t CurrentOutputType() {
    const DisplayRecord* d = CurrentOutputDisplay();
    return d ? d->output.outputType : kOutDisplay;
}

bool CurrentDoubleBuffered() {
    const DisplayRecord* d = CurrentOutputDisplay();
    return d && d->output.doubleBuffer != 0;
}

bool CurrentAnimSelected() {
    const DisplayRecord* d = CurrentOutputDisplay();
    // Mask and alpha output give false here even if the selected target is an anim frame, since
    // only brush output is considered.
    if (!d || d->output.outputType != kOutputBrush) return false;
    const image::BGPicNode* target = OutputTargetPicture(d, false);
    return target && target->selectionType == kernel::OBJ_ANIM;
}

bool CurrentLayersOn() {
    const DisplayRecord* d = CurrentOutputDisplay();
    return d && d->output.layersOn != 0;
}

bool CurrentPictureSize(int32_t* width, int32_t* height) {
    *width = *height = 0;
    const DisplayRecord* d = CurrentOutputDisplay();
    const image::BGPicNode* target = d ? OutputTargetPicture(d, false) : nullptr;
    if (!target) return false;
    *width = target->ownWidth;
    *height = target->ownHeight;
    return true;
}

image::BGPicNode* OutputTargetPicture(const DisplayRecord* display, bool ownPicture) {
    // The output picture replaces the display's own only for the current display, so another
    // display gets its own picture whatever ownPicture says. The display must not be null.
    if (!ownPicture && display == Displays().currentDisplay && Displays().outputBGPic) return Displays().outputBGPic;
    return display->bgpic;
}

ClipRegion* ActiveClipRegion(const DisplayRecord* display, bool ownPicture) {
    const image::BGPicNode* target = OutputTargetPicture(display, ownPicture);
    return target ? target->clipRegion : nullptr;
}

void SetPictureClipRegion(const DisplayRecord* display, bool ownPicture, ClipRegion* region) {
    // Only the pointer is stored. The region that was set before is not freed here, and without a
    // target picture the call does nothing with the new one.
    if (image::BGPicNode* target = OutputTargetPicture(display, ownPicture)) target->clipRegion = region;
}

void SetTextArea(DisplayRecord* display, int32_t cursorX, int32_t cursorY, int32_t left, int32_t right) {
    // The text values live in pointer-sized words. Going through intptr_t keeps the sign, so a
    // cursor at -5 reads back as -5 when converted the same way.
    uintptr_t* words = display->clipState;
    words[kTextCursorX] = uintptr_t(intptr_t(cursorX));
    words[kTextCursorY] = uintptr_t(intptr_t(cursorY));
    words[kTextMarginLeft] = uintptr_t(intptr_t(left));
    words[kTextMarginRight] = uintptr_t(intptr_t(right));
}

ErrorCode CheckOutputNotRedirected() {
    switch (CurrentOutputType()) {
    case kOutBrush:
        // Double buffering also uses brush output, so its flag is tested before the target is
        // taken for a selected anim or brush.
        if (CurrentDoubleBuffered()) return ERR_ENDDOUBLEBUFFER;
        return CurrentAnimSelected() ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case kOutMask:
        return ERR_SELECTMASK;
    case kOutAlphaChannel:
        return ERR_SELECTALPHACHANNEL;
    default:
        return ERR_NONE;
    }
}

void InstallOutputReference() {
    SetOutputReferenceProvider([](OutputReference* out) {
        // The provider captures nothing and asks for the current state on each call, so it needs
        // no reinstalling when the display or output changes.
        if (!CurrentPictureSize(&out->pictureWidth, &out->pictureHeight)) return false;
        // The display is not null here: without one, CurrentPictureSize has already returned
        // false. ActiveClipRegion relies on that.
        const ClipRegion* region = ActiveClipRegion(CurrentOutputDisplay(), false);
        out->hasRegion = region != nullptr;
        if (region) out->region = region->Rect();
        return true;
    });
}

}  // namespace tb::display
