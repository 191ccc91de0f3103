#include "kernel/files/error_arg.h"

namespace tb::kernel {

namespace {
thread_local std::string lastArg;
}

void SetFileErrorArg(const char* text) {
    // Error arguments hold at most 1023 characters.
    lastArg.assign(text ? text : "");
    if (lastArg.size() > 1023) lastArg.resize(1023);
}

const std::string& FileErrorArg() { return lastArg; }

}  // namespace tb::kernel
