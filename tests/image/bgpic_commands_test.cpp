// The bgpic commands that create, copy, convert and scale pictures.
#include <functional>
#include <string>
#include <vector>

#include "image/record_fixture.h"
#include "scene/layers/shown_objects.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using namespace image;
using namespace libs;

// An argument: a number, a string, nil or a table of number fields.
struct Arg {
    // Selects which field counts: text is read only for kString, number only for kNumber.
    enum Kind { kNumber, kString, kNil } kind = kNumber;
    double number = 0;
    std::string text;
    Arg(double n) : number(n) {}  // NOLINT
    // Needed beside the double overload: a literal 0 converts equally well to double and to a null
    // const char*, so without an exact int match the call would be ambiguous.
    Arg(int n) : number(n) {}     // NOLINT
    Arg(const char* s) : kind(kString), text(s) {}
    // A nil in place of an id asks the create and copy commands for an automatic one, and they
    // then return a handle.
    static Arg Nil() {
        Arg a(0);
        a.kind = kNil;
        return a;
    }
};

// Wraps each command so that a returned handle can be read from the script stack before the call
// ends. The wrapping lambda captures nothing and finds its test through the static current
// pointer.
class BGPicCommandsTest : public RecordTest {
protected:
    // Runs cmd with the arguments; *handle gets a returned handle.
    uint32_t Run(uint32_t (*cmd)(vm::ScriptState*), std::vector<Arg> args, void** handle = nullptr) {
        // These must be set before Call, because the lambda reads them while the command runs.
        current = this;
        command = cmd;
        handleOut = handle;
        return Call(
            [](vm::ScriptState* L) -> uint32_t {
                const int before = vm::GetStackTop(L);
                const uint32_t r = current->command(L);
                // A result of 1 means one returned value. The handle is stored only if the stack
                // grew by exactly one light userdata; otherwise the caller's variable keeps its
                // old value.
                if (r == 1 && current->handleOut && vm::GetStackTop(L) == before + 1 &&
                    vm::GetValueType(L, -1) == vm::TYPE_LIGHTUSERDATA)
                    *current->handleOut = const_cast<void*>(vm::GetPointerAt(L, -1));
                return r;
            },
            [&] {
                // Pushed in order, so the first argument ends up lowest on the stack.
                for (const Arg& a : args) {
                    if (a.kind == Arg::kNumber)
                        vm::PushNumber(L, a.number);
                    else if (a.kind == Arg::kString)
                        vm::PushString(L, a.text.c_str());
                    else
                        vm::PushNil(L);
                }
            });
    }
    // State of the latest Run, overwritten by the next one.
    uint32_t (*command)(vm::ScriptState*) = nullptr;
    void** handleOut = nullptr;
    static inline BGPicCommandsTest* current = nullptr;
};

TEST_F(BGPicCommandsTest, CreateBGPicAndItsIds) {
    EXPECT_EQ(Run(CmdCreateBGPic, {1, 0, 5}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(CmdCreateBGPic, {1, 5, -2}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(CmdCreateBGPic, {1, 5}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Run(CmdCreateBGPic, {1, 5, 5, 0, 0}), ERR_TOOMANYARGS);
    // None of the refused calls may leave a picture behind.
    EXPECT_EQ(CountBGPics(), 0);

    ASSERT_EQ(Run(CmdCreateBGPic, {1, 6, 4, 0xFF0000}), 0u) << "a numbered id returns nothing";
    BGPicNode* one = BGPic(Num(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Pixel(one->loaded.bitmap, 5, 3), 0xFF0000u);
    EXPECT_EQ(one->fill.style, uint32_t(FILL_COLOR));
    EXPECT_EQ(one->fill.regenerable, 1u);

    ASSERT_EQ(Run(CmdCreateBGPic, {1, 3, 3}), 0u) << "the same id replaces the picture";
    EXPECT_EQ(CountBGPics(), 1);
    EXPECT_EQ(BGPic(Num(1))->ownWidth, 3);
    // No colour was given this time, so the new picture is black rather than the red of the one it
    // replaced.
    EXPECT_EQ(Pixel(BGPic(Num(1))->loaded.bitmap), 0u);

    void* handle = nullptr;
    ASSERT_EQ(Run(CmdCreateBGPic, {Arg::Nil(), 2, 2}, &handle), 1u);
    ASSERT_NE(handle, nullptr);
    // A picture with an automatic id is looked up with id 0 and its handle.
    EXPECT_NE(BGPic(ObjectID{0, handle}), nullptr);

    // The same arguments succeeded above, so only the lock can explain the refusal.
    BGPic(Num(1))->locked = 1;
    EXPECT_EQ(Run(CmdCreateBGPic, {1, 3, 3}), ERR_LOCKEDOBJ);
    BGPic(Num(1))->locked = 0;
}

TEST_F(BGPicCommandsTest, GradientPictures) {
    EXPECT_EQ(Run(CmdCreateGradientBGPic, {1, 1, 0, 0xFFFFFF, 0, 10}), ERR_BADDIMENSIONS);
    EXPECT_EQ(Run(CmdCreateGradientBGPic, {1, 1, 0, 0xFFFFFF}), ERR_BADDIMENSIONS)
        << "without a current picture there is no default size";
    // The size is valid here, so the refusal comes from type 7.
    EXPECT_EQ(Run(CmdCreateGradientBGPic, {1, 7, 0, 0xFFFFFF, 8, 8}), ERR_WRONGUSAGE);
    EXPECT_EQ(CountBGPics(), 0);

    // Type 1: at 90 degrees (left to right), whatever angle is given.
    ASSERT_EQ(Run(CmdCreateGradientBGPic, {1, 1, 0x000000, 0xFFFFFF, 16, 16, 45}), 0u);
    BGPicNode* v = BGPic(Num(1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, 1u) << "drawn anew when resized";
    EXPECT_EQ(v->fill.style, uint32_t(FILL_GRADIENT));
    EXPECT_EQ(v->fill.regenerable, 1u);
    EXPECT_EQ(v->fill.gradient.angle, 90);
    // Every row repeats row 0 in this column, so the colour changes only from left to right.
    for (int32_t y = 1; y < 16; ++y) EXPECT_EQ(Pixel(v->loaded.bitmap, 3, y), Pixel(v->loaded.bitmap, 3, 0));
    EXPECT_EQ(Pixel(v->loaded.bitmap, 0, 0), 0u);
    // The last column need only come close to white; the gradient may end just short of the end
    // colour.
    EXPECT_GT(Pixel(v->loaded.bitmap, 15, 0) & 0xFF, 0xE0u);

    // Type 0: at 0 degrees (top to bottom).
    ASSERT_EQ(Run(CmdCreateGradientBGPic, {2, 0, 0x000000, 0xFFFFFF, 16, 16}), 0u);
    BGPicNode* h = BGPic(Num(2));
    for (int32_t x = 1; x < 16; ++x) EXPECT_EQ(Pixel(h->loaded.bitmap, x, 3), Pixel(h->loaded.bitmap, 0, 3));
    EXPECT_EQ(Pixel(h->loaded.bitmap, 0, 0), 0u);
    EXPECT_GT(Pixel(h->loaded.bitmap, 0, 15) & 0xFF, 0xE0u);

    // Stops from the option table: one stop is refused, two are drawn.
    const uint32_t refused = Call(CmdCreateGradientBGPic, [&] {
        for (double v : {3.0, 2.0, 0.0, 0.0, 8.0, 8.0, 0.0}) vm::PushNumber(L, v);
        vm::NewTable(L);
        vm::PushString(L, "colors");
        // The list counts from index 0 and alternates colour and position, so one pair is a single
        // stop.
        vm::NewTable(L);
        vm::PushNumber(L, 0xFF0000);
        vm::RawSetIndex(L, -2, 0);
        vm::PushNumber(L, 0.5);
        vm::RawSetIndex(L, -2, 1);
        // The stack holds the option table, the key and the list, which puts the option table at
        // -3.
        vm::SetTable(L, -3);
    });
    EXPECT_EQ(refused, ERR_WRONGUSAGE);
    EXPECT_EQ(BGPic(Num(3)), nullptr);
    ASSERT_EQ(Call(CmdCreateGradientBGPic,
                   [&] {
                       for (double v : {3.0, 2.0, 0.0, 0.0, 8.0, 8.0, 0.0}) vm::PushNumber(L, v);
                       vm::NewTable(L);
                       vm::PushString(L, "colors");
                       vm::NewTable(L);
                       // Red at both ends, while the start and end arguments are black: a red
                       // pixel proves that the stops were used.
                       const double list[] = {0xFF0000, 0.0, 0xFF0000, 1.0};
                       for (int i = 0; i < 4; ++i) {
                           vm::PushNumber(L, list[i]);
                           vm::RawSetIndex(L, -2, i);
                       }
                       vm::SetTable(L, -3);
                   }),
              0u);
    EXPECT_EQ(Pixel(BGPic(Num(3))->loaded.bitmap, 7, 7), 0xFF0000u) << "the stops replace start and end";

    // Resizing draws the gradient anew at the new size.
    ASSERT_EQ(Run(CmdScaleBGPic, {1, 8, 32}), 0u);
    ASSERT_EQ(Run(CmdCreateGradientBGPic, {4, 1, 0x000000, 0xFFFFFF, 8, 32}), 0u);
    for (int32_t y = 0; y < 32; y += 5)
        EXPECT_EQ(Pixel(BGPic(Num(1))->own.bitmap, 2, y), Pixel(BGPic(Num(4))->loaded.bitmap, 2, y)) << y;
}

TEST_F(BGPicCommandsTest, TexturedPictures) {
    image::BrushNode* tile = nullptr;
    MakeBrush(Num(7), 0xFF0000, 2, 2, &tile);
    // One blue pixel in a red 2 x 2 tile shows where each tile begins.
    gfx::SetBitmapPixel(tile->bitmap, 0, 0, 0x0000FF, false);
    EXPECT_EQ(Run(CmdCreateTexturedBGPic, {1, 7, 0, 4}), ERR_BADDIMENSIONS);
    EXPECT_EQ(Run(CmdCreateTexturedBGPic, {1, 8, 4, 4}), ERR_FINDBRUSH);
    ASSERT_EQ(Run(CmdCreateTexturedBGPic, {1, 7, 5, 4, 1, 0}), 0u);
    BGPicNode* pic = BGPic(Num(1));
    ASSERT_NE(pic, nullptr);
    // The offset moves the tiles one pixel to the left.
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 1, 0), 0x0000FFu);
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 3, 2), 0x0000FFu);
    EXPECT_EQ(Pixel(pic->loaded.bitmap, 0, 0), 0xFF0000u);
    EXPECT_EQ(pic->fill.style, uint32_t(FILL_TEXTURE));
    ASSERT_NE(pic->fill.textureBitmap, nullptr);
    EXPECT_NE(pic->fill.textureBitmap, tile->bitmap) << "a private copy";
    EXPECT_EQ(pic->fill.textureWidth, 2);
    // Freeing the brush later leaves the picture able to redraw itself.
    ObjectID seven = Num(7);
    ASSERT_EQ(FreeBrushObject(&seven, 1), 0u);
    ASSERT_EQ(Run(CmdScaleBGPic, {1, 10, 4}), 0u);
    // Redrawn tiles put (9 + 1) % 2 = 0, the blue corner, here. Stretching the old 5-pixel row
    // would show its column 4 instead, which is red.
    EXPECT_EQ(Pixel(BGPic(Num(1))->own.bitmap, 9, 2), 0x0000FFu);
}

TEST_F(BGPicCommandsTest, CopiesAndConversions) {
    MakeBGPic(Num(1), 0x00FF00, 6, 4);
    // A picture cannot be copied onto its own id.
    EXPECT_EQ(Run(CmdCopyBGPic, {1, 1}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(CmdCopyBGPic, {2, 3}), ERR_FINDBGPIC);
    void* handle = nullptr;
    ASSERT_EQ(Run(CmdCopyBGPic, {1, Arg::Nil()}, &handle), 1u);
    BGPicNode* copy = BGPic(ObjectID{0, handle});
    ASSERT_NE(copy, nullptr);
    // Separate bitmaps, so changing or freeing one picture leaves the other's pixels alone.
    EXPECT_NE(copy->loaded.bitmap, BGPic(Num(1))->loaded.bitmap);
    EXPECT_EQ(Pixel(copy->loaded.bitmap, 5, 3), 0x00FF00u);

    // BGPic to brush and back.
    ASSERT_EQ(Run(CmdBGPicToBrush, {1, 5}), 0u);
    BrushNode* b = Brush(Num(5));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 6);
    EXPECT_EQ(b->kind, 0);
    EXPECT_EQ(Pixel(b->bitmap, 2, 2), 0x00FF00u);
    b->mask = gfx::AllocMask(b->bitmap, 6, 4, true, nullptr, 0);
    // Splits the 6 x 4 mask after column 2; the checks at columns 1 and 4 read one pixel on each
    // side.
    gfx::FillMaskRect(b->mask, 0, 0, 3, 4, 0);
    ASSERT_EQ(Run(CmdBrushToBGPic, {5, 9}), 0u);
    BGPicNode* back = BGPic(Num(9));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->loaded.mask, nullptr) << "the mask came along";
    EXPECT_NE(back->loaded.mask, b->mask);
    EXPECT_EQ(gfx::ReadBitmapPixel(back->loaded.mask, 1, 1, true), 1u);
    EXPECT_EQ(gfx::ReadBitmapPixel(back->loaded.mask, 4, 1, true), 0u);

    // Transformed scalable pictures and brushes do not convert.
    ASSERT_EQ(Run(CmdCreateGradientBGPic, {3, 2, 0, 0xFFFFFF, 8, 8}), 0u);
    ASSERT_EQ(Run(CmdBGPicToBrush, {3, 6}), 0u) << "untransformed";
    // Scaling alone makes the gradient picture count as transformed, so the conversion that just
    // worked is now refused.
    ASSERT_EQ(Run(CmdScaleBGPic, {3, 16, 8}), 0u);
    EXPECT_EQ(Run(CmdBGPicToBrush, {3, 6}), ERR_TFVBGPICBRUSH);
    // Set by hand so that brush 5 passes for a transformed vector brush. Picture 9 exists from the
    // earlier conversion and must outlive the refusal.
    b->kind = 1;
    b->transformedVector = 1;
    EXPECT_EQ(Run(CmdBrushToBGPic, {5, 9}), ERR_TFVBRUSHBGPIC);
    EXPECT_NE(BGPic(Num(9)), nullptr) << "the refused conversion freed nothing";
    // Back to the values that describe the plain bitmap this brush holds.
    b->kind = 0;
    b->transformedVector = 0;
}

TEST_F(BGPicCommandsTest, ScaleRules) {
    MakeBGPic(Num(1), 0x00FF00, 10, 8);
    // Half of 10 is 5, and the height follows the aspect ratio: 8 * 5 / 10 = 4.
    ASSERT_EQ(Run(CmdScaleBGPic, {1, "50%", gfx::KEEPASPRAT}), 0u);
    EXPECT_EQ(BGPic(Num(1))->ownWidth, 5);
    EXPECT_EQ(BGPic(Num(1))->ownHeight, 4);
    EXPECT_EQ(BGPic(Num(1))->loadedWidth, 10) << "the as-loaded planes stay";
    // One side has to be given for the other to be derived from it.
    EXPECT_EQ(Run(CmdScaleBGPic, {1, gfx::KEEPASPRAT, gfx::KEEPASPRAT}), ERR_WRONGUSAGE);
    EXPECT_EQ(Run(CmdScaleBGPic, {1, 0, 4}), ERR_BADDIMENSIONS);
    // The current width is 5, so 300% gives 15; measured from the loaded width of 10 it would be
    // 30.
    ASSERT_EQ(Run(CmdScaleBGPic, {1, "300%", 24, 1}), 0u) << "percent of the own size, smoothly";
    EXPECT_EQ(BGPic(Num(1))->ownWidth, 15);

    display::DisplayRecord* d = MakeDisplay(Num(1));
    const ObjectID shown{d->bgpic->header.id, d->bgpic->header.handle};
    // Picture 1 is not the one the display shows, so it can still be scaled.
    EXPECT_EQ(Run(CmdScaleBGPic, {1, 4, 4}), 0u);
    // The display's picture has an automatic id: scale it through its handle.
    EXPECT_EQ(Call(CmdScaleBGPic,
                   [&] {
                       // Arg has no pointer kind, so the handle is pushed directly. The picture
                       // belongs to a display, and the command refuses to scale it.
                       vm::PushPointer(L, shown.handle);
                       vm::PushNumber(L, 4);
                       vm::PushNumber(L, 4);
                   }),
              uint32_t(ERR_SCALEBGPIC));
}

}  // namespace
}  // namespace tb::test
