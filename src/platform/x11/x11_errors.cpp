#include "platform/x11/x11_errors.h"

#include <atomic>

namespace tb::platform {

namespace {

// The X protocol errors recorded: how many, the last one, and whether the
// recording handler is installed.
struct X11ErrorLog {
    // Written by the handler, which runs on whichever thread made the failing
    // request's connection; each connection is used by one thread only.
    std::atomic<uint64_t> count{0};
    X11ErrorInfo last;
    std::atomic<bool> installed{false};
};
// One per process: Xlib takes one error handler for the whole process.
X11ErrorLog gErrors;

int RecordError(Display*, XErrorEvent* e) {
    gErrors.last.errorCode = e->error_code;
    gErrors.last.requestCode = e->request_code;
    gErrors.last.minorCode = e->minor_code;
    gErrors.last.serial = e->serial;
    gErrors.last.resource = e->resourceid;
    gErrors.last.count = gErrors.count.fetch_add(1, std::memory_order_relaxed) + 1;
    return 0;
}

}  // namespace

void InstallX11ErrorHandler() {
    if (gErrors.installed.exchange(true)) return;
    XSetErrorHandler(RecordError);
}

X11ErrorInfo LastX11Error() {
    X11ErrorInfo info = gErrors.last;
    info.count = gErrors.count.load(std::memory_order_relaxed);
    return info;
}

X11ErrorTrap::X11ErrorTrap(Display* display)
    : display_(display), start_(gErrors.count.load(std::memory_order_relaxed)) {
    InstallX11ErrorHandler();
}

bool X11ErrorTrap::Check() {
    XSync(display_, False);
    return gErrors.count.load(std::memory_order_relaxed) == start_;
}

}  // namespace tb::platform
