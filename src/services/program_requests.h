// Run and Execute: a program started from a script, with the current
// display's held keys and buttons forgotten afterwards when asked.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_codes.h"

namespace tb::services {

struct RunProgramRequest {
    std::string program;    // resolved against the applet's linked files
    std::string arguments;  // handed on as they are, never through a shell
    bool asynchronous = false;
    bool resetInput = true;
};
// A program named by a chunk runs from a temporary copy. The input is
// reset however the start ends, once it was tried.
ErrorCode RunProgram(const RunProgramRequest& request);

}  // namespace tb::services
