// The one place where the file layer hands an error argument (the text a
// message's "%s" shows) to the kernel's error reporting.
#pragma once

#include <string>

namespace tb::kernel {

void SetFileErrorArg(const char* text);
// The argument last set through SetFileErrorArg (for tests and callers
// that report the error themselves).
const std::string& FileErrorArg();

}  // namespace tb::kernel
