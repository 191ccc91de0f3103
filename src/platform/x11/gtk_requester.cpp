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

std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
ThreadHandle g_thread{};

int g_defaultArgc = 1;
char g_defaultName[] = "tamberlyn";
char* g_defaultArgvStore[] = {g_defaultName, nullptr};
char** g_defaultArgv = g_defaultArgvStore;
int* g_argc = &g_defaultArgc;
char*** g_argv = &g_defaultArgv;

// The requester thread's own connection for the transient-for hint.
Display* g_hintDisplay = nullptr;
std::string g_hintDisplayName;

// gtk_init installs GDK's X error handler process-wide, and GDK's handler
// ends the process on any error it did not trap. Errors on the player's own
// connections must keep reaching the player's recording handler.
XErrorHandler g_playerHandler = nullptr;
XErrorHandler g_gdkHandler = nullptr;

int ChainedErrorHandler(Display* display, XErrorEvent* error) {
    const bool gdkThread = g_running && pthread_equal(pthread_self(), g_thread);
    if (gdkThread && display != g_hintDisplay && g_gdkHandler) return g_gdkHandler(display, error);
    return g_playerHandler ? g_playerHandler(display, error) : 0;
}


void* RequesterThreadBody(void*) {
    const GlibFunctions& glib = Glib();
    GMainLoop* loop = glib.g_main_loop_new(nullptr, FALSE);
    RequesterMailbox& m = Mailbox();
    while (!g_stop.load(std::memory_order_acquire)) {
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
    if (g_hintDisplay) {
        XCloseDisplay(g_hintDisplay);
        g_hintDisplay = nullptr;
    }
    return nullptr;
}

}  // namespace

void SetRequesterProgramArguments(int* argc, char*** argv) {
    if (argc && argv) {
        g_argc = argc;
        g_argv = argv;
    }
}

uint32_t StartRequesterThread() {
    if (!GtkUsable()) return 0;
    if (g_running) return 1;
    static bool initialised = false;
    if (!initialised) {
        // GTK ends the process when it cannot open its display, so look
        // first. The probe stays open until GTK has its own connection: a
        // server whose last client leaves resets and refuses connections
        // for a moment.
        Display* probe = XOpenDisplay(nullptr);
        if (!probe) return 0;
        g_playerHandler = XSetErrorHandler(nullptr);
        XSetErrorHandler(g_playerHandler);
        InitGTK(g_argc, g_argv);
        g_gdkHandler = XSetErrorHandler(ChainedErrorHandler);
        XCloseDisplay(probe);
        initialised = true;
    }
    g_stop.store(false);
    g_thread = StartThread(RequesterThreadBody, nullptr, 0);
    if (!g_thread) return 0;
    g_running = true;
    return 1;
}

void StopRequesterThread() {
    if (!g_running) return;
    g_stop.store(true, std::memory_order_release);
    pthread_join(g_thread, nullptr);
    g_running = false;
}

void SetTransientForParent(unsigned long dialogWindow) {
    RequesterMailbox& m = Mailbox();
    if (!m.parentWindow || !dialogWindow) return;
    if (g_hintDisplay && g_hintDisplayName != m.parentDisplayName) {
        XCloseDisplay(g_hintDisplay);
        g_hintDisplay = nullptr;
    }
    if (!g_hintDisplay) {
        g_hintDisplay = XOpenDisplay(m.parentDisplayName.c_str());
        g_hintDisplayName = m.parentDisplayName;
        if (!g_hintDisplay) return;
    }
    XSetTransientForHint(g_hintDisplay, dialogWindow, m.parentWindow);
    XFlush(g_hintDisplay);
}

}  // namespace tb::platform
