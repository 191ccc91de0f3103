/*
 * Forwards the file layer's error text, turning nullptr into an empty string.
 */
#include "kernel/files/error_arg.h"

#include "kernel/errors.h"

namespace tb::kernel {

void SetFileErrorArg(const char* text) { SetErrorArg(text ? text : ""); }

const char* FileErrorArg() { return GetErrorArg(); }

}  // namespace tb::kernel
