// The label-event registry and the key-name lookup shared by IsKeyDown and
// WaitKeyDown.
#include <gtest/gtest.h>

#include <cstring>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {
namespace {

// Checks two lookups that need no script machine: key names turned into codes, and label events
// found by type and id in a linked list. The list is global to the process, so the registry test
// empties it before and after its work.
TEST(KeyCodeFromName, CharactersNamesAndModifiers) {
    // Code 0 means no such key. A printable character gives its byte value, taken as unsigned, so
    // "\xE9" is 0xE9, while control bytes such as tab, 0x7F and 0x85 give 0. Modifier names count
    // only when the flag is set.
    struct Case {
        const char* name;
        bool modifiers;
        uint32_t code;
    } cases[] = {
        {"a", false, 97},           {"A", false, 65},          {"esc", false, 275},
        {"ESC", false, 275},        {"PageDown", false, 284},  {"F16", false, 290},
        {"\xE9", false, 0xE9},      {"\x85", false, 0},        {"\x7F", false, 0},
        {"\t", false, 0},           {"LSHIFT", false, 0},      {"LSHIFT", true, 0x80010000},
        {"rcontrol", true, 0x80800000}, {"CLOSEWINDOW", true, 0}, {"", true, 0},
        {"nosuchkey", true, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyCodeFromName(c.name, c.modifiers), c.code) << c.name;
}

TEST(LegacyRegistry, AddModifyRemoveActOnFirstMatchAndFreeAll) {
    FreeLegacyEvents();
    ASSERT_EQ(AddLegacyEvent(ONBUTTONCLICK, 1, 0, 0, 9, 9, nullptr), 0u);
    ASSERT_EQ(AddLegacyEvent(ONKEYDOWN, 1, 0, 0, 0, 0, "a"), 0u);
    ASSERT_EQ(AddLegacyEvent(ONKEYDOWN, 1, 0, 0, 0, 0, "b"), 0u);
    ASSERT_EQ(AddLegacyEvent(ONBUTTONCLICK, 2, 5, 5, 6, 6, nullptr), 0u);

    // Both key records have id 1, so only the first, "a", becomes "SPACE" and "b" stays.
    ModifyLegacyEvent(ONKEYDOWN, 1, 0, 0, 0, 0, "SPACE");
    ModifyLegacyEvent(ONBUTTONCLICK, 2, 1, 2, 3, 4, nullptr);
    ModifyLegacyEvent(ONBUTTONCLICK, 7, 1, 2, 3, 4, nullptr);  // no such id: nothing happens
    RemoveLegacyEvent(ONBUTTONCLICK, 1);
    RemoveLegacyEvent(ONBUTTONOVER, 1);                        // no such type: nothing happens

    // Removing the first record moves the list head on; the other three keep the order in which
    // they were added.
    LegacyEvent* e = LegacyEvents().list;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, uint32_t(ONKEYDOWN));
    EXPECT_STREQ(e->key, "SPACE");
    EXPECT_EQ(e->enabled, 1u);
    ASSERT_NE(e = e->next, nullptr);
    EXPECT_STREQ(e->key, "b");
    ASSERT_NE(e = e->next, nullptr);
    EXPECT_EQ(e->id, 2);
    EXPECT_EQ(e->x1, 1);
    EXPECT_EQ(e->y2, 4);
    EXPECT_EQ(e->next, nullptr);

    FreeLegacyEvents();
    EXPECT_EQ(LegacyEvents().list, nullptr);
}

}  // namespace
}  // namespace tb::display
