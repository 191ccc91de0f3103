// The checks of region lists, backfill tables and string keys as the script
// wrote them: the first bad entry or key decides, a failed list writes no
// region, a backfill is kept as far as it is good, and a refused key shows
// the error arguments of the moment it was read. No script machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_arg.h"
#include "scene/present/table_keys.h"

namespace tb::test {
namespace {

using display::BackfillKey;
using display::NameKey;
using display::RegionEntryKey;
using display::RegionListKey;
using display::ScreenRegion;

template <class T>
layers::TagField<T> Given(T v) {
    layers::TagField<T> f;
    f.present = true;
    f.value = v;
    return f;
}

template <class T>
layers::TagField<T> Broken(const char* key) {
    layers::TagField<T> f;
    f.error = {.code = ERR_NUMTABLEARG, .arg = key, .numArg = 0, .raised = true};
    return f;
}

RegionEntryKey Region(int32_t x, int32_t y, int32_t w, int32_t h) {
    RegionEntryKey e;
    e.isTable = true;
    e.x = Given(x), e.y = Given(y), e.width = Given(w), e.height = Given(h);
    return e;
}

RegionListKey List(std::vector<RegionEntryKey> entries) {
    RegionListKey k;
    k.given = k.isTable = true;
    k.argIndex = 2;
    k.args = {.arg = "at read", .numArg = 1};
    k.entries = std::move(entries);
    return k;
}

TEST(TableKeysTest, ARegionListFailsAtItsFirstBadEntryAndWritesNothing) {
    RegionEntryKey notTable;
    RegionEntryKey badType = Region(0, 0, 5, 5);
    badType.type = Given(3);
    RegionEntryKey noHeight = Region(0, 0, 5, 5);
    noHeight.height = {};
    RegionEntryKey brokenX = Region(0, 0, 5, 5);
    brokenX.x = Broken<int32_t>("x");
    RegionEntryKey brokenTypeAndX = brokenX;
    brokenTypeAndX.type = Given(3);
    const struct {
        const char* what;
        std::vector<RegionEntryKey> entries;
        ErrorCode code;
        bool raised;
    } cases[] = {
        {"an entry that is no table", {Region(0, 0, 5, 5), notTable}, ERR_TABEXPECTED, false},
        {"a type other than 14", {badType}, ERR_WRONGUSAGE, false},
        {"a missing size", {noHeight}, ERR_MISSINGPARAMTR, false},
        {"a width of 0", {Region(0, 0, 0, 5)}, ERR_WRONGUSAGE, false},
        {"a negative position", {Region(-1, 0, 5, 5)}, ERR_WRONGUSAGE, false},
        {"a key that failed to read", {brokenX}, ERR_NUMTABLEARG, true},
        // An entry's keys are all read before it is checked.
        {"a bad type after a key that failed", {brokenTypeAndX}, ERR_NUMTABLEARG, true},
        // A bad entry ends the list before a later entry is looked at.
        {"a bad entry before a broken one", {Region(0, 0, 0, 5), brokenX}, ERR_WRONGUSAGE, false},
        {"a broken entry before a bad one", {brokenX, Region(0, 0, 0, 5)}, ERR_NUMTABLEARG, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenRegion regions[display::kMaxScreenRegions] = {};
        regions[0].x = 77;
        int32_t count = 9, given = 9;
        layers::TagReadError failed;
        SetErrorArg("now");
        SetErrorNumArg(5);
        EXPECT_EQ(display::TakeRegionList(List(c.entries), regions, &count, &given, &failed), c.code);
        EXPECT_EQ(failed.raised, c.raised);
        if (!c.raised) {
            EXPECT_STREQ(GetErrorArg(), "at read");
            EXPECT_EQ(GetErrorNumArg(), 1);
        }
        EXPECT_EQ(regions[0].x, 77);
        EXPECT_EQ(count, 9);
        EXPECT_EQ(given, 9);
    }
}

TEST(TableKeysTest, ARegionListHoldsAtMostSixtyFourRegions) {
    ScreenRegion regions[display::kMaxScreenRegions] = {};
    int32_t count = 0, given = 0;
    RegionListKey full = List(std::vector<RegionEntryKey>(display::kMaxScreenRegions, Region(1, 2, 3, 4)));
    ASSERT_EQ(display::TakeRegionList(full, regions, &count, &given, nullptr), ERR_NONE);
    EXPECT_EQ(count, display::kMaxScreenRegions);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(regions[display::kMaxScreenRegions - 1].height, 4);
    // One more is refused, but only once the regions before it passed.
    full.tooLong = true;
    count = 0;
    EXPECT_EQ(display::TakeRegionList(full, regions, &count, &given, nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(count, 0);
    // An entry that failed to read is met before the list is found too long.
    full.entries[3].x = Broken<int32_t>("x");
    EXPECT_EQ(display::TakeRegionList(full, regions, &count, &given, nullptr), ERR_NUMTABLEARG);
    // An empty list is given but holds no region; an absent one changes nothing.
    count = given = 9;
    EXPECT_EQ(display::TakeRegionList(List({}), regions, &count, &given, nullptr), ERR_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(given, 0);
    count = given = 9;
    EXPECT_EQ(display::TakeRegionList(RegionListKey{}, regions, &count, &given, nullptr), ERR_NONE);
    EXPECT_EQ(count, 9);
    // A list that is no table names the option table's argument.
    RegionListKey number = List({});
    number.isTable = false;
    EXPECT_EQ(display::TakeRegionList(number, regions, &count, &given, nullptr), ERR_TABEXPECTED);
    EXPECT_EQ(GetErrorNumArg(), 2);
    EXPECT_STREQ(GetErrorArg(), "at read");
}

BackfillKey Backfill(const char* type) {
    BackfillKey k;
    k.given = k.isTable = true;
    k.argIndex = 4;
    k.args = {.arg = "backfill read", .numArg = 1};
    if (type) {
        k.type.given = k.type.isString = true;
        k.type.text = type;
        k.type.length = std::string(type).size();
        k.type.args = {.arg = "type read", .numArg = 3};
    }
    return k;
}

TEST(TableKeysTest, ABackfillIsKeptAsFarAsItIsGood) {
    display::BackfillSpec f;
    bool touched = false;
    layers::TagReadError failed;
    // No type: no backfill, whatever else the table holds.
    BackfillKey k = Backfill(nullptr);
    k.color = Given(0xFF0000u);
    k.scale = 1;
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_NONE);
    EXPECT_TRUE(touched);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.startColor, 0xFF0000u);
    EXPECT_EQ(f.scale, 1);
    // "startcolor" follows "color"; the names are matched in any case.
    k = Backfill("Gradient");
    k.color = Given(1u), k.startColor = Given(2u), k.endColor = Given(3u);
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_NONE);
    EXPECT_EQ(f.type, 2);
    EXPECT_EQ(f.startColor, 2u);
    EXPECT_EQ(f.endColor, 3u);
    // A key that failed to read ends it; the keys before it are kept.
    k = Backfill("picture");
    k.x = Given(7);
    k.y = Broken<int32_t>("y");
    k.brush = Given(3);
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_NUMTABLEARG);
    EXPECT_TRUE(touched);
    EXPECT_TRUE(failed.raised);
    EXPECT_EQ(f.type, 4);
    EXPECT_EQ(f.pictureX, 7);
    EXPECT_EQ(f.brushId, 0);
    // An unknown type comes before any other key.
    k.type.text = "nothing";
    failed = {};
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_WRONGUSAGE);
    EXPECT_FALSE(failed.raised);
    EXPECT_STREQ(GetErrorArg(), "type read");
    EXPECT_TRUE(touched);
    EXPECT_EQ(f.type, 0);
    EXPECT_EQ(f.pictureX, display::BackfillSpec{}.pictureX);
    // A value that is no table names the option table's argument and
    // touches nothing.
    k.isTable = false;
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_TABEXPECTED);
    EXPECT_FALSE(touched);
    EXPECT_EQ(GetErrorNumArg(), 4);
    EXPECT_STREQ(GetErrorArg(), "backfill read");
    // A lookup of the key that raised comes first.
    k.error = {.code = ERR_MEM, .arg = "", .numArg = 0, .raised = true};
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_MEM);
    k = BackfillKey{};
    ASSERT_EQ(display::TakeBackfillKey(k, &f, &touched, &failed), ERR_NONE);
    EXPECT_FALSE(touched);
}

TEST(TableKeysTest, AStringKeyIsAStringShorterThanItsBuffer) {
    NameKey k;
    std::string out = "old";
    bool given = true;
    EXPECT_EQ(display::TakeName(k, 8, &out, &given, nullptr), ERR_NONE);
    EXPECT_FALSE(given);
    k.given = true;
    k.args = {.arg = "name read", .numArg = 2};
    EXPECT_EQ(display::TakeName(k, 8, &out, &given, nullptr), ERR_STRINGEXPECTED);
    EXPECT_STREQ(GetErrorArg(), "name read");
    k.isString = true;
    k.text = "seven77";
    k.length = 7;
    EXPECT_EQ(display::TakeName(k, 8, &out, &given, nullptr), ERR_NONE);
    EXPECT_TRUE(given);
    EXPECT_EQ(out, "seven77");
    k.length = 8;
    EXPECT_EQ(display::TakeName(k, 8, &out, &given, nullptr), ERR_WRONGUSAGE);
    EXPECT_FALSE(given);
}

}  // namespace
}  // namespace tb::test
