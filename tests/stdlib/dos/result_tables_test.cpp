// The dos result tables as typed values: which keys a record has, in which
// order, and the closing empty name of a listing.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "kernel/value_table.h"
#include "stdlib/dos/result_tables.h"

namespace tb::stdlib::dos {
namespace {

// Checks the tables built from dos results by flattening their entries into key lists and looking
// up single values. KeysOf keeps the entry order, so comparing its result fixes both which keys
// exist and their sequence. NumberAt and TextAt find a string key and also require the stored
// type, because std::get throws on a variant holding something else. Fields supplies the same
// attributes to file, directory and entry records, leaving the type as the difference.
std::vector<std::string> KeysOf(const kernel::ValueTable& t) {
    std::vector<std::string> keys;
    for (const auto& e : t.Entries()) keys.push_back(e.index >= 0 ? std::to_string(e.index) : e.key);
    return keys;
}

double NumberAt(const kernel::ValueTable& t, const std::string& key) {
    for (const auto& e : t.Entries())
        if (e.key == key) return std::get<double>(e.value);
    ADD_FAILURE() << "no key " << key;
    // ADD_FAILURE does not stop the test, so a value is still returned for the caller's
    // comparison.
    return -1;
}

std::string TextAt(const kernel::ValueTable& t, const std::string& key) {
    for (const auto& e : t.Entries())
        if (e.key == key) return std::get<std::string>(e.value);
    ADD_FAILURE() << "no key " << key;
    return {};
}

AttributeFields Fields(uint32_t type) {
    AttributeFields f;
    f.type = type;
    f.size = 5000000000ull;  // past 32 bits
    // All 32 bits set: the table must give 4294967295, where a signed conversion would give -1.
    f.flags = 0xFFFFFFFFu;
    f.time = "01-Jan-2020 10:00:00";
    f.lastAccessTime = "02-Jan-2020 11:00:00";
    return f;
}

TEST(DosResultTables, FilesHaveASizeAndDirectoriesNone) {
    FileAttributesResult file;
    file.fields = Fields(0);
    file.path = "/tmp/a.txt";
    file.streaming = 1;
    const kernel::ValueTable f = FileAttributesTable(file);
    EXPECT_EQ(KeysOf(f), (std::vector<std::string>{"type", "size", "flags", "time", "lastaccesstime", "path",
                                                    "streaming", "noseek"}));
    // Five billion exceeds the 32-bit maximum of 4294967295 but is exact in a double, so any
    // narrowing on the way would show.
    EXPECT_EQ(NumberAt(f, "size"), 5000000000.0);
    EXPECT_EQ(NumberAt(f, "flags"), 4294967295.0);
    EXPECT_EQ(NumberAt(f, "streaming"), 1);
    EXPECT_EQ(NumberAt(f, "noseek"), 0);
    EXPECT_EQ(TextAt(f, "lastaccesstime"), "02-Jan-2020 11:00:00");

    PathAttributes dir;
    dir.fields = Fields(1);
    dir.path = "/tmp";
    dir.isVirtual = true;
    const kernel::ValueTable d = PathAttributesTable(dir);
    // Fields set a size here too, yet type 1 keeps it out of the table.
    EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"type", "flags", "time", "lastaccesstime", "path", "virtual"}));
    EXPECT_EQ(NumberAt(d, "type"), 1);
    EXPECT_EQ(NumberAt(d, "virtual"), 1);

    DirectoryEntry entry;
    entry.found = true;
    entry.name = "b.bin";
    entry.fields = Fields(0);
    const kernel::ValueTable e = DirectoryEntryTable(entry);
    // A directory entry ends with its name where the other records carry a path.
    EXPECT_EQ(KeysOf(e), (std::vector<std::string>{"type", "size", "flags", "time", "lastaccesstime", "name"}));
    EXPECT_EQ(TextAt(e, "name"), "b.bin");
}

TEST(DosResultTables, NameListsCloseWithAnEmptyName) {
    // Even an empty list yields one entry, the closing empty name at index 0.
    const kernel::ValueTable empty = NameListTable({});
    ASSERT_EQ(empty.Entries().size(), 1u);
    EXPECT_EQ(empty.Entries()[0].index, 0);
    EXPECT_EQ(std::get<std::string>(empty.Entries()[0].value), "");

    const kernel::ValueTable two = NameListTable({"a", "b"});
    EXPECT_EQ(KeysOf(two), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(std::get<std::string>(two.Entries()[1].value), "b");
    EXPECT_EQ(std::get<std::string>(two.Entries()[2].value), "");
    // The closing name counts as an item: two names make three.
    EXPECT_EQ(two.ItemCount(), 3);
}

}  // namespace
}  // namespace tb::stdlib::dos
