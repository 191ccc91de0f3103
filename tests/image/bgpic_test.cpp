// Background picture records: lookup, hiding while a display or a layer
// uses one, copy-on-write, cloning with shared and separate plane sets,
// resizing and composing over a fill.
#include "image/record_fixture.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_objects.h"
#include "scene/records/display_index.h"

#include <cstdlib>

#include "gfx/coords.h"

namespace tb::test {
namespace {

using image::BGPicNode;
using image::FindBGPic;

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class BGPicTest : public RecordTest {};

// Lookups by number and by handle, with and without the flags that admit hidden records or ask for
// write access.
TEST_F(BGPicTest, LookupTable) {
    MakeBGPic(Num(1));
    ObjectID autoId = MakeBGPic(Auto());
    MakeBGPic(Num(2));
    BGPic(Num(2))->locked = 1;
    MakeBGPic(Num(3));
    BGPic(Num(3))->hidden = 1;
    // The address of a local variable is a valid pointer that belongs to no picture record, so the
    // handle lookup has to fail.
    ObjectID unknownHandle{0, &autoId};
    // A lock matters only to a lookup with LOOKUP_MODIFY, and a hidden record is found only with
    // LOOKUP_HIDDEN. An unknown number and an unknown handle give different errors.
    struct Case {
        ObjectID id;
        uint32_t flags;
        uint32_t expected;
    } cases[] = {
        {Num(1), 0, ERR_NONE},
        {autoId, 0, ERR_NONE},
        {Num(2), 0, ERR_NONE},
        {Num(2), kernel::LOOKUP_MODIFY, ERR_LOCKEDOBJ},
        {Num(3), 0, ERR_FINDBGPIC},
        {Num(3), kernel::LOOKUP_HIDDEN, ERR_NONE},
        {Num(9), 0, ERR_FINDBGPIC},
        {unknownHandle, 0, ERR_FINDARRAY},
    };
    for (const Case& c : cases) {
        // Starts from a non-null dummy so that a failed lookup has to write null itself. The dummy
        // is only compared and not followed.
        BGPicNode* out = reinterpret_cast<BGPicNode*>(1);
        EXPECT_EQ(FindBGPic(&c.id, &out, c.flags), c.expected) << c.id.id << " flags " << c.flags;
        EXPECT_EQ(out == nullptr, c.expected != ERR_NONE);
    }
    BGPicNode* out = nullptr;
    ObjectID nine = Num(9);
    // The message contains the number that was asked for, so a lookup of 9 has to fail right
    // before the text is fetched.
    EXPECT_EQ(FindBGPic(&nine, &out, 0), ERR_FINDBGPIC);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDBGPIC), "Could not find BGPic 9!");
    BGPicNode* node = BGPic(autoId);
    // An automatic record carries its own address as its handle.
    EXPECT_EQ(node->header.handle, node);
    EXPECT_EQ(node->fill.style, uint32_t(image::FILL_COLOR));
    EXPECT_EQ(node->fill.regenerable, 1u);
    EXPECT_EQ(Pixel(node->shown.bitmap, 15, 11), 0x00FF00u);
}

// A picture that is still on a display cannot be destroyed when the script frees it. It is hidden
// and loses its number instead, which makes the number available again while the display goes on
// using the old record.
TEST_F(BGPicTest, FreeingAShownBGPicHidesItAndANewOneTakesTheNumber) {
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    MakeBGPic(Num(5), 0x111111);
    BGPicNode* shown = BGPic(Num(5));
    display::SetDisplayPicture(d, shown);  // the display's own picture stays in the list, unused
    ObjectID five = Num(5);
    EXPECT_EQ(image::FreeBGPicObject(&five, 1), 0u);
    EXPECT_EQ(shown->hidden, 1);
    EXPECT_EQ(shown->header.id, 0);
    BGPicNode* out = nullptr;
    // Unlike the hidden record in LookupTable, which kept its number 3, this one has id 0 after
    // the free, so even LOOKUP_HIDDEN finds nothing under 5.
    EXPECT_EQ(FindBGPic(&five, &out, kernel::LOOKUP_HIDDEN), ERR_FINDBGPIC)
        << "a hidden BGPic is found only by its address";
    ObjectID byAddress{0, shown};
    EXPECT_EQ(FindBGPic(&byAddress, &out, kernel::LOOKUP_HIDDEN), 0u);
    EXPECT_EQ(FindBGPic(&byAddress, &out, 0), ERR_FINDARRAY);

    // The new picture 5 is a second record beside the hidden one, and the display must still point
    // to the old one.
    MakeBGPic(Num(5), 0x222222);
    EXPECT_NE(BGPic(Num(5)), shown);
    EXPECT_EQ(d->bgpic, shown);
    image::PurgeHiddenBGPics();
    EXPECT_NE(BGPic(byAddress), nullptr) << "the current display's picture is not purged";

    // A display that is not current keeps its hidden picture through the
    // purge as well.
    display::DisplayRecord* other = MakeDisplay(Num(2));
    MakeBGPic(Num(7), 0x777777);
    display::SetDisplayPicture(other, BGPic(Num(7)));
    ObjectID seven = Num(7);
    EXPECT_EQ(image::FreeBGPicObject(&seven, 1), 0u);
    image::PurgeHiddenObjects(image::PURGE_ALL);
    ASSERT_NE(BGPic(ObjectID{0, other->bgpic}), nullptr);
    EXPECT_EQ(Pixel(other->bgpic->shown.bitmap), 0x777777u);

    MakeBGPic(Num(6));
    // The list also holds the displays' own pictures and the hidden ones, so the test compares
    // with a count taken here and not with a fixed number.
    const int before = CountBGPics();
    ObjectID six = Num(6);
    EXPECT_EQ(image::FreeBGPicObject(&six, 1), 0u);
    EXPECT_EQ(CountBGPics(), before - 1) << "unused: freed at once";
    // The second argument decides what a missing object means: with 1 it is an error, with 0 it is
    // passed over quietly.
    EXPECT_EQ(image::FreeBGPicObject(&six, 1), ERR_FINDBGPIC);
    EXPECT_EQ(image::FreeBGPicObject(&six, 0), 0u);
}

// Copy-on-write: a lookup for modification first moves the layers that use the picture to a hidden
// clone, so the script can change the original without altering what the layers show.
TEST_F(BGPicTest, LayersShowingABGPicGetACopyAndKeepItAfterTheFree) {
    ObjectID host = MakeBGPic(Num(1));
    MakeBGPic(Num(2), 0x334455);
    BGPicNode* two = BGPic(Num(2));
    // Three layers name the number 2. The first two types refer to a BGPic by it, whereas the
    // third means brush 2 and must be left alone.
    layers::tbLayer* part = AddLayer(BGPic(host), layers::LAYER_BGPICPART, Num(2));
    layers::tbLayer* none = AddLayer(BGPic(host), layers::LAYER_NOOBJECT, Num(2));
    layers::tbLayer* brush = AddLayer(BGPic(host), layers::LAYER_BRUSH, Num(2));

    ObjectID id2 = Num(2);
    BGPicNode* out = nullptr;
    // The lookup itself triggers the copy. It still returns the original record, and the layers
    // are the ones that get a new source.
    ASSERT_EQ(FindBGPic(&id2, &out, kernel::LOOKUP_MODIFY), 0u);
    EXPECT_EQ(out, two);
    BGPicNode* clone = static_cast<BGPicNode*>(part->source.handle);
    ASSERT_NE(clone, two);
    // Both layers share one clone, so there is one hidden record for the two of them, named by
    // handle and no longer by number.
    EXPECT_EQ(none->source.handle, clone);
    EXPECT_EQ(brush->source.id, 2) << "a brush layer does not show BGPics";
    EXPECT_EQ(clone->hidden, 1);
    EXPECT_EQ(Pixel(clone->own.bitmap, 3, 3), 0x334455u);

    // Free the clone's picture through the script's view: the script object
    // is unused and goes; the clone stays until its layers go.
    EXPECT_EQ(image::FreeBGPicObject(&id2, 1), 0u);
    EXPECT_EQ(BGPic(Num(2)), nullptr);
    // A purge drops hidden pictures that nothing uses. The clone has to outlive two purges, one
    // with both layers present and one with only the NOOBJECT layer left.
    image::PurgeHiddenBGPics();
    EXPECT_NE(BGPic(part->source), nullptr);
    RemoveLayer(part);
    image::PurgeHiddenBGPics();
    EXPECT_NE(BGPic(none->source), nullptr) << "a NOOBJECT layer still names it";
    RemoveLayer(none);
    image::PurgeHiddenObjects(image::PURGE_BGPICS);
    // Only the host picture remains. The brush layer is still on it but does not keep a picture
    // alive.
    EXPECT_EQ(CountBGPics(), 1);
}

// A record has loaded, own and shown planes, which may be one and the same bitmap. A clone must
// repeat that sharing with bitmaps of its own, because treating shared planes as separate, or the
// reverse, would change what is freed and what is resized.
TEST_F(BGPicTest, ClonesShareOrSeparatePlaneSetsAsTheSource) {
    ObjectID plain = MakeBGPic(Num(1), 0x102030, 10, 8);
    ObjectID copyA = Auto();
    ASSERT_EQ(image::CloneBGPic(BGPic(plain), &copyA), 0u);
    BGPicNode* a = BGPic(copyA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->own.bitmap, a->loaded.bitmap);
    EXPECT_EQ(a->shown.bitmap, a->loaded.bitmap);
    EXPECT_NE(a->loaded.bitmap, BGPic(plain)->loaded.bitmap);
    EXPECT_EQ(a->fill.style, uint32_t(image::FILL_COLOR));

    BGPicNode* source = BGPic(plain);
    // Resizing gives the source separate own planes of 20 x 4 while the loaded ones stay 10 wide,
    // which sets up the second half of the test.
    ASSERT_EQ(image::ResizeBGPic(source, 20, 4, 0), 0u);
    EXPECT_NE(source->own.bitmap, source->loaded.bitmap);
    EXPECT_EQ(source->shown.bitmap, source->own.bitmap);
    EXPECT_EQ(source->ownWidth, 20);
    EXPECT_EQ(source->loadedWidth, 10);
    // The record takes over this block, and the test does not free it. The marker goes into the
    // last entry, 255, so a copy that stops short would be noticed.
    source->palette = static_cast<uint32_t*>(std::calloc(256, sizeof(uint32_t)));
    source->palette[255] = 0xABCDEF;
    ObjectID copyB = Auto();
    ASSERT_EQ(image::CloneBGPic(source, &copyB), 0u);
    BGPicNode* b = BGPic(copyB);
    EXPECT_NE(b->own.bitmap, b->loaded.bitmap);
    EXPECT_EQ(b->shown.bitmap, b->own.bitmap);
    EXPECT_EQ(b->ownWidth, 20);
    EXPECT_EQ(b->ownHeight, 4);
    EXPECT_EQ(b->loadedWidth, 10);
    EXPECT_EQ(Pixel(b->own.bitmap, 19, 3), 0x102030u);
    ASSERT_NE(b->palette, nullptr);
    EXPECT_NE(b->palette, source->palette);
    EXPECT_EQ(b->palette[255], 0xABCDEFu);
}

// Scaling begins from the loaded planes each time, so repeated resizing does not add up losses.
TEST_F(BGPicTest, ResizingStartsFromTheLoadedPlanes) {
    ObjectID id = MakeBGPic(Num(1), 0x405060, 10, 8);
    BGPicNode* node = BGPic(id);
    gfx::BitmapHandle* loaded = node->loaded.bitmap;
    EXPECT_EQ(image::ResizeBGPic(node, 10, 8, 0), 0u);
    EXPECT_EQ(node->own.bitmap, loaded) << "same size: nothing changes";
    // Keeping the aspect ratio needs one given side to work from, so asking for it on both sides
    // is refused.
    EXPECT_EQ(image::ResizeBGPic(node, gfx::KEEPASPRAT, gfx::KEEPASPRAT, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(image::ResizeBGPic(node, 0, 8, 0), ERR_BADDIMENSIONS);
    EXPECT_EQ(image::ResizeBGPic(node, 20, gfx::KEEPASPRAT, 0), 0u);
    // The missing side follows from the loaded size of 10 x 8: twice the width gives 8 * 2 = 16.
    EXPECT_EQ(node->ownHeight, 16);
    EXPECT_EQ(image::ResizeBGPic(node, 5, 4, 1), 0u);
    EXPECT_EQ(node->loaded.bitmap, loaded) << "the loaded planes never change";
    EXPECT_EQ(node->loadedWidth, 10);
    EXPECT_EQ(node->shownWidth, 5);
    EXPECT_EQ(Pixel(node->shown.bitmap, 4, 3), 0x405060u);
}

// A picture with kind 1 and a regenerable fill has no pixels of its own to stretch. A resize
// computes the gradient again at the new size.
TEST_F(BGPicTest, ScalablePictureIsDrawnAnewFromItsFill) {
    image::BGPicFill fill;
    fill.style = image::FILL_GRADIENT;
    fill.gradient.type = gfx::GradientSpec::LINEAR;
    fill.gradient.startColour = 0x000000;
    fill.gradient.endColour = 0xFFFFFF;
    fill.gradient.angle = 0;
    fill.regenerable = 1;
    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    // Null pixels and a key of -1 mean that there is only the fill to draw. The resulting planes
    // then go to AddBGPic, and the test does not free them afterwards.
    ASSERT_EQ(image::ComposeBGPicImage(nullptr, &fill, -1, 8, 4, 0, &bm, &mask, &alpha), 0u);
    ObjectID id = Auto();
    ASSERT_EQ(image::AddBGPic(&id, {.kind = 1,
                                    .width = 8,
                                    .height = 4,
                                    .rowLength = 8,
                                    .bitmap = bm,
                                    .mask = mask,
                                    .alpha = alpha,
                                    .fill = &fill}),
              0u);
    BGPicNode* node = BGPic(id);
    ASSERT_EQ(image::ResizeBGPic(node, 64, 4, 0), 0u);
    gfx::BitmapHandle* fresh = nullptr;
    gfx::BitmapHandle* none = nullptr;
    // The reference is composed directly at 64 x 4. One variable takes both the mask and the alpha
    // result, neither of which the test uses.
    ASSERT_EQ(image::ComposeBGPicImage(nullptr, &fill, -1, 64, 4, 0, &fresh, &none, &none), 0u);
    // Ten columns, 0 to 63 in steps of 7, must match the fresh gradient exactly. Stretching the 8
    // pixel wide original would not give the same ramp.
    for (int x = 0; x < 64; x += 7) EXPECT_EQ(Pixel(node->own.bitmap, x, 2), Pixel(fresh, x, 2)) << x;
    gfx::FreeColorBitmap(fresh);
}

// Calls the composing step directly. A bitmap it returns belongs to the caller, so it is freed
// before the next call overwrites the pointer.
TEST_F(BGPicTest, TransparentPicturesAreFlattenedOverTheirFill) {
    // 4 x 2 picture: left half the key colour (transparent), right half red.
    uint32_t pixels[8];
    // In rows of four, i % 4 is the column, so columns 0 and 1 get the key colour. The top byte is
    // 0 in all eight pixels, so it cannot tell the two halves apart.
    for (int i = 0; i < 8; ++i) pixels[i] = (i % 4) < 2 ? 0x00FF00FF : 0x00FF0000;
    image::BGPicFill colour;
    colour.style = image::FILL_COLOR;
    colour.color = 0x0000FF;
    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    ASSERT_EQ(image::ComposeBGPicImage(pixels, &colour, 0xFF00FF, 4, 2, 4, &bm, &mask, &alpha), 0u);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(alpha, nullptr);
    EXPECT_EQ(Pixel(bm, 0, 1), 0x0000FFu) << "the fill shows through the key colour";
    EXPECT_EQ(Pixel(bm, 3, 1), 0xFF0000u);
    gfx::FreeColorBitmap(bm);

    // Without a key colour the picture is opaque and stays as decoded.
    ASSERT_EQ(image::ComposeBGPicImage(pixels, &colour, -1, 4, 2, 4, &bm, &mask, &alpha), 0u);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(Pixel(bm, 0, 0), 0xFF00FFu);
    gfx::FreeColorBitmap(bm);

    // No fill: the mask comes back.
    ASSERT_EQ(image::ComposeBGPicImage(pixels, nullptr, 0xFF00FF, 4, 2, 4, &bm, &mask, &alpha), 0u);
    EXPECT_NE(mask, nullptr);
    gfx::FreeColorBitmap(bm);
    // Without a fill there is nothing to flatten onto, so the transparency comes back as a mask,
    // which the caller has to free as well.
    gfx::FreeMask(mask);

    // A texture fill takes a private copy of the brush's bitmap.
    MakeBrush(Num(8), 0x00FFFF, 2, 2);
    image::BGPicFill texture;
    texture.style = image::FILL_TEXTURE;
    texture.textureBrush = Num(8);
    // The call also writes into the fill it was given: it stores a copy of the brush's bitmap and
    // its size there. That copy is the caller's to free, separately from the composed picture.
    ASSERT_EQ(image::ComposeBGPicImage(pixels, &texture, 0xFF00FF, 4, 2, 4, &bm, &mask, &alpha), 0u);
    EXPECT_EQ(Pixel(bm, 1, 0), 0x00FFFFu);
    ASSERT_NE(texture.textureBitmap, nullptr);
    EXPECT_NE(texture.textureBitmap, Brush(Num(8))->bitmap);
    EXPECT_EQ(texture.textureWidth, 2);
    gfx::FreeColorBitmap(bm);
    gfx::FreeColorBitmap(texture.textureBitmap);
    image::BGPicFill missing;
    missing.style = image::FILL_TEXTURE;
    missing.textureBrush = Num(99);
    EXPECT_EQ(image::ComposeBGPicImage(pixels, &missing, 0xFF00FF, 4, 2, 4, &bm, &mask, &alpha),
              uint32_t(ERR_FINDBRUSH));
}

TEST_F(BGPicTest, DestroyingFreesLayersAndCountsThem) {
    ObjectID a = MakeBGPic(Num(1));
    ObjectID b = MakeBGPic(Num(2));
    AddLayer(BGPic(a), layers::LAYER_BOX, ObjectID{}, "one");
    AddLayer(BGPic(a), layers::LAYER_BOX, ObjectID{});
    AddLayer(BGPic(b), layers::LAYER_BOX, ObjectID{});
    // The count covers all pictures: two layers on the first and one on the second.
    EXPECT_EQ(image::CountAllLayers(), 3);
    EXPECT_EQ(image::RemoveBGPicNode(&a), 0u);
    EXPECT_EQ(image::CountAllLayers(), 1);
    // Removing the first picture took its two layers along, and its number no longer finds
    // anything.
    EXPECT_EQ(image::RemoveBGPicNode(&a), ERR_FINDBGPIC);
}

}  // namespace
}  // namespace tb::test
