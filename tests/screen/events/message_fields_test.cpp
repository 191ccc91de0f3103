// The fields of handler messages as the event engine gives them, without a
// script: user messages split into command and arguments, dropped files,
// connections, and the id a message names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "events/message_fields.h"

namespace tb::display {
namespace {

TEST(MessageFields, UserMessagesSplitIntoCommandAndArguments) {
    struct Case {
        const char* text;
        const char* command;
        const char* rawArgs;
        std::string args;
        int32_t argc;
    };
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
    std::vector<MessageField> f = MessageFields(&m);
    ASSERT_EQ(f.size(), 5u);
    const char* keys[] = {"action", "args", "rawargs", "argc", "command"};
    for (size_t i = 0; i < f.size(); ++i) EXPECT_STREQ(f[i].key, keys[i]);
    EXPECT_EQ(f[3].number, 1);
    EXPECT_EQ(m.idSet, 0);

    EventMessage drop;
    drop.kind = MSG_DROPFILE;
    const char files[] = "a.txt\0b.png\0";
    drop.payloadText = files;
    f = MessageFields(&drop);
    ASSERT_EQ(f.size(), 5u);  // action, x, y, dropfiles, numdropfiles (no display: no id)
    EXPECT_EQ(f[3].kind, MessageField::kTextList);
    EXPECT_EQ(f[3].list, (std::vector<std::string>{"a.txt", "b.png"}));
    EXPECT_EQ(f[4].number, 2);

    EventMessage data;
    data.kind = MSG_RECEIVEDATA;
    data.connection = kernel::ObjectID{4, nullptr};
    f = MessageFields(&data);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].kind, MessageField::kId);
    EXPECT_EQ(data.idSet, 1);
    EXPECT_EQ(data.id.id, 4);
}

}  // namespace
}  // namespace tb::display
