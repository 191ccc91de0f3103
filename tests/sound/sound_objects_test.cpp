// The sample and music records of the sound engine, without a script or a
// library: samples added around generated PCM, found by number and by
// handle, lent, replaced, copied and freed with the script values kept with
// them; musics opened from a file and closed.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "kernel/script_data.h"
#include "sound/music_objects.h"
#include "sound/sample_buffer.h"
#include "sound_fixtures.h"
#include "sound/sound_objects.h"
#include "support/scoped_script_data.h"
#include "support/test_support.h"

namespace tb::sound {
namespace {

// Runs the record functions on their own runtime, without a script machine. The release hook puts
// the data pointers it receives into freed_, so tests can count releases and give records the
// address of a plain static as data.
class SoundObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(OpenSoundObjects(), 0u);
        kernel::SetScriptDataRelease(tb::test::RecordingRelease(&freed_));
    }
    void TearDown() override {
        // Freed while the hook is still installed, because records left by a test may hold data
        // that is not a real item. The hook must go before the fixture does, as it writes to
        // freed_.
        FreeAllSoundObjects();
        kernel::SetScriptDataRelease({});
        kernel::CloseRuntimeState();
    }
    // Eight-bit signed mono PCM of the given bytes at 8000 Hz.
    static SampleBufferPtr Pcm(std::vector<uint8_t> bytes) {
        SampleBufferPtr pcm;
        int32_t code = -1;
        // Taken before the bytes are moved away. One byte is one frame in mono eight-bit PCM.
        const uint32_t frames = uint32_t(bytes.size());
        // EXPECT, not ASSERT, because ASSERT would return from the function without a value.
        EXPECT_EQ(MakeSampleBuffer(std::move(bytes), frames, 8000, kPcmS8Mono, &pcm, &code), 0u);
        return pcm;
    }

    std::vector<kernel::ObjectDataItem*> freed_;
};

TEST_F(SoundObjectsTest, SampleRecordIsAddedFoundLentAndFreed) {
    SampleRecord* s = nullptr;
    ASSERT_EQ(AddSample(3, Pcm({0x80, 0x00, 0x7F, 0x05}), 0, &s), 0u);
    EXPECT_EQ(s->pitch, 8000);
    EXPECT_EQ(s->size, 4);
    EXPECT_EQ(s->volume, 64);
    EXPECT_EQ(s->panning, 128);

    SampleRecord* found = nullptr;
    ASSERT_EQ(FindSample({3, nullptr}, &found), 0u);
    EXPECT_EQ(found, s);
    EXPECT_EQ(FindSample({4, nullptr}, &found), ERR_FINDSAMPLE);

    int32_t code = -1, size = 0, pitch = 0;
    const uint8_t* pcm = nullptr;
    ASSERT_EQ(GetSampleInfo({3, nullptr}, &code, &pcm, &size, &pitch), 1);
    // The buffer was made from signed PCM, yet it is lent as unsigned.
    EXPECT_EQ(code, kPcmU8Mono);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(pitch, 8000);
    EXPECT_EQ(GetSampleInfo({4, nullptr}, nullptr, nullptr, nullptr, nullptr), 0);
    // Replacing changes the record in place: s stays valid and its size follows the new PCM.
    EXPECT_EQ(ReplaceLentSample({3, nullptr}, {1, 2, 3}), ERR_NONE);
    EXPECT_EQ(s->size, 3);
    EXPECT_EQ(ReplaceLentSample({3, nullptr}, {}), ERR_WRONGUSAGE);
    EXPECT_EQ(ReplaceLentSample({4, nullptr}, {1}), ERR_FINDSAMPLE);

    // The script values kept with the record go with it.
    static int marker;
    // Just an address to compare: the hook notes it and nothing reads it as an item.
    s->data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    ASSERT_EQ(FreeSampleById({3, nullptr}), 0u);
    ASSERT_EQ(freed_.size(), 1u);
    EXPECT_EQ(freed_[0], reinterpret_cast<kernel::ObjectDataItem*>(&marker));
    EXPECT_EQ(FindSample({3, nullptr}, &found), ERR_FINDSAMPLE);
    // A second free finds no record, so the data is not released twice.
    EXPECT_EQ(FreeSampleById({3, nullptr}), ERR_FINDSAMPLE);
    EXPECT_EQ(Sounds().samples, nullptr);
}

TEST_F(SoundObjectsTest, AutomaticSamplesAreFoundByHandleAndAllFreedAtClose) {
    SampleRecord* a = nullptr;
    SampleRecord* b = nullptr;
    // Number 0 asks for an automatic sample, which is then found by its handle rather than by
    // number.
    ASSERT_EQ(AddSample(0, Pcm({1, 2}), 0, &a), 0u);
    ASSERT_EQ(AddSample(7, Pcm({3}), 0, &b), 0u);
    ASSERT_NE(a->handle, nullptr);
    SampleRecord* found = nullptr;
    ASSERT_EQ(FindSample({0, a->handle}, &found), 0u);
    EXPECT_EQ(found, a);
    // A record cannot be made without PCM.
    EXPECT_EQ(AddSample(8, nullptr, 0, &found), ERR_WRONGUSAGE);

    static int marker;
    b->data = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    FreeAllSoundObjects();
    EXPECT_EQ(Sounds().samples, nullptr);
    // One release for two records, since a was given no data.
    EXPECT_EQ(freed_.size(), 1u);
    EXPECT_EQ(FindSample({7, nullptr}, &found), ERR_FINDSAMPLE);
}

TEST_F(SoundObjectsTest, CopyKeepsPcmSettingsAndTheDataGiven) {
    SampleRecord* s = nullptr;
    ASSERT_EQ(AddSample(3, Pcm({1, 2, 3}), 5, &s), 0u);
    s->volume = 20;
    s->panning = 7;
    static int marker;
    auto* items = reinterpret_cast<kernel::ObjectDataItem*>(&marker);
    SampleRecord* c = nullptr;
    ASSERT_EQ(CopySampleRecord(*s, 9, items, &c), ERR_NONE);
    EXPECT_EQ(c->id, 9);
    // The copy has a separate buffer with equal bytes, so replacing the PCM of one leaves the
    // other alone.
    EXPECT_NE(c->pcm.get(), s->pcm.get());
    EXPECT_EQ(c->pcm->data, s->pcm->data);
    EXPECT_EQ(c->volume, 20);
    EXPECT_EQ(c->panning, 7);
    EXPECT_EQ(c->pitch, 8000);
    EXPECT_EQ(c->size, 3);
    EXPECT_EQ(c->loader, 5u);
    // The data is the pointer handed in, not one taken from the source record.
    EXPECT_EQ(c->data, items);
    SampleRecord* found = nullptr;
    ASSERT_EQ(FindSample({9, nullptr}, &found), 0u);
    EXPECT_EQ(found, c);
    // An automatic copy gets a handle.
    ASSERT_EQ(CopySampleRecord(*s, 0, nullptr, &c), ERR_NONE);
    EXPECT_NE(c->handle, nullptr);
}

TEST_F(SoundObjectsTest, MusicOpensFromAFileAndCloses) {
    test::TempDir dir;
    // 800 bytes of eight-bit mono at 8000 Hz, a tenth of a second.
    std::string pcm(800, '\x40');
    test::WriteFile(dir.file("m.wav"), test::MakeWave(1, 8000, 8, pcm));
    MusicRecord* m = nullptr;
    ASSERT_EQ(OpenMusicFile({.id = 4, .fileName = dir.file("m.wav"), .loader = {}, .adapter = {}}, &m), ERR_NONE);
    EXPECT_EQ(m->kind, kMusicStream);
    EXPECT_EQ(m->fileName, dir.file("m.wav"));
    MusicRecord* found = nullptr;
    ASSERT_EQ(FindMusic({4, nullptr}, &found), ERR_NONE);
    EXPECT_EQ(found, m);
    EXPECT_EQ(CloseMusic({4, nullptr}), ERR_NONE);
    EXPECT_EQ(FindMusic({4, nullptr}, &found), ERR_FINDMUSIC);
    EXPECT_EQ(CloseMusic({4, nullptr}), ERR_FINDMUSIC);
    EXPECT_EQ(Sounds().musics, nullptr);

    // Nothing there, or not a sound: no record.
    test::WriteFile(dir.file("x.wav"), "not a sound at all");
    for (const char* name : {"missing.wav", "x.wav"}) {
        // On the first round m still points at the record closed above, so it is cleared to show
        // that a failed open stores nothing in it.
        m = nullptr;
        EXPECT_NE(OpenMusicFile({.id = 5, .fileName = dir.file(name), .loader = {}, .adapter = {}}, &m), ERR_NONE) << name;
        EXPECT_EQ(m, nullptr) << name;
        EXPECT_EQ(Sounds().musics, nullptr) << name;
    }
}

// The closer frees every record with its data, each once.
TEST_F(SoundObjectsTest, CloseSoundEngineFreesEveryRecord) {
    static int first, second;
    // Takes the marker by reference, so the pointer is the static's address and stays the same
    // each time it is built.
    auto item = [](int& marker) { return reinterpret_cast<kernel::ObjectDataItem*>(&marker); };
    SampleRecord* a = nullptr;
    SampleRecord* b = nullptr;
    ASSERT_EQ(AddSample(1, Pcm({1}), 0, &a), 0u);
    ASSERT_EQ(AddSample(0, Pcm({2}), 0, &b), 0u);
    a->data = item(first);
    b->data = item(second);
    CloseSoundEngine();
    ASSERT_EQ(freed_.size(), 2u);
    // The order of release is left open, so the test searches for each pointer; with two entries
    // and two different pointers found, each was released once.
    EXPECT_NE(std::find(freed_.begin(), freed_.end(), item(first)), freed_.end());
    EXPECT_NE(std::find(freed_.begin(), freed_.end(), item(second)), freed_.end());
    SampleRecord* found = nullptr;
    EXPECT_EQ(FindSample({1, nullptr}, &found), ERR_FINDSAMPLE);
    // Opens the records again so that TearDown meets the same state as after the other tests.
    ASSERT_EQ(OpenSoundObjects(), 0u);
}

}  // namespace
}  // namespace tb::sound
