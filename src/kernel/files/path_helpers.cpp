/*
 * Provides path joining and splitting, percent doubling and Latin-1 case folding. FilePartEx
 * relies on the chunk name parser, while the other helpers work on plain text. None of them
 * touches the file system.
 */
#include "kernel/files/path_helpers.h"

#include <cstring>

#include "kernel/files/chunk_name.h"

namespace tb::kernel {

bool AddPart(std::string& path, const char* name, size_t limit) {
    bool sep = !path.empty() && path.back() != '/' && path.back() != '\\';
    // Counts the separator and terminator: "a" plus "b" needs 4 bytes.
    size_t need = path.size() + (sep ? 1 : 0) + std::strlen(name) + 1;
    if (need > limit) return false;
    if (sep) path += '/';
    path += name;
    return true;
}

const char* PathLastPart(const char* path) {
    while (*path == '/') ++path;
    const char* slash = nullptr;
    const char* colon = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') slash = p;
        else if (*p == ':') colon = p;
    }
    // The later separator decides: "vol:dir/x" gives "/x", "vol:x" gives "x". For "/x" the skipped
    // slash stays in front of the result, so cutting there keeps the root.
    if (slash && (!colon || slash > colon)) return slash;
    if (colon) return colon + 1;
    return path;
}

std::string FilePartEx(const char* path) {
    std::string name = path;
    if (IsChunkName(path)) {
        ChunkName chunk;
        // A malformed chunk name is split like an ordinary path.
        if (ParseChunkName(path, &chunk)) name = chunk.embeddedName;
    }
    if (name.size() < 2) return name;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) return name.substr(slash + 1);
    size_t colon = name.find(':');
    if (colon != std::string::npos) return name.substr(colon + 1);
    return name;
}

bool EscapePercent(const char* text, std::string* out) {
    if (!text || !std::strchr(text, '%')) return false;
    // Built apart from *out, so text may point into *out.
    std::string s;
    for (const char* p = text; *p; ++p) {
        s += *p;
        if (*p == '%') s += '%';
    }
    *out = std::move(s);
    return true;
}

unsigned char ToUpperLatin1(unsigned char c) {
    // The gaps leave 0xF7, the division sign, and 0xFF, which has no Latin-1 capital, unchanged.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFD)) return c - 0x20;
    return c;
}

int StrICmpLatin1(const char* a, const char* b) {
    if (a == b) return 0;
    for (;; ++a, ++b) {
        // The unsigned cast makes bytes above 0x7F sort after ASCII whatever the signedness of
        // char.
        int ca = ToUpperLatin1(static_cast<unsigned char>(*a));
        int cb = ToUpperLatin1(static_cast<unsigned char>(*b));
        if (ca != cb) return ca - cb;
        if (!ca) return 0;
    }
}

}  // namespace tb::kernel
