// The display and event command tables: every row is bound and named once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libs/display/display_bindings.h"
#include "libs/event/event_bindings.h"

namespace tb::libs {
namespace {

// Walks a command table up to the row whose name is null, checking that each function is set and
// each name is new to that table, then compares the count with the expected one. Names are not
// compared between tables.
void ExpectBoundAndUnique(const vm::CommandEntry* table, size_t rows) {
    std::set<std::string> names;
    size_t n = 0;
    for (const vm::CommandEntry* row = table; row->name; ++row, ++n) {
        EXPECT_NE(row->function, nullptr) << row->name;
        EXPECT_TRUE(names.insert(row->name).second) << row->name << " twice";
    }
    EXPECT_EQ(n, rows);
}

TEST(LibraryTables, DisplayAndEventRowsAreAllBound) {
    ExpectBoundAndUnique(kDisplayCommands, 23);
    ExpectBoundAndUnique(kEventCommands, 50);
    EXPECT_STREQ(kDisplayCommands[0].name, "ChangeDisplaySize");
    EXPECT_STREQ(kEventCommands[0].name, "WaitEvent");
    // Index 49 is the last of the 50 rows.
    EXPECT_STREQ(kEventCommands[49].name, "SendMessage");
}

}  // namespace
}  // namespace tb::libs
