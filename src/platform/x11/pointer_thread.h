// The no-pointer-thread setting (the NOMOUSEHOOK option), apart from the
// connection records so that start-up can set it without Xlib's headers.
#pragma once

namespace tb::platform {

// Read when a connection is opened: while it is on, no pointer-poll thread
// is started and pointer motion comes only from the windows' own events.
void SetNoPointerThread(bool on);

}  // namespace tb::platform
