// The output target of the current display: what its drawing goes to (the
// display itself, its background picture in layers mode, a selected brush,
// mask or alpha channel, or the double-buffer back buffer), the picture drawn
// on and that picture's active clip region. Without a display the answers are
// those of none: output to the display itself, no picture, no layers, no
// double buffering.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "scene/records/clip_region_record.h"
#include "scene/records/display.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::display {

// Output types (what drawing of the current display goes to), the values of
// DisplayRecord::output.outputType.
enum OutputKind : uint32_t {
    kOutBGPic = kOutputBGPic,  // layers mode of a background-picture selection
    kOutBrush = kOutputBrush,  // colour pixels of a selected target, or the back buffer
    kOutDisplay = kOutputDisplay,  // the display itself
    kOutMask = kOutputMask,
    kOutAlphaChannel = kOutputAlpha,
};

// The current display record, nullptr before the first display.
DisplayRecord* CurrentOutputDisplay();
uint32_t CurrentOutputType();  // kOutDisplay without a display
// Double buffering is on (its flag, not a parked state).
bool CurrentDoubleBuffered();
// The selected target is a frame of an anim.
bool CurrentAnimSelected();
bool CurrentLayersOn();
// The current picture's size; false (0 x 0) without one.
bool CurrentPictureSize(int32_t* width, int32_t* height);

// The picture drawing of the display goes to: the selection or double-buffer
// picture while the display is current, else (or with ownPicture) its own.
// nullptr when there is none.
image::BGPicNode* OutputTargetPicture(const DisplayRecord* display, bool ownPicture);
// The active clip region of that picture (nullptr: none), and setting it.
ClipRegion* ActiveClipRegion(const DisplayRecord* display, bool ownPicture);
void SetPictureClipRegion(const DisplayRecord* display, bool ownPicture, ClipRegion* region);
// Moves the display's text cursor and sets its margins.
void SetTextArea(DisplayRecord* display, int32_t cursorX, int32_t cursorY, int32_t left, int32_t right);

// The error of commands that must not run while the current display's output
// is redirected into a brush, mask or alpha channel (0 when it is not):
// ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK or
// ERR_SELECTALPHACHANNEL.
ErrorCode CheckOutputNotRedirected();

// Lets special positions without a reference size (gfx's ResolveX and
// ResolveY, which know no display) be resolved against the current picture,
// or its active clip region. The graphics library's opener installs it.
void InstallOutputReference();

}  // namespace tb::display
