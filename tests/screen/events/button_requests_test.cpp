// The handler rule of new buttons without a script: a button needs one
// handler, and a refused one hands back every reference it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/error_codes.h"
#include "events/button_requests.h"
#include "kernel/script_data.h"

namespace tb::display::test {
namespace {

// Puts a recorder in place of the script side: each reference the kernel gives back is appended to
// released, in order, so a test can tell a kept reference from a returned one.
class ButtonHandlersTest : public ::testing::Test {
protected:
    std::vector<int32_t> released;
    void SetUp() override {
        kernel::ScriptDataRelease release;
        release.releaseRef = [this](int32_t ref) { released.push_back(ref); };
        kernel::SetScriptDataRelease(std::move(release));
    }
    // The installed function captures this fixture, so it is replaced before the fixture goes
    // away.
    void TearDown() override { kernel::SetScriptDataRelease({}); }
};

TEST_F(ButtonHandlersTest, OneHandlerInAnySlotIsEnough) {
    for (int slot = 0; slot < kButtonHandlers; ++slot) {
        tbBGPicButton proto;
        // The value differs per slot, so a handler moved to another slot would be noticed.
        proto.handlers[slot] = 20 + slot;
        proto.userDataRef = 5;
        EXPECT_EQ(CheckButtonHandlers(&proto), ERR_NONE) << kButtonHandlerKeys[slot];
        EXPECT_EQ(proto.handlers[slot], 20 + slot);
        EXPECT_EQ(proto.userDataRef, 5);
    }
    EXPECT_TRUE(released.empty());
}

TEST_F(ButtonHandlersTest, NoHandlerIsRefusedAndItsUserDataGoesBack) {
    tbBGPicButton proto;
    proto.userDataRef = 9;
    EXPECT_EQ(CheckButtonHandlers(&proto), ERR_WRONGUSAGE);
    // Only 9 comes back: the handler slots are empty, marked -1, and an empty slot is not
    // released.
    EXPECT_EQ(released, std::vector<int32_t>{9});
    EXPECT_EQ(proto.userDataRef, -1);
    EXPECT_TRUE(std::all_of(std::begin(proto.handlers), std::end(proto.handlers), [](int32_t r) { return r == -1; }));
}

}  // namespace
}  // namespace tb::display::test
