// What the input queries of the event library ask of the event engine:
// keys, mouse buttons and the pointer of the current display, joystick
// ports, and messages to other programs' ports.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error_codes.h"

namespace tb::display {

// Whether a key (or qualifier) of that name is down on the current
// display; ERR_WRONGUSAGE for a name that is no key. No display: up.
[[nodiscard]] ErrorCode IsNamedKeyDown(const char* name, bool* down);
// Mouse button 0 left, 1 right, 2 middle of the current display.
bool IsMouseButtonDown(int which);
// The pointer of the current display in picture pixels; 0 without one.
int32_t PointerCoordinate(bool vertical);
// Forgets the keys and buttons held on the current display.
void ResetCurrentInput();

// The direction and buttons of a joystick port, freshly polled.
// ERR_NOJOYATPORT and the joystick errors.
[[nodiscard]] ErrorCode ReadJoystickPort(int32_t port, uint32_t* direction, uint32_t* buttons);
// JoyFire: button 0 all buttons as bits, 1 .. 32 one button.
// ERR_WRONGUSAGE for other buttons (before the port is read).
[[nodiscard]] ErrorCode JoystickFire(int32_t port, int32_t button, uint32_t* out);

// Sends the command and, for each argument, a blank and the argument in
// double quotes (a double quote or backslash inside escaped with a
// backslash) to a port. ERR_WRONGUSAGE for an empty command or one with a
// blank.
[[nodiscard]] ErrorCode SendPortMessage(const char* port, std::string_view command,
                                        const std::vector<std::string_view>& args);
// ERR_WRONGUSAGE for a name longer than 127 bytes.
[[nodiscard]] ErrorCode CreateMessagePort(std::string_view name);

}  // namespace tb::display
