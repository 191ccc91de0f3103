/*
 * Keeps one process-wide record of the loaded applet's version and answers minimum-version checks
 * against it; SetAppletVersion replaces all three numbers at once.
 */
#include "kernel/applet_version.h"

#include <cstdio>

#include "common/error_arg.h"

namespace tb::kernel {

namespace {

struct AppletVersion {
    int32_t loaded = 0;
    int32_t major = 0;
    int32_t minor = 0;
};
// One per process: the version of the applet the player loaded.
AppletVersion gApplet;

}  // namespace

void SetAppletVersion(int32_t loaded, int32_t major, int32_t minor) {
    gApplet = AppletVersion{loaded, major, minor};
}

int32_t RequireAppletVersion(int32_t major, int32_t minor) {
    if (!gApplet.loaded) return 1;
    // The minor number counts only when the majors are equal: 7.0 meets 6.2, 6.1 does not.
    if (gApplet.major > major || (gApplet.major == major && gApplet.minor >= minor)) return 1;
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", major, minor);
    SetErrorArg(version);
    return 0;
}

}  // namespace tb::kernel
