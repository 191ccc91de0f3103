// Small path and string helpers shared by the kernel and the libraries.
#pragma once

#include <cstddef>
#include <string>

namespace tb::kernel {

// The longest path (terminator included) the kernel's path buffers hold.
inline constexpr size_t kPathBufferSize = 1024;

// Appends name to path, first adding '/' unless path is empty or already
// ends in '/' or '\'. Refuses (false, path unchanged) when the result with
// its terminator would not fit in `limit` bytes.
bool AddPart(std::string& path, const char* name, size_t limit = kPathBufferSize);

// Skips leading '/' characters, then points at the last '/' or '\', or just
// after the last ':'; at the start when there is none. Cutting the path at
// the result leaves the directory without its separator.
const char* PathLastPart(const char* path);

// The file part of a name: for a chunk name, of its embedded name; then the
// part after the last '/' or '\'; with none, the part after the first ':';
// else the whole name. Names shorter than two characters come back as they are.
std::string FilePartEx(const char* path);

// Sets *out to the text with every '%' doubled and returns true; false (out
// untouched) when text is empty or holds no '%'.
bool EscapePercent(const char* text, std::string* out);

// Latin-1 case-insensitive comparison (0xDE/0xFE are not a case pair).
int StrICmpLatin1(const char* a, const char* b);
unsigned char ToUpperLatin1(unsigned char c);

}  // namespace tb::kernel
