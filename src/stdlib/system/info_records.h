// The tables the system library's information commands return, as values:
// the player's version, the applet's information, the user's names and the
// command line options the player left to the applet.
#pragma once

#include "kernel/value_table.h"

namespace tb::stdlib {

// GetVersion without its "plugins" table.
kernel::ValueTable VersionRecord();
// GetApplicationInfo: title, version, copyright, author and description
// (empty without an applet).
kernel::ValueTable ApplicationInfoRecord();
// GetSystemInfo: "username" and "userhome" where the environment names them.
kernel::ValueTable SystemInfoRecord();
// GetCommandLine: one table ("arg", "param") per option the player did not
// know, in their order from index 0.
kernel::ValueTable CommandLineRecord();

}  // namespace tb::stdlib
