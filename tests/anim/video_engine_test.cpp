// Video engine: generated CDXL files played through a recording sink;
// pausing, seeking, grabbing, sound pulled through FillAudio, and the
// state errors.
#include "anim/video/video_engine.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "cdxl_fixtures.h"
#include "common/error_codes.h"
#include "support/test_support.h"

namespace tb::test::anim {
namespace {

using tb::anim::VideoEngine;
using tb::anim::VideoPlayState;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

class RecordingSink : public tb::anim::VideoSink {
public:
    void PresentFrame(const uint8_t* argb, size_t stride, int32_t w, int32_t h, double pts) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint8_t* p = argb + size_t(y) * stride + size_t(x) * 4;
                px.push_back(uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            }
        frames.push_back({pts, Clock::now(), w, h, std::move(px)});
    }
    void VideoEnded(int32_t ms) override {
        std::lock_guard<std::mutex> lock(mutex);
        endCount++;
        endMs = ms;
        endTime = Clock::now();
    }
    void AudioFinished() override {
        std::lock_guard<std::mutex> lock(mutex);
        audioFinished++;
        audioFinishedTime = Clock::now();
    }
    bool WaitEnd(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (endCount) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    struct Frame {
        double pts;
        Clock::time_point when;
        int32_t w, h;
        std::vector<uint32_t> px;
    };
    std::mutex mutex;
    std::vector<Frame> frames;
    int endCount = 0;
    int32_t endMs = 0;
    Clock::time_point endTime;
    int audioFinished = 0;
    Clock::time_point audioFinishedTime;
};

// 31 chunks of 10,000 bytes: 15.36 frames per second, 2018 ms.
CdxlSpec TwoSeconds(uint32_t soundBytes = 0) { return CdxlSpec{32, 8, 4, false, CdxlPalette(16), soundBytes, 10000, 31}; }

struct Fixture {
    TempDir dir;
    CdxlSpec spec;
    std::unique_ptr<VideoEngine> engine;
    explicit Fixture(const CdxlSpec& s) : spec(s) {
        WriteFile(dir.file("v.cdxl"), BuildCdxl(s));
        EXPECT_EQ(VideoEngine::Open(dir.file("v.cdxl").c_str(), "", nullptr, &engine), 0u);
    }
};

TEST(VideoEngine, PlaysEveryFrameOnTimeAndPostsTheEnd) {
    Fixture f(TwoSeconds());
    ASSERT_TRUE(f.engine);
    EXPECT_EQ(f.engine->info().duration, 2018);
    EXPECT_EQ(f.engine->FrameCount(), 31);
    EXPECT_STREQ(f.engine->FormatName(), "CDXL");
    RecordingSink sink;
    const auto start = Clock::now();
    ASSERT_EQ(f.engine->Play(&sink, 0, 0, false), 0u);
    EXPECT_EQ(f.engine->state(), VideoPlayState::kPlaying);
    ASSERT_TRUE(sink.WaitEnd(60.0));
    EXPECT_EQ(f.engine->state(), VideoPlayState::kEnded);
    f.engine->Stop();
    EXPECT_EQ(f.engine->state(), VideoPlayState::kStopped);
    // A loaded machine may shed late frames: every frame is shown or counted
    // as shed, in order, none early.
    ASSERT_GE(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames.size() + size_t(f.engine->framesDropped()), 31u);
    EXPECT_EQ(sink.endCount, 1);
    // The clock starts with the first frame, after Play: the last frame is
    // due at 30 / 15.36 s, so no frame and no end comes earlier than its
    // time after Play. Lateness has a generous bound: a loaded machine
    // delays the threads, never hurries them.
    const auto base = start;
    EXPECT_LT(Seconds(start, sink.frames[0].when), 2.0);
    EXPECT_GE(Seconds(base, sink.endTime), 30 / 15.36 - 0.02);
    EXPECT_LT(Seconds(base, sink.endTime), 31 / 15.36 + 2.0);
    EXPECT_NEAR(sink.endMs, 2018, 150);
    EXPECT_EQ(sink.frames[0].pts, 0.0);
    EXPECT_DOUBLE_EQ(sink.frames.back().pts, 30 / 15.36);
    for (size_t i = 0; i < sink.frames.size(); i++) {
        SCOPED_TRACE(i);
        const int n = int(std::lround(sink.frames[i].pts * 15.36));
        EXPECT_DOUBLE_EQ(sink.frames[i].pts, n / 15.36);
        if (i) {
            EXPECT_GT(sink.frames[i].pts, sink.frames[i - 1].pts);
        }
        EXPECT_GE(Seconds(base, sink.frames[i].when), n / 15.36 - 0.02) << "shown early";
        EXPECT_EQ(sink.frames[i].px, CdxlExpectedFrame(f.spec, n));
    }
}

TEST(VideoEngine, PauseSkipsNoFramesAndPlayAgainStartsOver) {
    Fixture f(TwoSeconds());
    ASSERT_TRUE(f.engine);
    RecordingSink sink;
    const auto start = Clock::now();
    ASSERT_EQ(f.engine->Play(&sink, 16, 4, false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto pausedAt = Clock::now();
    ASSERT_EQ(f.engine->Pause(), 0u);
    EXPECT_EQ(f.engine->state(), VideoPlayState::kPaused);
    const int32_t pos = f.engine->PlayPosition();
    size_t shownWhilePausing;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        shownWhilePausing = sink.frames.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(f.engine->PlayPosition(), pos);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.frames.size(), shownWhilePausing) << "a frame came while paused";
    }
    const auto resumedAt = Clock::now();
    ASSERT_EQ(f.engine->Resume(), 0u);
    ASSERT_TRUE(sink.WaitEnd(60.0));
    // The pause held the clock: the end comes no earlier than the video's
    // length plus the pause (a loaded machine only makes it later).
    EXPECT_GE(Seconds(start, sink.endTime), 31 / 15.36 + Seconds(pausedAt, resumedAt) - 0.15);
    EXPECT_LT(Seconds(start, sink.endTime), 31 / 15.36 + Seconds(pausedAt, resumedAt) + 2.0);
    f.engine->Stop();
    // Every frame was shown or shed for lateness: the pause skipped none.
    EXPECT_EQ(sink.frames.size() + size_t(f.engine->framesDropped()), 31u);
    ASSERT_FALSE(sink.frames.empty());
    EXPECT_EQ(sink.frames[0].w, 16);  // scaled output
    EXPECT_EQ(sink.frames[0].px.size(), 64u);

    RecordingSink again;
    ASSERT_EQ(f.engine->Play(&again, 0, 0, false), 0u);
    // Until the first frame of the new run.
    const auto until = Clock::now() + std::chrono::seconds(30);
    for (bool any = false; !any && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(again.mutex);
        any = !again.frames.empty();
    }
    f.engine->Stop();
    ASSERT_FALSE(again.frames.empty());
    EXPECT_EQ(again.frames[0].pts, 0.0);
}

TEST(VideoEngine, SeekWhileStoppedAndWhilePlaying) {
    Fixture f(TwoSeconds());
    ASSERT_TRUE(f.engine);
    ASSERT_EQ(f.engine->Seek(1000), 0u);  // frame 15
    EXPECT_EQ(f.engine->PlayPosition(), 1000);
    RecordingSink sink;
    ASSERT_EQ(f.engine->Play(&sink, 0, 0, false), 0u);
    ASSERT_TRUE(sink.WaitEnd(60.0));
    f.engine->Stop();
    ASSERT_GE(sink.frames.size(), 15u);
    ASSERT_LE(sink.frames.size(), 16u);
    EXPECT_DOUBLE_EQ(sink.frames[0].pts, 15 / 15.36);
    EXPECT_EQ(sink.frames[0].px, CdxlExpectedFrame(f.spec, 15));

    RecordingSink moved;
    ASSERT_EQ(f.engine->Play(&moved, 0, 0, false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(f.engine->Seek(1800), 0u);  // frame 27
    ASSERT_TRUE(moved.WaitEnd(60.0));
    f.engine->Stop();
    ASSERT_GE(moved.frames.size(), 5u);
    EXPECT_DOUBLE_EQ(moved.frames.back().pts, 30 / 15.36);
    bool sawTarget = false;
    for (const auto& fr : moved.frames) sawTarget |= fr.pts == 27 / 15.36;
    EXPECT_TRUE(sawTarget);
    EXPECT_LT(moved.frames.size(), 31u);
}

// A seek while paused shows the frame at the new place at once, on the
// calling thread; the video stays paused there and plays on from it.
TEST(VideoEngine, SeekWhilePausedShowsTheFrameAndStaysPaused) {
    Fixture f(TwoSeconds());
    ASSERT_TRUE(f.engine);
    RecordingSink sink;
    ASSERT_EQ(f.engine->Play(&sink, 16, 4, false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(f.engine->Pause(), 0u);
    size_t before;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        before = sink.frames.size();
    }
    ASSERT_EQ(f.engine->Seek(1000), 0u);  // frame 15
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        ASSERT_EQ(sink.frames.size(), before + 1);
        EXPECT_EQ(sink.frames.back().w, 16);  // at the output size
        EXPECT_DOUBLE_EQ(sink.frames.back().pts, 1.0);
        RecordingSink::Frame expected{};
        std::vector<uint32_t> full = CdxlExpectedFrame(f.spec, 15);
        // 32 x 8 scaled to 16 x 4: every other pixel of every other row.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 16; x++) expected.px.push_back(full[size_t(y) * 64 + size_t(x) * 2]);
        EXPECT_EQ(sink.frames.back().px, expected.px);
    }
    EXPECT_EQ(f.engine->state(), VideoPlayState::kPaused);
    EXPECT_EQ(f.engine->PlayPosition(), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f.engine->PlayPosition(), 1000);
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.frames.size(), before + 1);  // nothing else while paused
    }
    const auto resumed = Clock::now();
    ASSERT_EQ(f.engine->Resume(), 0u);
    ASSERT_TRUE(sink.WaitEnd(60.0));
    f.engine->Stop();
    // Frames 15 (again) or 16 onwards, then the end a second later.
    ASSERT_GT(sink.frames.size(), before + 10);
    EXPECT_GE(sink.frames[before + 1].pts, 15 / 15.36);
    EXPECT_LE(sink.frames[before + 1].pts, 16 / 15.36);
    EXPECT_GE(Seconds(resumed, sink.endTime), (31 - 16) / 15.36);
    EXPECT_LT(Seconds(resumed, sink.endTime), (31 - 15) / 15.36 + 2.0);
}

// Once the stream ended and its sound was all pulled, the output is told
// to stop pulling, and a little later that it may go.
TEST(VideoEngine, SoundEndsWithTheVideo) {
    Fixture f(TwoSeconds(50));
    ASSERT_TRUE(f.engine);
    RecordingSink sink;
    ASSERT_EQ(f.engine->Play(&sink, 0, 0, true), 0u);
    int64_t last = 0;
    size_t samples = 0;
    std::thread puller([&] {
        const auto start = Clock::now();
        for (int i = 0; i < 400; i++) {
            int16_t buf[32];
            last = f.engine->FillAudio(reinterpret_cast<uint8_t*>(buf), sizeof buf);
            if (last < 0) break;
            samples += 32;
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i + 1) * 1000000 * 32 / 768));
        }
    });
    ASSERT_TRUE(sink.WaitEnd(60.0));
    puller.join();
    EXPECT_EQ(last, tb::anim::kVideoAudioEnded);
    // 31 x 50 samples and at most a little silence while the sound began.
    EXPECT_GE(samples, 31u * 50u);
    EXPECT_LT(samples, 31u * 50u + 768u / 4u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_EQ(sink.audioFinished, 1);
        EXPECT_GE(Seconds(sink.endTime, sink.audioFinishedTime), 0.09);
    }
    f.engine->Stop();
    uint8_t buf[8];
    EXPECT_EQ(f.engine->FillAudio(buf, sizeof buf), -1);
}

TEST(VideoEngine, StateErrors) {
    Fixture f(TwoSeconds());
    ASSERT_TRUE(f.engine);
    RecordingSink sink;
    EXPECT_EQ(f.engine->Pause(), ERR_VIDNOTPLAYING);
    EXPECT_EQ(f.engine->Resume(), ERR_VIDNOTPAUSED);
    EXPECT_EQ(f.engine->Seek(2018), ERR_SEEKRANGE);
    EXPECT_EQ(f.engine->Seek(-1), ERR_SEEKRANGE);
    ASSERT_EQ(f.engine->Play(&sink, 0, 0, false), 0u);
    EXPECT_EQ(f.engine->Play(&sink, 0, 0, false), ERR_VIDPLAYING);
    EXPECT_EQ(f.engine->Resume(), ERR_VIDNOTPAUSED);
    std::vector<uint32_t> px;
    EXPECT_EQ(f.engine->Grab(0, 0, 0, false, &px), ERR_VIDPLAYING);
    ASSERT_EQ(f.engine->Pause(), 0u);
    EXPECT_EQ(f.engine->Pause(), ERR_VIDNOTPLAYING);
    f.engine->Stop();
    EXPECT_EQ(f.engine->Grab(0, 2, 0, false, &px), ERR_WRONGUSAGE);
    EXPECT_EQ(f.engine->SetOutputSize(0, 5), ERR_BADDIMENSIONS);

    std::unique_ptr<VideoEngine> none;
    TempDir dir;
    WriteFile(dir.file("x.bin"), std::string(20000, 'x'));
    EXPECT_EQ(VideoEngine::Open(dir.file("x.bin").c_str(), "", nullptr, &none), ERR_LOADVIDEO);
    EXPECT_EQ(VideoEngine::Open(f.dir.file("v.cdxl").c_str(), "native", nullptr, &none), ERR_LOADVIDEO);
    EXPECT_EQ(VideoEngine::Open(f.dir.file("v.cdxl").c_str(), "plugin|inbuilt", nullptr, &none), 0u);
}

TEST(VideoEngine, GrabsFramesByNumberAndByTime) {
    Fixture f(TwoSeconds(40));
    ASSERT_TRUE(f.engine);
    auto argb = [&](int frame) {
        std::vector<uint32_t> v = CdxlExpectedFrame(f.spec, frame);
        return v;  // alpha byte 0
    };
    const struct {
        int64_t pos;
        int32_t mode, skip;
        int frame;
    } cases[] = {{0, 0, 0, 0}, {5, 0, 0, 5}, {5, 0, 0, 5}, {2, 0, 0, 2}, {30, 0, 0, 30},
                 {1000, 1, 0, 15}, {1000, 1, 3, 18}, {0, 1, 15, 1}, {2000, 1, 15, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos << " mode " << c.mode);
        std::vector<uint32_t> px;
        ASSERT_EQ(f.engine->Grab(c.pos, c.mode, c.skip, false, &px), 0u);
        EXPECT_EQ(px, argb(c.frame));
    }
    std::vector<uint32_t> px;
    EXPECT_EQ(f.engine->Grab(31, 0, 0, false, &px), ERR_VIDEOFRAME);
    EXPECT_EQ(f.engine->Grab(2018, 1, 0, false, &px), ERR_SEEKRANGE);
}

TEST(VideoEngine, SoundComesOutWhole) {
    Fixture f(TwoSeconds(100));
    ASSERT_TRUE(f.engine);
    ASSERT_EQ(f.engine->info().audioChannels, 1);
    ASSERT_EQ(f.engine->info().audioRate, 1536);
    RecordingSink sink;
    ASSERT_EQ(f.engine->Play(&sink, 0, 0, true), 0u);
    // The audio output: 32 frames every 1536 / 32 = 48th of a second.
    std::vector<int16_t> out;
    std::thread puller([&] {
        const auto start = Clock::now();
        // Until the sound has ended (a loaded machine may start it late).
        for (int i = 0; i < 48 * 60; i++) {
            int16_t buf[32];
            if (f.engine->FillAudio(reinterpret_cast<uint8_t*>(buf), sizeof buf) < 0) break;
            out.insert(out.end(), buf, buf + 32);
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i + 1) * 1000000 * 32 / 1536));
        }
    });
    ASSERT_TRUE(sink.WaitEnd(60.0));
    puller.join();
    f.engine->Stop();
    std::vector<int16_t> want;
    for (int fr = 0; fr < 31; fr++)
        for (uint32_t i = 0; i < 100; i++) want.push_back(int16_t(int8_t(CdxlSample(fr, i)) * 256));
    auto it = std::search(out.begin(), out.end(), want.begin(), want.end());
    EXPECT_NE(it, out.end());
    EXPECT_LT(it - out.begin(), 1536 * 2);  // starts with the video (a loaded machine delays it)
    // The video follows the audio clock: every frame is shown or shed.
    EXPECT_EQ(sink.frames.size() + size_t(f.engine->framesDropped()), 31u);
    EXPECT_GE(sink.frames.size(), 2u);
}

TEST(VideoEngine, BytePositionNeverDividesByZero) {
    EXPECT_EQ(tb::anim::VideoBytePosition(500, 1000, 8000, -1, 0, 0.0), 4000);
    EXPECT_EQ(tb::anim::VideoBytePosition(500, 0, 8000, -1, 0, 0.0), -1);
    EXPECT_EQ(tb::anim::VideoBytePosition(500, 0, 8000, 100, 0, 1000.0), 600);
    EXPECT_EQ(tb::anim::VideoBytePosition(0, 0, -1, 100, 500, 1000.0), 0);
    EXPECT_EQ(tb::anim::VideoBytePosition(-10, 1000, 8000, -1, 0, 0.0), 0);
}

}  // namespace
}  // namespace tb::test::anim

namespace tb::test::anim {
namespace {

uint32_t LE32(const std::string& s, size_t off) {
    return uint32_t(uint8_t(s[off])) | uint32_t(uint8_t(s[off + 1])) << 8 | uint32_t(uint8_t(s[off + 2])) << 16 |
           uint32_t(uint8_t(s[off + 3])) << 24;
}

// The dump's WAVE file: the data padded to a multiple of 4 bytes, the RIFF
// size counting the padding and the data size not; sox reads it back.
TEST(VideoEngine, DumpedWaveSizesAndSamples) {
    TempDir dir;
    Fixture f(TwoSeconds(33));  // 31 x 33 samples: 2046 bytes, padded to 2048
    ASSERT_TRUE(f.engine);
    tb::anim::WaveDumpWriter wave;
    ASSERT_EQ(wave.Open(dir.file("d.wav").c_str(), 1, f.engine->info().audioRate), 0u);
    int frames = 0;
    tb::anim::VideoEngine::DumpHooks hooks;
    hooks.onFrame = [&](const uint8_t*, size_t) { return frames++, ERR_NONE; };
    hooks.onAudio = [&](const int16_t* pcm, size_t n) { return wave.Write(pcm, n); };
    ASSERT_EQ(f.engine->Dump(hooks), ERR_NONE);
    ASSERT_EQ(wave.Finish(), 0u);
    EXPECT_EQ(frames, 31);
    const std::string w = ReadFile(dir.file("d.wav"));
    ASSERT_EQ(w.size(), 44u + 2048u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(LE32(w, 4), 2048u + 36u);
    EXPECT_EQ(LE32(w, 40), 2046u);
    EXPECT_EQ(LE32(w, 24), uint32_t(f.engine->info().audioRate));
    for (int fr = 0; fr < 31; fr++)
        for (uint32_t i = 0; i < 33; i++) {
            const size_t off = 44 + 2 * (size_t(fr) * 33 + i);
            ASSERT_EQ(int16_t(uint16_t(uint8_t(w[off]) | uint8_t(w[off + 1]) << 8)),
                      int16_t(int8_t(CdxlSample(fr, i)) * 256));
        }
    const RunResult r = RunProgram({"/usr/bin/soxi", "-s", dir.file("d.wav")});
    if (r.exitCode == 0) {
        EXPECT_EQ(std::stoi(r.out), 31 * 33);
    }

    EXPECT_EQ(wave.Open((dir.path() + "/missing/x.wav").c_str(), 1, 8000), ERR_WRITEFILE);
}

// The pump is asked before every frame of a dump: a stop ends the dump before
// that frame with the pump's error (none for a quit) and says it stopped; a
// frame callback's error ends it too, without the stop. The dump can run
// again afterwards from the start.
TEST(VideoEngine, DumpStopsOnThePumpAndOnCallbackErrors) {
    Fixture f(TwoSeconds(33));
    ASSERT_TRUE(f.engine);
    struct Case {
        const char* what;
        int stopAtPump, failAtFrame;  // 0: never
        ErrorCode pumpError, result;
        bool stopped;
        int frames, audioBefore;  // frames handed over; sound stretches before the end
    };
    const Case cases[] = {
        {"pump error", 4, 0, ERR_MEM, ERR_MEM, true, 3, 3},
        {"quit", 1, 0, ERR_NONE, ERR_NONE, true, 0, 0},
        {"frame error", 0, 5, ERR_NONE, ERR_WRITE, false, 5, 4},
        {"whole video", 0, 0, ERR_NONE, ERR_NONE, false, 31, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pumps = 0, frames = 0, audio = 0;
        tb::anim::VideoEngine::DumpHooks hooks;
        hooks.pump = [&](ErrorCode* error) {
            if (++pumps != c.stopAtPump) return false;
            *error = c.pumpError;
            return true;
        };
        hooks.onFrame = [&](const uint8_t*, size_t) { return ++frames == c.failAtFrame ? ERR_WRITE : ERR_NONE; };
        hooks.onAudio = [&](const int16_t*, size_t) { return ++audio, ERR_NONE; };
        bool stopped = !c.stopped;
        EXPECT_EQ(f.engine->Dump(hooks, &stopped), c.result);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(audio, c.audioBefore);
    }
}

}  // namespace
}  // namespace tb::test::anim
