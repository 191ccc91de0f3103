// Menu trees built from table values without a script state: the order in
// which an entry's fields are checked, and flags numbers of any size.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "scene/present/menu/menu_build.h"

namespace tb::test {
namespace {

using display::MenuEntryValue;
using display::MenuItem;
using display::MenuTextValue;
using display::MenuValueType;

// The designated type tag travels with the text, so a field counts as a string even when the text
// is empty.
MenuTextValue Text(const char* s) { return {MenuValueType::kString, s}; }

// A null name leaves e.name at its default, which is not the same as an empty string: at the top
// level the first gives ERR_STRINGEXPECTED and the second ERR_WRONGUSAGE.
MenuEntryValue Entry(const char* name) {
    MenuEntryValue e;
    e.type = MenuValueType::kTable;
    if (name) e.name = Text(name);
    return e;
}

// Setting subType as well as sub is what marks the entry as having a submenu; the tag is checked
// separately from the vector.
MenuEntryValue Title(const char* name, std::vector<MenuEntryValue> items) {
    MenuEntryValue e = Entry(name);
    e.subType = MenuValueType::kTable;
    e.sub = std::move(items);
    return e;
}

// The flags stay a double, as a script number would be, so the conversion to bits is left to
// BuildMenuTree.
MenuEntryValue WithFlags(double flags) {
    MenuEntryValue e = Entry("item");
    e.flagsType = MenuValueType::kNumber;
    e.flags = flags;
    return e;
}

TEST(MenuBuild, FlagsKeepTheirThreeBitsForAnyNumber) {
    // Fractions are cut off and the low three bits kept: 15 is 8 + 7 and gives 7, -1 has all bits
    // set in two's complement and gives 7, 2.9 gives 2. A plain cast of 1e300, NaN or infinity to
    // an integer is undefined in C++, so the rows for them pin the result to 0.
    const struct {
        double flags;
        uint32_t bits;
    } cases[] = {
        {7, 7}, {15, 7}, {-1, 7}, {2.9, 2}, {1e300, 0}, {-1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        MenuItem* first = nullptr;
        // The flags sit on an item below the title because they are read back from first->submenu;
        // the ASSERT stops the test before a null tree is dereferenced.
        ASSERT_EQ(display::BuildMenuTree({Title("T", {WithFlags(c.flags)})}, 0, &first), ERR_NONE) << c.flags;
        EXPECT_EQ(first->submenu->flags, c.bits) << c.flags;
        display::FreeMenuTree(first);
    }
}

TEST(MenuBuild, AnEntrysChecksComeInWalkOrder) {
    // The first three entries carry two faults with different codes, so the code returned tells
    // which check ran first. Here the number as name gives ERR_STRINGEXPECTED, while the string as
    // submenu would give ERR_TABLEORNIL.
    MenuEntryValue badNameBadSub = Entry(nullptr);
    badNameBadSub.name.type = MenuValueType::kNumber;
    badNameBadSub.subType = MenuValueType::kString;

    MenuEntryValue badSubBadFlags = Entry("a");
    badSubBadFlags.subType = MenuValueType::kNumber;
    badSubBadFlags.flagsType = MenuValueType::kString;

    MenuEntryValue badFlagsBadId = Entry("a");
    badFlagsBadId.flagsType = MenuValueType::kTable;
    badFlagsBadId.id.type = MenuValueType::kNumber;

    MenuEntryValue badIdBadHotkey = Entry("a");
    badIdBadHotkey.id.type = MenuValueType::kTable;
    badIdBadHotkey.hotkey.type = MenuValueType::kNumber;

    MenuEntryValue notATable;
    notATable.type = MenuValueType::kString;

    const struct {
        const char* what;
        std::vector<MenuEntryValue> items;
        ErrorCode code;
    } cases[] = {
        {"name before submenu", {badNameBadSub}, ERR_STRINGEXPECTED},
        {"submenu before flags", {badSubBadFlags}, ERR_TABLEORNIL},
        {"flags before id", {badFlagsBadId}, ERR_NUMEXPECTED},
        {"id before hot key", {badIdBadHotkey}, ERR_STRINGEXPECTED},
        {"an item that is no table, after good ones", {Entry("ok"), Entry("ok"), notATable}, ERR_TABLEORNIL},
        {"too deep", {Title("sub", {Title("subsub", {Entry("x")})})}, ERR_MENUCOMPLEXITY},
    };
    for (const auto& c : cases) {
        // A non-null start value that is never dereferenced: finding null afterwards proves that a
        // failed build clears the output itself.
        MenuItem* first = reinterpret_cast<MenuItem*>(1);
        EXPECT_EQ(display::BuildMenuTree({Title("T", c.items)}, 0, &first), c.code) << c.what;
        EXPECT_EQ(first, nullptr) << c.what;
    }
    // The top level needs a title with a name.
    MenuItem* first = nullptr;
    // An empty list, an empty name and an absent name are told apart by three different codes.
    EXPECT_EQ(display::BuildMenuTree({}, 0, &first), ERR_EMPTYMENUTREE);
    EXPECT_EQ(display::BuildMenuTree({Entry("")}, 0, &first), ERR_WRONGUSAGE);
    EXPECT_EQ(display::BuildMenuTree({Entry(nullptr)}, 0, &first), ERR_STRINGEXPECTED);
    // Below it, a nameless entry is an item without name.
    ASSERT_EQ(display::BuildMenuTree({Title("T", {Entry(nullptr)})}, 0, &first), ERR_NONE);
    EXPECT_EQ(first->submenu->name, nullptr);
    display::FreeMenuTree(first);
}

}  // namespace
}  // namespace tb::test
