// Asynchronous drawing objects driven through the graphics commands by a
// small wipe engine that draws into a real bitmap.
#include <cstdlib>
#include <cstring>

#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "output_fixture.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

// Runs asynchronous drawing objects through the script commands and watches the callbacks they
// make. AddAsyncDraw gets the callbacks and the address of a Wipe; the callbacks cast that address
// back, draw into the wipe's bitmap and count themselves. The command's result or error code is
// then checked together with the counters, and several runs that reach the end are compared pixel
// by pixel with a second wipe driven by direct calls. A registered object holds the address of its
// Wipe, so that Wipe has to outlive it.
constexpr int32_t kW = 16, kH = 6, kFrames = 4;

// Frame k shows the left k quarters filled.
struct Wipe {
    BitmapHandle* bitmap = nullptr;
    int32_t current = 0;
    int steps = 0, finishes = 0, frees = 0, presents = 0;
    // Starts at a value no test expects, as do the finish arguments, so a callback that passed 0
    // differs from one that never ran.
    int32_t freeValue = -1;
    int32_t finishA = -1, finishB = -1;
    int layersModeOn = 0, layersModeOff = 0;
    ErrorCode stepError = ERR_NONE;
    void* layer = nullptr;

    // Clears the whole bitmap first, so the pixels depend on the frame number alone and a jump
    // gives the same picture as stepping. Frame 3 fills 3 * 16 / 4 = 12 columns.
    void Draw(int32_t frame) {
        FillBitmapRect(bitmap, 0, 0, kW, kH, 0x000000);
        FillBitmapRect(bitmap, 0, 0, frame * kW / kFrames, kH, 0x3366CC);
        current = frame;
    }
};

// Draws the frame after the current one. From frame 0, four calls draw frames 1 to 4 and the
// fourth sets done. A pending stepError returns before the counter, the bitmap or done is touched.
ErrorCode WipeStep(void* data, int32_t* done) {
    auto* w = static_cast<Wipe*>(data);
    if (w->stepError) return w->stepError;
    ++w->steps;
    w->Draw(w->current + 1);
    *done = w->current == kFrames;
    return ERR_NONE;
}
// Draws the last frame from wherever the wipe stands, so an early finish still ends with the
// complete picture.
void WipeFinish(void* data, int32_t a, int32_t b) {
    auto* w = static_cast<Wipe*>(data);
    ++w->finishes;
    w->finishA = a;
    w->finishB = b;
    w->Draw(kFrames);
}
void WipeFree(void* data, int32_t value) {
    auto* w = static_cast<Wipe*>(data);
    ++w->frees;
    w->freeValue = value;
}
// The meaning of data changes with the event: the address of a frame number for ADQ_DRAWFRAME, the
// address that receives the layer for ADQ_GETLAYER, a plain on or off value for ADQ_LAYERSMODE.
intptr_t WipeQuery(int32_t event, uintptr_t data, void* user) {
    auto* w = static_cast<Wipe*>(user);
    switch (event) {
    case ADQ_NUMFRAMES: return kFrames;
    case ADQ_CURFRAME: return w->current;
    // Moves current but leaves steps alone, which lets a test tell a jump from a step.
    case ADQ_DRAWFRAME: w->Draw(*reinterpret_cast<int32_t*>(data)); return 0;
    case ADQ_PRESENT: ++w->presents; return 0;
    case ADQ_GETLAYER: *reinterpret_cast<void**>(data) = w->layer; return 0;
    case ADQ_LAYERSMODE: (data ? w->layersModeOn : w->layersModeOff)++; return 0;
    default: return 0;
    }
}

std::vector<uint32_t> Pixels(BitmapHandle* bm) {
    uint32_t* p = ReadBitmapRect(bm, 0, 0, kW, kH, 0);
    std::vector<uint32_t> out(p, p + kW * kH);
    std::free(p);
    return out;
}

class AsyncDrawTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        wipe.bitmap = AllocColorBitmap(kW, kH, 0, nullptr);
        ASSERT_NE(wipe.bitmap, nullptr);
        wipe.Draw(0);
    }
    // The bitmap goes last, so a callback made during the base tear-down would still find it.
    void TearDown() override {
        OutputTest::TearDown();
        FreeColorBitmap(wipe.bitmap);
    }
    void* Make() {
        void* handle = nullptr;
        EXPECT_EQ(AddAsyncDraw(ADF_FX, WipeStep, WipeFinish, WipeFree, WipeQuery, &wipe, &handle), ERR_NONE);
        return handle;
    }
    // The pixels of the same wipe run to its end in one go.
    std::vector<uint32_t> SynchronousPixels() {
        Wipe sync;
        sync.bitmap = AllocColorBitmap(kW, kH, 0, nullptr);
        sync.Draw(0);
        int32_t done = 0;
        while (!done) EXPECT_EQ(WipeStep(&sync, &done), ERR_NONE);
        WipeFinish(&sync, 1, 1);
        auto px = Pixels(sync.bitmap);
        FreeColorBitmap(sync.bitmap);
        return px;
    }
    Wipe wipe;
};

TEST_F(AsyncDrawTest, SteppedFrameByFrameEndsWithTheSynchronousPixels) {
    void* h = Make();
    std::vector<double> results;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), 1u);
        results.push_back(Result());
        if (Result() == 1) break;
    }
    // Four drawing steps answer 0 (the last one sets done); the next call
    // finishes the object.
    EXPECT_EQ(results, (std::vector<double>{0, 0, 0, 0, 1}));
    EXPECT_EQ(wipe.steps, kFrames);
    EXPECT_EQ(wipe.finishes, 1);
    EXPECT_EQ(wipe.finishA, 1);
    EXPECT_EQ(wipe.frees, 1);
    EXPECT_EQ(wipe.freeValue, 1);
    EXPECT_EQ(Pixels(wipe.bitmap), SynchronousPixels());
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), ERR_FINDARRAY);
}

TEST_F(AsyncDrawTest, FrameArgumentSeeksStepsAndFinishes) {
    display->output.layersOn = 1;
    void* h = Make();
    // Frame 0 before anything is shown draws one step.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(0); }), 1u);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(wipe.current, 1);
    // The frame already shown draws nothing.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(1); }), 1u);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(wipe.steps, 1);
    // A jump draws that frame through the query callback and presents it.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(3); }), 1u);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(wipe.current, 3);
    // One present after three calls: neither the step nor the request for the frame already shown
    // made one.
    EXPECT_EQ(wipe.presents, 1);
    // Past the last frame before done is an error; the object stays.
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(5); }), ERR_ANIMFRAME);
    // The next frame is a step; the last one sets done.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(4); }), 1u);
    EXPECT_EQ(Result(), 0);
    // With done set the number no longer counts: 9 lies past the last frame as 5 did, yet this
    // call finishes the object.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(9); }), 1u);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(wipe.frees, 1);
    EXPECT_EQ(Pixels(wipe.bitmap), SynchronousPixels());
}

TEST_F(AsyncDrawTest, JumpToTheLastFrameEndsWithResultOne) {
    display->output.layersOn = 1;
    void* h = Make();
    // A jump to the last frame answers 1 at once, where a step onto it answers 0. The object still
    // exists with done set, and the next call frees it although it asks for frame 0.
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(kFrames); }), 1u);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(FirstAsyncDraw()->done, 1);
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(0); }), 1u);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(FirstAsyncDraw(), nullptr);
}

TEST_F(AsyncDrawTest, FrameArgumentNeedsLayers) {
    void* h = Make();
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); Num(2); }), ERR_NOLAYERS);
}

TEST_F(AsyncDrawTest, LayersModeBracketsEachStepAndMarksTheLayerDirty) {
    display->output.outputType = kOutBGPic;
    layers::tbLayer* layer = AddLayer(display->bgpic, kernel::OBJ_BRUSH, MakeBrush(RecordTest::Num(3)));
    layer->current->left = 10, layer->current->top = 20;
    layer->current->width = 30, layer->current->height = 40;
    wipe.layer = layer;
    void* h = Make();
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), 1u);
    EXPECT_EQ(wipe.layersModeOn, 1);
    EXPECT_EQ(wipe.layersModeOff, 1);
    // The layer's rectangle waits in the display's refresh list (behind the
    // whole picture a fresh display's list stands for).
    ASSERT_GE(display->refreshList.count, 1);
    const DirtyRect& dirty = display->refreshList.rects[display->refreshList.count - 1];
    EXPECT_EQ(dirty.x1, 10);
    EXPECT_EQ(dirty.y1, 20);
    // Corners are inclusive: 10 + 30 - 1 = 39 and 20 + 40 - 1 = 59.
    EXPECT_EQ(dirty.x2, 39);
    EXPECT_EQ(dirty.y2, 59);
    EXPECT_TRUE(IsAsyncDrawLayer(layer));
    EXPECT_FALSE(IsAsyncDrawLayer(&wipe));
    // The wipe still reports this layer through ADQ_GETLAYER, so the objects go before the layer
    // is removed.
    FreeAsyncDraws();
    display->output.outputType = kOutDisplay;
    RemoveLayer(layer);
}

TEST_F(AsyncDrawTest, RedirectedOutputRefusesDrawing) {
    void* h = Make();
    // The three brush rows differ only in the flags: an open double buffer or a selected anim
    // frame changes the error for the same output type.
    struct Case {
        uint32_t type;
        bool doubleBuffered, anim;
        uint32_t error;
    } cases[] = {
        {kOutMask, false, false, ERR_SELECTMASK},
        {kOutAlphaChannel, false, false, ERR_SELECTALPHACHANNEL},
        {kOutBrush, false, false, ERR_SELECTBRUSH},
        {kOutBrush, false, true, ERR_SELECTANIM},
        {kOutBrush, true, false, ERR_ENDDOUBLEBUFFER},
    };
    for (const Case& c : cases) {
        display->output.outputType = c.type;
        display->output.doubleBuffer = c.doubleBuffered ? 1 : 0;
        // An anim frame selected: the picture drawn on is the anim's.
        display->bgpic->selectionType = c.anim ? uint32_t(kernel::OBJ_ANIM) : 0u;
        EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), c.error) << c.type;
    }
    display->output.outputType = kOutDisplay;
    display->output.doubleBuffer = 0;
    display->bgpic->selectionType = 0;
    EXPECT_EQ(wipe.steps, 0);
}

TEST_F(AsyncDrawTest, ObjectBelongsToItsDisplay) {
    void* h = Make();
    DisplayRecord* other = MakeOutputDisplay(2);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(SelectDisplayCore(other, 1), ERR_NONE);
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), ERR_ADFWRONGDISP);
    EXPECT_TRUE(DisplayHasAsyncDraws(display));
    EXPECT_FALSE(DisplayHasAsyncDraws(other));
    ASSERT_EQ(SelectDisplayCore(display, 1), ERR_NONE);
}

TEST_F(AsyncDrawTest, CancelNeverFinishesFinishAlwaysDoes) {
    void* h = Make();
    ASSERT_EQ(Call(CmdCancelAsyncDraw, [&] { Ptr(h); }), 0u);
    EXPECT_EQ(wipe.finishes, 0);
    EXPECT_EQ(wipe.frees, 1);
    EXPECT_EQ(wipe.freeValue, 0);
    EXPECT_EQ(Call(CmdCancelAsyncDraw, [&] { Ptr(h); }), ERR_FINDARRAY);

    // Sets the counters back to their initial values and keeps the bitmap. This comes after the
    // cancel, when no object refers to the wipe any more.
    wipe = Wipe{wipe.bitmap};
    h = Make();
    ASSERT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), 1u);
    ASSERT_EQ(Call(CmdFinishAsyncDraw, [&] { Ptr(h); }), 0u);
    EXPECT_EQ(wipe.finishes, 1);
    EXPECT_EQ(wipe.finishA, 0);  // not done yet
    EXPECT_EQ(wipe.finishB, 0);
    EXPECT_EQ(wipe.frees, 1);
    // The free value follows done, not the finish callback: finishing after a single step still
    // frees with 0.
    EXPECT_EQ(wipe.freeValue, 0);
    EXPECT_EQ(Pixels(wipe.bitmap), SynchronousPixels());
}

TEST_F(AsyncDrawTest, StepErrorsPassThroughAndKeepTheObject) {
    void* h = Make();
    wipe.stepError = ERR_MEM;
    EXPECT_EQ(Call(CmdAsyncDrawFrame, [&] { Ptr(h); }), ERR_MEM);
    EXPECT_NE(FirstAsyncDraw(), nullptr);
    EXPECT_EQ(wipe.frees, 0);
}

TEST_F(AsyncDrawTest, NumericIdsAreNotAsyncDrawObjects) {
    // A number that names no object gives ERR_FINDASYNCDRAW and is kept as the error argument,
    // while a pointer already freed gives ERR_FINDARRAY.
    EXPECT_EQ(Call(CmdFinishAsyncDraw, [&] { Num(7); }), ERR_FINDASYNCDRAW);
    EXPECT_EQ(tb::GetErrorNumArg(), 7);
}

TEST_F(AsyncDrawTest, FreeAsyncDrawsFreesEachOnceWithZero) {
    Make();
    Wipe second;
    second.bitmap = wipe.bitmap;
    ASSERT_EQ(AddAsyncDraw(ADF_ANIM, WipeStep, nullptr, WipeFree, nullptr, &second, nullptr), ERR_NONE);
    // Needed before the test ends, since the second object holds the address of a local Wipe. That
    // object was added without finish and query callbacks, and freeing it works without them.
    FreeAsyncDraws();
    EXPECT_EQ(wipe.frees, 1);
    EXPECT_EQ(wipe.freeValue, 0);
    EXPECT_EQ(second.frees, 1);
    EXPECT_EQ(FirstAsyncDraw(), nullptr);
}

}  // namespace
}  // namespace tb::output::test
