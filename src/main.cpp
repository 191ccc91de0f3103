// Player entry point.
#include "player/player.h"
#include "platform/requesters/mailbox.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    tb::platform::SetProgramPath(argc > 0 ? argv[0] : nullptr);
    tb::platform::SetRequesterProgramArguments(&argc, &argv);
    return tb::kernel::StartPlayer(argc, argv, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// In the sanitizer build: GTK, GLib, Pango and fontconfig, loaded for the
// requesters, keep caches for the life of the process, which LeakSanitizer
// would report at exit. They are not the player's.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgtk-x11-2.0.so\n"
           "leak:libgdk-x11-2.0.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n";
}
#endif
