// X protocol errors are recorded, never fatal. Xlib's default handler ends
// the process on BadWindow, BadMatch and friends, which other clients can
// provoke (a drop naming a dead window, a focus change on an unmapped
// window); ours keeps the last error and a count instead.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace tb::platform {

struct X11ErrorInfo {
    uint64_t count = 0;            // errors seen since start
    int errorCode = 0;             // of the last one
    int requestCode = 0;
    int minorCode = 0;
    unsigned long serial = 0;
    unsigned long resource = 0;
};

// Installs the recording handler (idempotent). Called before the first
// connection is opened.
void InstallX11ErrorHandler();

// A snapshot of the error record (main thread).
X11ErrorInfo LastX11Error();

// Counts errors raised by the requests made during its life: the
// destructor-free `Check` syncs with the server and reports whether any
// error arrived since construction. For the few calls whose failure matters.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    // XSync, then true when no error arrived since the trap was made.
    bool Check();

private:
    Display* display_;
    uint64_t start_;
};

}  // namespace tb::platform
