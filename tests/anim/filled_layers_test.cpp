// Layers made with their own object, without a script library: a filled
// brush layer, a filled anim layer, and frames added to and removed from an
// anim layer on its own copy of the anim.
#include <gtest/gtest.h>

#include "anim/anim_play.h"
#include "anim/filled_layers.h"
#include "layers/engine/engine_fixture.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_anims.h"
#include "scene/put/display_image.h"

namespace tb::test {
namespace {

class FilledLayersTest : public EngineTest {
protected:
    void TearDown() override {
        layers::DestroyLayerList(bg);
        anim::FreeAllAnims();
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

// An anim a layer shows is never changed or freed under it: the modifying
// lookup first moves the layer to a hidden copy, freeing only hides an anim
// a layer still shows, and the purge frees hidden anims once no layer shows
// them.
TEST_F(FilledLayersTest, AnAnimALayerShowsIsCopiedBeforeItChangesAndPurgedAfter) {
    anim::AnimFrames frames;
    for (uint32_t colour : {kRed, kBlue}) {
        gfx::BitmapHandle* b = gfx::AllocColorBitmap(4, 4, 0, nullptr);
        ASSERT_NE(b, nullptr);
        gfx::FillBitmapRect(b, 0, 0, 4, 4, colour);
        frames.bitmaps.push_back(b);
        frames.masks.push_back(nullptr);
        frames.alphas.push_back(nullptr);
    }
    ObjectID id = Num(5);
    anim::AnimObject* a = nullptr;
    ASSERT_EQ(anim::CreateMemoryAnim(&id, 4, 4, &frames, anim::kNoKeyColour, 0, &a), ERR_NONE);
    const auto show = [&](int32_t x) {
        layers::tbLayer* layer = nullptr;
        const display::DisplayImageArgs args{.type = layers::LAYER_ANIM, .id = id, .frame = 1, .x = x,
                                             .outLayer = &layer};
        EXPECT_EQ(display::DisplayImageObject(args), ERR_NONE);
        return layer;
    };
    layers::tbLayer* first = show(0);
    ASSERT_NE(first, nullptr);
    Compose();
    EXPECT_EQ(At(1, 1), kBlue);
    EXPECT_EQ(At(6, 1), kGreen);

    // A change: the layer gets a hidden copy, the anim is the script's own.
    anim::AnimObject* found = nullptr;
    ASSERT_EQ(anim::FindAnim(&id, &found, kernel::LOOKUP_MODIFY), ERR_NONE);
    EXPECT_EQ(found, a);
    anim::AnimObject* copy = nullptr;
    ASSERT_EQ(anim::FindAnim(&first->source, &copy, kernel::LOOKUP_HIDDEN), ERR_NONE);
    ASSERT_NE(copy, a);
    EXPECT_EQ(copy->hidden, 1);
    gfx::FillBitmapRect(a->bitmaps[1], 0, 0, 4, 4, kWhite);
    EXPECT_EQ(Pixel(copy->bitmaps[1], 1, 1), kBlue);

    // Freed while a second layer shows it: hidden, no longer found by number.
    layers::tbLayer* second = show(8);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(anim::ReleaseAnim(&id, true), ERR_NONE);
    EXPECT_EQ(anim::LookupAnim(&id, &found, kernel::LOOKUP_HIDDEN), ERR_FINDANIM);
    EXPECT_EQ(second->source.handle, static_cast<void*>(a));
    EXPECT_EQ(a->hidden, 1);
    Compose();
    EXPECT_EQ(At(9, 1), kWhite);

    const auto count = [] {
        int n = 0;
        for (anim::AnimObject* x = anim::FirstAnim(); x; x = x->Next()) n++;
        return n;
    };
    image::PurgeHiddenObjects(image::PURGE_ANIMS);
    EXPECT_EQ(count(), 2);  // both shown
    RemoveLayer(second);
    image::PurgeHiddenObjects(image::PURGE_ANIMS);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(anim::FirstAnim(), copy);
    RemoveLayer(first);
    image::PurgeHiddenObjects(image::PURGE_BRUSHES);
    EXPECT_EQ(count(), 1);  // only the kinds asked for
    image::PurgeHiddenObjects(image::PURGE_ALL);
    EXPECT_EQ(count(), 0);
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
