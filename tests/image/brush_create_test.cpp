// Brush-making commands: CreateBrush, ARGB tables both ways, CopyBrush,
// ConvertToBrush/GetBrushLink, border and shadow brushes, and the two global
// brush settings.
#include "image/record_fixture.h"

#include "gfx/adapter.h"
#include "gfx/raster/geometry.h"
#include "scene/put/graphics_state.h"
#include "scene/pictures/brush_create.h"
#include "libs/brush/brush_bindings.h"
#include "kernel/args.h"
#include "scene/layers/layer.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using image::BrushNode;

// The helpers push arguments for one command each and return what Call reports: 0 or the number of
// results on success, otherwise an error code.
class BrushCreateTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // Saved because the default format is global and some tests change it again while they
        // run.
        savedFormat = gfx::GetDefaultPixelFormat();
        gfx::SetDefaultPixelFormat(10);
    }
    void TearDown() override {
        gfx::SetDefaultPixelFormat(savedFormat);
        RecordTest::TearDown();
    }
    // Pushes nil for id 0, else the number.
    void PushId(int32_t id) {
        if (id) vm::PushNumber(L, id);
        else vm::PushNil(L);
    }
    // Sends the id, size and colour, and adds the options table only when there are options, so
    // that the plain form with four arguments is exercised too.
    uint32_t Create(int32_t id, int32_t w, int32_t h, uint32_t colour,
                    std::vector<std::pair<const char*, bool>> options = {}) {
        return Call(libs::CmdCreateBrush, [&] {
            PushId(id);
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
            vm::PushNumber(L, colour);
            if (!options.empty()) {
                vm::NewTable(L);
                for (auto& [key, value] : options) {
                    vm::PushString(L, key);
                    vm::PushBoolean(L, value);
                    vm::SetTable(L, -3);
                }
            }
        });
    }
    // RGBArrayToBrush from a table of the given values (index 0 upward).
    uint32_t FromArray(int32_t id, const std::vector<double>& values, int32_t w, int32_t h, int32_t kind = -1,
                       int32_t invert = 0) {
        // Kind and invert are sent even when they have their default values. The calls below with
        // kind 28 read back a mask, those with 30 keep the alpha bytes, and -1 gives a brush with
        // neither.
        return Call(libs::CmdRGBArrayToBrush, [&] {
            PushId(id);
            vm::NewTable(L);
            for (size_t i = 0; i < values.size(); ++i) {
                vm::PushNumber(L, values[i]);
                vm::RawSetIndex(L, -2, int(i));
            }
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
            vm::PushNumber(L, kind);
            vm::PushNumber(L, invert);
        });
    }
    // BrushToRGBArray's table as numbers.
    std::vector<uint32_t> ToArray(int32_t id, int32_t invert = 0) {
        std::vector<uint32_t> out;
        // A plain EXPECT, because the fatal ASSERT forms can only be used in functions that return
        // void. If the brush is missing, the loop below does not run and the result is empty.
        EXPECT_EQ(Call(libs::CmdBrushToRGBArray, [&] {
                      vm::PushNumber(L, id);
                      vm::PushNumber(L, invert);
                  }),
                  1u);
        BrushNode* b = Brush(Num(id));
        // The table is the command's one result and lies on top. Its absolute position is noted
        // because the values pushed in the loop would shift a relative one.
        const int t = vm::GetStackTop(L);
        // The number of entries to read comes from the brush's size, not from the table.
        for (int i = 0; b && i < b->width * b->height; ++i) {
            vm::RawGetIndex(L, t, i);
            out.push_back(uint32_t(vm::GetNumberAt(L, -1)));
            // Takes the one value just read off the stack, so the stack does not grow with the
            // number of pixels.
            vm::SetStackTop(L, -2);
        }
        return out;
    }
    void WriteBrushPixelForTest(int32_t id, int32_t x, int32_t y, uint32_t colour) {
        gfx::SetBitmapPixel(Brush(Num(id))->bitmap, x, y, colour, false);
    }
    // Each lock needs its unlock, so the byte is copied out before the plane is released. The row
    // step is the one reported by the lock.
    static uint8_t AlphaAt(gfx::BitmapHandle* alpha, int32_t x, int32_t y) {
        gfx::LockInfo li;
        gfx::LockBitmapPixels(alpha, gfx::kLockRead, &li);
        const uint8_t v = li.pixels[size_t(y) * li.modulo + size_t(x)];
        gfx::UnlockBitmapPixels(&li);
        return v;
    }

    uint32_t savedFormat = 10;
};

// Creating a brush with or without mask and alpha, under a number or an automatic handle, and the
// cases in which an existing brush must survive.
TEST_F(BrushCreateTest, CreateBrushPlanesAndTargets) {
    ASSERT_EQ(Create(1, 10, 10, 0xFF0000, {{"mask", true}, {"clear", true}}), 0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Pixel(b->bitmap, 9, 9), 0xFF0000u);
    // A mask made on request leaves a special key value in the record, distinct from a real colour
    // and from the value for no key at all, which the alpha brush below has.
    EXPECT_EQ(b->transparentColor, image::kKeyMaskCreated);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, x, y, true), 0u);

    ASSERT_EQ(Create(1, 4, 3, 0x00FF00, {{"alphachannel", true}}), 0u);
    // The number 1 was in use, so the old brush was replaced and the pointer must be fetched
    // again. The count stays at 1.
    b = Brush(Num(1));
    EXPECT_EQ(CountBrushes(), 1);
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->mask, nullptr);
    // A new alpha channel starts fully opaque, checked at the last pixel of the 4 x 3 brush.
    EXPECT_EQ(AlphaAt(b->alpha, 3, 2), 255);
    EXPECT_EQ(b->transparentColor, image::kNoKeyColor);

    // An automatic handle is the one result.
    ASSERT_EQ(Create(0, 2, 2, 0), 1u);
    ASSERT_EQ(vm::GetValueType(L, -1), vm::TYPE_LIGHTUSERDATA);
    // The returned pointer works as the handle of the new brush. The cast is needed because the
    // stack hands out a const pointer and the id holds a plain one.
    EXPECT_NE(Brush(ObjectID{0, const_cast<void*>(vm::GetPointerAt(L, -1))}), nullptr);

    EXPECT_EQ(Create(2, 0, 5, 0), ERR_BADDIMENSIONS);
    // Mask and alpha channel exclude each other.
    EXPECT_EQ(Create(2, 5, 5, 0, {{"mask", true}, {"alphachannel", true}}), ERR_WRONGUSAGE);
    // A locked brush with the number stays as it is.
    Brush(Num(1))->locked = 1;
    EXPECT_EQ(Create(1, 5, 5, 0), ERR_LOCKEDOBJ);
    // The width is still the 4 of the earlier brush and not the 5 just asked for, so the refusal
    // came before anything was replaced.
    EXPECT_EQ(Brush(Num(1))->width, 4);
    Brush(Num(1))->locked = 0;
}

TEST_F(BrushCreateTest, ArrayToBrushChecksEveryEntry) {
    ASSERT_EQ(Create(1, 2, 2, 0), 0u);
    // One entry short: the brush is gone, also the one the number held.
    EXPECT_EQ(FromArray(1, {1, 2, 3}, 2, 2), ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(CountBrushes(), 0);
    // The wrong type sits in the first entry of a 1 x 1 brush, so the error concerns the entry
    // itself and not the length of the list.
    EXPECT_EQ(Call(libs::CmdRGBArrayToBrush, [&] {
                  vm::PushNumber(L, 2);
                  vm::NewTable(L);
                  vm::PushString(L, "red");
                  vm::RawSetIndex(L, -2, 0);
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 1);
              }),
              uint32_t(ERR_NUMCALLBACK));
    EXPECT_EQ(CountBrushes(), 0);
    // A width of 0 would need no entries, so the empty table is long enough and only the size can
    // be at fault.
    EXPECT_EQ(FromArray(2, {}, 0, 1), ERR_BADDIMENSIONS);

    // Mask bits follow the alpha byte, inverted when asked.
    ASSERT_EQ(FromArray(3, {0xFF112233u, 0x00445566u, 0x80778899u, 0x00000000u}, 2, 2, 28), 0u);
    BrushNode* b = Brush(Num(3));
    EXPECT_EQ(Pixel(b->bitmap, 0, 0), 0x112233u);
    EXPECT_EQ(Pixel(b->bitmap, 0, 1), 0x778899u);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 0, 0, true), 1u);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 1, 0, true), 0u);
    EXPECT_EQ(gfx::ReadBitmapPixel(b->mask, 0, 1, true), 1u);
    // A mask holds one bit per pixel, so reading back gives only 0xFF or 0x00 in the top byte. The
    // 0x80 that went in returns as 0xFF, while the colours are unchanged.
    EXPECT_EQ(ToArray(3), (std::vector<uint32_t>{0xFF112233u, 0x00445566u, 0xFF778899u, 0x00000000u}));
    // Inverting flips the top byte only, so 0x00445566 comes out as 0xFF445566.
    EXPECT_EQ(ToArray(3, 1), (std::vector<uint32_t>{0x00112233u, 0xFF445566u, 0x00778899u, 0xFF000000u}));
    // Inverting on the way in swaps the bits: alpha 0 now sets the mask and 0xFF clears it.
    ASSERT_EQ(FromArray(3, {0x00112233u, 0xFF445566u}, 2, 1, 28, 1), 0u);
    EXPECT_EQ(gfx::ReadBitmapPixel(Brush(Num(3))->mask, 0, 0, true), 1u);
    EXPECT_EQ(gfx::ReadBitmapPixel(Brush(Num(3))->mask, 1, 0, true), 0u);
    // Without mask and alpha every pixel is opaque.
    ASSERT_EQ(FromArray(4, {0x12345678u}, 1, 1), 0u);
    // The 0x12 in the top byte is dropped, since this brush has no plane to keep it in, and
    // reading supplies 0xFF.
    EXPECT_EQ(ToArray(4), (std::vector<uint32_t>{0xFF345678u}));
}

TEST_F(BrushCreateTest, ArrayRoundTripKeepsPixelsAndAlphaInEveryThirtyTwoBitFormat) {
    // The values mix opaque, partly transparent and fully transparent pixels that still have a
    // colour. 0x01FEDCBA in particular would lose its colour bits if the channels were scaled by
    // alpha on the way.
    const std::vector<double> values{0xFF000000u, 0x80FF0000u, 0x0000FF00u, 0x400000FFu, 0xC0123456u, 0x01FEDCBAu};
    for (uint32_t format : {10u, 13u}) {
        SCOPED_TRACE(format);
        gfx::SetDefaultPixelFormat(format);
        ASSERT_EQ(FromArray(1, values, 3, 2, 30), 0u);
        const std::vector<uint32_t> first = ToArray(1);
        ASSERT_EQ(first.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(first[i], uint32_t(values[i])) << i;
        // Both commands run on one stack so that the table made by the first goes unchanged into
        // the second, without a detour through C++ numbers.
        uint32_t result = Protected([&] {
            vm::SetStackTop(L, 0);
            vm::PushNumber(L, 1);
            ASSERT_EQ(libs::CmdBrushToRGBArray(L), 1u);
            // The stack holds the brush number and the table at this point. Dropping slot 1 and
            // inserting 2 there gives target and table, and the pushes below add width 3, height 2
            // and kind 30.
            vm::RemoveSlot(L, 1);
            vm::PushNumber(L, 2);
            vm::InsertSlot(L, 1);
            vm::PushNumber(L, 3);
            vm::PushNumber(L, 2);
            vm::PushNumber(L, 30);
            ASSERT_EQ(libs::CmdRGBArrayToBrush(L), 0u);
        });
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(ToArray(2), first);
        // The new brush has to be in the format set for this round, so the equal pixels are not
        // due to both rounds using the same format.
        EXPECT_EQ(gfx::QueryBitmapAttr(Brush(Num(2))->bitmap, gfx::kAttrPixelFormat), format);
    }
}

// A copy has its own bitmap, may not land on its own source, and cannot move from hardware to
// software.
TEST_F(BrushCreateTest, CopyBrushRules) {
    MakeBrush(Num(1), 0x123456, 5, 4);
    ASSERT_EQ(Call(libs::CmdCopyBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 2);
              }),
              0u);
    ASSERT_NE(Brush(Num(2)), nullptr);
    EXPECT_NE(Brush(Num(2))->bitmap, Brush(Num(1))->bitmap);
    EXPECT_EQ(Pixel(Brush(Num(2))->bitmap, 4, 3), 0x123456u);
    EXPECT_EQ(Call(libs::CmdCopyBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 1);
              }),
              uint32_t(ERR_WRONGUSAGE));
    EXPECT_EQ(CountBrushes(), 2);
    // A hardware brush cannot be copied into a software one.
    Brush(Num(1))->hardware = 1;
    EXPECT_EQ(Call(libs::CmdCopyBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNil(L);
                  vm::NewTable(L);
                  vm::PushString(L, "hardware");
                  vm::PushBoolean(L, 0);
                  vm::SetTable(L, -3);
              }),
              uint32_t(ERR_WRONGUSAGE));
    Brush(Num(1))->hardware = 0;
    EXPECT_EQ(Call(libs::CmdCopyBrush, [&] {
                  vm::PushNumber(L, 9);
                  vm::PushNumber(L, 3);
              }),
              uint32_t(ERR_FINDBRUSH));
}

// Converting takes type, source and target. The result is an independent brush whatever the source
// was.
TEST_F(BrushCreateTest, ConvertToBrushSources) {
    ObjectID pic = MakeBGPic(Num(5), 0x00FF00, 16, 12);
    (void)pic;
    ASSERT_EQ(Call(libs::CmdConvertToBrush, [&] {
                  vm::PushNumber(L, kernel::OBJ_BGPIC);
                  vm::PushNumber(L, 5);
                  vm::PushNumber(L, 1);
              }),
              0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 16);
    EXPECT_EQ(b->height, 12);
    EXPECT_EQ(Pixel(b->bitmap, 15, 11), 0x00FF00u);
    // GetBrushLink takes the target first.
    ASSERT_EQ(Call(libs::CmdGetBrushLink, [&] {
                  // The order is target 2, type, source 1. The new brush gets a bitmap of its own
                  // here as well, as the last check of the pair shows.
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, kernel::OBJ_BRUSH);
                  vm::PushNumber(L, 1);
              }),
              0u);
    EXPECT_EQ(Brush(Num(2))->width, 16);
    EXPECT_NE(Brush(Num(2))->bitmap, b->bitmap);

    // Each row fails for a different reason: source and target are the same brush, the type is not
    // one that can be converted, the brush does not exist, the animation does not exist, and
    // layers are not in use.
    struct Case {
        int32_t type, source, target;
        uint32_t expected;
    } cases[] = {
        {kernel::OBJ_BRUSH, 1, 1, ERR_WRONGUSAGE},
        {kernel::OBJ_DISPLAY, 1, 3, ERR_WRONGUSAGE},
        {kernel::OBJ_BRUSH, 7, 3, ERR_FINDBRUSH},
        {kernel::OBJ_ANIM, 1, 3, ERR_FINDANIM},
        {kernel::OBJ_LAYER, 1, 3, ERR_NOLAYERS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(libs::CmdConvertToBrush, [&] {
                      vm::PushNumber(L, c.type);
                      vm::PushNumber(L, c.source);
                      vm::PushNumber(L, c.target);
                  }),
                  c.expected)
            << c.type;
    }
    // Four of the five rows aim at brush 3, and none of them may leave it behind.
    EXPECT_EQ(Brush(Num(3)), nullptr);
}

// The layer is found by name or by number on the current display, and is drawn into a brush of the
// layer's size.
TEST_F(BrushCreateTest, ConvertToBrushFromALayer) {
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    MakeBrush(Num(1), 0xABCDEF, 7, 5);
    AddLayer(d->bgpic, layers::LAYER_BRUSH, Num(1), "picture");
    auto convert = [&](const char* name, int32_t target) {
        return Call(libs::CmdConvertToBrush, [&] {
            vm::PushNumber(L, kernel::OBJ_LAYER);
            vm::PushString(L, name);
            vm::PushNumber(L, target);
        });
    };
    // The layer exists already, but the display has layers switched off, so the command reports
    // that there are none. The same call succeeds once the flag is set.
    EXPECT_EQ(convert("picture", 2), ERR_NOLAYERS);
    d->output.layersOn = 1;
    ASSERT_EQ(convert("picture", 2), 0u);
    BrushNode* b = Brush(Num(2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 7);
    EXPECT_EQ(b->height, 5);
    EXPECT_EQ(Pixel(b->bitmap, 6, 4), 0xABCDEFu);
    EXPECT_EQ(b->transparentColor, image::kNoKeyColor);
    EXPECT_EQ(Call(libs::CmdConvertToBrush, [&] {
                  vm::PushNumber(L, kernel::OBJ_LAYER);
                  // The picture has a single layer, so number 2 is out of range.
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 3);
              }),
              uint32_t(ERR_LAYERRANGE));
    d->output.layersOn = 0;
    RemoveLayer(layers::FirstLayer(d->bgpic));
}

TEST_F(BrushCreateTest, BorderAndShadowBrushesGrowBySize) {
    MakeBrush(Num(1), 0xFFFFFF, 8, 6);
    // Border and shadow brushes take the same arguments, target, source, colour and size, so one
    // helper serves both commands.
    auto make = [&](uint32_t (*cmd)(vm::ScriptState*), int32_t target, double size) {
        return Call(cmd, [&] {
            vm::PushNumber(L, target);
            vm::PushNumber(L, 1);
            vm::PushNumber(L, 0x000000FF);
            vm::PushNumber(L, size);
        });
    };
    // A size below 1 is refused, and so is a target that is also the source.
    EXPECT_EQ(make(libs::CmdCreateShadowBrush, 2, 0.5), ERR_WRONGUSAGE);
    EXPECT_EQ(make(libs::CmdCreateShadowBrush, 1, 5), ERR_WRONGUSAGE);
    ASSERT_EQ(make(libs::CmdCreateShadowBrush, 2, 5), 0u);
    BrushNode* shadow = Brush(Num(2));
    // The size is added on all four sides: 8 + 2 * 5 = 18 and 6 + 2 * 5 = 16.
    EXPECT_EQ(shadow->width, 18);
    EXPECT_EQ(shadow->height, 16);
    ASSERT_NE(shadow->alpha, nullptr);
    // The colour fills the bitmap right into the corner, and the shape of the shadow lies in the
    // alpha channel alone, which is stronger in the middle than at the corner.
    EXPECT_EQ(Pixel(shadow->bitmap, 0, 0), 0x0000FFu);
    EXPECT_GT(AlphaAt(shadow->alpha, 9, 8), AlphaAt(shadow->alpha, 0, 0));
    // A border of a plain rectangle is a plain rectangle.
    ASSERT_EQ(make(libs::CmdCreateBorderBrush, 3, 2.9), 0u);
    // The fraction is cut off and not rounded: 2.9 counts as 2, which gives 8 + 2 * 2 = 12, where
    // 3 would give 14.
    EXPECT_EQ(Brush(Num(3))->width, 12);
    EXPECT_EQ(Brush(Num(3))->alpha, nullptr);
}

TEST_F(BrushCreateTest, TexturedAndGradientBrushes) {
    ASSERT_EQ(Create(1, 2, 1, 0xFF0000), 0u);
    // Makes the tile one red and one blue pixel, so the position of each column in the tile can be
    // read from its colour.
    WriteBrushPixelForTest(1, 1, 0, 0x0000FF);
    // The arguments are target, source, width 5, height 3 and a horizontal start of 1 within the
    // tile.
    ASSERT_EQ(Call(libs::CmdCreateTexturedBrush, [&] {
                  vm::PushNumber(L, 2);
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 5);
                  vm::PushNumber(L, 3);
                  vm::PushNumber(L, 1);
              }),
              0u);
    BrushNode* tiled = Brush(Num(2));
    ASSERT_NE(tiled, nullptr);
    EXPECT_EQ(tiled->width, 5);
    EXPECT_EQ(Pixel(tiled->bitmap, 0, 2), 0x0000FFu);  // the tile starts one pixel in
    EXPECT_EQ(Pixel(tiled->bitmap, 1, 2), 0xFF0000u);
    // The source brush cannot be its own target.
    EXPECT_EQ(Call(libs::CmdCreateTexturedBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 5);
                  vm::PushNumber(L, 3);
              }),
              uint32_t(ERR_WRONGUSAGE));

    auto gradient = [&](int32_t id, int32_t w, int32_t h, int32_t type, double angle) {
        return Call(libs::CmdCreateGradientBrush, [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, w);
            vm::PushNumber(L, h);
            vm::PushNumber(L, type);
            vm::PushNumber(L, 0x000000);
            vm::PushNumber(L, 0xFFFFFF);
            vm::PushNumber(L, angle);
        });
    };
    ASSERT_EQ(gradient(3, 16, 4, 2, 0), 0u);
    BrushNode* g = Brush(Num(3));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->height, 4);
    // Opposite corners must differ, which rules out a flat fill without fixing exact gradient
    // values.
    EXPECT_NE(Pixel(g->bitmap, 0, 0), Pixel(g->bitmap, 15, 3));
    EXPECT_EQ(gradient(3, 0, 4, 2, 0), ERR_BADDIMENSIONS);
}

// A display adapter whose video bitmaps are plain records: what it was
// asked to make, and how many are alive.
struct FakeVideo {
    int32_t w, h;
    uint32_t flags;
    uint32_t firstPixel;
};
// Raised by each successful allocation and lowered by each free, so 0 at the end means that all
// video bitmaps were given back.
int g_liveVideo = 0;
// Makes the next allocations fail, as an adapter without room would.
bool g_refuseVideo = false;
void* AllocFakeVideo(int32_t w, int32_t h, uint32_t flags, uintptr_t* extra, const void* tags) {
    *extra = 0;
    if (g_refuseVideo) return nullptr;
    const auto* source = static_cast<const gfx::VideoBitmapSource*>(tags);
    uint32_t first = 0;
    // The source pixels are only read when preRead is set. Keeping the first one is enough to show
    // which colour the brush was filled with, and no pointer to the caller's data is retained.
    if (source && source->preRead) first = *static_cast<const uint32_t*>(source->source);
    ++g_liveVideo;
    return new FakeVideo{w, h, flags, first};
}
void FreeFakeVideo(void* store) {
    --g_liveVideo;
    delete static_cast<FakeVideo*>(store);
}

// Goes through an allocation that works, a copy, a refusal with and without a software fallback,
// and the release of the bitmaps.
TEST_F(BrushCreateTest, HardwareBrushesAreVideoBitmapsOfTheAdapter) {
    gfx::DisplayAdapter adapter;
    adapter.caps = gfx::kAdapterVideoBitmaps;
    adapter.AllocVideoBitMap = AllocFakeVideo;
    adapter.FreeVideoBitMap = FreeFakeVideo;
    gfx::SetDisplayAdapter(&adapter);
    // The adapter is a local object known through a global pointer. This guard takes the pointer
    // back when the test is left, also through a failed ASSERT, and being declared later it is
    // destroyed before the adapter.
    struct Uninstall {
        ~Uninstall() { gfx::SetDisplayAdapter(nullptr); }
    } uninstall;
    g_refuseVideo = false;
    ASSERT_EQ(Create(1, 6, 4, 0x123456, {{"hardware", true}, {"mask", true}}), 0u);
    BrushNode* b = Brush(Num(1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->hardware, 1);
    EXPECT_EQ(b->hardwarePlanes, 1u);
    // The brush has no separate mask, although one was asked for. The request shows up in
    // hardwarePlanes and in the allocation flags instead.
    EXPECT_EQ(b->mask, nullptr);
    auto* video = static_cast<FakeVideo*>(gfx::GetBitmapStore(b->bitmap));
    EXPECT_EQ(video->w, 6);
    EXPECT_EQ(video->flags, gfx::kAllocVideo | 1);
    // The colour was given as 0x123456 and reaches the adapter with its top byte set to 0xFF.
    EXPECT_EQ(video->firstPixel, 0xFF123456u);
    // A copy of a hardware brush is one too.
    ASSERT_EQ(Call(libs::CmdCopyBrush, [&] {
                  vm::PushNumber(L, 1);
                  vm::PushNumber(L, 2);
              }),
              0u);
    EXPECT_EQ(Brush(Num(2))->hardware, 1);
    EXPECT_EQ(g_liveVideo, 2);
    // An adapter that cannot make one and offers no software fallback.
    g_refuseVideo = true;
    EXPECT_EQ(Create(3, 6, 4, 0, {{"hardware", true}}), ERR_BITMAP);
    // With this bit set a refused allocation no longer fails the command. The brush is made in
    // ordinary memory and its hardware flag is 0.
    adapter.videoFeatures = 1;
    ASSERT_EQ(Create(3, 6, 4, 0x00FF00, {{"hardware", true}}), 0u);
    EXPECT_EQ(Brush(Num(3))->hardware, 0);
    EXPECT_EQ(Pixel(Brush(Num(3))->bitmap, 5, 3), 0x00FF00u);
    // Has to run while the adapter is still installed, because the video bitmaps are released
    // through its free function. TearDown would come too late, after the guard has removed the
    // adapter.
    image::CloseBrushLibrary();
    EXPECT_EQ(g_liveVideo, 0);
}

TEST_F(BrushCreateTest, AlphaIntensityAndMaskModeAreStored) {
    ASSERT_EQ(kernel::AddAttrGetter(output::GraphicsAttrGetter), ERR_NONE);
    ASSERT_EQ(kernel::AddAttrSetter(output::GraphicsAttrSetter), ERR_NONE);
    ASSERT_EQ(Call(libs::CmdSetAlphaIntensity, [&] { vm::PushString(L, "50%"); }), 0u);
    // Half of 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(display::Graphics().alphaIntensity, 127);
    ASSERT_EQ(Call(libs::CmdSetAlphaIntensity, [&] { vm::PushNumber(L, -1); }), 0u);
    // -1 is the one negative value accepted and selects VANILLACOPY. The neighbours outside the
    // range, 256 and -2, are refused and leave that setting as it was.
    EXPECT_EQ(display::Graphics().alphaIntensity, display::VANILLACOPY);
    EXPECT_EQ(Call(libs::CmdSetAlphaIntensity, [&] { vm::PushNumber(L, 256); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(libs::CmdSetAlphaIntensity, [&] { vm::PushNumber(L, -2); }), ERR_WRONGUSAGE);
    EXPECT_EQ(display::Graphics().alphaIntensity, display::VANILLACOPY);
    ASSERT_EQ(Call(libs::CmdSetMaskMode, [&] { vm::PushNumber(L, 3); }), 0u);
    EXPECT_EQ(display::Graphics().maskMode, 3);
    // The graphics state is global, so it goes back to its defaults for the tests that follow.
    display::Graphics() = display::GraphicsState{};
}

}  // namespace
}  // namespace tb::test
