/*
 * Collects what is known of the running program in one record, and stores legacy switches in the
 * state shared with the system library.
 */
#include "stdlib/system/program_info.h"

#include "common/error_codes.h"
#include "common/latin1.h"
#include "kernel/applet_info.h"
#include "kernel/errors.h"
#include "platform/startup.h"
#include "stdlib/system/system_library.h"

namespace tb::stdlib {

namespace {

std::string ProgramDir(const kernel::PlayerSettings* settings) {
    std::string path = settings ? settings->executablePath : platform::GetProgramDir();
    size_t slash = path.find_last_of('/');
    // Cuts off the file name: "/opt/app/player" gives "/opt/app", while "/player" keeps its slash.
    // A path without a slash stays whole.
    if (slash != std::string::npos) path.resize(slash == 0 ? 1 : slash);
    return path;
}

}  // namespace

ProgramInfo CurrentProgramInfo() {
    const kernel::PlayerSettings* s = kernel::CurrentSettings();
    ProgramInfo info;
    info.linked = kernel::AppletIsLinked();
    // Without settings the applet counts as not found and its name stays empty.
    info.appletFound = s && s->appletFound;
    if (s) info.appletName = s->appletName;
    info.directory = ProgramDir(s);
    return info;
}

ErrorCode SetLegacyControl(const char* key, int32_t value) {
    if (StrICmp(key, "linebasedshapes") == 0) {
        SystemState().lineBasedShapes = value;
    } else if (StrICmp(key, "singlemusic") == 0) {
        SystemState().singleMusic = value;
    } else {
        kernel::SetErrorArg(key);
        return ERR_UNKNOWNTAG;
    }
    return ERR_NONE;
}

}  // namespace tb::stdlib
