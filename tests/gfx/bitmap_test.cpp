/*
 * Exercises pixel format conversion and the allocation, locking and freeing of colour bitmaps,
 * masks and alpha planes. The usual path is to allocate a handle, lock it into a LockInfo, reach
 * the pixels through modulo and bytesPerPixel, unlock, and free with the function for that kind of
 * handle. The default pixel format and the presentable memory hooks are shared by the whole
 * process, so the tests that set them put them back before they end. The write stamp and
 * known-zero checks depend on the order of locks, because a lock without kLockRead counts as a
 * write even when nothing is stored.
 */
#include "gfx/bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace tb::gfx;

namespace {

// Channel widths in bits, not colour values.
struct Rgb {
    uint32_t r, g, b;
};

// How many top bits of red, green, blue a format keeps.
Rgb KeptBits(uint32_t format) {
    // The comparisons lean on the order of the format constants: 0 to 3 are the 15-bit formats, 4
    // to 7 the 16-bit ones, and the rest keep eight bits per channel.
    if (format <= BGR15SW) return {5, 5, 5};
    if (format <= BGR16SW) return {5, 6, 5};
    return {8, 8, 8};
}

// Keeps the top bits of an 8-bit channel and zeroes the rest. With 5 bits the mask is 0xFF << 3,
// cut to 0xF8, so 0x9D becomes 0x98.
uint32_t Top(uint32_t v, uint32_t bits) { return v & (0xFFu << (8 - bits)) & 0xFF; }

}  // namespace

TEST(PixelFormat, DepthAndSizeTables) {
    const uint32_t depth[] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32};
    const uint32_t bytes[] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4};
    for (uint32_t f = 0; f < 14; f++) {
        EXPECT_EQ(PixelFormatDepth(f), depth[f]) << f;
        EXPECT_EQ(PixelFormatBytes(f), bytes[f]) << f;
    }
    // Formats run from 0 to 13. Any number tried past that gives 0 rather than a read beyond the
    // tables.
    EXPECT_EQ(PixelFormatDepth(14), 0u);
    EXPECT_EQ(PixelFormatBytes(99), 0u);
}

TEST(PixelFormat, KnownValues) {
    EXPECT_EQ(ARGBToPixel(0xFFFFFFFF, RGB16, false), 0xFFFFu);
    // Without keepAlpha the alpha byte is written as zero, whatever the input held.
    EXPECT_EQ(ARGBToPixel(0x80FFFFFF, ARGB32, false), 0x00FFFFFFu);
    EXPECT_EQ(ARGBToPixel(0x80FFFFFF, ARGB32, true), 0x80FFFFFFu);
    EXPECT_EQ(ARGBToPixel(0xFFFF0000, RGBA32, false), 0xFF000000u);
    // The result reads as blue 56, green 34, red 12, alpha 80 from the high byte down.
    EXPECT_EQ(ARGBToPixel(0x80123456, BGRA32, true), 0x56341280u);
    EXPECT_EQ(ARGBToPixel(0x80123456, ABGR32, true), 0x80563412u);
    // Red 0xFF is cut to 31 and placed at bit 10, which gives 0x7C00. The SW format on the next
    // line holds the same value with its two bytes exchanged, 0x007C.
    EXPECT_EQ(ARGBToPixel(0x00FF0000, RGB15, false), 0x7C00u);
    EXPECT_EQ(ARGBToPixel(0x00FF0000, RGB15SW, false), 0x007Cu);
    EXPECT_EQ(ARGBToPixel(0x00FF0000, BGR16, false), 0x001Fu);
    EXPECT_EQ(ARGBToPixel(0x00123456, RGB24, false), 0x123456u);
    EXPECT_EQ(ARGBToPixel(0x00123456, BGR24, false), 0x563412u);
    EXPECT_EQ(ARGBToPixel(0xFFFFFFFF, 14, true), 0u);

    // The missing low bits come back as zeros, not as copies of the high bits, so full white reads
    // as F8, FC, F8. RGB16 has no alpha, hence the zero top byte even with keepAlpha.
    EXPECT_EQ(PixelToARGB(0xFFFF, RGB16, true), 0x00F8FCF8u);
    EXPECT_EQ(PixelToARGB(0xF800, BGR16, false), 0x000000F8u);  // all five blue bits count
    EXPECT_EQ(PixelToARGB(0x7FFF, RGB15, false), 0x00F8F8F8u);
    EXPECT_EQ(PixelToARGB(0x80123456, ARGB32, true), 0x80123456u);
    EXPECT_EQ(PixelToARGB(0x80123456, ARGB32, false), 0x00123456u);
    EXPECT_EQ(PixelToARGB(0x12345680, RGBA32, true), 0x80123456u);
    EXPECT_EQ(PixelToARGB(0x56341280, BGRA32, false), 0x00123456u);
    EXPECT_EQ(PixelToARGB(0x563412, BGR24, false), 0x123456u);
    EXPECT_EQ(PixelToARGB(0x1234, 15, true), 0u);
}

// Every format: ARGB -> pixel -> ARGB keeps the top bits of each channel
// (no rounding), and pixel -> ARGB -> pixel is the identity for every value
// a format can hold.
TEST(PixelFormat, RoundTripsOnEveryFormat) {
    // A fixed seed makes every run try the same colours, so a failure can be repeated.
    std::mt19937 rng(7);
    for (uint32_t f = 0; f < 14; f++) {
        const Rgb kept = KeptBits(f);
        for (int i = 0; i < 2000; i++) {
            const uint32_t argb = rng();
            const uint32_t back = PixelToARGB(ARGBToPixel(argb, f, true), f, true);
            const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
            EXPECT_EQ((back >> 16) & 0xFF, Top(r, kept.r)) << "format " << f;
            EXPECT_EQ((back >> 8) & 0xFF, Top(g, kept.g)) << "format " << f;
            EXPECT_EQ(back & 0xFF, Top(b, kept.b)) << "format " << f;
            // The 32-bit formats are the ones from ARGB32 up, and they alone bring alpha back.
            EXPECT_EQ(back >> 24, f >= ARGB32 ? argb >> 24 : 0u) << "format " << f;
            // without keepAlpha no format carries alpha
            EXPECT_EQ(PixelToARGB(ARGBToPixel(argb, f, false), f, true) >> 24, 0u);
        }
        if (PixelFormatBytes(f) == 2) {
            // Two-byte formats are small enough to try all 65536 values. In a 15-bit SW format the
            // unused bit 15 sits at bit 7 after the byte exchange, so the expected mask is 0xFF7F
            // instead of 0x7FFF.
            for (uint32_t p = 0; p < 0x10000; p++) {
                // 15-bit formats have a free top bit that does not survive
                const uint32_t expect = f <= BGR15SW ? p & (f == RGB15SW || f == BGR15SW ? 0xFF7F : 0x7FFF) : p;
                // ASSERT ends the test at the first mismatch, which avoids thousands of messages
                // from one wrong format.
                ASSERT_EQ(ARGBToPixel(PixelToARGB(p, f, false), f, false), expect) << "format " << f << " " << p;
            }
        }
    }
}

TEST(Bitmap, RowSizes) {
    // Mask rows are rounded up to whole 16-bit words: 17 pixels need 3 bytes and get 4. Alpha rows
    // are rounded up to 4 bytes, so 5 pixels get 8.
    EXPECT_EQ(MaskRowBytes(17), 4u);
    EXPECT_EQ(MaskRowBytes(16), 2u);
    EXPECT_EQ(MaskRowBytes(1), 2u);
    EXPECT_EQ(AlphaRowBytes(5), 8u);
    EXPECT_EQ(AlphaRowBytes(4), 4u);
    // Wide masks keep their full row size (no cut to 16 bits).
    EXPECT_EQ(MaskRowBytes(600000), 75000u);
    // 524288 / 8 is 65536, the first size that would turn into 0 if it were cut to 16 bits.
    EXPECT_EQ(MaskRowBytes(524288), 65536u);

    BitmapHandle* bm = AllocColorBitmap(5, 3, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(QueryBitmapAttr(bm, kAttrWidth), 5u);
    EXPECT_EQ(QueryBitmapAttr(bm, kAttrHeight), 3u);
    // Row length counts pixels. A width of 5 is padded to 8, and 8 pixels of 4 bytes make the 32
    // bytes per row checked below. This relies on ARGB32 being the format in force.
    EXPECT_EQ(QueryBitmapAttr(bm, kAttrRowLength), 8u);
    EXPECT_EQ(QueryBitmapAttr(bm, kAttrPixelFormat), uint32_t{ARGB32});
    EXPECT_EQ(static_cast<OSBitmap*>(GetBitmapStore(bm))->bytesPerRow, 32u);
    EXPECT_EQ(QueryBitmapAttr(bm, kAttrEmulatedVideo), 0u);

    // A mask for a bitmap takes the bitmap's row length (8 pixels), not its width.
    BitmapHandle* mask = AllocMask(bm, 5, 3, true, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    // Eight pixels fit in one byte, which rounds up to the two-byte minimum.
    EXPECT_EQ(QueryBitmapAttr(mask, kAttrMaskBytesPerRow), 2u);
    BitmapHandle* wide = AllocColorBitmap(17, 1, 0, nullptr);
    BitmapHandle* wideMask = AllocMask(wide, 17, 1, true, nullptr, 0);
    EXPECT_EQ(QueryBitmapAttr(wideMask, kAttrMaskBytesPerRow), 4u);  // row length 20

    BitmapHandle* alpha = AllocAlphaChannel(5, 2, true, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(QueryBitmapAttr(alpha, kAttrAlphaBytesPerRow), 8u);
    const auto* data = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(alpha, kAttrAlphaData));
    // Two rows of 8 bytes: the clear flag covers the padding after column 5 as well.
    for (int i = 0; i < 16; i++) EXPECT_EQ(data[i], 0);

    // Attribute queries accept a null handle and answer 0.
    EXPECT_EQ(QueryBitmapAttr(nullptr, kAttrWidth), 0u);
    EXPECT_EQ(QueryBitmapAttr(nullptr, kAttrEmulatedVideo), 0u);
    FreeMask(wideMask);
    FreeColorBitmap(wide);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
    FreeColorBitmap(bm);
}

// A size whose byte count cannot be represented, or a negative side, must give a null handle. A
// product that wrapped round would yield a small store behind a huge width and height.
TEST(Bitmap, AbsurdSizesFailInsteadOfOverflowing) {
    EXPECT_EQ(AllocColorBitmap(INT_MAX, INT_MAX, 0, nullptr), nullptr);
    EXPECT_EQ(AllocColorBitmap(-1, 10, 0, nullptr), nullptr);
    EXPECT_EQ(AllocAlphaChannel(INT_MAX, INT_MAX, true, nullptr, 0), nullptr);
    EXPECT_EQ(AllocMask(nullptr, INT_MAX, INT_MAX, true, nullptr, 0), nullptr);
    EXPECT_EQ(AllocMask(nullptr, 10, -3, true, nullptr, 0), nullptr);
    // zero sizes are legal and lockable
    BitmapHandle* empty = AllocColorBitmap(0, 0, 0, nullptr);
    ASSERT_NE(empty, nullptr);
    LockInfo li;
    EXPECT_NE(LockBitmapPixels(empty, 0, &li), 0u);
    UnlockBitmapPixels(&li);
    FreeColorBitmap(empty);
}

TEST(Bitmap, LockingPlanesAndStores) {
    BitmapHandle* alpha = AllocAlphaChannel(5, 2, true, nullptr, 0);
    LockInfo li;
    // 77 is a marker: if it is still there after the lock, the lock did not write the field.
    li.bytesPerPixel = 77;
    ASSERT_NE(LockBitmapPixels(alpha, 0, &li), 0u);
    // For a plane, modulo counts bytes and raw is 1. The colour bitmap further down has raw 0 and
    // a modulo in pixels, so code that steps through rows has to look at raw.
    EXPECT_EQ(li.modulo, 8u);
    EXPECT_EQ(li.raw, 1u);
    EXPECT_EQ(li.bytesPerPixel, 77u);  // not filled for a plane handle
    UnlockBitmapPixels(&li);
    EXPECT_EQ(li.ok, 0u);

    // Locking the store instead of the handle does fill in the format and bytesPerPixel, so the
    // marker 77 is replaced by 1.
    ASSERT_NE(LockBitmapStore(GetBitmapStore(alpha), 0, &li), 0u);
    EXPECT_EQ(li.format, uint32_t{ALPHA8});
    EXPECT_EQ(li.bytesPerPixel, 1u);
    // The width is the one asked for, not the padded row of 8.
    EXPECT_EQ(li.width, 5);
    EXPECT_EQ(li.raw, 1u);
    UnlockBitmapPixels(&li);

    BitmapHandle* mask = AllocMask(nullptr, 9, 2, true, nullptr, 0);
    ASSERT_NE(LockBitmapStore(GetBitmapStore(mask), 0, &li), 0u);
    EXPECT_EQ(li.format, uint32_t{MASK1});
    UnlockBitmapPixels(&li);

    BitmapHandle* bm = AllocColorBitmap(3, 2, 0, nullptr);
    ASSERT_NE(LockBitmapStore(GetBitmapStore(bm), kLockRead, &li), 0u);
    EXPECT_EQ(li.format, uint32_t{ARGB32});
    EXPECT_EQ(li.modulo, 4u);
    EXPECT_EQ(li.raw, 0u);
    UnlockBitmapPixels(&li);

    // This array is no bitmap store, and the lock has to refuse it by returning 0.
    uint32_t bogus[8] = {7};
    EXPECT_EQ(LockBitmapStore(bogus, 0, &li), 0u);

    // a plane over caller data is never freed here
    uint8_t own[32] = {};
    // 4 rows of 8 bytes fill own exactly. The caller's row size is kept, although 16 pixels would
    // need just 2 bytes.
    BitmapHandle* ext = AllocMask(nullptr, 16, 4, false, own, 8);
    EXPECT_EQ(QueryBitmapAttr(ext, kAttrMaskBytesPerRow), 8u);
    EXPECT_EQ(QueryBitmapAttr(ext, kAttrMaskData), reinterpret_cast<uintptr_t>(own));
    EXPECT_EQ(GetBitmapStoreAttr(GetBitmapStore(ext), 0), 0u);  // record holds no size
    // The handle still knows the width that the store record does not hold.
    EXPECT_EQ(ext->width, 16);
    FreeMask(ext);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
    FreeColorBitmap(bm);
}

TEST(Bitmap, DefaultFormatAndReadLockedPixel) {
    // The default format is process-wide. While it is unset the pixel depth counts as 32.
    const uint32_t saved = GetDefaultPixelFormat();
    EXPECT_EQ(OSGetPixelDepth(), saved == kPixelFormatUnset ? 32u : PixelFormatDepth(saved));
    for (uint32_t f = 0; f < 14; f++) {
        SetDefaultPixelFormat(f);
        EXPECT_EQ(OSGetPixelDepth(), PixelFormatDepth(f));
        BitmapHandle* bm = AllocColorBitmap(3, 2, 0, nullptr);
        ASSERT_NE(bm, nullptr);
        LockInfo li;
        ASSERT_NE(LockBitmapPixels(bm, 0, &li), 0u);
        EXPECT_EQ(li.format, f);
        EXPECT_EQ(li.bytesPerPixel, PixelFormatBytes(f));
        const uint32_t argb = 0xFF8040C0;
        const uint32_t px = ARGBToPixel(argb, f, true);
        // Pixel (2, 1): modulo is in pixels here, so the column is added before the sum is
        // multiplied by the pixel size.
        uint8_t* at = li.pixels + (2 + 1 * li.modulo) * li.bytesPerPixel;
        // Three-byte pixels are stored high byte first, so they cannot be copied straight from the
        // integer. The other sizes are stored in the machine's own byte order.
        if (li.bytesPerPixel == 3) {
            at[0] = static_cast<uint8_t>(px >> 16);
            at[1] = static_cast<uint8_t>(px >> 8);
            at[2] = static_cast<uint8_t>(px);
        } else {
            std::memcpy(at, &px, li.bytesPerPixel);
        }
        // The pixel comes back as RGB with a zero top byte, even for formats that hold alpha.
        EXPECT_EQ(ReadLockedPixel(&li, 2, 1), PixelToARGB(px, f, false) & 0xFFFFFF) << f;
        UnlockBitmapPixels(&li);
        FreeColorBitmap(bm);
    }
    SetDefaultPixelFormat(saved);
}

TEST(Bitmap, AlphaFromARGBAndCopy) {
    uint32_t argb[2 * 6];
    // Alpha is 20 times the index, at most 220, so it fits in a byte and tells where a value came
    // from.
    for (int i = 0; i < 12; i++) argb[i] = static_cast<uint32_t>(i * 20) << 24 | 0x123456;
    // The width is 5 but the source rows are 6 long, so argb[5] is skipped. The plane pads its own
    // rows to 8 bytes, which puts the second row at d[8].
    BitmapHandle* a = AlphaChannelFromARGB(argb, 5, 2, 6);
    ASSERT_NE(a, nullptr);
    const auto* d = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(a, kAttrAlphaData));
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[4], 80);
    EXPECT_EQ(d[8 + 0], 120);  // second row starts at argb[6]
    BitmapHandle* c = CopyAlphaChannel(a, 5, 2);
    ASSERT_NE(c, nullptr);
    // Compares the 5 used bytes of the first row and leaves the padding out. Index 8 + 4 below is
    // argb[10], so 10 * 20 = 200.
    EXPECT_EQ(std::memcmp(d, reinterpret_cast<const uint8_t*>(QueryBitmapAttr(c, kAttrAlphaData)), 5), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(QueryBitmapAttr(c, kAttrAlphaData))[8 + 4], 200);
    FreeAlphaChannel(a);
    FreeAlphaChannel(c);
}

namespace {

// Presentable memory that counts what it hands out and takes back; the
// misaligned variant returns memory a row kernel could not use.
struct PresentableCounts {
    int made = 0, released = 0;
    bool misaligned = false;
};
// The hooks receive no context argument, so their counts have to be global.
PresentableCounts gCounts;

void* CountingAlloc(size_t bytes) {
    ++gCounts.made;
    // Rounds up to a multiple of 64, as aligned_alloc requires, and leaves at least 64 spare
    // bytes: 100 becomes 192, 64 becomes 128. The spare room keeps the 8-byte shift below inside
    // the block.
    const size_t size = (bytes + 127) & ~size_t{63};
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    if (p) std::memset(p, 0, size);  // the hooks hand out cleared memory
    return gCounts.misaligned ? p + 8 : p;
}

void CountingRelease(void* memory) {
    ++gCounts.released;
    auto* p = static_cast<uint8_t*>(memory);
    // Undoes the shift before freeing, since free needs the pointer aligned_alloc returned. The
    // address is tested rather than the misaligned flag, because the flag may have changed since
    // the block was made.
    std::free(reinterpret_cast<uintptr_t>(p) % 64 ? p - 8 : p);
}

}  // namespace

TEST(Bitmap, PresentableFrameBuffersUseTheMemoryHooks) {
    gCounts = {};
    // Without hooks the flag changes nothing.
    BitmapHandle* before = AllocColorBitmap(256, 256, kAllocPresentable, nullptr);
    ASSERT_NE(before, nullptr);
    PresentableMemory hooks;
    hooks.alloc = CountingAlloc;
    hooks.release = CountingRelease;
    SetPresentableMemory(hooks);
    // The last field is the number of hook allocations expected. At 4 bytes per pixel 256 x 256
    // takes 262144 bytes, while 64 x 64 takes 16384 and stays below the size from which the hooks
    // are used.
    struct Case {
        const char* what;
        int32_t w, h;
        uint32_t flags;
        int made;
    } cases[] = {
        {"frame buffer", 256, 256, kAllocPresentable, 1},
        {"ordinary bitmap", 256, 256, 0, 0},
        {"frame buffer below the segment size", 64, 64, kAllocPresentable, 0},
    };
    std::vector<BitmapHandle*> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter runs on over the cases, so each one compares against its own starting value.
        const int madeBefore = gCounts.made;
        BitmapHandle* bm = AllocColorBitmap(c.w, c.h, c.flags, nullptr);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(gCounts.made - madeBefore, c.made);
        LockInfo li;
        ASSERT_NE(LockBitmapPixels(bm, 0, &li), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(li.pixels) % 64, 0u);
        // Fills the rows to their full padded length, so a block smaller than the reported layout
        // could be caught by a memory checker.
        std::memset(li.pixels, 0x5A, size_t(li.modulo) * li.bytesPerPixel * li.height);
        UnlockBitmapPixels(&li);
        // Kept alive so that these are freed after the hooks have been unset.
        made.push_back(bm);
    }
    // Memory off the cache-line grid is given back and the heap used.
    gCounts.misaligned = true;
    BitmapHandle* fallback = AllocColorBitmap(256, 256, kAllocPresentable, nullptr);
    ASSERT_NE(fallback, nullptr);
    // One call for the frame buffer and one for the misaligned block, which was handed back at
    // once.
    EXPECT_EQ(gCounts.made, 2);
    EXPECT_EQ(gCounts.released, 1);
    gCounts.misaligned = false;
    // A store made through the hooks goes back through them, even once they
    // are unset.
    SetPresentableMemory(PresentableMemory{});
    for (BitmapHandle* bm : made) FreeColorBitmap(bm);
    // Of the three bitmaps just freed, one came from the hooks, which takes the count from 1 to 2.
    EXPECT_EQ(gCounts.released, 2);
    FreeColorBitmap(fallback);
    FreeColorBitmap(before);
    // The fallback and the bitmap made before the hooks were set live on the heap, so freeing them
    // must not reach the release hook.
    EXPECT_EQ(gCounts.released, 2);
}

// Write stamps tell whether a bitmap's pixels may have changed: reads keep
// them, every possible write, from any path, changes them.
TEST(Bitmap, WriteStampsFollowEveryWritePath) {
    BitmapHandle* a = AllocColorBitmap(64, 64, 0, nullptr);
    BitmapHandle* b = AllocColorBitmap(64, 64, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const uint64_t s0 = BitmapWriteStamp(a);
    EXPECT_NE(s0, 0u);
    EXPECT_NE(s0, BitmapWriteStamp(b));  // never shared, so a new bitmap never matches an old stamp
    LockInfo li;
    ASSERT_NE(LockBitmapPixels(a, kLockRead, &li), 0u);
    UnlockBitmapPixels(&li);
    EXPECT_EQ(BitmapWriteStamp(a), s0);
    // No byte is changed under this lock. The right to write is enough to move the stamp.
    ASSERT_NE(LockBitmapPixels(a, 0, &li), 0u);
    UnlockBitmapPixels(&li);
    const uint64_t s1 = BitmapWriteStamp(a);
    EXPECT_NE(s1, s0);
    // A lock through the raw store counts the same.
    ASSERT_NE(LockBitmapStore(GetBitmapStore(a), kLockRead, &li), 0u);
    UnlockBitmapPixels(&li);
    EXPECT_EQ(BitmapWriteStamp(a), s1);
    ASSERT_NE(LockBitmapStore(GetBitmapStore(a), 0, &li), 0u);
    UnlockBitmapPixels(&li);
    EXPECT_NE(BitmapWriteStamp(a), s1);
    // Once the pixel pointer goes out unlocked, changes can no longer be followed.
    EXPECT_NE(QueryBitmapAttr(a, kAttrPixelPointer), 0u);
    // A stamp of 0 means that changes cannot be tracked, so a caller must not take two zero stamps
    // as proof of equal pixels.
    EXPECT_EQ(BitmapWriteStamp(a), 0u);
    EXPECT_FALSE(BitmapKnownZero(a));
    // Planes and no bitmap have none.
    BitmapHandle* alpha = AllocAlphaChannel(8, 8, true, nullptr, 0);
    EXPECT_EQ(BitmapWriteStamp(alpha), 0u);
    EXPECT_EQ(BitmapWriteStamp(nullptr), 0u);
    FreeAlphaChannel(alpha);
    FreeColorBitmap(a);
    FreeColorBitmap(b);
}

// A bitmap asked for zeroed (large enough for memory fresh from the system,
// and small) reads as zero and is known zero until its first write.
TEST(Bitmap, ZeroedBitmapsAreKnownZeroUntilWritten) {
    // At 4 bytes per pixel these are 1024 bytes and about 1.4 million.
    for (const int32_t side : {16, 600}) {
        SCOPED_TRACE(side);
        // Reused heap memory first, so that calloc has something to clear.
        BitmapHandle* dirty = AllocColorBitmap(side, side, 0, nullptr);
        ASSERT_NE(dirty, nullptr);
        LockInfo li;
        ASSERT_NE(LockBitmapPixels(dirty, 0, &li), 0u);
        std::memset(li.pixels, 0xA5, size_t(li.modulo) * li.bytesPerPixel * size_t(li.height));
        UnlockBitmapPixels(&li);
        FreeColorBitmap(dirty);
        BitmapHandle* z = AllocColorBitmap(side, side, kAllocZeroed, nullptr);
        BitmapHandle* plain = AllocColorBitmap(side, side, 0, nullptr);
        ASSERT_NE(z, nullptr);
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(BitmapKnownZero(z));
        // An unrequested zero fill is not assumed, whatever the memory happens to contain.
        // BitmapsBothZero therefore fails as soon as one side is unknown.
        EXPECT_FALSE(BitmapKnownZero(plain));
        EXPECT_FALSE(BitmapsBothZero(z, plain));
        ASSERT_NE(LockBitmapPixels(z, kLockRead, &li), 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(li.pixels) % 64, 0u);
        // Includes the padding at the end of each row, which has to be zero too.
        const size_t bytes = size_t(li.modulo) * li.bytesPerPixel * size_t(li.height);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i) nonZero += li.pixels[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        UnlockBitmapPixels(&li);
        EXPECT_TRUE(BitmapKnownZero(z));
        // Even an unused write lock ends the known-zero state. The read lock above did not.
        ASSERT_NE(LockBitmapPixels(z, 0, &li), 0u);
        UnlockBitmapPixels(&li);
        EXPECT_FALSE(BitmapKnownZero(z));
        FreeColorBitmap(z);
        FreeColorBitmap(plain);
    }
}
