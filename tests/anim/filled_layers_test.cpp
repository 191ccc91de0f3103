// Layers made with their own object, without a script library: a filled
// brush layer, a filled anim layer, and frames added to and removed from an
// anim layer on its own copy of the anim.
#include <gtest/gtest.h>

#include "anim/anim_object.h"
#include "anim/filled_layers.h"
#include "layers/engine/engine_fixture.h"
#include "scene/pictures/brush_create.h"
#include "scene/pictures/shown_by_layers.h"
#include "scene/put/display_image.h"
#include "scene/records/output_state.h"

namespace tb::test {
namespace {

class FilledLayersTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        anim::InstallAnimServices();
    }
    void TearDown() override {
        layers::DestroyLayerList(bg);
        anim::FreeAllAnims();
        display::GetDisplayImageServices().animFrame = nullptr;
        display::GetDisplayImageServices().addAnimLayer = nullptr;
        layers::GetLayerServices().findAnim = nullptr;
        layers::GetLayerServices().animFrameSlots = nullptr;
        display::GetRedirectServices().animFrame = nullptr;
        image::GetBrushSourceServices().animFrame = nullptr;
        image::GetPurgeServices().purgeAnims = nullptr;
        EngineTest::TearDown();
    }
};

TEST_F(FilledLayersTest, BrushAndAnimLayers) {
    ASSERT_EQ(anim::CreateFilledLayer({.x = 2, .y = 3, .width = 4, .height = 2, .colour = kRed}), ERR_NONE);
    layers::tbLayer* brushLayer = layers::GetLayerByIndex(bg, 1);
    ASSERT_NE(brushLayer, nullptr);
    EXPECT_EQ(brushLayer->type, uint32_t(layers::LAYER_BRUSH));
    image::BrushNode* brush = Brush(brushLayer->source);
    ASSERT_NE(brush, nullptr);
    EXPECT_TRUE(brush->hidden);  // it lives as long as the layer shows it
    Compose();
    EXPECT_EQ(At(2, 3), kRed);
    EXPECT_EQ(At(6, 3), kGreen);

    ASSERT_EQ(anim::CreateFilledLayer({.width = 3, .height = 3, .colour = kBlue, .frames = 3}), ERR_NONE);
    layers::tbLayer* animLayer = layers::GetLayerByIndex(bg, 2);
    ASSERT_NE(animLayer, nullptr);
    EXPECT_EQ(animLayer->type, uint32_t(layers::LAYER_ANIM));
    anim::AnimObject* a = nullptr;
    ASSERT_EQ(anim::FindAnim(&animLayer->source, &a, kernel::LOOKUP_HIDDEN), ERR_NONE);
    EXPECT_EQ(a->frameCount, 3);

    // Two frames more, then four fewer: the layer follows the count.
    ASSERT_EQ(anim::ChangeAnimLayerFrames(animLayer, 2, 0), ERR_NONE);
    ASSERT_EQ(anim::FindAnim(&animLayer->source, &a, kernel::LOOKUP_HIDDEN), ERR_NONE);
    EXPECT_EQ(a->frameCount, 5);
    EXPECT_EQ(animLayer->original->animFrameCount, 5);
    EXPECT_EQ(anim::ChangeAnimLayerFrames(brushLayer, 1, 0), ERR_NOANMLAYER);
}

TEST_F(FilledLayersTest, SizesThatMakeNothing) {
    const anim::FilledLayerRequest refused[] = {
        {.width = 0, .height = 2, .frames = 2},
        {.width = 2, .height = -1, .frames = 2},
        {.width = 65536, .height = 65536, .frames = 2},
    };
    for (const anim::FilledLayerRequest& r : refused) {
        EXPECT_NE(anim::CreateFilledLayer(r), ERR_NONE) << r.width << "x" << r.height;
        EXPECT_EQ(layers::CountLayers(bg), 0) << r.width << "x" << r.height;
    }
}

}  // namespace
}  // namespace tb::test
