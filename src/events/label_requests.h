// What the label-event commands ask of the event engine: the rectangles of
// the three button types, keys and the window and ALL types registered by
// name, switching registrations, and whether the pointer is still on the
// over-button registration it was found on.
#pragma once

#include <cstdint>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {

struct LabelRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
// The over, click and right-click registrations of one rectangle; a
// registration that cannot be made is left out.
void AddLabelButton(int32_t id, const LabelRect& rect);
void ModifyLabelButton(int32_t id, const LabelRect& rect);
void RemoveLabelButton(int32_t id);

// A key, or one of the window and ALL types by its name (which switches the
// ALL type on, or marks the window's close as handled).
[[nodiscard]] ErrorCode AddLabelKey(int32_t id, const char* key);

// Enables or disables a registration and the switches of its type.
void SwitchLabelEvent(uint32_t type, int32_t id, bool on);

// Whether the pointer is still on the over-button registration the
// dispatcher last found under it (on the current display).
bool PointerOnLabelButton();

}  // namespace tb::display
