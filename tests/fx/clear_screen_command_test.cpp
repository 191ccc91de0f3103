// ClearScreen's temporary picture: whatever ends the command (a value of
// the wrong type in the option table or among the positional arguments, an
// asynchronous run asked for), the picture goes again, and without a
// display the display's error comes before any option is looked at.
#include "layers/engine/engine_fixture.h"

#include <string>

#include "fx/fx_context.h"
#include "kernel/errors.h"
#include "scene/pictures/bgpic.h"
#include "libs/transitionfx/transitionfx_bindings.h"

namespace tb::test {
namespace {

class ClearScreenCommandTest : public EngineTest {
protected:
    // ClearScreen(effect, colour, ...) with the option table given as
    // key/value pairs, or positional numbers and strings.
    uint32_t ClearWithTable(const char* key, const char* textValue, double number = 0) {
        return Call(libs::CmdClearScreen, [&] {
            vm::PushNumber(L, 1);
            vm::PushNumber(L, 0xFFFF00);
            vm::NewTable(L);
            vm::PushString(L, key);
            if (textValue) vm::PushString(L, textValue);
            else vm::PushNumber(L, number);
            vm::SetTable(L, -3);
        });
    }
    static int32_t Pictures() {
        int32_t n = 0;
        for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next()) ++n;
        return n;
    }
};

TEST_F(ClearScreenCommandTest, TheBlankPictureGoesWhateverEndsTheCommand) {
    const int32_t before = Pictures();
    ASSERT_GT(before, 0);
    const struct {
        const char* what;
        const char* key;
        const char* text;
        double number;
        uint32_t code;
        const char* message;
    } cases[] = {
        {"a bad first key", "type", "fade", 0, ERR_NUMTABLEARG, "Number expected in table argument \"type\"!"},
        {"a bad later key", "noborderfade", "x", 0, ERR_NUMTABLEARG,
         "Number expected in table argument \"noborderfade\"!"},
        {"an asynchronous run", "async", nullptr, 1, ERR_WRONGUSAGE, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClearWithTable(c.key, c.text, c.number), c.code) << c.what;
        if (c.message) {
            EXPECT_EQ(kernel::ErrorText(int32_t(c.code)), c.message) << c.what;
        }
        EXPECT_EQ(Pictures(), before) << c.what;
    }
    // The positional speed and parameter.
    for (int bad = 3; bad <= 4; ++bad) {
        const uint32_t err = Call(libs::CmdClearScreen, [&] {
            vm::PushNumber(L, 1);
            vm::PushNumber(L, 0xFFFF00);
            for (int i = 3; i <= 4; ++i) {
                if (i == bad) vm::PushString(L, "fast");
                else vm::PushNumber(L, fx::kNormalSpeed);
            }
        });
        EXPECT_EQ(err, ERR_NUMEXPECTED) << bad;
        EXPECT_EQ(kernel::ErrorText(ERR_NUMEXPECTED), "Number expected in argument " + std::to_string(bad) + "!");
        EXPECT_EQ(Pictures(), before) << bad;
    }
}

TEST_F(ClearScreenCommandTest, NoDisplayComesBeforeABadOption) {
    display::Displays().currentDisplay = nullptr;
    EXPECT_EQ(ClearWithTable("speed", "fast"), ERR_FINDDISPLAY);
    EXPECT_EQ(ClearWithTable("async", nullptr, 1), ERR_FINDDISPLAY);
}

}  // namespace
}  // namespace tb::test
