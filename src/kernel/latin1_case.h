// Case folding of Latin-1 text for name comparisons (keys, command names).
#pragma once

#include <cstddef>

namespace tb::kernel {

// Upper case of a Latin-1 character: a-z and the accented small letters
// 0xE0-0xFE (but the division sign 0xF7) move down by 0x20.
constexpr unsigned char FoldLatin1Upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    return c;
}

// <0, 0 or >0 like strcmp, on the upper-case forms.
inline int CompareLatin1NoCase(const char* a, const char* b) {
    for (size_t i = 0;; ++i) {
        const unsigned char ca = FoldLatin1Upper(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldLatin1Upper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

}  // namespace tb::kernel
