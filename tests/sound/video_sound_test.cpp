// Video channels of the audio engine: the PCM a video pulls reaches the file
// back-end at the channel's volume, and the channels are counted.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/error_codes.h"
#include "file_backend_fixture.h"

namespace tb::sound {
namespace {

using VideoSoundTest = FileBackendTest;

TEST_F(VideoSoundTest, ChannelsAreCountedAndVolumeScales) {
    EngineSettings settings;
    settings.numChannels = 1;
    ASSERT_EQ(OpenAudioDevice(settings), 0u);
    auto tone = [](uint8_t* dst, size_t n, double) {
        for (size_t i = 0; i + 1 < n; i += 2) {
            const int16_t v = 1000;
            std::memcpy(dst + i, &v, 2);
        }
        return int64_t(n);
    };
    int32_t slot = -1, second = -1;
    ASSERT_EQ(OpenVideoAudioChannel(kernel::ObjectID{1, nullptr}, 8000, 1, 32, tone, &slot), 0u);
    // One channel only: a second video finds none.
    EXPECT_EQ(OpenVideoAudioChannel(kernel::ObjectID{2, nullptr}, 8000, 1, 64, tone, &second), ERR_NOCHANNEL);
    EXPECT_EQ(OpenVideoAudioChannel(kernel::ObjectID{2, nullptr}, 8000, 3, 64, tone, &second), ERR_WRONGUSAGE);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseVideoAudioChannel(slot);
    const std::string raw = LastPcm(".raw");
    ASSERT_GE(raw.size(), 400u);
    // Volume 32 halves the samples; about 200 ms were written, never much
    // more than what was heard (40 ms ahead).
    int16_t v;
    std::memcpy(&v, raw.data() + 100, 2);
    EXPECT_EQ(v, 500);
    EXPECT_LT(raw.size() / 2, size_t(8000 * 0.3));
    // The channel is free again.
    ASSERT_EQ(OpenVideoAudioChannel(kernel::ObjectID{2, nullptr}, 8000, 1, 64, tone, &second), 0u);
    CloseVideoAudioChannel(second);
}

}  // namespace
}  // namespace tb::sound
