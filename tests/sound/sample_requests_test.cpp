// The sample requests of the sound engine without a script: building
// samples from values and from memory blocks, inserting, mixing and the
// settings of a sample, with the errors in the order the commands give them.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "kernel/runtime_state.h"
#include "sound/sample_buffer.h"
#include "sound/sample_edit.h"
#include "sound/sample_requests.h"
#include "sound/sound_objects.h"
#include "stdlib/memblock/memory_blocks.h"
#include "support/scoped_script_data.h"

namespace tb::sound {
namespace {

// Runs the sample requests directly against a newly opened runtime state and checks the error
// code, the resulting record and its PCM values. Most tests get their samples from Values, which
// passes a list through Feed into a request and then creates the sample from it. Samples are
// afterwards addressed by number, so a test can look one up again to see whether a request
// replaced, kept or freed it. Setup opens the runtime state before the sound objects, and teardown
// releases the objects before it closes the state.
class SampleRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closed first so that a state left open earlier in the process is not carried into this
        // test.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(OpenSoundObjects(), 0u);
    }
    void TearDown() override {
        FreeAllSoundObjects();
        // The head is read again on each pass, so the loop ends only because destroying a block
        // takes it off the list. The cast relies on the object header lying at the start of the
        // block.
        kernel::ObjectHeader** head = stdlib::MemBlockListHead();
        while (*head) stdlib::DestroyMemBlock(reinterpret_cast<stdlib::MemoryBlock*>(*head));
        kernel::CloseRuntimeState();
    }
    static NewSampleId Numbered(int32_t id) { return {false, id}; }
    // A numbered 8-bit mono sample at 8000 Hz of the given values.
    static SampleRecord* Values(int32_t id, std::vector<double> values) {
        CreateSampleRequest r;
        r.id = Numbered(id);
        r.rate = 8000;
        Feed(&r, values);
        SampleRecord* s = nullptr;
        // An ASSERT cannot be used in a function that returns a value, so a failure is only
        // recorded here and the returned pointer may be null.
        EXPECT_EQ(CreateSample(r, &s), 0u);
        return s;
    }
    // The values as a script table would give them (nil past the end).
    static void Feed(CreateSampleRequest* r, const std::vector<double>& values) {
        ReadSampleValues(r, [&](int64_t i) -> std::optional<double> {
            // The cast turns a negative index into a huge one, so it also counts as past the end.
            if (size_t(i) >= values.size()) return std::nullopt;
            return values[size_t(i)];
        });
    }
    static std::vector<int32_t> Bytes(const SampleRecord* s) { return SampleValues(*s->pcm); }
};

TEST_F(SampleRequestsTest, ValuesAreCountedCheckedAndPacked) {
    struct Case {
        int32_t format;
        int64_t frames;
        // What the reader must leave in valueCount. With 0 frames the values are counted up to the
        // first nil, so {1, -2, 127} gives 3; with 4 mono frames the count is 4 even if one value
        // is given. The 16-bit case asks for twice the byte limit, so its count stays 0 and
        // creation reports the lack of memory.
        int64_t count;
        std::vector<double> values;
        ErrorCode expected;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {0, 0, 3, {1, -2, 127}, ERR_NONE},
        {2, 0, 3, {1, 2, 3}, ERR_WRONGUSAGE},  // stereo: an odd count is no whole frame
        {0, 0, 0, {}, ERR_WRONGUSAGE},
        {0, 4, 4, {5}, ERR_NONE},  // missing values are silence
        {1, int64_t(kMaxSampleBytes), 0, {}, ERR_MEM},
        // The range of the format, after truncation toward zero; NaN is in
        // no range. The count is checked before the values.
        {0, 0, 2, {1, 128}, ERR_SMPRANGE},
        {0, 0, 2, {-128.9, 127.9}, ERR_NONE},
        {0, 0, 1, {-129}, ERR_SMPRANGE},
        {1, 0, 2, {-32768.5, 32767}, ERR_NONE},
        {1, 0, 1, {32768}, ERR_SMPRANGE},
        {0, 0, 1, {nan}, ERR_SMPRANGE},
        {2, 0, 3, {1, 2, 300}, ERR_WRONGUSAGE},
        {0, 2, 2, {1, 2, 300}, ERR_NONE},  // values beyond the frames are not read
    };
    for (const Case& c : cases) {
        CreateSampleRequest r;
        r.id = Numbered(1);
        r.rate = 8000;
        r.format = c.format;
        r.frames = c.frames;
        Feed(&r, c.values);
        EXPECT_EQ(r.valueCount, c.count);
        SampleRecord* s = nullptr;
        EXPECT_EQ(CreateSample(r, &s), c.expected) << c.format << " " << c.frames << " " << c.count;
        // A failed request must leave the output pointer null, as it was set before the call.
        EXPECT_EQ(s != nullptr, c.expected == ERR_NONE);
        // Each case creates sample 1 again, so a success is freed before the next one.
        if (s) (void)FreeSampleById({1, nullptr});
    }
    SampleRecord* s = Values(2, {1, -2.7, 127});
    ASSERT_TRUE(s);
    // -2.7 becomes -2, which tells truncation toward zero from rounding down or to nearest, both
    // of which give -3.
    EXPECT_EQ(Bytes(s), (std::vector<int32_t>{1, -2, 127}));
    EXPECT_EQ(s->pitch, 8000);
}

// A bad format or frame count is wrong usage even with a rate that is too
// low: the rate is checked last.
TEST_F(SampleRequestsTest, NewSampleShapeChecksFormatAndFramesBeforeTheRate) {
    // The frame check arrives as a ready-made yes or no, so the cases need no real frame counts.
    struct Case {
        int32_t format;
        bool framesFit;
        int32_t rate;
        ErrorCode expected;
    };
    // Formats 0 and 3 pass while -1 and 4 do not, and a rate of 256 passes while 255 does not.
    // Format 4 with rate 100 breaks two rules and must report the format.
    const Case cases[] = {
        {0, true, 256, ERR_NONE},       {3, true, 44100, ERR_NONE},    {-1, true, 8000, ERR_WRONGUSAGE},
        {4, true, 8000, ERR_WRONGUSAGE}, {0, false, 8000, ERR_WRONGUSAGE}, {4, true, 100, ERR_WRONGUSAGE},
        {0, false, 0, ERR_WRONGUSAGE},  {1, true, 255, ERR_LOWFREQ},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNewSampleShape(c.format, c.framesFit, c.rate), c.expected)
            << c.format << " " << c.framesFit << " " << c.rate;
}

TEST_F(SampleRequestsTest, MemorySourceChecksTheBlockAndSwapsWideValues) {
    stdlib::MemoryBlock* block = nullptr;
    ASSERT_EQ(stdlib::CreateMemBlock(7, 6, &block), 0u);
    const uint8_t bytes[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    std::memcpy(block->data, bytes, 6);
    CreateSampleRequest r;
    r.id = Numbered(1);
    r.rate = 8000;
    r.format = 1;  // MONO16
    r.source = SampleSource::kMemory;
    r.frames = 2;
    // The same request is corrected step by step, so each new error also shows that the fields set
    // earlier now pass. Two MONO16 frames need 4 bytes throughout.
    SampleRecord* s = nullptr;
    EXPECT_EQ(CreateSample(r, &s), ERR_WRONGUSAGE);  // no block named
    r.hasObject = true;
    r.object = {8, nullptr};
    EXPECT_EQ(CreateSample(r, &s), ERR_FINDMEMBLK);
    r.object = {7, nullptr};
    r.offset = 3;  // 4 bytes from 3 pass the end of 6
    EXPECT_EQ(CreateSample(r, &s), ERR_MEMRANGE);
    r.offset = -1;
    EXPECT_EQ(CreateSample(r, &s), ERR_WRONGUSAGE);
    // Offset 1 takes the bytes 02 03 04 05, which end at 5 and so fit into the block of 6.
    // Swapping within each 16-bit value gives 03 02 05 04.
    r.offset = 1.9;  // truncated
    r.swap = true;
    ASSERT_EQ(CreateSample(r, &s), 0u);
    ASSERT_EQ(s->pcm->data.size(), 4u);
    EXPECT_EQ(s->pcm->data[0], 0x03);
    EXPECT_EQ(s->pcm->data[1], 0x02);
    EXPECT_EQ(s->pcm->data[2], 0x05);
    EXPECT_EQ(s->pcm->data[3], 0x04);
    // Zero frames is refused for a memory source, whereas a request made from values then takes
    // its length from their count.
    r.frames = 0;
    EXPECT_EQ(CreateSample(r, &s), ERR_WRONGUSAGE);
}

TEST_F(SampleRequestsTest, InsertPutsTheSourceInsideTheDestination) {
    ASSERT_TRUE(Values(1, {1, 2, 3, 4}));
    SampleRecord* d = Values(2, {9, 9});
    ASSERT_TRUE(d);
    InsertSampleRequest r;
    // Source and destination are the same existing sample, so the refusal is about inserting a
    // sample into itself and not about a failed lookup.
    r.source = {1, nullptr};
    r.dest = {1, nullptr};
    EXPECT_EQ(InsertSample(r), ERR_WRONGUSAGE);
    r.dest = {3, nullptr};
    EXPECT_EQ(InsertSample(r), ERR_FINDSAMPLE);
    r.dest = {2, nullptr};
    // Positions count from 0: one value of the destination stays in front of the inserted four and
    // the other follows them.
    r.position = 1;
    r.frames = 99;  // beyond the source: all of it
    ASSERT_EQ(InsertSample(r), 0u);
    EXPECT_EQ(Bytes(d), (std::vector<int32_t>{9, 1, 2, 3, 4, 9}));
    // The 2 old and 4 new values make 6; in 8-bit mono this is the same number in frames and in
    // bytes.
    EXPECT_EQ(d->size, 6);
}

TEST_F(SampleRequestsTest, MixChecksEverySourceBeforeReplacingItsTarget) {
    ASSERT_TRUE(Values(1, {10, 20, 30, 40}));
    // The mix below targets number 5 too, so this record shows whether a refused mix has touched
    // its target.
    SampleRecord* kept = Values(5, {7});
    ASSERT_TRUE(kept);
    MixSampleRequest r;
    r.id = Numbered(5);
    r.frames = 4;
    r.rate = 8000;
    MixSourceRequest source;
    source.id = {1, nullptr};
    struct Case {
        MixSourceRequest source;
        ErrorCode expected;
    };
    MixSourceRequest lowPitch = source, negative = source, unknown = source;
    lowPitch.hasPitch = true;
    lowPitch.pitch = 0.5;
    negative.offset = -1;
    unknown.id = {4, nullptr};
    for (const Case& c : {Case{lowPitch, ERR_WRONGUSAGE}, Case{negative, ERR_SMPRANGE}, Case{unknown, ERR_FINDSAMPLE}}) {
        // The faulty source comes second, so a mix that replaced its target after checking only
        // the first source would fail here.
        r.sources = {source, c.source};
        SampleRecord* s = nullptr;
        EXPECT_EQ(MixSample(r, &s), c.expected);
        SampleRecord* still = nullptr;
        EXPECT_EQ(FindSample({5, nullptr}, &still), 0u);
        EXPECT_EQ(still, kept);
    }
    // The sources still hold the unknown sample from the last case, so ERR_MEM also shows that the
    // size is checked before the sources are looked up.
    r.frames = int64_t(kMaxSampleBytes) + 1;
    SampleRecord* s = nullptr;
    EXPECT_EQ(MixSample(r, &s), ERR_MEM);
    r.frames = 4;
    r.sources = {source};
    ASSERT_EQ(MixSample(r, &s), 0u);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pcm->frames, 4u);
    // Number 5 now finds the 4-frame mix instead of the single value it held before.
    EXPECT_EQ(FindSample({5, nullptr}, &s), 0u);
    EXPECT_EQ(s->pcm->frames, 4u);
}

TEST_F(SampleRequestsTest, CopyRefusesItsOwnSourceAndReplacesTheTarget) {
    SampleRecord* source = Values(1, {1, 2});
    ASSERT_TRUE(Values(2, {3}));
    CopySampleRequest r;
    r.source = {1, nullptr};
    r.target = Numbered(1);
    SampleRecord* found = nullptr;
    EXPECT_EQ(PrepareSampleCopy(r, &found), ERR_WRONGUSAGE);
    r.target = Numbered(2);
    // Preparing the copy already frees the old target: sample 2 cannot be found until CopySample
    // creates it again. The source record found here stays valid for that second step.
    ASSERT_EQ(PrepareSampleCopy(r, &found), 0u);
    EXPECT_EQ(found, source);
    SampleRecord* gone = nullptr;
    EXPECT_EQ(FindSample({2, nullptr}, &gone), ERR_FINDSAMPLE);
    SampleRecord* copy = nullptr;
    ASSERT_EQ(CopySample(r, *found, nullptr, &copy), 0u);
    EXPECT_EQ(Bytes(copy), (std::vector<int32_t>{1, 2}));
}

// A copy takes a copy of the source's script values; a copy refused before
// (its own source, a missing source, no memory for the values) frees none.
TEST_F(SampleRequestsTest, CopyTakesACopyOfTheSourceDataOnlyWhenItCanCopy) {
    static int sourceData, copiedData;
    auto item = [](int& marker) { return reinterpret_cast<kernel::ObjectDataItem*>(&marker); };
    std::vector<kernel::ObjectDataItem*> freed;
    // The callback below captures this by reference, so changing it later decides whether the next
    // duplication succeeds.
    ErrorCode copyResult = ERR_NONE;
    tb::test::ScopedScriptData table({
        .freeObjectData = [&](kernel::ObjectDataItem* head) { freed.push_back(head); },
        .dupObjectData = [&](const kernel::ObjectDataItem* source, kernel::ObjectDataItem** out) {
            EXPECT_EQ(source, item(sourceData));
            if (copyResult) return copyResult;
            *out = item(copiedData);
            return ERR_NONE;
        },
        .releaseRef = nullptr,
    });
    SampleRecord* source = Values(1, {1, 2});
    source->data = item(sourceData);

    SampleRecord* copy = nullptr;
    ASSERT_EQ(CopySampleWithData({{1, nullptr}, Numbered(2)}, &copy), ERR_NONE);
    EXPECT_EQ(copy->data, item(copiedData));
    EXPECT_EQ(Bytes(copy), (std::vector<int32_t>{1, 2}));

    // The error of the duplication must come back unchanged as the result of the copy.
    copyResult = ERR_MEM;
    EXPECT_EQ(CopySampleWithData({{1, nullptr}, Numbered(3)}, &copy), ERR_MEM);
    EXPECT_EQ(CopySampleWithData({{1, nullptr}, Numbered(1)}, &copy), ERR_WRONGUSAGE)
        << "its own source is refused before anything is copied";
    EXPECT_TRUE(freed.empty());

    // Duplication would succeed again, so only the missing source 7 can cause the next error.
    copyResult = ERR_NONE;
    EXPECT_EQ(CopySampleWithData({{7, nullptr}, Numbered(3)}, &copy), ERR_FINDSAMPLE);
    EXPECT_TRUE(freed.empty());

    // Teardown frees both samples after the locals captured by the callbacks are gone, so the
    // marker addresses are taken out first. This relies on the failed copies above having left the
    // pointer to sample 2 unchanged.
    source->data = nullptr;
    copy->data = nullptr;
}

TEST_F(SampleRequestsTest, SettingsWaitForAnOutputAndMapTheirValues) {
    // Without an output the settings change nothing and find nothing.
    EXPECT_EQ(ChangeSampleSetting({{9, nullptr}, SampleSetting::kPitch, 10}), 0u);
    // Starts as true so that the false below must have been written by the call. The made-up
    // pointer further down serves the same purpose and is only compared, never followed.
    bool playing = true;
    EXPECT_EQ(IsSamplePlaying({9, nullptr}, &playing), 0u);
    EXPECT_FALSE(playing);
    const SampleBuffer* pcm = reinterpret_cast<const SampleBuffer*>(1);
    EXPECT_EQ(WatchSample({9, nullptr}, &pcm), 0u);
    EXPECT_EQ(pcm, nullptr);

    struct Pan {
        double in;
        int32_t out;
    };
    // The first three inputs are special values with fixed results: centre 128, 0 and 255. Others
    // are truncated and limited to 0 to 255, so -5 gives 0, 300 gives 255 and 77.9 gives 77.
    for (const Pan& p : {Pan{-100000, 128}, Pan{-90000, 0}, Pan{-80000, 255}, Pan{-5, 0}, Pan{300, 255}, Pan{77.9, 77}})
        EXPECT_EQ(MapPanning(p.in), p.out) << p.in;
    // Volumes are limited to 0 to 64; the inputs lie just outside both ends.
    EXPECT_EQ(ClampVolume(-3), 0u);
    EXPECT_EQ(ClampVolume(65), 64u);
}

TEST_F(SampleRequestsTest, SampleHoldsFollowsItsBuffer) {
    SampleRecord* s = Values(1, {1});
    ASSERT_TRUE(s);
    // A plain pointer that does not keep the buffer alive. After the free it may only be compared,
    // and the answer must be false because sample 1 no longer exists.
    const SampleBuffer* pcm = s->pcm.get();
    EXPECT_TRUE(SampleHolds({1, nullptr}, pcm));
    ASSERT_EQ(FreeSampleById({1, nullptr}), 0u);
    EXPECT_FALSE(SampleHolds({1, nullptr}, pcm));
}

}  // namespace
}  // namespace tb::sound
