// The command libraries in the fixed order start-up opens them and shutdown
// closes them. Each library's own code supplies its opener and closer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_codes.h"

namespace tb::vm {
struct ScriptState;
}

namespace tb::kernel {

// An opener runs with the globals table as the only value on the stack and
// returns ERR_NONE or the code that stops start-up.
using LibraryOpener = ErrorCode (*)(vm::ScriptState* L);
using LibraryCloser = void (*)(vm::ScriptState* L);

struct LibraryOpenerRow {
    const char* name;
    LibraryOpener open;
};
// Shutdown calls each closer without looking, so every row names one: a
// row has no default (a row left out of the list does not build) and takes
// no null function.
struct LibraryCloserRow {
    constexpr LibraryCloserRow(const char* rowName, LibraryCloser closer) : name(rowName), close(closer) {}
    LibraryCloserRow(const char*, std::nullptr_t) = delete;
    const char* name;
    LibraryCloser close;
};

inline constexpr int kLibraryOpenerCount = 21;
inline constexpr int kLibraryCloserCount = 19;
extern const LibraryOpenerRow kLibraryOpeners[kLibraryOpenerCount];
extern const LibraryCloserRow kLibraryClosers[kLibraryCloserCount];

}  // namespace tb::kernel
