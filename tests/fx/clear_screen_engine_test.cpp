// The fx engine's ClearScreen step and option walk on values, without a
// script: keys apply in order up to the first one whose reading failed, and
// the blank picture never outlives the step.
#include "layers/engine/engine_fixture.h"

#include "common/error_arg.h"
#include "fx/clear_screen.h"

namespace tb::test {
namespace {

// Builds the outcome of an option read that already failed with its script error raised, so a test
// can hand the failure over as a plain value with no script stack involved.
layers::TagReadError RaisedRead(ErrorCode code, const char* arg) {
    return {.code = code, .arg = arg, .numArg = 0, .raised = true};
}

// Counts by walking the linked list; an equal count before and after a call shows that the blank
// picture was taken out again.
int32_t Pictures() {
    int32_t n = 0;
    for (image::BGPicNode* b = image::FirstBGPic(); b; b = b->Next()) ++n;
    return n;
}

TEST(FXOptionKeys, KeysApplyInOrderUpToTheFirstFailedRead) {
    fx::FXOptionKeys keys;
    keys.type = {.present = true, .value = 5, .error = {}};
    // The failure sits between two good keys: type before it must land in the context as effect 5,
    // while dx = 3 after it must leave x at 0.
    keys.speed.error = RaisedRead(ERR_NUMTABLEARG, "speed");
    keys.dx = {.present = true, .value = 3, .error = {}};
    fx::FXContext ctx;
    layers::TagReadError failed;
    EXPECT_EQ(fx::ApplyFXOptionKeys(keys, &ctx, &failed), ERR_NUMTABLEARG);
    EXPECT_EQ(ctx.effect, 5);
    EXPECT_EQ(ctx.x, 0) << "dx comes after the failed key";
    EXPECT_TRUE(failed.raised);
    EXPECT_STREQ(GetErrorArg(), "speed");

    // The flags read as numbers; absent keys keep the defaults.
    fx::FXOptionKeys flags;
    // A value of 2 shows that any nonzero number switches a flag on, not just 1.
    flags.async = {.present = true, .value = 2, .error = {}};
    flags.noBorderFade = {.present = true, .value = 0, .error = {}};
    fx::FXContext c2;
    // Set beforehand, so the false checked below can only come from the key's 0 and not from a
    // default.
    c2.noBorderFade = true;
    ASSERT_EQ(fx::ApplyFXOptionKeys(flags, &c2, &failed), ERR_NONE);
    EXPECT_TRUE(c2.async);
    EXPECT_FALSE(c2.noBorderFade);
    EXPECT_EQ(c2.speed, fx::kNormalSpeed);
    EXPECT_EQ(c2.undoLevel, 1);
}

class ClearScreenEngineTest : public EngineTest {};

TEST_F(ClearScreenEngineTest, ThePictureGoesOnEveryError) {
    const int32_t before = Pictures();
    ASSERT_GT(before, 0);
    fx::ClearScreenRequest table{.effect = 1, .colour = 0xFF00FF, .table = true, .keys = {}, .positional = {}};
    table.keys.noBorderFade.error = RaisedRead(ERR_NUMTABLEARG, "noborderfade");
    fx::ClearScreenRequest async = table;
    // Drops the failed noborderfade read copied from the table request; left in, it could end the
    // call with ERR_NUMTABLEARG instead.
    async.keys = {};
    async.keys.async = {.present = true, .value = 1, .error = {}};
    fx::ClearScreenRequest positional{.effect = 1, .colour = 0, .table = false, .keys = {}, .positional = {}};
    positional.positional[2].error = RaisedRead(ERR_NUMEXPECTED, "");
    const struct {
        const char* what;
        const fx::ClearScreenRequest* request;
        ErrorCode code;
    } cases[] = {
        {"a failed key", &table, ERR_NUMTABLEARG},
        {"an asynchronous run", &async, ERR_WRONGUSAGE},
        {"a failed positional argument", &positional, ERR_NUMEXPECTED},
    };
    for (const auto& c : cases) {
        fx::FXContext ctx;
        // A non-null marker, never dereferenced here: finding nullptr afterwards proves that the
        // failing call itself reset the handle.
        void* handle = reinterpret_cast<void*>(1);
        layers::TagReadError failed;
        EXPECT_EQ(fx::ClearScreen(*c.request, &ctx, &handle, &failed), c.code) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(Pictures(), before) << c.what;
    }
    // Without a current display nothing is looked at.
    display::Displays().currentDisplay = nullptr;
    fx::FXContext ctx;
    void* handle = nullptr;
    layers::TagReadError failed;
    // This request gave ERR_NUMTABLEARG above, so ERR_FINDDISPLAY with an untouched failure record
    // shows the display being checked first.
    EXPECT_EQ(fx::ClearScreen(table, &ctx, &handle, &failed), ERR_FINDDISPLAY);
    EXPECT_EQ(failed.code, ERR_NONE);
}

}  // namespace
}  // namespace tb::test
