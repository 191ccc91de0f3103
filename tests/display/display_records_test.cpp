// Display records: lookup, creation defaults, the refusal order of freeing,
// the dispatcher's saved walk across a free, redirection and selection.
#include "image/record_fixture.h"
#include "scene/records/display_index.h"

#include <string>
#include <vector>

#include "scene/drawing/async_draw.h"
#include "scene/drawing/clip_region.h"
#include "scene/target/output_target.h"
#include "scene/compositor/compositor.h"
#include "scene/window/display_adapter.h"
#include "scene/compositor/safe_blt.h"
#include "scene/pictures/onscreen_sprite.h"
#include "scene/layers/video_hooks.h"
#include "events/event_queue.h"
#include "vm/auxlib.h"
#include "libs/display/display_bindings.h"

namespace tb::test {
namespace {

using display::DisplayRecord;
using display::Displays;

// What the adapter was asked to do, in order, as texts such as "close 2" or "activate 2 1". Tests
// compare the whole list, so a call too many fails them as well as a missing one.
std::vector<std::string> g_calls;
// The answer of the attached-videos hook for whichever display is asked about; while it is true, a
// free can end in ERR_VIDATTACHED.
bool g_video;
// What the adapter's close returns; a nonzero value plays a window that refuses to close.
uint32_t g_closeError;

// Windows come from a display adapter that records what is done to them;
// a display's window handle is its record.
display::DisplayAdapter RecordingAdapter() {
    display::DisplayAdapter a;
    a.CloseDisplay = [](void* window) -> uint32_t {
        g_calls.push_back("close " + std::to_string(static_cast<DisplayRecord*>(window)->header.id));
        return g_closeError;
    };
    a.ActivateDisplay = [](void* window, int32_t activation) {
        g_calls.push_back("activate " + std::to_string(static_cast<DisplayRecord*>(window)->header.id) + " " +
                          std::to_string(activation));
    };
    return a;
}

// Adds the recording adapter and a video hook to the record fixture. Tests steer both through the
// globals above, which SetUp resets so that no test sees the calls or answers of another.
class DisplayTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        g_calls.clear();
        g_video = false;
        g_closeError = 0;
        // The hook reads the global when it is called, so a test can change the answer between two
        // frees.
        layers::GetVideoHooks().hasAttachedVideos = [](const DisplayRecord*) { return g_video; };
        Displays().displayAdapter = &adapter;
    }
    void TearDown() override {
        // The adapter closes the windows still open as the records go.
        RecordTest::TearDown();
        // The pointer leads to a member of this fixture object and would dangle once the test is
        // over.
        Displays().displayAdapter = nullptr;
    }
    // An open window of the adapter's.
    static void Open(DisplayRecord* d) {
        // No window is created: the state and the handle are set by hand. They are what makes a
        // later free go through the adapter's close.
        d->state = display::DISPSTATE_OPEN;
        d->win.window = d;
    }
    display::DisplayAdapter adapter = RecordingAdapter();
    // Takes the id by value so that tests can pass a temporary such as Num(1), although the lookup
    // wants an address.
    DisplayRecord* Find(ObjectID id) {
        DisplayRecord* d = nullptr;
        (void)display::FindDisplay(&id, &d);  // not found: d stays null
        return d;
    }
};

TEST_F(DisplayTest, CreateAndFind) {
    DisplayRecord* one = MakeDisplay(Num(1));
    ObjectID autoId = Auto();
    DisplayRecord* automatic = nullptr;
    // For an automatic id the call writes the address of the new record into the handle, and the
    // id then finds that record.
    ASSERT_EQ(display::AddDisplayRecord(&autoId, &automatic), 0u);
    EXPECT_EQ(autoId.handle, static_cast<void*>(automatic));
    EXPECT_EQ(one->width, 640);
    EXPECT_EQ(one->height, 480);
    EXPECT_EQ(one->win.x, display::kCenter);
    EXPECT_EQ(one->state, display::DISPSTATE_CLOSED);
    EXPECT_EQ(one->output.outputType, uint32_t(display::kOutputDisplay));
    EXPECT_STREQ(one->win.title, "Tamberlyn");
    // An unused handler slot holds -1 and not 0, so a record that is merely zeroed would not be a
    // valid new one.
    EXPECT_EQ(one->callbacks.handlers[29].functionRef, -1);
    EXPECT_EQ(one->header.type, uint32_t(kernel::OBJ_DISPLAY));
    EXPECT_EQ(Displays().displayList, one) << "creation order";
    EXPECT_EQ(one->Next(), automatic);

    EXPECT_EQ(Find(Num(1)), one);
    EXPECT_EQ(Find(autoId), automatic);
    // Starts out as a valid record, so the null check below shows that a failed lookup clears it.
    DisplayRecord* out = one;
    ObjectID two = Num(2);
    EXPECT_EQ(display::FindDisplay(&two, &out), ERR_FINDDISPLAY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kernel::ErrorText(ERR_FINDDISPLAY), "Could not find display 2!");
    // The handle is the address of a local variable, not of a record. A handle that is not found
    // gives ERR_FINDARRAY, where a missing number gives ERR_FINDDISPLAY.
    ObjectID stale{0, &out};
    EXPECT_EQ(display::FindDisplay(&stale, &out), ERR_FINDARRAY);
    ObjectID numberedAsHandle{1, one};
    EXPECT_EQ(display::FindDisplay(&numberedAsHandle, &out), ERR_FINDARRAY) << "both words must match";

    // The state stays closed, so this is about the lookup by window pointer alone; the value
    // itself is made up.
    one->win.window = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(display::FindDisplayByWindow(reinterpret_cast<void*>(0x1234)), one);
    // A null window finds nothing; it must not match a record that has no window.
    EXPECT_EQ(display::FindDisplayByWindow(nullptr), nullptr);
}

// All four reasons for a refusal are set up together, and each pass of the loop then removes the
// one just reported: the current display, the asynchronous drawing, the hook, the attached video.
// Since a later reason holds all the time an earlier one is reported, the codes prove the order.
// The fifth free succeeds.
TEST_F(DisplayTest, FreeingIsRefusedInOrderWithoutSideEffects) {
    DisplayRecord* d = MakeDisplay(Num(1), true);
    MakeDisplay(Num(2));
    g_video = true;
    // A real asynchronous drawing object on the display (step 1 frees it).
    ASSERT_EQ(display::AddAsyncDraw(display::ADF_FX, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    // Pointing the object at the display is what ties the two together and brings up
    // ERR_ADFFREEDISP in step 1.
    display::FirstAsyncDraw()->display = d;
    // Made by the test and deleted by it in step 2, before the free that succeeds.
    d->callbacks.hooks = new display::DisplayHook;
    const ObjectID id = Num(1);
    const uint32_t expected[] = {ERR_FREEADISPLAY, ERR_ADFFREEDISP, ERR_SATFREEDISP, ERR_VIDATTACHED, ERR_NONE};
    for (int step = 0; step < 5; ++step) {
        ASSERT_EQ(Find(Num(1)), d) << "refused frees change nothing";
        EXPECT_EQ(display::RemoveDisplay(&id, 1), expected[step]) << "step " << step;
        switch (step) {
            // Selecting display 2 means that d is no longer the current display.
            case 0: ASSERT_EQ(display::SelectDisplayCore(Find(Num(2)), 1), ERR_NONE); break;
            case 1: display::FreeAsyncDraws(); break;
            case 2:
                delete d->callbacks.hooks;
                d->callbacks.hooks = nullptr;
                break;
            case 3: g_video = false; break;
        }
    }
    EXPECT_EQ(Find(Num(1)), nullptr);
    EXPECT_EQ(display::RemoveDisplay(&id, 1), ERR_FINDDISPLAY);
    // The second argument decides about a display that is not there: with 1 it is an error, with 0
    // the call counts as done.
    EXPECT_EQ(display::RemoveDisplay(&id, 0), 0u);
}

TEST_F(DisplayTest, FreeingAnOpenDisplayClosesItAndDetachesItsEvents) {
    // Display 1 is made the current one, because a current display is refused before its window is
    // ever closed.
    MakeDisplay(Num(1), true);
    DisplayRecord* d = MakeDisplay(Num(2));
    Open(d);
    // The event names display 2 and is still waiting in the queue when the display is freed.
    ASSERT_EQ(display::PostEvent(d, 3, 1, 2, 3, nullptr), 1);
    g_closeError = ERR_WINDOW;
    const ObjectID id = Num(2);
    EXPECT_EQ(display::RemoveDisplay(&id, 1), ERR_WINDOW);
    EXPECT_EQ(Find(Num(2)), d) << "a failed close leaves the display in the list";
    g_closeError = 0;
    EXPECT_EQ(display::RemoveDisplay(&id, 1), 0u);
    // One close for the refused free and one for the retry that went through.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"close 2", "close 2"}));
    display::EventOut out;
    // If the queue kept the old pointer, whoever reads the event later would be handed a freed
    // record.
    ASSERT_NE(display::PeekEvent(0, &out, 0), nullptr) << "the event is kept";
    EXPECT_EQ(out.display, nullptr) << "but no longer names the display";
    EXPECT_EQ(out.type, 3u);
}

TEST_F(DisplayTest, FreeingMovesTheDispatchersSavedWalkPastTheDisplay) {
    MakeDisplay(Num(1), true);
    DisplayRecord* two = MakeDisplay(Num(2));
    DisplayRecord* three = MakeDisplay(Num(3));
    DisplayRecord* cursor = two;
    DisplayRecord* delivering = two;
    // From here on a free reaches both local variables through their addresses: the first is the
    // display the walk visits next, the second the one an event is being delivered to.
    display::RegisterDispatcherCursors(&cursor, &delivering);
    const ObjectID id2 = Num(2);
    ASSERT_EQ(display::RemoveDisplay(&id2, 1), 0u);
    EXPECT_EQ(cursor, three) << "the walk goes on with the following display";
    EXPECT_EQ(delivering, nullptr) << "the delivery forgets the freed display";

    cursor = three;
    delivering = Find(Num(1));
    const ObjectID id3 = Num(3);
    ASSERT_EQ(display::RemoveDisplay(&id3, 1), 0u);
    EXPECT_EQ(cursor, nullptr) << "the last display: the walk ends";
    EXPECT_EQ(delivering, Find(Num(1))) << "other displays are left alone";
    // The addresses must be taken back before the two locals go out of scope, or a later free
    // would write to dead stack memory.
    display::RegisterDispatcherCursors(nullptr, nullptr);
}

TEST_F(DisplayTest, OwnedBGPicGoesWithTheDisplayAndSharedOneStays) {
    MakeDisplay(Num(1), true);
    DisplayRecord* owner = MakeDisplay(Num(2));
    image::BGPicNode* owned = owner->bgpic;
    DisplayRecord* borrower = MakeDisplay(Num(3));
    ObjectID sharedId = MakeBGPic(Num(40));
    image::BGPicNode* shared = BGPic(sharedId);
    // Remembered here because the borrower no longer points to its first picture after the swap
    // below.
    image::BGPicNode* ownOfBorrower = borrower->bgpic;
    display::SetDisplayPicture(borrower, shared);
    // With the flag cleared, the picture counts as shared and freeing the display leaves it alone.
    borrower->ownsBGPic = 0;
    const int before = CountBGPics();
    const ObjectID id2 = Num(2), id3 = Num(3);
    ASSERT_EQ(display::RemoveDisplay(&id2, 1), 0u);
    EXPECT_EQ(CountBGPics(), before - 1);
    ObjectID ownedId{0, owned};
    // The picture is gone by now, so its old address serves merely as a handle to look up.
    EXPECT_EQ(BGPic(ownedId), nullptr);
    ASSERT_EQ(display::RemoveDisplay(&id3, 1), 0u);
    EXPECT_EQ(BGPic(sharedId), shared);
    // The picture the borrower started with was swapped out, not freed, and can still be found by
    // its handle.
    EXPECT_NE(BGPic(ObjectID{0, ownOfBorrower}), nullptr);
}

TEST_F(DisplayTest, RedirectSavesAndRestoresExactly) {
    DisplayRecord* d = MakeDisplay(Num(1), true);
    // The fields get values that differ from those a redirect sets, so that each one can be seen
    // to change and to come back.
    d->output.layersOn = 1;
    d->clipState[0] = 0x1000;
    d->clipState[1] = 7;
    d->clipState[2] = 9;
    d->clipState[3] = 639;
    // A width of 100 puts the right edge at column 99, the last one inside.
    display::BeginDisplayRedirect(d, 0, 100);
    EXPECT_EQ(d->output.layersOn, 0);
    EXPECT_EQ(d->clipState[0], 0u);
    EXPECT_EQ(d->clipState[3], 99u);
    // Changes made during the redirect do not survive it: the end writes the saved values over
    // them.
    d->output.layersOn = 1;
    d->clipState[1] = 55;
    display::BeginDisplayRedirect(d, 1, 20);  // nested: ignored
    EXPECT_EQ(d->clipState[3], 99u);
    // One end follows two begins and the depth is 0 again, so an ignored begin needs no end of its
    // own.
    display::EndDisplayRedirect(d);
    EXPECT_EQ(d->output.layersOn, 1);
    EXPECT_EQ(d->clipState[0], 0x1000u);
    EXPECT_EQ(d->clipState[1], 7u);
    EXPECT_EQ(d->clipState[2], 9u);
    EXPECT_EQ(d->clipState[3], 639u);
    EXPECT_EQ(d->output.redirectDepth, 0);
    display::BeginDisplayRedirect(d, 1, 10);
    EXPECT_EQ(d->output.layersOn, 1) << "keepLayers 1 keeps layers on";
    display::EndDisplayRedirect(d);
}

TEST_F(DisplayTest, SelectingDisplays) {
    DisplayRecord* one = MakeDisplay(Num(1), true);
    DisplayRecord* two = MakeDisplay(Num(2));
    EXPECT_EQ(Displays().outputBGPic, one->bgpic);
    Open(one);
    Open(two);
    g_calls.clear();
    EXPECT_EQ(display::SelectDisplayCore(one, 0), ERR_NONE);
    EXPECT_TRUE(g_calls.empty()) << "already current: no activation";
    // As if the old display were drawing into a brush. Selecting another display has to end that
    // and set the type back.
    one->output.outputType = display::kOutputBrush;
    EXPECT_EQ(display::SelectDisplayCore(two, 0), ERR_NONE);
    EXPECT_EQ(one->output.outputType, uint32_t(display::kOutputDisplay)) << "the selection of the old one ended";
    // The 0 passed to the selection arrives at the adapter as activation 1; passing 1 makes no
    // call at all.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"activate 2 1"}));
    EXPECT_EQ(Displays().currentDisplay, two);
    EXPECT_EQ(Displays().outputBGPic, two->bgpic);
    g_calls.clear();
    two->output.doubleBuffer = 1;
    // While double buffering is on, this picture takes the place of the display's own as the
    // target of the output.
    two->output.doubleBufferBGPic = image::NewTemporaryBGPicNode();
    EXPECT_EQ(display::SelectDisplayCore(one, 1), ERR_NONE);
    EXPECT_TRUE(g_calls.empty()) << "a double-buffered display keeps its output; noactivate";
    EXPECT_EQ(display::SelectDisplayCore(two, 1), ERR_NONE);
    EXPECT_EQ(Displays().outputBGPic, two->output.doubleBufferBGPic);
}

// Ending the old display's selection can fail after its output went back to
// the display (a picture drawn into cannot be brought in line): SelectDisplay
// reports it and changes nothing more, as SelectBrush does.
TEST_F(DisplayTest, SelectionThatFailsToEndIsReportedAndKeepsTheCurrentDisplay) {
    ASSERT_EQ(Protected([&] { ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u); }), 0u);
    DisplayRecord* one = MakeDisplay(Num(1), true);
    DisplayRecord* two = MakeDisplay(Num(2));
    Open(two);
    // The first display draws into a picture whose own-size planes cannot
    // be made again from its as-loaded ones (it has none).
    const ObjectID pictureId = MakeBGPic(Num(40));
    image::BGPicNode* picture = BGPic(pictureId);
    // Taken away for the failing call alone and put back right after it, so the picture has its
    // bitmap again for the second selection and for the teardown.
    gfx::BitmapHandle* const loaded = picture->loaded.bitmap;
    picture->loaded.bitmap = nullptr;
    one->output.selectionBGPic = image::NewTemporaryBGPicNode();
    one->output.selectionBGPic->selectionType = kernel::OBJ_BGPIC;
    // The selection names its picture by type and id, so ending it has to look the picture up and
    // then finds the bitmap missing.
    one->output.selectionBGPic->selectionId = pictureId;
    one->output.selectionBGPic->selectionPrepared = 1;
    one->output.outputType = display::kOutputBrush;
    g_calls.clear();
    EXPECT_EQ(Call(libs::CmdSelectDisplay, [&] { vm::PushNumber(L, 2); }), ERR_BITMAP);
    picture->loaded.bitmap = loaded;
    EXPECT_EQ(Displays().currentDisplay, one);
    EXPECT_EQ(Displays().outputBGPic, one->bgpic);
    EXPECT_EQ(one->output.outputType, uint32_t(display::kOutputDisplay));
    EXPECT_TRUE(g_calls.empty()) << "no activation";
    EXPECT_EQ(Call(libs::CmdSelectDisplay, [&] { vm::PushNumber(L, 2); }), 0u)
        << "the output is the display again: the next selection goes through";
    EXPECT_EQ(Displays().currentDisplay, two);
}

// What scripts stored with a display (its handlers, its object data) is
// released with the record through the state the library opened with; the
// library's close drops that state.
TEST_F(DisplayTest, FreeingReleasesTheScriptValuesOfTheDisplay) {
    ASSERT_EQ(Protected([&] { ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u); }), 0u);
    MakeDisplay(Num(1), true);
    DisplayRecord* d = MakeDisplay(Num(2));
    vm::PushString(L, "handler");
    // Uses the last handler slot, and slot 0 below for the user data, so that a release loop
    // stopping short at either end is noticed.
    d->callbacks.handlers[display::kHandlerSlots - 1].functionRef = vm::Ref(L, vm::REGISTRY_INDEX);
    vm::PushString(L, "user data");
    d->callbacks.handlers[0].userDataRef = vm::Ref(L, vm::REGISTRY_INDEX);
    vm::PushString(L, "object data");
    ASSERT_EQ(kernel::SetObjectDataItem(L, "key", -1, &d->header.data), ERR_NONE);
    vm::SetStackTop(L, 0);
    // Copied out beforehand, because the record that holds the references is gone after the free.
    const int refs[] = {d->callbacks.handlers[display::kHandlerSlots - 1].functionRef, d->callbacks.handlers[0].userDataRef,
                        d->header.data->ref};
    // Tells whether a reference still leads to its string in the registry; after the release it no
    // longer does. The stack is emptied each time so that calls in a loop do not pile up values.
    auto held = [&](int ref) {
        vm::RawGetIndex(L, vm::REGISTRY_INDEX, ref);
        const bool isString = vm::GetValueType(L, -1) == vm::TYPE_STRING;
        vm::SetStackTop(L, 0);
        return isString;
    };
    for (int ref : refs) ASSERT_TRUE(held(ref));
    const ObjectID id = Num(2);
    ASSERT_EQ(display::RemoveDisplay(&id, 1), ERR_NONE);
    for (int ref : refs) EXPECT_FALSE(held(ref)) << "reference " << ref;
    display::CloseDisplayLibrary();
}

TEST_F(DisplayTest, CommandsThroughTheLibrary) {
    ASSERT_EQ(Protected([&] { ASSERT_EQ(libs::OpenDisplayLibrary(L), 0u); }), 0u);
    double value = 0;
    const char* text = nullptr;
    EXPECT_EQ(vm::FindConstant(L, "KEEPPOSITION", &text, &value), 1);
    EXPECT_EQ(value, 100000);
    EXPECT_EQ(vm::FindConstant(L, "orientation_landscaperev", &text, &value), 1);
    EXPECT_EQ(value, 4);
    DisplayRecord* one = MakeDisplay(Num(1), true);
    DisplayRecord* two = MakeDisplay(Num(2));
    auto num = [&](double n) { vm::PushNumber(L, n); };
    // Display 1 is the current one and display 7 does not exist, so the same command is refused
    // for two different reasons.
    EXPECT_EQ(Call(libs::CmdFreeDisplay, [&] { num(1); }), ERR_FREEADISPLAY);
    EXPECT_EQ(Call(libs::CmdFreeDisplay, [&] { num(7); }), ERR_FINDDISPLAY);
    // Display 2 has no open window yet; once it is marked open below, activating it goes through.
    EXPECT_EQ(Call(libs::CmdActivateDisplay, [&] { num(2); }), ERR_CLOSEDDISPLAY);
    Open(two);
    // The 1 arrives at the adapter as activation 0. The selection that follows gets a 1 of its own
    // and adds no call, which leaves a single entry in the log.
    EXPECT_EQ(Call(libs::CmdActivateDisplay, [&] { num(2); num(1); }), 0u);
    EXPECT_EQ(Call(libs::CmdSelectDisplay, [&] { num(2); num(1); }), 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"activate 2 0"})) << "noactivate 1";
    EXPECT_EQ(Displays().currentDisplay, two);
    // Refused for its third argument before anything is selected. Display 2 therefore stays
    // current, and display 1 can be freed next.
    EXPECT_EQ(Call(libs::CmdSelectDisplay, [&] { num(1); num(0); num(0); }), ERR_TOOMANYARGS);
    EXPECT_EQ(Call(libs::CmdFreeDisplay, [&] { num(1); }), 0u);
    EXPECT_EQ(Find(Num(1)), nullptr);
    (void)one;
    // Scripts reach the command as a global function under its name in lower case.
    vm::PushCopy(L, vm::GLOBALS_INDEX);
    vm::PushString(L, "selectdisplay");
    vm::GetTable(L, -2);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION);
    vm::SetStackTop(L, 0);
}

TEST_F(DisplayTest, OutputTargetFollowsTheCurrentDisplay) {
    EXPECT_EQ(display::CurrentOutputDisplay(), nullptr);
    EXPECT_EQ(display::CurrentOutputType(), uint32_t(display::kOutDisplay));
    // Starting from -1 shows that a failed size query still writes 0.
    int32_t w = -1, h = -1;
    EXPECT_FALSE(display::CurrentPictureSize(&w, &h));
    EXPECT_EQ(w, 0);
    DisplayRecord* d = MakeDisplay(Num(1), true);
    EXPECT_EQ(display::CurrentOutputDisplay(), d);
    EXPECT_TRUE(display::CurrentPictureSize(&w, &h));
    // The size is that of the picture, 16 x 12, and not the 640 x 480 of the display record.
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 12);

    // The clip region in force is the current picture's: the selected one
    // while the output goes to a selection, else the display's own.
    auto* region = reinterpret_cast<display::ClipRegion*>(&w);
    display::SetPictureClipRegion(d, false, region);
    EXPECT_EQ(d->bgpic->clipRegion, region);
    EXPECT_EQ(display::ActiveClipRegion(d, true), region);
    image::BGPicNode* selection = BGPic(MakeBGPic(Auto(), 0, 40, 30));
    // Moves the output to another picture by hand. The plain query then follows the output and
    // finds no region, while the query with true still gives the display's own.
    Displays().outputBGPic = selection;
    EXPECT_EQ(display::ActiveClipRegion(d, false), nullptr);
    EXPECT_EQ(display::ActiveClipRegion(d, true), region);
    EXPECT_TRUE(display::CurrentPictureSize(&w, &h));
    EXPECT_EQ(w, 40);
    Displays().outputBGPic = nullptr;
    // The address was never a real region, so it has to be off the picture before the records are
    // torn down.
    display::SetPictureClipRegion(d, false, nullptr);
    // The text cursor and margins move with a clip region.
    display::SetTextArea(d, 5, 0, 5, 104);
    EXPECT_EQ(d->clipState[display::kTextCursorX], 5u);
    EXPECT_EQ(d->clipState[display::kTextCursorY], 0u);
    EXPECT_EQ(d->clipState[display::kTextMarginLeft], 5u);
    EXPECT_EQ(d->clipState[display::kTextMarginRight], 104u);

    // A brush's mask shapes a region even while the brush is hidden.
    image::BrushNode* brush = nullptr;
    MakeBrush(Num(3), 0, 4, 2, &brush);
    brush->hidden = 1;
    // A made-up value that is not null, so the check below shows that the call writes null for a
    // brush without a mask.
    auto* mask = reinterpret_cast<gfx::BitmapHandle*>(1);
    ObjectID three = Num(3);
    EXPECT_EQ(display::BrushClipShape(&three, &mask, &w, &h), 0u);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(w, 4);
    // The type is set by hand for this one check and put back after it.
    d->output.outputType = display::kOutputMask;
    EXPECT_EQ(display::CheckOutputNotRedirected(), ERR_SELECTMASK);
    d->output.outputType = display::kOutputDisplay;
}

TEST_F(DisplayTest, SpritesOverABlitAreComposedAtTheShownPictureSize) {
    DisplayRecord* d = MakeDisplay(Num(1), true);  // its picture is 16 x 12
    // A sprite shown over the whole picture.
    image::OnScreenSprite sprite;
    sprite.width = 16;
    sprite.height = 12;
    d->bgpic->onScreenSprites = &sprite;
    // This bitmap and the next are larger than the picture, 32 x 32 against 16 x 12, so drawing
    // beyond the picture's edge would show up in their pixels.
    d->screenBitmap = gfx::AllocColorBitmap(32, 32, 0, nullptr);
    ASSERT_NE(d->screenBitmap, nullptr);
    gfx::FillBitmapRect(d->screenBitmap, 0, 0, 32, 32, 0);
    d->composeBitmap = gfx::AllocColorBitmap(32, 32, 0, nullptr);
    ASSERT_NE(d->composeBitmap, nullptr);
    // A colour that nothing else here uses: where it is still found afterwards, the composition
    // has not written.
    gfx::FillBitmapRect(d->composeBitmap, 0, 0, 32, 32, 0x123456);
    // The count may already have moved before this test, so it is the difference that is checked.
    const uint64_t compositions = layers::CompositionCount();
    gfx::BitmapHandle* src = gfx::AllocColorBitmap(32, 32, 0, nullptr);
    ASSERT_NE(src, nullptr);
    gfx::FillBitmapRect(src, 0, 0, 32, 32, 0xFF0000);

    // Under a sprite the drawing goes into the background bitmap, clipped to
    // the picture as it is shown, not to the 32 x 32 the caller gave.
    display::SafeBlt({.src = src, .w = 32, .h = 32, .srcW = 32, .srcH = 32, .dstW = 32, .dstH = 32});
    // Recomposed without the sprites before the draw (the background as it
    // was), the sprites put back after it: one rectangle composed up to its
    // sprites, inside the shown picture only.
    EXPECT_EQ(layers::CompositionCount() - compositions, 1u);
    EXPECT_EQ(Pixel(d->composeBitmap, 15, 11), 0u);
    EXPECT_EQ(Pixel(d->composeBitmap, 16, 0), 0x123456u);
    // Pixel (15, 11) is the last one of the 16 x 12 picture; (16, 0) and (0, 12) are the first
    // beyond its right and bottom edges.
    EXPECT_EQ(Pixel(d->screenBitmap, 15, 11), 0xFF0000u);
    EXPECT_EQ(Pixel(d->screenBitmap, 16, 0), 0u);
    EXPECT_EQ(Pixel(d->screenBitmap, 0, 12), 0u);

    gfx::FreeColorBitmap(src);
    // The sprite is a local variable and must leave the picture before the test returns and the
    // records are freed.
    d->bgpic->onScreenSprites = nullptr;
}

}  // namespace
}  // namespace tb::test
