// Small string helpers of the text subsystem: Latin-1 case folding, name
// suffixes and path parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tb::text {

// Latin-1 upper case (the runtime compares names this way).
inline unsigned char UpperLatin1(unsigned char c) {
    if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return uint8_t(c - 32);
    return c;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperLatin1(uint8_t(a[i])) != UpperLatin1(uint8_t(b[i]))) return false;
    return true;
}

inline bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

inline bool IsChunkName(std::string_view name) { return name.substr(0, 8) == ":::chunk"; }

// The file part of a path (behind the last '/').
inline std::string_view PathFilePart(std::string_view path) {
    size_t p = path.find_last_of('/');
    return p == std::string_view::npos ? path : path.substr(p + 1);
}

// The directory part of a path ("" for a bare file name).
inline std::string PathDirPart(std::string_view path) {
    size_t p = path.find_last_of('/');
    if (p == std::string_view::npos) return std::string();
    return p == 0 ? std::string("/") : std::string(path.substr(0, p));
}

}  // namespace tb::text
