// New pictures filled by the engine without a script library: gradient and
// texture brushes and background pictures (a background picture keeps its
// fill), and a brush transformed in place by a matrix.
#include <gtest/gtest.h>

#include "image/record_fixture.h"
#include "scene/layers/brush_transform.h"
#include "scene/pictures/filled_pictures.h"

namespace tb::test {
namespace {

constexpr uint32_t kTile = 0x3366CC;

class FilledPicturesTest : public RecordTest {};

TEST_F(FilledPicturesTest, GradientBrushAndPicture) {
    gfx::GradientSpec g;
    g.type = gfx::GradientSpec::LINEAR;
    g.startColour = 0xFF0000;
    g.endColour = 0x0000FF;
    ObjectID id = Num(5);
    ASSERT_EQ(image::CreateGradientPicture({.brush = true, .id = &id, .width = 40, .height = 40}, g), ERR_NONE);
    image::BrushNode* b = Brush(Num(5));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 40);
    // From red at one corner to blue at the opposite one.
    const uint32_t first = Pixel(b->bitmap, 0, 0), last = Pixel(b->bitmap, 39, 39);
    EXPECT_GT(first >> 16, last >> 16);
    EXPECT_LT(first & 0xFF, last & 0xFF);

    ObjectID pic = Auto();
    ASSERT_EQ(image::CreateGradientPicture({.id = &pic, .width = 8, .height = 6}, g), ERR_NONE);
    image::BGPicNode* node = BGPic(pic);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->fill.style, uint32_t(image::FILL_GRADIENT));
    EXPECT_EQ(node->fill.regenerable, 1u);
}

TEST_F(FilledPicturesTest, TextureBrushAndPicture) {
    MakeBrush(Num(1), kTile, 2, 2);
    ObjectID id = Num(2);
    ASSERT_EQ(image::CreateTexturedPicture({.brush = true, .id = &id, .width = 5, .height = 3}, Num(1), 1, 0),
              ERR_NONE);
    image::BrushNode* b = Brush(Num(2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixel(b->bitmap, 4, 2), kTile);

    ObjectID pic = Num(3);
    ASSERT_EQ(image::CreateTexturedPicture({.id = &pic, .width = 6, .height = 6}, Num(1), 0, 0), ERR_NONE);
    image::BGPicNode* node = BGPic(Num(3));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->fill.style, uint32_t(image::FILL_TEXTURE));
    // The picture keeps its own tile, not the brush's planes.
    EXPECT_NE(node->fill.textureBitmap, Brush(Num(1))->bitmap);
    EXPECT_EQ(node->fill.textureWidth, 2);

    // A missing texture makes nothing.
    ObjectID none = Num(4);
    EXPECT_EQ(image::CreateTexturedPicture({.brush = true, .id = &none, .width = 2, .height = 2}, Num(9), 0, 0),
              ERR_FINDBRUSH);
    EXPECT_EQ(Brush(Num(4)), nullptr);
}

TEST_F(FilledPicturesTest, BrushTransformedInPlace) {
    MakeBrush(Num(1), kTile, 4, 2);
    image::BrushNode* b = Brush(Num(1));
    const double twiceAsWide[4] = {2.0, 0.0, 0.0, 1.0};
    ASSERT_EQ(layers::TransformBrush(b, twiceAsWide, 0), ERR_NONE);
    EXPECT_EQ(b->width, 8);
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(Pixel(b->bitmap, 7, 1), kTile);
}

}  // namespace
}  // namespace tb::test
