// Output redirection on real display, brush and picture records.
#include <cstring>

#include "scene/target/output_target.h"
#include "scene/redirect/redirect.h"
#include "scene/layers/shown_objects.h"
#include "libs/bgpic/bgpic_bindings.h"
#include "libs/brush/brush_bindings.h"
#include "image/record_fixture.h"
#include "scene/present/double_buffer.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
using namespace tb::libs;

namespace {

using tb::test::RecordTest;
using kernel::ObjectID;

// Every output field a selection touches.
struct OutputSnapshot {
    uint32_t outputType;
    BitmapHandle *bitmap, *mask, *alpha;
    // parked and parkedWord hold doubleBufferSuspended and savedHwDoubleBuffer, where a selection
    // keeps the double-buffer state it has to bring back.
    int32_t video, layersOn, doubleBuffer, hwDoubleBuffer, parked, parkedWord, redirectDepth;
    uintptr_t clip[4];
    // Taken from the global display state, not from the record, since a selection changes both and
    // must restore both.
    image::BGPicNode* owner;

    static OutputSnapshot Of(const display::DisplayRecord* d) {
        OutputSnapshot s{};
        s.outputType = d->output.outputType;
        s.bitmap = d->output.outputBitmap;
        s.mask = d->output.outputMask;
        s.alpha = d->output.outputAlpha;
        s.video = d->output.outputIsVideoBitmap;
        s.layersOn = d->output.layersOn;
        s.doubleBuffer = d->output.doubleBuffer;
        s.hwDoubleBuffer = d->output.hwDoubleBuffer;
        s.parked = d->output.doubleBufferSuspended;
        s.parkedWord = d->output.savedHwDoubleBuffer;
        s.redirectDepth = d->output.redirectDepth;
        // Copies the first four words of clipState, which are the text cursor and the left and
        // right margins.
        std::memcpy(s.clip, d->clipState, sizeof s.clip);
        s.owner = display::Displays().outputBGPic;
        return s;
    }
    // Bitmaps are compared by address, so an equal copy in place of the original counts as a
    // change.
    bool operator==(const OutputSnapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Fixture with display d and brush 7, both with values that a selection visibly changes. The tests
// take a snapshot, redirect the output through commands or SelectOutput, and compare with the
// snapshot after the end.
class RedirectTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        d = MakeDisplay(Num(1), true);
        // On at the start, so that a selection switching layers off and the end switching them on
        // again can both be seen.
        d->output.layersOn = 1;
        // None of these four equals what a selection of the 20 x 10 brush sets, so a missing
        // restore shows.
        d->clipState[0] = 17;  // text cursor and margins
        d->clipState[1] = 4;
        d->clipState[2] = 3;
        d->clipState[3] = 99;
        brush = MakeBrush(Num(7), 0x112233, 20, 10, &brushNode);
    }
    display::DisplayRecord* d = nullptr;
    ObjectID brush;
    image::BrushNode* brushNode = nullptr;
};

TEST_F(RedirectTest, SelectBrushAndBackRestoresTheOutputExactly) {
    const OutputSnapshot before = OutputSnapshot::Of(d);
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->output.outputType, uint32_t(kOutBrush));
    EXPECT_EQ(d->output.outputBitmap, brushNode->bitmap);
    // The brush was made without a mask, so none is offered for drawing.
    EXPECT_EQ(d->output.outputMask, nullptr);
    EXPECT_EQ(d->output.layersOn, 0);
    // The text area is fitted to the target: the cursor goes to 0 and the right margin to 20 - 1 =
    // 19.
    EXPECT_EQ(d->clipState[0], 0u);
    EXPECT_EQ(d->clipState[3], 19u);  // right margin = width - 1
    EXPECT_EQ(display::Displays().outputBGPic, d->output.selectionBGPic);
    EXPECT_EQ(GetOutputTargetInfo().outputBitmap, brushNode->bitmap);

    // Selecting the same brush again changes nothing, the text cursor included.
    d->clipState[0] = 5;
    // The 5 is a marker: a real second selection would set the cursor back to 0.
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->clipState[0], 5u);

    ASSERT_EQ(Call(CmdEndSelect, [] {}), 0u);
    // The marker 5 is gone as well, because the end writes back the saved text area rather than
    // the one in use.
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
    EXPECT_EQ(GetOutputTargetInfo().outputType, uint32_t(kOutDisplay));
    // Ending without a selection is an error, not a silent success.
    EXPECT_EQ(Call(CmdEndSelect, [] {}), ERR_WRONGUSAGE);
}

TEST_F(RedirectTest, ComboModeAndPlanesOfTheTarget) {
    // The planes are attached to the brush before selecting, because the selection takes over the
    // pointers it finds there.
    brushNode->mask = AllocMask(brushNode->bitmap, 20, 10, true, nullptr, 0);
    brushNode->alpha = AllocAlphaChannel(20, 10, true, nullptr, 0);
    const OutputSnapshot before = OutputSnapshot::Of(d);
    // The arguments are number, mode and combination value, and the 2 comes back from
    // CurrentCombinationValue.
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); vm::PushNumber(L, SELMODE_COMBO); vm::PushNumber(L, 2); }), 0u);
    EXPECT_EQ(d->output.outputMask, brushNode->mask);
    EXPECT_EQ(d->output.outputAlpha, brushNode->alpha);
    EXPECT_EQ(CurrentCombinationValue(), 2);
    EXPECT_TRUE(GetOutputTargetInfo().selModeCombo);
    // Another selection ends this one first.
    ASSERT_EQ(Call(CmdSelectMask, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->output.outputType, uint32_t(kOutMask));
    EXPECT_EQ(d->output.outputMask, brushNode->mask);
    // For a mask selection the mask is the whole target, so there is no colour bitmap to draw
    // into.
    EXPECT_EQ(d->output.outputBitmap, nullptr);
    ASSERT_EQ(Call(CmdSelectAlphaChannel, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->output.outputType, uint32_t(kOutAlphaChannel));
    EXPECT_EQ(d->output.outputAlpha, brushNode->alpha);
    // One end is enough after three selections. They replace each other instead of nesting, so the
    // state saved is still the display's own.
    ASSERT_EQ(EndSelectOutput(d, 0), 0u);
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
}

TEST_F(RedirectTest, DoubleBufferingIsParkedAndComesBack) {
    // Builds a double-buffered display by hand: output goes to the back buffer as kOutBrush, with
    // a temporary picture as its owner.
    d->output.backBuffer = AllocColorBitmap(16, 12, 0, nullptr);
    d->output.doubleBuffer = 1;
    // A recognisable value, to be found in savedHwDoubleBuffer while the selection lasts.
    d->output.hwDoubleBuffer = 5;
    d->output.outputType = kOutBrush;
    d->output.outputBitmap = d->output.backBuffer;
    d->output.doubleBufferBGPic = image::NewTemporaryBGPicNode();
    // Must follow the field changes and precede the snapshot, so that the global output picture
    // recorded there fits the double-buffered state.
    display::UpdateOutputBGPic(d);
    const OutputSnapshot before = OutputSnapshot::Of(d);
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->output.doubleBuffer, 0);
    EXPECT_EQ(d->output.doubleBufferSuspended, 1);
    EXPECT_EQ(d->output.savedHwDoubleBuffer, 5);
    EXPECT_EQ(d->output.outputBitmap, brushNode->bitmap);
    ASSERT_EQ(Call(CmdEndSelect, [] {}), 0u);
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
    // The ended selection is forgotten: the same brush can be selected anew.
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); }), 0u);
    EXPECT_EQ(d->output.outputBitmap, brushNode->bitmap);
    EXPECT_EQ(d->output.doubleBufferSuspended, 1);
    ASSERT_EQ(Call(CmdEndSelect, [] {}), 0u);
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
    // While double-buffered there is nothing to end.
    EXPECT_EQ(Call(CmdEndSelect, [] {}), ERR_WRONGUSAGE);
    // Undoes the hand-made state in the same way, so the teardown meets a display with plain
    // output and no pointer to the freed picture.
    image::FreeTemporaryBGPicNode(d->output.doubleBufferBGPic);
    d->output.doubleBufferBGPic = nullptr;
    d->output.doubleBuffer = 0;
    d->output.outputType = kOutDisplay;
    d->output.outputBitmap = nullptr;
}

// Stopping double buffering ends the selection that parked it (the graphics
// library's opener is not run here).
TEST_F(RedirectTest, EndingDoubleBufferingEndsTheSelectionThatParkedIt) {
    d->output.backBuffer = AllocColorBitmap(16, 12, 0, nullptr);
    d->output.doubleBuffer = 1;
    d->output.outputType = kOutBrush;
    d->output.outputBitmap = d->output.backBuffer;
    d->output.doubleBufferBGPic = image::NewTemporaryBGPicNode();
    display::UpdateOutputBGPic(d);
    ASSERT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 7); }), 0u);
    ASSERT_EQ(d->output.doubleBufferSuspended, 1);
    // Called while the brush is still selected. It has to end that selection first, or the parked
    // state would later bring back a back buffer that is gone.
    ASSERT_EQ(display::StopDoubleBuffer(d), 0u);
    EXPECT_EQ(d->output.doubleBufferSuspended, 0);
    EXPECT_EQ(d->output.doubleBuffer, 0);
    EXPECT_EQ(d->output.redirectDepth, 0);
    EXPECT_EQ(d->output.outputType, uint32_t(kOutDisplay));
    EXPECT_EQ(d->output.outputBitmap, nullptr);
    EXPECT_EQ(d->output.backBuffer, nullptr);
    // The display's own picture owns the output again, not the temporary one of the double buffer.
    EXPECT_EQ(display::Displays().outputBGPic, d->bgpic);
    EXPECT_EQ(d->clipState[0], 17u) << "the text area comes back";
    // Ended once, there is no double buffering left to end.
    EXPECT_EQ(display::StopDoubleBuffer(d), ERR_NODOUBLEBUFFER);
}

TEST_F(RedirectTest, LookupErrorsLeaveTheOutputOnTheDisplay) {
    const OutputSnapshot before = OutputSnapshot::Of(d);
    EXPECT_EQ(Call(CmdSelectBrush, [&] { vm::PushNumber(L, 8); }), ERR_FINDBRUSH);
    // An anim needs a frame number, and leaving it out is reported before the anim is looked up.
    EXPECT_EQ(Call(CmdSelectMask, [&] { vm::PushNumber(L, 1); vm::PushNumber(L, kernel::OBJ_ANIM); }),
              uint32_t(ERR_MISSINGPARAMTR));
    EXPECT_EQ(Call(CmdSelectMask, [&] { vm::PushNumber(L, 1); vm::PushNumber(L, 99); vm::PushNumber(L, 0); }),
              uint32_t(ERR_WRONGUSAGE));
    // No anim exists without the anim library.
    EXPECT_EQ(Call(CmdSelectMask, [&] { vm::PushNumber(L, 5); vm::PushNumber(L, kernel::OBJ_ANIM); vm::PushNumber(L, 1); }),
              uint32_t(ERR_FINDANIM));
    // The error argument carries the number that was not found.
    EXPECT_EQ(tb::GetErrorNumArg(), 5);
    // Layers are checked by position and type before anything is drawn into.
    layers::tbLayer* box = AddLayer(d->bgpic, layers::LAYER_BOX, ObjectID{});
    layers::tbLayer* anim = AddLayer(d->bgpic, layers::LAYER_ANIM, Num(4));
    // Layers are named by position: 1 is the box, 2 the anim and 3 is past the end.
    const ObjectID first = Num(1), second = Num(2), third = Num(3);
    EXPECT_EQ(SelectOutput(kernel::OBJ_LAYER, &third, kOutBrush, 0, SELMODE_NORMAL, 0), ERR_LAYERRANGE);
    // Asking for frame 2 of a box fails because the layer is no anim. The anim layer below fails
    // in the opposite case, with frame 0.
    EXPECT_EQ(SelectOutput(kernel::OBJ_LAYER, &first, kOutBrush, 2, SELMODE_NORMAL, 0), ERR_NOANMLAYER);
    EXPECT_EQ(SelectOutput(kernel::OBJ_LAYER, &second, kOutBrush, 0, SELMODE_NORMAL, 0),
              uint32_t(ERR_MISSINGPARAMTR));
    // With frame 1 the layer checks pass, and the failure comes from anim 4, which does not exist.
    EXPECT_EQ(SelectOutput(kernel::OBJ_LAYER, &second, kOutMask, 1, SELMODE_NORMAL, 0), ERR_FINDANIM);
    RemoveLayer(anim);
    RemoveLayer(box);
    // The picture a display shows cannot be selected.
    ObjectID shown{d->bgpic->header.id, d->bgpic->header.handle};
    EXPECT_EQ(SelectOutput(kernel::OBJ_BGPIC, &shown, kOutBrush, 0, SELMODE_NORMAL, 0), ERR_SELECTBGPIC2);
    // One comparison covers all the refused calls above, so a failed selection must leave no field
    // changed, redirectDepth included.
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
}

TEST_F(RedirectTest, LayersModeNeedsLayersAndKeepsThem) {
    d->output.layersOn = 0;
    // Nil selects the display's own picture in layers mode, which is refused while layers are off.
    EXPECT_EQ(Call(CmdSelectBGPic, [&] { vm::PushNil(L); }), ERR_NOLAYERS);
    d->output.layersOn = 1;
    // Taken after layers are switched on, since that is the state the end has to restore.
    const OutputSnapshot before = OutputSnapshot::Of(d);
    ASSERT_EQ(Call(CmdSelectBGPic, [&] { vm::PushNil(L); }), 0u);
    EXPECT_EQ(d->output.outputType, uint32_t(kOutBGPic));
    // Unlike a brush selection, this one keeps layers on and leaves the display's picture as the
    // output's owner.
    EXPECT_EQ(d->output.layersOn, 1);
    EXPECT_EQ(d->refreshList.capacity, 1024);
    EXPECT_EQ(display::Displays().outputBGPic, d->bgpic);
    ASSERT_EQ(Call(CmdEndSelect, [] {}), 0u);
    EXPECT_TRUE(OutputSnapshot::Of(d) == before);
}

TEST_F(RedirectTest, DrawingIntoAPictureRescalesItsOtherPlaneSets) {
    ObjectID picId = MakeBGPic(Num(3), 0x000000, 8, 4);
    image::BGPicNode* pic = BGPic(picId);
    // The picture is shown at twice its loaded size.
    BitmapHandle* big = AllocColorBitmap(16, 8, 0, nullptr);
    FillBitmapRect(big, 0, 0, 16, 8, 0x000000);
    // own and shown share one 16 x 8 bitmap, while loaded keeps its 8 x 4 size.
    pic->own.bitmap = pic->shown.bitmap = big;
    pic->ownWidth = pic->shownWidth = 16;
    pic->ownHeight = pic->shownHeight = 8;
    pic->fill.regenerable = 1;
    ASSERT_EQ(SelectOutput(kernel::OBJ_BGPIC, &picId, kOutBrush, 0, SELMODE_NORMAL, 0), 0u);
    // Drawn into, it can no longer be made again from its fill.
    EXPECT_EQ(pic->fill.regenerable, 0u);
    // Drawn in loaded coordinates: the 4 x 4 square becomes 8 x 8 at twice the size.
    FillBitmapRect(d->output.outputBitmap, 0, 0, 4, 4, 0xFFFFFF);
    // Set by hand, because the fill above writes straight to the bitmap and not through a drawing
    // command.
    d->output.selectionBGPic->selectionPrepared = 1;
    ASSERT_EQ(EndSelectOutput(d, 0), 0u);
    ASSERT_NE(pic->own.bitmap, pic->loaded.bitmap);
    // The two sets shared a bitmap before the selection and must still do so after the rescale.
    EXPECT_EQ(pic->shown.bitmap, pic->own.bitmap);
    // Pixel (7, 7) is the last one inside the doubled square and (8, 0) the first one to its
    // right, so together they fix the scale.
    EXPECT_EQ(Pixel(pic->own.bitmap, 7, 7), 0xFFFFFFu);
    EXPECT_EQ(Pixel(pic->own.bitmap, 8, 0), 0x000000u);
}

}  // namespace
}  // namespace tb::output::test
