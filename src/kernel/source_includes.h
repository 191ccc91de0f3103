// The include table of a compiled applet: which line ranges of the chunk
// came from which source file. The applet loader fills it; error reports
// translate chunk lines through it (kernel/script_errors.h).
#pragma once

#include <cstdint>

namespace tb::kernel {

// One line range of the compiled applet chunk that came from an included
// source file: chunk lines [first, last] of the chunk named sourceName are
// lines (line - first + lineOffset + 1) of fileName. Filled by the applet
// loader.
struct IncludeEntry {
    IncludeEntry* next = nullptr;
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t lineOffset = 0;
    char fileName[1024] = {};
    char sourceName[1024] = {};
};

}  // namespace tb::kernel
