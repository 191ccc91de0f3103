// Plug-ins behind the sound, anim and vector engines: an audio adapter
// plug-in receiving the engine's output, sample loans, a sound loader, an
// anim loader and an anim saver of their own raw formats, and a vector
// engine; each a real test plug-in loaded through the real loader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "anim/anim_plugins.h"
#include "anim/anim_save.h"
#include "anim/anim_source.h"
#include "anim/video/video_engine.h"
#include "common/error_codes.h"
#include "draw/vector/vector_engine.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "kernel/runtime_state.h"
#include "libs/system/plugin_script.h"
#include "plugin/host_api.h"
#include "plugin/media_seams.h"
#include "plugin/plugin_manager.h"
#include "plugin_test_support.h"
#include "sound/audio_adapter.h"
#include "sound/audio_engine.h"
#include "sound/loader_plugins.h"
#include "sound/sound_stream.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::plugin {
namespace {

using test::PluginFile;
using test::PluginLog;

// Packs the 32-bit header fields of the test formats in the machine's byte order. The length is
// passed to append because small numbers contain zero bytes.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string s;
    for (uint32_t w : words) s.append(reinterpret_cast<const char*>(&w), 4);
    return s;
}

class MediaPluginTest : public ::testing::Test {
protected:
    tb::test::TempDir dir;
    // Built from dir, so it has to stay declared after it; members are initialised in the order of
    // their declaration.
    PluginLog log{dir};
    vm::ScriptState* L = nullptr;

    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        L = vm::OpenState();
        ASSERT_NE(L, nullptr);
    }
    // Plug-ins go first, while the script state and the runtime they were registered with still
    // exist. The install switch and loan functions are then reset even if a test stopped halfway,
    // and the runtime is closed last.
    void TearDown() override {
        FreePlugins();
        SetAdapterInstallAllowed(false);
        SetSampleLoanFunctions(nullptr, nullptr);
        vm::CloseState(L);
        kernel::CloseRuntimeState();
    }
    // Loads a test plug-in and registers it with the script state. It returns a value, so it
    // cannot use the ASSERT macros; on failure it may return null, which is why callers check the
    // node before using it.
    PluginNode* Load(const std::string& variant, const std::string& file) {
        PluginNode* node = nullptr;
        EXPECT_EQ(LoadPluginFile(PluginFile(variant, file).c_str(), false, &node), 0u);
        if (node) {
            EXPECT_EQ(RegisterPlugin(libs::PluginScript(L), node), 0u);
        }
        return node;
    }
    // Polls every 10 ms, so the default of 5000 gives 500 tries. It is meant for lines that may
    // appear after the call that causes them has returned.
    bool WaitForLog(const std::string& text, int ms = 5000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (log.Has(text)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(MediaPluginTest, AudioAdapterPluginReceivesTheEngineOutput) {
    PluginNode* node = Load("audio", "audioad");
    ASSERT_NE(node, nullptr);
    tbPluginRecord* r = node->handle->record;
    // The plug-in installs itself while it is required.
    SetAdapterInstallAllowed(true);
    // Requiring the plug-in makes it install its adapter, which is admitted only while the switch
    // is on. The switch goes off again straight afterwards.
    ASSERT_EQ(LoadRequiredPlugin(libs::PluginScript(L), "audioad", 0, 0, false, nullptr, nullptr), 0u);
    SetAdapterInstallAllowed(false);
    EXPECT_TRUE(log.Has("audioad: setaudioadapter 0 buffer 1024 channels 4 flags 0")) << log.Text();
    EXPECT_EQ(sound::AudioAdapterOwner(), r);

    const std::string pcm = dir.file("out.pcm");
    // Set before the device is opened. The adapter's output is read back from this file below, and
    // the variable is removed at the end so that later tests do not inherit it.
    setenv("TP_PCM", pcm.c_str(), 1);
    ASSERT_EQ(sound::InitAudioEngine(), 0u);
    // Turns on the event for a finished sample, which is expected in the queue below; the same
    // call with 0 switches it off again.
    sound::SetAudioEventHandler("onsampleend", 1);
    ASSERT_EQ(sound::OpenAudioDevice(sound::EngineSettings{}), 0u);
    EXPECT_EQ(sound::AudioChannelCount(), 4);
    EXPECT_NE(r->audioHandle, nullptr);
    EXPECT_TRUE(log.Has("audioad: openaudio"));

    // 8-bit unsigned mono, bytes that are never the silence value 128.
    sound::SampleBuffer sample;
    sample.frames = 3000;
    sample.bits = 8;
    sample.bytesPerFrame = 1;
    sample.channels = 1;
    sample.formatCode = 0;
    sample.rate = 8000;
    // Values run from 0 to 99. The first one is 0, so cutting the leading 128s below cannot remove
    // any of the sample.
    for (uint32_t i = 0; i < sample.frames; ++i) sample.data.push_back(uint8_t(i % 100));
    // The last argument is the number of times to play, which is why the output must hold the
    // sample twice. The channel is reserved here and begins with StartReservedChannels.
    ASSERT_EQ(sound::PlaySampleChannel(&sample, kernel::ObjectID{3, nullptr}, 8000, 64, 128, -1, 2), 0u);
    sound::StartReservedChannels();
    // The new rate and volume reach the plug-in as tags 3 and 1, which the log checks below look
    // for.
    sound::SetSampleChannelAttrs(&sample, 11025, 32, -1);
    // Playback goes on after the calls have returned, so the output is not read before the plug-in
    // reports the end.
    ASSERT_TRUE(WaitForLog("audioad: ended 1 after")) << log.Text();
    EXPECT_TRUE(log.Has("audioad: alloc 1 format 0 rate 8000 volume 64")) << log.Text();
    EXPECT_TRUE(log.Has(" 3=11025")) << log.Text();
    EXPECT_TRUE(log.Has(" 1=32")) << log.Text();

    // What the adapter pulled: silence while the channel waited to start,
    // then the sample twice, and nothing after its end.
    std::string got = tb::test::ReadFile(pcm);
    // If nothing but silence was pulled, the search finds no position and the erase empties the
    // text, so the comparison fails as it should.
    got.erase(0, got.find_first_not_of('\x80'));
    const std::string once(sample.data.begin(), sample.data.end());
    // Exactly 6000 bytes, two runs of 3000 one-byte frames. Trailing silence or a gap between the
    // runs would fail.
    EXPECT_EQ(got, once + once);
    sound::AudioEvent ev;
    // The queue may hold other events too, so it is emptied and one matching code is enough.
    bool ended = false;
    while (sound::TakeAudioEvent(&ev)) ended |= ev.code == sound::kEventSampleEnd;
    EXPECT_TRUE(ended);

    sound::CloseAudioDevice();
    sound::FreeAudioEngine();
    sound::SetAudioEventHandler("onsampleend", 0);
    unsetenv("TP_PCM");
    EXPECT_TRUE(log.Has("audioad: closeaudio 1")) << log.Text();
    // Closing the device also clears the handle in the plug-in's record.
    EXPECT_EQ(r->audioHandle, nullptr);
    // The adapter goes with its plug-in.
    FreePlugins();
    EXPECT_EQ(sound::InstalledAudioAdapter(), nullptr);
}

TEST_F(MediaPluginTest, SetAudioAdapterRules) {
    PluginNode* node = Load("audio", "audioad");
    PluginNode* plain = Load("plain", "plain");
    ASSERT_TRUE(node && plain);
    tbPluginRecord* r = node->handle->record;
    const auto set = HostAPI()->audio->SetAudioAdapter;
    const tbTag none[] = {{0, 0}};
    // Outside the require step adapters are not admitted.
    EXPECT_EQ(set(r, 0, none), ERR_SETADAPTER);
    EXPECT_EQ(sound::InstalledAudioAdapter(), nullptr);
    // Stays on for the rest of the test, so that the refusals below come from the other rules.
    // TearDown switches it off.
    SetAdapterInstallAllowed(true);
    // Without the capability.
    EXPECT_EQ(set(plain->handle->record, 0, none), ERR_WRONGUSAGE);
    // A channel count of 0 undoes the installation.
    const tbTag zero[] = {{TB_AUDIOADAPTER_CHANNELS, 0}, {0, 0}};
    // The refusal must leave nothing half done: no adapter is installed and the record's flags are
    // back at 0, although the fixed flag was asked for.
    EXPECT_EQ(set(r, TB_AUDIOADAPTER_FIXED, zero), ERR_SETADAPTER);
    EXPECT_EQ(sound::InstalledAudioAdapter(), nullptr);
    EXPECT_EQ(r->audioAdapterFlags, 0u);
    // Installed fixed, with the defaults mirrored into the record.
    EXPECT_EQ(set(r, TB_AUDIOADAPTER_FIXED, nullptr), 0u);
    EXPECT_EQ(r->audioAdapterFlags, uint32_t(TB_AUDIOADAPTER_FIXED));
    // With null in place of a tag list the defaults apply, a buffer of 2048 and 8 channels, and
    // both can be read from the record.
    EXPECT_EQ(r->audioBufferSize, 2048u);
    EXPECT_EQ(r->audioParameter, 8u);
    // Only the tags change; a fixed adapter is not installed again.
    const tbTag buffer[] = {{TB_AUDIOADAPTER_BUFFERSIZE, 512}, {0, 0}};
    EXPECT_EQ(set(r, TB_AUDIOADAPTER_TAGSONLY, buffer), 0u);
    EXPECT_EQ(r->audioBufferSize, 512u);
    // Refused even though the caller already owns the adapter. The call passed flags 0, so the
    // next check shows that a refused call does not change the record.
    EXPECT_EQ(set(r, 0, none), ERR_SETADAPTER);
    EXPECT_EQ(r->audioAdapterFlags, uint32_t(TB_AUDIOADAPTER_FIXED));
    FreePlugins();
    EXPECT_EQ(sound::InstalledAudioAdapter(), nullptr);
}

// Samples as the sound library would lend them.
std::map<int32_t, std::vector<uint8_t>> gSamples;
// One entry for each sample written back: its number, its size and its first byte.
std::vector<std::string> gReplaced;

TEST_F(MediaPluginTest, SampleLoansHandOutCopiesAndPutEditsBack) {
    // Sample 1 is lent as code 0, 8-bit mono, so its 4 bytes are 4 frames. Sample 2 is lent as
    // code 5, 16-bit stereo with 4 bytes to a frame, so its 8 bytes are 2 frames.
    gSamples = {{1, {10, 20, 30, 40}}, {2, {1, 2, 3, 4, 5, 6, 7, 8}}};
    gReplaced.clear();
    SetSampleLoanFunctions(
        [](const tbObjectID* id, int32_t* code, const uint8_t** pcm, int32_t* size, int32_t* pitch) {
            // Answers 0 for an unknown number. Otherwise the pointer leads straight into the map,
            // which lets the test compare it with what the plug-in is given.
            auto it = gSamples.find(id->id);
            if (it == gSamples.end()) return 0;
            *code = id->id == 1 ? 0 : 5;
            *pcm = it->second.data();
            *size = int32_t(it->second.size());
            *pitch = 11025;
            return 1;
        },
        [](const tbObjectID* id, std::vector<uint8_t> data) {
            // The size and first byte are noted before the data is moved into the map, since the
            // vector is empty after the move.
            gReplaced.push_back(std::to_string(id->id) + ":" + std::to_string(data.size()) + ":" +
                                std::to_string(data[0]));
            gSamples[id->id] = std::move(data);
            return ERR_NONE;
        });
    const tbAudioTable* audio = HostAPI()->audio;
    tbSampleDescription d{};
    const tbObjectID missing{9, nullptr}, mono{1, nullptr}, stereo{2, nullptr};
    EXPECT_EQ(audio->LendSample(&missing, 0, 0, &d), nullptr);

    // A copy: the edit reaches the sample only when the loan ends.
    void* loan = audio->LendSample(&mono, 0, 0, &d);
    ASSERT_NE(loan, nullptr);
    // The plug-in must not be given the library's own memory. An edit to the loan therefore leaves
    // the sample at 10 until EndSampleLoan, which brings the 99 across.
    EXPECT_NE(d.data, gSamples[1].data());
    EXPECT_EQ(d.byteLength, 4u);
    EXPECT_EQ(d.frames, 4u);
    EXPECT_EQ(d.channels, 1u);
    EXPECT_EQ(d.bits, 8u);
    EXPECT_EQ(d.rate, 11025u);
    EXPECT_EQ(d.flags, 0u);
    static_cast<uint8_t*>(d.data)[0] = 99;
    EXPECT_EQ(gSamples[1][0], 10);
    audio->EndSampleLoan(loan);
    EXPECT_EQ(gSamples[1][0], 99);

    // Borrowed and left alone: nothing is written back; borrowed and
    // changed: the change is kept.
    loan = audio->LendSample(&stereo, 1, 0, &d);
    ASSERT_NE(loan, nullptr);
    EXPECT_EQ(d.frames, 2u);
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.bits, 16u);
    EXPECT_EQ(d.flags, 2u);
    // The second argument 1 borrows the sample. Ending this loan without an edit adds no entry to
    // gReplaced, while the next one changes a byte and is written back as "2:8:77".
    audio->EndSampleLoan(loan);
    loan = audio->LendSample(&stereo, 1, 0, &d);
    static_cast<uint8_t*>(d.data)[0] = 77;
    audio->EndSampleLoan(loan);
    EXPECT_EQ(gReplaced, (std::vector<std::string>{"1:4:99", "2:8:77"}));
    // A sample freed while it is lent: the plug-in's copy stays valid and
    // the loan ends without touching anything.
    loan = audio->LendSample(&mono, 0, 0, &d);
    gSamples.erase(1);
    // Index 3 is the last of the four lent bytes, written after the sample itself has left the
    // map.
    static_cast<uint8_t*>(d.data)[3] = 1;
    audio->EndSampleLoan(loan);
}

TEST_F(MediaPluginTest, SoundLoaderPluginStreamsItsOwnFormat) {
    PluginNode* node = Load("media", "tbmedia");
    ASSERT_NE(node, nullptr);
    const std::string frames = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";
    const std::string file = dir.file("a.tbsnd");
    // The words give 2 channels, 16 bits, a rate of 22050 and 3 frames, then a last value of 2.
    // The twelve bytes that follow are 3 frames of 4 bytes.
    tb::test::WriteFile(file, "TBSND1\n" + Words({2, 16, 22050, 3, 2}) + frames);
    sound::SoundStreamPtr s;
    uintptr_t loader = 0;
    ASSERT_EQ(sound::OpenSoundStream(file.c_str(), nullptr, "adapters", 1, 0, &s, &loader), 0u);
    // The loader word is the address of the plug-in's record, and SoundLoaderName turns it back
    // into a name.
    EXPECT_EQ(loader, reinterpret_cast<uintptr_t>(node->handle->record));
    EXPECT_STREQ(sound::SoundLoaderName(loader), "tbmedia");
    EXPECT_TRUE(log.Has("tbmedia: openstream subsong 1 adapter adapters")) << log.Text();
    EXPECT_EQ(s->kind, uint32_t(sound::kStreamPlugin));
    EXPECT_EQ(s->formatCode, int32_t(sound::kPcm16Stereo));
    EXPECT_EQ(s->bytesPerFrame, 4u);
    EXPECT_EQ(s->subsongs, 3u);
    EXPECT_EQ(s->seekable, 1u);
    EXPECT_STREQ(sound::SoundStreamName(s.get()), "TB raw sound");
    uint8_t buffer[64] = {};
    uint32_t end = 0;
    // Reads count frames, not bytes: 2 frames are the first 8 bytes, and one more is left, so the
    // end is not yet reported.
    EXPECT_EQ(sound::ReadSoundStream(s.get(), buffer, 2, &end), 2u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), frames.substr(0, 8));
    // Asks for 16 frames, which would fill the 64-byte buffer. The one remaining frame is returned
    // together with the end mark.
    EXPECT_EQ(sound::ReadSoundStream(s.get(), buffer, 16, &end), 1u);
    EXPECT_EQ(end, 1u);
    // Seeking counts in frames as well: frame 1 begins at byte 4, which the next read confirms.
    sound::SeekSoundStream(s.get(), 1);
    EXPECT_TRUE(log.Has("tbmedia: seekstream 1"));
    EXPECT_EQ(sound::ReadSoundStream(s.get(), buffer, 1, &end), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), frames.substr(4, 4));
    sound::CloseSoundStream(std::move(s));
    EXPECT_TRUE(log.Has("tbmedia: closestream"));

    // A whole sample through the plug-in.
    sound::SampleBufferPtr sample;
    // The loader can be named, as here, or left null, as when the saved file is read back below.
    ASSERT_EQ(sound::LoadSampleData(file.c_str(), "tbmedia", nullptr, &sample, &loader), 0u);
    EXPECT_EQ(std::string(sample->data.begin(), sample->data.end()), frames);
    EXPECT_EQ(sample->rate, 22050u);
    EXPECT_EQ(sound::IsSoundFile(file.c_str(), nullptr, nullptr), 1);
    // Saved back through the plug-in's sample saver, read by its loader.
    const std::string saved = dir.file("saved.tbsnd");
    // The rate is passed separately and goes to the saver as 11025, although the sample itself
    // says 22050. Format 400 belongs to this plug-in.
    EXPECT_EQ(sound::SaveSampleWithSavers(saved.c_str(), *sample, 11025, 400), 0u);
    EXPECT_TRUE(log.Has("tbmedia: savesample code 5 frames 3 rate 11025 flags 2 format 400")) << log.Text();
    sound::SampleBufferPtr again;
    ASSERT_EQ(sound::LoadSampleData(saved.c_str(), nullptr, nullptr, &again, nullptr), 0u);
    EXPECT_EQ(again->data, sample->data);
    // Two different failures: 401 is a format that no saver offers, while the next call uses a
    // known format with a path that cannot be written.
    EXPECT_EQ(sound::SaveSampleWithSavers(saved.c_str(), *sample, 11025, 401), ERR_UNKNOWNSMPOUT);
    EXPECT_EQ(sound::SaveSampleWithSavers(dir.file("no/dir").c_str(), *sample, 11025, 400), ERR_SAVESAMPLE);
    // "inbuilt" alone never asks the plug-in.
    EXPECT_EQ(sound::OpenSoundStream(file.c_str(), "inbuilt", nullptr, 0, 0, &s, nullptr), ERR_OPENSOUND2);
    // A layout the outputs cannot take (24-bit) is given back to the plug-in.
    const std::string wide = dir.file("b.tbsnd");
    tb::test::WriteFile(wide, "TBSND1\n" + Words({1, 24, 8000, 2, 2}) + std::string(6, 'x'));
    // An earlier closestream is already in the log, so its length is noted and the search below
    // starts from there.
    const size_t closes = log.Text().size();
    EXPECT_EQ(sound::OpenSoundStream(wide.c_str(), nullptr, nullptr, 0, 0, &s, nullptr), ERR_OPENSOUND2);
    EXPECT_NE(log.Text().find("tbmedia: closestream", closes), std::string::npos);
}

// Each pixel is opaque and differs from the others: the frame number goes into the red byte and
// the pixel index is added to the base. With base 0x100, pixel 5 of frame 2 is 0xFF020105.
std::string Frames(uint32_t count, uint32_t pixels, uint32_t base) {
    std::string s;
    for (uint32_t f = 0; f < count; ++f)
        for (uint32_t i = 0; i < pixels; ++i) {
            const uint32_t argb = 0xFF000000u | (base + f * 0x10000u + i);
            s.append(reinterpret_cast<const char*>(&argb), 4);
        }
    return s;
}

TEST_F(MediaPluginTest, AnimLoaderPluginDecodesItsOwnFormat) {
    PluginNode* node = Load("media", "tbmedia");
    ASSERT_NE(node, nullptr);
    const std::string file = dir.file("a.tbanm");
    // The words are width 4, height 3, 3 frames and a delay of 40. One frame is 12 pixels, or 48
    // bytes.
    tb::test::WriteFile(file, "TBANM1\n" + Words({4, 3, 3, 40}) + Frames(3, 12, 0x100));
    anim::AnimOpenOptions options;
    // Reaches the plug-in as flags 1, which the log line below shows.
    options.loadTransparency = true;
    anim::AnimHandle* h = nullptr;
    uintptr_t loader = 0;
    ASSERT_EQ(anim::OpenAnimHandle(file.c_str(), options, &h, &loader), 0u);
    EXPECT_EQ(loader, reinterpret_cast<uintptr_t>(node->handle->record));
    EXPECT_STREQ(anim::AnimLoaderName(loader), "tbmedia");
    EXPECT_TRUE(log.Has("tbmedia: openanim 4x3 frames 3 flags 1")) << log.Text();
    EXPECT_EQ(h->kind, uint32_t(anim::ANIMSRC_PLUGIN));
    EXPECT_EQ(h->width, 4);
    EXPECT_EQ(h->height, 3);
    EXPECT_EQ(h->frameCount, 3);
    int32_t alpha = 7;
    uint32_t* pixels = anim::LoadAnimHandleFrame(h, 2, false, &alpha);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(alpha, 0);
    // Frames count from 0, so the third one starts at byte 96 of the pixel data.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels), 48), Frames(3, 12, 0x100).substr(96));
    anim::FreeAnimHandleFrame(h, pixels);
    // Frame 3 would be the fourth of three, so null comes back.
    EXPECT_EQ(anim::LoadAnimHandleFrame(h, 3, false, &alpha), nullptr);
    EXPECT_EQ(anim::GetAnimHandleFrameDelay(h, 1), 40);
    anim::CloseAnimHandle(h);
    EXPECT_TRUE(log.Has("tbmedia: closeanim"));
    EXPECT_EQ(anim::IsAnimFile(file.c_str(), nullptr, nullptr), 1);
    // Only the built-in readers: the file is no anim of theirs.
    EXPECT_EQ(anim::OpenAnimHandle(file.c_str(), [] {
        // Options that admit just the built-in readers, made in place for this one call.
        anim::AnimOpenOptions o;
        o.loaders = "inbuilt";
        return o;
    }(), &h, nullptr), uint32_t(ERR_OPENANIM2));
}

TEST_F(MediaPluginTest, AnimSaverPluginWritesStreamsReadBackByItsLoader) {
    PluginNode* node = Load("media", "tbmedia");
    ASSERT_NE(node, nullptr);
    gfx::BitmapHandle* bitmap = gfx::AllocColorBitmap(4, 3, 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    // Runs the whole round trip for both formats of the saver; 300 is begun in mode 0 and 301 in
    // mode 1, as the log check tells apart.
    for (const uint32_t format : {300u, 301u}) {
        SCOPED_TRACE(format);
        const std::string file = dir.file("out" + std::to_string(format) + ".tbanm");
        // The same number serves both passes, which works because FinishAnimStream has ended the
        // first stream by then.
        kernel::ObjectID id{1, nullptr};
        anim::AnimSaveOptions save;
        save.quality = 80;
        save.fps = 10;
        ASSERT_EQ(anim::BeginAnimStream(&id, file.c_str(), 4, 3, int32_t(format), save), 0u);
        anim::AnimStream* stream = nullptr;
        ASSERT_EQ(anim::FindAnimStream(&id, &stream), 0u);
        anim::AnimFrameOptions frame;
        frame.delay = 70;
        // Two frames of different colours, so that reading frame 1 below also shows that the order
        // was kept.
        for (const uint32_t colour : {0xFF102030u, 0xFF405060u}) {
            gfx::FillBitmapRect(bitmap, 0, 0, 4, 3, colour);
            // A smaller picture lands at (1, 1) of a black frame.
            ASSERT_EQ(anim::WriteAnimStreamFrame(stream, bitmap, nullptr, nullptr, 2, 2, 1, 1, frame), 0u);
        }
        ASSERT_EQ(anim::FinishAnimStream(&id), 0u);
        EXPECT_TRUE(log.Has("tbmedia: finishanimstream 2 frames")) << log.Text();
        EXPECT_TRUE(log.Has(format == 300 ? "beginanimstream 4x3 mode 0 quality 80 fps 10"
                                          : "beginanimstream 4x3 mode 1 quality 80 fps 10"))
            << log.Text();
        anim::AnimHandle* h = nullptr;
        ASSERT_EQ(anim::OpenAnimHandle(file.c_str(), anim::AnimOpenOptions{}, &h, nullptr), 0u);
        EXPECT_EQ(h->frameCount, 2);
        EXPECT_EQ(anim::GetAnimHandleFrameDelay(h, 0), 70);
        int32_t alpha = 0;
        uint32_t* pixels = anim::LoadAnimHandleFrame(h, 1, false, &alpha);
        ASSERT_NE(pixels, nullptr);
        // Rows are 4 pixels long. The 2 x 2 picture covers (1, 1) to (2, 2), elements 5 and 10,
        // while elements 0 and 11 stay black. Alpha is masked out of the comparison.
        EXPECT_EQ(pixels[0] & 0xFFFFFF, 0u);
        EXPECT_EQ(pixels[4 + 1] & 0xFFFFFF, 0x405060u);
        EXPECT_EQ(pixels[8 + 2] & 0xFFFFFF, 0x405060u);
        EXPECT_EQ(pixels[8 + 3] & 0xFFFFFF, 0u);
        anim::FreeAnimHandleFrame(h, pixels);
        anim::CloseAnimHandle(h);
    }
    EXPECT_TRUE(log.Has("writeanimframe format 301 delay 70 flags 0 colours")) << log.Text();
    // Unknown formats and alpha for a format without it.
    kernel::ObjectID id{2, nullptr};
    anim::AnimSaveOptions save;
    EXPECT_EQ(anim::BeginAnimStream(&id, dir.file("x").c_str(), 4, 3, 999, save), ERR_UNKNOWNANMOUT);
    // Format 301 is known, so the failure now has its own error word and not the one for an
    // unknown format.
    save.useAlpha = true;
    EXPECT_EQ(anim::BeginAnimStream(&id, dir.file("x").c_str(), 4, 3, 301, save), ERR_SAVERALPHA);
    // Gone with its plug-in.
    FreePlugins();
    // Alpha is switched off again and format 300 worked above, so this refusal can only come from
    // the saver having gone.
    save.useAlpha = false;
    EXPECT_EQ(anim::BeginAnimStream(&id, dir.file("x").c_str(), 4, 3, 300, save), ERR_UNKNOWNANMOUT);
    gfx::FreeColorBitmap(bitmap);
}

TEST_F(MediaPluginTest, VideoPluginIsAVideoSource) {
    PluginNode* node = Load("media", "tbmedia");
    ASSERT_NE(node, nullptr);
    // Two 2x1 frames of A, R, G, B bytes.
    const std::string pixels = std::string("\xff\x01\x02\x03\xff\x04\x05\x06", 8) +
                               std::string("\xff\x11\x12\x13\xff\x14\x15\x16", 8);
    const std::string file = dir.file("a.tbvid");
    // Width 2, height 1 and 2 frames, each frame being 8 bytes of pixels.
    tb::test::WriteFile(file, "TBVID1\n" + Words({2, 1, 2}) + pixels);
    std::unique_ptr<anim::VideoEngine> engine;
    ASSERT_EQ(anim::VideoEngine::Open(file.c_str(), nullptr, nullptr, &engine), 0u);
    EXPECT_TRUE(log.Has("tbmedia: openvideo 2x1 frames 2 size -2")) << log.Text();
    EXPECT_EQ(engine->info().width, 2);
    EXPECT_EQ(engine->info().duration, 80);
    EXPECT_TRUE(engine->hasAudio());
    EXPECT_EQ(engine->FrameCount(), 2);
    EXPECT_STREQ(engine->FormatName(), "TB raw video");
    std::string frames;
    std::vector<int16_t> pcm;
    anim::VideoEngine::DumpHooks hooks;
    // Copies 8 bytes, one whole frame of two 4-byte pixels, so the two calls together rebuild the
    // text that went into the file.
    hooks.onFrame = [&](const uint8_t* argb, size_t) {
        frames.append(reinterpret_cast<const char*>(argb), 8);
        return ERR_NONE;
    };
    // The count is in 16-bit values, not bytes, so it can be added to the pointer as it stands.
    hooks.onAudio = [&](const int16_t* samples, size_t n) {
        pcm.insert(pcm.end(), samples, samples + n);
        return ERR_NONE;
    };
    ASSERT_EQ(engine->Dump(hooks), ERR_NONE);
    EXPECT_EQ(frames, pixels);
    EXPECT_EQ(pcm, (std::vector<int16_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    // Destroying the engine closes the video, which the log check after it relies on.
    engine.reset();
    EXPECT_TRUE(log.Has("tbmedia: closevideo"));
    // "inbuilt" alone does not ask the plug-in.
    EXPECT_EQ(anim::VideoEngine::Open(file.c_str(), "inbuilt", nullptr, &engine), ERR_LOADVIDEO);
    // Asked for by name, the plug-in opens the file again. The engine is a local, so it is gone
    // before TearDown frees the plug-in it uses.
    EXPECT_EQ(anim::VideoEngine::Open(file.c_str(), "tbmedia", nullptr, &engine), 0u);
}

TEST_F(MediaPluginTest, VectorEnginePluginJoinsTheRegistry) {
    ASSERT_NE(Load("vector", "tbvec"), nullptr);
    ASSERT_NE(Load("foreign", "tbforeign"), nullptr);
    namespace vg = draw::vector;
    // Names are matched without regard to case, and the plug-in's file name with its ending finds
    // the same engine.
    vg::VectorEngine* e = vg::FindVectorEngine("TBVEC");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(vg::FindVectorEngine("tbvec.tbp"), e);
    EXPECT_FALSE(vg::IsBuiltinVectorEngine(e));
    // Path layers drawn by it report the name it is found by again.
    EXPECT_EQ(vg::FindVectorEngine(vg::VectorEngineName(e)), e);
    EXPECT_EQ(vg::VectorEngineName(vg::BuiltinVectorEngine()), "default");
    const uint8_t stream[4] = {};
    vg::VectorStyle style;
    style.join = vg::JOINROUND;
    vg::PathExtentsRequest extents;
    extents.stream = stream;
    extents.size = sizeof stream;
    extents.style = &style;
    extents.lineWidth = 3;
    extents.offsetX = 5;
    extents.offsetY = 6;
    // Scales x by 2 and y by 3, with different factors so that swapped axes would show.
    const double scale[4] = {2, 0, 0, 3};
    extents.matrix = scale;
    vg::EngineGetPathExtents(e, &extents);
    // The offset is added first and the matrix applied after: 5 * 2 is 10 and 6 * 3 is 18. The far
    // corner fits a box of 10 by 10, (10 + 5) * 2 = 30 and (10 + 6) * 3 = 48.
    EXPECT_EQ(extents.x1, 10);
    EXPECT_EQ(extents.y1, 18);
    EXPECT_EQ(extents.x2, 30);
    EXPECT_EQ(extents.y2, 48);
    EXPECT_TRUE(log.Has("tbvec: extents filled 1 width 3 join 1 size 4")) << log.Text();
    // Three rows of 8 bytes, of which 5 are drawn. The last drawn byte must be set, and the one
    // after it, padding of the same row, must stay 0.
    uint8_t plane[3 * 8] = {};
    vg::DrawPathRequest draw;
    draw.stream = stream;
    draw.size = sizeof stream;
    draw.style = &style;
    draw.plane = plane;
    draw.bytesPerRow = 8;
    draw.width = 5;
    draw.height = 3;
    EXPECT_TRUE(vg::EngineDrawPath(e, draw));
    EXPECT_EQ(plane[2 * 8 + 4], 255);
    EXPECT_EQ(plane[2 * 8 + 5], 0);
    double x = 0, y = 0;
    vg::EngineGetCurrentPoint(e, stream, sizeof stream, &style, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);

    // A plug-in of the foreign interface is listed but never entered.
    vg::VectorEngine* foreign = vg::FindVectorEngine("tbforeign");
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(foreign->Callable());
    // Reported as not drawn; an engine that is not callable can still be found by name, so callers
    // must expect this answer.
    EXPECT_FALSE(vg::EngineDrawPath(foreign, draw));

    // The current engine goes back to the built-in one with its plug-in.
    vg::SetCurrentVectorEngine(e);
    FreePlugins();
    EXPECT_EQ(vg::FindVectorEngine("tbvec"), nullptr);
    EXPECT_TRUE(vg::IsBuiltinVectorEngine(vg::CurrentVectorEngine()));
}

TEST_F(MediaPluginTest, ForeignInterfaceLoadersAreNeverCalled) {
    ASSERT_NE(Load("foreign", "tbforeign"), nullptr);
    const std::string file = dir.file("a.tbsnd");
    // A complete file in the raw sound format, one 8-bit channel with two frames, so the refusal
    // is not due to broken data.
    tb::test::WriteFile(file, "TBSND1\n" + Words({1, 8, 8000, 2, 0}) + "ab");
    sound::SoundStreamPtr s;
    EXPECT_EQ(sound::OpenSoundStream(file.c_str(), nullptr, nullptr, 0, 0, &s, nullptr), ERR_OPENSOUND2);
    anim::AnimHandle* h = nullptr;
    EXPECT_EQ(anim::OpenAnimHandle(file.c_str(), anim::AnimOpenOptions{}, &h, nullptr), ERR_OPENANIM2);
    // Even a loader call that then failed would have left this word in the log.
    EXPECT_FALSE(log.Has("openstream"));
}

}  // namespace
}  // namespace tb::plugin
