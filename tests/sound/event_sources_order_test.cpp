// The engines above the event engine register their dispatcher steps each
// in a slot of its own: the sound and network engines, opened in either
// order and closed in either order, leave the same sources behind.
#include <gtest/gtest.h>

#include "events/events.h"
#include "kernel/runtime_state.h"
#include "net/network_events.h"
#include "sound/sound_events.h"

namespace tb::sound {
namespace {

struct Registered {
    bool music, sound, service, network;
    bool operator==(const Registered&) const = default;
};

Registered Now() {
    const display::SoundEventSources& s = display::RegisteredSoundSources();
    return {s.music != nullptr, s.sound != nullptr, s.serviceChannels != nullptr,
            display::RegisteredNetworkSource() != nullptr};
}

class EventSourcesOrder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kernel::InitRuntimeState(), ERR_NONE); }
    void TearDown() override {
        RemoveSoundEvents();
        net::CloseNetworkObjects();
        kernel::CloseRuntimeState(nullptr);
    }
};

TEST_F(EventSourcesOrder, EitherOpeningOrderGivesBothSourcesAndClosingOneKeepsTheOther) {
    const Registered both{true, true, true, true};
    const Registered soundOnly{true, true, true, false};
    const Registered networkOnly{false, false, false, true};
    const Registered none{false, false, false, false};
    for (bool soundFirst : {true, false}) {
        SCOPED_TRACE(soundFirst ? "sound first" : "network first");
        ASSERT_EQ(Now(), none);
        if (soundFirst) {
            InstallSoundEvents();
            ASSERT_EQ(net::OpenNetworkObjects(), ERR_NONE);
        } else {
            ASSERT_EQ(net::OpenNetworkObjects(), ERR_NONE);
            InstallSoundEvents();
        }
        EXPECT_EQ(Now(), both);
        if (soundFirst) {
            RemoveSoundEvents();
            EXPECT_EQ(Now(), networkOnly);
            net::CloseNetworkObjects();
        } else {
            net::CloseNetworkObjects();
            EXPECT_EQ(Now(), soundOnly);
            RemoveSoundEvents();
        }
        EXPECT_EQ(Now(), none);
    }
}

}  // namespace
}  // namespace tb::sound
