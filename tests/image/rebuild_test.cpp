// Brushes and background pictures loaded before a display existed keep
// their source image; the rebuild makes their bitmaps from it.
#include "image/record_fixture.h"

#include <vector>

namespace tb::test {
namespace {

// A stand-in for the plug-in host's reference-counted image.
struct FakeImage {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    // The count starts at 1 for the first node that is handed the image.
    int refs = 1;
    bool owns = true;
};

// The engine sees an opaque handle, and the functions set in the fixture cast it back to the fake.
FakeImage* Fake(image::ImageHandle* h) { return reinterpret_cast<FakeImage*>(h); }
image::ImageHandle* Handle(FakeImage* f) { return reinterpret_cast<image::ImageHandle*>(f); }

class RebuildTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // This is a reference to the table the engine calls through, so the assignments take
        // effect at once.
        image::ImageHandleOps& ops = image::GetImageHandleOps();
        ops.retain = [](image::ImageHandle* h) { ++Fake(h)->refs; };
        // Release only counts down. The image is a member of the fixture and must not be deleted
        // when the count reaches 0.
        ops.release = [](image::ImageHandle* h) { --Fake(h)->refs; };
        ops.pixels = [](image::ImageHandle* h) -> const uint32_t* { return Fake(h)->pixels.data(); };
        ops.ownsPixels = [](image::ImageHandle* h) { return Fake(h)->owns; };
        ops.size = [](image::ImageHandle* h, int32_t* w, int32_t* h2) {
            *w = Fake(h)->width;
            *h2 = Fake(h)->height;
        };
        // 6 x 4, pixel (x, y) = 0x00XX0YY0 style values, distinct everywhere.
        img.width = 6;
        img.height = 4;
        // Pixels are stored row by row, so (x, y) is at index y * 6 + x. Pixel (2, 1) is 0x200000
        // + 0x10 + 0x050505 = 0x250515.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) img.pixels.push_back(uint32_t(x * 0x100000 + y * 0x10 + 0x050505));
    }
    // Adds a brush that has a source image but no bitmap yet, the state the rebuild works on. The
    // node takes over one reference without raising the count.
    image::BrushNode* Deferred(ObjectID id, int32_t kind) {
        image::BrushNode* node = nullptr;
        EXPECT_EQ(image::AddBrush(&id, {.kind = kind, .width = 6, .height = 4, .rowLength = 6,
                .image = Handle(&img)}, &node),
                  0u);
        return node;
    }
    FakeImage img;
};

TEST_F(RebuildTest, BrushesAreCutFromTheirSourceRectangle) {
    image::BrushNode* part = Deferred(Num(1), 0);
    part->sourceX = 2;
    part->sourceY = 1;
    part->sourceWidth = 3;
    part->sourceHeight = 2;
    // The alpha channel covers the whole 6 x 4 image. The single 200 is put at (2, 1), the corner
    // of the rectangle, so it must land at (0, 0) after the cut.
    part->alpha = gfx::AllocAlphaChannel(6, 4, true, nullptr, 0);
    gfx::FillAlphaRect(part->alpha, 2, 1, 1, 1, 200);
    // The second brush shares the image and needs a reference of its own, which makes 2.
    ++img.refs;
    image::BrushNode* vector = Deferred(Num(2), 1);
    ASSERT_EQ(image::RebuildBrushBitmaps(0, 0), 0u);

    ASSERT_NE(part->bitmap, nullptr);
    EXPECT_EQ(part->width, 3);
    EXPECT_EQ(part->height, 2);
    EXPECT_EQ(part->rowLength, 3);
    EXPECT_EQ(Pixel(part->bitmap, 0, 0), img.pixels[1 * 6 + 2] & 0xFFFFFF);
    // Pixel (2, 1) of the part is (4, 2) of the image, because the rectangle starts at (2, 1).
    EXPECT_EQ(Pixel(part->bitmap, 2, 1), img.pixels[2 * 6 + 4] & 0xFFFFFF);
    EXPECT_EQ(gfx::QueryBitmapAttr(part->alpha, gfx::kAttrWidth), 3u) << "the alpha channel is cut too";
    gfx::LockInfo li;
    ASSERT_NE(gfx::LockBitmapPixels(part->alpha, 0, &li), 0u);
    EXPECT_EQ(li.pixels[0], 200);
    EXPECT_EQ(li.pixels[1], 0);
    gfx::UnlockBitmapPixels(&li);
    EXPECT_EQ(part->image, nullptr) << "a raster brush drops its source";

    ASSERT_NE(vector->bitmap, nullptr);
    EXPECT_EQ(vector->width, 6);
    EXPECT_EQ(vector->image, Handle(&img)) << "a software vector brush keeps it";
    // Of the two references the raster brush gave one back and the vector brush still holds the
    // other.
    EXPECT_EQ(img.refs, 1);
}

TEST_F(RebuildTest, ARectangleOutsideTheImageIsRefused) {
    // The start and the width both fit a 6 wide image, but 4 + 3 = 7 runs past its right edge.
    image::BrushNode* node = Deferred(Num(1), 0);
    node->sourceX = 4;
    node->sourceY = 0;
    node->sourceWidth = 3;
    node->sourceHeight = 4;
    EXPECT_EQ(image::RebuildBrushBitmaps(0, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(node->bitmap, nullptr);
    // The failed rebuild leaves the source with the node, so nothing is lost.
    EXPECT_EQ(node->image, Handle(&img));
    const uint32_t* out = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    EXPECT_EQ(image::CropImagePixels(img.pixels.data(), nullptr, -1, 0, 2, 2, 6, 4, &out, &alpha),
              uint32_t(ERR_WRONGUSAGE));
    EXPECT_EQ(image::CropImagePixels(img.pixels.data(), nullptr, 0, 0, 6, 4, 6, 4, &out, &alpha), 0u);
    // For the full rectangle out points at the caller's own pixels, so it is valid only as long as
    // they are and must not be freed as a copy.
    EXPECT_EQ(out, img.pixels.data()) << "the whole image is no copy";
}

TEST_F(RebuildTest, BGPicsAreComposedOverTheirFill) {
    // Pixel (0, 0) is turned into the transparent colour, so the blue of the fill has to show
    // there after the rebuild.
    img.pixels[0] = 0x00FF00FF;  // the key colour
    image::BGPicFill fill;
    fill.style = image::FILL_COLOR;
    fill.color = 0x0000FF;
    ObjectID id = Num(3);
    ASSERT_EQ(image::AddBGPic(&id, {.width = 6,
                                    .height = 4,
                                    .rowLength = 6,
                                    .image = Handle(&img),
                                    .transparentColor = 0xFF00FF,
                                    .fill = &fill}),
              0u);
    image::BGPicNode* node = BGPic(id);
    // Twice the image's size, so a rebuild that reset the shown size to 6 x 4 would be noticed.
    node->shownWidth = 12;
    node->shownHeight = 8;
    ASSERT_EQ(image::RebuildBGPicBitmaps(), 0u);
    ASSERT_NE(node->loaded.bitmap, nullptr);
    // Both fields hold the same bitmap and not two copies, so a change made through one is seen
    // through the other.
    EXPECT_EQ(node->own.bitmap, node->loaded.bitmap);
    EXPECT_EQ(node->loaded.mask, nullptr) << "flattened over the fill";
    EXPECT_EQ(Pixel(node->loaded.bitmap, 0, 0), 0x0000FFu);
    // Index 23 is 3 * 6 + 5, the last pixel, which is not transparent and keeps its colour.
    EXPECT_EQ(Pixel(node->loaded.bitmap, 5, 3), img.pixels[23] & 0xFFFFFF);
    EXPECT_EQ(node->shownWidth, 12) << "the shown size is kept";
    EXPECT_EQ(node->image, nullptr);
    // The picture held the only reference and gives it back once its bitmap is made.
    EXPECT_EQ(img.refs, 0);
}

}  // namespace
}  // namespace tb::test
