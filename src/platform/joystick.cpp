/*
 * Reads Linux joystick devices into a process-wide linked list and turns their axis values into
 * one of eight directions or none. EnumerateJoysticks builds the list once, PollJoysticks drains
 * the kernel events into each device's buttons and axes, and ReadJoystick reports from that stored
 * state without reading the device. A read before the first poll therefore shows a centred stick
 * with no buttons. No lock guards the list, so calls must not overlap.
 */
#include "platform/joystick.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error_codes.h"
#include "platform/memory.h"

namespace tb::platform {

namespace {

// The joysticks found and the device name patterns tried.
struct JoystickList {
    JoystickDevice* head = nullptr;
    bool enumerated = false;
    std::string primary = "/dev/input/js%d";
    std::string fallback = "/dev/js%d";
};
// One per process: the devices are the machine's, enumerated once.
JoystickList gJoysticks;

// Both comparisons are strict, so a value of exactly 16000 or -16000 still counts as centred.
constexpr int32_t kDeadZone = 16000;

// One kernel joystick event: u32 time, i16 value, u8 type, u8 number,
// little-endian as the kernel writes it.
void ApplyEvent(JoystickDevice* dev, const uint8_t* e) {
    // The bytes are joined unsigned first and then reinterpreted, so the sign survives: 0x18, 0xFC
    // gives 0xFC18, which is -1000.
    const int16_t value = static_cast<int16_t>(static_cast<uint16_t>(e[4] | (e[5] << 8)));
    const uint8_t type = e[6];  // 0x80 (initial state) may be combined with either bit
    const uint8_t number = e[7];
    if (type & 0x01) {
        // The mask has 32 bits, and shifting by more than 31 would be undefined.
        if (number > 31) return;
        if (value)
            dev->buttons |= 1u << number;
        else
            dev->buttons &= ~(1u << number);
    } else if (type & 0x02) {
        if (number == 0)
            dev->x = value;
        else
            dev->y = value;
    }
}

int OpenDevice(const std::string& pattern, int n) {
    char name[1024];
    std::snprintf(name, sizeof name, pattern.c_str(), n);
    return open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void FreeList() {
    while (JoystickDevice* dev = gJoysticks.head) {
        // The head moves on before the block is released, because next lives inside it.
        gJoysticks.head = dev->next;
        close(dev->fd);
        OSFree(dev);
    }
}

uint32_t CountList() {
    uint32_t n = 0;
    for (JoystickDevice* d = gJoysticks.head; d; d = d->next) ++n;
    return n;
}

}  // namespace

ErrorCode EnumerateJoysticks(uint32_t* count) {
    if (!gJoysticks.enumerated) {
        // tail points at the link to fill next, so devices keep their number order and an index
        // matches the order of opening.
        JoystickDevice** tail = &gJoysticks.head;
        for (int n = 0;; ++n) {
            int fd = OpenDevice(gJoysticks.primary, n);
            if (fd < 0) fd = OpenDevice(gJoysticks.fallback, n);
            // The first number that opens under neither pattern ends the search: with js0 and js2
            // but no js1, just js0 is listed.
            if (fd < 0) break;
            // Zero filling matters: next ends the list, and pendingSize must start at 0 for
            // PollJoysticks.
            auto* dev = static_cast<JoystickDevice*>(OSAlloc(sizeof(JoystickDevice), 1));
            if (!dev) {
                close(fd);
                // Start again cleanly next time instead of appending the
                // same devices a second time.
                FreeList();
                return ERR_MEM;
            }
            dev->fd = fd;
            *tail = dev;
            tail = &dev->next;
        }
        // Set even when no device was found, so later calls do not probe again until
        // CloseJoysticks.
        gJoysticks.enumerated = true;
    }
    if (count) *count = CountList();
    return ERR_NONE;
}

void PollJoysticks() {
    for (JoystickDevice* dev = gJoysticks.head; dev; dev = dev->next) {
        // Up to 7 bytes of an unfinished event go in front of a read of 256, so 264 bytes are
        // enough.
        uint8_t buf[256 + 8];
        for (;;) {
            std::memcpy(buf, dev->pending, dev->pendingSize);
            const ssize_t n = read(dev->fd, buf + dev->pendingSize, 256);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const size_t total = dev->pendingSize + static_cast<size_t>(n);
            size_t pos = 0;
            // Whole 8-byte events are applied and the rest is kept. With nothing pending, a read
            // of 20 bytes applies two events and saves 4 bytes; 12 more then complete another two.
            for (; pos + 8 <= total; pos += 8) ApplyEvent(dev, buf + pos);
            dev->pendingSize = static_cast<uint32_t>(total - pos);
            std::memcpy(dev->pending, buf + pos, dev->pendingSize);
        }
    }
}

uint32_t JoystickDirection(int32_t x, int32_t y) {
    const bool right = x > kDeadZone, left = x < -kDeadZone;
    const bool down = y > kDeadZone, up = y < -kDeadZone;
    // Positive y is down, so x = 20000, y = -20000 gives JOYUPRIGHT.
    if (right) return up ? JOYUPRIGHT : down ? JOYDOWNRIGHT : JOYRIGHT;
    if (left) return down ? JOYDOWNLEFT : up ? JOYUPLEFT : JOYLEFT;
    if (up) return JOYUP;
    if (down) return JOYDOWN;
    return JOYNODIR;
}

ErrorCode ReadJoystick(uint32_t index, uint32_t* direction, uint32_t* buttons) {
    if (!gJoysticks.enumerated) {
        if (const ErrorCode err = EnumerateJoysticks(nullptr)) return err;
    }
    JoystickDevice* dev = gJoysticks.head;
    for (uint32_t i = 0; dev && i < index; ++i) dev = dev->next;
    // An index past the end leaves both outputs untouched.
    if (!dev) return ERR_NOJOYATPORT;
    if (direction) *direction = JoystickDirection(dev->x, dev->y);
    if (buttons) *buttons = dev->buttons;
    return ERR_NONE;
}

void CloseJoysticks() {
    FreeList();
    gJoysticks.enumerated = false;
}

void SetJoystickDevicePatterns(const char* primary, const char* fallback) {
    gJoysticks.primary = primary ? primary : "/dev/input/js%d";
    gJoysticks.fallback = fallback ? fallback : "/dev/js%d";
}

}  // namespace tb::platform
