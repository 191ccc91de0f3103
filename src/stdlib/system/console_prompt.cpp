/*
 * Writes a prompt, then hands back one line of standard input without its line end, using a
 * temporary heap buffer.
 */
#include "stdlib/system/console_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error_codes.h"
#include "kernel/errors.h"

namespace tb::stdlib {

ErrorCode PromptConsoleLine(const char* prompt, std::string* line) {
    line->clear();
    if (prompt[0]) {
        kernel::ConsolePrintf("%s", prompt);
        std::fflush(stdout);
    }
    constexpr size_t kLine = 16385;
    char* buffer = static_cast<char*>(std::malloc(kLine));
    if (!buffer) return ERR_MEM;
    // Stays 0 when fgets fails, so nothing is taken from the still unset buffer.
    size_t n = 0;
    if (std::fgets(buffer, int(kLine - 1), stdin)) {
        n = std::strlen(buffer);
        while (n && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) --n;
    }
    line->assign(buffer, n);
    std::free(buffer);
    return ERR_NONE;
}

}  // namespace tb::stdlib
