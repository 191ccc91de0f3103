// Small string helpers of the text subsystem: names compared on the
// system's Latin-1 case table, and name suffixes.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/latin1.h"

namespace tb::text {

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const unsigned char* upper = tb::Latin1UpperTable();
    for (size_t i = 0; i < a.size(); ++i)
        if (upper[uint8_t(a[i])] != upper[uint8_t(b[i])]) return false;
    return true;
}

inline bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

inline bool IsChunkName(std::string_view name) { return name.substr(0, 8) == ":::chunk"; }

}  // namespace tb::text
