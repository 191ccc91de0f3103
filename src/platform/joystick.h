// Joysticks through the Linux joystick interface (/dev/input/jsN, /dev/jsN).
// Devices are opened on first use and kept until CloseJoysticks; the state
// read by ReadJoystick is as fresh as the last PollJoysticks.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::platform {

enum JoyDirection : uint32_t {
    JOYUP = 0, JOYUPRIGHT, JOYRIGHT, JOYDOWNRIGHT, JOYDOWN, JOYDOWNLEFT, JOYLEFT, JOYUPLEFT, JOYNODIR
};

struct JoystickDevice {
    JoystickDevice* next;
    int fd;               // read-only, non-blocking
    uint32_t buttons;     // bit n set while button n is pressed
    int32_t x;            // last value of axis 0
    int32_t y;            // last value of any other axis
    uint8_t pending[8];   // the start of an event not yet read whole
    uint32_t pendingSize;
};

// Opens the devices on the first call (0 or ERR_MEM); *count (when given)
// receives the number of open devices.
ErrorCode EnumerateJoysticks(uint32_t* count);
// Applies every pending event of every device.
void PollJoysticks();
// Direction and button mask of the index-th device: 0, ERR_NOJOYATPORT or ERR_MEM.
ErrorCode ReadJoystick(uint32_t index, uint32_t* direction, uint32_t* buttons);
void CloseJoysticks();

// The printf patterns of the device names, tried in this order for
// n = 0, 1, ...; the defaults are "/dev/input/js%d" and "/dev/js%d". For
// tests; takes effect at the next enumeration (after CloseJoysticks).
void SetJoystickDevicePatterns(const char* primary, const char* fallback);

// The direction for two axis values (dead zone 16000).
uint32_t JoystickDirection(int32_t x, int32_t y);

}  // namespace tb::platform
