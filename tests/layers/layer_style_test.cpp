// SetLayerStyle on layer groups: every member of a group takes the common
// keys; the content keys are not read for groups.
#include <gtest/gtest.h>

#include "common/error_codes.h"
#include "kernel/args.h"
#include "layers/engine/engine_fixture.h"
#include "libs/layers/layers_bindings.h"
#include "vm/api.h"

namespace tb::test {
namespace {

class LayerStyleTest : public EngineTest {
protected:
    // SetLayerStyle(layer, {key = value, ...}).
    uint32_t Style(const char* layer, std::initializer_list<std::pair<const char*, double>> fields) {
        return Call(libs::CmdSetLayerStyle, [&] {
            vm::PushString(L, layer);
            vm::NewTable(L);
            for (const auto& [key, value] : fields) {
                vm::PushString(L, key);
                vm::PushNumber(L, value);
                vm::SetTable(L, -3);
            }
        });
    }
    layers::tbLayer* Member(ObjectID brush, int32_t x, int32_t y, const char* group) {
        layers::tbLayer* layer = BrushLayer(brush, x, y);
        std::strncpy(layer->group, group, sizeof layer->group - 1);
        return layer;
    }
};

TEST_F(LayerStyleTest, GroupMembersTakeTheCommonKeys) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    layers::tbLayer* a = Member(brush, 1, 1, "g");
    layers::tbLayer* other = BrushLayer(brush, 3, 3);
    layers::tbLayer* b = Member(brush, 6, 2, "G");
    EXPECT_EQ(Style("g", {{"translatex", 2}, {"transparency", 100}}), 0u);
    EXPECT_EQ(a->original->x, 3);
    EXPECT_EQ(b->original->x, 8);
    EXPECT_EQ(a->transparency, 100);
    EXPECT_EQ(b->transparency, 100);
    EXPECT_EQ(other->original->x, 3);
    EXPECT_EQ(other->transparency, 0);
    // An absolute position moves every member's anchor point there.
    EXPECT_EQ(Style("g", {{"x", 10}, {"y", 5}}), 0u);
    EXPECT_EQ(a->original->x, 10);
    EXPECT_EQ(b->original->x, 10);
    EXPECT_EQ(a->original->y, 5);
    EXPECT_EQ(b->original->y, 5);
    // Content keys are not read for groups: an id of a missing brush is
    // not even looked up.
    EXPECT_EQ(Style("g", {{"id", 99}, {"hidden", 1}}), 0u);
    EXPECT_EQ(a->hidden, 1);
    EXPECT_EQ(a->source.id, 1);
    Compose();
    EXPECT_EQ(At(3, 3), kRed);
}

TEST_F(LayerStyleTest, ThousandMembersInOneCall) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 1, 1);
    std::vector<layers::tbLayer*> members;
    for (int i = 0; i < 1000; ++i) members.push_back(Member(brush, i % W, i % H, "many"));
    EXPECT_EQ(Style("many", {{"translatey", 1}, {"tint", 40}}), 0u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(members[size_t(i)]->original->y, i % H + 1) << i;
        ASSERT_EQ(members[size_t(i)]->filters[16].intArgs[1], 40) << i;
        ASSERT_TRUE(members[size_t(i)]->filters[16].active) << i;
    }
}

}  // namespace
}  // namespace tb::test
