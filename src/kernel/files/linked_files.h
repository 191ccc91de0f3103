// Files linked into the applet: script names are looked up here first so a
// script written against files on disk runs unchanged from one applet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tb::kernel {

// One linked file of the applet. Fonts are listed as "::font:" + the font's
// name without its ".font" extension.
struct LinkedFile {
    std::string name;
    std::string path;      // the file holding the data; empty: the applet itself
    uint64_t offset = 0;   // from the applet's start
    uint64_t size = 0;
};

// Looks name up among the linked files (case-insensitive, '\' = '/' in file
// mode). In font mode ".ttf"/".otf" names are looked up as ordinary files
// and a ".font" extension is dropped before looking among the fonts. A match
// gives a file chunk name over the data (at appletBase + offset in the
// entry's path, or in appletPath); no match gives the name unchanged.
// *wasFont is set to the mode that matched (0 when none did).
std::string ResolveLinkedFile(const std::vector<LinkedFile>& files, uint64_t appletBase,
                              const char* appletPath, const char* name, uint32_t fontMode,
                              uint32_t* wasFont);

}  // namespace tb::kernel
