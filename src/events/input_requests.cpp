/*
 * Answers input queries from the current display's record or the joystick layer, and builds
 * messages for ports. Each display query looks the display up anew and gives a neutral answer (up,
 * 0, nothing done) when there is none. Joystick reads share one function that enumerates, polls
 * and then reads, and platform errors are passed on.
 */
#include "events/input_requests.h"

#include <string>

#include "events/events.h"
#include "common/error_codes.h"
#include "platform/joystick.h"
#include "platform/window_input.h"
#include "scene/present/screen.h"
#include "scene/records/display.h"
#include "scene/pictures/buttons.h"

namespace tb::display {

namespace {

constexpr size_t kMaxPortName = 127;

}  // namespace

ErrorCode IsNamedKeyDown(const char* name, bool* down) {
    *down = false;
    const uint32_t code = KeyCodeFromName(name, true);
    // Tested before the display, so a bad name is an error even without a display.
    if (code == 0) return ERR_WRONGUSAGE;
    DisplayRecord* d = CurrentDisplay();
    if (!d) return ERR_NONE;
    if (code & 0x80000000u)
        *down = (GetDisplayQualifiers(d) & code) == code;
    else
        *down = code < uint32_t(kKeyStates) && d->input.keyStates[code];
    return ERR_NONE;
}

bool IsMouseButtonDown(int which) {
    const DisplayRecord* d = CurrentDisplay();
    return d && d->input.mouseButtons[which];
}

int32_t PointerCoordinate(bool vertical) {
    DisplayRecord* d = CurrentDisplay();
    if (!d) return 0;
    int32_t x = 0, y = 0;
    PointerInImage(d, &x, &y);
    return vertical ? y : x;
}

void ResetCurrentInput() {
    if (DisplayRecord* d = CurrentDisplay()) ResetDisplayInput(d);
}

ErrorCode ReadJoystickPort(int32_t port, uint32_t* direction, uint32_t* buttons) {
    if (ErrorCode err = platform::EnumerateJoysticks(nullptr)) return err;
    platform::PollJoysticks();
    // A negative port must stop here: cast to unsigned, -1 would become 4294967295.
    if (port < 0) return ERR_NOJOYATPORT;
    return platform::ReadJoystick(uint32_t(port), direction, buttons);
}

ErrorCode JoystickFire(int32_t port, int32_t button, uint32_t* out) {
    // The limit keeps the shift below at 31 or less, since shifting a 32-bit value by 32 is
    // undefined. With buttons 5 (binary 101), button 3 gives 1 and button 2 gives 0.
    if (button < 0 || button > 32) return ERR_WRONGUSAGE;
    uint32_t direction = platform::JOYNODIR, buttons = 0;
    if (ErrorCode err = ReadJoystickPort(port, &direction, &buttons)) return err;
    *out = button == 0 ? buttons : (buttons >> (button - 1)) & 1u;
    return ERR_NONE;
}

ErrorCode SendPortMessage(const char* port, std::string_view command, const std::vector<std::string_view>& args) {
    if (command.empty() || command.find(' ') != std::string_view::npos) return ERR_WRONGUSAGE;
    std::string message(command);
    for (std::string_view arg : args) {
        message += " \"";
        for (char c : arg) {
            // Without the escape, an argument ending in a backslash would swallow its closing
            // quote.
            if (c == '"' || c == '\\') message += '\\';
            message += c;
        }
        message += '"';
    }
    return platform::OSSendPortMessage(port, message.c_str());
}

ErrorCode CreateMessagePort(std::string_view name) {
    if (name.size() > kMaxPortName) return ERR_WRONGUSAGE;
    return platform::OSCreatePort(std::string(name).c_str());
}

}  // namespace tb::display
