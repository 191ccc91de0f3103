// The audio engine through the file back-end (PCMs paced by the clock, with
// a log and the written bytes per PCM), and through the real libasound with
// its file output over the null device.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "platform/optional_libs.h"
#include "sound/alsa_output.h"
#include "sound/audio_backend.h"
#include "sound/audio_engine.h"
#include "sound/script_stream.h"
#include "sound/sound_stream.h"
#include "sound/mod_writer.h"
#include "sound/module_player.h"
#include "sound_fixtures.h"
#include "support/test_support.h"

namespace tb::sound {
namespace {

void LoadAsound(const char* path) {
    platform::OptionalLibraryNames names{};
    names.fill(nullptr);
    names[platform::kLibAsound] = path;
    platform::LoadOptionalLibrariesFrom(names, nullptr);
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A mono 8-bit sample of frames frames with a ramp in it.
SampleBufferPtr Ramp(uint32_t frames, uint32_t rate) {
    std::vector<uint8_t> d(frames);
    for (uint32_t i = 0; i < frames; ++i) d[i] = uint8_t(i * 7);
    SampleBufferPtr s;
    int32_t code = 0;
    EXPECT_EQ(MakeSampleBuffer(std::move(d), frames, rate, kPcmS8Mono, &s, &code), 0u);
    return s;
}

struct TimedEvent {
    AudioEvent ev;
    int64_t ms;
};

class FileOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = SystemAudioBackend().name;
        ASSERT_TRUE(SelectAudioBackend("file"));
        SetAudioFileDirectory(dir_.path().c_str());
        SetAudioFileFaults({});
        ASSERT_EQ(InitAudioEngine(), 0u);
        for (const char* h : {"onsampleloop", "onsampleend", "onmusicend"}) SetAudioEventHandler(h, 1);
    }
    void TearDown() override {
        FreeAudioEngine();
        for (const char* h : {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"})
            SetAudioEventHandler(h, 0);
        SetAudioFileFaults({});
        SetAudioFileDirectory("");
        ASSERT_TRUE(SelectAudioBackend(previous_));
    }
    void Open(int32_t channels = 0) {
        EngineSettings s;
        s.numChannels = channels;
        ASSERT_EQ(OpenAudioDevice(s), 0u);
    }
    // Collects events (servicing the channels as the pump does) until
    // count have arrived or the time runs out.
    std::vector<TimedEvent> Collect(size_t count, int timeoutMs = 5000) {
        std::vector<TimedEvent> out;
        const auto t0 = std::chrono::steady_clock::now();
        while (out.size() < count) {
            ServiceAudioChannels();
            AudioEvent ev;
            const auto now = std::chrono::steady_clock::now();
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count();
            if (TakeAudioEvent(&ev)) {
                out.push_back({ev, ms});
                continue;
            }
            if (ms > timeoutMs) break;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return out;
    }
    std::string Raw(int pcm) { return test::ReadFile(dir_.file("pcm" + std::to_string(pcm) + ".raw")); }
    std::string Log(int pcm) { return test::ReadFile(dir_.file("pcm" + std::to_string(pcm) + ".log")); }
    // The PCM files written so far (PCMs are numbered per process).
    int LastPcm() {
        int last = -1;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d)) {
                int n = -1;
                if (std::sscanf(e->d_name, "pcm%d.log", &n) == 1) last = std::max(last, n);
            }
            closedir(d);
        }
        return last;
    }

    test::TempDir dir_;
    const char* previous_ = "alsa";
};

// A 200 ms sample played three times: the device gets the sample three
// times, and the events arrive as the loops are heard.
TEST_F(FileOutputTest, SamplePlayedThreeTimesGivesLoopAndEndEvents) {
    Open();
    SampleBufferPtr s = Ramp(1600, 8000);
    kernel::ObjectID id{7, nullptr};
    ASSERT_EQ(PlaySampleChannel(s.get(), id, 8000, 64, 128, -1, 3), 0u);
    EXPECT_TRUE(SampleHasChannel(s.get()));
    StartReservedChannels();
    const std::vector<TimedEvent> ev = Collect(4);
    ASSERT_EQ(ev.size(), 4u);
    const int32_t codes[4] = {6, 6, 6, 5}, counts[4] = {1, 2, 3, 3}, pos[4] = {0, 200, 400, 600};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].ev.code, uint32_t(codes[i]));
        EXPECT_EQ(ev[i].ev.count, counts[i]);
        EXPECT_EQ(ev[i].ev.position, pos[i]);
        EXPECT_EQ(ev[i].ev.id.id, 7);
        // As they are heard, not all at once; a busy machine may deliver any
        // of them late, so the first one is no exact zero point, and the
        // bound on lateness is a generous one.
        EXPECT_GE(ev[i].ms - ev[0].ms, pos[i] - 100);
        EXPECT_LE(ev[i].ms - ev[0].ms, pos[i] + 1500);
    }
    EXPECT_FALSE(SampleHasChannel(s.get()));
    const int pcm = LastPcm();
    const std::string one = Bytes(s->data);
    EXPECT_TRUE(Raw(pcm) == one + one + one);
    EXPECT_NE(Log(pcm).find("format u8"), std::string::npos);
}

TEST_F(FileOutputTest, VolumeScalesTheWrittenData) {
    Open();
    std::vector<uint8_t> d = {0x10, 0x00, 0xfd, 0xff};  // 16, -3 little-endian
    SampleBufferPtr s;
    ASSERT_EQ(MakeSampleBuffer(d, 2, 8000, kPcm16Mono, &s, nullptr), 0u);
    ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, 32, 128, -1, 1), 0u);
    StartReservedChannels();
    ASSERT_EQ(Collect(2).size(), 2u);
    EXPECT_EQ(Raw(LastPcm()), std::string("\x08\x00\xff\xff", 4));
}

TEST_F(FileOutputTest, RefusedHardwareStageIsReported) {
    Open();
    SampleBufferPtr s = Ramp(100, 8000);
    for (int stage = 1; stage <= 8; ++stage) {
        SCOPED_TRACE(stage);
        AudioFileFaults faults;
        faults.failStage = stage;
        SetAudioFileFaults(faults);
        EXPECT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), ERR_ALSAPCM);
        EXPECT_EQ(tb::GetErrorNumArg(), stage);
        EXPECT_FALSE(SampleHasChannel(s.get()));
    }
    AudioFileFaults refuse;
    refuse.refuseOpen = true;
    SetAudioFileFaults(refuse);
    EXPECT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), ERR_OPENAUDIO);
}

TEST_F(FileOutputTest, AllChannelsBusyLeavesThePlayingSoundAlone) {
    Open(1);
    SampleBufferPtr a = Ramp(800, 8000), b = Ramp(800, 8000);
    ASSERT_EQ(PlaySampleChannel(a.get(), {1, nullptr}, 8000, 64, 128, -1, 0), 0u);
    StartReservedChannels();
    EXPECT_EQ(PlaySampleChannel(b.get(), {2, nullptr}, 8000, 64, 128, -1, 1), ERR_NOCHANNEL);
    EXPECT_TRUE(SampleHasChannel(a.get()));
    // A sample played until stopped loops on; it stops at once.
    const std::vector<TimedEvent> ev = Collect(3);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2].ev.count, 3);
    StopSampleChannels(a.get());
    EXPECT_FALSE(SampleHasChannel(a.get()));
    EXPECT_NE(Log(LastPcm()).find("drop"), std::string::npos);
}

TEST_F(FileOutputTest, FailedPlayReleasesItsReservations) {
    Open(2);
    SampleBufferPtr a = Ramp(800, 8000);
    ASSERT_EQ(PlaySampleChannel(a.get(), {}, 8000, 64, 128, -1, 1), 0u);
    AudioFileFaults refuse;
    refuse.refuseOpen = true;
    SetAudioFileFaults(refuse);
    EXPECT_EQ(PlaySampleChannel(a.get(), {}, 8000, 64, 128, -1, 1), ERR_OPENAUDIO);
    ReleaseReservedChannels();
    EXPECT_FALSE(SampleHasChannel(a.get()));
}

// An underrun is recovered with prepare and a suspend with resume (retried
// while the device says "again"); the sample still arrives whole.
TEST_F(FileOutputTest, UnderrunAndSuspendAreRecovered) {
    Open();
    SampleBufferPtr s = Ramp(4000, 8000);  // 500 ms: several writes
    struct Case {
        int32_t error;
        int32_t resumeAgain;
        const char* logged;
    } cases[] = {{-32, 0, "fault -32"}, {-86, 1, "resume -11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        AudioFileFaults faults;
        faults.writeNumber = 2;
        faults.writeError = c.error;
        faults.resumeAgain = c.resumeAgain;
        SetAudioFileFaults(faults);
        ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), 0u);
        StartReservedChannels();
        const std::vector<TimedEvent> ev = Collect(2, 8000);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1].ev.code, 5u);
        const int pcm = LastPcm();
        EXPECT_TRUE(Raw(pcm) == Bytes(s->data)) << Raw(pcm).size();
        const std::string log = Log(pcm);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

TEST_F(FileOutputTest, EventsAreQueuedOnlyWithAHandler) {
    Open();
    SetAudioEventHandler("onsampleloop", 0);
    SetAudioEventHandler("onsampleend", 0);
    SampleBufferPtr s = Ramp(80, 8000);
    ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 2), 0u);
    StartReservedChannels();
    for (int i = 0; i < 400 && SampleHasChannel(s.get()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(SampleHasChannel(s.get()));
    SetAudioEventHandler("onsampleend", 1);
    AudioEvent ev;
    ev.code = 99;
    EXPECT_FALSE(TakeAudioEvent(&ev));
    EXPECT_EQ(ev.code, 99u);
}

SoundStreamPtr WaveStream(const std::string& bytes) {
    SoundStreamPtr s;
    EXPECT_EQ(OpenSoundStreamFrom(MakeMemoryByteSource(bytes.data(), bytes.size()), "m.wav", 1, &s), 0u);
    return s;
}

// A music stream plays through the feeder, loops, drains and ends; the
// main thread is told and tears the channel down.
TEST_F(FileOutputTest, MusicStreamPlaysLoopsAndEnds) {
    Open();
    void* ended = nullptr;
    SetMusicEndedHandler([&](void* m) { ended = m; });
    struct Case {
        uint32_t frames;
        int32_t times;
    } cases[] = {{2000, 1}, {12000, 1}, {6000, 2}, {3000, 3}};  // the last: three loops within one half
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::string pcm;
        for (uint32_t i = 0; i < c.frames; ++i) pcm.push_back(char(i % 251));
        SoundStreamPtr s = WaveStream(test::MakeWave(1, 8000, 8, pcm));
        int marker = 0;
        ended = nullptr;
        ASSERT_EQ(PlayMusicChannel(s.get(), {3, nullptr}, c.times, 1, 64, &marker), 0u);
        const std::vector<TimedEvent> ev = Collect(1, 10000);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].ev.code, 7u);
        for (int i = 0; i < 100 && !ended; ++i) {
            ServiceAudioChannels();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(ended, &marker);
        EXPECT_FALSE(StreamHasChannel(s.get()));
        std::string expect;
        for (int i = 0; i < c.times; ++i) expect += pcm;
        EXPECT_TRUE(Raw(LastPcm()) == expect) << Raw(LastPcm()).size();
    }
}

// Script-fed music: an underrun plays silence, the end marker ends it.
TEST_F(FileOutputTest, ScriptFedMusicUnderrunAndEnd) {
    Open();
    SoundStreamPtr s;
    ASSERT_EQ(CreateCustomStream(8000, 0, &s), 0u);  // MONO8, signed
    ASSERT_EQ(QueueFeedBlock(s.get(), std::vector<uint8_t>(4000, 5), 4000), 0u);
    ASSERT_EQ(PlayMusicChannel(s.get(), {}, 1, 1, 64, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    ASSERT_EQ(QueueFeedBlock(s.get(), std::vector<uint8_t>(800, 9), 800), 0u);
    ASSERT_EQ(QueueFeedEnd(s.get(), 0), 0u);
    const std::vector<TimedEvent> ev = Collect(1, 8000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].ev.code, 7u);
    const std::string raw = Raw(LastPcm());
    ASSERT_GE(raw.size(), 4800u);
    EXPECT_TRUE(raw.substr(0, 4000) == std::string(4000, 5));
    EXPECT_TRUE(raw.substr(4000, 4000) == std::string(4000, 0));  // the underrun
    EXPECT_TRUE(raw.substr(raw.size() - 800) == std::string(800, 9));
    EXPECT_EQ(StopMusicOutput(s.get(), false, nullptr, nullptr), ERR_NONE);
    EXPECT_EQ(s->feed->needsData, 1u);
}

TEST_F(FileOutputTest, PausedMusicKeepsItsPosition) {
    Open();
    std::string pcm(24000, 1);
    SoundStreamPtr s = WaveStream(test::MakeWave(1, 8000, 8, pcm));
    using Clock = std::chrono::steady_clock;
    const auto beforePlay = Clock::now();
    ASSERT_EQ(PlayMusicChannel(s.get(), {}, 1, 1, 64, nullptr), 0u);
    const auto afterPlay = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int32_t loop = 0, frame = 0;
    const auto beforeStop = Clock::now();
    EXPECT_EQ(StopMusicOutput(s.get(), true, &loop, &frame), 0u);
    const auto afterStop = Clock::now();
    EXPECT_EQ(loop, 1);
    // The position is the time played at 8000 frames a second; the sleep
    // can last longer on a busy machine, so the bounds follow the clock.
    const auto ms = [](Clock::duration d) {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
    };
    const double shortest = ms(beforeStop - afterPlay), longest = ms(afterStop - beforePlay);
    EXPECT_GE(frame, shortest * 8 - 400);
    EXPECT_LE(frame, longest * 8 + 400);
    EXPECT_GE(double(StreamPositionMs(s.get())), shortest - 50.0);
    EXPECT_LE(double(StreamPositionMs(s.get())), longest + 50.0);
    EXPECT_EQ(StopMusicOutput(s.get(), false, &loop, &frame), 0u);  // no channel: nothing
    ASSERT_EQ(PlayMusicChannel(s.get(), {}, 1, 1, 64, nullptr), 0u);
    EXPECT_EQ(StopMusicOutput(s.get(), false, &loop, &frame), 0u);
    EXPECT_EQ(s->position, 0u);
    EXPECT_EQ(StreamPositionMs(s.get()), 0);
}

// A module on its own PCM: the device gets what a fresh player renders,
// the script-visible player follows the time heard, jumps reach both, a
// pause keeps the position and a stop starts the song again.
TEST_F(FileOutputTest, ModulePlaysAndIsFollowedByTheVisiblePlayer) {
    Open();
    test::ModWriter w;
    w.songLength = 3;
    w.samples[0] = test::SquareSample(90);
    for (int r = 0; r < 64; r += 4) w.Put(0, r, r / 4 % 4, 428, 1, 0, 0);
    const std::string bytes = w.Bytes();
    const auto* song = reinterpret_cast<const uint8_t*>(bytes.data());
    ModulePlayerPtr visible, reference;
    ASSERT_EQ(ModulePlayer::Create(song, bytes.size(), kModuleRate, &visible), 0u);
    ASSERT_EQ(ModulePlayer::Create(song, bytes.size(), kModuleRate, &reference), 0u);
    EXPECT_EQ(ModuleControl(visible.get(), 2, 0), -1);  // not playing
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    ASSERT_EQ(PlayModuleChannel(visible.get(), {4, nullptr}, 64, nullptr), 0u);
    EXPECT_TRUE(ModuleHasChannel(visible.get()));
    // Rows are read at 20 ms and every 120 ms after it: until the fourth has
    // been heard (a loaded machine may take longer), and never ahead of the
    // time that has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto until = started + std::chrono::seconds(60);
    while (ModuleControl(visible.get(), 1, 0) < 4 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int32_t row = ModuleControl(visible.get(), 1, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    EXPECT_GE(row, 4);
    EXPECT_LE(row, int32_t((ms - 20) / 120) + 2);
    EXPECT_EQ(ModuleControl(visible.get(), 2, 0), 0);
    ASSERT_EQ(StopModuleOutput(visible.get(), true), 0u);
    const std::string raw = Raw(LastPcm());
    ASSERT_GE(raw.size(), 4u * 4800);
    std::vector<int16_t> ref(raw.size() / 2);
    reference->Render(ref.data(), uint32_t(raw.size() / 4));
    EXPECT_TRUE(std::memcmp(raw.data(), ref.data(), raw.size()) == 0);
    EXPECT_NE(Log(LastPcm()).find("rate 48000"), std::string::npos);
    // Paused: the position stays; a jump is taken at the next render.
    EXPECT_EQ(visible->PatternRow(), row);
    EXPECT_EQ(ModuleControl(visible.get(), 0, 2), 0);
    ASSERT_EQ(PlayModuleChannel(visible.get(), {4, nullptr}, 64, nullptr), 0u);
    // Until the next render has taken the jump.
    const auto jumped = Clock::now() + std::chrono::seconds(60);
    while (ModuleControl(visible.get(), 2, 0) != 2 && Clock::now() < jumped)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ModuleControl(visible.get(), 2, 0), 2);
    // A full stop: back to the start.
    ASSERT_EQ(StopModuleOutput(visible.get(), false), 0u);
    EXPECT_FALSE(ModuleHasChannel(visible.get()));
    EXPECT_EQ(visible->SongPosition(), 0);
    EXPECT_EQ(visible->PatternRow(), 0);
}

TEST(AudioEngineNoAlsa, MissingLibraryGivesOpenAudioAndNoThread) {
    const char* previous = SystemAudioBackend().name;
    ASSERT_TRUE(SelectAudioBackend("alsa"));
    test::TempDir dir;
    const std::string fake = dir.file("libasound.so.2");
    test::WriteFile(fake, "this is not a library");
    LoadAsound(fake.c_str());
    EXPECT_FALSE(platform::OptionalLibraryLoaded(platform::kLibAsound));
    EXPECT_EQ(OpenAudioDevice(EngineSettings{}), ERR_OPENAUDIO);
    EXPECT_FALSE(SampleThreadRunning());
    EXPECT_FALSE(AudioDeviceOpen());
    EngineSettings bad;
    bad.numChannels = -1;
    EXPECT_EQ(OpenAudioDevice(bad), ERR_OPENAUDIO);
    FreeAudioEngine();
    platform::UnloadOptionalLibraries();
    ASSERT_TRUE(SelectAudioBackend(previous));
}

// The real libasound with its file output over the null device: the bytes
// of each format reach the file as the volume makes them.
TEST(AudioEngineRealAlsa, FileOutputGetsTheScaledBytes) {
    test::TempDir home;
    const std::string out = home.file("out.raw");
    test::WriteFile(home.file(".asoundrc"),
                    "pcm.!default { type file; slave.pcm \"null\"; file \"" + out + "\"; format \"raw\" }\n");
    const char* oldHome = getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    const char* previous = SystemAudioBackend().name;
    ASSERT_TRUE(SelectAudioBackend("alsa"));
    LoadAsound("libasound.so.2");
    if (!platform::OptionalLibraryLoaded(platform::kLibAsound)) GTEST_SKIP() << "no libasound";
    ASSERT_EQ(InitAudioEngine(), 0u);
    ASSERT_EQ(OpenAudioDevice(EngineSettings{}), 0u);
    struct Case {
        const char* name;
        int32_t code;
        bool bigEndian;
        std::string data;
        int32_t volume;
        std::string expect;
    } cases[] = {
        {"u8 unchanged", kPcmS8Mono, false, std::string("\x00\x7f\x80", 3), 64, std::string("\x80\xff\x00", 3)},
        {"u8 silent", kPcmS8Stereo, false, std::string("\x10\x90\x7f\x00", 4), 0, std::string(4, '\x80')},
        {"s16 half", kPcm16Mono, false, std::string("\x00\x40\xfd\xff", 4), 32, std::string("\x00\x20\xff\xff", 4)},
        {"s16be half", kPcm16Stereo, true, std::string("\x40\x00\xff\xfd\x00\x02\x80\x00", 8), 32,
         std::string("\x20\x00\xff\xff\x00\x01\xc0\x00", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBufferPtr s;
        const uint32_t frames = uint32_t(c.data.size() / BytesPerFrame(c.code));
        ASSERT_EQ(MakeSampleBuffer(std::vector<uint8_t>(c.data.begin(), c.data.end()), frames, 8000, c.code,
                                   &s, nullptr),
                  0u);
        if (c.bigEndian) s->flags |= kPcmBigEndian;
        ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, c.volume, 128, -1, 1), 0u);
        StartReservedChannels();
        for (int i = 0; i < 2000 && SampleHasChannel(s.get()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(SampleHasChannel(s.get()));
        EXPECT_EQ(test::ReadFile(out), c.expect);
    }
    FreeAudioEngine();
    platform::UnloadOptionalLibraries();
    setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(SelectAudioBackend(previous));
}

// The back-ends are chosen by name; the file back-end plays without ALSA,
// and without an output folder it writes nothing.
TEST(AudioBackends, ChosenByNameAndTheFileBackendNeedsNoFolder) {
    const char* previous = SystemAudioBackend().name;
    EXPECT_FALSE(SelectAudioBackend("oss"));
    EXPECT_FALSE(SelectAudioBackend(nullptr));
    ASSERT_TRUE(SelectAudioBackend("file"));
    EXPECT_STREQ(SystemAudioBackend().name, "file");
    SetAudioFileDirectory("");
    ASSERT_EQ(OpenAudioDevice(EngineSettings{}), 0u);
    EXPECT_TRUE(SampleThreadRunning());
    SampleBufferPtr s = Ramp(80, 8000);
    ASSERT_EQ(PlaySampleChannel(s.get(), {}, 8000, 64, 128, -1, 1), 0u);
    StartReservedChannels();
    for (int i = 0; i < 2000 && SampleHasChannel(s.get()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(SampleHasChannel(s.get()));
    FreeAudioEngine();
    EXPECT_FALSE(SampleThreadRunning());
    ASSERT_TRUE(SelectAudioBackend("alsa"));
    EXPECT_STREQ(SystemAudioBackend().name, "alsa");
    ASSERT_TRUE(SelectAudioBackend(previous));
}

// The device setting may come with an applet: names that make ALSA write
// files are not opened.
TEST(AudioEngineDeviceName, FileWritingDevicesAreRefused) {
    for (const char* ok : {"default", "hw:0,0", "plughw:1", "dmix", "pulse"}) EXPECT_TRUE(AlsaDeviceNameAllowed(ok)) << ok;
    for (const char* bad : {"file:FILE=/tmp/x,FORMAT=raw", "FILE:x", "tee:default,'out.raw'", "plug:{type file}",
                            "../x", ""})
        EXPECT_FALSE(AlsaDeviceNameAllowed(bad)) << bad;
}

TEST(AudioEngineScale, TruncatesTowardZero) {
    const uint8_t be[4] = {0xff, 0xfd, 0x00, 0x03};  // -3, 3 big-endian
    uint8_t out[4];
    ScaleFrames(be, 1, 32, kPcm16Stereo, kPcmBigEndian, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("\xff\xff\x00\x01", 4));
    const uint8_t u8[2] = {0, 255};
    ScaleFrames(u8, 2, 0, kPcmU8Mono, 0, out);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[1], 128);
    ScaleFrames(u8, 2, 32, kPcmU8Mono, 0, out);
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], 191);
}

}  // namespace
}  // namespace tb::sound
