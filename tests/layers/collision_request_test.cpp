// Collision's engine without a script library: the arguments as values,
// each checked in the order the mode uses it.
#include <gtest/gtest.h>

#include <initializer_list>

#include "common/error_arg.h"
#include "scene/steps/collision_request.h"

namespace tb::test {
namespace {

using layers::CollisionRequest;
using layers::TagReadError;

CollisionRequest Numbers(int32_t mode, std::initializer_list<int32_t> values) {
    CollisionRequest r{.mode = mode, .args = {}};
    for (int32_t v : values) {
        layers::CollisionArg& a = r.args.emplace_back();
        a.number.present = a.id.present = a.isNumber = true;
        a.number.value = v;
        a.id.value = kernel::ObjectID{v, nullptr};
    }
    return r;
}

TEST(CollisionRequestTest, ArgumentsAreCheckedInTheOrderTheModeUsesThem) {
    int32_t hit = -1;
    TagReadError readError;
    ASSERT_EQ(layers::TestCollision(Numbers(layers::COLLIDE_BOX, {0, 0, 10, 10, 9, 0, 10, 10}), &hit, &readError),
              ERR_NONE);
    EXPECT_EQ(hit, 1);
    ASSERT_EQ(layers::TestCollision(Numbers(layers::COLLIDE_BOX, {0, 0, 10, 10, 10, 0, 10, 10}), &hit, &readError),
              ERR_NONE);
    EXPECT_EQ(hit, 0);
    // The first broken argument the walk reaches counts, with its own error
    // arguments.
    CollisionRequest r = Numbers(layers::COLLIDE_BOX, {0, 0, 10, 10, 9, 0, 10, 10});
    r.args[6].number.error = {.code = ERR_NUMEXPECTED, .arg = "", .numArg = 8, .raised = true};
    r.args[2].number.error = {.code = ERR_NUMEXPECTED, .arg = "", .numArg = 4, .raised = true};
    EXPECT_EQ(layers::TestCollision(r, &hit, &readError), ERR_NUMEXPECTED);
    EXPECT_EQ(readError.numArg, 4);
    EXPECT_EQ(GetErrorNumArg(), 4);
    // An unknown mode, and layers without a display, fail before any
    // argument is looked at.
    readError = {};
    EXPECT_EQ(layers::TestCollision({.mode = 99, .args = r.args}, &hit, &readError), ERR_WRONGUSAGE);
    EXPECT_EQ(layers::TestCollision({.mode = layers::COLLIDE_LAYER, .args = r.args}, &hit, &readError),
              ERR_NOLAYERS);
    EXPECT_EQ(readError.code, ERR_NONE);
}

}  // namespace
}  // namespace tb::test
