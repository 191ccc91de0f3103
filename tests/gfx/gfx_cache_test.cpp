/*
 * Drives the image cache through one sequence: two entries go in, lookups hit or miss by name and
 * by demand for alpha, and the whole cache is then freed. The hooks move gRefs up and down, so the
 * counter shows at each step how many references are held. Each count builds on the steps before
 * it, so their order matters.
 */
#include "gfx/gfx_cache.h"

#include <gtest/gtest.h>

#include "common/error_codes.h"

using namespace tb::gfx;

namespace {
int gRefs = 0;
}

TEST(GfxCache, AddFindAndFree) {
    SetImageRefHooks({[](void*) { gRefs++; }, [](void*) { gRefs--; }});
    int image = 0;
    BitmapHandle* alpha = AllocAlphaChannel(3, 2, true, nullptr, 0);
    reinterpret_cast<uint8_t*>(QueryBitmapAttr(alpha, kAttrAlphaData))[1] = 99;
    ASSERT_EQ(AddGfxCacheEntry("Data/Pic\xe9.png", 3, 2, 7, &image, alpha, 8), 0);
    ASSERT_EQ(AddGfxCacheEntry("other.png", 1, 1, 0, &image, nullptr, 0), 0);
    EXPECT_EQ(gRefs, 2);
    FreeAlphaChannel(alpha);  // the cache keeps its own copy

    uint32_t w = 0, h = 0;
    uintptr_t w1 = 0, w2 = 0;
    void* img = nullptr;
    BitmapHandle* a = nullptr;
    // names differing only in (Latin-1) case match
    ASSERT_EQ(FindGfxCacheEntry("DATA/PIC\xc9.PNG", true, &w, &h, &w1, &img, &a, &w2), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(w1, 7u);
    EXPECT_EQ(w2, 8u);
    EXPECT_EQ(img, &image);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(QueryBitmapAttr(a, kAttrAlphaData))[1], 99);
    FreeAlphaChannel(a);
    EXPECT_EQ(gRefs, 3);

    // other.png was stored with a null alpha, so asking with true fails while false succeeds.
    // Neither this miss nor the missing name moves gRefs: 3 plus the one hit below makes 4.
    EXPECT_EQ(FindGfxCacheEntry("other.png", true, &w, &h, &w1, &img, &a, &w2), tb::ERR_CACHEERROR);
    ASSERT_EQ(FindGfxCacheEntry("other.png", false, &w, &h, &w1, &img, &a, &w2), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(FindGfxCacheEntry("missing.png", false, &w, &h, &w1, &img, &a, &w2), tb::ERR_CACHEERROR);
    EXPECT_EQ(gRefs, 4);
    FreeGfxCache();
    EXPECT_EQ(gRefs, 2);  // the cache's own references are gone; the finders still hold theirs
    EXPECT_EQ(FindGfxCacheEntry("other.png", false, &w, &h, &w1, &img, &a, &w2), tb::ERR_CACHEERROR);
    SetImageRefHooks({});
}
