// DebugPrompt's console side: the prompt, then one line of standard input.
#pragma once

#include <string>

#include "common/error_codes.h"

namespace tb::stdlib {

// Prints the prompt (when not empty) and reads one line of at most 16383
// bytes without its line end; an empty line at the end of the input.
// ERR_MEM when there is no buffer for it.
ErrorCode PromptConsoleLine(const char* prompt, std::string* line);

}  // namespace tb::stdlib
