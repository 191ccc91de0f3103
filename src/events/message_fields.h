// The fields of the message table a handler gets, as a table value: which
// keys a message of each kind carries, in the order they are set. The script
// side pushes it; the id a message names is noted in the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/events.h"
#include "kernel/value_table.h"

namespace tb::display {

// The fields of every kind but custom events; sets m->idSet and m->id when
// the message names an "id".
kernel::ValueTable MessageFields(EventMessage* m);

// A user message: "command" is the text up to the first blank, "rawargs"
// what follows it, "args" that text without double quotes with blanks
// outside quotes becoming zero bytes, "argc" 1 plus those blanks.
struct UserMessageParts {
    std::string command, rawArgs, args;
    int32_t argc = 0;
};
UserMessageParts SplitUserMessage(const char* text);

}  // namespace tb::display
