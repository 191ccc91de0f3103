// Recognising the inbuilt image formats by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scene/codecs/image_loaders.h"

namespace tb::image {

// The decoder kind for a file that starts with `head` (n bytes, zero-filled
// by the caller to at least 12), or DECODER_NONE. A JPEG counts only when
// its first segment is a JFIF, Exif or Lavc application segment.
inline DecoderKind RecogniseImage(const uint8_t* head, size_t n) {
    auto at = [head, n](size_t pos, const char* text) {
        const size_t len = std::strlen(text);
        return pos + len <= n && std::memcmp(head + pos, text, len) == 0;
    };
    if (at(0, "FORM") && at(8, "ILBM")) return DECODER_ILBM;
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8 && (at(6, "JFIF") || at(6, "Exif") || at(6, "Lavc")))
        return DECODER_JPEG;
    if (n >= 1 && head[0] == 0x89 && at(1, "PNG")) return DECODER_PNG;
    if (at(0, "BM")) return DECODER_BMP;
    if (at(0, "GIF87a") || at(0, "GIF89a")) return DECODER_GIF;
    return DECODER_NONE;
}

}  // namespace tb::image
