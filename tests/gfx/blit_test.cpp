/*
 * Tests drawing along two routes: through a display adapter built from the Fake functions, and in
 * software on the pixels themselves. On the adapter route the fakes append a Call to the Recorder
 * behind gRec, and the tests compare its name, mode, colour and parameters. The fixture sets gRec
 * before installing the adapter, and a test chooses the adapter's capabilities before it
 * allocates, because these decide who owns a store. The software tests work on small bitmaps with
 * results computed by hand. Results of BitmapToARGB are released with std::free, handles with the
 * free function of their kind.
 */
#include "gfx/blit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/raster/gradient.h"
#include "gfx/pixel.h"
#include "common/error_codes.h"

using namespace tb::gfx;

namespace {

// ---------------------------------------------------------------- fake adapter

// A display adapter that keeps its bitmaps in memory and records every call.
struct FakeStore {
    // The kind number the allocation was asked for. Video stores are recorded with 0.
    uint32_t kind;
    int32_t w, h;
    bool video;
    std::vector<uint32_t> pixels;  // format 10, row length w
};

// One recorded call. The pointers are kept for comparing, and arguments a function does not have
// stay null or zero.
struct Call {
    Call(std::string n, void* a_ = nullptr, void* b_ = nullptr, uint32_t mode_ = 0, uint32_t colour_ = 0)
        : name(std::move(n)), a(a_), b(b_), mode(mode_), colour(colour_) {}
    std::string name;
    void* a;
    void* b;
    uint32_t mode;
    uint32_t colour;
    // Held by value, since the structure the blitter passes need not outlive the call.
    BlitParams params{};
    std::vector<AdapterTag> tags;
};

// The log and the owner of all fake stores. Freeing a store lowers live but keeps its memory until
// the Recorder goes, so pointers in older calls still refer to real objects.
struct Recorder {
    std::vector<Call> calls;
    std::vector<std::unique_ptr<FakeStore>> stores;
    int live = 0;
    int locks = 0;
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const Call& c : calls) n.push_back(c.name);
        return n;
    }
    // Returns the first match or null. The pointer leads into the vector and is invalid once
    // another call is recorded.
    const Call* Find(const std::string& name) const {
        for (const Call& c : calls)
            if (c.name == name) return &c;
        return nullptr;
    }
};
// The adapter's functions are plain pointers without a context argument, so they find the running
// test's Recorder here.
Recorder* gRec = nullptr;

// Makes a zero-filled store of w * h 32-bit pixels. The factor is widened to size_t first, so the
// product is not computed in 32 bits.
FakeStore* NewStore(uint32_t kind, int32_t w, int32_t h, bool video) {
    gRec->stores.push_back(std::make_unique<FakeStore>(
        FakeStore{kind, w, h, video, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0)}));
    gRec->live++;
    return gRec->stores.back().get();
}

// Records the kind as mode and the clear argument as colour. The tags are copied up to the entry
// whose tag is 0, because the caller's list may be gone when the test looks at it.
void* FakeAlloc(uint32_t kind, int32_t w, int32_t h, uint32_t clear, const AdapterTag* tags) {
    Call c{"AllocBitMap"};
    c.mode = kind;
    c.colour = clear;
    for (const AdapterTag* t = tags; t && t->tag; t++) c.tags.push_back(*t);
    gRec->calls.push_back(c);
    return NewStore(kind, w, h, false);
}
// Records the call and counts down. The memory itself stays with the Recorder.
void FakeFree(void* store) {
    gRec->calls.push_back(Call{"FreeBitMap", store});
    gRec->live--;
}
// Hands out the store's own memory, so software drawing on locked pixels shows up directly in
// FakeStore::pixels. The modulo equals the width because these rows have no padding.
uintptr_t FakeLock(void* store, uint32_t readOnly, AdapterLockRecord* out, const AdapterTag*) {
    auto* s = static_cast<FakeStore*>(store);
    gRec->calls.push_back(Call{"LockBitMap", store, nullptr, readOnly});
    out->pixels = reinterpret_cast<uint8_t*>(s->pixels.data());
    out->modulo = static_cast<uint32_t>(s->w);
    out->width = s->w;
    out->height = s->h;
    gRec->locks++;
    return 1;  // a handle of 1 is as good as any other
}
void FakeUnlock(uintptr_t handle) {
    gRec->calls.push_back(Call{"UnLockBitMap", reinterpret_cast<void*>(handle)});
    gRec->locks--;
}
// Attribute 0 is the width and 1 the height. Any other number gives the bytes per row, so a
// 4-pixel store answers 16, from which the test expects a row length of 4.
uintptr_t FakeAttr(void* store, uint32_t attr, const AdapterTag*) {
    auto* s = static_cast<FakeStore*>(store);
    return attr == 0 ? s->w : attr == 1 ? s->h : static_cast<uintptr_t>(s->w) * 4;
}
// Keeps the flags as the call's mode. The extra word starts at 0, which the test later sees change
// to 1 once the video method has run.
void* FakeAllocVideo(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const void*) {
    gRec->calls.push_back(Call{"AllocVideoBitMap", nullptr, nullptr, flags});
    *extra = 0;
    return NewStore(0, w, h, true);
}
void FakeFreeVideo(void* store) {
    gRec->calls.push_back(Call{"FreeVideoBitMap", store});
    gRec->live--;
}
uint32_t FakeVideoMethod(void* store, uint32_t m, uint32_t a) {
    gRec->calls.push_back(Call{"DoVideoBitMapMethod", store, nullptr, m, a});
    return 1;
}
// Reports success without moving a pixel. Tests that use it look at the recorded parameters, not
// at the destination.
uint32_t FakeBlt(void* src, void* dst, BlitParams* p, uint32_t mode, const AdapterTag*) {
    Call c{"BltBitMap", src, dst, mode};
    c.params = *p;
    gRec->calls.push_back(c);
    return 1;
}
// The rectangle is not recorded, so fills can be judged by store, mode and colour. The line and
// pixel fakes drop their coordinates in the same way.
uint32_t FakeRectFill(void* store, int32_t, int32_t, int32_t, int32_t, uint32_t colour, uint32_t mode,
                      const AdapterTag*) {
    gRec->calls.push_back(Call{"RectFill", store, nullptr, mode, colour});
    return 1;
}
uint32_t FakeLine(void* store, int32_t, int32_t, int32_t, int32_t, uint32_t colour, uint32_t mode, const AdapterTag*) {
    gRec->calls.push_back(Call{"Line", store, nullptr, mode, colour});
    return 1;
}
uint32_t FakeWritePixel(void* store, int32_t, int32_t, uint32_t colour, uint32_t mode, const AdapterTag*) {
    gRec->calls.push_back(Call{"WritePixel", store, nullptr, mode, colour});
    return 1;
}

// Gives each test a new Recorder and adapter, so calls and capabilities do not leak from one test
// to the next.
class FakeAdapter : public ::testing::Test {
protected:
    Recorder rec;
    DisplayAdapter adapter;
    void SetUp() override {
        gRec = &rec;
        adapter.pixelFormat = ARGB32;
        adapter.AllocBitMap = FakeAlloc;
        adapter.FreeBitMap = FakeFree;
        adapter.LockBitMap = FakeLock;
        adapter.UnLockBitMap = FakeUnlock;
        adapter.GetBitMapAttr = FakeAttr;
        adapter.AllocVideoBitMap = FakeAllocVideo;
        adapter.FreeVideoBitMap = FakeFreeVideo;
        adapter.DoVideoBitMapMethod = FakeVideoMethod;
        adapter.BltBitMap = FakeBlt;
        adapter.RectFill = FakeRectFill;
        adapter.WritePixel = FakeWritePixel;
        adapter.Line = FakeLine;
        // Installs the adapter by address. Tests change caps, drawing and kind on the same object
        // afterwards, and those changes take effect.
        SetDisplayAdapter(&adapter);
    }
    void TearDown() override {
        // The adapter goes first and gRec last, since a fake called without a Recorder would
        // follow a null pointer. The output target is reset because it may still point at a bitmap
        // the test has freed.
        SetDisplayAdapter(nullptr);
        SetOutputTargetInfo(OutputTargetInfo{});
        EXPECT_EQ(rec.locks, 0) << "every adapter lock is released";
        gRec = nullptr;
    }
};

// Reads pixels as 32-bit words, so it suits four-byte formats. Taking this pointer also ends write
// tracking: the bitmap's stamp is 0 from then on.
uint32_t* Pixels(BitmapHandle* bm) { return reinterpret_cast<uint32_t*>(QueryBitmapAttr(bm, kAttrPixelPointer)); }
// Counts pixels, so pixel (x, y) is at index y * RowLength + x.
uint32_t RowLength(BitmapHandle* bm) { return static_cast<uint32_t>(QueryBitmapAttr(bm, kAttrRowLength)); }

}  // namespace

// ------------------------------------------------------------ adapter path

TEST_F(FakeAdapter, VideoBitmapsGoToTheAdapter) {
    // Set before the first allocation, since the capability decides whether kAllocVideo reaches
    // the adapter.
    adapter.caps = kAdapterVideoBitmaps | kAdapterInvertedAlpha;
    BitmapHandle* video = AllocColorBitmap(64, 32, kAllocVideo, nullptr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(rec.Names(), std::vector<std::string>{"AllocVideoBitMap"});
    EXPECT_EQ(QueryBitmapAttr(video, kAttrVideo), 1u);
    EXPECT_EQ(QueryBitmapAttr(video, kAttrEmulatedVideo), 0u);
    BitmapHandle* videoSrc = AllocColorBitmap(8, 8, kAllocVideo, nullptr);
    BitmapHandle* plain = AllocColorBitmap(8, 8, 0, nullptr);  // no capability 32: a software store
    ASSERT_NE(QueryBitmapAttr(plain, kAttrPixelPointer), 0u);
    rec.calls.clear();

    // A software source going to a video destination: the adapter gets both raw stores and the
    // unclipped coordinates, and the mode names the destination alone.
    BlitBitmap(plain, 1, 2, video, 3, 4, 5, 6);
    ASSERT_EQ(rec.calls.size(), 1u);
    const Call& c = rec.calls[0];
    EXPECT_EQ(c.name, "BltBitMap");
    EXPECT_EQ(c.a, plain->store);
    EXPECT_EQ(c.b, video->store);
    EXPECT_EQ(c.mode, kBltDstVideo);
    EXPECT_EQ(c.params.sx, 1);
    EXPECT_EQ(c.params.sy, 2);
    EXPECT_EQ(c.params.dx, 3);
    EXPECT_EQ(c.params.dy, 4);
    EXPECT_EQ(c.params.w, 5);
    EXPECT_EQ(c.params.h, 6);
    EXPECT_EQ(c.params.maskStore, 0u);

    // a fresh video source adds bits 1 and 8; once its method ran only 1
    rec.calls.clear();
    BlitBitmap(videoSrc, 0, 0, video, 0, 0, 8, 8);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltSrcVideo | kBltSrcVideoFresh);
    // The first call runs the adapter's method and stores its result, 1, as the extra attribute.
    // That result is what ends the fresh state and makes a second call do nothing.
    InvokeVideoBitmapMethod(videoSrc);
    EXPECT_EQ(rec.calls.back().name, "DoVideoBitMapMethod");
    EXPECT_EQ(QueryBitmapAttr(videoSrc, kAttrExtra), 1u);
    rec.calls.clear();
    InvokeVideoBitmapMethod(videoSrc);  // only once
    EXPECT_TRUE(rec.calls.empty());
    BlitBitmap(videoSrc, 0, 0, video, 0, 0, 8, 8);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltSrcVideo);

    // the masked copy names the mask's store and never adds source bits
    BitmapHandle* mask = AllocMask(nullptr, 8, 8, true, nullptr, 0);
    BlitBitmapMasked(videoSrc, 0, 0, video, 0, 0, 8, 8, mask);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo);
    EXPECT_EQ(rec.calls.back().params.maskStore, reinterpret_cast<uintptr_t>(mask->store));
    BitmapHandle* alpha = AllocAlphaChannel(8, 8, true, nullptr, 0);
    BlitBitmapAlpha(plain, 0, 0, video, 0, 0, 8, 8, alpha);
    EXPECT_EQ(rec.calls.back().params.alphaStore, reinterpret_cast<uintptr_t>(alpha->store));

    // fills and pixels: mode 2 and the colour in the adapter's alpha convention
    FillBitmapRect(video, 0, 0, 4, 4, 0xFF123456);
    EXPECT_EQ(rec.calls.back().name, "RectFill");
    EXPECT_EQ(rec.calls.back().mode, 2u);
    EXPECT_EQ(rec.calls.back().colour, 0x00123456u);
    SetBitmapPixel(video, 1, 1, 0x00ABCDEF, false);
    EXPECT_EQ(rec.calls.back().name, "WritePixel");
    EXPECT_EQ(rec.calls.back().colour, 0xFFABCDEFu);

    DrawBitmapLine(video, 0, 0, 5, 5, 0x80000000);
    EXPECT_EQ(rec.calls.back().name, "Line");
    EXPECT_EQ(rec.calls.back().mode, 2u);
    EXPECT_EQ(rec.calls.back().colour, 0x7F000000u);

    // the display's output plane adds 16 (and 4 for fills, colour unchanged)
    OutputTargetInfo out;
    out.outputBitmap = video;
    out.outputType = kOutputMask;
    // The output target has to be set again after each change to out for the new fields to take
    // effect.
    SetOutputTargetInfo(out);
    BlitBitmap(plain, 0, 0, video, 0, 0, 1, 1);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltDstOutputPlane);
    BlitBitmapMasked(plain, 0, 0, video, 0, 0, 1, 1, mask);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltDstOutputPlane);
    FillBitmapRect(video, 0, 0, 1, 1, 0xFF123456);
    // 2 for a video destination plus 4 for the output plane. The colour goes through without the
    // alpha inversion seen above.
    EXPECT_EQ(rec.calls.back().mode, 6u);
    EXPECT_EQ(rec.calls.back().colour, 0xFF123456u);
    out.doubleBuffered = true;
    SetOutputTargetInfo(out);
    BlitBitmapMasked(plain, 0, 0, video, 0, 0, 1, 1, mask);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo);  // masked copies add 16 only without double buffering
    BlitBitmap(plain, 0, 0, video, 0, 0, 1, 1);
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltDstOutputPlane);
    out.doubleBuffered = false;
    out.selModeCombo = true;
    out.outputType = 0;
    SetOutputTargetInfo(out);
    BlitBitmap(plain, 0, 0, video, 0, 0, 1, 1);
    // The source is a software bitmap, so the fresh bit does not come from it. It comes from
    // selModeCombo, and with outputType 0 the output plane bit is absent.
    EXPECT_EQ(rec.calls.back().mode, kBltDstVideo | kBltSrcVideoFresh);

    // Cleared so that the list below holds the two video frees and nothing else. The plain bitmap,
    // mask and alpha plane have software stores, which the adapter never sees.
    rec.calls.clear();
    FreeColorBitmap(video);
    FreeColorBitmap(videoSrc);
    EXPECT_EQ(rec.Names(), (std::vector<std::string>{"FreeVideoBitMap", "FreeVideoBitMap"}));
    EXPECT_EQ(rec.live, 0);
    FreeColorBitmap(plain);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
}

TEST_F(FakeAdapter, AdapterOwningEveryBitmap) {
    adapter.caps = kAdapterOwnsBitmaps;
    // Grants plain blits and rectangle fills, but not masked copies, which forces the software
    // route further down.
    adapter.drawing = kDrawBlt | kDrawRectFill;
    BitmapHandle* a = AllocColorBitmap(4, 2, 0, nullptr);
    BitmapHandle* b = AllocColorBitmap(4, 2, 0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rec.calls[0].name, "AllocBitMap");
    EXPECT_EQ(rec.calls[0].mode, 0u);
    EXPECT_EQ(QueryBitmapAttr(a, kAttrRowLength), 4u);
    EXPECT_EQ(QueryBitmapAttr(a, kAttrPixelFormat), uint32_t{ARGB32});

    BitmapHandle* mask = AllocMask(a, 4, 2, true, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    // Points into the call list, so it has to be read before the next allocation adds an entry.
    const Call* m = &rec.calls.back();
    EXPECT_EQ(m->mode, uint32_t{kMask});
    EXPECT_EQ(m->colour, 1u);  // clear
    // A mask made for a bitmap tells the adapter which store it belongs to. This is the tag list's
    // one entry.
    ASSERT_EQ(m->tags.size(), 1u);
    EXPECT_EQ(m->tags[0].tag, kTagSourceStore);
    EXPECT_EQ(m->tags[0].value, reinterpret_cast<uintptr_t>(a->store));
    uint8_t own[16];
    BitmapHandle* ext = AllocAlphaChannel(4, 2, false, own, 8);
    // Caller memory is described by two tags, the data pointer and then the bytes per row, 8.
    ASSERT_EQ(rec.calls.back().tags.size(), 2u);
    EXPECT_EQ(rec.calls.back().tags[0].tag, kTagData);
    EXPECT_EQ(rec.calls.back().tags[1].value, 8u);

    // drawing word bits 1 and 8: blit and fill go to the adapter with modes 2 and 1
    rec.calls.clear();
    BlitBitmap(a, 0, 0, b, 0, 0, 4, 2);
    EXPECT_EQ(rec.calls.back().name, "BltBitMap");
    EXPECT_EQ(rec.calls.back().mode, kBltDstAdapter);
    FillBitmapRect(b, 0, 0, 2, 2, 0x80FFFFFF);
    EXPECT_EQ(rec.calls.back().name, "RectFill");
    EXPECT_EQ(rec.calls.back().mode, 1u);

    // no drawing bit 2: the masked copy runs in software on the adapter's locked pixels
    auto* sa = static_cast<FakeStore*>(a->store);
    auto* sb = static_cast<FakeStore*>(b->store);
    auto* sm = static_cast<FakeStore*>(mask->store);
    for (int i = 0; i < 8; i++) sa->pixels[i] = 0x100 + i;
    // The highest bit is the leftmost pixel, so 10100000 lets pixels 0 and 2 through and holds
    // back pixel 1, which stays 0.
    reinterpret_cast<uint8_t*>(sm->pixels.data())[0] = 0b10100000;
    rec.calls.clear();
    BlitBitmapMasked(a, 0, 0, b, 0, 0, 4, 2, mask);
    EXPECT_EQ(sb->pixels[0], 0x100u);
    EXPECT_EQ(sb->pixels[1], 0u);
    EXPECT_EQ(sb->pixels[2], 0x102u);
    // The locked route must show a lock and an unlock but no BltBitMap. The fixture checks
    // afterwards that the two balance.
    EXPECT_NE(rec.Find("LockBitMap"), nullptr);
    EXPECT_NE(rec.Find("UnLockBitMap"), nullptr);
    EXPECT_EQ(rec.Find("BltBitMap"), nullptr);

    rec.calls.clear();
    FreeColorBitmap(a);
    FreeColorBitmap(b);
    FreeMask(mask);
    FreeAlphaChannel(ext);
    // Two bitmaps, one mask and one alpha plane. The plane over caller memory is given back to the
    // adapter as well, since its store came from there.
    EXPECT_EQ(rec.Names(), (std::vector<std::string>(4, "FreeBitMap")));
    EXPECT_EQ(rec.live, 0);
}

TEST_F(FakeAdapter, EmulatedVideoBitmapsAndForeignAdapters) {
    // an adapter without video bitmaps: a video request gets a software store
    BitmapHandle* v = AllocColorBitmap(4, 4, kAllocVideo, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(QueryBitmapAttr(v, kAttrEmulatedVideo), 1u);
    FillBitmapRect(v, 0, 0, 4, 4, 0x00FF00);
    EXPECT_TRUE(rec.calls.empty());
    // Index 5 is column 1 of row 1 in a bitmap 4 pixels wide.
    EXPECT_EQ(Pixels(v)[5], 0x00FF00u);
    FreeColorBitmap(v);

    // an adapter of the foreign interface is never called
    adapter.kind = 2;
    adapter.caps = kAdapterOwnsBitmaps | kAdapterVideoBitmaps;
    EXPECT_EQ(AllocColorBitmap(4, 4, 0, nullptr), nullptr);
    EXPECT_EQ(AllocColorBitmap(4, 4, kAllocVideo, nullptr), nullptr);
    EXPECT_EQ(AllocMask(nullptr, 4, 4, true, nullptr, 0), nullptr);
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(FakeAdapter, AdapterColourAndFeatures) {
    EXPECT_EQ(AdapterColor(0xFF123456), 0xFF123456u);
    adapter.caps = kAdapterInvertedAlpha;
    EXPECT_EQ(AdapterColor(0xFF123456), 0x00123456u);
    EXPECT_EQ(AdapterColor(0x00123456), 0xFF123456u);
    // 255 - 0x40 is 0xBF. The three colour bytes are not touched.
    EXPECT_EQ(AdapterColor(0x40123456), 0xBF123456u);
    // Without the video capability no feature is reported, whichever bits are asked for.
    EXPECT_EQ(AdapterHasVideoBitmaps(8), 0u);
    adapter.caps = kAdapterVideoBitmaps;
    adapter.videoFeatures = 1 | 4;
    // The answer uses other bit values than videoFeatures: 1 | 4 in the adapter comes back as 8 |
    // 4 | 64. The argument limits which bits may be returned.
    EXPECT_EQ(AdapterHasVideoBitmaps(0xFF), 8u | 4u | 64u);
    EXPECT_EQ(QueryAdapterFeatures(16), 0u);
}

// ---------------------------------------------------------- software path

TEST(SoftwareBlit, CopyFillAndClipping) {
    BitmapHandle* src = AllocColorBitmap(6, 4, 0, nullptr);
    BitmapHandle* dst = AllocColorBitmap(5, 3, 0, nullptr);
    uint32_t* s = Pixels(src);
    uint32_t* d = Pixels(dst);
    // Widths 6 and 5 are both padded, so rows must be stepped by these values and not by the
    // width.
    const uint32_t sm = RowLength(src), dm = RowLength(dst);
    // Each source pixel holds its own row and column, which makes a copied value name its origin:
    // 0xAA000204 is row 2, column 4.
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 6; x++) s[y * sm + x] = 0xAA000000 | (y << 8) | x;
    FillBitmapRect(dst, -10, -10, 100, 100, 0x11223344);  // clipped to the bitmap
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 5; x++) EXPECT_EQ(d[y * dm + x], 0x223344u);
    // a rectangle hanging over every edge copies only what lies inside both
    BlitBitmap(src, 4, 2, dst, 3, 1, 10, 10);
    // From (4, 2) the source has 2 x 2 pixels left, and so has the destination from (3, 1). The
    // asked 10 x 10 shrinks to that. A blit copies the top byte AA, whereas the fill above dropped
    // its alpha 11.
    EXPECT_EQ(d[1 * dm + 3], 0xAA000204u);
    EXPECT_EQ(d[1 * dm + 4], 0xAA000205u);
    EXPECT_EQ(d[2 * dm + 4], 0xAA000305u);
    EXPECT_EQ(d[0 * dm + 3], 0x223344u);
    EXPECT_EQ(d[1 * dm + 2], 0x223344u);
    BlitBitmap(src, 0, 0, dst, -2, 0, 3, 1);  // negative destination moves the source along
    // Two of the three columns fall left of the destination, so one pixel is copied, from source
    // column 2.
    EXPECT_EQ(d[0], 0xAA000002u);
    BlitBitmap(src, 0, 0, dst, 0, 0, 0, 5);  // zero size
    // Pixel reads drop the top byte. The value is the one from the copy before, so the zero-width
    // blit wrote nothing.
    EXPECT_EQ(ReadBitmapPixel(dst, 0, 0, false), 0x000002u);
    EXPECT_EQ(ReadBitmapPixel(dst, 99, 0, false), 0u);
    FreeColorBitmap(src);
    FreeColorBitmap(dst);
}

TEST(SoftwareBlit, ThreeByteFormatsAreNotDrawnButPixelsAreWritten) {
    const uint32_t saved = GetDefaultPixelFormat();
    SetDefaultPixelFormat(RGB24);
    BitmapHandle* a = AllocColorBitmap(4, 2, 0, nullptr);
    BitmapHandle* b = AllocColorBitmap(4, 2, 0, nullptr);
    LockInfo li;
    ASSERT_NE(LockBitmapPixels(b, 0, &li), 0u);
    // Four pixels of 3 bytes in two rows, 24 bytes in all. Any drawing would disturb the pattern.
    std::memset(li.pixels, 0x5A, 4 * 3 * 2);
    UnlockBitmapPixels(&li);
    FillBitmapRect(b, 0, 0, 4, 2, 0xFFFFFF);
    BlitBitmap(a, 0, 0, b, 0, 0, 4, 2);
    LockBitmapPixels(b, 0, &li);
    for (int i = 0; i < 24; i++) EXPECT_EQ(li.pixels[i], 0x5A);
    UnlockBitmapPixels(&li);
    SetBitmapPixel(b, 1, 1, 0x00123456, false);
    LockBitmapPixels(b, 0, &li);
    // Pixel (1, 1) starts at byte (4 + 1) * 3 = 15, and its bytes lie in the order red, green,
    // blue.
    const uint8_t* p = li.pixels + (1 * li.modulo + 1) * 3;
    EXPECT_EQ(p[0], 0x12);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0x56);
    UnlockBitmapPixels(&li);
    EXPECT_EQ(ReadBitmapPixel(b, 1, 1, false), 0x123456u);
    FreeColorBitmap(a);
    FreeColorBitmap(b);
    // The format is shared by the whole process, so it has to be restored for the tests that
    // expect ARGB32.
    SetDefaultPixelFormat(saved);
}

TEST(SoftwareBlit, TwoBytePixels) {
    const uint32_t saved = GetDefaultPixelFormat();
    SetDefaultPixelFormat(BGR16SW);
    BitmapHandle* a = AllocColorBitmap(4, 2, 0, nullptr);
    BitmapHandle* b = AllocColorBitmap(4, 2, 0, nullptr);
    FillBitmapRect(a, 0, 0, 4, 2, 0xFF0000);
    FillBitmapRect(b, 0, 0, 4, 2, 0x0000FF);
    BitmapHandle* alpha = AllocAlphaChannel(4, 2, true, nullptr, 0);
    // The plane was allocated cleared, so pixel 0 has alpha 0 and keeps the blue destination.
    // Pixel 1 takes the red source in full and pixel 2 mixes the two.
    FillAlphaRect(alpha, 1, 0, 1, 1, 255);
    FillAlphaRect(alpha, 2, 0, 1, 1, 128);
    BlitBitmapAlpha(a, 0, 0, b, 0, 0, 4, 1, alpha);
    // Five bits of blue survive in this format, so 0xFF reads back as 0xF8.
    EXPECT_EQ(ReadBitmapPixel(b, 0, 0, false), 0x0000F8u);
    EXPECT_EQ(ReadBitmapPixel(b, 1, 0, false), 0xF80000u);
    EXPECT_EQ(ReadBitmapPixel(b, 2, 0, false), 0x780078u);  // 248 * 128 >> 8 = 124, cut to 5 bits
    FreeAlphaChannel(alpha);
    FreeColorBitmap(a);
    FreeColorBitmap(b);
    SetDefaultPixelFormat(saved);
}

TEST(SoftwareBlit, MaskPixelsAndMaskToMask) {
    BitmapHandle* m = AllocMask(nullptr, 10, 2, true, nullptr, 0);
    SetBitmapPixel(m, 3, 1, MASKVISIBLE, true);
    EXPECT_EQ(ReadBitmapPixel(m, 3, 1, true), 1u);
    // MASKAND keeps a bit that is already set, while MASKXOR on the next change turns it off.
    SetBitmapPixel(m, 3, 1, MASKAND, true);
    EXPECT_EQ(ReadBitmapPixel(m, 3, 1, true), 1u);
    SetBitmapPixel(m, 3, 1, MASKXOR, true);
    EXPECT_EQ(ReadBitmapPixel(m, 3, 1, true), 0u);
    // Sets the bit again so that MASKINVISIBLE has something to clear.
    SetBitmapPixel(m, 3, 1, MASKXOR, true);
    SetBitmapPixel(m, 3, 1, MASKINVISIBLE, true);
    EXPECT_EQ(ReadBitmapPixel(m, 3, 1, true), 0u);

    // source bits 1100, destination bits 1010, per mode
    struct Case {
        // MASKVISIBLE sets where the source is set, 1100 | 1010 = 1110, as MASKOR does.
        // MASKINVISIBLE clears there, leaving 0010. MASKVANILLACOPY takes the source as it is. The
        // unknown mode 9 leaves the destination unchanged.
        uint32_t mode;
        uint32_t expect;  // four bits, left first
    } cases[] = {{MASKVISIBLE, 0b1110}, {MASKINVISIBLE, 0b0010}, {MASKVANILLACOPY, 0b1100},
                 {MASKXOR, 0b0110},     {MASKAND, 0b1000},       {MASKOR, 0b1110},
                 {9, 0b1010}};
    BitmapHandle* src = AllocMask(nullptr, 4, 1, true, nullptr, 0);
    FillMaskRect(src, 0, 0, 2, 1, MASKVISIBLE);
    for (const Case& c : cases) {
        // A new destination per mode. The four pixels start at column 5 and end at column 8, so
        // the operation has to shift the source bits and cross a byte boundary.
        BitmapHandle* dst = AllocMask(nullptr, 9, 1, true, nullptr, 0);
        SetBitmapPixel(dst, 5, 0, MASKVISIBLE, true);
        SetBitmapPixel(dst, 7, 0, MASKVISIBLE, true);
        BlitMaskToMask(src, 0, 0, dst, 5, 0, 4, 1, c.mode, nullptr, 0);
        uint32_t got = 0;
        // Collects the pixels left to right, so the first one becomes the highest of the four
        // bits.
        for (int x = 5; x < 9; x++) got = got << 1 | ReadBitmapPixel(dst, x, 0, true);
        EXPECT_EQ(got, c.expect) << "mode " << c.mode;
        FreeMask(dst);
    }
    // All bits of m are 0 at this point, so the XOR fill turns them on up to the last column of
    // the last row.
    EXPECT_EQ(FillMaskRect(m, 0, 0, 10, 2, MASKXOR), 2u);
    EXPECT_EQ(ReadBitmapPixel(m, 9, 1, true), 1u);
    FreeMask(src);
    FreeMask(m);
}

TEST(SoftwareBlit, TileStartsInsideTheTile) {
    BitmapHandle* tile = AllocColorBitmap(16, 2, 0, nullptr);
    // Each tile pixel holds its row in the second byte and its column in the lowest.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 2; y++) SetBitmapPixel(tile, x, y, static_cast<uint32_t>(y << 8 | x), false);
    BitmapHandle* dst = AllocColorBitmap(40, 5, 0, nullptr);
    // Destination (x, y) shows tile column (x - 1) mod 16 and row (y + 1) mod 2, with a negative
    // column wrapping to the far edge. For (39, 2) that is column 6, row 1, so 0x106.
    TileBitmap(dst, 0, 0, 40, 5, tile, -1, 1, 16, 2);
    EXPECT_EQ(ReadBitmapPixel(dst, 0, 0, false), 0x10Fu);  // column 15, row 1
    EXPECT_EQ(ReadBitmapPixel(dst, 1, 0, false), 0x100u);
    EXPECT_EQ(ReadBitmapPixel(dst, 1, 1, false), 0x000u);
    EXPECT_EQ(ReadBitmapPixel(dst, 17, 3, false), 0x000u);
    EXPECT_EQ(ReadBitmapPixel(dst, 39, 2, false), 0x106u);
    TileBitmap(dst, 0, 0, 40, 5, tile, 0, 0, 0, 2);  // an empty tile draws nothing and does not divide by zero

    std::vector<uint32_t> src = {1, 2, 3, 4, 5, 6};  // 3 x 2, row length 3
    std::vector<uint32_t> out(7 * 3, 0);
    // The same rule on bare arrays, with offset (1, 0). The last pixel, column 6 of row 2, maps to
    // (6 + 1) mod 3 = 1 and row 0, which holds 2.
    TileARGB(out.data(), 0, 0, 7, 3, src.data(), 1, 0, 3, 2, 3);
    EXPECT_EQ(out[0], 2u);
    EXPECT_EQ(out[2], 1u);
    EXPECT_EQ(out[7 + 0], 5u);
    EXPECT_EQ(out[14 + 6], 2u);
    FreeColorBitmap(tile);
    FreeColorBitmap(dst);
}

TEST(SoftwareBlit, AlphaChannelPaintingAndClipping) {
    BitmapHandle* dst = AllocColorBitmap(4, 4, 0, nullptr);
    FillBitmapRect(dst, 0, 0, 4, 4, 0);
    BitmapHandle* alpha = AllocAlphaChannel(4, 4, true, nullptr, 0);
    FillAlphaRect(alpha, 0, 0, 4, 4, 255);
    FillAlphaRect(alpha, 1, 1, 1, 1, 128);
    // negative dx moves the alpha position right
    BltAlphaChannelClipped({.alpha = alpha, .dst = dst, .dx = -1, .dy = -1, .w = 4, .h = 4, .srcW = 4, .srcH = 4,
                            .dstW = 4, .dstH = 4, .argb = 0xFF0000, .mode = 1, .opacity = 255});
    // Destination (0, 0) reads alpha (1, 1), which is 128: 255 * 128 >> 8 is 127, or 0x7F.
    EXPECT_EQ(ReadBitmapPixel(dst, 0, 0, false), 0x7F0000u);  // alpha (1, 1)
    EXPECT_EQ(ReadBitmapPixel(dst, 2, 2, false), 0xFF0000u);
    // The shift by one leaves 3 x 3 pixels of alpha to paint, so the last column and row keep the
    // background.
    EXPECT_EQ(ReadBitmapPixel(dst, 3, 3, false), 0u);  // outside the clipped width
    // With no destination the call has to return quietly. Not crashing is the whole check.
    BltAlphaChannel({.alpha = alpha, .dst = nullptr, .w = 1, .h = 1, .mode = 1, .opacity = 255});

    BitmapHandle* plane = AllocAlphaChannel(4, 4, true, nullptr, 0);
    BlitAlphaPlaneClipped({.srcAlpha = alpha, .dstAlpha = plane, .dx = -2, .w = 4, .h = 4, .srcW = 4, .srcH = 4,
                           .dstW = 4, .dstH = 4, .combineMode = 6, .value = 77});
    const auto* pd = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(plane, kAttrAlphaData));
    // With dx at -2 two of the four columns remain. Columns 0 and 1 get the value 77, and column 2
    // keeps the 0 it was allocated with.
    EXPECT_EQ(pd[0], 77);
    EXPECT_EQ(pd[2], 0);
    MultiplyAlphaPlane(alpha, plane, 4, 100);
    // The result is alpha * 100 / 255 and replaces the earlier 77. Full alpha gives exactly 100,
    // where a shift by 8 would give 99. The 128 at (1, 1) gives 50.
    EXPECT_EQ(pd[0], 100);
    EXPECT_EQ(pd[4 + 1], 100 * 128 / 255);
    FreeAlphaChannel(plane);
    FreeAlphaChannel(alpha);
    FreeColorBitmap(dst);
}

TEST(SoftwareBlit, MaskAndAlphaPlanes) {
    BitmapHandle* mask = AllocMask(nullptr, 8, 1, true, nullptr, 0);
    SetBitmapPixel(mask, 1, 0, MASKVISIBLE, true);
    // Allocated without clearing, so the plane needs the fill on the next line before its bytes
    // mean anything.
    BitmapHandle* alpha = AllocAlphaChannel(8, 1, false, nullptr, 0);
    FillAlphaRect(alpha, 0, 0, 8, 1, 9);
    BlitMaskToAlpha(mask, 0, 0, alpha, 0, 0, 3, 1, 200);
    const auto* a = reinterpret_cast<const uint8_t*>(QueryBitmapAttr(alpha, kAttrAlphaData));
    // BlitMaskToAlpha writes where the mask bit is set and leaves the other pixels alone, so pixel
    // 0 keeps its 9.
    EXPECT_EQ(a[0], 9);
    EXPECT_EQ(a[1], 200);
    MaskToAlphaPlane(mask, 0, 0, alpha, 0, 0, 3, 1, 50);
    // MaskToAlphaPlane also writes 0 for the clear bits. Pixel 3 lies past the width of 3 and
    // still holds 9.
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 50);
    EXPECT_EQ(a[3], 9);
    FillAlphaRect(alpha, 0, 0, 8, 1, 255);
    // With full alpha everywhere, MASKINVISIBLE clears the bit set at the start.
    AlphaToMask(alpha, 0, 0, mask, 0, 0, 8, 1, MASKINVISIBLE);
    EXPECT_EQ(ReadBitmapPixel(mask, 1, 0, true), 0u);

    BitmapHandle* dst = AllocColorBitmap(8, 2, 0, nullptr);
    FillBitmapRect(dst, 0, 0, 8, 2, 0);
    FillMaskRect(mask, 0, 0, 8, 1, MASKINVISIBLE);
    SetBitmapPixel(mask, 6, 0, MASKVISIBLE, true);
    // The single mask row is painted one row down, so its set bit at column 6 colours pixel (6,
    // 1).
    BlitMaskColor(mask, 0, 0, dst, 0, 1, 8, 1, 0xFF00FF, nullptr, 0);
    EXPECT_EQ(ReadBitmapPixel(dst, 6, 1, false), 0xFF00FFu);
    EXPECT_EQ(ReadBitmapPixel(dst, 5, 1, false), 0u);
    FreeColorBitmap(dst);
    FreeMask(mask);
    FreeAlphaChannel(alpha);
}

TEST(SoftwareBlit, ClipMaskOrigin) {
    BitmapHandle* mask = AllocMask(nullptr, 10, 4, true, nullptr, 0);
    SetBitmapPixel(mask, 3, 2, MASKVISIBLE, true);
    int32_t x = -2, y = -1, w = 10, h = 4;
    BitmapHandle* m = mask;
    ASSERT_EQ(ClipMaskOrigin(&x, &y, &w, &h, &m, false, true), 0);
    // The part outside the origin is cut away into a new mask. The position becomes 0, the size
    // drops from 10 x 4 to 8 x 3, and the bit at (3, 2) moves to (3 - 2, 2 - 1) = (1, 1).
    EXPECT_NE(m, mask);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(ReadBitmapPixel(m, 1, 1, true), 1u);
    EXPECT_EQ(ReadBitmapPixel(m, 3, 2, true), 0u);
    BitmapHandle* same = m;
    ASSERT_EQ(ClipMaskOrigin(&x, &y, &w, &h, &m, false, false), 0);
    EXPECT_EQ(m, same);  // neither crop nor copy: unchanged
    // The origin is already 0, so nothing moves. A different handle still comes back, with the
    // same bit set.
    ASSERT_EQ(ClipMaskOrigin(&x, &y, &w, &h, &m, true, true), 0);
    EXPECT_NE(m, same);
    EXPECT_EQ(ReadBitmapPixel(m, 1, 1, true), 1u);
    FreeMask(m);
    BitmapHandle* none = nullptr;
    x = -1;
    // Having no mask is not an error: the call returns 0 and the pointer stays null.
    EXPECT_EQ(ClipMaskOrigin(&x, &y, &w, &h, &none, true, true), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(SoftwareBlit, ARGBRoundTrips) {
    std::vector<uint32_t> argb = {0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x12345678,  //
                                  0x00FFFFFF, 0x11111111, 0x22222222, 0x33333333};
    BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(BitmapFromARGB(argb.data(), 0x00FF00, 4, 2, 4, false, 2, 0, &bm, &mask, &alpha), 0);
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);  // alpha planes only in the hardware case
    EXPECT_EQ(ReadBitmapPixel(mask, 0, 0, true), 1u);
    // Pixel 1 is 0x0000FF00. It matches the key colour 0x00FF00 and is masked out.
    EXPECT_EQ(ReadBitmapPixel(mask, 1, 0, true), 0u);  // the key colour

    uint32_t* plain = BitmapToARGB(bm, 0, 0, 4, 2, nullptr, nullptr, -1, false, 0);
    ASSERT_NE(plain, nullptr);
    // With neither mask nor alpha plane the result is opaque, whatever alpha the source array had.
    for (int i = 0; i < 8; i++) EXPECT_EQ(plain[i], (argb[i] & 0xFFFFFF) | 0xFF000000u) << i;
    std::free(plain);

    // With the mask in use a set bit becomes alpha FF and a clear bit alpha 0.
    uint32_t* viaMask = BitmapToARGB(bm, 0, 0, 4, 1, mask, nullptr, -1, true, 0);
    EXPECT_EQ(viaMask[0] >> 24, 0xFFu);
    EXPECT_EQ(viaMask[1] >> 24, 0u);
    std::free(viaMask);
    uint32_t* keyed = BitmapToARGB(bm, 0, 0, 4, 1, mask, nullptr, 0x00ABCDEF, false, 0);
    // With a key colour given, a masked-out pixel is replaced by that key, alpha byte included.
    EXPECT_EQ(keyed[1], 0x00ABCDEFu);
    std::free(keyed);

    BitmapHandle* a = AlphaChannelFromARGB(argb.data(), 4, 2, 4);
    uint32_t* withAlpha = BitmapToARGB(bm, 0, 0, 4, 2, nullptr, a, 0x000001, false, 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(withAlpha[i] >> 24, argb[i] >> 24) << i;
    // 0x00FF00 | 0x000001 gives 0x00FF01. The pixel's own colour stays visible underneath the
    // key's bits.
    EXPECT_EQ(withAlpha[1], 0x0000FF01u);  // alpha 0: the key colour's bits are OR-ed in
    std::free(withAlpha);

    // Columns 2 to 5 of a bitmap 4 wide: a rectangle reaching over the edge is refused with null,
    // not clipped as the blits do.
    EXPECT_EQ(ReadBitmapRect(bm, 2, 0, 4, 2, 0), nullptr);  // outside the bitmap
    EXPECT_EQ(ReadBitmapRect(bm, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0), nullptr);

    // The 16 is the source row size in bytes, 4 pixels of 4 bytes. Source (1, 1) is therefore
    // argb[5], 0x11111111, read back without its top byte.
    WriteARGBToBitmap(argb.data(), 1, 1, 16, bm, 0, 0, 2, 1);
    EXPECT_EQ(ReadBitmapPixel(bm, 0, 0, false), 0x111111u);
    FreeAlphaChannel(a);
    FreeMask(mask);
    FreeColorBitmap(bm);
}

TEST(SoftwareBlit, GradientFillsTheClippedRectangle) {
    BitmapHandle* bm = AllocColorBitmap(8, 4, 0, nullptr);
    FillBitmapRect(bm, 0, 0, 8, 4, 0x00ABCDEF);
    GradientSpec spec;
    spec.type = GradientSpec::LINEAR;
    spec.startColour = 0x000000;
    spec.endColour = 0xFFFFFF;
    // Starting at row -1 with height 2 leaves row 0, and the width of 100 ends at the right edge.
    // Column 1 and row 1 must keep the background.
    DrawGradient(bm, 2, -1, 100, 2, &spec);
    EXPECT_EQ(ReadBitmapPixel(bm, 1, 0, false), 0xABCDEFu);
    EXPECT_NE(ReadBitmapPixel(bm, 2, 0, false), 0xABCDEFu);
    EXPECT_EQ(ReadBitmapPixel(bm, 2, 1, false), 0xABCDEFu);
    FreeColorBitmap(bm);
}

TEST(SoftwareBlit, SoftFillRectBelowFullOpacity) {
    uint32_t px[4] = {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF};
    // Fills pixels 1 and 2 of a bare four-pixel row. At opacity 128 black pulls white from 255
    // down to 127, and the neighbours on both sides stay untouched.
    SoftFillRect(reinterpret_cast<uint8_t*>(px), 1, 0, 2, 1, 0xFF000000, 128, 4, ARGB32);
    EXPECT_EQ(px[0], 0x00FFFFFFu);
    EXPECT_EQ(px[1], 0x007F7F7Fu);
    EXPECT_EQ(px[2], 0x007F7F7Fu);
    EXPECT_EQ(px[3], 0x00FFFFFFu);
    uint16_t p16[2] = {0xFFFF, 0xFFFF};
    SoftFillRect(reinterpret_cast<uint8_t*>(p16), 0, 0, 1, 1, 0x000000, 128, 2, RGB16);
    // 0xFFFF unpacks to 248, 252, 248, and half of each is 124, 126, 124 before packing again.
    EXPECT_EQ(p16[0], PackRGB16(124, 126, 124));
    EXPECT_EQ(p16[1], 0xFFFF);
    // Full opacity replaces the pixel instead of mixing, so pure red is stored as 0xF800.
    SoftFillRect(reinterpret_cast<uint8_t*>(p16), 0, 0, 2, 1, 0xFF0000, 255, 2, RGB16);
    EXPECT_EQ(p16[1], 0xF800);
}

TEST(SoftwareBlit, LinesStayInsideTheBitmap) {
    BitmapHandle* bm = AllocColorBitmap(4, 3, 0, nullptr);
    FillBitmapRect(bm, 0, 0, 4, 3, 0);
    // Both ends lie outside, at -5 and 10, and the part inside, columns 0 to 3, must still be
    // drawn without gaps. Rows 0 and 2 show that nothing spills over.
    DrawBitmapLine(bm, -5, 1, 10, 1, 0xFF00FF);
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(ReadBitmapPixel(bm, x, 0, false), 0u);
        EXPECT_EQ(ReadBitmapPixel(bm, x, 1, false), 0xFF00FFu);
        EXPECT_EQ(ReadBitmapPixel(bm, x, 2, false), 0u);
    }
    DrawBitmapLine(bm, 0, -100, 0, 100, 0x0000FF);  // vertical, far past both ends
    EXPECT_EQ(ReadBitmapPixel(bm, 0, 2, false), 0x0000FFu);
    FreeColorBitmap(bm);

    uint32_t px[3 * 3] = {};
    // Draws on a bare array with 3 pixels per row. The diagonal hits indices 0, 4 and 8, both end
    // points included.
    SoftLine(reinterpret_cast<uint8_t*>(px), 0, 0, 2, 2, 0x123456, 255, ARGB32, 3);
    EXPECT_EQ(px[0], 0x123456u);
    EXPECT_EQ(px[4], 0x123456u);
    EXPECT_EQ(px[8], 0x123456u);
    EXPECT_EQ(px[1], 0u);
}

TEST(SoftwareBlit, FillMaskPolygon) {
    BitmapHandle* mask = AllocMask(nullptr, 8, 8, true, nullptr, 0);
    const Point square[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    FillMaskPolygon(mask, square, 4, nullptr);
    // The outline belongs to the area, so corners at 0 and 4 fill 5 x 5 pixels, not 4 x 4.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(ReadBitmapPixel(mask, x, y, true), (x <= 4 && y <= 4) ? 1u : 0u) << x << "," << y;
    const Point far[3] = {{-100, -100}, {100, -100}, {0, 1000}};  // spans cut to the mask
    // One entry per point. The square above was drawn with a null scratch pointer, so supplying it
    // is optional.
    int32_t scratch[3];
    FillMaskPolygon(mask, far, 3, scratch);
    // At row 7 the triangle reaches about 90 columns to each side, so the span covers the whole
    // mask row and has to be cut at its edges.
    EXPECT_EQ(ReadBitmapPixel(mask, 7, 7, true), 1u);
    FreeMask(mask);
}
