#include "common/error_arg.h"

#include <algorithm>
#include <cstring>

namespace tb {

namespace {

char gErrorArg[kErrorArgSize] = {};
int32_t gErrorNumArg = 0;

}  // namespace

char* SetErrorArg(const char* text) {
    if (!text) text = "";
    const size_t n = std::min(std::strlen(text), kErrorArgSize - 1);
    std::memmove(gErrorArg, text, n);
    gErrorArg[n] = '\0';
    return gErrorArg;
}

void SetErrorNumArg(int32_t value) { gErrorNumArg = value; }

const char* GetErrorArg() { return gErrorArg; }

int32_t GetErrorNumArg() { return gErrorNumArg; }

char* ErrorArgBuffer() { return gErrorArg; }

}  // namespace tb
