// The layer engine's judgement of a "filters" list as the script wrote it:
// entries in order up to the first that fails, disabling entries, levels
// where a filter takes one and the error each failure carries.
#include <gtest/gtest.h>

#include "scene/layers/filter_tag_entries.h"
#include "scene/layers/filters.h"

namespace tb::test {
namespace {

using layers::FilterArgValue;
using layers::FilterEntryNumber;
using layers::FilterEntryValues;
using layers::FilterListValues;

// An empty args list leaves argsGiven false, so the entry reads as one written without an "args"
// key. Tests that need a present but failing "args" set argsGiven and argsError by hand
// afterwards.
FilterEntryValues Entry(const char* name, std::vector<FilterArgValue> args = {}) {
    FilterEntryValues e;
    e.nameKind = FilterEntryValues::kName;
    e.name = name;
    e.argsGiven = !args.empty();
    e.args = std::move(args);
    return e;
}
// Fills both readings, so the value passes where a plain number goes and where a level goes.
FilterArgValue Number(double v) {
    FilterArgValue a;
    a.isNumber = true;
    a.plain = a.level = v;
    return a;
}
// A "n%" string: no plain number, a level of n% of 255.
FilterArgValue Percent(double level, int32_t slot) {
    // The level arrives already scaled, so 50% is passed as 127.5. isNumber is left unset, which
    // makes the value fail wherever a filter wants a plain number.
    FilterArgValue a;
    a.level = level;
    a.levelNumArg = slot;
    return a;
}

// The starting numArg of 3 differs from the slots used in the entries, so a judgement carrying 9
// or 12 must have taken it from a level.
FilterListValues List(std::vector<FilterEntryValues> entries) {
    FilterListValues l;
    l.present = l.isTable = true;
    l.entries = std::move(entries);
    l.numArg = 3;
    return l;
}

TEST(FilterTagEntries, EntriesInOrderUpToTheFirstFailure) {
    FilterEntryValues disabled = Entry("blur");
    disabled.disable = {FilterEntryNumber::kNumber, 1};
    disabled.argsGiven = true;
    // This error must never surface: the disabling entry is accepted and judging moves on to the
    // nameless entry, whose position 1, counted from zero, becomes the error's arg.
    disabled.argsError = {.code = ERR_TABEXPECTED2, .arg = "args", .numArg = 0, .raised = true};
    FilterEntryValues noName;
    struct Case {
        const char* what;
        FilterListValues list;
        size_t entries;
        ErrorCode err;
        const char* arg;
    } cases[] = {
        {"a level from a percentage, a plain number", List({Entry("solarize", {Percent(127.5, 9)}), Entry("blur", {Number(2)})}),
         2, ERR_NONE, ""},
        {"an unknown name ends the list before later entries", List({Entry("nosuch"), Entry("blur", {Percent(1, 9)})}), 0,
         ERR_UNKNOWNFILTER, "nosuch"},
        {"a disabling entry takes no arguments", List({disabled, noName}), 1, ERR_NOFILTERNAME, "1"},
        {"a percentage where a plain number goes", List({Entry("swirl", {Percent(229.5, 9)})}), 1, ERR_NUMTABLEARG,
         "args"},
        {"arguments past the filter's count are not judged", List({Entry("blur", {Number(2), Percent(1, 9)})}), 1,
         ERR_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const layers::FilterJudgement j = layers::JudgeFilterEntries(c.list);
        // An unknown name adds no entry, but swirl is counted although its argument failed,
        // because its name had already been recognised.
        EXPECT_EQ(j.entries.size(), c.entries);
        EXPECT_EQ(j.error.code, c.err);
        EXPECT_EQ(j.error.arg, c.arg);
        EXPECT_FALSE(j.error.raised);
    }
    const layers::FilterJudgement j =
        layers::JudgeFilterEntries(List({Entry("solarize", {Percent(127.5, 9)}), Entry("blur", {Number(2)})}));
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_EQ(j.entries[0].number, layers::FindFilterByName("solarize"));
    EXPECT_DOUBLE_EQ(j.entries[0].values[0], 127.5);
    EXPECT_EQ(j.entries[0].given, 1);
    EXPECT_TRUE(j.entries[1].complete);
    // The blur entry that follows takes a plain number and leaves the 9 in place.
    EXPECT_EQ(j.numArg, 9) << "a level read from a string names its slot, as reading it did";
}

TEST(FilterTagEntries, RaisedErrorsKeepTheirOrigin) {
    FilterEntryValues badArgs = Entry("tint");
    badArgs.argsGiven = true;
    badArgs.argsError = {.code = ERR_TABEXPECTED2, .arg = "args", .numArg = 0, .raised = true};
    layers::FilterJudgement j = layers::JudgeFilterEntries(List({Entry("solarize", {Percent(1, 12)}), badArgs}));
    EXPECT_EQ(j.error.code, ERR_TABEXPECTED2);
    EXPECT_TRUE(j.error.raised);
    // The error itself carries 0 here, and the judgement puts in the 12 from solarize's level. The
    // level error further down brings its own 11 and keeps it.
    EXPECT_EQ(j.error.numArg, 12) << "the number argument the entries before left";
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_FALSE(j.entries[1].complete);

    FilterArgValue badLevel;
    // This fails as tint's second argument, after a valid first one, so the entry is kept with
    // given at 1.
    badLevel.levelError = {.code = ERR_PERCENTFORMAT, .arg = "", .numArg = 11, .raised = true};
    j = layers::JudgeFilterEntries(List({Entry("tint", {Number(0xFF00), badLevel})}));
    EXPECT_EQ(j.error.code, ERR_PERCENTFORMAT);
    EXPECT_EQ(j.error.numArg, 11);
    ASSERT_EQ(j.entries.size(), 1u);
    EXPECT_EQ(j.entries[0].given, 1) << "the arguments before the failing one are kept";

    // Present but with isTable unset, as when the script wrote something other than a table.
    FilterListValues notTable;
    notTable.present = true;
    j = layers::JudgeFilterEntries(notTable);
    EXPECT_EQ(j.error.code, ERR_TABEXPECTED2);
    EXPECT_EQ(j.error.arg, "filters");
}

}  // namespace
}  // namespace tb::test
