/*
 * Finds a script's file name among an applet's linked files and answers with a chunk name over the
 * data. The requested name is first normalised for its mode, then compared with the entries of the
 * same kind, fonts or ordinary files. The first match wins, and nothing is opened or checked here.
 */
#include "kernel/files/linked_files.h"

#include <cstring>

#include "kernel/files/chunk_name.h"
#include "kernel/files/path_helpers.h"

namespace tb::kernel {

namespace {

constexpr char kFontPrefix[] = "::font:";
constexpr size_t kFontPrefixLen = sizeof(kFontPrefix) - 1;

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && StrICmpLatin1(s.c_str() + s.size() - n, suffix) == 0;
}

bool HasFontPrefix(const std::string& s) {
    if (s.size() < kFontPrefixLen) return false;
    return StrICmpLatin1(s.substr(0, kFontPrefixLen).c_str(), kFontPrefix) == 0;
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

std::string ResolveLinkedFile(const std::vector<LinkedFile>& files, uint64_t appletBase,
                              const char* appletPath, const char* name, uint32_t fontMode,
                              uint32_t* wasFont) {
    if (wasFont) *wasFont = 0;
    std::string key = name;
    bool font = fontMode != 0;
    if (font && (EndsWithNoCase(key, ".ttf") || EndsWithNoCase(key, ".otf"))) font = false;
    // Drops the five characters of ".font", as entries are listed without it: "Arial.font" becomes
    // "Arial" and matches "::font:arial".
    if (font && EndsWithNoCase(key, ".font")) key.resize(key.size() - 5);
    if (!font) key = Slashes(key);

    for (const LinkedFile& f : files) {
        const bool isFont = HasFontPrefix(f.name);
        // Keeps the two kinds apart: a font name never matches an ordinary file, nor the reverse.
        if (isFont != font) continue;
        std::string entry = font ? f.name.substr(kFontPrefixLen) : Slashes(f.name);
        if (StrICmpLatin1(entry.c_str(), key.c_str()) != 0) continue;
        if (wasFont) *wasFont = font ? 1 : 0;
        const char* holder = f.path.empty() ? appletPath : f.path.c_str();
        std::string embedded = font ? f.name.substr(kFontPrefixLen) : f.name;
        // The chunk offset is absolute: base 5000 and entry offset 300 give 5300.
        return MakeFileChunkName(embedded.c_str(), f.offset, f.size, appletBase, holder);
    }
    return name;
}

}  // namespace tb::kernel
