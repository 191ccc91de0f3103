// Reading a display adapter's video bitmaps back into software planes: the
// adapter's pixels in each format it may report, its alpha byte, the
// rectangle asked for, and every lent buffer handed back once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/error_codes.h"
#include "gfx/adapter.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_lock.h"
#include "gfx/blit.h"
#include "gfx/raster/geometry.h"

namespace tb::gfx {
namespace {

// A video bitmap of the fake adapter: the bytes ReadVideoPixels lends, in
// the format and with the alpha word it reports.
struct Store {
    int32_t width = 0, height = 0;
    uint32_t format = 10, hasAlpha = 0;
    bool refuse = false;
    std::vector<uint8_t> bytes;
};
int gLent = 0, gReturned = 0;

void* AllocVideo(int32_t w, int32_t h, uint32_t, uintptr_t* extra, const void*) {
    if (extra) *extra = 0;
    auto* s = new Store;
    s->width = w;
    s->height = h;
    return s;
}
void FreeVideo(void* store) { delete static_cast<Store*>(store); }
void* ReadPixels(void* store, const AdapterTag* tags) {
    auto* s = static_cast<Store*>(store);
    for (const AdapterTag* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) *reinterpret_cast<uint32_t*>(t->value) = s->hasAlpha;
        if (t->tag == 2) *reinterpret_cast<uint32_t*>(t->value) = s->format;
    }
    if (s->refuse) return nullptr;
    ++gLent;
    return s->bytes.data();
}
void FreePixels(void*) { ++gReturned; }

class VideoReadBackTest : public ::testing::Test {
protected:
    DisplayAdapter adapter;
    void SetUp() override {
        gLent = gReturned = 0;
        adapter.caps = kAdapterVideoBitmaps;
        adapter.AllocVideoBitMap = AllocVideo;
        adapter.FreeVideoBitMap = FreeVideo;
        adapter.ReadVideoPixels = ReadPixels;
        adapter.FreeVideoPixels = FreePixels;
        SetDisplayAdapter(&adapter);
    }
    void TearDown() override {
        SetDisplayAdapter(nullptr);
        EXPECT_EQ(gLent, gReturned) << "every lent buffer goes back";
    }
    // A w x h video bitmap whose adapter pixels are `words` (4 bytes each) or
    // `halves` (2 bytes each) in `format`.
    BitmapHandle* Video(int32_t w, int32_t h, uint32_t format, uint32_t hasAlpha, const std::vector<uint32_t>& words,
                        const std::vector<uint16_t>& halves = {}) {
        BitmapHandle* v = AllocColorBitmap(w, h, kAllocVideo, nullptr);
        EXPECT_NE(v, nullptr);
        EXPECT_EQ(QueryBitmapAttr(v, kAttrEmulatedVideo), 0u);
        auto* s = static_cast<Store*>(v->store);
        s->format = format;
        s->hasAlpha = hasAlpha;
        if (!halves.empty()) {
            s->bytes.resize(halves.size() * 2);
            std::memcpy(s->bytes.data(), halves.data(), s->bytes.size());
        } else {
            s->bytes.resize(words.size() * 4);
            std::memcpy(s->bytes.data(), words.data(), s->bytes.size());
        }
        return v;
    }
    static uint32_t Rgb(BitmapHandle* bm, int32_t x, int32_t y) { return ReadBitmapPixel(bm, x, y, false) & 0xFFFFFF; }
    static uint8_t Alpha(BitmapHandle* alpha, int32_t x, int32_t y) {
        BitmapLock lock(alpha, kLockRead);
        return lock.ok() ? lock.pixels()[size_t(y) * lock.rowLength() + size_t(x)] : 0;
    }
};

// One pixel 0x80112233 (alpha 0x80, red 0x11, green 0x22, blue 0x33) as
// each 32-bit format lays it out, and a 16-bit one.
TEST_F(VideoReadBackTest, EachFormatComesBackAsTheSameColourAndAlpha) {
    struct Case {
        uint32_t format;
        uint32_t word;
        uint32_t rgb;
    };
    const Case cases[] = {
        {ARGB32, 0x80112233, 0x112233},
        {BGRA32, 0x33221180, 0x112233},
        {RGBA32, 0x11223380, 0x112233},
        {ABGR32, 0x80332211, 0x112233},
    };
    for (const Case& c : cases) {
        BitmapHandle* v = Video(2, 1, c.format, 1, {c.word, c.word});
        BitmapHandle* out = AllocColorBitmap(2, 1, 0, nullptr);
        BitmapHandle* alpha = nullptr;
        ASSERT_EQ(ReadVideoBitmapPixels({.video = v, .destination = out, .width = 2, .height = 1, .alphaOut = &alpha}),
                  ERR_NONE)
            << c.format;
        EXPECT_EQ(Rgb(out, 1, 0), c.rgb) << c.format;
        ASSERT_NE(alpha, nullptr) << c.format;
        EXPECT_EQ(Alpha(alpha, 1, 0), 0x80) << c.format;
        FreeAlphaChannel(alpha);
        FreeColorBitmap(out);
        FreeColorBitmap(v);
    }
    // RGB16 carries no alpha: the colour's top bits come back, no channel.
    BitmapHandle* v = Video(1, 1, RGB16, 0, {}, {uint16_t(0xF800 | 0x07E0)});
    BitmapHandle* out = AllocColorBitmap(1, 1, 0, nullptr);
    BitmapHandle* alpha = reinterpret_cast<BitmapHandle*>(1);
    ASSERT_EQ(ReadVideoBitmapPixels({.video = v, .destination = out, .width = 1, .height = 1, .alphaOut = &alpha}),
              ERR_NONE);
    EXPECT_EQ(Rgb(out, 0, 0), 0xF8FC00u);
    EXPECT_EQ(alpha, nullptr);
    FreeColorBitmap(out);
    FreeColorBitmap(v);
}

TEST_F(VideoReadBackTest, RefusalsAndWhatTheyReturn) {
    BitmapHandle* out = AllocColorBitmap(2, 2, 0, nullptr);
    struct Case {
        uint32_t format, hasAlpha;
        bool refuse;
        int32_t x, width;
        ErrorCode expected;
    };
    const Case cases[] = {
        {ARGB32, 0, true, 0, 2, ERR_READVIDEOPIXELS},  // the adapter gives nothing
        {RGB24, 0, false, 0, 2, ERR_WRONGUSAGE},       // no 2- or 4-byte pixels
        {RGB16, 1, false, 0, 2, ERR_WRONGUSAGE},       // alpha without an alpha byte
        {ARGB32, 0, false, 1, 2, ERR_ARGS},            // outside the video bitmap
    };
    for (const Case& c : cases) {
        BitmapHandle* v = c.format == RGB16 ? Video(2, 2, c.format, c.hasAlpha, {}, {1, 2, 3, 4})
                                            : Video(2, 2, c.format, c.hasAlpha, {1, 2, 3, 4});
        static_cast<Store*>(v->store)->refuse = c.refuse;
        EXPECT_EQ(ReadVideoBitmapPixels({.video = v, .x = c.x, .destination = out, .width = c.width, .height = 2}),
                  c.expected)
            << c.format;
        FreeColorBitmap(v);
    }
    FreeColorBitmap(out);
}

// The geometry copies read a video bitmap software cannot draw through the
// adapter: a copy of a rectangle, a scaled copy, a transformed copy, and the
// ARGB read-back for another display's video bitmap.
TEST_F(VideoReadBackTest, GeometryCopiesReadThroughTheAdapter) {
    // 3 x 2: the top row red, green, blue; the bottom row white.
    const std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    BitmapHandle* v = Video(3, 2, ARGB32, 1, pixels);

    BitmapHandle *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(CopyImageRect({.bitmap = v, .x = 1, .y = 0, .width = 2, .height = 1, .outBitmap = &bitmap,
                             .outMask = &mask, .outAlpha = &alpha}),
              ERR_NONE);
    EXPECT_EQ(Rgb(bitmap, 0, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(bitmap, 1, 0), 0x0000FFu);
    EXPECT_EQ(mask, nullptr);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(Alpha(alpha, 0, 0), 0xFF);
    FreeColorBitmap(bitmap);
    FreeAlphaChannel(alpha);

    bitmap = alpha = nullptr;
    ASSERT_EQ(ScaleImage({.bitmap = v, .width = 3, .height = 2, .newWidth = 6, .newHeight = 4, .outBitmap = &bitmap,
                          .outAlpha = &alpha}),
              ERR_NONE);
    EXPECT_EQ(Rgb(bitmap, 5, 0), 0x0000FFu);
    EXPECT_EQ(Rgb(bitmap, 0, 3), 0xFFFFFFu);
    EXPECT_NE(alpha, nullptr);
    FreeColorBitmap(bitmap);
    FreeAlphaChannel(alpha);

    bitmap = mask = alpha = nullptr;
    const double flip[4] = {-1, 0, 0, 1};
    int32_t w = 0, h = 0;
    ASSERT_EQ(AffineTransformImage({.bitmap = v, .width = 3, .height = 2, .matrix = flip, .outBitmap = &bitmap,
                                    .outMask = &mask, .outAlpha = &alpha, .outWidth = &w, .outHeight = &h}),
              ERR_NONE);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(Rgb(bitmap, 0, 0), 0x0000FFu);
    EXPECT_EQ(Rgb(bitmap, 2, 0), 0xFF0000u);
    FreeColorBitmap(bitmap);
    FreeMask(mask);
    FreeAlphaChannel(alpha);

    uint32_t* buffer = nullptr;
    uint32_t extra = 0;
    ASSERT_EQ(ReadVideoBitmapRect(v, 1, 1, 2, 1, &extra, &buffer), ERR_NONE);
    EXPECT_EQ(buffer[0], 0xFFFFFFFFu);
    EXPECT_EQ(extra, 1u);
    delete[] buffer;
    EXPECT_EQ(gLent, 4);
    FreeColorBitmap(v);
}

}  // namespace
}  // namespace tb::gfx
