// What the screen paths need of the script machine. A full-screen display's
// backfill is made by the script's own commands, each in a protected call,
// and a display adapter is handed the script's handle with every window it
// opens. The display library fills it when it opens (SetScreenScripts) and
// takes it away when it closes. While none is installed, commands are
// missing (ERR_UNIMPLCMD) and adapters get a null handle.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/error_codes.h"
#include "kernel/command_args.h"
#include "scene/records/display.h"

namespace tb::display {

// The arguments of a script command (kernel/command_args.h).
using CommandArg = kernel::CommandArg;
using CommandField = kernel::CommandField;

class ScreenScripts {
public:
    virtual ~ScreenScripts() = default;
    // Runs the script's global command `name` (its name in lower case) with
    // the arguments in a protected call: an error it raises comes back as
    // its code. The first result goes to *result when result is not null: a
    // handle or a number, else ERR_WRONGUSAGE. ERR_UNIMPLCMD, with the name
    // as the error's argument, when the script has no such command.
    [[nodiscard]] virtual ErrorCode RunCommand(const char* name, std::span<const CommandArg> args,
                                               ObjectID* result) = 0;
    // The handle display adapters are given with a window they open (their
    // tag 5); opaque here.
    virtual void* AdapterScript() = 0;
};
void SetScreenScripts(ScreenScripts* scripts);
ScreenScripts* InstalledScreenScripts();

}  // namespace tb::display
