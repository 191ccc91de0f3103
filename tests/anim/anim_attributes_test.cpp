// The anim engine's GetAttribute answers: the lookup comes before the
// attribute and before the frame ATTRFRAMEDELAY asks about.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "anim/anim_attributes.h"
#include "anim/anim_edits.h"
#include "anim/anim_play.h"
#include "scene/pictures/anim_records.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "image/record_fixture.h"
#include "scene/records/attribute_numbers.h"

namespace tb::test::anim {
namespace {

using namespace tb::anim;
using kernel::ObjectID;

// Builds one anim in memory and asks the engine for its attributes by number, comparing the error
// code, the value and the argument error with a table. SetUp makes anim 1 with two 6 x 3 frames
// and gives frame 2 a delay of 40, Ask turns an answer into a plain double, and TearDown frees the
// anims before the base fixture goes. The numbers expected in the table come from SetUp, so the
// two have to change together.
class AnimAttributes : public tb::test::RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        gfx::SetDefaultPixelFormat(gfx::ARGB32);
        AnimFrames frames;
        for (int i = 0; i < 2; ++i) {
            frames.bitmaps.push_back(gfx::AllocColorBitmap(6, 3, 0, nullptr));
            // A null entry stands for a frame without a mask, which is why the ATTRHASMASK row
            // expects 0.
            frames.masks.push_back(nullptr);
            frames.alphas.push_back(nullptr);
        }
        ObjectID id = Num(1);
        AnimObject* a = nullptr;
        ASSERT_EQ(CreateMemoryAnim(&id, 6, 3, &frames, kNoKeyColour, 0, &a), ERR_NONE);
        ASSERT_EQ(SetAnimFrameDelay(id, 2, 40), ERR_NONE);
    }
    void TearDown() override {
        FreeAllAnims();
        RecordTest::TearDown();
    }
    // Writes *value only when the call succeeds with a single double; otherwise the caller's -1
    // stays, so an answer of another type or count fails the value check.
    static ErrorCode Ask(int32_t number, int32_t attribute, layers::TagField<int32_t> frame, double* value,
                         layers::TagReadError* readError) {
        display::AttributeAnswer answer;
        const ErrorCode err = AnimAttribute({Num(number), attribute, frame}, &answer, readError);
        if (!err && answer.values.size() == 1 && std::holds_alternative<double>(answer.values[0]))
            *value = std::get<double>(answer.values[0]);
        return err;
    }
};

TEST_F(AnimAttributes, SizesFramesAndDelays) {
    const layers::TagField<int32_t> none;
    layers::TagField<int32_t> second;
    second.present = true;
    second.value = 2;
    layers::TagField<int32_t> broken;
    // Stands for a frame argument that could not be read as a number. Its error may reach
    // readError only if AnimAttribute gets as far as the frame: anim 1 gives ERR_NUMEXPECTED, the
    // unknown anim 9 gives ERR_FINDANIM with nothing raised.
    broken.error = {.code = ERR_NUMEXPECTED, .arg = "", .numArg = 4, .raised = true};
    struct Case {
        const char* what;
        int32_t anim, attribute;
        layers::TagField<int32_t> frame;
        ErrorCode err;
        double value;
    } cases[] = {
        {"width", 1, display::ATTRWIDTH, none, ERR_NONE, 6},
        {"frames", 1, display::ATTRNUMFRAMES, none, ERR_NONE, 2},
        {"no mask", 1, display::ATTRHASMASK, none, ERR_NONE, 0},
        {"a frame's delay", 1, display::ATTRFRAMEDELAY, second, ERR_NONE, 40},
        {"no frame given", 1, display::ATTRFRAMEDELAY, none, ERR_ANIMFRAME, 0},
        {"a bad frame argument", 1, display::ATTRFRAMEDELAY, broken, ERR_NUMEXPECTED, 0},
        {"the lookup before the frame argument", 9, display::ATTRFRAMEDELAY, broken, ERR_FINDANIM, 0},
        {"an attribute anims do not answer", 1, display::ATTRLAYERS, none, ERR_UNKNOWNATTR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double value = -1;
        layers::TagReadError readError;
        EXPECT_EQ(Ask(c.anim, c.attribute, c.frame, &value, &readError), c.err);
        EXPECT_EQ(readError.raised, c.err == ERR_NUMEXPECTED);
        if (!c.err) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
}  // namespace tb::test::anim
