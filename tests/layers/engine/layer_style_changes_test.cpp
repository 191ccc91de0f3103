// The layer style engine's position-and-frame step without a script
// library: the layer given moves (not another of the same name), an axis
// at kKeepPosition stays, and anim frames resolve as a style change asks.
#include <gtest/gtest.h>

#include <cstring>

#include "layers/engine/engine_fixture.h"
#include "scene/layering/layer_order.h"
#include "scene/layering/layer_style_changes.h"

namespace tb::test {
namespace {

class LayerStyleChangesTest : public EngineTest {};

TEST_F(LayerStyleChangesTest, PositionStepMovesTheRecordGiven) {
    const ObjectID brush = MakeBrush(Num(1), kRed, 2, 2);
    layers::tbLayer* named = BrushLayer(brush, 1, 1);
    named->name = strdup("n");
    layers::tbLayer* unnamed = BrushLayer(brush, 4, 4);
    // A second layer of the same name: the step moves the record it is
    // given, not the first layer of that name.
    layers::tbLayer* twin = BrushLayer(brush, 2, 6);
    twin->name = strdup("n");
    EXPECT_EQ(layers::SetLayerPositionAndFrame(named, 7, 8, 1, false), ERR_NONE);
    EXPECT_EQ(layers::SetLayerPositionAndFrame(unnamed, 9, 2, 1, false), ERR_NONE);
    EXPECT_EQ(layers::SetLayerPositionAndFrame(twin, layers::kKeepPosition, 0, 1, false), ERR_NONE);
    EXPECT_EQ(twin->original->x, 2);
    EXPECT_EQ(twin->original->y, 0);
    EXPECT_EQ(named->original->x, 7);
    EXPECT_EQ(named->original->y, 8);
    EXPECT_EQ(unnamed->original->x, 9);
    EXPECT_EQ(unnamed->original->y, 2);
    Compose();
    EXPECT_EQ(At(7, 8), kRed);
    EXPECT_EQ(At(1, 1), kGreen);
}

TEST(AnimLayerFrame, ResolvesAsAStyleChangeAsks) {
    struct Case {
        int32_t count, current, asked;
        ErrorCode want;
        int32_t index;
    };
    const Case cases[] = {
        {5, 2, 1, ERR_NONE, 0},  {5, 2, 5, ERR_NONE, 4},      {5, 2, 0, ERR_NONE, 3},
        {5, 4, 0, ERR_NONE, 0},  {5, 2, -1, ERR_NONE, 4},     {5, 2, 6, ERR_ANIMFRAME, -7},
        {5, 2, -2, ERR_ANIMFRAME, -7}, {0, 0, 0, ERR_ANIMFRAME, -7}, {0, 0, -1, ERR_ANIMFRAME, -7},
    };
    for (const Case& c : cases) {
        int32_t index = -7;
        EXPECT_EQ(layers::ResolveAnimLayerFrame(c.count, c.current, c.asked, &index), c.want) << c.asked;
        EXPECT_EQ(index, c.index) << c.count << " " << c.current << " " << c.asked;
    }
}

}  // namespace
}  // namespace tb::test
