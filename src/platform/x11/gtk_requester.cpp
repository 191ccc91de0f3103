// The requester thread: the one thread that makes GTK calls. It polls the
// mailbox, runs the dialog of the posted kind and writes the answer back.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/memory.h"
#include "platform/optional_libs_gtk.h"
#include "platform/requesters/gtk_dialogs.h"
#include "platform/requesters/mailbox.h"

namespace tb::platform {

namespace {

// The thread that runs GTK's requesters, the command line gtk_init reads, the
// thread's own connection for the transient-for hint and the X error
// handlers it chains.
struct GtkRequesterThread {
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    ThreadHandle thread{};

    // The player's command line, or a default one until the player hands it.
    int defaultArgc = 1;
    char defaultName[10] = "tamberlyn";
    char* defaultArgvStore[2] = {defaultName, nullptr};
    char** defaultArgv = defaultArgvStore;
    int* argc = &defaultArgc;
    char*** argv = &defaultArgv;

    // The requester thread's own connection for the transient-for hint.
    Display* hintDisplay = nullptr;
    std::string hintDisplayName;

    // gtk_init installs GDK's X error handler process-wide, and GDK's handler
    // ends the process on any error it did not trap. Errors on the player's own
    // connections must keep reaching the player's recording handler.
    XErrorHandler playerHandler = nullptr;
    XErrorHandler gdkHandler = nullptr;
};
// One per process: GTK may be initialised once, on one thread, for the whole process.
GtkRequesterThread gGtk;

int ChainedErrorHandler(Display* display, XErrorEvent* error) {
    const bool gdkThread = gGtk.running && pthread_equal(pthread_self(), gGtk.thread);
    if (gdkThread && display != gGtk.hintDisplay && gGtk.gdkHandler) return gGtk.gdkHandler(display, error);
    return gGtk.playerHandler ? gGtk.playerHandler(display, error) : 0;
}


void* RequesterThreadBody(void*) {
    const GlibFunctions& glib = Glib();
    GMainLoop* loop = glib.g_main_loop_new(nullptr, FALSE);
    RequesterMailbox& m = Mailbox();
    while (!gGtk.stop.load(std::memory_order_acquire)) {
        glib.g_main_context_iteration(nullptr, FALSE);
        const uint32_t kind = m.kind.load(std::memory_order_acquire);
        if (kind >= kReqMessage && kind <= kReqColour) {
            m.result = RunRequesterDialog(kind, m);
            m.kind.store(kReqIdle, std::memory_order_release);
        } else {
            usleep(20000);
        }
    }
    (void)loop;  // lives as long as the process, like GTK itself
    if (gGtk.hintDisplay) {
        XCloseDisplay(gGtk.hintDisplay);
        gGtk.hintDisplay = nullptr;
    }
    return nullptr;
}

}  // namespace

void SetRequesterProgramArguments(int* argc, char*** argv) {
    if (argc && argv) {
        gGtk.argc = argc;
        gGtk.argv = argv;
    }
}

uint32_t StartRequesterThread() {
    if (!GtkUsable()) return 0;
    if (gGtk.running) return 1;
    static bool initialised = false;
    if (!initialised) {
        // GTK ends the process when it cannot open its display, so look
        // first. The probe stays open until GTK has its own connection: a
        // server whose last client leaves resets and refuses connections
        // for a moment.
        Display* probe = XOpenDisplay(nullptr);
        if (!probe) return 0;
        gGtk.playerHandler = XSetErrorHandler(nullptr);
        XSetErrorHandler(gGtk.playerHandler);
        InitGTK(gGtk.argc, gGtk.argv);
        gGtk.gdkHandler = XSetErrorHandler(ChainedErrorHandler);
        XCloseDisplay(probe);
        initialised = true;
    }
    gGtk.stop.store(false);
    gGtk.thread = StartThread(RequesterThreadBody, nullptr, 0);
    if (!gGtk.thread) return 0;
    gGtk.running = true;
    return 1;
}

void StopRequesterThread() {
    if (!gGtk.running) return;
    gGtk.stop.store(true, std::memory_order_release);
    pthread_join(gGtk.thread, nullptr);
    gGtk.running = false;
}

void SetTransientForParent(unsigned long dialogWindow) {
    RequesterMailbox& m = Mailbox();
    if (!m.parentWindow || !dialogWindow) return;
    if (gGtk.hintDisplay && gGtk.hintDisplayName != m.parentDisplayName) {
        XCloseDisplay(gGtk.hintDisplay);
        gGtk.hintDisplay = nullptr;
    }
    if (!gGtk.hintDisplay) {
        gGtk.hintDisplay = XOpenDisplay(m.parentDisplayName.c_str());
        gGtk.hintDisplayName = m.parentDisplayName;
        if (!gGtk.hintDisplay) return;
    }
    XSetTransientForHint(gGtk.hintDisplay, dialogWindow, m.parentWindow);
    XFlush(gGtk.hintDisplay);
}

}  // namespace tb::platform
