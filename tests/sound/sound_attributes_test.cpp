// GetAttribute's answers for samples from the sound engine, without a
// script: typed values, what needs the audio device, and the errors.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_codes.h"
#include "kernel/errors.h"
#include "kernel/runtime_state.h"
#include "scene/records/attribute_numbers.h"
#include "sound/audio_engine.h"
#include "sound/sample_requests.h"
#include "sound/sound_attributes.h"
#include "sound/sound_objects.h"

namespace tb::sound {
namespace {

// Checks what SampleAttribute answers for sample 3, which SetUp makes anew for each fixture test
// as 4000 mono frames at a rate of 8000. The tests reach it through Ask, which clears the answer
// first so that values from an earlier query cannot satisfy a later check. The runtime state has
// to be up before the sound objects are opened, and TearDown releases them in the reverse order.
// The format type test needs none of this, as it calls a plain mapping function.
class SoundAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test in the same process may have left the runtime state open, so it is
        // closed before being set up again.
        kernel::CloseRuntimeState();
        ASSERT_EQ(kernel::InitRuntimeState(), 0u);
        ASSERT_EQ(OpenSoundObjects(), 0u);
        CreateSampleRequest r;
        r.id = {false, 3};
        r.rate = 8000;
        r.frames = 4000;
        ReadSampleValues(&r, [](int64_t) -> std::optional<double> { return 0.0; });
        SampleRecord* s = nullptr;
        ASSERT_EQ(CreateSample(r, &s), 0u);
    }
    void TearDown() override {
        FreeAllSoundObjects();
        kernel::CloseRuntimeState();
    }
    static ErrorCode Ask(int32_t id, int32_t attribute, display::AttributeAnswer* answer) {
        *answer = display::AttributeAnswer{};
        return SampleAttribute({{id, nullptr}, attribute}, answer);
    }
};

TEST_F(SoundAttributesTest, SampleAnswersAreTypedValues) {
    // The duration follows from the other values: 4000 frames * 1000 / 8000 gives 500 ms.
    const std::pair<int32_t, double> numbers[] = {
        {display::ATTRTYPE, 0},        // 8-bit mono
        {display::ATTRPITCH, 8000},
        {display::ATTRNUMFRAMES, 4000},
        {display::ATTRDURATION, 500},
    };
    display::AttributeAnswer answer;
    for (const auto& [attribute, value] : numbers) {
        ASSERT_EQ(Ask(3, attribute, &answer), ERR_NONE) << attribute;
        ASSERT_EQ(answer.values.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<double>(answer.values[0])) << attribute;
        EXPECT_EQ(std::get<double>(answer.values[0]), value) << attribute;
    }
    ASSERT_EQ(Ask(3, display::ATTRLOADER, &answer), ERR_NONE);
    ASSERT_EQ(answer.values.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<std::string>(answer.values[0]));
    EXPECT_EQ(Ask(3, display::ATTRBITRATE, &answer), ERR_UNKNOWNATTR);
}

TEST_F(SoundAttributesTest, PlayStateNeedsTheDeviceAndMissingSamplesFail) {
    ASSERT_FALSE(AudioDeviceOpen());
    display::AttributeAnswer answer;
    // Sample 3 exists, yet without an open device its position and play state fail with the same
    // code as the missing sample 9 below.
    EXPECT_EQ(Ask(3, display::ATTRPOSITION, &answer), ERR_FINDSAMPLE);
    EXPECT_EQ(tb::GetErrorNumArg(), 3);
    EXPECT_EQ(Ask(3, display::ATTRPLAYING, &answer), ERR_FINDSAMPLE);
    EXPECT_EQ(Ask(9, display::ATTRTYPE, &answer), ERR_FINDSAMPLE);
    int handle = 0;
    // With a pointer in place of a number, the address of a local int matches no sample, and that
    // failure has its own code.
    EXPECT_EQ(SampleAttribute({{0, &handle}, display::ATTRPLAYING}, &answer), ERR_FINDARRAY);
}

TEST(SoundAttributes, FormatTypes) {
    // Codes 0 and 2 share type 0, and 1 and 3 share type 2, so a type cannot be turned back into
    // one code.
    const int32_t expected[] = {0, 2, 0, 2, 1, 3};
    for (int32_t code = 0; code < 6; ++code) EXPECT_EQ(SampleTypeOfFormat(code), expected[code]);
    EXPECT_EQ(SampleTypeOfFormat(-1), -1);
    EXPECT_EQ(SampleTypeOfFormat(6), -1);
}

}  // namespace
}  // namespace tb::sound
