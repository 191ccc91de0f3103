// The small commands, the constants and the runtime attributes of the
// graphics library.
#include <cstring>
#include <set>
#include <string>

#include "gfx/bitmap.h"
#include "scene/records/attribute_numbers.h"
#include "libs/support/script_values.h"
#include "output_fixture.h"
#include "vm/auxlib.h"

namespace tb::display {}
namespace tb::layers {}

namespace tb::output::test {

using namespace tb::gfx;
using namespace tb::display;
using namespace tb::layers;
namespace {

using GraphicsLibraryTest = OutputTest;

TEST_F(GraphicsLibraryTest, ColourCommands) {
    // The expected values fix the rules: channel readers ignore the top byte, and RGB drops
    // fractions (1.9 becomes 1) but does not clamp, so a red of 256 gives 256 << 16 = 0x1000000. A
    // mix ratio of 0 returns the first colour; 128 from 0xFF to 0 gives 255 + (-255 * 128 >> 8) =
    // 255 - 128 = 127, or 0x7F.
    struct Case {
        vm::NativeFunction cmd;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {CmdRed, {0x123456}, 0x12},
        {CmdGreen, {0x123456}, 0x34},
        {CmdBlue, {0x123456}, 0x56},
        {CmdRed, {0xFF123456u}, 0x12},
        {CmdRGB, {255, 0, 0}, 0xFF0000},
        {CmdRGB, {256, 0, 0}, 0x1000000},
        {CmdRGB, {1.9, 2.9, 3.9}, 0x010203},
        {CmdARGB, {0x80, 0x123456}, 0x80123456u},
        {CmdMixRGB, {0x000000, 0xFFFFFF, 128}, 0x7F7F7F},
        {CmdMixRGB, {0xFFFFFF, 0x000000, 128}, 0x7F7F7F},  // the shift floors -127.5
        {CmdMixRGB, {0x102030, 0x405060, 0}, 0x102030},
        {CmdDumpVideoTime, {}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call(c.cmd, [&] { for (double a : c.args) Num(a); }), 1u);
        EXPECT_EQ(Result(), c.expected) << std::hex << c.expected;
    }
}

TEST_F(GraphicsLibraryTest, MixRGBTakesAPercentageOfTwoFiftyFiveAndRefusesOutOfRange) {
    // 50 percent of 255 is a ratio of 127: each byte 127 * 255 >> 8 = 126.
    ASSERT_EQ(Call(CmdMixRGB, [&] { Num(0); Num(0xFFFFFF); Str("50%"); }), 1u);
    EXPECT_EQ(Result(), 0x7E7E7E);
    // Ratios run from 0 to 255; the first value past either end is an error and is not clamped. A
    // string that is no percentage has its own code.
    EXPECT_EQ(Call(CmdMixRGB, [&] { Num(0); Num(0xFFFFFF); Num(256); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(CmdMixRGB, [&] { Num(0); Num(0xFFFFFF); Num(-1); }), ERR_WRONGUSAGE);
    EXPECT_EQ(Call(CmdMixRGB, [&] { Num(0); Num(0xFFFFFF); Str("half"); }), ERR_PERCENTFORMAT);
}

TEST_F(GraphicsLibraryTest, FrameRateLimit) {
    ASSERT_EQ(Call(CmdGetFPSLimit, [] {}), 1u);
    EXPECT_EQ(Result(), 60);
    // 25.7 is cut to 25, not rounded, and a limit of 0 further down brings back the default 60.
    ASSERT_EQ(Call(CmdSetFPSLimit, [&] { Num(25.7); }), 0u);
    ASSERT_EQ(Call(CmdGetFPSLimit, [] {}), 1u);
    EXPECT_EQ(Result(), 25);
    ASSERT_EQ(Call(CmdSetFPSLimit, [&] { Num(0); }), 0u);
    ASSERT_EQ(Call(CmdGetFPSLimit, [] {}), 1u);
    EXPECT_EQ(Result(), 60);
}

TEST_F(GraphicsLibraryTest, RealColourFollowsTheScreenDepth) {
    // Depth 16 keeps five bits of red and blue and six of green, with the lost low bits left zero:
    // 0xFF becomes 0xF8 or 0xFC. At 24 and 32 the colour passes unchanged, top byte included; at
    // 16 that byte is dropped.
    EXPECT_EQ(RealColorForDepth(0xFFFFFF, 16), 0xF8FCF8u);
    EXPECT_EQ(RealColorForDepth(0xFFFFFF, 15), 0xF8F8F8u);
    EXPECT_EQ(RealColorForDepth(0xFFFFFF, 32), 0xFFFFFFu);
    EXPECT_EQ(RealColorForDepth(0x80FFFFFF, 24), 0x80FFFFFFu);
    EXPECT_EQ(RealColorForDepth(0x80FFFFFF, 16), 0xF8FCF8u);
}

TEST_F(GraphicsLibraryTest, RandomColoursComeFromTheTable) {
    EXPECT_EQ(RandomColorAt(0.0), 0xCCCCCCu);
    EXPECT_EQ(RandomColorAt(0.999999), 0xCC00FFu);  // C0F, the last entry
    std::set<uint32_t> table;
    // Adding 0.5 aims at the middle of each slot, so rounding in the division cannot land on a
    // neighbouring entry.
    for (int i = 0; i < kRandomColorCount; ++i) table.insert(RandomColorAt((i + 0.5) / kRandomColorCount));
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Call(CmdGetRandomColor, [] {}), 1u);
        EXPECT_TRUE(table.count(static_cast<uint32_t>(Result())));
    }
}

TEST_F(GraphicsLibraryTest, ConstantTableHasItsRowsUnderUniqueNames) {
    std::set<std::string> names;
    int n = 0;
    // The row with a null name ends the table. A duplicate name would raise n but not the size of
    // the set.
    for (const vm::ConstantEntry* e = kGraphicsConstants; e->name; ++e, ++n) names.insert(e->name);
    EXPECT_EQ(n, kGraphicsConstantCount);
    EXPECT_EQ(names.size(), size_t(kGraphicsConstantCount));
    // Only the names are unique: POINTER and ATTRTEXT share the value 36. The value of nocolor is
    // 0xFFFFFFFF, too large for a signed 32-bit integer.
    struct Probe {
        const char* name;
        double value;
    } probes[] = {{"CENTER", -100000}, {"nocolor", 4294967295.0}, {"ATTRLOADER", 91}, {"ASYNCDRAW", 37},
                  {"POINTER", 36},     {"ATTRTEXT", 36},          {"VIDDRV_TAMBERLYN", 1}, {"MENU", 57}};
    for (const Probe& p : probes) {
        const char* s = nullptr;
        double v = 0;
        ASSERT_EQ(vm::FindConstant(L, p.name, &s, &v), 1) << p.name;
        EXPECT_EQ(v, p.value) << p.name;
    }
}

TEST_F(GraphicsLibraryTest, OpenerRegistersCommandsAndTheLibraryName) {
    int rows = 0;
    for (const vm::CommandEntry* e = kGraphicsCommands; e->name; ++e) ++rows;
    EXPECT_EQ(rows, kGraphicsCommandCount);
    vm::PushString(L, "mixrgb");
    // GetTable swaps the key on the stack top for the value found; setting the top to -2 below
    // pops that value again.
    vm::GetTable(L, vm::GLOBALS_INDEX);
    EXPECT_EQ(vm::GetValueType(L, -1), vm::TYPE_FUNCTION);
    vm::SetStackTop(L, -2);
    bool found = false;
    for (const kernel::LibraryEntry* e = kernel::FirstLibrary(); e; e = e->next)
        if (std::strcmp(e->name, "graphics") == 0) found = true;
    EXPECT_TRUE(found);
}

TEST_F(GraphicsLibraryTest, MaskModeAndAlphaIntensityAreRuntimeAttributes) {
    ASSERT_EQ(kernel::AddAttrGetter(GraphicsAttrGetter), ERR_NONE);
    ASSERT_EQ(kernel::AddAttrSetter(GraphicsAttrSetter), ERR_NONE);
    kernel::AttrValue v = 0;
    ASSERT_TRUE(kernel::GetRuntimeAttr(nullptr, kernel::RTA_ALPHAINTENSITY, &v));
    EXPECT_EQ(static_cast<intptr_t>(v), 128);
    // The value goes through intptr_t in both directions, so the negative VANILLACOPY keeps its
    // sign and reads back as -1.
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_ALPHAINTENSITY,
                                       static_cast<kernel::AttrValue>(intptr_t(VANILLACOPY))));
    ASSERT_TRUE(kernel::GetRuntimeAttr(nullptr, kernel::RTA_ALPHAINTENSITY, &v));
    EXPECT_EQ(static_cast<intptr_t>(v), -1);
    ASSERT_TRUE(kernel::SetRuntimeAttr(nullptr, kernel::RTA_MASKMODE, 2));
    EXPECT_EQ(Graphics().maskMode, 2);
    EXPECT_FALSE(kernel::GetRuntimeAttr(nullptr, 7, &v));
    // The setters wrote to state outside the fixture, so the defaults are put back instead of
    // leaving mask mode 2 behind.
    Graphics() = GraphicsState{};
}

TEST_F(GraphicsLibraryTest, ImageSaveOptions) {
    // Parsing writes only the options it finds, so these starting values act as defaults: q stays
    // 90 while the table names just colors.
    int32_t q = 90, c = 256, d = 0;
    vm::SetStackTop(L, 0);
    vm::PushString(L, "file");
    vm::NewTable(L);
    vm::PushString(L, "colors");
    vm::PushNumber(L, 16);
    vm::SetTable(L, -3);
    ParseImageSaveOptions(L, 2, &q, &c, &d);
    EXPECT_EQ(q, 90);
    EXPECT_EQ(c, 16);
    vm::SetStackTop(L, 0);
    vm::PushString(L, "file");
    vm::PushNil(L);
    ParseImageSaveOptions(L, 2, &q, &c, &d);
    EXPECT_EQ(q, 90);
    // Keeps the file name and drops the nil, so the number lands at index 2, where a bare number
    // is read as the quality.
    vm::SetStackTop(L, 1);
    vm::PushNumber(L, 40);
    ParseImageSaveOptions(L, 2, &q, &c, &d);
    EXPECT_EQ(q, 40);
    ParseImageSaveOptions(L, 1, &q, &c, &d);  // not the last argument
    EXPECT_EQ(q, 40);
    vm::SetStackTop(L, 0);
}

}  // namespace
}  // namespace tb::output::test
