// The three TrueType faces built into the player (Bitstream Vera 1.10, kept
// whole; licence in data/LICENSE-Bitstream-Vera.txt).
#pragma once

#include <cstddef>
#include <string_view>

namespace tb::text {

extern const unsigned char kVeraSansData[65932];
extern const unsigned char kVeraSerifData[60280];
extern const unsigned char kVeraMonoData[49224];

struct BuiltinFace {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// In the order plug-ins see them: Sans, Sans Mono, Serif.
inline constexpr BuiltinFace kBuiltinFaces[3] = {
    {"Bitstream Vera Sans", kVeraSansData, sizeof(kVeraSansData)},
    {"Bitstream Vera Sans Mono", kVeraMonoData, sizeof(kVeraMonoData)},
    {"Bitstream Vera Serif", kVeraSerifData, sizeof(kVeraSerifData)},
};

// The built-in face of that name (compared case-insensitively), or nullptr.
const BuiltinFace* FindBuiltinFace(std::string_view name);

}  // namespace tb::text
