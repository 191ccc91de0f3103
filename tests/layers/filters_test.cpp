// Layer filters: the "filters" option table and the order filters run in.
#include "image/record_fixture.h"

#include <string>

#include "kernel/args.h"
#include "libs/support/display_tags.h"
#include "libs/support/protected_read.h"
#include "scene/layers/filters.h"
#include "scene/layers/display_tags.h"
#include "vm/auxlib.h"

namespace tb::test {
namespace {

using layers::FilterSlot;

// Entry makes closures that push one filter table each, Parse runs them inside a protected call to
// build the options table, and ParseFilters reads that table into slots. The slots carry over
// between Parse calls within one test, and the tests use this to see what a later parse leaves
// alone.
class FilterTest : public RecordTest {
protected:
    // The "filters" key of the tag table at index 1 (the last argument) read
    // and applied to the slots: 1 when it was there and read, 0 when absent
    // or on failure, with the code in *error.
    int32_t ParseFilters(ErrorCode* error) {
        layers::DisplayTags tags;
        libs::ReadDisplayTags(L, 1, &tags);
        *error = ERR_NONE;
        if (!tags.filtersPresent) return 0;
        // Applied before the error is looked at, so entries accepted ahead of a failing one still
        // reach the slots.
        layers::ApplyFilterTagEntries(tags.filters, slots);
        if (!tags.filtersError.code) return 1;
        *error = layers::ReplayReadError(tags.filtersError);
        // A failure can leave here as a script error instead of returning, which is why callers
        // run this under Protected. The code is already in *error by then.
        libs::RaiseIfRead(L, *error, tags.filtersError);
        return 0;
    }
    // Builds {filters = {...}} from entries pushed by `entries` (each leaves
    // one table on the stack) and parses it into slots.
    uint32_t Parse(const std::vector<std::function<void()>>& entries, int32_t* result = nullptr) {
        ErrorCode error = ERR_NONE;
        // Stays 0 if ParseFilters is left by a raised error, since the assignment is then never
        // reached.
        int32_t got = 0;
        uint32_t raised = Protected([&] {
            // Clears the stack so that the options table lands at index 1, the position that
            // SetTable below and ParseFilters both use.
            vm::SetStackTop(L, 0);
            vm::NewTable(L);  // options, index 1
            vm::PushString(L, "filters");
            vm::NewTable(L);
            for (size_t i = 0; i < entries.size(); ++i) {
                entries[i]();
                // Entries are stored from index 0, not 1, which is why the error text for a first
                // entry speaks of field 0.
                vm::RawSetIndex(L, -2, int(i));
            }
            // Takes the "filters" key and the list off the stack, leaving the options table as the
            // last argument.
            vm::SetTable(L, 1);
            got = ParseFilters(&error);
            EXPECT_EQ(vm::GetStackTop(L), 1) << "the stack is left as found";
        });
        if (result) *result = got;
        // A raised code wins over a returned one, so tests compare one value whichever way the
        // failure came out. Success is 0.
        return raised ? raised : error;
    }
    // {name = ..., [priority = p], [disable = d], [args = {...}]}
    std::function<void()> Entry(const char* name, int priority = -1, std::vector<std::string> args = {},
                                int disable = -1) {
        // Captures by copy because the closure runs later, inside Parse, when the argument vector
        // passed to Entry may be gone. The name is copied as a pointer only, so it must outlive
        // the closure, as string literals do.
        return [=, this] {
            vm::NewTable(L);
            if (name) kernel::SetFieldStr(L, "name", name);
            if (priority >= 0) kernel::SetFieldInt(L, "priority", priority);
            if (disable >= 0) kernel::SetFieldInt(L, "disable", disable);
            // With no arguments the key is left out altogether, which lets the filter's defaults
            // show.
            if (!args.empty()) {
                vm::PushString(L, "args");
                vm::NewTable(L);
                for (size_t i = 0; i < args.size(); ++i) {
                    // Text ending in a percent sign stays a string and the rest is pushed as a
                    // number, so "50%" and "2" take different reading paths. An argument must not
                    // be empty, since back() needs a character.
                    if (args[i].back() == '%')
                        vm::PushString(L, args[i].c_str());
                    else
                        vm::PushNumber(L, std::stod(args[i]));
                    vm::RawSetIndex(L, -2, int(i));
                }
                // The entry table lies below the key and the args table, hence -3.
                vm::SetTable(L, -3);
            }
        };
    }
    // Indexed by filter number, so the slot order is also the order of the FILTER_ constants.
    FilterSlot slots[layers::kFilterCount];
};

TEST_F(FilterTest, ParsingNamesArgumentsAndDefaults) {
    int32_t result = -1;
    // "BLUR" and "Gamma" also check that names match whatever their case. The sixth waterripple
    // argument, 99, is past what the filter takes and must be ignored without an error.
    ASSERT_EQ(Parse({Entry("BLUR", 300), Entry("Gamma", -1, {"2"}), Entry("sepiatone", 5, {"50%"}),
                     Entry("waterripple", -1, {"10", "2", "3", "0.25", "0.75", "99"})},
                    &result),
              0u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(slots[layers::FILTER_BLUR].active, 1);
    EXPECT_EQ(slots[layers::FILTER_BLUR].priority, 44) << "300 modulo 256";
    // No arguments were given, so this is blur's default.
    EXPECT_EQ(slots[layers::FILTER_BLUR].floatArgs[0], 5.0f);
    EXPECT_EQ(slots[layers::FILTER_GAMMA].floatArgs[0], 2.0f);
    // Gamma got one argument; the two left out are filled with 1.
    EXPECT_EQ(slots[layers::FILTER_GAMMA].floatArgs[1], 1.0f);
    EXPECT_EQ(slots[layers::FILTER_GAMMA].floatArgs[2], 1.0f);
    // Half of 255 is 127.5, and the fraction is dropped when the level goes into an integer
    // argument.
    EXPECT_EQ(slots[layers::FILTER_SEPIATONE].intArgs[0], 127) << "fifty percent of 255";
    const FilterSlot& ripple = slots[layers::FILTER_WATERRIPPLE];
    EXPECT_EQ(ripple.intArgs[0], 10);
    EXPECT_EQ(ripple.intArgs[2], 3);
    // The fourth argument is the first float: integer and float arguments are numbered separately
    // within a slot.
    EXPECT_EQ(ripple.floatArgs[0], 0.25f);
    EXPECT_EQ(ripple.floatArgs[1], 0.75f);
    EXPECT_EQ(slots[layers::FILTER_INVERT].active, 0) << "unnamed slots keep their contents";

    // "disable" turns the slot off and keeps its arguments.
    ASSERT_EQ(Parse({Entry("gamma", 9, {"7"}, 1)}), 0u);
    EXPECT_EQ(slots[layers::FILTER_GAMMA].active, 0);
    // The 2 comes from the first parse above; the 7 in the disabling entry is not taken over.
    EXPECT_EQ(slots[layers::FILTER_GAMMA].floatArgs[0], 2.0f);

    // No "filters" key: 0 and no error.
    ErrorCode error = ERR_MEM;  // anything but ERR_NONE: the call must reset it
    ASSERT_EQ(Protected([&] {
                  vm::SetStackTop(L, 0);
                  vm::NewTable(L);
                  EXPECT_EQ(ParseFilters(&error), 0);
              }),
              0u);
    EXPECT_EQ(error, ERR_NONE);
}

TEST_F(FilterTest, ParsingErrors) {
    EXPECT_EQ(Parse({Entry(nullptr)}), ERR_NOFILTERNAME);
    // The text names the field although only a code is passed in, so it draws on details the
    // failed parse left behind. Read it before the next Parse replaces them.
    EXPECT_EQ(kernel::ErrorText(ERR_NOFILTERNAME), "Missing filter name in table field 0!");
    EXPECT_EQ(Parse({Entry("blur"), Entry("fog")}), ERR_UNKNOWNFILTER);
    EXPECT_EQ(kernel::ErrorText(ERR_UNKNOWNFILTER), "Filter \"fog\" not recognized!");
    EXPECT_EQ(Parse({[&] { vm::PushNumber(L, 1); }}), ERR_TABEXPECTED2);
    EXPECT_EQ(Parse({Entry("contrast", -1, {"1", "50%"})}), ERR_NUMTABLEARG)
        << "only levels take percentages";
    EXPECT_EQ(Parse({Entry("tint", -1, {"1", "101%"})}), ERR_PERCENTFORMAT) << "no more than 100 percent";
    // Built by hand because Entry can write only a numeric priority.
    EXPECT_EQ(Parse({[&] {
                  vm::NewTable(L);
                  kernel::SetFieldStr(L, "name", "invert");
                  kernel::SetFieldStr(L, "priority", "high");
              }}),
              uint32_t(ERR_NUMTABLEARG));
    ErrorCode error = ERR_NONE;
    // Parse always makes "filters" a table, so the string value needs its own setup.
    ASSERT_EQ(Protected([&] {
                  vm::SetStackTop(L, 0);
                  vm::NewTable(L);
                  kernel::SetFieldStr(L, "filters", "blur");
                  EXPECT_EQ(ParseFilters(&error), 0);
              }),
              0u);
    EXPECT_EQ(error, ERR_TABEXPECTED2);
    EXPECT_EQ(kernel::ErrorText(ERR_TABEXPECTED2), "Subtable expected in table \"filters\"!");
}

TEST_F(FilterTest, PriorityOrderThenSlotOrder) {
    // One element more than there are filters, leaving room for the closing -1 when all of them
    // run.
    int32_t order[layers::kFilterCount + 1];
    auto run = [&](int32_t geometryOnly) {
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(4, 4, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, 4, 4, 0x808080);
        layers::ApplyLayerFilters(slots, bm, nullptr, nullptr, 4, 4, geometryOnly, order);
        gfx::FreeColorBitmap(bm);
        std::vector<int32_t> out;
        for (int i = 0; order[i] != -1; ++i) out.push_back(order[i]);
        return out;
    };
    const struct {
        int32_t filter;
        uint8_t priority;
    } active[] = {{layers::FILTER_TINT, 10}, {layers::FILTER_INVERT, 200}, {layers::FILTER_XFLIP, 10},
                  {layers::FILTER_GRAYSCALE, 10}, {layers::FILTER_PIXELATE, 0}};
    for (const auto& a : active) {
        slots[a.filter].active = 1;
        slots[a.filter].priority = a.priority;
        // Must leave active and priority as set just above, since the orders checked below depend
        // on both.
        layers::SetFilterDefaults(a.filter, &slots[a.filter]);
    }
    // Higher priority runs first: invert (7) at 200, then the three at 10 by rising slot number,
    // grayscale (6), tint (16) and xflip (18), and last pixelate (11) at 0.
    EXPECT_EQ(run(0), (std::vector<int32_t>{7, 6, 16, 18, 11}));
    EXPECT_EQ(run(1), (std::vector<int32_t>{18, 11})) << "border images: geometry filters only";
    EXPECT_TRUE(layers::HasLayerFilters(slots));
    EXPECT_TRUE(layers::IsGeometryFilter(layers::FILTER_SWIRL));
    EXPECT_FALSE(layers::IsGeometryFilter(layers::FILTER_TINT));
}

TEST_F(FilterTest, OrderShowsInThePixels) {
    // Invert then tint differs from tint then invert: equal priorities run
    // invert (7) before tint (16); a higher tint priority swaps them.
    auto pixelAfter = [&](uint8_t tintPriority) {
        // A fresh local set, so the untouched slots stay inactive and invert keeps priority 0 in
        // both calls.
        FilterSlot s[layers::kFilterCount];
        s[layers::FILTER_INVERT].active = 1;
        s[layers::FILTER_TINT].active = 1;
        s[layers::FILTER_TINT].priority = tintPriority;
        s[layers::FILTER_TINT].intArgs[0] = 0xFF0000;
        // At 255 the tint replaces the pixel's colour completely, which makes the two orders easy
        // to tell apart.
        s[layers::FILTER_TINT].intArgs[1] = 255;
        gfx::BitmapHandle* bm = gfx::AllocColorBitmap(2, 2, 0, nullptr);
        gfx::FillBitmapRect(bm, 0, 0, 2, 2, 0x000000);
        layers::ApplyLayerFilters(s, bm, nullptr, nullptr, 2, 2, 0);
        uint32_t p = Pixel(bm, 1, 1);
        gfx::FreeColorBitmap(bm);
        return p;
    };
    // Black inverts to white, which the tint then turns to FF0000.
    EXPECT_EQ(pixelAfter(0), 0xFF0000u) << "invert, then a full red tint";
    // Black is tinted to FF0000 first, and inverting that gives 00FFFF.
    EXPECT_EQ(pixelAfter(1), 0x00FFFFu) << "tint first, then invert";
}

}  // namespace
}  // namespace tb::test
