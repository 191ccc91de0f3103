// Pointer images as script objects, the pointer commands and the refresh
// hold on display records.
#include "libs/graphics/graphics_bindings.h"
#include "scene/records/attribute_numbers.h"
#include "scene/put/graphics_state.h"
#include "scene/put/pointer_image.h"
#include "image/record_fixture.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
using namespace tb::libs;
namespace {

using libs::CmdBeginRefresh;
using libs::CmdEndRefresh;
using libs::CmdGetPen;

using kernel::ObjectID;
using tb::test::RecordTest;

// Fixture with one display, d, on which the pointer and refresh commands act without naming it.
// Standard creates pointers through the script command, while Find reads the same list from the
// C++ side.
class PointerTest : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        // If this assertion fails, googletest skips the test body, so no test runs with d still
        // null.
        ASSERT_EQ(RegisterPointerImageList(), 0u);
        d = MakeDisplay(Num(1), true);
    }
    void TearDown() override {
        // Tests leave pointers behind, such as number 2 after the orphan test, so the list is
        // emptied before the base fixture takes the records down.
        FreeAllPointerImages();
        RecordTest::TearDown();
    }
    // Pushes number, object type and kind in the order the command reads them, and returns its
    // result: 0 on success, otherwise the error code.
    uint32_t Standard(double id, int kind) {
        return Call(CmdCreatePointer, [&] {
            vm::PushNumber(L, id);
            vm::PushNumber(L, kernel::OBJ_POINTER);
            vm::PushNumber(L, kind);
        });
    }
    // The handle is null, so the lookup goes by number. An orphaned pointer is not found this way.
    PointerImage* Find(int32_t id) {
        ObjectID oid{id, nullptr};
        PointerImage* p = nullptr;
        (void)FindPointerImage(&oid, &p);  // p stays null when not found
        return p;
    }
    display::DisplayRecord* d = nullptr;
};

// A hot spot of -1 means half the size rounded down, so 15 gives 7. Anything past the edge becomes
// size - 1, so 40 in 32 gives 31.
TEST_F(PointerTest, HotSpotsDefaultToTheMiddleAndStayInside) {
    EXPECT_EQ(ResolveHotSpot(-1, 32), 16);
    EXPECT_EQ(ResolveHotSpot(40, 32), 31);
    EXPECT_EQ(ResolveHotSpot(32, 32), 31);
    EXPECT_EQ(ResolveHotSpot(5, 32), 5);
    EXPECT_EQ(ResolveHotSpot(-1, 15), 7);
}

TEST_F(PointerTest, StandardPointersAndTheirAttributes) {
    ASSERT_EQ(Standard(1, STDPTR_BUSY), 0u);
    PointerImage* p = Find(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, 16);
    EXPECT_EQ(p->type, STDPTR_BUSY);
    EXPECT_EQ(p->cursor, nullptr);
    // Kind 2 is refused although the number is free, and in the next call 99 is refused as an
    // object type.
    EXPECT_EQ(Standard(2, 2), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(CmdCreatePointer, [&] { vm::PushNumber(L, 2); vm::PushNumber(L, 99); vm::PushNumber(L, 0); }),
              uint32_t(ERR_WRONGUSAGE));
    // No sprite exists without the sprite library.
    EXPECT_EQ(Call(CmdCreatePointer,
                   [&] { vm::PushNumber(L, 2); vm::PushNumber(L, kernel::OBJ_SPRITE); vm::PushNumber(L, 6); }),
              uint32_t(ERR_FINDSPRITE));
    // The fixture does not register these rows, so it has to happen before the first
    // CmdGetAttribute.
    RegisterGraphicsAttributeRows();
    auto get = [&](double id, double attribute) {
        return Call(CmdGetAttribute, [&] {
            vm::PushNumber(L, kernel::OBJ_POINTER);
            vm::PushNumber(L, id);
            vm::PushNumber(L, attribute);
        });
    };
    // The 1 is the count of values returned, not the type itself.
    EXPECT_EQ(get(1, ATTRTYPE), 1u);
    EXPECT_EQ(get(1, ATTRXPOS), ERR_UNKNOWNATTR);
    EXPECT_EQ(get(3, ATTRWIDTH), ERR_FINDPOINTER);
}

TEST_F(PointerTest, AShownPointerIsOrphanedUntilAnotherIsSet) {
    ASSERT_EQ(Standard(1, STDPTR_SYSTEM), 0u);
    ASSERT_EQ(Standard(2, STDPTR_BUSY), 0u);
    // Kept as a raw pointer because Find(1) fails once the pointer is freed, while the display
    // still uses the image.
    PointerImage* first = Find(1);
    // Set beforehand so that the check below proves CmdSetPointer clears it.
    d->input.pointerHidden = 1;
    ASSERT_EQ(Call(CmdSetPointer, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(d->input.pointer, first);
    EXPECT_EQ(d->input.pointerHidden, 0);
    ASSERT_EQ(Call(CmdFreePointer, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(Find(1), nullptr);
    EXPECT_EQ(d->input.pointer, first);  // still shown
    EXPECT_EQ(first->orphaned, 1);
    EXPECT_EQ(Call(CmdFreePointer, [&] { vm::PushNumber(L, 1); }), ERR_FINDPOINTER);
    // Replacing the shown pointer releases the orphan, so first must not be read from here on.
    ASSERT_EQ(Call(CmdSetPointer, [&] { vm::PushNumber(L, 2); }), 0u);
    EXPECT_EQ(FirstPointerImage(), Find(2));  // the orphan is gone
    EXPECT_EQ(FirstPointerImage()->Next(), nullptr);
    // A pointer nobody shows goes at once.
    ASSERT_EQ(Standard(3, STDPTR_SYSTEM), 0u);
    ASSERT_EQ(Call(CmdFreePointer, [&] { vm::PushNumber(L, 3); }), 0u);
    EXPECT_EQ(FirstPointerImage()->Next(), nullptr);
}

TEST_F(PointerTest, HideAndShowSetTheFlagOfAClosedDisplay) {
    ASSERT_EQ(Call(CmdHidePointer, [] {}), 0u);
    EXPECT_EQ(d->input.pointerHidden, 1);
    ASSERT_EQ(Call(CmdShowPointer, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(d->input.pointerHidden, 0);
    // Coordinates far outside the display are accepted, and the test checks no more than the
    // return code.
    ASSERT_EQ(Call(CmdMovePointer, [&] { vm::PushNumber(L, -100000); vm::PushNumber(L, -100000); }), 0u);
}

TEST_F(PointerTest, RefreshHoldNeedsScalingOrForce) {
    ASSERT_EQ(Call(CmdBeginRefresh, [] {}), 0u);
    EXPECT_EQ(d->output.refreshHold, 0);  // unscaled, not forced: nothing
    ASSERT_EQ(Call(CmdBeginRefresh, [&] { vm::PushNumber(L, 1); }), 0u);
    EXPECT_EQ(d->output.refreshHold, 1);
    // Holds do not nest: a second begin is an error even when forced.
    EXPECT_EQ(Call(CmdBeginRefresh, [&] { vm::PushNumber(L, 1); }), ERR_WRONGUSAGE);
    // Cleared by hand so that CmdEndRefresh meets a display without a hold.
    d->output.refreshHold = 0;
    ASSERT_EQ(Call(CmdEndRefresh, [] {}), 0u);  // no hold: nothing
    d->output.outputType = 28;
    EXPECT_EQ(Call(CmdBeginRefresh, [&] { vm::PushNumber(L, 1); }), ERR_SELECTMASK);
    d->output.outputType = 1;
    EXPECT_EQ(Call(CmdBeginRefresh, [&] { vm::PushNumber(L, 1); }), ERR_SELECTBG);
    // Put back by hand, since the type was changed without a selection that could be ended.
    d->output.outputType = 21;
}

TEST_F(PointerTest, GetPenReadsThePaletteOfTheCurrentPicture) {
    ASSERT_EQ(Call(CmdGetPen, [&] { vm::PushNumber(L, 3); }), 1u);
    EXPECT_EQ(vm::GetNumberAt(L, -1), -1);  // no palette
    static uint32_t palette[256];
    // Entry i is a grey with i in each colour byte, so the pen number can be read from the result:
    // pen 3 gives 0x030303.
    for (int i = 0; i < 256; ++i) palette[i] = 0x010101u * uint32_t(i);
    d->bgpic->palette = palette;
    ASSERT_EQ(Call(CmdGetPen, [&] { vm::PushNumber(L, 3); }), 1u);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0x030303);
    // Pen numbers are clamped to the palette: 999 reads entry 255, which is 0xFFFFFF, and -4 reads
    // entry 0.
    ASSERT_EQ(Call(CmdGetPen, [&] { vm::PushNumber(L, 999); vm::PushNumber(L, 0); }), 1u);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0xFFFFFF);
    ASSERT_EQ(Call(CmdGetPen, [&] { vm::PushNumber(L, -4); }), 1u);
    EXPECT_EQ(vm::GetNumberAt(L, -1), 0);
    // The array is static storage and not the picture's own, so it is detached before the records
    // are torn down.
    d->bgpic->palette = nullptr;
}

}  // namespace
}  // namespace tb::output::test
