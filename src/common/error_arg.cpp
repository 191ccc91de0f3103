#include "common/error_arg.h"

#include <algorithm>
#include <cstring>

namespace tb {

namespace {

// What the next error's message shows for its %s and %ld.
struct ErrorArguments {
    char text[kErrorArgSize] = {};
    int32_t number = 0;
};
// One per process: the error arguments belong to the error the one script state raises next.
ErrorArguments gErrorArgs;

}  // namespace

char* SetErrorArg(const char* text) {
    if (!text) text = "";
    const size_t n = std::min(std::strlen(text), kErrorArgSize - 1);
    std::memmove(gErrorArgs.text, text, n);
    gErrorArgs.text[n] = '\0';
    return gErrorArgs.text;
}

void SetErrorNumArg(int32_t value) { gErrorArgs.number = value; }

const char* GetErrorArg() { return gErrorArgs.text; }

int32_t GetErrorNumArg() { return gErrorArgs.number; }

char* ErrorArgBuffer() { return gErrorArgs.text; }

}  // namespace tb
