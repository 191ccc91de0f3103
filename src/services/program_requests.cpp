#include "services/program_requests.h"

#include "platform/process.h"
#include "scene/records/display.h"
#include "stdlib/dos/temp_files.h"
#include "scene/pictures/buttons.h"

namespace tb::services {

ErrorCode RunProgram(const RunProgramRequest& r) {
    std::string file;
    if (ErrorCode err = stdlib::dos::ProgramFile(r.program, &file)) return err;
    // The program and its arguments go to the system as separate argv
    // items; no shell ever sees the script's text.
    const ErrorCode err = platform::RunProgram(file.c_str(), r.arguments.c_str(), r.asynchronous ? 1 : 0);
    if (r.resetInput)
        if (display::DisplayRecord* d = display::CurrentDisplay()) display::ResetDisplayInput(d);
    return err;
}

}  // namespace tb::services
