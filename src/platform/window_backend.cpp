/*
 * Keeps the one process-wide choice of window back-end: a pointer set from the environment on
 * first use and replaceable by name afterwards.
 */
#include "platform/window_backend.h"

#include <cstdlib>
#include <cstring>

namespace tb::platform {

namespace {

const WindowBackend* Named(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "x11") == 0) return &X11WindowBackend();
    if (std::strcmp(name, "headless") == 0) return &HeadlessWindowBackend();
    return nullptr;
}

// Returns the static pointer by reference so that SelectWindowBackend can overwrite it.
const WindowBackend*& Chosen() {
    // The environment decides once; an unknown name keeps the X11 back-end.
    static const WindowBackend* chosen = [] {
        const WindowBackend* b = Named(std::getenv("TB_WINDOW_BACKEND"));
        return b ? b : &X11WindowBackend();
    }();
    return chosen;
}

}  // namespace

const WindowBackend& SystemWindowBackend() { return *Chosen(); }

bool SelectWindowBackend(const char* name) {
    const WindowBackend* b = Named(name);
    if (!b) return false;
    // Chosen() runs its environment lookup before this assignment, so no later call can undo the
    // selection.
    Chosen() = b;
    return true;
}

}  // namespace tb::platform
