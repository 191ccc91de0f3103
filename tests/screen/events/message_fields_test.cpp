// The fields of handler messages as the event engine gives them, without a
// script: user messages split into command and arguments, dropped files,
// connections, and the id a message names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

#include "events/message_fields.h"

namespace tb::display {
namespace {

// Feeds hand-made messages to the functions that prepare handler messages and checks the fields
// they produce. SplitUserMessage cuts a text into its parts, and MessageFields builds the ordered
// table for a message and also writes the id it names back into that message, which is why it
// takes a pointer.
TEST(MessageFields, UserMessagesSplitIntoCommandAndArguments) {
    struct Case {
        const char* text;
        const char* command;
        const char* rawArgs;
        std::string args;
        int32_t argc;
    };
    // The command ends at the first space. In args a zero byte separates the arguments and quotes
    // are removed, so the expected strings need explicit lengths: "hello world", a zero and "x"
    // make 13. In "Pad  x" the second space ends an empty first argument, which still counts.
    const Case cases[] = {
        {"", "", "", "", 0},
        {"Quit", "Quit", "", "", 0},
        {"Open a b", "Open", "a b", std::string("a\0b", 3), 2},
        {"Say \"hello world\" x", "Say", "\"hello world\" x", std::string("hello world\0x", 13), 2},
        {"Pad  x", "Pad", " x", std::string("\0x", 2), 2},
    };
    for (const Case& c : cases) {
        const UserMessageParts p = SplitUserMessage(c.text);
        EXPECT_EQ(p.command, c.command) << c.text;
        EXPECT_EQ(p.rawArgs, c.rawArgs) << c.text;
        EXPECT_EQ(p.args, c.args) << c.text;
        EXPECT_EQ(p.argc, c.argc) << c.text;
    }
}

TEST(MessageFields, FieldsComeInTheirOrderAndNameTheMessageId) {
    EventMessage m;
    m.kind = MSG_USERMESSAGE;
    std::strcpy(m.action, "OnUserMessage");
    std::string command = "Go 1";
    m.command = command.c_str();
    kernel::ValueTable t = MessageFields(&m);
    // This points into t, so it is taken again each time t is assigned a new table.
    const std::vector<kernel::ValueTable::Entry>* f = &t.Entries();
    ASSERT_EQ(f->size(), 5u);
    const char* keys[] = {"action", "args", "rawargs", "argc", "command"};
    for (size_t i = 0; i < f->size(); ++i) EXPECT_EQ((*f)[i].key, keys[i]);
    EXPECT_EQ(std::get<double>((*f)[3].value), 1);
    EXPECT_EQ(m.idSet, 0);

    EventMessage drop;
    drop.kind = MSG_DROPFILE;
    // Each name ends with a zero byte, and the literal's own terminator adds the empty name that
    // closes the list.
    const char files[] = "a.txt\0b.png\0";
    drop.payloadText = files;
    t = MessageFields(&drop);
    f = &t.Entries();
    ASSERT_EQ(f->size(), 5u);  // action, x, y, dropfiles, numdropfiles (no display: no id)
    const auto& list = std::get<kernel::ValueTable>((*f)[3].value).Entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(std::get<std::string>(list[0].value), "a.txt");
    EXPECT_EQ(std::get<std::string>(list[1].value), "b.png");
    EXPECT_EQ(std::get<double>((*f)[4].value), 2);

    EventMessage data;
    data.kind = MSG_RECEIVEDATA;
    data.connection = kernel::ObjectID{4, nullptr};
    t = MessageFields(&data);
    f = &t.Entries();
    ASSERT_EQ(f->size(), 2u);
    EXPECT_EQ(std::get<kernel::ObjectID>((*f)[1].value).id, 4);
    // The connection doubles as the message's id, whereas the user message above left idSet at 0.
    EXPECT_EQ(data.idSet, 1);
    EXPECT_EQ(data.id.id, 4);
}

}  // namespace
}  // namespace tb::display
