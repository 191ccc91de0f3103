// Scalable images drawn again by their loader: a vector brush scaled, an
// image transformed through the display tags, a background picture scaled,
// each showing the loader's own rendering at the new size; raster images of
// the inbuilt decoders cannot be drawn again.
#include "image/record_fixture.h"

#include <cstring>
#include <vector>

#include "scene/layers/display_tags.h"
#include "scene/layering/bgpic_free.h"
#include "gfx/pixel.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "scene/pictures/brush_load.h"
#include "scene/codecs/image_loaders.h"
#include "scene/codecs/image_save.h"
#include "scene/codecs/loader_plugins.h"
#include "scene/pictures/image_handle_services.h"
#include "support/test_support.h"

namespace tb::test {
namespace {

using namespace tb::image;
using libs::CmdLoadBGPic;
using libs::CmdLoadBrush;
using libs::CmdScaleBGPic;
using libs::CmdScaleBrush;

// A vector loader living in the test: files ending in ".vec" are 10 x 5
// drawings; each rendering is a pattern that tells the pixel's position
// within the requested size.
struct VectorLoader {
    // The plugin callbacks are static functions, so what they count and record is static too.
    // SetUp resets the counter and alpha but not the matrix, so tests check the counter before
    // they read the matrix.
    static inline int transforms = 0;
    static inline double lastMatrix[6] = {};
    // Render writes this into the pixels, so a test that wants another value must set it before it
    // loads the image.
    static inline uint32_t alpha = 0xFF;

    // One loaded drawing. Its rows are packed, so the row length equals the width.
    struct Object {
        int32_t width = 10, height = 5;
        std::vector<uint32_t> pixels;
        void Render() {
            // Growing the vector moves its storage: going from 10 x 5 to 30 x 20 takes it from 50
            // to 600 pixels. A pointer obtained from GetImage earlier is then stale and must be
            // fetched again.
            pixels.assign(size_t(width) * size_t(height), 0);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = Expected(x, y);
        }
    };
    // Red carries the column and green the row, so a shifted or stretched picture shows. Pixel
    // (29, 0) with alpha 0xFF gives 29 * 7 = 203 = 0xCB in red, thus 0xFFCB0042. The factors keep
    // both values under 256 at the sizes used here, so no two pixels of a rendering are equal.
    static uint32_t Expected(int32_t x, int32_t y) {
        return (alpha << 24) | (uint32_t(x * 7 & 0xFF) << 16) | (uint32_t(y * 11 & 0xFF) << 8) | 0x42u;
    }
    static bool Claims(const char* file) {
        const size_t n = std::strlen(file);
        // The length test comes first so that the pointer cannot fall before the start of a short
        // name. A bare ".vec" is refused as well.
        return n > 4 && std::strcmp(file + n - 4, ".vec") == 0;
    }
    static void* LoadImage(const char* file, ImageInfo* info) {
        // Null leaves the file to another loader, as the PNG test below needs.
        if (!Claims(file)) return nullptr;
        // The object belongs to whoever holds the returned pointer, until FreeImage deletes it.
        auto* o = new Object;
        o->Render();
        info->kind = 1;
        info->width = 10;
        info->height = 5;
        return o;
    }
    // Returns a pointer into the object's own vector, not a copy, so it holds until the next
    // Render or FreeImage. Alpha is reported when the static value is not 0xFF.
    static uint32_t* GetImage(void* object, ImageInfo* info) {
        auto* o = static_cast<Object*>(object);
        info->width = uint32_t(o->width);
        info->height = uint32_t(o->height);
        info->rowLength = uint32_t(o->width);
        info->hasAlpha = alpha != 0xFF;
        info->kind = 1;
        return o->pixels.data();
    }
    static void FreeImage(void* object) { delete static_cast<Object*>(object); }
    // Draws again at w x h. The matrix is kept for the tests to inspect and has no effect on the
    // pattern; the size comes from w and h alone. It must point to six doubles. The 1 returned
    // means success.
    static int32_t TransformImage(void* object, const double* m, int32_t w, int32_t h) {
        ++transforms;
        std::memcpy(lastMatrix, m, sizeof lastMatrix);
        auto* o = static_cast<Object*>(object);
        o->width = w;
        o->height = h;
        o->Render();
        return 1;
    }
};

class VectorRenderTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // Saved because the default format is shared by the whole process; TearDown puts it back.
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
        InstallImageHandleServices();
        VectorLoader::transforms = 0;
        VectorLoader::alpha = 0xFF;
        plugin.moduleName = "vecfake";
        plugin.record = &recordWord;
        plugin.LoadImage = VectorLoader::LoadImage;
        plugin.GetImage = VectorLoader::GetImage;
        plugin.FreeImage = VectorLoader::FreeImage;
        plugin.TransformImage = VectorLoader::TransformImage;
        // The list keeps the address of a member of this fixture, so TearDown must empty it before
        // the fixture goes away.
        ImageLoaderPlugins().push_back(&plugin);
        // The loader goes by the file name and does not read the contents, so any text will do.
        WriteFile(vec, "a drawing");
    }
    void TearDown() override {
        // Brushes and pictures may hold images made by the plugin, so they are released before the
        // plugin list is cleared. The base class closes both libraries again later.
        image::CloseBGPicLibrary();
        image::CloseBrushLibrary();
        ImageLoaderPlugins().clear();
        GetImageHandleOps().transform = nullptr;
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    // The caller must release the handle with ReleaseImageHandle. On failure the test goes on with
    // null, so callers check the result.
    ImageHandle* LoadHandle(const std::string& file) {
        ImageHandle* handle = nullptr;
        int32_t w = 0, h = 0, row = 0, scalable = 0;
        EXPECT_EQ(LoadImageWithLoaders({.fileName = file.c_str(), .out = &handle, .width = &w, .height = &h,
                .rowLength = &row, .scalable = &scalable}),
                  0u);
        return handle;
    }
    // Every pixel of the bitmap is the loader's pattern at that size.
    static void ExpectPattern(gfx::BitmapHandle* bitmap, int32_t w, int32_t h) {
        // A failed ASSERT here leaves this helper but not the test that called it. Alpha is masked
        // out of the comparison, so a test that cares about it checks it separately.
        ASSERT_NE(bitmap, nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(gfx::ReadBitmapPixel(bitmap, x, y, false) & 0xFFFFFFu, VectorLoader::Expected(x, y) & 0xFFFFFFu)
                    << x << "," << y;
    }

    TempDir dir;
    // Uses dir in its initialiser, so it must stay declared after it.
    std::string vec = dir.file("drawing.vec");
    ImageLoaderPlugin plugin;
    int recordWord = 0;
    uint32_t savedFormat = 10;
};

TEST_F(VectorRenderTest, ScaledVectorBrushIsTheLoadersRendering) {
    ASSERT_EQ(Call(CmdLoadBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushString(L, vec.c_str());
              }),
              0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->kind, 1);
    ASSERT_EQ(Call(CmdScaleBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 30);
                  vm::PushNumber(L, 20);
              }),
              0u);
    b = Brush(Num(1));
    EXPECT_EQ(VectorLoader::transforms, 1);
    // Entries 0 and 3 are the horizontal and vertical scale: 30 / 10 = 3 and 20 / 5 = 4. Entry 4
    // is the horizontal shift, which plain scaling leaves at 0.
    EXPECT_DOUBLE_EQ(VectorLoader::lastMatrix[0], 3.0);
    EXPECT_DOUBLE_EQ(VectorLoader::lastMatrix[3], 4.0);
    EXPECT_EQ(VectorLoader::lastMatrix[4], 0.0);
    EXPECT_EQ(b->width, 30);
    EXPECT_EQ(b->height, 20);
    ExpectPattern(b->bitmap, 30, 20);
    // The handle follows the loader's new buffer.
    EXPECT_EQ(GetImageHandleBitmap(b->image)[29], VectorLoader::Expected(29, 0));
}

TEST_F(VectorRenderTest, BGPicScaledFromAVectorImage) {
    ASSERT_EQ(Call(CmdLoadBGPic, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushString(L, vec.c_str());
              }),
              0u);
    BGPicNode* bg = BGPic(Num(1));
    ASSERT_NE(bg, nullptr);
    ASSERT_EQ(bg->kind, 1u);
    ASSERT_EQ(Call(CmdScaleBGPic, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 25);
                  vm::PushNumber(L, 15);
              }),
              0u);
    EXPECT_EQ(VectorLoader::transforms, 1);
    // 25 / 10 = 2.5 across and 15 / 5 = 3 down.
    EXPECT_DOUBLE_EQ(VectorLoader::lastMatrix[0], 2.5);
    EXPECT_DOUBLE_EQ(VectorLoader::lastMatrix[3], 3.0);
    // The record is not looked up again, so the command has to scale it in place.
    EXPECT_EQ(bg->ownWidth, 25);
    EXPECT_EQ(bg->ownHeight, 15);
    ExpectPattern(bg->own.bitmap, 25, 15);
}

TEST_F(VectorRenderTest, TransformedImageIsDrawnByItsLoader) {
    // Set before loading, so that both the first rendering and the turned one carry it.
    VectorLoader::alpha = 0x80;
    ImageHandle* image = LoadHandle(vec);
    ASSERT_NE(image, nullptr);
    // Nothing is drawn into this bitmap, so the pattern found in the result must come from the
    // loader.
    gfx::BitmapHandle* bm = gfx::AllocColorBitmap(10, 5, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    const double anchor[2] = {0.0, 0.0};
    layers::TransformRecord turn;  // a quarter turn: 10 x 5 becomes 5 x 10
    // A point (x, y) goes to (-y, x). Rows 0 to 4 land on columns -4 to 0 and columns 0 to 9 on
    // rows 0 to 9, so a shift of 4 to the right brings the result to the origin, 5 wide and 10
    // high.
    turn.m11 = 0.0, turn.m12 = 1.0, turn.m21 = -1.0, turn.m22 = 0.0;
    layers::ImageTransformResult out;
    ASSERT_EQ(layers::ApplyImageTransform({.mode = 1, .image = image, .bitmap = bm, .width = 10, .height = 5,
                                        .anchor = anchor, .transform = &turn},
                                       &out),
              0u);
    gfx::BitmapHandle *nb = out.bitmap, *nm = out.mask, *na = out.alpha;
    const int32_t w = out.width, h = out.height;
    EXPECT_EQ(VectorLoader::transforms, 1);
    EXPECT_EQ(VectorLoader::lastMatrix[1], 1.0);
    EXPECT_EQ(VectorLoader::lastMatrix[2], -1.0);
    EXPECT_EQ(VectorLoader::lastMatrix[4], 4.0);  // the turned rectangle starts at x = -4
    EXPECT_EQ(VectorLoader::lastMatrix[5], 0.0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 10);
    ExpectPattern(nb, 5, 10);
    // Transparency comes back as an alpha channel, in place of a mask.
    EXPECT_EQ(nm, nullptr);
    ASSERT_NE(na, nullptr) << "the rendering has alpha";
    const auto* alphaData = reinterpret_cast<const uint8_t*>(gfx::QueryBitmapAttr(na, gfx::kAttrAlphaData));
    const auto alphaRow = size_t(gfx::QueryBitmapAttr(na, gfx::kAttrAlphaBytesPerRow));
    // This is the last pixel, column 4 of row 9. The offset uses the channel's own bytes per row,
    // which may be larger than its width of 5.
    EXPECT_EQ(alphaData[9 * alphaRow + 4], 0x80u);
    // The caller owns the bitmaps in the result, and the source bitmap is still the test's to
    // free.
    gfx::FreeColorBitmap(nb);
    gfx::FreeAlphaChannel(na);
    gfx::FreeColorBitmap(bm);
    ReleaseImageHandle(image);
}

TEST_F(VectorRenderTest, ImagesWithoutATransformingLoaderCannotBeDrawnAgain) {
    const std::vector<uint32_t> px(6 * 4, 0xFF123456u);
    const std::string png = dir.file("r.png");
    ASSERT_EQ(WritePNGImage(png.c_str(), px.data(), 6, 4, 0), 0u);
    ImageHandle* raster = LoadHandle(png);
    ASSERT_NE(raster, nullptr);
    // This handle was made from a size alone, with no file and no loader behind it.
    ImageHandle* owned = NewImageHandle(6, 4);
    const double scale[4] = {2.0, 0.0, 0.0, 2.0};
    for (ImageHandle* image : {raster, owned}) {
        gfx::BitmapHandle *nb = nullptr, *nm = nullptr, *na = nullptr;
        // Both handles must fail in the same way, first through the handle service and then
        // through the layer code that builds on a transform record.
        EXPECT_EQ(TransformImageHandle(image, {.matrix = scale, .width = 12, .height = 8, .bitmap = &nb, .mask = &nm,
                .alpha = &na}),
                  uint32_t(ERR_TFIMAGE));
        EXPECT_EQ(nb, nullptr);
        layers::TransformRecord doubled;
        doubled.m11 = doubled.m22 = 2.0;
        const double anchor[2] = {0.0, 0.0};
        // The -1 is a marker: a failed transform must leave the caller's result untouched, so it
        // has to be there afterwards.
        layers::ImageTransformResult out{.width = -1};
        EXPECT_EQ(layers::ApplyImageTransform({.mode = 1, .image = image, .width = 6, .height = 4, .anchor = anchor,
                                            .transform = &doubled},
                                           &out),
                  uint32_t(ERR_TFIMAGE));
        EXPECT_EQ(out.bitmap, nullptr);
        EXPECT_EQ(out.width, -1);
    }
    // A vector handle asked for an empty size renders nothing.
    ImageHandle* vector = LoadHandle(vec);
    gfx::BitmapHandle* nb = nullptr;
    EXPECT_EQ(TransformImageHandle(vector, {.matrix = scale, .width = 0, .height = 8, .bitmap = &nb}),
              uint32_t(ERR_TFIMAGE));
    // Still zero, so the empty size was refused before the loader's callback was reached, and
    // neither handle in the loop got that far either.
    EXPECT_EQ(VectorLoader::transforms, 0);
    ReleaseImageHandle(vector);
    ReleaseImageHandle(owned);
    ReleaseImageHandle(raster);
}

}  // namespace
}  // namespace tb::test
