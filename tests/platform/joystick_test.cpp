#include "platform/joystick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "support/test_support.h"

namespace tb::platform {
namespace {

// One kernel joystick event, packed as the kernel writes it.
std::vector<uint8_t> Event(uint8_t type, uint8_t number, int16_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    return {0x10, 0x20, 0x30, 0x40, static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8), type, number};
}

class Joysticks : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(dir_.file("input").c_str(), 0755);
        SetJoystickDevicePatterns(dir_.file("input/js%d").c_str(), dir_.file("js%d").c_str());
    }
    void TearDown() override {
        for (int fd : writers_) close(fd);
        CloseJoysticks();
        SetJoystickDevicePatterns(nullptr, nullptr);
    }
    // A FIFO stands in for the device; its write end feeds events.
    void MakeDevice(const std::string& name) { ASSERT_EQ(mkfifo(dir_.file(name).c_str(), 0600), 0); }
    int Feeder(const std::string& name) {
        const int fd = open(dir_.file(name).c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << name;
        writers_.push_back(fd);
        return fd;
    }
    static void Send(int fd, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    test::TempDir dir_;
    std::vector<int> writers_;
};

TEST_F(Joysticks, NumberingFallsBackPerDeviceAndStopsAtTheFirstGap) {
    MakeDevice("js0");         // only under the fallback name
    MakeDevice("input/js1");   // only under the primary name
    MakeDevice("input/js3");   // after the gap at 2: never found
    uint32_t count = 99;
    ASSERT_EQ(EnumerateJoysticks(&count), ERR_NONE);
    EXPECT_EQ(count, 2u);
    uint32_t dir = 99, buttons = 99;
    EXPECT_EQ(ReadJoystick(1, &dir, &buttons), ERR_NONE);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYNODIR));
    EXPECT_EQ(buttons, 0u);
    EXPECT_EQ(ReadJoystick(2, &dir, &buttons), ERR_NOJOYATPORT);
    // Enumeration happens once: a later device is not seen.
    MakeDevice("input/js2");
    ASSERT_EQ(EnumerateJoysticks(&count), ERR_NONE);
    EXPECT_EQ(count, 2u);
}

TEST_F(Joysticks, NoDevices) {
    uint32_t count = 99;
    ASSERT_EQ(EnumerateJoysticks(&count), ERR_NONE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ReadJoystick(0, nullptr, nullptr), ERR_NOJOYATPORT);
}

TEST_F(Joysticks, EventsUpdateButtonsAndAxes) {
    MakeDevice("input/js0");
    MakeDevice("input/js1");
    uint32_t dir = 0, buttons = 0;
    ASSERT_EQ(ReadJoystick(0, &dir, &buttons), ERR_NONE);  // enumerates on first use
    const int js0 = Feeder("input/js0");
    const int js1 = Feeder("input/js1");

    // Initial-state events count like ordinary ones.
    Send(js0, Event(0x81, 3, 1));
    Send(js0, Event(0x82, 0, -20000));
    Send(js0, Event(0x82, 1, 20000));
    Send(js1, Event(0x01, 0, 1));
    PollJoysticks();
    ASSERT_EQ(ReadJoystick(0, &dir, &buttons), ERR_NONE);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYDOWNLEFT));
    EXPECT_EQ(buttons, 1u << 3);
    ASSERT_EQ(ReadJoystick(1, &dir, &buttons), ERR_NONE);
    EXPECT_EQ(buttons, 1u);  // devices are kept apart

    Send(js0, Event(0x01, 40, 1));     // beyond the mask: ignored
    Send(js0, Event(0x01, 31, 1));
    Send(js0, Event(0x01, 3, 0));      // released
    Send(js0, Event(0x02, 2, -30000)); // any other axis is y
    PollJoysticks();
    ASSERT_EQ(ReadJoystick(0, &dir, &buttons), ERR_NONE);
    EXPECT_EQ(buttons, 1u << 31);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYUPLEFT));

    // An event that arrives in two pieces is applied once it is whole.
    const auto centre = Event(0x02, 0, 0);
    Send(js0, {centre.begin(), centre.begin() + 3});
    PollJoysticks();
    ASSERT_EQ(ReadJoystick(0, &dir, nullptr), ERR_NONE);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYUPLEFT));
    Send(js0, {centre.begin() + 3, centre.end()});
    PollJoysticks();
    ASSERT_EQ(ReadJoystick(0, &dir, nullptr), ERR_NONE);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYUP));

    // Many events in one go (more than one read of 256 bytes).
    std::vector<uint8_t> burst;
    for (int i = 0; i < 100; ++i) {
        const auto e = Event(0x02, 0, static_cast<int16_t>(i * 300));
        burst.insert(burst.end(), e.begin(), e.end());
    }
    Send(js0, burst);
    PollJoysticks();
    ASSERT_EQ(ReadJoystick(0, &dir, nullptr), ERR_NONE);
    EXPECT_EQ(dir, static_cast<uint32_t>(JOYUPRIGHT));  // x = 29700
}

TEST(JoystickDirection, DeadZoneTable) {
    struct Case {
        int32_t x, y;
        uint32_t dir;
    };
    const Case cases[] = {
        {16000, -16001, JOYUP},      {16001, 0, JOYRIGHT},        {-20000, 20000, JOYDOWNLEFT},
        {0, 0, JOYNODIR},            {16000, 16000, JOYNODIR},    {-16000, -16000, JOYNODIR},
        {16001, -16001, JOYUPRIGHT}, {16001, 16001, JOYDOWNRIGHT}, {-16001, 0, JOYLEFT},
        {-32767, -32767, JOYUPLEFT}, {0, 32767, JOYDOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(JoystickDirection(c.x, c.y), c.dir) << c.x << "," << c.y;
}

}  // namespace
}  // namespace tb::platform
