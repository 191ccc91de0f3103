// The audio engine with an audio adapter in place of ALSA: a test adapter
// records every call and pulls each channel's PCM through the mixer
// callback, as an adapter plug-in does on its own threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/args.h"
#include "common/error_codes.h"
#include "sound/audio_adapter.h"
#include "sound/audio_engine.h"
#include "sound/mod_writer.h"
#include "sound/module_player.h"
#include "sound/sound_stream.h"
#include "recording_adapter.h"
#include "sound_fixtures.h"

namespace tb::sound {
namespace {

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitAudioEngine(), 0u);
        for (const char* h : {"onsampleloop", "onsampleend", "onmusicend"}) SetAudioEventHandler(h, 1);
    }
    void TearDown() override {
        FreeAudioEngine();
        RemoveAudioAdapter();
        for (const char* h : {"onsampleloop", "onsampleend", "onmusicend"}) SetAudioEventHandler(h, 0);
        AudioEvent ev;
        while (TakeAudioEvent(&ev)) {
        }
    }
    uint32_t Install(const std::vector<AudioTag>& tags = {}, uint32_t flags = 0) {
        std::vector<AudioTag> list = tags;
        list.push_back({0, 0});
        AdapterRequest r;
        r.owner = &adapter_;
        r.adapter = &adapter_;
        r.capable = true;
        r.flags = flags;
        r.tags = list.data();
        return SetAudioAdapter(r);
    }
    std::vector<AudioEvent> Events() {
        std::vector<AudioEvent> out;
        AudioEvent ev;
        while (TakeAudioEvent(&ev)) out.push_back(ev);
        return out;
    }
    RecordingAdapter adapter_;
};

TEST_F(AdapterTest, InstallationRules) {
    AdapterRequest r;
    r.adapter = &adapter_;
    EXPECT_EQ(SetAudioAdapter(r), ERR_WRONGUSAGE);  // no capability
    r.capable = true;
    r.admitted = false;
    EXPECT_EQ(SetAudioAdapter(r), ERR_SETADAPTER);
    EXPECT_EQ(InstalledAudioAdapter(), nullptr);
    // A channel count of 0 undoes the installation.
    EXPECT_EQ(Install({{kAdapterTagChannels, 0}}), ERR_SETADAPTER);
    EXPECT_EQ(InstalledAudioAdapter(), nullptr);
    EXPECT_EQ(AudioAdapterFlags(), 0u);
    EXPECT_EQ(Install({{kAdapterTagChannels, 3}}), 0u);
    EXPECT_EQ(InstalledAudioAdapter(), &adapter_);
    EXPECT_EQ(AudioAdapterBufferSize(), 2048);
    EXPECT_EQ(AudioAdapterChannels(), 3);
    // The same plug-in changes only its tags.
    EXPECT_EQ(Install({{kAdapterTagBufferSize, 512}}, kAdapterTagsOnly), 0u);
    EXPECT_EQ(AudioAdapterBufferSize(), 512);
    EXPECT_EQ(AudioAdapterChannels(), 3);
    // A fixed adapter cannot be replaced.
    EXPECT_EQ(Install({}, kAdapterFixed), 0u);
    RecordingAdapter other;
    AdapterRequest o;
    o.owner = &other;
    o.adapter = &other;
    o.capable = true;
    EXPECT_EQ(SetAudioAdapter(o), ERR_SETADAPTER);
    EXPECT_EQ(InstalledAudioAdapter(), &adapter_);
    // Applets before 6.0 cannot install adapters.
    kernel::SetAppletVersion(1, 5, 9);
    EXPECT_EQ(SetAudioAdapter(o), ERR_OLDAPPLET);
    kernel::SetAppletVersion(0, 0, 0);
}

TEST_F(AdapterTest, DeviceOpensOnTheAdapter) {
    ASSERT_EQ(Install({{kAdapterTagChannels, 2}}), 0u);
    adapter_.deviceHandle = 0;
    EXPECT_EQ(OpenAudioDevice({}), ERR_OPENAUDIO);
    EXPECT_FALSE(AudioDeviceOpen());
    adapter_.deviceHandle = 77;
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    EXPECT_TRUE(AudioAdapterOutput());
    EXPECT_EQ(AudioChannelCount(), 2);
    CloseAudioDevice();
    const std::vector<std::string> calls = adapter_.Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "open", "close 77"}));
}

// A sample: silent while reserved, then its bytes for each loop; the end is
// posted when the last frame is handed over and the channel goes a second
// later.
TEST_F(AdapterTest, SampleLoopsEndAndAttributes) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    std::vector<uint8_t> d(100);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 3);
    SampleBufferPtr s;
    int32_t code = 0;
    ASSERT_EQ(MakeSampleBuffer(d, 100, 8000, kPcmS8Mono, &s, &code), 0u);
    ASSERT_EQ(PlaySampleChannel(s.get(), {9, nullptr}, 11025, 40, 128, -1, 2), 0u);
    EXPECT_EQ(adapter_.Calls().back(), "alloc 0 11025 40");
    uint32_t got = 0;
    EXPECT_EQ(adapter_.Pull(1, 30, &got), std::string(30, '\x80'));  // reserved: unsigned silence
    EXPECT_EQ(got, 30u);
    EXPECT_TRUE(Events().empty());
    StartReservedChannels();
    const std::string one(s->data.begin(), s->data.end());
    std::string out = adapter_.Pull(1, 150, &got);
    EXPECT_EQ(got, 150u);
    out += adapter_.Pull(1, 150, &got);
    EXPECT_EQ(got, 50u);  // fewer than asked: the end
    EXPECT_TRUE(out == one + one);
    std::vector<AudioEvent> ev = Events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].code, uint32_t(kEventSampleLoop));
    EXPECT_EQ(ev[1].code, uint32_t(kEventSampleLoop));
    EXPECT_EQ(ev[1].count, 2);
    EXPECT_EQ(ev[2].code, uint32_t(kEventSampleEnd));
    EXPECT_EQ(ev[2].id.id, 9);
    // Still on its channel for a second.
    ServiceAudioChannels();
    EXPECT_TRUE(SampleHasChannel(s.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_FALSE(SampleHasChannel(s.get()));
    EXPECT_EQ(adapter_.Calls().back(), "free 1");

    // SetVolume, SetPanning and SetPitch reach the adapter as tags 1, 2, 3.
    ASSERT_EQ(PlaySampleChannel(s.get(), {9, nullptr}, 8000, 64, 128, -1, 0), 0u);
    StartReservedChannels();
    SetSampleChannelAttrs(s.get(), -1, 20, -1);
    SetSampleChannelAttrs(s.get(), -1, -1, 255);
    SetSampleChannelAttrs(s.get(), 22050, -1, -1);
    SetSampleChannelAttrs(s.get(), 11025, 64, 0);
    SetSampleChannelAttrs(s.get(), -1, -1, -1);
    const std::vector<std::string> calls = adapter_.Calls();
    const std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"attrs 2 1=20", "attrs 2 2=255", "attrs 2 3=22050",
                                              "attrs 2 1=64 2=0 3=11025"}));
    StopSampleChannels(s.get());
    EXPECT_EQ(adapter_.Calls().back(), "free 2");
    EXPECT_FALSE(adapter_.HasChannel(2));
}

TEST_F(AdapterTest, RefusedChannelsAreReleased) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    SampleBufferPtr s;
    int32_t code = 0;
    ASSERT_EQ(MakeSampleBuffer(std::vector<uint8_t>(10, 1), 10, 8000, kPcmS8Mono, &s, &code), 0u);
    adapter_.refuse = true;
    EXPECT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), ERR_ALLOCCHANNEL);
    EXPECT_FALSE(SampleHasChannel(s.get()));
    adapter_.refuse = false;
    // A failed PlaySample gives back what its earlier pairs reserved.
    ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), 0u);
    ReleaseReservedChannels();
    EXPECT_FALSE(SampleHasChannel(s.get()));
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
}

// A module is rendered straight into the adapter's buffer; a jump asked for
// on the main thread is taken at the next pull.
TEST_F(AdapterTest, ModuleRendersIntoTheAdapter) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    test::ModWriter w;
    w.songLength = 4;
    w.samples[0] = test::SquareSample(60);
    w.Put(0, 0, 1, 428, 1, 0, 0);
    const std::string bytes = w.Bytes();
    ModulePlayerPtr m, ref;
    ASSERT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kModuleRate, &m), 0u);
    ASSERT_EQ(ModulePlayer::Create(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kModuleRate, &ref), 0u);
    ASSERT_EQ(PlayModuleChannel(m.get(), {2, nullptr}, 50, nullptr), 0u);
    EXPECT_EQ(adapter_.Calls().back(), "alloc 5 48000 50");
    uint32_t got = 0;
    const std::string pcm = adapter_.Pull(1, 4800, &got);
    EXPECT_EQ(got, 4800u);
    std::vector<int16_t> want(9600);
    ref->Render(want.data(), 4800);
    EXPECT_TRUE(std::memcmp(pcm.data(), want.data(), pcm.size()) == 0);
    // Jumps from another thread while the adapter pulls.
    std::thread jumper([&] {
        for (int i = 0; i < 200; ++i) (void)ModuleControl(m.get(), 0, i % 4);
    });
    for (int i = 0; i < 200; ++i) adapter_.Pull(1, 64, &got);
    jumper.join();
    EXPECT_EQ(ModuleControl(m.get(), 0, 3), 0);
    adapter_.Pull(1, 1, &got);
    EXPECT_EQ(ModuleControl(m.get(), 2, 0), 3);
    SetModuleChannelVolume(m.get(), 99);
    EXPECT_EQ(adapter_.Calls().back(), "attrs 1 1=64");
    ASSERT_EQ(StopModuleOutput(m.get(), false), 0u);
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
    EXPECT_EQ(m->SongPosition(), 0);
}

SoundStreamPtr WaveStream(const std::string& bytes) {
    SoundStreamPtr s;
    EXPECT_EQ(OpenSoundStreamFrom(MakeMemoryByteSource(bytes.data(), bytes.size()), "t", 1, &s), 0u);
    return s;
}

// Music streams: a stream shorter than a second plays only its frames;
// longer ones loop through the halves the server refills; the music end is
// posted when the last frame is handed over and the record told a second
// later.
TEST_F(AdapterTest, MusicStreamsPlayTheirFramesAndEnd) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    void* ended = nullptr;
    SetMusicEndedHandler([&](void* m) { ended = m; });
    struct Case {
        uint32_t frames;
        int32_t times;
    } cases[] = {{3000, 1}, {3000, 3}, {20000, 1}, {9000, 2}};
    uintptr_t handle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " x " << c.times);
        std::string pcm;
        for (uint32_t i = 0; i < c.frames; ++i) pcm.push_back(char(i % 251));
        SoundStreamPtr s = WaveStream(test::MakeWave(1, 8000, 8, pcm));
        int marker = 0;
        ended = nullptr;
        ASSERT_EQ(PlayMusicChannel(s.get(), {5, nullptr}, c.times, 1, 64, &marker), 0u);
        ++handle;
        EXPECT_EQ(adapter_.Calls().back(), "alloc 0 8000 64");
        std::string out;
        uint32_t got = 0;
        for (int i = 0; i < 2000; ++i) {
            const std::string part = adapter_.Pull(handle, 700, &got);
            out += part;
            if (got < 700) break;
            // The server refills the other half meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Underruns (the server late) give silence and no early end; strip
        // them before comparing: the fixture has no byte 128.
        std::string played;
        for (char ch : out)
            if (uint8_t(ch) != 128) played.push_back(ch);
        std::string expect;
        for (int i = 0; i < c.times; ++i) expect += pcm;
        std::string expectPlayed;
        for (char ch : expect)
            if (uint8_t(ch) != 128) expectPlayed.push_back(ch);
        EXPECT_TRUE(played == expectPlayed) << played.size() << " " << expectPlayed.size();
        std::vector<AudioEvent> ev = Events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].code, uint32_t(kEventMusicEnd));
        EXPECT_EQ(ev[0].id.id, 5);
        ServiceAudioChannels();
        EXPECT_TRUE(StreamHasChannel(s.get()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1020));
        ServiceAudioChannels();
        EXPECT_FALSE(StreamHasChannel(s.get()));
        EXPECT_EQ(ended, &marker);
        EXPECT_EQ(s->position, 0u);
    }
}

// A looped stream whose last loop ends exactly where a one-second half
// ends (1500 frames at 1000 Hz, twice: three full halves). The adapter pulls
// as fast as it can while the server thread refills halves; the pull that
// hands over the last frame returns only the frames left, with no silence
// after them, and the end is posted with it. The server and the callback
// race, so the play is repeated.
TEST_F(AdapterTest, LoopedMusicEndingOnAHalfEndsWithItsLastFrame) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    std::string pcm;
    for (uint32_t i = 0; i < 1500; ++i) pcm.push_back(char(1 + i % 127));  // never the silence byte 128
    const std::string bytes = test::MakeWave(1, 1000, 8, pcm);
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        SoundStreamPtr s = WaveStream(bytes);
        ASSERT_EQ(PlayMusicChannel(s.get(), {5, nullptr}, 2, 1, 64, nullptr), 0u);
        uintptr_t handle = 0;
        {
            std::lock_guard<std::mutex> lock(adapter_.mu);
            handle = adapter_.next;
        }
        std::string out, last;
        std::vector<AudioEvent> ev;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ev.empty() && std::chrono::steady_clock::now() < deadline) {
            uint32_t got = 0;
            last = adapter_.Pull(handle, 700, &got);
            out += last;
            ev = Events();
        }
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].code, uint32_t(kEventMusicEnd));
        // Underruns while the server is late are silence; the music itself
        // is there whole, and its last frame ends the pull that ended it.
        std::string played;
        for (char c : out)
            if (uint8_t(c) != 128) played.push_back(c);
        EXPECT_TRUE(played == pcm + pcm) << played.size();
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back(), pcm.back());
        uint32_t got = 1;
        adapter_.Pull(handle, 700, &got);
        EXPECT_EQ(got, 0u);
        ASSERT_EQ(StopMusicOutput(s.get(), false, nullptr, nullptr), 0u);
        if (testing::Test::HasFailure()) break;
    }
}

TEST_F(AdapterTest, PausedMusicKeepsItsPosition) {
    ASSERT_EQ(Install(), 0u);
    ASSERT_EQ(OpenAudioDevice({}), 0u);
    SoundStreamPtr s = WaveStream(test::MakeWave(1, 8000, 8, std::string(24000, 1)));
    ASSERT_EQ(PlayMusicChannel(s.get(), {}, 1, 1, 64, nullptr), 0u);
    uint32_t got = 0;
    using Clock = std::chrono::steady_clock;
    const auto beforePull = Clock::now();
    adapter_.Pull(1, 100, &got);
    const auto afterPull = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int32_t loop = 0, frame = 0;
    const auto beforeStop = Clock::now();
    EXPECT_EQ(StopMusicOutput(s.get(), true, &loop, &frame), 0u);
    const auto afterStop = Clock::now();
    EXPECT_EQ(loop, 1);
    // The position is the time played at 8000 frames a second; the sleep
    // can last longer on a busy machine, so the bounds follow the clock.
    const auto frames = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 8 / 1000;
    };
    EXPECT_GE(frame, frames(beforeStop - afterPull) - 400);
    EXPECT_LE(frame, frames(afterStop - beforePull) + 400);
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
    SetMusicChannelVolume(s.get(), 10);  // no channel: nothing
    EXPECT_EQ(adapter_.Calls().back(), "free 1");
}

}  // namespace
}  // namespace tb::sound
