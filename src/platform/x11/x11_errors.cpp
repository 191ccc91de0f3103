#include "platform/x11/x11_errors.h"

#include <atomic>

namespace tb::platform {

namespace {

// Written by the handler, which runs on whichever thread made the failing
// request's connection; each connection is used by one thread only.
std::atomic<uint64_t> g_count{0};
X11ErrorInfo g_last;
std::atomic<bool> g_installed{false};

int RecordError(Display*, XErrorEvent* e) {
    g_last.errorCode = e->error_code;
    g_last.requestCode = e->request_code;
    g_last.minorCode = e->minor_code;
    g_last.serial = e->serial;
    g_last.resource = e->resourceid;
    g_last.count = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    return 0;
}

}  // namespace

void InstallX11ErrorHandler() {
    if (g_installed.exchange(true)) return;
    XSetErrorHandler(RecordError);
}

X11ErrorInfo LastX11Error() {
    X11ErrorInfo info = g_last;
    info.count = g_count.load(std::memory_order_relaxed);
    return info;
}

X11ErrorTrap::X11ErrorTrap(Display* display)
    : display_(display), start_(g_count.load(std::memory_order_relaxed)) {
    InstallX11ErrorHandler();
}

bool X11ErrorTrap::Check() {
    XSync(display_, False);
    return g_count.load(std::memory_order_relaxed) == start_;
}

}  // namespace tb::platform
