// TestPixelCollision against a pixel-by-pixel model of the rule: an object
// is opaque where its mask bit is set (or it has no mask) and its alpha
// byte is non-zero (or it has no alpha channel), and where its shaped clip
// region lets the pixel through.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gfx/bitmap.h"
#include "scene/drawing/clip_region.h"
#include "scene/layers/collision.h"

namespace tb::layers {
namespace {

struct Planes {
    gfx::BitmapHandle* mask = nullptr;
    gfx::BitmapHandle* alpha = nullptr;
    ~Planes() {
        gfx::FreeMask(mask);
        gfx::FreeAlphaChannel(alpha);
    }
};

void SetMaskBit(gfx::BitmapHandle* mask, int32_t x, int32_t y, bool on) {
    gfx::LockInfo li;
    ASSERT_TRUE(gfx::LockBitmapPixels(mask, 0, &li));
    uint8_t& byte = li.pixels[size_t(y) * li.modulo + size_t(x >> 3)];
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    gfx::UnlockBitmapPixels(&li);
}

bool MaskBit(gfx::BitmapHandle* mask, int32_t x, int32_t y) {
    gfx::LockInfo li;
    if (!gfx::LockBitmapPixels(mask, gfx::kLockRead, &li)) return false;
    const bool on = li.pixels[size_t(y) * li.modulo + size_t(x >> 3)] & (0x80 >> (x & 7));
    gfx::UnlockBitmapPixels(&li);
    return on;
}

void SetAlpha(gfx::BitmapHandle* alpha, int32_t x, int32_t y, uint8_t value) {
    gfx::LockInfo li;
    ASSERT_TRUE(gfx::LockBitmapPixels(alpha, 0, &li));
    li.pixels[size_t(y) * li.modulo + size_t(x)] = value;
    gfx::UnlockBitmapPixels(&li);
}

uint8_t Alpha(gfx::BitmapHandle* alpha, int32_t x, int32_t y) {
    gfx::LockInfo li;
    if (!gfx::LockBitmapPixels(alpha, gfx::kLockRead, &li)) return 0;
    const uint8_t v = li.pixels[size_t(y) * li.modulo + size_t(x)];
    gfx::UnlockBitmapPixels(&li);
    return v;
}

bool OpaqueAt(const CollisionShape& s, int32_t x, int32_t y) {
    const int32_t px = s.srcX + x - s.x, py = s.srcY + y - s.y;
    if (s.mask && !MaskBit(s.mask, px, py)) return false;
    if (s.alpha && !Alpha(s.alpha, px, py)) return false;
    if (s.clip && s.clip->mask) {
        const int32_t cx = x - s.clip->x, cy = y - s.clip->y;
        if (cx < 0 || cy < 0 || cx >= s.clip->width || cy >= s.clip->height) return false;
        if (!MaskBit(s.clip->mask, cx, cy)) return false;
    }
    return true;
}

int32_t Model(const CollisionShape& a, const CollisionShape& b) {
    for (int32_t y = std::max(a.y, b.y); y < std::min(a.y + a.height, b.y + b.height); ++y)
        for (int32_t x = std::max(a.x, b.x); x < std::min(a.x + a.width, b.x + b.width); ++x)
            if (OpaqueAt(a, x, y) && OpaqueAt(b, x, y)) return 1;
    return 0;
}

TEST(PixelCollision, RectanglesWithoutPlanes) {
    struct Row {
        int32_t x1, y1, w1, h1, x2, y2, w2, h2, want;
    } rows[] = {
        {0, 0, 10, 10, 10, 0, 10, 10, 0},  // touching edges
        {0, 0, 10, 10, 9, 0, 10, 10, 1},   // one column of overlap
        {0, 0, 10, 10, 0, 10, 10, 10, 0},
        {0, 0, 10, 10, 9, 9, 10, 10, 1},
        {0, 0, 0, 10, 0, 0, 10, 10, 0},  // empty
        {-5, -5, 6, 6, 0, 0, 1, 1, 1},
    };
    for (const Row& r : rows) {
        CollisionShape a{r.x1, r.y1, r.w1, r.h1}, b{r.x2, r.y2, r.w2, r.h2};
        EXPECT_EQ(TestPixelCollision(a, b), r.want) << r.x1 << "," << r.y1 << " vs " << r.x2 << "," << r.y2;
    }
}

// An object with both a mask and an alpha channel is opaque only where
// both say so: its mask alone, or its alpha alone, does not make a hit.
TEST(PixelCollision, MaskAndAlphaMustBothBeOpaque) {
    Planes p;
    p.mask = gfx::AllocMask(nullptr, 4, 1, true, nullptr, 0);
    p.alpha = gfx::AllocAlphaChannel(4, 1, true, nullptr, 0);
    ASSERT_TRUE(p.mask && p.alpha);
    SetMaskBit(p.mask, 0, 0, true);  // pixel 0: mask only
    SetAlpha(p.alpha, 1, 0, 200);    // pixel 1: alpha only
    SetMaskBit(p.mask, 3, 0, true);  // pixel 3: both
    SetAlpha(p.alpha, 3, 0, 1);
    CollisionShape a{0, 0, 4, 1, p.mask, p.alpha};
    Planes q;  // a second object opaque by its alpha only at one pixel
    q.alpha = gfx::AllocAlphaChannel(1, 1, true, nullptr, 0);
    ASSERT_TRUE(q.alpha);
    SetAlpha(q.alpha, 0, 0, 255);
    for (int32_t x = 0; x < 4; ++x) {
        CollisionShape b{x, 0, 1, 1, nullptr, q.alpha};
        EXPECT_EQ(TestPixelCollision(a, b), x == 3 ? 1 : 0) << "pixel " << x;
        CollisionShape box{x, 0, 1, 1};
        EXPECT_EQ(TestPixelCollision(a, box), x == 3 ? 1 : 0) << "pixel " << x;
    }
}

// Random planes, offsets and clip regions against the model, with spans
// that cross 64-pixel words at every bit alignment.
TEST(PixelCollision, MatchesModelOnRandomPlanes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const int32_t w1 = 1 + int32_t(rng() % 150), h1 = 1 + int32_t(rng() % 6);
        const int32_t w2 = 1 + int32_t(rng() % 150), h2 = 1 + int32_t(rng() % 6);
        const int32_t sx1 = int32_t(rng() % 9), sx2 = int32_t(rng() % 9), sy1 = int32_t(rng() % 2);
        const int kinds1 = int(rng() % 4), kinds2 = int(rng() % 4);
        // Sparse planes, so that most overlaps scan far before a hit.
        const uint32_t density = 1 + rng() % 40;
        Planes p1, p2;
        if (kinds1 & 1) p1.mask = gfx::AllocMask(nullptr, w1 + sx1, h1 + sy1, true, nullptr, 0);
        if (kinds1 & 2) p1.alpha = gfx::AllocAlphaChannel(w1 + sx1, h1 + sy1, true, nullptr, 0);
        if (kinds2 & 1) p2.mask = gfx::AllocMask(nullptr, w2 + sx2, h2, true, nullptr, 0);
        if (kinds2 & 2) p2.alpha = gfx::AllocAlphaChannel(w2 + sx2, h2, true, nullptr, 0);
        for (int32_t y = 0; y < h1 + sy1; ++y)
            for (int32_t x = 0; x < w1 + sx1; ++x) {
                if (p1.mask) SetMaskBit(p1.mask, x, y, rng() % density == 0);
                if (p1.alpha) SetAlpha(p1.alpha, x, y, rng() % density == 0 ? uint8_t(1 + rng() % 255) : 0);
            }
        for (int32_t y = 0; y < h2; ++y)
            for (int32_t x = 0; x < w2 + sx2; ++x) {
                if (p2.mask) SetMaskBit(p2.mask, x, y, rng() % 2 == 0);
                if (p2.alpha) SetAlpha(p2.alpha, x, y, rng() % 2 ? 255 : 0);
            }
        display::ClipRegion clip;
        clip.x = int32_t(rng() % 40) - 20;
        clip.y = 0;
        clip.width = 100;
        clip.height = 8;
        clip.mask = rng() % 3 == 0 ? gfx::AllocMask(nullptr, clip.width, clip.height, true, nullptr, 0) : nullptr;
        if (clip.mask)
            for (int32_t y = 0; y < clip.height; ++y)
                for (int32_t x = 0; x < clip.width; ++x) SetMaskBit(clip.mask, x, y, rng() % 3 != 0);
        CollisionShape a{int32_t(rng() % 60), 0, w1, h1, p1.mask, p1.alpha, sx1, sy1, clip.mask ? &clip : nullptr};
        CollisionShape b{int32_t(rng() % 60), int32_t(rng() % 3), w2, h2, p2.mask, p2.alpha, sx2, 0, nullptr};
        EXPECT_EQ(TestPixelCollision(a, b), Model(a, b)) << "round " << round;
        EXPECT_EQ(TestPixelCollision(b, a), Model(a, b)) << "round " << round;
        gfx::FreeMask(clip.mask);
        clip.mask = nullptr;
    }
}

// A clip region without a shape does not take part in the pixel test.
TEST(PixelCollision, UnshapedClipRegionDoesNotCount) {
    display::ClipRegion clip;
    clip.x = 100;
    clip.width = 1;
    clip.height = 1;
    CollisionShape a{0, 0, 10, 10}, b{5, 5, 10, 10};
    a.clip = &clip;
    EXPECT_EQ(TestPixelCollision(a, b), 1);
}

}  // namespace
}  // namespace tb::layers

namespace tb::layers {
namespace {

// Two masks meeting on byte boundaries: one common opaque pixel anywhere in
// the overlap, the last partial byte included, is found; none gives 0.
TEST(PixelCollision, ByteAlignedMasksFindTheirOnlyCommonPixel) {
    for (int32_t width : {1, 7, 8, 9, 40, 63, 64, 65, 130}) {
        for (int32_t column = 0; column < width; column += (width > 20 ? 7 : 1)) {
            Planes p, q;
            p.mask = gfx::AllocMask(nullptr, width + 8, 3, true, nullptr, 0);
            q.mask = gfx::AllocMask(nullptr, width, 3, true, nullptr, 0);
            ASSERT_TRUE(p.mask && q.mask);
            // Object a shows its pixels from x = 8 on at the overlap.
            CollisionShape a{0, 0, width + 8, 3, p.mask};
            CollisionShape b{8, 0, width, 3, q.mask};
            SetMaskBit(p.mask, 8 + column, 2, true);
            for (int32_t x = 0; x < width; ++x)
                if (x != column) SetMaskBit(q.mask, x, 2, true);
            SetMaskBit(q.mask, column, 1, true);
            EXPECT_EQ(TestPixelCollision(a, b), 0) << width << " " << column;
            SetMaskBit(q.mask, column, 2, true);
            EXPECT_EQ(TestPixelCollision(a, b), 1) << width << " " << column;
        }
    }
}

}  // namespace
}  // namespace tb::layers
