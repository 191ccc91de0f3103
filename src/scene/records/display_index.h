// The display list's index: linking at the tail, unlinking and finding a
// display by its number or handle without walking the list. The list itself
// stays as it is (the display thread and every other reader walk it in
// order under displayListMutex).
//
// Every link and unlink of the display list goes through here, with
// displayListMutex held by the caller (it is recursive). Lookups take it
// themselves.
#pragma once

#include "kernel/object_registry.h"

namespace tb::image {
struct BGPicNode;
}

namespace tb::platform {
struct PlatformDisplay;
}

namespace tb::display {

struct DisplayRecord;

// Links the display at the tail of the display list.
void LinkIndexedDisplay(DisplayRecord* display);
// Takes the display out of the list; one that is not in it changes nothing.
void UnlinkIndexedDisplay(DisplayRecord* display);
// The list was emptied by its owner: forget every member.
void ForgetIndexedDisplays();
// The first display of that identity in list order, or null.
DisplayRecord* FindIndexedDisplay(const kernel::ObjectID& id);

// Sets the picture a display shows. Every change of DisplayRecord::bgpic
// goes through here, so that the index knows how many displays in the list
// show each picture.
void SetDisplayPicture(DisplayRecord* display, image::BGPicNode* bgpic);
// True when some display in the list shows the picture (no walk).
bool DisplayListShowsPicture(const image::BGPicNode* bgpic);

// The chain of open windows that the window back-ends walk: the platform
// display records (win.window) of the displays in the list whose window a
// platform back-end opened, linked by their `next` in list order. Opening
// and closing a window and linking and unlinking a display keep it (no
// walk of the list).
void NotePlatformWindowOpened(DisplayRecord* display);
void NotePlatformWindowClosed(DisplayRecord* display);
platform::PlatformDisplay* FirstOpenPlatformWindow();

}  // namespace tb::display
