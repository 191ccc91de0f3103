// The one place where the file layer hands an error argument (the text a
// message's "%s" shows) to the kernel's error reporting.
#pragma once

namespace tb::kernel {

void SetFileErrorArg(const char* text);
// The string error argument set last.
const char* FileErrorArg();

}  // namespace tb::kernel
