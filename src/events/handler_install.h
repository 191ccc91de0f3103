// InstallEventHandler and BreakEventHandler on the engine side: the slots a
// handler table fills (the current display's, the global ones, those of the
// plug-ins' event types) in the order they are read, what follows from the
// new handlers, and leaving the handler that runs now.
//
// Main thread only.
#pragma once

#include <vector>

#include "common/error_codes.h"
#include "events/events.h"

namespace tb::display {

// One slot and the key of the handler table that fills it.
struct NamedHandlerSlot {
    HandlerSlot* slot = nullptr;
    const char* name = nullptr;
};
// Every slot in table order: the current display's (when there is one),
// the global slots, then the plug-ins' event types.
std::vector<NamedHandlerSlot> InstallableHandlerSlots();

// One slot from its key of a handler table: it takes functionRef (-1: the
// handler is removed) and, when the table came with user data, userDataRef
// (a removed handler too). Without user data a removed handler's user data
// goes and a new handler keeps the slot's. The references the slot gives
// up are released.
void SetHandlerSlot(HandlerSlot* slot, int32_t functionRef, bool withUserData, int32_t userDataRef);
// The slot's user data becomes userDataRef; the reference it had is released.
void SetHandlerUserData(HandlerSlot* slot, int32_t userDataRef);

// After the slots were set: the current display's close handling (told to
// the window back-end), the heartbeat timer while network handlers exist
// (networkBefore: whether there were some before) and the audio end and
// loop switches.
ErrorCode FinishHandlerInstall(bool networkBefore);

// BreakEventHandler: the dispatcher forgets the event it was serving.
void BreakEventHandler();

}  // namespace tb::display
