// The two error arguments that fill a message's placeholders: the text a
// "%s" shows and the number a "%d" shows. Set by whoever raises an error
// (the VM, the kernel, the engines); the kernel's error texts read them.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tb {

inline constexpr size_t kErrorArgSize = 1024;

// Copies text into the string error argument, cut to 1023 characters.
char* SetErrorArg(const char* text);
void SetErrorNumArg(int32_t value);
const char* GetErrorArg();
int32_t GetErrorNumArg();
// The string argument's buffer (kErrorArgSize bytes), for code that rewrites
// it in place.
char* ErrorArgBuffer();

}  // namespace tb
