// Video sound through the audio engine: a generated CDXL with sound played
// by the video engine, its PCM pulled by a video channel of the audio engine
// into the file back-end (paced by the clock). The device receives the
// file's sound whole, and every frame is shown when its sound is heard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "anim/cdxl_fixtures.h"
#include "anim/video/video_engine.h"
#include "common/error_codes.h"
#include "sound/audio_engine.h"
#include "sound/file_backend_fixture.h"

namespace tb::sound {
namespace {

using Clock = std::chrono::steady_clock;
using tb::test::anim::BuildCdxl;
using tb::test::anim::CdxlPalette;
using tb::test::anim::CdxlSample;
using tb::test::anim::CdxlSpec;

class TimedSink : public anim::VideoSink {
public:
    void PresentFrame(const uint8_t*, size_t, int32_t, int32_t, double pts) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({pts, Clock::now()});
    }
    void VideoEnded(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    bool WaitEnd(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (ended) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    struct Shown {
        double pts;
        Clock::time_point when;
    };
    std::mutex mutex;
    std::vector<Shown> frames;
    bool ended = false;
};

using VideoSoundTest = FileBackendTest;

// 31 chunks of 10,000 bytes (15.36 frames per second, 2018 ms) with 1000
// bytes of sound each: 15,360 samples per second.
CdxlSpec WithSound() { return CdxlSpec{32, 8, 4, false, CdxlPalette(16), 1000, 10000, 31}; }

TEST_F(VideoSoundTest, SoundReachesTheDeviceWholeAndFramesFollowIt) {
    test::WriteFile(dir_.file("v.cdxl"), BuildCdxl(WithSound()));
    std::unique_ptr<anim::VideoEngine> engine;
    ASSERT_EQ(anim::VideoEngine::Open(dir_.file("v.cdxl").c_str(), "", nullptr, &engine), 0u);
    ASSERT_EQ(engine->info().audioRate, 15360);
    EngineSettings settings;
    ASSERT_EQ(OpenAudioDevice(settings), 0u);
    TimedSink sink;
    ASSERT_EQ(engine->Play(&sink, 0, 0, true), 0u);
    anim::VideoEngine* e = engine.get();
    int32_t slot = -1;
    const auto opened = Clock::now();
    ASSERT_EQ(OpenVideoAudioChannel(kernel::ObjectID{1, nullptr}, 15360, 1, 64,
                                    [e](uint8_t* dst, size_t n, double delay) { return e->FillAudio(dst, n, delay); },
                                    &slot),
              0u);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(sink.WaitEnd(60.0));
    // After the end the channel stops: no silence follows until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const size_t atEnd = LastPcm(".raw").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(LastPcm(".raw").size(), atEnd) << "silence went on after the end";
    CloseVideoAudioChannel(slot);
    engine->Stop();

    // The device got the file's sound, after at most a little silence.
    const std::string raw = LastPcm(".raw");
    ASSERT_FALSE(raw.empty());
    std::vector<int16_t> got(raw.size() / 2);
    std::memcpy(got.data(), raw.data(), got.size() * 2);
    std::vector<int16_t> want;
    for (int f = 0; f < 31; f++)
        for (uint32_t i = 0; i < 1000; i++) want.push_back(int16_t(int8_t(CdxlSample(f, i)) * 256));
    const auto it = std::search(got.begin(), got.end(), want.begin(), want.end());
    ASSERT_NE(it, got.end()) << "the sound is not whole";
    const int64_t lead = it - got.begin();
    EXPECT_LT(lead, 15360 / 5);
    EXPECT_LT(int64_t(got.size()) - lead - int64_t(want.size()), 15360 / 10) << "silence after the sound";

    // When the device started: the first write, in ms after the PCM opened.
    std::istringstream log(LastPcm(".log"));
    std::string line;
    double firstWriteMs = -1;
    while (std::getline(log, line)) {
        long long ms = 0, n = 0;
        if (std::sscanf(line.c_str(), "%lld write %lld", &ms, &n) == 2) {
            firstWriteMs = double(ms);
            break;
        }
    }
    ASSERT_GE(firstWriteMs, 0);
    const Clock::time_point start = opened + std::chrono::microseconds(int64_t(firstWriteMs * 1000));

    // Frames are shown when the sound of their time is heard: within 40 ms,
    // allowing two stragglers of a busy machine, and mostly within the 30 ms
    // the engine lets pass uncorrected (the frames of the first 200 ms,
    // while the clocks settle, are left out).
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_GE(sink.frames.size(), 28u);
    std::vector<double> drift;
    for (const auto& f : sink.frames) {
        if (f.pts < 0.2) continue;
        const double heard = double(lead) / 15360.0 + f.pts;
        const double shown = std::chrono::duration<double>(f.when - start).count();
        drift.push_back(std::fabs(shown - heard));
    }
    ASSERT_GE(drift.size(), 20u);
    std::sort(drift.begin(), drift.end());
    EXPECT_LT(drift[drift.size() / 2], 0.030) << "median distance between picture and sound";
    EXPECT_LT(drift[drift.size() - 3], 0.040) << "distance between picture and sound";
}

}  // namespace
}  // namespace tb::sound
