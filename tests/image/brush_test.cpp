// Brush records: lookup flags, freeing, hiding while shown, copy-on-write
// and purging.
#include "image/record_fixture.h"
#include "scene/layering/bgpic_free.h"
#include "scene/layers/shown_objects.h"

#include "kernel/args.h"
#include "libs/brush/brush_bindings.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using image::BrushNode;
using image::FindBrush;

// The tests compare CountBrushes with absolute numbers, so each has to start with no brushes left
// from another.
class BrushTest : public RecordTest {};

// Brushes 1 to 3 each have one special property, so each error can be tied to one test in
// FindBrush. Brush 4 has two, hidden and vector, which makes the order of those tests visible.
TEST_F(BrushTest, LookupFlagsInTheirOrder) {
    BrushNode* vector = nullptr;
    BrushNode* hardware = nullptr;
    BrushNode* locked = nullptr;
    BrushNode* hidden = nullptr;
    MakeBrush(Num(1), 0xFF0000, 8, 6, &vector);
    vector->kind = 1;
    MakeBrush(Num(2), 0xFF0000, 8, 6, &hardware);
    hardware->hardware = 1;
    MakeBrush(Num(3), 0xFF0000, 8, 6, &locked);
    locked->locked = 1;
    MakeBrush(Num(4), 0xFF0000, 8, 6, &hidden);
    hidden->hidden = 1;
    hidden->kind = 1;

    struct Case {
        int32_t id;
        uint32_t flags;
        uint32_t expected;
    } cases[] = {
        {1, 0, ERR_NONE},
        {1, image::BRUSH_RASTERONLY, ERR_BRUSHTYPE},
        {2, 0, ERR_HWBRUSH},
        {2, image::BRUSH_HARDWAREOK, ERR_NONE},
        {3, 0, ERR_NONE},
        {3, kernel::LOOKUP_MODIFY, ERR_LOCKEDOBJ},
        {4, 0, ERR_FINDBRUSH},
        {4, kernel::LOOKUP_HIDDEN, ERR_NONE},
        // The type test comes before the hidden test.
        {4, image::BRUSH_RASTERONLY, ERR_BRUSHTYPE},
        {9, 0, ERR_FINDBRUSH},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy that is never dereferenced, so a null afterwards proves that
        // FindBrush itself cleared it.
        BrushNode* out = reinterpret_cast<BrushNode*>(1);
        ObjectID id = Num(c.id);
        EXPECT_EQ(FindBrush(&id, &out, c.flags), c.expected) << "id " << c.id << " flags " << c.flags;
        EXPECT_EQ(out == nullptr, c.expected != ERR_NONE) << "out is null on every error";
    }
    ObjectID missing = Num(9);
    BrushNode* out = nullptr;
    (void)FindBrush(&missing, &out, 0);  // only its error argument is looked at
    // The number 9 in the text comes from the error argument left by the lookup just above, so no
    // other failing call may come between the two.
    EXPECT_EQ(kernel::ErrorText(ERR_FINDBRUSH), "Could not find brush 9!");
    // An id of 0 makes the lookup go by handle. The address of a local variable is no brush, and
    // the error differs from the one for an unknown number.
    ObjectID badHandle{0, &out};
    EXPECT_EQ(FindBrush(&badHandle, &out, 0), ERR_FINDARRAY);
}

TEST_F(BrushTest, AutomaticIdsAndFreeingWhenNoLayerShows) {
    ObjectID a = MakeBrush(Auto());
    ASSERT_NE(a.handle, nullptr);
    BrushNode* node = Brush(a);
    ASSERT_NE(node, nullptr);
    // An automatic brush is identified by its own address: the handle in the record, the one in
    // the ObjectID and the node pointer are all the same.
    EXPECT_EQ(node->header.handle, node);
    EXPECT_EQ(a.handle, static_cast<void*>(node));
    MakeBrush(Num(5));
    EXPECT_EQ(CountBrushes(), 2);

    // The second argument makes the call strict. With 1 a missing brush is an error; with 0 it is
    // passed over, but a locked brush is refused either way.
    EXPECT_EQ(image::FreeBrushObject(&a, 1), 0u);
    EXPECT_EQ(CountBrushes(), 1);
    ObjectID missing = Num(6);
    EXPECT_EQ(image::FreeBrushObject(&missing, 1), ERR_FINDBRUSH);
    EXPECT_EQ(image::FreeBrushObject(&missing, 0), 0u) << "replace-before-create continues";
    Brush(Num(5))->locked = 1;
    ObjectID five = Num(5);
    EXPECT_EQ(image::FreeBrushObject(&five, 0), ERR_LOCKEDOBJ) << "locked stops even when not strict";
    EXPECT_EQ(CountBrushes(), 1);
}

TEST_F(BrushTest, FreeingAShownBrushHidesItUntilThePurge) {
    ObjectID pic = MakeBGPic(Num(1));
    BrushNode* node = nullptr;
    MakeBrush(Num(7), 0x123456, 8, 6, &node);
    ObjectID autoId = MakeBrush(Auto());
    // One layer names its brush by number and the other by handle, since freeing has to hide both
    // kinds.
    layers::tbLayer* layer = AddLayer(BGPic(pic), layers::LAYER_BRUSHPART, Num(7));
    layers::tbLayer* autoLayer = AddLayer(BGPic(pic), layers::LAYER_BRUSH, autoId);

    ObjectID seven = Num(7);
    // Freeing reports success although the record stays: the brush is hidden from scripts but kept
    // for its layer.
    EXPECT_EQ(image::FreeBrushObject(&seven, 1), 0u);
    EXPECT_EQ(image::FreeBrushObject(&autoId, 1), 0u);
    EXPECT_EQ(CountBrushes(), 2) << "both stay while layers show them";
    BrushNode* out = nullptr;
    // Hidden brushes fail like missing ones, with the error that fits the way they were named: by
    // number or by handle.
    EXPECT_EQ(FindBrush(&seven, &out, 0), ERR_FINDBRUSH);
    EXPECT_EQ(FindBrush(&autoId, &out, 0), ERR_FINDARRAY);
    EXPECT_EQ(node->hidden, 1);
    // Hiding sets the id to 0 and makes the address the handle. That frees number 7 for a new
    // brush, and the layer's source has to be changed to the handle along with it.
    EXPECT_EQ(node->header.id, 0);
    EXPECT_EQ(node->header.handle, node);
    EXPECT_EQ(layer->source.handle, node) << "the layer names the hidden brush by its address";
    EXPECT_EQ(FindBrush(&layer->source, &out, kernel::LOOKUP_HIDDEN), 0u);
    EXPECT_EQ(out, node);
    EXPECT_EQ(Pixel(out->bitmap), 0x123456u);

    // A new brush 7 is a different object; the layer keeps the hidden one.
    BrushNode* fresh = nullptr;
    MakeBrush(Num(7), 0xABCDEF, 4, 4, &fresh);
    EXPECT_NE(fresh, node);
    EXPECT_EQ(layer->source.handle, node);

    image::PurgeHiddenBrushes();
    // The three are the hidden 7, the hidden automatic brush and the new 7. Each purge below can
    // remove only a hidden brush whose layer has gone, so the count falls to 2 and then to 1, the
    // new 7.
    EXPECT_EQ(CountBrushes(), 3) << "shown brushes are not purged";
    RemoveLayer(layer);
    image::PurgeHiddenObjects(image::PURGE_ALL);
    EXPECT_EQ(CountBrushes(), 2);
    RemoveLayer(autoLayer);
    image::PurgeHiddenBrushes();
    EXPECT_EQ(CountBrushes(), 1);
    EXPECT_EQ(Brush(Num(7)), fresh);
}

TEST_F(BrushTest, ModifyingLookupGivesTheLayersOneHiddenCopy) {
    ObjectID pic = MakeBGPic(Num(1));
    BrushNode* node = nullptr;
    MakeBrush(Num(3), 0x112233, 8, 6, &node);
    layers::tbLayer* whole = AddLayer(BGPic(pic), layers::LAYER_BRUSH, Num(3));
    layers::tbLayer* part = AddLayer(BGPic(pic), layers::LAYER_BRUSHPART, Num(3));
    layers::tbLayer* other = AddLayer(BGPic(pic), layers::LAYER_ANIM, Num(3));

    ObjectID three = Num(3);
    BrushNode* out = nullptr;
    ASSERT_EQ(FindBrush(&three, &out, kernel::LOOKUP_MODIFY | kernel::LOOKUP_NOCOPYONWRITE), 0u);
    EXPECT_EQ(CountBrushes(), 1) << "flag 4: no copy";
    // Before a brush is changed, the layers showing it are moved to a hidden clone. The caller
    // gets the original node back, so pointers and ids held by the script stay valid.
    ASSERT_EQ(FindBrush(&three, &out, kernel::LOOKUP_MODIFY), 0u);
    EXPECT_EQ(out, node) << "the script keeps its brush";
    EXPECT_EQ(CountBrushes(), 2) << "one copy for both layers";
    BrushNode* clone = static_cast<BrushNode*>(whole->source.handle);
    ASSERT_NE(clone, node);
    EXPECT_EQ(part->source.handle, clone);
    // An id of 0 means the layer now finds its brush by handle, as it does with a brush hidden by
    // freeing.
    EXPECT_EQ(part->source.id, 0);
    EXPECT_EQ(other->source.id, 3) << "an anim layer does not show brushes";
    EXPECT_EQ(whole->origin.id, 3) << "the origin never changes";
    EXPECT_EQ(clone->hidden, 1);
    EXPECT_NE(clone->bitmap, node->bitmap);
    // Painting the original after the split shows that the planes are really separate. Pixel (7,
    // 5) is the last one of the 8 x 6 bitmap.
    gfx::FillBitmapRect(node->bitmap, 0, 0, 8, 6, 0x445566);
    EXPECT_EQ(Pixel(clone->bitmap, 7, 5), 0x112233u) << "the layers keep the old pixels";

    // Both layers now show the clone, so a second modifying lookup has nothing to detach and makes
    // no further copy.
    ASSERT_EQ(FindBrush(&three, &out, kernel::LOOKUP_MODIFY), 0u);
    EXPECT_EQ(CountBrushes(), 2) << "no layer shows the brush any more";

    RemoveLayer(whole);
    // The clone is shared by two layers, so it has to survive until the second one is removed.
    image::PurgeHiddenBrushes();
    EXPECT_EQ(CountBrushes(), 2);
    RemoveLayer(part);
    image::PurgeHiddenBrushes();
    EXPECT_EQ(CountBrushes(), 1);
}

TEST_F(BrushTest, DetachWithoutCallbackOrWithAFailingOne) {
    ObjectID pic = MakeBGPic(Num(1));
    BrushNode* node = nullptr;
    MakeBrush(Num(2), 0, 8, 6, &node);
    layers::tbLayer* layer = AddLayer(BGPic(pic), layers::LAYER_BRUSH, Num(2));
    ObjectID two = Num(2);
    // Pointed at itself just to be non-null, so that the null check below proves the call wrote to
    // it.
    void* clone = &clone;
    // Without a callback there is no way to make a clone, so the call succeeds, returns a null
    // clone and leaves the layer on brush 2.
    EXPECT_EQ(image::DetachObjectFromLayers(kernel::OBJ_BRUSH, &two, nullptr, node, &clone), 0u);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(layer->source.id, 2);
    // Stands for a clone that could not be made. The error is passed on, and the layers must not
    // be switched before the callback has succeeded.
    auto failing = [](void*, ObjectID*) { return ERR_MEM; };
    EXPECT_EQ(image::DetachObjectFromLayers(kernel::OBJ_BRUSH, &two, failing, node, &clone), ERR_MEM);
    EXPECT_EQ(layer->source.id, 2) << "the layers stay as they were";
    EXPECT_EQ(CountBrushes(), 1);
}

TEST_F(BrushTest, FreeingTheSelectedOutputBrushIsRefused) {
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    MakeBrush(Num(4));
    // Builds by hand the state in which brush 4 is the drawing target: a temporary record names
    // the brush, and both the display's output and the global output pointer refer to it.
    image::BGPicNode* selection = image::NewTemporaryBGPicNode();
    selection->selectionType = kernel::OBJ_BRUSH;
    selection->selectionId = Num(4);
    d->output.selectionBGPic = selection;
    d->output.outputType = display::kOutputMask;
    display::Displays().outputBGPic = selection;
    ObjectID four = Num(4);
    EXPECT_EQ(image::FreeBrushObject(&four, 1), ERR_MODIFYABR);
    EXPECT_EQ(CountBrushes(), 1);
    // Only the output type changes, and UpdateOutputBGPic then brings the global pointer in line
    // with it. After that nothing draws into the brush, and the same call frees it.
    d->output.outputType = display::kOutputDisplay;
    display::UpdateOutputBGPic(d);
    EXPECT_EQ(image::FreeBrushObject(&four, 1), 0u);
    EXPECT_EQ(CountBrushes(), 0);
}

TEST_F(BrushTest, CopiesAreDeepAndKeepTheObjectData) {
    BrushNode* source = nullptr;
    MakeBrush(Num(1), 0x0A0B0C, 5, 3, &source);
    source->mask = gfx::AllocMask(source->bitmap, 5, 3, true, nullptr, 0);
    source->transparentColor = 0x0A0B0C;
    // The data item is taken from the top of the VM stack, so the value 42 has to be pushed right
    // before the call.
    ASSERT_EQ(Protected([&] {
                  vm::PushNumber(L, 42);
                  ASSERT_EQ(kernel::SetObjectDataItem(L, "key", vm::GetStackTop(L), &source->header.data), ERR_NONE);
              }),
              0u);
    ObjectID copyId = Auto();
    // The source has a bitmap, a mask, a key colour and a data item. The checks below want a
    // separate object for each pointer and an equal value for the colour, so freeing or changing
    // one brush can't touch the other.
    ASSERT_EQ(image::CopyBrushNode(source, &copyId, 1, nullptr), 0u);
    BrushNode* copy = Brush(copyId);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->hardware, 0) << "no adapter: a software copy";
    EXPECT_NE(copy->bitmap, source->bitmap);
    EXPECT_NE(copy->mask, nullptr);
    EXPECT_NE(copy->mask, source->mask);
    EXPECT_EQ(copy->transparentColor, 0x0A0B0Cu);
    EXPECT_EQ(Pixel(copy->bitmap, 4, 2), 0x0A0B0Cu);
    ASSERT_NE(copy->header.data, nullptr);
    EXPECT_NE(copy->header.data, source->header.data);
    // The item was stored as "key"; finding it as "KEY" shows that names are matched without
    // regard to case.
    EXPECT_NE(kernel::FindObjectDataItem(copy->header.data, "KEY"), nullptr);

    gfx::BitmapHandle *bm = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    // 1 means the planes were filled in. After the copy is marked as a vector brush the same call
    // answers 0, and outputs the caller does not need are passed as null.
    EXPECT_EQ(image::GetBrushPlanes(&copyId, &bm, &mask, &alpha, &w, &h), 1);
    EXPECT_EQ(bm, copy->bitmap);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    copy->kind = 1;
    EXPECT_EQ(image::GetBrushPlanes(&copyId, &bm, nullptr, nullptr, nullptr, nullptr), 0) << "vector brush";
}

TEST_F(BrushTest, LibraryOpenerRegistersFreeBrushAndConstants) {
    ASSERT_EQ(Protected([&] { ASSERT_EQ(libs::OpenBrushLibrary(L), 0u); }), 0u);
    double value = 0;
    const char* text = nullptr;
    EXPECT_EQ(vm::FindConstant(L, "vanillacopy", &text, &value), 1);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(vm::FindConstant(L, "SELMODE_LAYERS", &text, &value), 1);
    EXPECT_EQ(value, 2);
    MakeBrush(Num(3));
    // A command's error comes back through Call as its code, so 0 here means both no error and no
    // results. Freeing the same number again then fails, because scripts use the strict form.
    EXPECT_EQ(Call(libs::CmdFreeBrush, [&] { vm::PushNumber(L, 3); }), 0u);
    EXPECT_EQ(CountBrushes(), 0);
    EXPECT_EQ(Call(libs::CmdFreeBrush, [&] { vm::PushNumber(L, 3); }), ERR_FINDBRUSH);
    EXPECT_EQ(Call(libs::CmdFreeBrush, [&] {}), ERR_MISSINGPARAMTR);
    // The globals table stays at the bottom of this part of the stack. Each GetTable leaves a
    // function above it, so with the next key pushed the table lies one deeper each time: -2, -3,
    // then -4.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::PushString(L, "freebrush");
    vm::GetTable(L, -2);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION);
    vm::PushString(L, "loadbrush");
    vm::GetTable(L, -3);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION);
    vm::PushString(L, "reducealphachannel");
    vm::GetTable(L, -4);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION) << "the effect commands are registered too";
    vm::SetStackTop(L, 0);
}

}  // namespace
}  // namespace tb::test

namespace tb::test {
namespace {

class HardwareBrushTest : public RecordTest {
protected:
    // A brush on an emulated video bitmap of display d.
    image::BrushNode* HardwareBrush(ObjectID id, display::DisplayRecord* d, uint32_t colour) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(4, 3, gfx::kAllocVideo, nullptr);
        EXPECT_NE(bm, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, 4, 3, colour);
        image::BrushNode* node = nullptr;
        // The brush is tied to its display through both the id and the handle of the display's
        // record.
        const ObjectID displayId{d->header.id, d->header.handle};
        EXPECT_EQ(image::AddBrush(&id, {.width = 4, .height = 3, .rowLength = 4, .bitmap = bm,
                .displayId = &displayId}, &node),
                  0u);
        // Set by hand after AddBrush: hardware makes plain lookups refuse the brush, and
        // hardwareDisplay is what the release, restore and free calls go by.
        node->hardware = 1;
        node->hardwareDisplay = d;
        return node;
    }
};

TEST_F(HardwareBrushTest, ReleaseAndRestoreAcrossARecreatedDisplay) {
    display::DisplayRecord* d = MakeDisplay(Num(1), true);
    display::DisplayRecord* other = MakeDisplay(Num(2));
    image::BrushNode* mine = HardwareBrush(Num(1), d, 0x345678);
    image::BrushNode* theirs = HardwareBrush(Num(2), other, 0x111111);
    EXPECT_EQ(Brush(Num(1), 0), nullptr) << "hardware brushes need flag 16";
    // The video bitmap goes, but its pixels are first kept in readBack, from which the restore
    // below builds a new bitmap. The second display is there to show that its brush is left alone.
    ASSERT_EQ(image::ReleaseDisplayBrushes(d), 0u);
    EXPECT_EQ(mine->bitmap, nullptr);
    ASSERT_NE(mine->readBack, nullptr);
    // Index 11 is the last pixel of the 4 x 3 brush, 2 * 4 + 3. The mask drops the top byte,
    // leaving only the colour; the same pixel is read again after the restore.
    EXPECT_EQ(mine->readBack[11] & 0xFFFFFF, 0x345678u);
    EXPECT_NE(theirs->bitmap, nullptr) << "other displays' brushes stay";
    ASSERT_EQ(image::RestoreDisplayBrushes(d), 0u);
    ASSERT_NE(mine->bitmap, nullptr);
    EXPECT_EQ(mine->readBack, nullptr);
    EXPECT_EQ(Pixel(mine->bitmap, 3, 2), 0x345678u);
    // Without an adapter the new bitmap is a software one: no longer hardware.
    EXPECT_EQ(mine->hardware, 0);
    EXPECT_EQ(mine->hardwareDisplay, nullptr);

    // The restored bitmap of the other brush serves only as an example of a software bitmap;
    // theirs keeps its own.
    image::ClearBrushHardwareState(theirs, mine->bitmap);
    EXPECT_EQ(theirs->hardware, 0) << "a software bitmap replaces the video one";
    // The call above cleared the hardware state, so it is set again to let FreeDisplayBrushes find
    // this brush under its display. Brush 1 no longer belongs to a display and stays.
    theirs->hardware = 1;
    theirs->hardwareDisplay = other;
    image::FreeDisplayBrushes(other);
    EXPECT_EQ(CountBrushes(), 1);
    EXPECT_NE(Brush(Num(1)), nullptr);
}

}  // namespace
}  // namespace tb::test
